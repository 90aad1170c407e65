#pragma once
// Packed wave files: header and channel records as in a plain file with the
// packed signature, the 6-byte packed block holding the stream length L, then
// L bytes of compressed stream (see WaveStream), then optional bookmarks.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvex {

class ProgressSink;

// Writes a complete packed file to `target`: `head` is the header and channel
// records as the open document has them (12 + 88n bytes; the copy written gets
// the packed signature and dataSize = to - from), then the packed block, then
// the stream of data[from, to) at the level choice (see CompressionMode).
// Returns the ratio (to - from) / L, at least 1, or 0 on failure. The file is
// written under a temporary name in the same folder and renamed at the end:
// on failure or cancel the partial output is deleted and an existing file of
// that name stays as it was. Progress: Begin(61259, pieces of 64 KB), then
// Step(percentage done before each piece), in order; false cancels.
uint32_t CompressToFile(const std::string& target, const uint8_t* head, size_t headBytes, const uint8_t* data,
                        uint64_t from, uint64_t to, int levelChoice, ProgressSink* progress);

// Reads the packed file at `path` into `view` (viewBytes long, sized by the
// caller to 12 + 88n + dataSize): header and records at 0, the data right
// after them, so that the view has the plain layout (the signature stays as in
// the file). Returns the file offset just after the compressed stream
// (12 + 88n + 6 + L), or 0 on failure: a short file, a bad block signature,
// L of 0, a header announcing more than viewBytes, damaged data, a CRC-32
// mismatch, or cancel. compressionRatio := dataSize / L, at least 1.
// Progress: Begin(61260, pieces of 64 KB), Step per piece as above.
uint64_t DecompressFromFile(const std::string& path, uint8_t* view, uint64_t viewBytes, uint32_t& compressionRatio,
                            ProgressSink* progress);

} // namespace tarvex
