/*
 * Implements both update commands on one Updater built fresh from the settings. Each command first
 * runs the manifest check. check_app_update turns the check's outcome into the serialized
 * UpdateInfo reply. download_and_install_update goes on only for an offered update: it downloads
 * with progress events to the page and then installs.
 */
#include "updater/update_commands.hpp"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/log_line.hpp"

namespace halvex::updater {
namespace {

// Shortcut for a failed command whose body is the error text.
UpdateCommandResult error(std::string text) { return {false, std::move(text)}; }

}  // namespace

UpdateCommandResult check_app_update(const UpdaterSettings& settings, std::chrono::steady_clock::duration deadline) {
    auto built = Updater::build(settings);
    if (!built.updater) return error("Updater initialization error: " + built.error);
    const Updater& updater = *built.updater;

    // Counted from here, once the updater is built.
    CheckOutcome outcome = updater.check(std::chrono::duration_cast<std::chrono::milliseconds>(deadline));

    UpdateInfo info;
    switch (outcome.kind) {
        case CheckOutcome::Kind::cancelled:
            return error("Update check timed out after 4s (server busy)");
        case CheckOutcome::Kind::failed:
            return error("Check failed on " + updater.host() + ": " + outcome.error);
        case CheckOutcome::Kind::no_update:
            // Without an offer only the current version is set; the other members stay absent and
            // serialize as null.
            info.current_version = settings.current_version.to_string();
            break;
        case CheckOutcome::Kind::offered:
            info.should_update = true;
            info.current_version = outcome.offer.current_version;
            info.target_version = outcome.offer.version;
            info.notes = outcome.offer.notes;
            // The date text is present only when the manifest carried a pub_date.
            if (outcome.offer.date) info.date = publish_date_text(*outcome.offer.date);
            break;
    }
    return {true, serialize_update_info(info)};
}

double download_percentage(std::uint64_t counter, std::optional<std::uint64_t> total) {
    if (!total || *total == 0) return 0.0;
    // Example: 512 of 2048 bytes gives 25.0; more bytes than declared are capped at 100.
    return std::min(100.0, static_cast<double>(counter) / static_cast<double>(*total) * 100.0);
}

UpdateCommandResult download_and_install_update(const UpdaterSettings& settings, const EmitFn& emit) {
    auto built = Updater::build(settings);
    if (!built.updater) return error("Updater initialization error: " + built.error);
    const Updater& updater = *built.updater;

    // No deadline is given here, so only the transfer's own timeouts bound this check.
    CheckOutcome outcome = updater.check();
    if (outcome.kind == CheckOutcome::Kind::failed || outcome.kind == CheckOutcome::Kind::cancelled)
        return error("Failed to query update manifest: " + outcome.error);
    if (outcome.kind == CheckOutcome::Kind::no_update) return error("No newer version available on " + updater.host());

    std::uint64_t counter = 0;
    // counter accumulates over all chunks; each progress event's payload is the percentage as a
    // JSON number.
    auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
        counter += length;
        if (emit) emit("update-download-progress", nlohmann::json(download_percentage(counter, total)).dump());
    };
    auto on_finish = [] { platform::write_stdout_line("[Auto-Updater] Package downloaded, triggering installer..."); };
    if (auto err = updater.download_and_install(outcome.offer, on_chunk, on_finish))
        return error("Download & install error: " + *err);
    // The success body is a JSON string, unlike check_app_update's JSON object.
    return {true, nlohmann::json("Update downloaded and installed successfully. Please restart Halvex.").dump()};
}

}  // namespace halvex::updater
