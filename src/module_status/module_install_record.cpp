#include "module_status/module_install_record.hpp"

#include <sys/stat.h>

namespace halvex::module_status {

bool module_install_complete(const std::filesystem::path& folder) {
    struct stat st {};
    const auto record = folder / MODULE_INSTALL_RECORD;
    return ::lstat(record.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace halvex::module_status
