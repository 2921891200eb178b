// Installing the lighting module: unpacking a 50 MB package of mixed compression methods
// (time, and peak memory above the process's resident size before the unpack), one method
// at a time, and the SHA-256 digest of 50 MB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "argb_module/extract_module_zip.hpp"
#include "argb_module/sha256_file.hpp"

using namespace halvex;
namespace fs = std::filesystem;

namespace {

// Text and noise, about 2:1 compressible, as program files are.
std::string content(std::size_t size, unsigned seed) {
    // The content is fixed for a given seed, so packages rebuilt in later runs hold the same
    // bytes.
    std::mt19937 rng(seed);
    static const char* words[] = {"openrgb ", "device ", "zone ", "controller ", "\n", "0x1F2E ", "LED mode "};
    std::string s;
    s.reserve(size);
    while (s.size() < size) {
        // About one step in three adds 48 random bytes; the rest add a word.
        if (rng() % 3 == 0) {
            for (int i = 0; i < 48 && s.size() < size; ++i) s.push_back(static_cast<char>(rng()));
        } else {
            s += words[rng() % 7];
        }
    }
    // The last word can overshoot the target, so the string is trimmed to exactly size.
    s.resize(size);
    return s;
}

// Truncates any existing file so a rewrite leaves no old tail.
void write_file(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(s.data(), static_cast<std::streamsize>(s.size()));
}

struct Workdir {
    fs::path root;
    Workdir() {
        std::string pattern = (fs::temp_directory_path() / "halvex-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
    }
    ~Workdir() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// One function-local directory shared by every benchmark, created on first use and removed at
// program exit.
Workdir& workdir() {
    static Workdir w;
    return w;
}

// Passed to 7zz as -mm values; their order also fixes each part's seed (1 to 7).
const char* kMethods[] = {"Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "PPMd", "XZ"};

// One archive of ~50 MB of content: one ~7 MB file per method, added method by method
// (7-Zip keeps the entries already in the archive as they are).
fs::path mixed_package() {
    // A static path caches the package, so it is built only once per process.
    static fs::path pkg;
    if (!pkg.empty()) return pkg;
    const fs::path src = workdir().root / "src";
    fs::create_directories(src);
    pkg = workdir().root / "mixed.zip";
    unsigned seed = 1;
    for (const char* m : kMethods) {
        const std::string name = std::string("part-") + m + ".bin";
        // Each part is 52,428,800 / 7 = 7,489,828 bytes, so the seven parts total just under 50
        // MiB.
        write_file(src / name, content(50u * 1024 * 1024 / 7, seed++));
        std::string line = "cd '" + src.string() + "' && 7zz a -tzip -mm=" + m + " '" + pkg.string() + "' '" + name +
                           "' >/dev/null 2>&1";
        // Needs 7zz on the PATH; any failed archive step aborts the whole run.
        if (std::system(line.c_str()) != 0) std::abort();
    }
    fs::remove_all(src);
    return pkg;
}

fs::path single_method_package(const char* method) {
    const fs::path pkg = workdir().root / (std::string("single-") + method + ".zip");
    // An existing package is reused, so each method is compressed only once per work directory.
    if (fs::exists(pkg)) return pkg;
    const fs::path src = workdir().root / "src1";
    fs::create_directories(src);
    // The same seed for every method, so all single-method packages hold identical content and
    // compare directly.
    write_file(src / "part.bin", content(16u * 1024 * 1024, 99));
    std::string line = "cd '" + src.string() + "' && 7zz a -tzip -mm=" + method + " '" + pkg.string() +
                       "' part.bin >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) std::abort();
    fs::remove_all(src);
    return pkg;
}

// Returns the number after the key in /proc/self/status (strtol skips the spaces), or 0 if no line
// starts with the key.
long status_kib(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string k;
    long v = 0;
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return v;
}

// Writing 5 to clear_refs resets the process's peak resident size, so VmHWM restarts from the
// current RSS.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void unpack_loop(benchmark::State& state, const fs::path& pkg) {
    const fs::path target = workdir().root / "target";
    argb_module::ExtractOptions options;
    options.log = [](std::string_view) {};
    long peak_delta = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous unpack is removed outside the timing, so each pass writes into an empty
        // target.
        fs::remove_all(target);
        // RSS is read just before the peak is reset, so VmHWM minus this is the extra memory the
        // unpack reached.
        const long before = status_kib("VmRSS:");
        reset_peak();
        state.ResumeTiming();
        auto err = argb_module::extract_module_zip(pkg, target, options);
        if (err) state.SkipWithError(err->c_str());
        state.PauseTiming();
        // The largest extra peak over all iterations is kept.
        peak_delta = std::max(peak_delta, status_kib("VmHWM:") - before);
        state.ResumeTiming();
    }
    // Counted from the last pass's target, which stays after the loop, giving the unpacked size
    // per pass.
    std::uintmax_t content_bytes = 0;
    for (auto& e : fs::recursive_directory_iterator(target))
        if (e.is_regular_file()) content_bytes += e.file_size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content_bytes));
    // Package size in MiB.
    state.counters["package_MB"] = static_cast<double>(fs::file_size(pkg)) / 1048576.0;
    state.counters["peak_extra_KiB"] = static_cast<double>(peak_delta);
}

}  // namespace

static void BM_UnpackMixedPackage50MB(benchmark::State& state) { unpack_loop(state, mixed_package()); }
BENCHMARK(BM_UnpackMixedPackage50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_UnpackOneMethod16MB(benchmark::State& state, const char* method) {
    // BENCHMARK_CAPTURE passes the method name; each method gets its own 16 MiB package.
    unpack_loop(state, single_method_package(method));
}
BENCHMARK_CAPTURE(BM_UnpackOneMethod16MB, Copy, "Copy")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_UnpackOneMethod16MB, Deflate, "Deflate")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_UnpackOneMethod16MB, Deflate64, "Deflate64")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_UnpackOneMethod16MB, BZip2, "BZip2")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_UnpackOneMethod16MB, LZMA, "LZMA")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_UnpackOneMethod16MB, PPMd, "PPMd")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_UnpackOneMethod16MB, XZ, "XZ")->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_Sha256Of50MB(benchmark::State& state) {
    const fs::path file = workdir().root / "digest.bin";
    // The 50 MiB file is written once before the loop, so only hashing is timed.
    write_file(file, content(50u * 1024 * 1024, 5));
    for (auto _ : state) {
        auto d = argb_module::sha256_file_hex(file);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 50 * 1024 * 1024);
}
BENCHMARK(BM_Sha256Of50MB)->Unit(benchmark::kMillisecond);
