// A stand-in for the hardware-monitoring library (built as libsensors.so.5), which a test's
// program loads instead of the machine's through LD_LIBRARY_PATH. Its fixed machine, in the
// order the library lists it:
//   chip "nvme":        Composite (temperature)                     38.0 °C
//   chip "cpu_thermal": fan1 (a fan, with a fan input only)         1200 RPM
//                       temp1 (a temperature without an input)
//                       temp2 (a temperature whose read fails; 99 is written all the same)
//                       temp3 (a temperature)                       61.5 °C
// Only the chip's name marks the last chip as the processor's, and the only processor
// temperature that can be read is 61.5 °C.
#include <sensors/error.h>
#include <sensors/sensors.h>

#include <cstdlib>
#include <cstring>

namespace {

char kNvme[] = "nvme";
char kCpu[] = "cpu_thermal";
const sensors_chip_name kChips[] = {
    {kNvme, {SENSORS_BUS_TYPE_PCI, 1}, 0, nullptr},
    {kCpu, {SENSORS_BUS_TYPE_VIRTUAL, 0}, 0, nullptr},
};

char kComposite[] = "Composite", kFan1[] = "fan1", kTemp1[] = "temp1", kTemp2[] = "temp2", kTemp3[] = "temp3";
const sensors_feature kNvmeFeatures[] = {{kComposite, 0, SENSORS_FEATURE_TEMP, 0, 0}};
const sensors_feature kCpuFeatures[] = {
    {kFan1, 0, SENSORS_FEATURE_FAN, 0, 0},
    {kTemp1, 1, SENSORS_FEATURE_TEMP, 1, 0},
    {kTemp2, 2, SENSORS_FEATURE_TEMP, 2, 0},
    {kTemp3, 3, SENSORS_FEATURE_TEMP, 3, 0},
};

char kInput[] = "input", kMax[] = "max";
// By chip: the subfeature numbered like its feature (the fan's is a fan input, temp1's a limit).
const sensors_subfeature kNvmeSubfeatures[] = {{kInput, 0, SENSORS_SUBFEATURE_TEMP_INPUT, 0, SENSORS_MODE_R}};
const sensors_subfeature kCpuSubfeatures[] = {
    {kInput, 0, SENSORS_SUBFEATURE_FAN_INPUT, 0, SENSORS_MODE_R},
    {kMax, 1, SENSORS_SUBFEATURE_TEMP_MAX, 1, SENSORS_MODE_R},
    {kInput, 2, SENSORS_SUBFEATURE_TEMP_INPUT, 2, SENSORS_MODE_R},
    {kInput, 3, SENSORS_SUBFEATURE_TEMP_INPUT, 3, SENSORS_MODE_R},
};

bool is_cpu(const sensors_chip_name* chip) { return chip == &kChips[1]; }

}  // namespace

extern "C" {

int sensors_init(FILE*) { return 0; }
void sensors_cleanup() {}

const sensors_chip_name* sensors_get_detected_chips(const sensors_chip_name*, int* nr) {
    if (*nr < 0 || *nr >= 2) return nullptr;
    return &kChips[(*nr)++];
}

const sensors_feature* sensors_get_features(const sensors_chip_name* chip, int* nr) {
    const int count = is_cpu(chip) ? 4 : 1;
    if (*nr < 0 || *nr >= count) return nullptr;
    return is_cpu(chip) ? &kCpuFeatures[(*nr)++] : &kNvmeFeatures[(*nr)++];
}

const sensors_subfeature* sensors_get_subfeature(const sensors_chip_name* chip, const sensors_feature* feature,
                                                 sensors_subfeature_type type) {
    const sensors_subfeature& s = is_cpu(chip) ? kCpuSubfeatures[feature->number] : kNvmeSubfeatures[feature->number];
    return s.type == type ? &s : nullptr;
}

int sensors_get_value(const sensors_chip_name* chip, int number, double* value) {
    if (!is_cpu(chip)) {
        *value = 38.0;
        return 0;
    }
    switch (number) {
        case 0: *value = 1200.0; return 0;
        case 1: *value = 100.0; return 0;
        case 2: *value = 99.0; return -SENSORS_ERR_KERNEL;
        case 3: *value = 61.5; return 0;
        default: return -SENSORS_ERR_NO_ENTRY;
    }
}

char* sensors_get_label(const sensors_chip_name*, const sensors_feature* feature) { return ::strdup(feature->name); }

}  // extern "C"
