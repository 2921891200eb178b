// Packages whose digest is not pinned: a minisign signature beside the package (a local
// file, or the source's address with ".minisig") decides, checked against the updater's key.
#include <gtest/gtest.h>

#include "../minisign/minisign_tool.hpp"
#include "installer_rig.hpp"
#include "minisign/minisign.hpp"

namespace halvex::test {
namespace {

// Extends the installer rig with real minisign checking, so a package whose digest is not pinned
// is judged by its signature. The updater key's public text becomes the trusted key.
// verify_signature wraps minisign::verify_file, and fetch_signature pulls a signature over the
// rig's HTTPS settings. A second key, stranger, is made in the same tree so tests can sign with a
// key the installer does not trust. The tests lay a .minisig beside a local archive, or serve one
// beside a download address. A signature by the updater key over the same bytes lets the run
// through; another key, another file's signature or garbage refuses it.
struct SignedRig : InstallerRig {
    // Members are initialised after the InstallerRig base, so tree already exists when both key
    // pairs are created in it.
    MinisignKey key = make_minisign_key(tree, "updater");
    MinisignKey stranger = make_minisign_key(tree, "stranger");
    SignedRig() {
        trust.public_key = key.public_text();
        // Turns the verifier's result into the optional the trust settings expect: nullopt means
        // the signature holds, and a string carries the reason for refusal.
        trust.verify_signature = [](const fs::path& file, const std::string& sig,
                                    const std::string& pub) -> std::optional<std::string> {
            auto r = minisign::verify_file(file, sig, pub);
            if (r.ok) return std::nullopt;
            return r.error;
        };
        // Captures this so the signature is fetched with the rig's own https settings, the same
        // ones the package download uses; on failure it fills error and yields nullopt.
        trust.fetch_signature = [this](const std::string& address, std::string& error) -> std::optional<std::string> {
            auto r = http_client::fetch_small(address, 64 * 1024, https);
            if (!r.ok) {
                error = r.error;
                return std::nullopt;
            }
            return r.body;
        };
    }
};

TEST(ModuleInstallerSignature, LocalArchiveWithAGoodSignatureBesideItIsInstalled) {
    SignedRig rig;
    fs::path pkg = rig.local_package("halvex-argb-module.zip", module_package(1100000), /*pin=*/false);
    // Signing beside pkg is what the installer looks for; an empty returned text means signing
    // failed, so the test stops rather than report a misleading result.
    ASSERT_FALSE(minisign_sign(rig.key, pkg).empty());
    auto reply = argb_module::download_and_install_argb_module(rig.deps);
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_TRUE(fs::exists(rig.deps.module_dir / "bin/openrgb"));
}

TEST(ModuleInstallerSignature, SignatureByAnotherKeyOrOfAnotherFileIsRefused) {
    // Three refusals, each on a fresh rig: 0 signs with the untrusted stranger key, 1 puts beside
    // the package a valid updater signature of a different, one byte longer file, and 2 puts text
    // that is no signature at all.
    for (int variant = 0; variant < 3; ++variant) {
        SignedRig rig;
        fs::path pkg = rig.local_package("halvex-argb-module.zip", module_package(1100000), /*pin=*/false);
        if (variant == 0) {
            ASSERT_FALSE(minisign_sign(rig.stranger, pkg).empty());
        } else if (variant == 1) {
            fs::path other = rig.tree.path("other.zip");
            write_bytes(other, module_package(1100001));
            write_bytes(pkg.string() + ".minisig", minisign_sign(rig.key, other));
        } else {
            write_bytes(pkg.string() + ".minisig", "not a signature\n");
        }
        auto reply = argb_module::download_and_install_argb_module(rig.deps);
        EXPECT_FALSE(reply.ok) << variant;
        // rfind at position 0 matches only at the start, so this checks that the reply begins with
        // the verification-failure text, whatever reason follows.
        EXPECT_EQ(reply.text.rfind("The ARGB module package failed verification: ", 0), 0u) << reply.text;
        EXPECT_EQ(rig.events.back().phase, "error");
        // A refused package leaves no trace: nothing unpacked, no flags written and the running
        // servers never stopped.
        EXPECT_FALSE(fs::exists(rig.deps.module_dir / "bin")) << variant;
        EXPECT_EQ(rig.flag_writes, 0);
        EXPECT_EQ(rig.stops, 0);
    }
}

TEST(ModuleInstallerSignature, DownloadedPackageIsCheckedAgainstTheSignatureBesideItsSource) {
    SignedRig rig;
    const std::string good = module_package(1300000);
    fs::path signed_copy = rig.tree.path("signed/pkg.zip");
    write_bytes(signed_copy, good);
    // One signature over the good bytes is served beside both addresses, so the tampered download,
    // whose bytes differ, must fail against it.
    const std::string sig = minisign_sign(rig.key, signed_copy);
    ASSERT_FALSE(sig.empty());
    HttpsPeer peer;
    peer.serve("/tampered.zip", module_package(1300001));
    peer.serve("/tampered.zip.minisig", sig);
    peer.serve("/good.zip", good);
    peer.serve("/good.zip.minisig", sig);
    peer.start();

    rig.deps.sources = {peer.url("/tampered.zip")};
    auto refused = argb_module::download_and_install_argb_module(rig.deps);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text.rfind("The ARGB module package failed verification: ", 0), 0u) << refused.text;
    // The temporary download is deleted after the refusal.
    EXPECT_FALSE(fs::exists(rig.temp_file()));

    rig.deps.sources = {peer.url("/good.zip")};
    auto reply = argb_module::download_and_install_argb_module(rig.deps);
    EXPECT_TRUE(reply.ok) << reply.text;
    // Each package is fetched first and its signature afterwards, at the package address with
    // .minisig appended.
    EXPECT_EQ(peer.requests(), (std::vector<std::string>{"/tampered.zip", "/tampered.zip.minisig", "/good.zip",
                                                         "/good.zip.minisig"}));
}

}  // namespace
}  // namespace halvex::test
