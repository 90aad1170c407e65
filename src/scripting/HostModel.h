#pragma once
// What the "Host" object offers a script, without the script language: the
// recording (its raw bytes stay mapped by the owner until the script thread
// has ended; the script reads them into a buffer of its own, never the view's
// store), the calibration copied when the run started, and the requests that
// reach the program's window (or the command-line tool) through a sink.
#include <array>
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tarvex {

class CScopeWnd;

// The recording of one run, copied on the window's thread when it starts.
struct ScriptRecording {
    int format = 1;
    uint32_t channelCount = 0;
    uint32_t sampleRate = 0;
    const uint8_t* raw = nullptr;
    uint64_t rawLength = 0;
    // Per channel (stored data keeps its calibration per channel).
    std::array<std::string, 8> name;
    std::array<float, 8> stepMillivolts{};
    std::array<int32_t, 8> inputDivider{};
    std::array<int16_t, 8> zeroOffset{};
    std::array<uint8_t, 8> line{}; // channelInput: the logic line of a channel
    uint8_t invertMask = 0;
    // The selection in samples, [start, end); none when start == end.
    int64_t selectionStart = 0;
    int64_t selectionEnd = 0;

    bool HasSelection() const { return selectionStart != selectionEnd; }
    // Samples of one channel in the whole recording.
    int64_t TotalSamples() const;
};

// The scope's stored data and per-channel fields; `raw`/`rawLength` the
// document's data area. The selection given in time points.
ScriptRecording RecordingOf(const CScopeWnd& scope, const uint8_t* raw, uint64_t rawLength, int64_t selectionStart,
                            int64_t selectionEnd);

// One value a script asks for with a Configure dialog.
struct ConfigItem {
    enum class Kind { Text, Integer, Double, Choice, Other };
    std::string name;
    Kind kind = Kind::Other;
    std::string text;                 // Text
    int32_t integer = 0;              // Integer; Choice: the selected entry
    double number = 0;                // Double
    std::vector<std::string> choices; // Choice: the entries
};

// What an edit field shows for an item ("" for Other); doubles with '.'.
std::string ConfigDisplayText(const ConfigItem& item);
// Takes the text typed for an item: text as is, an integer in decimal
// (whole text, 32-bit), a double with '.'; a choice by index or entry text.
// False (item unchanged) when the text does not fit the item's type.
bool ApplyConfigInput(ConfigItem& item, const std::string& input);
// Turns a text value with line breaks into a choice list of its lines.
void MakeChoiceIfMultiLine(ConfigItem& item);

// The requests of a running script that the program's window answers on its
// own thread. Every call may return early when the script is aborted.
class ScriptSink {
public:
    virtual ~ScriptSink() = default;
    // Script code starts executing: bookmarks go, the report is cleared and
    // shown (frame notification 21). Returns when that is done.
    virtual void Entering() = 0;
    virtual void ReportOut(const std::string& text) = 0;
    // `position` counts samples from the start of the recording.
    virtual bool SetMarker(int64_t position, const std::string& comment) = 0;
    // Shows the items; true when confirmed (the items then hold the answers).
    virtual bool Configure(const std::string& title, std::vector<ConfigItem>& items) = 0;
};

// The members of "Host" on the script thread.
class HostModel {
public:
    // `recordingLock`, when given, is held shared while a member reads the
    // recording; whoever holds it exclusively after setting `abort` knows
    // that the recording is read no more.
    HostModel(const ScriptRecording& recording, ScriptSink& sink, const std::atomic<bool>& abort,
              std::shared_mutex* recordingLock = nullptr);

    std::string DataType() const;
    int32_t Channels() const;
    int32_t Frequency() const;
    int32_t NumberOfSamples() const;
    std::string GetChannelName(int64_t channel) const;
    bool HasChannelInversion(int64_t channel) const;
    double ValueAt(int64_t channel, int64_t index);
    // ValueAt of indices start ... start + count - 1 into out[0 ... count - 1].
    void ValuesAt(int64_t channel, int64_t start, int64_t count, double* out);
    // The most values one ValuesAt call of a script may ask for.
    static constexpr int64_t kMaxValuesAt = 16 << 20;
    void ReportOut(const std::string& text);
    bool SetMarker(int64_t position, const std::string& comment);
    int32_t SynchBy(int64_t channel, int64_t edge, double level, int64_t start, int64_t count);
    int32_t GetFullScale(int64_t channel) const;
    bool Configure(const std::string& title, std::vector<ConfigItem>& items);

    bool Aborted() const { return abort_.load(std::memory_order_acquire); }
    const ScriptRecording& Recording() const { return rec_; }
    // Markers the script set (successfully).
    int MarkersSet() const { return markersSet_; }

private:
    bool ValidChannel(int64_t channel) const { return channel >= 1 && channel <= int64_t(rec_.channelCount); }
    // The value of sample `sample` (absolute) of channel c (0-based); the
    // sample must lie in the recording.
    double Value(uint32_t c, int64_t sample);
    // Decodes the block of frames holding `sample` into block_.
    void FillBlock(int64_t sample);

    ScriptRecording rec_;
    ScriptSink& sink_;
    const std::atomic<bool>& abort_;
    std::shared_mutex* recordingLock_;
    int64_t total_ = 0;
    std::array<double, 8> scale_{};
    // The decoded block: frames [blockFirst_, blockFirst_ + blockCount_).
    std::vector<int16_t> block_;
    int64_t blockFirst_ = -1;
    int64_t blockCount_ = 0;
    int markersSet_ = 0;
};

} // namespace tarvex
