#pragma once
// The open document: the memory-mapped record file of an acquisition, or an
// opened multi-wave file (a packed one unpacked into a scratch file), with
// the operations that create, finish, open, write back, save and close it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/ScopeWnd.h"
#include "storage/DocumentUi.h"
#include "storage/MwfFormat.h"
#include "storage/RecordState.h"

namespace tarvex {

class SettingsStore;

constexpr uint64_t MAX_RECORD_BYTES = 0x40000000;  // 1 GB
constexpr uint64_t MIN_RECORD_BYTES = 0x1000000;   // 16 MB
constexpr uint64_t FREE_SPACE_RESERVE = 0x100000;  // 1 MB

struct RecordFileNotice {
    unsigned id; // IDS_RECORDING_RECOVERED or IDS_RECORD_UNRECOVERABLE
    std::string text;
    std::string path;
};

// The record file an ended run left in `folder`: recovered into
// "Recovered-*.mwf" as the recording it held (finished from its last
// progress state, oldest byte first), moved aside as "Unrecoverable-*.tmp"
// when it cannot be, removed when it holds nothing recorded. Another live
// instance's record file is never touched.
std::vector<RecordFileNotice> RecoverLeftRecordFile(const std::string& folder);

class CWaveDocument {
public:
    // `folder`: the private folder for the record and scratch files (ends
    // with '/'); empty = PrivateFolder(). A record file that an ended run
    // left there is recovered (see startNotices); `reportAtStart` tells the
    // user at once, else the caller shows startNotices when it can.
    CWaveDocument(CScopeWnd& scope, DocumentUi& ui, std::string folder = {}, bool reportAtStart = true);
    ~CWaveDocument();
    CWaveDocument(const CWaveDocument&) = delete;
    CWaveDocument& operator=(const CWaveDocument&) = delete;

    // Record file of a new acquisition with `channelCount` channels.
    bool CreateRecordFile(uint32_t channelCount);
    bool FinishRecording(uint32_t byteCount);
    // At every progress report of a recording: stores how far the record
    // file is valid (write position `writePos`; `wrapBytes`, the length at
    // which a circular recording wraps), so that a crash loses nothing
    // reported before it. `writerPos`: where the writer is now, when it has
    // gone on since the report (the report was queued).
    void NoteRecordProgress(uint32_t writePos, bool circular, uint32_t wrapBytes, int64_t writerPos = -1);
    // Opens a document for viewing (asks to save the current one first).
    // `tried` (when given) tells whether the file itself was tried, i.e. the
    // user did not keep the current document.
    bool OpenWaveFile(const std::string& path, bool* tried = nullptr);
    void CloseWaveFile(int64_t truncateAt);
    void PurgeTempFiles();
    std::string MakeScratchName();

    // What the start did with a record file an ended run left behind: a
    // recording recovered into `path` ("Recovered-*.mwf"), or a file that
    // could not be recovered moved aside there ("Unrecoverable-*.tmp").
    std::vector<RecordFileNotice> startNotices;

    // The recordings a failed save or a recovery kept in the private folder
    // ("Recovered-*.mwf"), oldest first.
    std::vector<std::string> RecoveredRecordings() const;
    // Opens such a recording as an unsaved one: Save moves it to its name.
    bool OpenRecovered(const std::string& path);

    bool WriteBackChanges();
    // Save (false, false), Save As (true, false), Save compressed (true, true).
    // False when the user cancelled or the save failed.
    bool SaveWaveFile(bool saveAs, bool compress);
    // False when the user cancels.
    bool QuerySaveChanges(bool acquisitionRunning = false, bool scriptRunning = false);
    // Saves time points [start, end) under a name the user chooses.
    bool SaveSelection(int32_t start, int32_t end);
    // Channel records of the open document from the scope's per-channel
    // state; `live`: calibration taken per input (during acquisition), else per
    // channel (a viewed file). Empty when no data or a bad channel count.
    std::vector<MwfChannelRecord> FillChannelRecords(bool live = false) const;

    // The header and channel records of the open document (12 + 88n bytes).
    std::vector<uint8_t> HeadBytes() const;
    const MwfHeader& Header() const { return header_; }
    bool IsOpen() const { return view != nullptr; }

