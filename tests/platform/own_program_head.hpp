#pragma once
// The first 64 bytes of the running test program: the ELF header of a program of this machine,
// from which tests make programs for other machines by changing a field.
#include <fstream>
#include <string>

namespace halvex::test {

inline std::string own_program_head() {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::string head(64, '\0');
    self.read(head.data(), static_cast<std::streamsize>(head.size()));
    return head;
}

}  // namespace halvex::test
