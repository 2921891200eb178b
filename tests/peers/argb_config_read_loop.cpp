// Reads the lighting configuration file named by argv[1] again and again until the file
// named by argv[2] exists, parsing each read with the program's own reader. Prints
// "reads=N unparsable=M" at the end.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "argb/argb_config_reader.hpp"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::filesystem::path file = argv[1], stop = argv[2];
    unsigned long reads = 0, unparsable = 0;
    std::puts("reading");
    std::fflush(stdout);
    while (!std::filesystem::exists(stop)) {
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        ++reads;
        if (!halvex::argb::parse_argb_persistent_config(text.str())) ++unparsable;
    }
    std::printf("reads=%lu unparsable=%lu\n", reads, unparsable);
    return 0;
}
