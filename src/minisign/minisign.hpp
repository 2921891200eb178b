#pragma once
// Verifying minisign signatures (Ed25519 through libsodium): the public-key and signature
// texts that the minisign tool writes, both signature kinds ("ED": the message prehashed
// with BLAKE2b-512; "Ed": the legacy kind over the message itself), the key id match and
// the trusted comment's global signature.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sodium.h>

namespace halvex::minisign {

using KeyId = std::array<unsigned char, 8>;
using Digest = std::array<unsigned char, 64>;  // BLAKE2b-512

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    KeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

// ok, or the reason in error.
struct VerifyResult {
    bool ok = false;
    std::string error;
};

template <class T>
struct Parsed {
    std::optional<T> value;
    std::string error;
};

// Signature and key texts longer than this are refused unread.
inline constexpr std::size_t MAX_TEXT_BYTES = 64 * 1024;

// Accepts the two-line public-key file, the Base64 text of that whole file (the form the
// application configuration stores), or the bare key line.
Parsed<PublicKey> parse_public_key(std::string_view text);
// Accepts the four-line signature file, or the Base64 text of that whole file.
Parsed<Signature> parse_signature(std::string_view text);

// The key id as the minisign tool prints it (upper-case hex, no leading zeros).
std::string key_id_text(const KeyId& id);

// BLAKE2b-512 over a stream of parts.
class Blake2b512 {
public:
    Blake2b512();
    void update(const void* data, std::size_t size);
    Digest finish();

private:
    crypto_generichash_state state_;
};

// A prehashed signature against the BLAKE2b-512 digest of the message. A legacy signature
// cannot be checked from a digest and is refused here.
VerifyResult verify_digest(const Digest& digest, const Signature& signature, const PublicKey& key);
// Either kind, against the message itself.
VerifyResult verify_message(std::string_view message, const Signature& signature, const PublicKey& key);

// Texts as above, the message in a file (read in parts for a prehashed signature, mapped for
// a legacy one).
VerifyResult verify_file(const std::filesystem::path& file, std::string_view signature_text,
                         std::string_view public_key_text);

}  // namespace halvex::minisign
