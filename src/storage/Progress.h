#pragma once
// Progress of long file work (packing, unpacking, copying), reported per
// 64 KB piece. The window shows a progress dialog and keeps its messages
// flowing; the command-line tool prints a percentage or nothing.
#include <cstdint>
#include <string>

namespace tarvex {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // A long operation starts: `steps` pieces; `textId` names the text with a
    // "%d" for the percentage (e.g. 61259 compression, 61260 decompression).
    virtual void Begin(unsigned /*textId*/, uint64_t /*steps*/) {}
    // Before each piece: the percentage done so far. Returning false cancels
    // the operation (the window's quit message).
    virtual bool Step(int /*percent*/) { return true; }
    virtual void End() {}
};

} // namespace tarvex
