/*
 * Streams a file through OpenSSL's SHA-256 in 64 KiB reads and returns the digest as upper-case
 * hexadecimal, or an error text naming the step that failed.
 */
#include "argb_module/sha256_file.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "platform/pipe_write.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::argb_module {

DigestResult sha256_file_hex(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {false, "Cannot open archive for hash: " + platform::error_text(errno)};
    // The unique_ptr frees the context on every return path.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return {false, "Cannot open archive for hash: the digest could not be started"};
    std::array<unsigned char, 65536> buf;
    for (;;) {
        ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0) {
            // An interrupted read retries; any other error ends the run with its errno text.
            if (errno == EINTR) continue;
            return {false, "Read error: " + platform::error_text(errno)};
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // For SHA-256 len becomes 32, so the text has 64 characters.
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        // High nibble first: byte 0x3A yields "3A".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return {true, out};
}

}  // namespace halvex::argb_module
