/*
 * Lists PCI display adapters from sysfs and names them through libpci's ID database.
 * list_display_adapters reads each device's class, ids and driver link, keeps display controllers,
 * sorts them by slot, then takes each name from the optional PciNameCache or, on a miss, from a
 * PciNames built once for the call, storing what it found. The cache is locked for each access so
 * that callers on several threads can share it.
 */
#include "platform/display_adapter.hpp"

extern "C" {
#include <pci/pci.h>
}

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/cpu_sysfs.hpp"
#include "platform/text_file.hpp"

namespace halvex::platform {
namespace {

std::optional<unsigned> read_hex(const std::string& path) {
    auto text = read_text_file(path, MAX_SYSTEM_FILE_BYTES, WhenLonger::refuse);
    if (!text) return std::nullopt;
    std::string_view v(*text);
    // Sysfs writes these values as "0x030000" followed by a newline; parsing in base 16 stops at
    // the newline.
    if (v.substr(0, 2) == "0x") v.remove_prefix(2);
    unsigned n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n, 16);
    if (ec != std::errc() || p == v.data()) return std::nullopt;
    return n;
}

// Warnings and debug output of the library are dropped.
void quiet_message(char*, ...) {}
// Called by the library only when it cannot go on (out of memory).
__attribute__((noreturn)) void fatal_message(char*, ...) { std::abort(); }

// Names vendor/device pairs from the PCI ID database; one database load per call.
class PciNames {
public:
    explicit PciNames(const std::string& ids_path) : access_(pci_alloc()) {
        if (!access_) return;
        // Without pci_init the message hooks are unset; names need no access method.
        access_->warning = quiet_message;
        access_->debug = quiet_message;
        access_->error = fatal_message;
        if (!ids_path.empty()) {
            // The C API takes a char*, hence the cast; the final 0 tells the library not to free
            // the path, which is the caller's roots.pci_ids and outlives this object in
            // list_display_adapters.
            pci_set_name_list_path(access_, const_cast<char*>(ids_path.c_str()), 0);
            flags_ |= PCI_LOOKUP_NO_HWDB;  // only the given database
        }
    }
    ~PciNames() {
        if (access_) pci_cleanup(access_);
    }
    PciNames(const PciNames&) = delete;
    PciNames& operator=(const PciNames&) = delete;

    std::string name(unsigned vendor, unsigned device) {
        if (!access_) return {};
        char buf[256];
        // found may point into buf, so it is copied into a string before buf goes; with
        // PCI_LOOKUP_NO_NUMBERS an unknown pair gives no name instead of its hex numbers.
        const char* found = pci_lookup_name(access_, buf, sizeof buf,
                                            flags_, vendor, device);
        return found ? std::string(found) : std::string();
    }

private:
    pci_access* access_;
    int flags_ = PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE | PCI_LOOKUP_NO_NUMBERS;
};

}  // namespace

// Generic firmware framebuffer drivers: they stand in for a display adapter without
// knowing it, like a basic display driver.
bool is_framebuffer_stand_in(const DisplayAdapter& a) {
    static constexpr std::array<std::string_view, 5> drivers = {"efifb", "vesafb", "simplefb", "simpledrm", "ofdrm"};
    return std::find(drivers.begin(), drivers.end(), a.driver) != drivers.end();
}

std::optional<std::string> PciNameCache::find(std::uint16_t vendor, std::uint16_t device) const {
    std::lock_guard lock(mutex_);
    auto it = names_.find({vendor, device});
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

void PciNameCache::store(std::uint16_t vendor, std::uint16_t device, std::string name) {
    std::lock_guard lock(mutex_);
    names_[{vendor, device}] = std::move(name);
}

std::vector<DisplayAdapter> list_display_adapters(const DisplayAdapterRoots& roots, PciNameCache* cache) {
    std::vector<DisplayAdapter> adapters;
    std::error_code ec;
    std::filesystem::directory_iterator it(roots.pci_devices, ec), end;
    if (ec) return adapters;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string dir = it->path().string();
        auto cls = read_hex(dir + "/class");
        // The top byte of the 24-bit class is the PCI base class; 0x030000 gives 0x03, a display
        // controller.
        if (!cls || (*cls >> 16) != 0x03) continue;
        DisplayAdapter a;
        a.slot = it->path().filename().string();
        a.vendor_id = static_cast<std::uint16_t>(read_hex(dir + "/vendor").value_or(0));
        a.device_id = static_cast<std::uint16_t>(read_hex(dir + "/device").value_or(0));
        std::error_code link_ec;
        auto driver = std::filesystem::read_symlink(it->path() / "driver", link_ec);
        // Without a bound driver the link is missing and driver stays empty.
        if (!link_ec) a.driver = driver.filename().string();
        adapters.push_back(std::move(a));
    }
    // Directory order is unspecified; sorting by slot keeps the list in the same order between
    // calls.
    std::sort(adapters.begin(), adapters.end(), [](const auto& x, const auto& y) { return x.slot < y.slot; });
    std::optional<PciNames> names;  // the database is read only when a name is not cached
    for (auto& a : adapters) {
        if (cache) {
            if (auto known = cache->find(a.vendor_id, a.device_id)) {
                a.name = std::move(*known);
                continue;
            }
        }
        if (!names) names.emplace(roots.pci_ids);
        a.name = names->name(a.vendor_id, a.device_id);
        // An empty name is cached as well, so a pair the database does not know is not looked up
        // again.
        if (cache) cache->store(a.vendor_id, a.device_id, a.name);
    }
    return adapters;
}

}  // namespace halvex::platform
