// The ZIP reader and its decoders, as they unpack a lighting-module package: the archive is
// opened from a file (here one in memory), every entry's name goes through the unpacker's
// name check, and every entry of a supported method is decoded to its end. A damaged or
// hostile archive may only end in a ZipError; the content never grows past what its entry
// declares.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "argb_module/entry_name_check.hpp"
#include "zip_archive/entry_reader.hpp"
#include "zip_archive/zip_archive.hpp"
#include "zip_archive/zip_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace halvex::zip_archive;
    const int fd = ::memfd_create("package.zip", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (size != 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    // A real package's limits, scaled down so that one input costs a fuzzer's moment.
    ZipLimits limits;
    limits.max_central_directory_bytes = 1u << 20;
    limits.ratio_floor_bytes = 1u << 16;
    limits.max_ratio = 1000;
    limits.max_entries = 256;
    limits.max_total_bytes = 16u << 20;
    std::vector<unsigned char> buffer(64 * 1024);
    try {
        ZipArchive archive = ZipArchive::open(fd, limits);
        for (std::size_t i = 0; i < archive.size(); ++i) {
            try {
                EntryReader reader(archive, i);
                const ZipEntry& entry = reader.entry();
                (void)halvex::argb_module::entry_output_path("/target", entry.name, entry.is_folder());
                std::uint64_t produced = 0;
                for (std::size_t n; (n = reader.read(buffer.data(), buffer.size())) != 0;) {
                    produced += n;
                    if (produced > entry.uncompressed_size) std::abort();
                }
            } catch (const ZipError&) {
                // This entry is damaged; the others are read on.
            }
        }
    } catch (const ZipError&) {
    }
    ::close(fd);
    return 0;
}