    // Settings of the save dialog ("Use compression", "Compression level"),
    // section "Program": read when the frame is built, written when it closes.
    bool useCompression = true;
    int compressionLevel = 1;
    void LoadSettings(const SettingsStore& profile);
    void SaveSettings(SettingsStore& profile) const;
    // Upper bound of a record file (1 GB) and the free-space query; both
    // replaceable for tests. The query returns -1 when it fails.
    uint64_t maxRecordBytes = MAX_RECORD_BYTES;
    std::function<int64_t(const std::string&)> freeSpace;

    // Document state.
    std::string tempDirectory;
    std::string recordPath;
    std::string documentPath;
    std::string scratchPath;
    uint8_t* view = nullptr;
    uint64_t viewBytes = 0;
    uint8_t* dataArea = nullptr;
    uint32_t dataCapacity = 0;
    uint32_t dataSize = 0;
    uint32_t compressionRatio = 1;
    bool unsavedRecording = false;
    // Files are only read: opened read-only, never written back (tarvex-cli).
    bool readOnlyInput = false;
    // Where a recording that could not be saved is kept; empty when none.
    std::string recoveryPath;
    std::vector<CBookmark> bookmarks; // ascending by position

private:
    bool Open(const std::string& path);
    bool WriteRecordState(int fd, uint64_t at, RecordState& state);
    // Header (with `dataSize`) and channel records of the recording now.
    std::vector<uint8_t> RecordHead(uint32_t dataSize);
    // The record file's lock: held from the first use of the record file to
    // the end, so that no other instance truncates or removes it.
    bool LockRecordFile();
    bool HoldsRecordFile() const;
    void ReleaseRecordFile();
    // The open document is the record file or the copy a failed save kept.
    bool IsRecording() const;
    // After a failed save of a recording: moves the record file to a
    // recovery name and tells the user where and why.
    void KeepRecording(int error);
    std::string RecoveryName() const;
    // Header and channel records with the scope's current settings.
    std::vector<uint8_t> CurrentHead();
    bool AppendBookmarks(const std::string& file, const std::vector<CBookmark>& marks);
    // Shows message `id`, with the system's reason for `error` when there is
    // one; false.
    bool Fail(unsigned id, int error = 0);
    // The open failure naming the file and, when there is one, the system's
    // reason.
    bool FailOpen(const std::string& path, int error);
    bool MapRecord(uint64_t size);
    void LoadScope();
    void ReadBookmarksAt(const std::string& file, uint64_t end);
    bool WriteBookmarksTo(int fd, uint64_t at, const std::vector<CBookmark>& marks, uint64_t& written);
    std::vector<CBookmark> SelectionBookmarks(int32_t start, int32_t end) const;
    bool ChooseTarget(SaveChoice& choice, bool compressed);
    bool WritePlainCopy(const std::string& target, const uint8_t* head, size_t headBytes, const uint8_t* data,
                        uint64_t bytes, const std::vector<CBookmark>& marks);

    CScopeWnd& scope_;
    DocumentUi& ui_;
    int fd_ = -1;
    int recordLock_ = -1;
    // The mapped record file of an acquisition takes progress states.
    bool stateful_ = false;
    bool stateRecording_ = false;
    bool wrapped_ = false;
    uint32_t lastWritePos_ = 0;
    uint32_t stepBytes_ = 0;
    uint64_t stateSequence_ = 0;
    uint64_t processStart_ = 0;
    int64_t lastSyncMs_ = 0;
    bool writable_ = false;
    MwfHeader header_;
};

// File helpers shared by the file operations.
// True when both names lead to the same file (same device and inode); names
// of files that do not exist compare by spelling.
bool SameFile(const std::string& a, const std::string& b);
bool IsReadOnlyFile(const std::string& path);
// Copies a file through a temporary name in the target's folder; the target
// appears only when the whole copy succeeded. False with errno set.
bool CopyFileSafely(const std::string& from, const std::string& to, ProgressSink* progress);
// Appends ".mwf" unless the file's name (the last part of the path) already
// contains ".mwf" or ".MWF".
std::string WithMwfExtension(const std::string& path);
// Bytes of the whole time points within `byteCount` bytes of samples in
// `format` with `channels` channels, as a finished recording keeps them.
uint64_t WholeTimePointBytes(uint64_t byteCount, int format, uint32_t channels);

} // namespace tarvex
