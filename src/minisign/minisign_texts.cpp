/*
 * Turns minisign public-key and signature texts into fixed binary fields, decoding Base64 with
 * libsodium. A one-line text is taken either as the Base64 of a whole file, which is decoded and
 * parsed again as a file, or, for keys only, as a bare key line. Any other text must have the
 * file's exact line count and prefixes. The once-per-process library start that every decode asks
 * for, and the key id's printed form, are also here.
 */
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "minisign/minisign.hpp"
#include "minisign/sodium_ready.hpp"
#include "platform/ascii_case.hpp"
#include "platform/line_splitter.hpp"

namespace halvex::minisign {

bool sodium_ready() {
    // A function-local static, so sodium_init runs once even with concurrent first callers. Its
    // result of 1 (already started) also counts as ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

using platform::trim_ascii;

// Key and signature files may have been written with "\r\n" line ends.
std::vector<std::string_view> file_lines(std::string_view text) {
    return platform::split_lines(text, platform::CarriageReturn::dropped);
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    if (!sodium_ready()) return std::nullopt;
    // Every 4 Base64 characters give at most 3 bytes, plus slack: a 56-character key line gets a
    // 45-byte buffer and decodes to 42.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // Decoding stops at the first character it cannot use and reports where. Requiring that point
    // to be the text's end refuses trailing junk instead of silently decoding a prefix.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

bool looks_like_base64_blob(std::string_view text) {
    // Any single line that does not start like a minisign file is tried as Base64.
    return text.find('\n') == std::string_view::npos && text.substr(0, UNTRUSTED_PREFIX.size()) != UNTRUSTED_PREFIX;
}

// The Base64 text of a whole key or signature file, decoded; nullopt when it is not that.
std::optional<std::string> decoded_file_text(std::string_view text) {
    auto bytes = base64_decode(text);
    if (!bytes) return std::nullopt;
    std::string s(bytes->begin(), bytes->end());
    // Decoded bytes count as a file only if they begin with the file's first-line prefix. Anything
    // else tells the caller to try the text as a bare key line.
    if (s.compare(0, UNTRUSTED_PREFIX.size(), UNTRUSTED_PREFIX) != 0) return std::nullopt;
    return s;
}

Parsed<PublicKey> parse_key_line(std::string_view line) {
    auto bytes = base64_decode(trim_ascii(line));
    if (!bytes) return {std::nullopt, "the public key is not valid Base64"};
    // 42 bytes: the 2-byte algorithm tag, the 8-byte key id and the 32-byte Ed25519 key, at the
    // offsets copied below.
    if (bytes->size() != 42) return {std::nullopt, "the public key has the wrong length"};
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return {std::nullopt, "the public key is not an Ed25519 key"};
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return {key, {}};
}

}  // namespace

std::string key_id_text(const KeyId& id) {
    // The id is a little-endian number; it is printed most significant byte first.
    // The tool writes it without leading zeros.
    char buf[17];
    // Byte 7 is printed first. For id[0] = 0x34, id[1] = 0x12 and the rest zero, the text is
    // "0000000000001234". Each snprintf writes two digits and a NUL, and the last NUL lands in
    // buf[16].
    for (int i = 0; i < 8; ++i) std::snprintf(buf + 2 * i, 3, "%02X", id[7 - i]);
    std::string text(buf, 16);
    const auto first = text.find_first_not_of('0');
    // An all-zero id prints as "0" rather than as an empty string.
    return first == std::string::npos ? "0" : text.substr(first);
}

Parsed<PublicKey> parse_public_key(std::string_view text) {
    // The size is checked before trimming, so surrounding whitespace counts toward the limit.
    if (text.size() > MAX_TEXT_BYTES) return {std::nullopt, "the public key text is too long"};
    text = trim_ascii(text);
    if (text.empty()) return {std::nullopt, "the public key is empty"};
    if (looks_like_base64_blob(text)) {
        // The decoded text starts with the untrusted prefix, so the recursive call takes the line
        // path and recurses no further.
        if (auto file = decoded_file_text(text)) return parse_public_key(*file);
        return parse_key_line(text);
    }
    auto lines = file_lines(text);
    if (lines.size() != 2 || lines[0].substr(0, UNTRUSTED_PREFIX.size()) != UNTRUSTED_PREFIX)
        return {std::nullopt, "the public key is not a minisign public-key file"};
    return parse_key_line(lines[1]);
}

Parsed<Signature> parse_signature(std::string_view text) {
    if (text.size() > MAX_TEXT_BYTES) return {std::nullopt, "the signature text is too long"};
    text = trim_ascii(text);
    if (text.empty()) return {std::nullopt, "the signature is empty"};
    if (looks_like_base64_blob(text)) {
        if (auto file = decoded_file_text(text)) return parse_signature(*file);
        // Unlike a key, a signature has no bare one-line form.
        return {std::nullopt, "the signature is not a minisign signature"};
    }
    auto lines = file_lines(text);
    if (lines.size() != 4 || lines[0].substr(0, UNTRUSTED_PREFIX.size()) != UNTRUSTED_PREFIX ||
        lines[2].substr(0, TRUSTED_PREFIX.size()) != TRUSTED_PREFIX)
        return {std::nullopt, "the signature is not a minisign signature"};
    auto sig = base64_decode(trim_ascii(lines[1]));
    // 74 bytes: the 2-byte algorithm tag, the 8-byte key id and the 64-byte Ed25519 signature.
    if (!sig || sig->size() != 74) return {std::nullopt, "the signature line is malformed"};
    Signature out;
    if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
        out.prehashed = true;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
        out.prehashed = false;
    else
        return {std::nullopt, "the signature algorithm is not supported"};
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    // The comment is kept untrimmed because the global signature covers exactly these bytes.
    out.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    auto global = base64_decode(trim_ascii(lines[3]));
    // The fourth line is the raw 64-byte Ed25519 signature over the signature and the comment,
    // with no tag or key id.
    if (!global || global->size() != 64) return {std::nullopt, "the trusted comment's signature is malformed"};
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return {std::move(out), {}};
}

}  // namespace halvex::minisign
