#pragma once
// The application's own updater: built from the updater settings of the application
// configuration, it checks the update manifest, downloads the offered package, verifies its
// minisign signature with the configured public key and installs it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_config/semantic_version.hpp"
#include "http_client/http_client.hpp"
#include "minisign/minisign.hpp"
#include "updater/install_switch.hpp"
#include "updater/publish_date.hpp"
#include "updater/update_manifest.hpp"

namespace halvex::updater {

inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 512ull << 20;

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // the first is used
    std::string pubkey;                  // minisign public key (file text or its Base64)
    app_config::SemanticVersion current_version;
    std::string ca_file;  // empty: the system's trust store
    std::string user_agent = "Halvex-Updater";
    InstallTarget install;
    std::uint64_t max_package_bytes = MAX_PACKAGE_BYTES;
    // Where the package is kept while it downloads; empty: the system's temporary folder.
    std::string download_folder;
};

struct UpdateOffer {
    std::string current_version;
    std::string version;
    std::optional<std::string> notes;
    std::optional<PublishDate> date;
    PlatformPackage package;
};

struct CheckOutcome {
    enum class Kind { no_update, offered, failed, cancelled } kind = Kind::failed;
    UpdateOffer offer;  // offered
    std::string error;  // failed
};

// Chunk callback: the part's length and the declared total (when the answer declares one).
using ChunkFn = std::function<void(std::size_t, std::optional<std::uint64_t>)>;

class Updater {
public:
    struct Built;
    static Built build(UpdaterSettings settings);

    const std::string& endpoint() const { return endpoint_; }
    // The update server's host name, as named in the texts the user sees.
    const std::string& host() const { return host_; }

    // Fetches the manifest and compares its version with ours; a request still pending when
    // the deadline passes is abandoned (the outcome is then cancelled).
    CheckOutcome check(std::optional<std::chrono::milliseconds> deadline = std::nullopt) const;

    // Downloads the offered package, verifies its signature, calls on_finish once it has
    // arrived whole and verified, and installs it. Answers nothing on success, else the error text.
    std::optional<std::string> download_and_install(const UpdateOffer& offer, const ChunkFn& on_chunk,
                                                    const std::function<void()>& on_finish) const;

private:
    http_client::TransferOptions transfer_options(const char* accept, std::uint64_t max_bytes) const;

    UpdaterSettings settings_;
    std::string endpoint_, host_;
    minisign::PublicKey key_;
};

struct Updater::Built {
    std::optional<Updater> updater;
    std::string error;
};

}  // namespace halvex::updater
