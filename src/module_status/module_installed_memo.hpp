#pragma once
// Whether the lighting module is installed, for callers that ask on every telemetry cycle
// (the thermal update's engine start). The full check (check_argb_module_status, with its
// flag corrections and warning) reads a dozen places; its answer is kept and the check made
// again only when one of the folders holding those places can have changed (a change notice
// from the system), and in any case on every kModuleRecheckCalls-th call (a change the
// notices cannot see: a network file system, a link retargeted far away). Without change
// notices every call checks, as the plain check does.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "module_status/module_status_check.hpp"
#include "platform/folder_watch.hpp"

namespace halvex::module_status {

inline constexpr unsigned kModuleRecheckCalls = 60;

class ModuleInstalledMemo {
public:
    explicit ModuleInstalledMemo(ModuleStatusEnv env) : env_(std::move(env)) {}

    bool installed();
    // How many full checks were made so far.
    std::uint64_t checks() const { return checks_; }

private:
    ModuleStatusEnv env_;
    std::optional<platform::FolderWatch> watch_;
    std::optional<bool> installed_;
    unsigned calls_since_check_ = 0;
    std::uint64_t checks_ = 0;
};

// The folders whose change can change the check's answer: those holding the flags' files and
// the system installations, the search folders with their sub-folders as deep as the search
// goes, and each search folder's parent; for a folder that is not there, the nearest one above
// it that is. Relative places are taken from the current folder.
std::vector<std::filesystem::path> module_check_folders(const ModuleStatusEnv& env);

// The process's memo, over process_module_status_env(); callable from any thread.
bool argb_module_installed_memo();

}  // namespace halvex::module_status
