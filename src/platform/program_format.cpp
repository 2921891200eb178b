/*
 * Judges from a file's first bytes whether the system could start it. program_format_obstacle
 * opens and checks the file, and read_head takes its first bytes. elf_kind decides whether those
 * bytes are an ELF header. An ELF file goes to elf_obstacle, which compares it with the running
 * program's own header, and a "#!" file goes to script_obstacle, which checks the named
 * interpreter on disk. Each obstacle comes back as a clause that follows the file's name.
 */
#include "platform/program_format.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/pipe_write.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::platform {
namespace {

// The kernel reads this much of a file to tell its kind, the "#!" line included.
constexpr std::size_t kHeadBytes = 256;
// The ELF identification and the two fields after it (type, machine).
constexpr std::size_t kElfHeadBytes = EI_NIDENT + 4;

// Up to kHeadBytes from the start of the open file.
std::string read_head(int fd) {
    // Reads by offset with pread and loops over short reads. End of file or an error stops the
    // loop, so a 100-byte file gives a 100-byte head and a failed read gives whatever came before
    // it.
    std::string head(kHeadBytes, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    return head;
}

struct ElfKind {
    unsigned char elf_class = 0, data = 0;
    std::uint16_t type = 0, machine = 0;
};

std::optional<ElfKind> elf_kind(const std::string& head) {
    // A head shorter than kElfHeadBytes (16 + 4 = 20 bytes), or one without the ELF magic, is not
    // ELF; such a file then goes on to the "#!" check.
    if (head.size() < kElfHeadBytes || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
    ElfKind k;
    k.elf_class = static_cast<unsigned char>(head[EI_CLASS]);
    k.data = static_cast<unsigned char>(head[EI_DATA]);
    std::memcpy(&k.type, head.data() + EI_NIDENT, 2);
    std::memcpy(&k.machine, head.data() + EI_NIDENT + 2, 2);
    // type and machine are stored in the file's byte order and are swapped when it differs from
    // this machine's: on a little-endian machine, the big-endian bytes 00 02 first read as 0x0200
    // and become 0x0002.
    if (k.data != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB)) {
        k.type = static_cast<std::uint16_t>((k.type >> 8) | (k.type << 8));
        k.machine = static_cast<std::uint16_t>((k.machine >> 8) | (k.machine << 8));
    }
    return k;
}

// The running program's own kind: what this machine runs.
std::optional<ElfKind> own_elf_kind() {
    UniqueFd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return elf_kind(read_head(fd.get()));
}

std::string describe(const ElfKind& k) {
    return "machine " + std::to_string(k.machine) + (k.elf_class == ELFCLASS64 ? ", 64-bit" : ", 32-bit") +
           (k.data == ELFDATA2MSB ? ", big-endian" : ", little-endian");
}

// Only ET_EXEC and ET_DYN files pass the type check. Their class, byte order and machine must then
// all equal the running program's, which is read again from /proc/self/exe on each call.
std::optional<std::string> elf_obstacle(const ElfKind& file) {
    if (file.type != ET_EXEC && file.type != ET_DYN) return "is an ELF file but not a program";
    const auto own = own_elf_kind();
    if (!own) return std::nullopt;  // nothing to compare with: the start will tell
    if (file.elf_class != own->elf_class || file.data != own->data || file.machine != own->machine)
        return "is a program for another kind of machine (" + describe(file) + "; this one runs " + describe(*own) + ")";
    return std::nullopt;
}

std::optional<std::string> script_obstacle(const std::string& head) {
    // Starts after the "#!", skips spaces and tabs, and takes the interpreter up to the next
    // blank, newline or NUL: "#! /bin/sh -e" gives "/bin/sh", and the arguments after it are not
    // checked.
    std::size_t at = 2;
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < head.size() && head[end] != ' ' && head[end] != '\t' && head[end] != '\n' && head[end] != '\0') ++end;
    const std::string interpreter = head.substr(at, end - at);
    if (interpreter.empty()) return std::string("has a \"#!\" line that names no interpreter");
    struct stat st {};
    if (::stat(interpreter.c_str(), &st) != 0)
        return "names the interpreter " + interpreter + " in its \"#!\" line, which does not exist";
    if (!S_ISREG(st.st_mode) || ::access(interpreter.c_str(), X_OK) != 0)
        return "names the interpreter " + interpreter + " in its \"#!\" line, which cannot be run";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> program_format_obstacle(const std::filesystem::path& path) {
    // Non-blocking: a FIFO in the file's place must not hold the caller.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return "cannot be read (" + error_text(errno) + ")";
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return "cannot be read (" + error_text(errno) + ")";
    if (!S_ISREG(st.st_mode)) return std::string("is not a file");
    if (st.st_size == 0) return std::string("is empty");
    const std::string head = read_head(fd.get());
    if (auto elf = elf_kind(head)) return elf_obstacle(*elf);
    if (head.starts_with("#!")) return script_obstacle(head);
    return std::string("is neither a program for this machine nor a script with a \"#!\" line");
}

}  // namespace halvex::platform
