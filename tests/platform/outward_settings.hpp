#pragma once
// The settings that point the program outward: its data folders, the process tree and service
// manager it may act on, the hardware trees, USB devices and management library it reads, the
// OpenRGB server and sensor sidecar ports it connects to, the system's own openrgb it may
// start, the machine-wide registry, the update address and install folder, and the runtime
// folder and session bus where it looks for a Halvex that already runs. Here each points into a
// test's own folder or at a loopback port that nothing listens on, so that no two tests ever
// find each other as the Halvex that runs.
//
// Every program a test starts gets them (program_run.hpp), and every test program sets them on
// itself before any test (test_process_world.cpp), so that code run in-process reaches nothing
// of the machine either. Tests that need other values set their own.
#include <filesystem>
#include <string>
#include <vector>

#include "loopback_port.hpp"

namespace halvex::test {

// "NAME=value" entries for a world rooted at `root` (created, with the folders they name).
inline std::vector<std::string> outward_settings(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    fs::create_directories(root / "home");
    fs::create_directories(root / "empty-proc");
    fs::create_directories(root / "empty-sys");
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const auto in = [&](const char* relative) { return (root / relative).string(); };
    return {
        "HOME=" + in("home"),
        "APPDATA=" + in("home/appdata"),
        "LOCALAPPDATA=" + in("home/localappdata"),
        "XDG_CONFIG_HOME=" + in("home/config"),
        "XDG_DATA_HOME=" + in("home/data"),
        "XDG_CACHE_HOME=" + in("home/cache"),
        // The runtime folder is the test's own, and the session bus one that is not there (a test
        // that needs a bus starts its own: program_run.hpp's PrivateSessionBus).
        "XDG_RUNTIME_DIR=" + in("runtime"),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + in("runtime/no-bus"),
        // The sensor tree is asked of a port nothing listens on.
        "HALVEX_SIDECAR_PORT=" + std::to_string(free_loopback_port()),
        // Process searches see an empty process tree; the service manager does nothing.
        "HALVEX_PROC_ROOT=" + in("empty-proc"),
        "HALVEX_SYSTEMCTL=/bin/true",
        // USB HID through a stand-in that lists no device: no test reaches real hardware.
        "HALVEX_HID_DEVICES=" + in("home/hid-devices"),
        // No OpenRGB server: a port nothing listens on, no retries while none answers, and no
        // openrgb of the system to start.
        "HALVEX_OPENRGB_PORT=" + std::to_string(free_loopback_port()),
        "HALVEX_OPENRGB_RETRIES=0",
        "HALVEX_OPENRGB_SYSTEM_PATHS=",
        "HALVEX_MACHINE_REGISTRY=" + in("home/etc-halvex/registry.json"),
        // The lighting scan reads an empty hardware tree and no NVML.
        "HALVEX_SYS_ROOT=" + in("empty-sys"),
        "HALVEX_NVML_LIBRARY=",
        // An update check asks a loopback port nothing listens on; an install goes here.
        "HALVEX_UPDATE_ENDPOINT=https://127.0.0.1:" + std::to_string(free_loopback_port()) + "/update.json",
        "HALVEX_INSTALL_ROOT=" + in("install"),
        // The real sidecar, where one is launched, reads an empty hardware tree.
        "TARNVEL_SYSFS_ROOT=" + in("empty-sys"),
        "TARNVEL_PROC_ROOT=" + in("empty-proc"),
        "TARNVEL_NVML_LIBRARY=none",
    };
}

}  // namespace halvex::test
