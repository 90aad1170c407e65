// Arbitrary bytes as a whole packed wave file, opened with DecompressFromFile
// into a view sized from the file's own header (capped at 16 MB, sometimes a
// little short). The view must never be written beyond its end, and a file
// that opens has consistent numbers.
#include "storage/MwfFormat.h"
#include "storage/PackedFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("packed_open", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (::write(fd, data, size) != ssize_t(size)) {
        ::close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    uint64_t viewBytes = 12;
    if (size >= tarvex::MWF_HEADER_BYTES) {
        const tarvex::MwfHeader h = tarvex::DecodeHeader(data);
        viewBytes = h.Needed();
        if (size % 5 == 0)
            viewBytes -= 1; // a view one byte short of what the header asks
    }
    if (viewBytes <= (16u << 20)) {
        std::vector<uint8_t> view(viewBytes);
        uint32_t ratio = 0;
        const uint64_t end = tarvex::DecompressFromFile(path, view.data(), view.size(), ratio, nullptr);
        if (end != 0 && (ratio == 0 || end > size || view.size() < tarvex::DecodeHeader(data).Needed()))
            __builtin_trap();
    }
    ::close(fd);
    return 0;
}
