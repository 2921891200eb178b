// The hidapi transport (hidraw backend on Linux).
#include <hidapi/hidapi.h>

#include <mutex>

#include "platform/hid_transport.hpp"

namespace halvex::platform {
namespace {

// hidapi's texts are wide strings (UTF-32 here); the program speaks UTF-8.
std::string to_utf8(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (; *text; ++text) {
        auto c = static_cast<std::uint32_t>(*text);
        // Code points above 0x10FFFF and UTF-16 surrogate halves are not characters, so each
        // becomes U+FFFD rather than being encoded into invalid bytes.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two-byte form for U+0080 to U+07FF: for example U+00E9 (0xE9) gives 0xC0|0x03 =
            // 0xC3, then 0x80|0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string library_error(hid_device* device) {
    std::string text = to_utf8(hid_error(device));
    // An empty text, or none at all, becomes a fixed one, so a failure always carries words for
    // the caller to show.
    return text.empty() ? std::string("unknown HID error") : text;
}

class HidapiConnection final : public HidConnection {
public:
    explicit HidapiConnection(hid_device* device) : device_(device) {}
    // The connection owns the handle and closes it exactly once, here; copying is deleted so that
    // no second owner could close it again.
    ~HidapiConnection() override { hid_close(device_); }
    HidapiConnection(const HidapiConnection&) = delete;
    HidapiConnection& operator=(const HidapiConnection&) = delete;

    std::optional<std::string> send_feature_report(std::span<const std::uint8_t> data) override {
        // hidapi reports failure with a negative count, and the error text is read from this
        // device's own handle.
        if (hid_send_feature_report(device_, data.data(), data.size()) < 0) return library_error(device_);
        return std::nullopt;
    }

private:
    hid_device* device_;
};

class HidapiTransport final : public HidTransport {
public:
    HidEnumeration enumerate() override {
        {
            // The lock keeps hid_init to one call when several threads enumerate at first use. A
            // failed init leaves initialised_ false, so the next enumerate tries again.
            std::lock_guard lock(init_lock_);
            if (!initialised_) {
                if (hid_init() != 0) return library_error(nullptr);
                initialised_ = true;
            }
        }
        std::vector<HidDeviceInfo> devices;
        // An empty list comes back as null as well; both read as "nothing attached".
        hid_device_info* list = hid_enumerate(0, 0);
        for (hid_device_info* d = list; d; d = d->next) {
            // A device listed without a path gets an empty one, which open_path will then fail to
            // open.
            devices.push_back({d->vendor_id, d->product_id, d->path ? std::string(d->path) : std::string()});
        }
        // Freeing is safe at this point because every field kept was copied into owned strings.
        hid_free_enumeration(list);
        return devices;
    }

    std::unique_ptr<HidConnection> open_path(const std::string& path) override {
        hid_device* device = hid_open_path(path.c_str());
        if (!device) return nullptr;
        return std::make_unique<HidapiConnection>(device);
    }

private:
    std::mutex init_lock_;
    bool initialised_ = false;
};

}  // namespace

// One transport for the whole process, made on the first call.
HidTransport& hidapi_transport() {
    static auto* const transport = new HidapiTransport;  // never destroyed, see process_hid_transport
    return *transport;
}

}  // namespace halvex::platform
