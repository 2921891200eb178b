// A stand-in for NVIDIA's management library (built as libnvidia-ml.so.1), for tests.
//
// Contract: every call reads the file named by HALVEX_NVML_STUB_CONFIG, lines "key=value":
//   init=fail            nvmlInit_v2 fails
//   device=fail          nvmlDeviceGetHandleByIndex_v2 fails
//   name, vbios, driver  texts answered by the name, firmware and driver queries
//   temp, util, fan, power_mw, limit_mw, clock_graphics, clock_memory, pstate,
//   mem_total, mem_used  numbers answered by the matching queries
// A query whose key is missing fails (not supported). Without the variable or the file
// every query but nvmlInit_v2 fails. nvmlInit_v2 also counts its calls into the file named
// by HALVEX_NVML_STUB_COUNTER when that is set (one "init" line per call).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

constexpr int kSuccess = 0;
constexpr int kUninitialised = 1;
constexpr int kNotSupported = 3;
constexpr int kInsufficientSize = 7;

std::map<std::string, std::string> config() {
    std::map<std::string, std::string> out;
    const char* path = std::getenv("HALVEX_NVML_STUB_CONFIG");
    if (!path) return out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

int number(const char* key, unsigned long long& value) {
    auto c = config();
    auto it = c.find(key);
    if (it == c.end()) return kNotSupported;
    value = std::strtoull(it->second.c_str(), nullptr, 10);
    return kSuccess;
}

template <typename T>
int answer(const char* key, T* out) {
    unsigned long long v = 0;
    int r = number(key, v);
    if (r == kSuccess && out) *out = static_cast<T>(v);
    return r;
}

int text(const char* key, char* buf, unsigned size) {
    auto c = config();
    auto it = c.find(key);
    if (it == c.end()) return kNotSupported;
    if (it->second.size() + 1 > size) return kInsufficientSize;
    std::memcpy(buf, it->second.c_str(), it->second.size() + 1);
    return kSuccess;
}

int g_device_token = 0;

}  // namespace

extern "C" {

struct StubUtilization {
    unsigned int gpu;
    unsigned int memory;
};
struct StubMemory {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};

__attribute__((visibility("default"))) int nvmlInit_v2() {
    if (const char* counter = std::getenv("HALVEX_NVML_STUB_COUNTER")) {
        std::ofstream(counter, std::ios::app) << "init\n";
    }
    return config().count("init") && config()["init"] == "fail" ? kUninitialised : kSuccess;
}
__attribute__((visibility("default"))) int nvmlShutdown() { return kSuccess; }
// Answers only when the config names a count; without one, callers find the devices by their handles.
__attribute__((visibility("default"))) int nvmlDeviceGetCount_v2(unsigned int* count) { return answer("count", count); }
__attribute__((visibility("default"))) int nvmlDeviceGetHandleByIndex_v2(unsigned int index, void** device) {
    auto c = config();
    if (index != 0 || (c.count("device") && c["device"] == "fail")) return kNotSupported;
    *device = &g_device_token;
    return kSuccess;
}
__attribute__((visibility("default"))) int nvmlDeviceGetName(void*, char* name, unsigned int length) {
    return text("name", name, length);
}
__attribute__((visibility("default"))) int nvmlDeviceGetTemperature(void*, int sensor, unsigned int* temp) {
    return sensor == 0 ? answer("temp", temp) : kNotSupported;
}
__attribute__((visibility("default"))) int nvmlDeviceGetUtilizationRates(void*, StubUtilization* u) {
    unsigned long long v = 0;
    int r = number("util", v);
    if (r == kSuccess) *u = StubUtilization{static_cast<unsigned>(v), 7};
    return r;
}
__attribute__((visibility("default"))) int nvmlDeviceGetMemoryInfo(void*, StubMemory* m) {
    unsigned long long total = 0, used = 0;
    if (number("mem_total", total) != kSuccess || number("mem_used", used) != kSuccess) return kNotSupported;
    *m = StubMemory{total, total - used, used};
    return kSuccess;
}
__attribute__((visibility("default"))) int nvmlDeviceGetFanSpeed_v2(void*, unsigned int fan, unsigned int* speed) {
    return fan == 0 ? answer("fan", speed) : kNotSupported;
}
__attribute__((visibility("default"))) int nvmlDeviceGetPowerUsage(void*, unsigned int* mw) { return answer("power_mw", mw); }
__attribute__((visibility("default"))) int nvmlDeviceGetEnforcedPowerLimit(void*, unsigned int* mw) {
    return answer("limit_mw", mw);
}
__attribute__((visibility("default"))) int nvmlDeviceGetClockInfo(void*, int type, unsigned int* mhz) {
    if (type == 0) return answer("clock_graphics", mhz);
    if (type == 2) return answer("clock_memory", mhz);
    return kNotSupported;
}
__attribute__((visibility("default"))) int nvmlDeviceGetPerformanceState(void*, int* state) {
    return answer("pstate", state);
}
__attribute__((visibility("default"))) int nvmlDeviceGetVbiosVersion(void*, char* version, unsigned int length) {
    return text("vbios", version, length);
}
__attribute__((visibility("default"))) int nvmlSystemGetDriverVersion(char* version, unsigned int length) {
    return text("driver", version, length);
}

}  // extern "C"
