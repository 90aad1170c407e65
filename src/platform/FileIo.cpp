/*
 * Loops over the POSIX read and write calls until the whole buffer is moved, since one call may
 * move less than asked. Each round advances the pointer and shrinks the remaining size by what was
 * moved; a size of zero succeeds without a call.
 */
#include "platform/FileIo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarvex {

namespace {
constexpr uint64_t kMaxCall = 1u << 30; // keep each call well inside ssize_t
}

bool WriteFull(int fd, const uint8_t* data, uint64_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(std::min(size, kMaxCall)));
        // A signal arrived before any byte moved, so the same piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= uint64_t(n);
    }
    return true;
}

bool ReadFull(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, std::min<size_t>(size, kMaxCall));
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file; the buffer may be partly filled by then.
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool WriteFullAt(int fd, const uint8_t* data, uint64_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(std::min(size, kMaxCall)), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= uint64_t(n);
        // The offset is moved by hand because pwrite does not advance a file position.
        offset += uint64_t(n);
    }
    return true;
}

bool ReadFullAt(int fd, uint8_t* data, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, std::min<size_t>(size, kMaxCall), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

} // namespace tarvex
