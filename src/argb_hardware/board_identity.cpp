#include "argb_hardware/board_identity.hpp"

#include "argb_hardware/unicode_trim.hpp"
#include "platform/text_file.hpp"
#include "platform/utf8_lossy.hpp"

namespace halvex::argb_hardware {
namespace {

// DMI texts are short; a file longer than this is not a board name and counts as missing.
constexpr std::size_t kMaxDmiText = 4096;

std::string dmi_text(const std::string& sys_root, const char* name) {
    auto raw = platform::read_text_file(sys_root + "/class/dmi/id/" + name, kMaxDmiText + 1);
    if (!raw || raw->size() > kMaxDmiText) return {};
    return std::string(trim_unicode_space(platform::utf8_lossy(*raw)));
}

}  // namespace

BoardIdentity read_board_identity(const std::string& sys_root) {
    BoardIdentity id;
    std::string product = dmi_text(sys_root, "board_name");
    if (product.empty()) return id;
    id.product = std::move(product);
    std::string maker = dmi_text(sys_root, "board_vendor");
    if (!maker.empty()) id.manufacturer = std::move(maker);
    return id;
}

}  // namespace halvex::argb_hardware
