#include "core/module_install_command.hpp"

#include "app_config/app_config.hpp"
#include "argb/lighting_rescan.hpp"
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
#include "shell/shell_app.hpp"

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
    deps.rescan = [] { (void)argb::resync_lighting_hardware(); };
    deps.status_json = [] { return module_status::serialize_argb_module_status(module_status::check_argb_module_status()); };

    auto reply = install_gate().run(deps);
    return {reply.ok, std::move(reply.text)};
}

}  // namespace halvex::core
