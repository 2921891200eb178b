// Signatures made by the minisign tool at test time, checked by our verifier.
#include <gtest/gtest.h>
#include <sodium.h>

#include "../platform/test_tree.hpp"
#include "minisign/minisign.hpp"
#include "minisign_tool.hpp"

using namespace halvex;
using halvex::test::TempTree;
namespace fs = std::filesystem;

namespace {

std::string base64_of(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_encoded_len counts the terminating NUL that sodium_bin2base64 writes; dropping
    // that last character leaves only the Base64 text, in the standard padded alphabet.
    out.resize(out.size() - 1);
    return out;
}

// One key pair and one package signed both ways, shared by the cases below.
class MinisignVerify : public ::testing::Test {
protected:
    // Runs once for the whole suite. It makes both key pairs, writes the same content under three
    // names and signs each copy, so each .minisig written beside its file stays separate and no
    // signing overwrites another's signature file. The tree is allocated here and freed in
    // TearDownTestSuite, so its files outlive every case.
    static void SetUpTestSuite() {
        tree = new TempTree();
        key = test::make_minisign_key(*tree, "trusted");
        other = test::make_minisign_key(*tree, "other");
        std::string content;
        // Five thousand numbered lines, many times longer than the 777-byte parts fed to the
        // streaming hash below, so the last part is a short remainder.
        for (int i = 0; i < 5000; ++i) content += "package line " + std::to_string(i) + "\n";
        package = tree->write("package.tar.gz", content);
        package_text = content;
        // minisign_sign answers an empty text when the tool fails; the first case asserts on both
        // signatures before anything relies on them.
        prehashed_sig = test::minisign_sign(key, package);
        legacy_package = tree->write("legacy.tar.gz", content);
        legacy_sig = test::minisign_sign(key, legacy_package, true);
        other_package = tree->write("other.tar.gz", content);
        other_sig = test::minisign_sign(other, other_package);
    }
    static void TearDownTestSuite() { delete tree; }

