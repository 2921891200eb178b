/*
 * Reads a device's udev properties into name-value pairs, creating and releasing its own udev
 * context on each call.
 */
#include "platform/udev_properties.hpp"

#include <libudev.h>

namespace halvex::platform {

std::optional<UdevProperties> udev_device_properties(const std::string& syspath) {
    udev* context = udev_new();
    if (!context) return std::nullopt;
    udev_device* device = udev_device_new_from_syspath(context, syspath.c_str());
    if (!device) {
        udev_unref(context);
        return std::nullopt;
    }
    UdevProperties properties;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device)) {
        const char* name = udev_list_entry_get_name(entry);
        const char* value = udev_list_entry_get_value(entry);
        // An entry with no value is kept with an empty one; an entry with no name is left out.
        if (name) properties.emplace_back(name, value ? value : "");
    }
    // The references are dropped only after the strings are copied, since entry names and values
    // belong to the device.
    udev_device_unref(device);
    udev_unref(context);
    return properties;
}

}  // namespace halvex::platform
