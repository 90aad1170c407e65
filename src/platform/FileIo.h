#pragma once
// Whole reads and writes on file descriptors: retried after interruptions and
// short transfers; false on an error or an early end of file.
#include <cstddef>
#include <cstdint>

namespace tarvex {

bool WriteFull(int fd, const uint8_t* data, uint64_t size);
bool ReadFull(int fd, uint8_t* data, size_t size);
// The same at a file offset (pwrite / pread), leaving the file position alone.
bool WriteFullAt(int fd, const uint8_t* data, uint64_t size, uint64_t offset);
bool ReadFullAt(int fd, uint8_t* data, size_t size, uint64_t offset);

} // namespace tarvex
