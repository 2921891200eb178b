#pragma once
// The one error the ZIP reader raises: a plain description of what is wrong with the
// archive or one of its entries, meant to follow a caller's own prefix.
#include <stdexcept>
#include <string>

namespace halvex::zip_archive {

class ZipError : public std::runtime_error {
public:
    explicit ZipError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace halvex::zip_archive