    // Shared by every case in the suite. Cases only read these, and they write any new files into
    // the tree under other names.
    static inline TempTree* tree = nullptr;
    static inline test::MinisignKey key, other;
    static inline fs::path package, legacy_package, other_package;
    static inline std::string package_text, prehashed_sig, legacy_sig, other_sig;
};

TEST_F(MinisignVerify, ToolMadeSignaturesOfBothKindsVerify) {
    ASSERT_FALSE(prehashed_sig.empty());
    ASSERT_FALSE(legacy_sig.empty());
    const std::string pub = key.public_text();

    auto r = minisign::verify_file(package, prehashed_sig, pub);
    EXPECT_TRUE(r.ok) << r.error;
    r = minisign::verify_file(legacy_package, legacy_sig, pub);
    EXPECT_TRUE(r.ok) << r.error;
    // Either kind signs the content alone: the same bytes under another name verify too.
    r = minisign::verify_file(package, legacy_sig, pub);
    EXPECT_TRUE(r.ok) << r.error;

    minisign::Blake2b512 hash;  // in uneven parts, as a download arrives
    // Each step takes 777 bytes, and the min cuts the final step to what is left, so every byte is
    // hashed exactly once and nothing past the end is read.
    for (std::size_t at = 0; at < package_text.size(); at += 777)
        hash.update(package_text.data() + at, std::min<std::size_t>(777, package_text.size() - at));
    // verify_digest takes parsed key and signature values rather than texts; parsing the tool-made
    // texts is expected to succeed here, so the results are dereferenced directly.
    r = minisign::verify_digest(hash.finish(), *minisign::parse_signature(prehashed_sig).value,
                                *minisign::parse_public_key(pub).value);
    EXPECT_TRUE(r.ok) << r.error;
}

TEST_F(MinisignVerify, KeyAndSignatureAlsoReadFromTheirBase64Form) {
    // The application configuration stores the whole public-key file as Base64, and an
    // update manifest may carry the signature file the same way.
    auto r = minisign::verify_file(package, base64_of(prehashed_sig), base64_of(key.public_text()));
    EXPECT_TRUE(r.ok) << r.error;
    // The bare key line, as the minisign tool takes it with -P.
    std::string pub = key.public_text();
    // Drops the untrusted comment line up to and including its newline, leaving only the Base64
    // key line.
    std::string line = pub.substr(pub.find('\n') + 1);
    r = minisign::verify_file(package, prehashed_sig, line);
    EXPECT_TRUE(r.ok) << r.error;
}

TEST_F(MinisignVerify, KeyIdIsPrintedAsTheToolPrintsIt) {
    std::string pub = key.public_text();
    auto parsed = minisign::parse_public_key(pub);
    // key_id_text must match the id the tool writes into the public-key file's comment, which is
    // checked by searching the file's text for it.
    ASSERT_TRUE(parsed.value) << parsed.error;
    EXPECT_NE(pub.find("minisign public key " + minisign::key_id_text(parsed.value->key_id)), std::string::npos)
        << pub;
    minisign::KeyId id{};
    id[0] = 0x68;
    id[6] = 0x9A;  // printed most significant byte first, leading zeros dropped
    // Read from the last byte down, the id is 00 9A 00 00 00 00 00 68; dropping the leading zero
    // byte's digits gives 9A000000000068, so byte 0 is the least significant.
    EXPECT_EQ(minisign::key_id_text(id), "9A000000000068");
    EXPECT_EQ(minisign::key_id_text(minisign::KeyId{}), "0");
}

TEST_F(MinisignVerify, AChangedPackageIsRefusedEitherKind) {
    // Flips the lowest bit of the first, the middle and the last byte in turn. Each variant
    // overwrites the same file, so only one changed copy exists at a time.
    for (std::size_t at : {std::size_t{0}, package_text.size() / 2, package_text.size() - 1}) {
        std::string changed = package_text;
        changed[at] ^= 0x01;
        const fs::path file = tree->write("changed.tar.gz", changed);
        auto r = minisign::verify_file(file, prehashed_sig, key.public_text());
        EXPECT_FALSE(r.ok);
        // Only the digest-based signature's failure text is pinned; the legacy kind is checked
        // only for refusal.
        EXPECT_EQ(r.error, "the signature does not match the package");
        r = minisign::verify_file(file, legacy_sig, key.public_text());
        EXPECT_FALSE(r.ok);
    }
    // One extra byte at the end must be refused too, even though the signed content is still an
    // unchanged prefix.
    auto r = minisign::verify_file(tree->write("longer.tar.gz", package_text + "x"), prehashed_sig, key.public_text());
    EXPECT_FALSE(r.ok);
}

TEST_F(MinisignVerify, ASignatureByAnotherKeyIsRefusedByItsKeyId) {
    // The other key signed its own copy of identical content, so only the key differs, and the
    // refusal must name the signature's key id.
    auto r = minisign::verify_file(other_package, other_sig, key.public_text());
    EXPECT_FALSE(r.ok);
    auto other_id = minisign::parse_public_key(other.public_text()).value->key_id;
    EXPECT_NE(r.error.find(minisign::key_id_text(other_id)), std::string::npos) << r.error;

    // The other key's signature relabelled with the trusted key's id still fails.
    auto sig = minisign::parse_signature(other_sig).value;
    // With the id rewritten the key-id comparison passes, so the refusal has to come from checking
    // the signature bytes against the trusted key.
    sig->key_id = minisign::parse_public_key(key.public_text()).value->key_id;
    r = minisign::verify_message(package_text, *sig, *minisign::parse_public_key(key.public_text()).value);
    EXPECT_FALSE(r.ok);
}

TEST_F(MinisignVerify, AChangedTrustedCommentIsRefused) {
    std::string sig = prehashed_sig;
    // Points just past the trusted comment's label, so the inserted X changes the signed comment
    // text while the line still parses.
    auto at = sig.find("\ntrusted comment: ") + std::string("\ntrusted comment: ").size();
    sig.insert(at, "X");
    auto r = minisign::verify_file(package, sig, key.public_text());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "the trusted comment's signature is not valid");

