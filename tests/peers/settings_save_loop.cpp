// Saves the page settings into the file named by argv[1] again and again, each time with a
// different, sizeable content, until it is killed. Prints "saving" once the first save is done.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "settings_file/settings_file.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string path = argv[1];
    for (unsigned long round = 0;; ++round) {
        nlohmann::json settings = {{"theme", "cyan"}, {"poll_rate", 500 + round % 9000}, {"round", round}};
        auto& history = settings["history"] = nlohmann::json::array();
        for (int i = 0; i < 4000; ++i) history.push_back("entry-" + std::to_string(round) + "-" + std::to_string(i));
        if (auto err = halvex::settings_file::save_app_settings(path, settings)) {
            std::fprintf(stderr, "save failed: %s\n", err->c_str());
            return 1;
        }
        if (round == 0) {
            std::puts("saving");
            std::fflush(stdout);
        }
    }
}
