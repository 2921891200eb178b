// Temperature sensors through libsensors (hwmon). The library keeps global state and is not
// thread safe: it is initialised once and used under one lock.
#include <sensors/sensors.h>

#include <cstdlib>
#include <mutex>

#include "platform/system_info.hpp"

namespace halvex::platform {

std::vector<TemperatureSensor> read_libsensors_temperatures() {
    static std::mutex mutex;
    static bool initialised = false;
    static bool available = false;
    std::lock_guard lock(mutex);
    // Only the first call tries sensors_init; a failure is remembered, and every later call
    // answers an empty list without trying again.
    if (!initialised) {
        initialised = true;
        available = sensors_init(nullptr) == 0;
    }
    std::vector<TemperatureSensor> list;
    if (!available) return list;
    int chip_nr = 0;
    // chip_nr and feature_nr are cursors that the library advances on each call; a null result
    // ends the walk.
    while (const sensors_chip_name* chip = sensors_get_detected_chips(nullptr, &chip_nr)) {
        int feature_nr = 0;
        while (const sensors_feature* feature = sensors_get_features(chip, &feature_nr)) {
            if (feature->type != SENSORS_FEATURE_TEMP) continue;
            const sensors_subfeature* input =
                sensors_get_subfeature(chip, feature, SENSORS_SUBFEATURE_TEMP_INPUT);
            if (!input) continue;
            double value = 0.0;
            // A sensor whose reading fails is left out rather than listed with a zero.
            if (sensors_get_value(chip, input->number, &value) != 0) continue;
            TemperatureSensor sensor;
            // The label is the chip prefix and the feature's label joined by a space, e.g. prefix
            // "coretemp" and label "Core 0" give "coretemp Core 0".
            sensor.label = chip->prefix ? chip->prefix : "";
            if (char* label = sensors_get_label(chip, feature)) {
                if (!sensor.label.empty()) sensor.label += ' ';
                sensor.label += label;
                // sensors_get_label hands back a malloc'd string that the caller must free.
                std::free(label);
            }
            sensor.temperature_c = static_cast<float>(value);
            list.push_back(std::move(sensor));
        }
    }
    return list;
}

}  // namespace halvex::platform
