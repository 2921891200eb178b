/*
 * Makes random hex tokens with OpenSSL's generator and compares tokens in time independent of
 * their contents.
 */
#include "shell/random_token.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace halvex::shell {

std::string random_token(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("random generator failed");
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    // Each byte becomes two hex digits, so 16 bytes give 32 characters.
    for (unsigned char b : raw) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

bool tokens_equal(const std::string& a, const std::string& b) {
    // Different lengths are unequal before any byte is compared.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace halvex::shell
