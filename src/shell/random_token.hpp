#pragma once
#include <cstddef>
#include <string>

namespace halvex::shell {

// bytes random bytes from the system's generator, as lowercase hex. Throws when the
// generator fails.
std::string random_token(std::size_t bytes = 32);

// Compares two texts in time independent of where they differ.
bool tokens_equal(const std::string& a, const std::string& b);

}  // namespace halvex::shell