    // The untrusted comment is not signed: changing it changes nothing.
    sig = prehashed_sig;
    // The signature text begins with this label, so the X lands at the start of the untrusted
    // comment's own words.
    sig.insert(std::string("untrusted comment: ").size(), "X");
    r = minisign::verify_file(package, sig, key.public_text());
    EXPECT_TRUE(r.ok) << r.error;
}

TEST_F(MinisignVerify, LegacySignatureCannotBeCheckedFromADigest) {
    minisign::Blake2b512 hash;
    hash.update(package_text.data(), package_text.size());
    // A legacy signature covers the file's bytes rather than their BLAKE2b-512 digest, so it
    // cannot be checked from a digest and the verifier refuses with its own reason.
    auto r = minisign::verify_digest(hash.finish(), *minisign::parse_signature(legacy_sig).value,
                                     *minisign::parse_public_key(key.public_text()).value);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "a legacy signature cannot be checked against a digest");
}

TEST_F(MinisignVerify, MalformedTextsAreRefusedWithAReason) {
    const std::string pub = key.public_text();
    // Takes the second line of the signature file, the Base64 signature line, without its newline.
    std::string sig_line = prehashed_sig.substr(prehashed_sig.find('\n') + 1);
    sig_line = sig_line.substr(0, sig_line.find('\n'));
    struct Case {
        const char* name;
        std::string sig, pub, error_start;
    };
    std::string wrong_alg = prehashed_sig;
    {
        // "ED" -> "EX" in the decoded signature line.
        auto decoded = minisign::parse_signature(prehashed_sig);
        ASSERT_TRUE(decoded.value);
        // Two algorithm bytes, the 8-byte key id and the 64-byte signature make 74 bytes.
        // Re-encoded in place of the original signature line, they differ only in the algorithm.
        std::string raw = "EX";
        raw.append(reinterpret_cast<const char*>(decoded.value->key_id.data()), 8);
        raw.append(reinterpret_cast<const char*>(decoded.value->signature.data()), 64);
        wrong_alg.replace(wrong_alg.find(sig_line), sig_line.size(), base64_of(raw));
    }
    // Each case pins only the opening words of the reason. The three-lines case cuts at the
    // newline that ends the third line, dropping the last line. The signature-as-key case offers
    // the 74-byte signature line where a public key's line is expected.
    const std::vector<Case> cases = {
        {"empty signature", "", pub, "invalid signature: "},
        {"three lines", prehashed_sig.substr(0, prehashed_sig.rfind('\n', prehashed_sig.size() - 2)), pub,
         "invalid signature: "},
        {"bad Base64", "untrusted comment: x\n!!!!\ntrusted comment: y\nAAAA\n", pub, "invalid signature: "},
        {"short signature line", "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n", pub, "invalid signature: "},
        {"unknown algorithm", wrong_alg, pub, "invalid signature: the signature algorithm"},
        {"Base64 of nothing useful", base64_of("hello"), pub, "invalid signature: "},
        {"huge text", std::string(minisign::MAX_TEXT_BYTES + 1, 'A'), pub, "invalid signature: "},
        {"empty key", prehashed_sig, "", "invalid public key: "},
        {"key with three lines", prehashed_sig, pub + "extra\n", "invalid public key: "},
        {"key of wrong length", prehashed_sig, "untrusted comment: x\nAAAA\n", "invalid public key: "},
        {"signature as key", prehashed_sig, "untrusted comment: x\n" + sig_line + "\n", "invalid public key: "},
    };
    // rfind with position 0 tests whether the error starts with the expected prefix.
    for (const auto& c : cases) {
        auto r = minisign::verify_file(package, c.sig, c.pub);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.error.rfind(c.error_start, 0), 0u) << c.name << ": " << r.error;
    }
}

TEST_F(MinisignVerify, AMissingFileIsAnErrorNotAPass) {
    // A missing file must fail with an open error rather than count as a match.
    auto r = minisign::verify_file(tree->path("nothing-here"), prehashed_sig, key.public_text());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("cannot open"), std::string::npos) << r.error;
    // The tree's root is a folder, which cannot be read as a package either.
    r = minisign::verify_file(tree->root(), prehashed_sig, key.public_text());
    EXPECT_FALSE(r.ok);
}

}  // namespace
