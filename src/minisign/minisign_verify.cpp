/*
 * Checks a parsed minisign signature against a public key in two steps. First come the key id
 * match and the trusted comment's global signature. Then the message's Ed25519 signature is
 * checked, either over the BLAKE2b-512 digest ("ED") or over the raw message ("Ed"). verify_file
 * parses both texts, opens the file, and either streams it through the hash in 64 KiB reads or
 * maps it for the legacy kind. Every failure comes back as a reason text in VerifyResult.
 */
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "minisign/minisign.hpp"
#include "minisign/sodium_ready.hpp"

namespace halvex::minisign {
namespace {

VerifyResult fail(std::string text) { return {false, std::move(text)}; }

// The key id match and the trusted comment's global signature (over the signature and the
// comment), which come before the message's own signature is looked at.
VerifyResult check_key_and_comment(const Signature& signature, const PublicKey& key) {
    // Each public check runs this function before check_message_signature, so this is where a
    // library that failed to start is refused.
    if (!sodium_ready()) return fail("the signature library could not be initialised");
    if (signature.key_id != key.key_id)
        return fail("the signature was made with key " + key_id_text(signature.key_id) + ", not with the trusted key " +
                    key_id_text(key.key_id));
    // The global signature covers the 64 signature bytes followed by the comment's bytes, binding
    // that comment to this signature.
    std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0)
        return fail("the trusted comment's signature is not valid");
    return {true, {}};
}

VerifyResult check_message_signature(const unsigned char* message, std::size_t size, const Signature& signature,
                                     const PublicKey& key) {
    // For a prehashed signature the message is the 64-byte digest, not the file.
    if (crypto_sign_verify_detached(signature.signature.data(), message, size, key.key.data()) != 0)
        return fail("the signature does not match the package");
    return {true, {}};
}

struct Inputs {
    Parsed<Signature> signature;
    Parsed<PublicKey> key;
    std::string error;
};

Inputs parse_inputs(std::string_view signature_text, std::string_view public_key_text) {
    // Both texts are always parsed. When both fail, the key's error is the one reported.
    Inputs in{parse_signature(signature_text), parse_public_key(public_key_text), {}};
    if (!in.key.value)
        in.error = "invalid public key: " + in.key.error;
    else if (!in.signature.value)
        in.error = "invalid signature: " + in.signature.error;
    return in;
}

struct FileDescriptor {
    int fd = -1;
    // Closes the descriptor on every return from verify_file, including the ones after mmap.
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Must be called right after the failing call, before anything else can change errno.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

Blake2b512::Blake2b512() {
    // The result is not checked here: if the library did not start, check_key_and_comment refuses
    // before any digest is used.
    sodium_ready();
    // No key, and the maximum 64-byte output, which is BLAKE2b-512.
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Blake2b512::update(const void* data, std::size_t size) {
    crypto_generichash_update(&state_, static_cast<const unsigned char*>(data), size);
}

Digest Blake2b512::finish() {
    Digest digest{};
    crypto_generichash_final(&state_, digest.data(), digest.size());
    return digest;
}

VerifyResult verify_digest(const Digest& digest, const Signature& signature, const PublicKey& key) {
    auto checked = check_key_and_comment(signature, key);
    if (!checked.ok) return checked;
    // Key and comment are checked first, so a legacy signature from the wrong key reports the key
    // mismatch rather than this.
    if (!signature.prehashed) return fail("a legacy signature cannot be checked against a digest");
    return check_message_signature(digest.data(), digest.size(), signature, key);
}

VerifyResult verify_message(std::string_view message, const Signature& signature, const PublicKey& key) {
    // Legacy signatures cover the raw message. Prehashed ones are hashed here and then take the
    // same path as verify_digest.
    if (!signature.prehashed) {
        auto checked = check_key_and_comment(signature, key);
        if (!checked.ok) return checked;
        return check_message_signature(reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       signature, key);
    }
    Blake2b512 hash;
    hash.update(message.data(), message.size());
    return verify_digest(hash.finish(), signature, key);
}

VerifyResult verify_file(const std::filesystem::path& file, std::string_view signature_text,
                         std::string_view public_key_text) {
    auto in = parse_inputs(signature_text, public_key_text);
    if (!in.error.empty()) return fail(in.error);
    const Signature& signature = *in.signature.value;
    const PublicKey& key = *in.key.value;

    FileDescriptor f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return fail(errno_text("cannot open " + file.string()));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return fail(errno_text("cannot read " + file.string()));
    // Refuses directories, pipes and devices, whose st_size the mapping below could not rely on.
    if (!S_ISREG(st.st_mode)) return fail(file.string() + " is not a regular file");

    if (signature.prehashed) {
        Blake2b512 hash;
        // Memory use stays at this one 64 KiB buffer whatever the file's size.
        std::vector<unsigned char> buf(1 << 16);
        while (true) {
            ssize_t n = ::read(f.fd, buf.data(), buf.size());
            // A read interrupted by a signal is simply retried.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(errno_text("cannot read " + file.string()));
            if (n == 0) break;
            hash.update(buf.data(), static_cast<std::size_t>(n));
        }
        return verify_digest(hash.finish(), signature, key);
    }
    // The legacy kind signs the message itself: the file is mapped rather than copied.
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a zero length, so an empty file is checked as an empty message.
    if (size == 0) return verify_message({}, signature, key);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, f.fd, 0);
    if (mapped == MAP_FAILED) return fail(errno_text("cannot map " + file.string()));
    auto result = verify_message(std::string_view(static_cast<const char*>(mapped), size), signature, key);
    ::munmap(mapped, size);
    return result;
}

}  // namespace halvex::minisign
