// Whether the system can start a file as a program, by its format: ELF programs of this
// machine and scripts whose interpreter exists pass; text, programs for other machines and
// scripts naming a missing interpreter are told apart, each with its reason.
#include "platform/program_format.hpp"

#include <elf.h>
#include <gtest/gtest.h>

#include "own_program_head.hpp"
#include "test_tree.hpp"

namespace halvex::test {
namespace {

// Flips single fields of this program's own ELF header to make the failing variants. Each file's
// reason is then checked by its prefix only.
TEST(ProgramFormat, ProgramsAndScriptsTheSystemCanStartPassAndTheRestSayWhy) {
    std::string other_machine = own_program_head();
    // EI_NIDENT+2 is one byte of the two-byte e_machine field. XOR with a nonzero value always
    // changes it, so the machine no longer matches this one.
    other_machine[EI_NIDENT + 2] = static_cast<char>(other_machine[EI_NIDENT + 2] ^ 0x55);
    std::string other_class = own_program_head();
    // Swaps 64-bit and 32-bit whichever this program is, so the word size never matches.
    other_class[EI_CLASS] = other_class[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
    std::string object_file = own_program_head();
    object_file[EI_NIDENT] = ET_REL;
    // Bytes EI_NIDENT and EI_NIDENT+1 are e_type. Writing ET_REL then 0 sets it low byte first.
    object_file[EI_NIDENT + 1] = 0;
    TempTree tree;
    // Used below as a script's interpreter: it exists but cannot be run.
    const fs::path plain_file = tree.write("not-a-program", "text");  // no execute permission
    struct Case {
        const char* what;
        std::string content;
        std::optional<std::string> obstacle;  // the start of the reason; nothing: it can start
    };
    // The cut header keeps 10 bytes, fewer than the EI_NIDENT identification bytes, so it is
    // judged as neither a program nor a script.
    const Case cases[] = {
        {"a program of this machine", own_program_head() + std::string(512, '\0'), std::nullopt},
        {"a script", "#!/bin/sh\nexit 0\n", std::nullopt},
        {"a script with blanks and an argument", "#! \t/bin/sh -e\nexit 0\n", std::nullopt},
        {"a program for another machine", other_machine, "is a program for another kind of machine (machine "},
        {"a program of another word size", other_class, "is a program for another kind of machine"},
        {"an object file", object_file, "is an ELF file but not a program"},
        {"a missing interpreter", "#!/no/such/interpreter\n",
         "names the interpreter /no/such/interpreter in its \"#!\" line, which does not exist"},
        {"an interpreter that cannot be run", "#!" + plain_file.string() + "\n",
         "names the interpreter " + plain_file.string() + " in its \"#!\" line, which cannot be run"},
        {"no interpreter", "#!   \n", "has a \"#!\" line that names no interpreter"},
        {"a text file", "OpenRGB for Windows\n", "is neither a program for this machine nor a script with a \"#!\" line"},
        {"a cut ELF header", own_program_head().substr(0, 10), "is neither a program"},
        {"an empty file", "", "is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case writes the same file name, each write replacing the last content.
        const fs::path p = tree.write("openrgb", c.content);
        const auto obstacle = platform::program_format_obstacle(p);
        if (!c.obstacle) {
            // The streamed message is built only when the check fails, and then obstacle holds a
            // value, so the dereference is sound.
            EXPECT_EQ(obstacle, std::nullopt) << *obstacle;
        } else {
            // ASSERT stops the case before the empty optional could be dereferenced below.
            ASSERT_TRUE(obstacle.has_value());
            // Prefix match: the tail, such as the machine number, is left free.
            EXPECT_TRUE(obstacle->starts_with(*c.obstacle)) << *obstacle;
        }
    }
    // A missing path is reported with the system's error text.
    EXPECT_EQ(platform::program_format_obstacle(tree.path("missing")), "cannot be read (No such file or directory)");
    fs::create_directories(tree.path("folder"));
    // A folder is refused as not a file.
    EXPECT_EQ(platform::program_format_obstacle(tree.path("folder")), "is not a file");
    // A real system program must pass with no reason.
    EXPECT_EQ(platform::program_format_obstacle("/bin/true"), std::nullopt);
}

}  // namespace
}  // namespace halvex::test
