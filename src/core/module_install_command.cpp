#include "core/module_install_command.hpp"

#include "app_config/app_config.hpp"
#include "argb/lighting_rescan.hpp"
#include "argb_hardware/openrgb_client.hpp"
#include "argb_hardware/openrgb_link.hpp"
#include "argb_hardware/openrgb_server_launch.hpp"
#include "argb_hardware/openrgb_server_slot.hpp"
#include "argb_module/module_installer.hpp"
#include "argb_module/module_package_limits.hpp"
#include "argb_module/module_process_stop.hpp"
#include "http_client/http_download.hpp"
#include "minisign/minisign.hpp"
#include "module_status/module_flags.hpp"
#include "module_status/module_places.hpp"
#include "module_status/module_status_check.hpp"
#include "platform/process_closer.hpp"
#include "platform/program_paths.hpp"
#include "platform/tcp_client.hpp"
#include "shell/shell_app.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <variant>

namespace halvex::core {
namespace {

namespace fs = std::filesystem;

argb_module::ModuleInstallGate& install_gate() {
    static argb_module::ModuleInstallGate gate;
    return gate;
}

constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

argb_module::PackageTrust package_trust(const http_client::TransferOptions& https) {
    argb_module::PackageTrust trust;
    trust.pinned_sha256 = argb_module::pinned_package_digests(platform::process_env);
    trust.public_key = app_config::app_config().updater.pubkey;
    trust.fetch_signature = [https](const std::string& address, std::string& error) -> std::optional<std::string> {
        auto fetched = http_client::fetch_small(address, kMaxSignatureBytes, https);
        if (!fetched.ok) {
            error = "its signature could not be fetched from " + address + ": " + fetched.error;
            return std::nullopt;
        }
        return fetched.body;
    };
    trust.verify_signature = [](const fs::path& file, const std::string& signature,
                                const std::string& key) -> std::optional<std::string> {
        auto result = minisign::verify_file(file, signature, key);
        if (result.ok) return std::nullopt;
        return "its signature does not verify: " + result.error;
    };
    return trust;
}

// How long an installed module's server has to answer on its port. A real OpenRGB listens
// before its device detection is done; a server still silent after this will not come up.
constexpr std::chrono::seconds kModuleServerAnswerLimit{10};

// The install's stop ended this run's server and took back its starts; the installed module's
// server is started through the launcher again, then waited for on its port.
std::optional<std::string> start_installed_module_server() {
    auto& statics = argb_hardware::openrgb_server_statics();
    {
        // After the install's stop (a server had been launched), one start again is allowed,
        // as the watch allows one after a server ended by itself; before any launch the first
        // start needs none. Only while no server of ours runs or is being started (a start
        // holds the slot from its decision until its child is stored): a server the lighting
        // started meanwhile is the one waited for, never joined by a second on the same port.
        auto slot = statics.OPENRGB_SERVER_CHILD.lock();
        if (!slot.poisoned() && !slot->has_value() && statics.OPENRGB_SERVER_LAUNCHED.load()) {
            std::lock_guard lock(statics.restart_mutex);
            statics.restart.allowed_from = std::chrono::steady_clock::now();
            // The install's stop was a pause, not the program's end: the installed server is
            // started again by itself when it ends, as the one before it was. (The program's
            // stop, which takes this slot too, sets it again for good.)
            statics.restart.stopped = false;
        }
    }
    argb_hardware::start_openrgb_server();
    const std::uint16_t port = argb_hardware::openrgb_port();
    const auto deadline = std::chrono::steady_clock::now() + kModuleServerAnswerLimit;
    for (;;) {
        auto probe = platform::tcp_connect("127.0.0.1", port, std::chrono::milliseconds(200));
        if (auto* fd = std::get_if<platform::UniqueFd>(&probe)) {
            platform::tcp_close_connection(std::move(*fd));
            return std::nullopt;
        }
        // No server of ours runs: none could be started (the launcher wrote why), or the one
        // started has ended (its end line is written).
        if (statics.OPENRGB_SERVER_PID.load() == 0) return std::string(argb_module::MODULE_SERVER_NOT_RUNNING_TEXT);
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "its OpenRGB server did not answer on 127.0.0.1:" + std::to_string(port) + " within " +
           std::to_string(kModuleServerAnswerLimit.count()) + " seconds.";
}

}  // namespace

shell::CommandReply download_and_install_argb_module(shell::App& app) {
    const auto limits = argb_module::module_package_limits();
    http_client::TransferOptions https;
    https.max_bytes = limits.max_package_bytes;
    argb_module::ModuleInstallerDeps deps;
    deps.extract.limits = limits.archive;
    deps.emit = [&app](const argb_module::ArgbDownloadProgress& p) {
        app.emit("argb-download-progress", argb_module::serialize_argb_download_progress(p));
    };
    deps.module_dir = module_status::argb_module_dir();
    deps.sources = argb_module::module_download_sources();
    deps.download = [https](const std::string& address, const fs::path& dest) {
        return http_client::download_to_file(address, dest, https);
    };
    deps.verify = [trust = package_trust(https)](const fs::path& package, const std::string& digest,
                                                 const argb_module::PackageOrigin& origin) {
        return argb_module::verify_module_package(package, digest, origin, trust);
    };
    deps.stop_servers = [module_dir = deps.module_dir] {
        // As the stop sequence does: the connection first, reset, so that nothing of it keeps
        // the port from the server the install starts next.
        argb_hardware::drop_openrgb_connection();
        argb_hardware::stop_openrgb_server();
        platform::PidfdProcessCloser closer;
        argb_module::stop_module_openrgb_processes(module_dir, closer,
                                                   platform::process_env("HALVEX_PROC_ROOT").value_or("/proc"));
    };
    deps.find_openrgb_in = [](const fs::path& folder) { return module_status::find_openrgb_exe_in(folder, 0); };
    deps.write_flags = [] {
        auto env = module_status::process_module_status_env();
        module_status::record_module_installed(env.registry, env.settings_path(), "InAppDownload");
    };
    deps.start_server = start_installed_module_server;
    deps.rescan = [] { (void)argb::resync_lighting_hardware(); };
    deps.status_json = [] { return module_status::serialize_argb_module_status(module_status::check_argb_module_status()); };

    auto reply = install_gate().run(deps);
    return {reply.ok, std::move(reply.text)};
}

}  // namespace halvex::core
