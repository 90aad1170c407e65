#include "storage/WaveDocument.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numeric>
#include <optional>
#include <strings.h>

#include "platform/FileIo.h"
#include "platform/OutputFile.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "storage/DividerCode.h"
#include "storage/PackedFile.h"

namespace tarvex {

namespace {

// Bytes per read or write and per progress step. Step counts round up, so 65537 bytes make two
// steps.
constexpr size_t kPiece = 65536;

// Returns -1 when the folder cannot be queried; CreateRecordFile then gives up without a message.
// f_bavail counts the blocks open to ordinary users, and both factors are widened first so the
// product does not overflow 32 bits.
int64_t StatvfsFreeSpace(const std::string& folder) {
    struct statvfs st;
    if (statvfs(folder.c_str(), &st) != 0) return -1;
    return int64_t(uint64_t(st.f_bavail) * uint64_t(st.f_frsize));
}

// A dot before the last slash belongs to a folder, so "/a.mwf/trace" has no extension. Case is
// ignored.
bool HasMwfExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return strcasecmp(path.c_str() + dot, ".mwf") == 0;
}

// Replaces the first "%s" by plain text search and not through printf, so percent signs in a path
// do no harm. A text without "%s" comes back unchanged.
std::string FormatText(unsigned id, const std::string& arg) {
    std::string f = LoadText(id);
    size_t p = f.find("%s");
    if (p != std::string::npos) f.replace(p, 2, arg);
    return f;
}

} // namespace

// ---------------------------------------------------------------------------
// File helpers

bool SameFile(const std::string& a, const std::string& b) {
    // Device and inode decide, so links and different spellings of one path match. If just one of
    // the two exists they differ; if neither does, the strings are compared.
    struct stat sa, sb;
    const bool ha = stat(a.c_str(), &sa) == 0, hb = stat(b.c_str(), &sb) == 0;
    if (ha && hb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (ha != hb) return false;
    return a == b;
}

// Also true for a file that does not exist, because access() fails there too.
bool IsReadOnlyFile(const std::string& path) { return access(path.c_str(), W_OK) != 0; }

// Copies into an OutputFile that is committed only after every read and write has succeeded, and
// discarded otherwise. On failure errno tells the caller why; a cancel from the progress sink
// gives ECANCELED.
bool CopyFileSafely(const std::string& from, const std::string& to, ProgressSink* progress) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    OutputFile out;
    if (!out.Create(to)) {
        // close() may change errno, so the cause from Create is kept across it.
        const int error = errno;
        close(in);
        errno = error;
        return false;
    }
    struct stat st;
    // The size serves the progress display alone. If fstat fails it is 0 and the loop still copies
    // until read() returns 0.
    const uint64_t total = fstat(in, &st) == 0 ? uint64_t(st.st_size) : 0;
    if (progress) progress->Begin(0, (total + kPiece - 1) / kPiece);
    std::vector<uint8_t> buf(kPiece);
    uint64_t done = 0;
    bool ok = true;
    int error = 0;
    while (ok) {
        // Reports what is done before the next piece: with 131072 of 200000 bytes copied this is
        // 65. A total of 0 must not reach the division.
        if (progress && !progress->Step(total ? int(done * 100 / total) : 0)) {
            ok = false;
            error = ECANCELED;
            break;
        }
        ssize_t n = read(in, buf.data(), buf.size());
        // A read interrupted by a signal has moved no data, so the same piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false, error = errno;
        if (n <= 0) break;
        ok = WriteFullAt(out.Fd(), buf.data(), uint64_t(n), done);
        if (!ok) error = errno;
        done += uint64_t(n);
    }
    if (progress) progress->End();
    close(in);
    if (ok && !out.Commit()) ok = false, error = errno;
    if (!ok) {
        // Discard comes first because it may change errno; EIO stands in when no cause was
        // recorded.
        out.Discard();
        errno = error ? error : EIO;
    }
    return ok;
}

// A path ending in '/' has no file name and is returned unchanged, as is a name that already
// contains the extension in either spelling.
std::string WithMwfExtension(const std::string& path) {
    // Only the file's own name counts: "old.mwf/trace" gets the extension.
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.find(".mwf") != std::string::npos || name.find(".MWF") != std::string::npos) return path;
    return path + ".mwf";
}

// ---------------------------------------------------------------------------
// Document

CWaveDocument::CWaveDocument(CScopeWnd& scope, DocumentUi& ui, std::string folder, bool reportAtStart)
    : freeSpace(StatvfsFreeSpace), scope_(scope), ui_(ui) {
    tempDirectory = folder.empty() ? PrivateFolder() : folder;
    if (tempDirectory.back() != '/') tempDirectory.push_back('/');
    recordPath = tempDirectory + "Noname.tmp";
    processStart_ = ProcessStartTicks(long(getpid()));
    startNotices = RecoverLeftRecordFile(tempDirectory);
    PurgeTempFiles();
    if (reportAtStart)
        for (const RecordFileNotice& n : startNotices)
            ui_.ShowMessage(n.id, n.text, n.id == IDS_RECORD_UNRECOVERABLE ? MessageIcon::Warning : MessageIcon::Information);
}

// The order matters: the view is closed first, then the record file is unlinked while its lock is
// still held, so no other instance can take it in between, and only then is the lock given up.
CWaveDocument::~CWaveDocument() {
    CloseWaveFile(-1);
    // The record file is removed only by the instance that holds it: another
    // instance's recording in the same folder is never touched.
    if (HoldsRecordFile()) unlink(recordPath.c_str());
    ReleaseRecordFile();
    PurgeTempFiles();
}

// Owning a lock is not enough, since the name may meanwhile be gone or lead to a new file. The
// locked descriptor and the name must show the same device and inode.
bool CWaveDocument::HoldsRecordFile() const {
    if (recordLock_ < 0) return false;
    struct stat held, named;
    return fstat(recordLock_, &held) == 0 && stat(recordPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Takes the lock on a descriptor of its own, apart from fd_, so closing the view's file does not
// drop it. Returns at once instead of waiting; a lock held elsewhere sets errno to EBUSY.
// O_NOFOLLOW refuses a symbolic link under the record file's name.
bool CWaveDocument::LockRecordFile() {
    if (HoldsRecordFile()) return true;
    // A descriptor left here locks a file that no longer has the record file's name, so it is
    // closed before a new one is taken.
    ReleaseRecordFile();
    // Each round can lose the race against an instance that removes the file; eight rounds bound
    // the loop.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = open(recordPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Another instance records or views it.
            close(fd);
            errno = EBUSY;
            return false;
        }
        recordLock_ = fd;
        // Locked, but maybe after another instance removed the name: then
        // the lock is on a file nobody can find, so try again.
        if (HoldsRecordFile()) return true;
        ReleaseRecordFile();
    }
    return false;
}

// Closing the descriptor drops the flock. A second call finds -1 and does nothing.
void CWaveDocument::ReleaseRecordFile() {
    if (recordLock_ >= 0) close(recordLock_);
    recordLock_ = -1;
}

// A stored level outside 0 to 2 falls back to 1, which is also the default.
void CWaveDocument::LoadSettings(const SettingsStore& profile) {
    useCompression = profile.GetInt("Program", "Use compression", 1) != 0;
    const int level = profile.GetInt("Program", "Compression level", 1);
    compressionLevel = (level >= 0 && level <= 2) ? level : 1;
}

void CWaveDocument::SaveSettings(SettingsStore& profile) const {
    profile.WriteInt("Program", "Use compression", useCompression ? 1 : 0);
    profile.WriteInt("Program", "Compression level", compressionLevel);
}

bool CWaveDocument::Fail(unsigned id, int error) {
    std::string text = LoadText(id);
    if (error) text += "\n" + ErrorText(error) + ".";
    ui_.ShowMessage(id, text, MessageIcon::Error);
    return false;
}

bool CWaveDocument::FailOpen(const std::string& path, int error) {
    // "Failure to open file: rec.mwf: No such file or directory"
    std::string text = LoadText(IDS_OPEN_FAILED) + ": " + path;
    if (error) text += ": " + ErrorText(error);
    ui_.ShowMessage(IDS_OPEN_FAILED, text, MessageIcon::Error);
    return false;
}

void CWaveDocument::PurgeTempFiles() {
    // Only scratch copies of packed files: they are copies. The record file
    // is never removed here: one an ended run left is recovered at the start
    // (RecoverLeftRecordFile), the own one goes when the document does. A file
    // another instance holds (it keeps a lock on it while in use) stays.
    RemoveStaleParts(tempDirectory);
    DIR* d = opendir(tempDirectory.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (fnmatch("IMF????????.TMP", name, 0) != 0 || std::strlen(name) != 15) continue;
        const std::string path = tempDirectory + name;
        if (path == scratchPath) continue;
        RemoveUnlessLocked(path);
    }
    closedir(d);
}

namespace {

// Gives `from` a further name `base` + ".ext" (or base-2.ext, ...), never
// replacing a file; removes the old name. Empty when it failed.
std::string MoveUnderFreshName(const std::string& from, const std::string& base, const char* ext) {
    for (int i = 1; i < 1000; ++i) {
        const std::string name = base + (i > 1 ? "-" + std::to_string(i) : std::string()) + ext;
        if (link(from.c_str(), name.c_str()) == 0) {
            unlink(from.c_str());
            return name;
        }
        if (errno == EEXIST) continue;
        // A file system without hard links: renamed, once the name is
        // known to be free.
        struct stat st;
        if ((errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) && lstat(name.c_str(), &st) != 0 &&
            errno == ENOENT && rename(from.c_str(), name.c_str()) == 0)
            return name;
        break;
    }
    return {};
}

std::string Stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    return stamp;
}

// Bytes of the smallest run of whole time points that is also a whole
// number of packed sample groups: a circular recording wraps at a multiple
// of it, so its oldest whole time point starts at such a boundary.
uint32_t PointGroupBytes(int format, uint32_t n) {
    switch (format) {
    case 0: return std::lcm(n, 4u) / 4 * 5;
    case 1: return std::lcm(n, 2u) / 2 * 3;
    default: return 1;
    }
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stores `state` as the next one after `state.sequence`, in the slot the
// newest state does not use.
bool WriteStateSlot(int fd, uint64_t at, RecordState& state) {
    ++state.sequence;
    uint8_t slot[RECORD_STATE_SLOT_BYTES];
    if (!EncodeRecordState(state, slot)) return false;
    return WriteFullAt(fd, slot, sizeof slot, at + (state.sequence & 1) * RECORD_STATE_SLOT_BYTES);
}

bool FinishLeftRecord(int fd, const std::string& recordPath, RecordState& state, std::string& recovered) {
    const std::string tempDirectory = recordPath.substr(0, recordPath.rfind('/') + 1);
    const MwfHeader h = DecodeHeader(state.head.data());
    const uint32_t n = h.ChannelCount();
    const int format = h.SampleFormat();
    const uint64_t headBytes = state.head.size();
    uint64_t count = state.writePos;
    // A crash while the data was being turned round: what lies there now is
    // in neither order.
    if (state.turning) return false;
    if (state.wrapped) {
        // Oldest byte first: from the write position (at the next whole
        // time point) to the wrap, then from the start to the write position.
        // The bytes the writer may have put over the oldest ones after the
        // last state are left out.
        const uint32_t group = PointGroupBytes(format, n);
        const uint64_t margin = std::min<uint64_t>(2 * uint64_t(state.stepBytes), state.wrapBytes - state.writePos);
        uint64_t start = (uint64_t(state.writePos) + margin + group - 1) / group * group;
        if (start > state.wrapBytes) start = state.wrapBytes;
        void* p = mmap(nullptr, headBytes + state.wrapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return false;
        // Marked first: a crash in the middle leaves a file the next start
        // moves aside instead of reading it in a wrong order.
        RecordState turning = state;
        turning.turning = true;
        if (!WriteStateSlot(fd, state.mappedBytes, turning) || fdatasync(fd) != 0) {
            munmap(p, headBytes + state.wrapBytes);
            return false;
        }
        uint8_t* data = static_cast<uint8_t*>(p) + headBytes;
        // Rotated left by `start` in three sequential passes.
        std::reverse(data, data + start);
        std::reverse(data + start, data + state.wrapBytes);
        std::reverse(data, data + state.wrapBytes);
        const int synced = msync(p, headBytes + state.wrapBytes, MS_SYNC);
        munmap(p, headBytes + state.wrapBytes);
        count = state.wrapBytes - start + state.writePos;
        RecordState straight = state;
        straight.wrapped = false;
        straight.writePos = uint32_t(count);
        if (synced != 0 || !WriteStateSlot(fd, state.mappedBytes, straight) || fdatasync(fd) != 0) return false;
    }
    // As FinishRecording: whole time points, the head the recording had at
    // its last progress report, the file cut after the data.
    MwfHeader out = h;
    out.signature = MWF_SIGNATURE_PLAIN;
    out.dataSize = uint32_t(WholeTimePointBytes(count, format, n));
    std::vector<uint8_t> head = state.head;
    EncodeHeader(out, head.data());
    if (!WriteFullAt(fd, head.data(), head.size(), 0) || ftruncate(fd, off_t(out.Needed())) != 0 || fsync(fd) != 0)
        return false;
    recovered = MoveUnderFreshName(recordPath, tempDirectory + "Recovered-" + Stamp(), ".mwf");
    return !recovered.empty();
}

} // namespace

std::vector<RecordFileNotice> RecoverLeftRecordFile(const std::string& folder) {
    std::vector<RecordFileNotice> notices;
    std::string tempDirectory = folder;
    if (tempDirectory.empty() || tempDirectory.back() != '/') tempDirectory.push_back('/');
    const std::string recordPath = tempDirectory + "Noname.tmp";
    struct stat st;
    if (lstat(recordPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return notices;
    const int fd = open(recordPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return notices;
    struct stat held;
    // A lock held means a live instance records or views it: never touched.
    // Locked, the name must still lead to this file (another instance may
    // just have moved it).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 || stat(recordPath.c_str(), &st) != 0 ||
        held.st_dev != st.st_dev || held.st_ino != st.st_ino) {
        close(fd);
        return notices;
    }
    const uint64_t size = uint64_t(held.st_size);
    std::optional<RecordState> state;
    if (size >= RECORD_STATE_BYTES) {
        uint8_t slots[RECORD_STATE_BYTES];
        if (ReadFullAt(fd, slots, sizeof slots, size - RECORD_STATE_BYTES)) state = NewestRecordState(slots, sizeof slots);
        if (state && state->mappedBytes + RECORD_STATE_BYTES != size) state.reset();
    }
    if (state && state->pid != uint32_t(getpid()) && state->processStart != 0 &&
        ProcessStartTicks(long(state->pid)) == state->processStart) {
        // Its process still runs (without the lock): not left behind.
        close(fd);
        return notices;
    }
    MwfHeader finished;
    bool isFinished = false;
    if (!state && size >= MWF_HEADER_BYTES) {
        uint8_t head[MWF_HEADER_BYTES];
        if (ReadFullAt(fd, head, sizeof head, 0)) {
            finished = DecodeHeader(head);
            isFinished = finished.Valid() && !finished.Packed() && size >= finished.Needed();
        }
    }
    std::string recovered;
    if (size == 0 || (state && !state->recording)) {
        // Emptied, or a live acquisition's window only: nothing was recorded.
        unlink(recordPath.c_str());
    } else if ((state && FinishLeftRecord(fd, recordPath, *state, recovered)) ||
               (isFinished && !(recovered = MoveUnderFreshName(recordPath, tempDirectory + "Recovered-" + Stamp(), ".mwf")).empty())) {
        // A finished recording the ended run had not saved yet is kept as it is.
        notices.push_back({IDS_RECORDING_RECOVERED, FormatText(IDS_RECORDING_RECOVERED, recovered), recovered});
    } else {
        // No state, or one that does not fit the file: the user decides.
        const std::string aside = MoveUnderFreshName(recordPath, tempDirectory + "Unrecoverable-" + Stamp(), ".tmp");
        if (!aside.empty())
            notices.push_back({IDS_RECORD_UNRECOVERABLE, FormatText(IDS_RECORD_UNRECOVERABLE, aside), aside});
    }
    close(fd);
    return notices;
}

bool CWaveDocument::WriteRecordState(int fd, uint64_t at, RecordState& state) {
    // The slots take turns: the other one keeps the state before this one.
    state.sequence = stateSequence_++;
    return WriteStateSlot(fd, at, state);
}


// Builds the name from the low 32 bits of the millisecond clock in hexadecimal: 4660 ms gives
// "IMF00001234.TMP". It sets scratchPath too, which is how CloseWaveFile knows what to unlink.
std::string CWaveDocument::MakeScratchName() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "IMF%08X.TMP", unsigned(uint32_t(ms)));
    scratchPath = tempDirectory + buf;
    return scratchPath;
}

bool CWaveDocument::MapRecord(uint64_t size) {
    // One record file per private folder: the instance that holds its lock
    // records into it; another one cannot create a record file meanwhile and
    // never truncates it.
    if (!LockRecordFile()) return false;
    fd_ = open(recordPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0 || ftruncate(fd_, 0) != 0) return false;
    // The space is reserved before mapping, so a full disk cannot fault the
    // reader thread while it writes into the view.
    // The progress states follow the mapped area.
    if (posix_fallocate(fd_, 0, off_t(size + RECORD_STATE_BYTES)) != 0) return false;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return false;
    view = static_cast<uint8_t*>(p);
    viewBytes = size;
    writable_ = true;
    // Live until the first progress report of a recording.
    RecordState live;
    live.pid = uint32_t(getpid());
    live.processStart = processStart_;
    live.mappedBytes = size;
    if (!WriteRecordState(fd_, size, live)) return false;
    stateful_ = true;
    stateRecording_ = false;
    wrapped_ = false;
    lastWritePos_ = 0;
    stepBytes_ = 0;
    lastSyncMs_ = SteadyMs();
    return true;
}

// Reserves the largest record file that fits: free space less the reserve, capped at
// maxRecordBytes. Too little space is reported to the user; the other failures return false
// silently. In each failure documentPath ends up empty.
bool CWaveDocument::CreateRecordFile(uint32_t n) {
    documentPath = recordPath;
    const int64_t free = freeSpace ? freeSpace(tempDirectory) : -1;
    uint64_t size = 0;
    if (free >= 0) {
        const int64_t usable = free - int64_t(FREE_SPACE_RESERVE);
        if (usable >= int64_t(maxRecordBytes)) {
            size = maxRecordBytes;
        } else if (usable < int64_t(MIN_RECORD_BYTES)) {
            ui_.ShowMessage(IDS_NO_FREE_SPACE, FormatText(IDS_NO_FREE_SPACE, tempDirectory), MessageIcon::Error);
            documentPath.clear();
            return false;
        } else {
            size = uint64_t(usable);
        }
    }
    // Halves the size until reserving and mapping succeed: 400 MB, then 200, then 100, down to
    // MIN_RECORD_BYTES. CloseWaveFile(0) empties the file and releases the lock, so the next round
    // takes the lock again. A size of 0, from unknown free space, leaves in the first round.
    for (;;) {
        if (size > 0 && MapRecord(size)) break;
        CloseWaveFile(0);
        size /= 2;
        if (size < MIN_RECORD_BYTES) {
            documentPath.clear();
            return false;
        }
    }
    header_ = MwfHeader{};
    header_.channels = uint8_t(n & 0x0F);
    // Samples start behind the room for the header and n channel records. FinishRecording fills
    // that room, so the reader must write from dataArea on and at most dataCapacity bytes.
    dataArea = view + MWF_HEADER_BYTES + MWF_CHANNEL_BYTES * n;
    dataCapacity = uint32_t(size - MWF_HEADER_BYTES - MWF_CHANNEL_BYTES * n);
    dataSize = 0;
    return true;
}

// Builds the channel records from the scope. Pass live = true while the scope still holds the
// acquisition's state and false after LoadScope has filled it from a file. A channel count outside
// 1 to 8, or no raw data when not live, gives an empty list.
std::vector<MwfChannelRecord> CWaveDocument::FillChannelRecords(bool live) const {
    const uint32_t n = scope_.channelCount.load();
    std::vector<MwfChannelRecord> out;
    if (n < 1 || n > 8) return out;
    if (!live && !scope_.rawData.load()) return out;
    for (uint32_t i = 0; i < n; ++i) {
        MwfChannelRecord r;
        const int input = scope_.channelInput[i] & 7;
        // During an acquisition step, zero offset and divider are indexed by input; LoadScope
        // stores them by channel. With channel 1 on input 5, a live record reads entry 5 and a
        // loaded one entry 1.
        const int cal = live ? input : int(i);
        r.SetName(scope_.channelName[i].data());
        const bool inverted = (scope_.invertMask.load() >> i) & 1;
        const float step = std::fabs(scope_.stepMillivolts[cal].load());
        // The sign of the step carries the inversion; LoadScope splits it off again.
        r.stepMillivolts = inverted ? -step : step;
        r.zeroOffset = scope_.zeroOffset[cal].load();
        r.gain = scope_.channelGain[i];
        r.position = scope_.channelPosition[i];
        r.colour = scope_.palette[i] & 0x00FFFFFF;
        // Bits 0-2 are the input and bit 3 means the channel is on, the reverse of
        // PresetChannelRecord, where 8 marks a channel that is off.
        r.input = uint8_t(input | (scope_.channelOn[i] ? 8 : 0));
        r.dividerCode = DividerToCode(scope_.inputDivider[cal].load());
        out.push_back(r);
    }
    return out;
}

uint64_t WholeTimePointBytes(uint64_t byteCount, int format, uint32_t n) {
    n = std::clamp(n, 1u, 8u);
    switch (format) {
    case 0: {
        const uint64_t points = byteCount / 5 * 4 / n;
        return (points * n + 3) / 4 * 5;
    }
    case 1: {
        const uint64_t points = byteCount / 3 * 2 / n;
        return (points * n + 1) / 2 * 3;
    }
    case 3: return (byteCount * 2 / n * n + 1) / 2;
    default: return byteCount / n * n;
    }
}

std::vector<uint8_t> CWaveDocument::RecordHead(uint32_t size) {
    const uint32_t n = std::clamp(scope_.channelCount.load(), 1u, 8u);
    const int format = scope_.sampleFormat.load();
    MwfHeader h;
    h.signature = MWF_SIGNATURE_PLAIN;
    h.dataSize = size;
    h.format = uint8_t((format & 0x7F) | (scope_.averaging.load() ? 0x80 : 0));
    h.sampleRate = scope_.sampleRate.load();
    h.channels = uint8_t(n | (uint32_t(scope_.Access(29, 0, 0)) << 4));
    std::vector<uint8_t> head(h.HeadBytes(), 0);
    EncodeHeader(h, head.data());
    const auto records = FillChannelRecords(true);
    for (size_t i = 0; i < records.size() && i < n; ++i)
        EncodeChannel(records[i], head.data() + MWF_HEADER_BYTES + MWF_CHANNEL_BYTES * i);
    return head;
}

void CWaveDocument::NoteRecordProgress(uint32_t writePos, bool circular, uint32_t wrapBytes, int64_t writerPos) {
    if (!view || fd_ < 0 || !stateful_) return;
    if (wrapBytes == 0 || wrapBytes > dataCapacity) wrapBytes = dataCapacity;
    writePos = std::min(writePos, wrapBytes);
    // Positions only grow, except where a circular recording wraps.
    if (stateRecording_) {
        const uint32_t step = writePos >= lastWritePos_ ? writePos - lastWritePos_ : wrapBytes - lastWritePos_ + writePos;
        if (circular && writePos < lastWritePos_) wrapped_ = true;
        // How far the writer may be past a stored state: a step, and what
        // it had written beyond the report when the report was handled (a
        // writer seemingly behind has not published this batch yet).
        uint32_t ahead = 0;
        if (writerPos >= 0 && uint64_t(writerPos) <= wrapBytes) {
            const uint32_t w = uint32_t(writerPos);
            ahead = w >= writePos ? w - writePos : wrapBytes - writePos + w;
            if (ahead > wrapBytes / 2) ahead = 0;
        }
        stepBytes_ = std::max(stepBytes_, step + ahead);
    }
    stateRecording_ = true;
    lastWritePos_ = writePos;
    RecordState s;
    s.pid = uint32_t(getpid());
    s.processStart = processStart_;
    s.mappedBytes = viewBytes;
    s.recording = true;
    s.circular = circular;
    s.wrapped = circular && wrapped_;
    s.writePos = writePos;
    s.wrapBytes = wrapBytes;
    s.stepBytes = stepBytes_;
    s.head = RecordHead(0);
    WriteRecordState(fd_, viewBytes, s);
    // At most once a second the data goes to the disk too, so that a power
    // cut loses a few seconds at most.
    const int64_t now = SteadyMs();
    if (now - lastSyncMs_ >= 1000) {
        lastSyncMs_ = now;
        (void)msync(view, viewBytes, MS_ASYNC);
        (void)sync_file_range(fd_, off_t(viewBytes), off_t(RECORD_STATE_BYTES), SYNC_FILE_RANGE_WRITE);
    }
}

bool CWaveDocument::FinishRecording(uint32_t byteCount) {
    if (!view) return false;
    const uint32_t n = std::clamp(scope_.channelCount.load(), 1u, 8u);
    const int format = scope_.sampleFormat.load();
    const uint64_t bytes = std::min<uint64_t>(WholeTimePointBytes(byteCount, format, n), dataCapacity);
    dataSize = uint32_t(bytes);

    const std::vector<uint8_t> head = RecordHead(dataSize);
    std::memcpy(view, head.data(), head.size());
    // Cut right after the data: the progress states after the mapped area
    // go with the rest.
    CloseWaveFile(int64_t(head.size() + dataSize));
    unsavedRecording = true;
    return Open(recordPath);
}

void CWaveDocument::CloseWaveFile(int64_t truncateAt) {
    // The scope never keeps a source that may be unmapped or belong to a
    // closed document, whatever mode it is in.
    scope_.SetMode({});
    stateful_ = false;
    if (view) munmap(view, viewBytes);
    view = nullptr;
    viewBytes = 0;
    dataArea = nullptr;
    if (fd_ >= 0) {
        if (truncateAt >= 0) (void)!ftruncate(fd_, off_t(truncateAt));
        close(fd_);
        fd_ = -1;
        // An emptied record file is free for the next instance that records.
        if (truncateAt == 0) ReleaseRecordFile();
    }
    if (!scratchPath.empty()) {
        unlink(scratchPath.c_str());
        scratchPath.clear();
    }
}

bool CWaveDocument::OpenWaveFile(const std::string& path, bool* tried) {
    if (tried) *tried = false;
    if (!QuerySaveChanges()) return false;
    if (tried) *tried = true;
    return Open(path);
}

bool CWaveDocument::Open(const std::string& path) {
    CloseWaveFile(-1);
    compressionRatio = 1;
    documentPath = path;
    bookmarks.clear();
    if (!HasMwfExtension(path) && !SameFile(path, recordPath)) {
        documentPath.clear();
        return Fail(IDS_WRONG_FILE_FORMAT);
    }
    // The record file only while this instance holds it: another instance's
    // recording is neither viewed nor written.
    const bool record = SameFile(path, recordPath);
    if (record && !LockRecordFile()) {
        CloseWaveFile(-1);
        documentPath.clear();
        return Fail(IDS_OPEN_FAILED);
    }
    writable_ = !readOnlyInput && access(path.c_str(), W_OK) == 0;
    errno = 0; // a short file leaves it 0: no reason of the system's
    fd_ = open(path.c_str(), (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    uint8_t head[MWF_HEADER_BYTES];
    struct stat st;
    if (fd_ < 0 || !ReadFullAt(fd_, head, sizeof head, 0) || fstat(fd_, &st) != 0) {
        const int error = errno;
        CloseWaveFile(-1);
        return FailOpen(path, error);
    }
    header_ = DecodeHeader(head);
    if (!header_.Valid()) {
        CloseWaveFile(-1);
        return Fail(IDS_WRONG_FILE_FORMAT);
    }
    const uint64_t needed = header_.Needed();
    uint64_t end = needed;
    if (!header_.Packed()) {
        // Never map past the end of the file.
        if (uint64_t(st.st_size) < needed) {
            CloseWaveFile(-1);
            return Fail(IDS_OPEN_FAILED);
        }
        void* p = mmap(nullptr, needed, writable_ ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, 0);
        if (p == MAP_FAILED) {
            CloseWaveFile(-1);
            return Fail(IDS_OPEN_FAILED);
        }
        view = static_cast<uint8_t*>(p);
        viewBytes = needed;
    } else {
        close(fd_);
        fd_ = -1;
        std::string scratch = MakeScratchName();
        fd_ = open(scratch.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        for (int i = 1; fd_ < 0 && errno == EEXIST && i < 64; ++i) {
            // A name taken in the same millisecond: the next tick's name.
            char buf[32];
            std::snprintf(buf, sizeof buf, "IMF%08X.TMP",
                          unsigned(std::strtoul(scratch.c_str() + tempDirectory.size() + 3, nullptr, 16) + 1));
            scratch = scratchPath = tempDirectory + buf;
            fd_ = open(scratch.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
        void* p = MAP_FAILED;
        if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0 && posix_fallocate(fd_, 0, off_t(needed)) == 0)
            p = mmap(nullptr, needed, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (p == MAP_FAILED) {
            CloseWaveFile(-1);
            return Fail(IDS_CANNOT_CREATE_TEMP);
        }
        view = static_cast<uint8_t*>(p);
        viewBytes = needed;
        writable_ = true;
        uint32_t ratio = 1;
        end = DecompressFromFile(path, view, needed, ratio, &ui_.Progress());
        if (end == 0) {
            CloseWaveFile(-1);
            return Fail(IDS_OPEN_FAILED);
        }
        compressionRatio = std::max(1u, ratio);
    }
    dataArea = view + header_.HeadBytes();
    dataSize = header_.dataSize;
    LoadScope();
    ReadBookmarksAt(path, end);
    return true;
}

// Copies the head's values into the scope and then gives it the data. Calibration values go in by
// channel number here, not by input, which is why later records are built with live = false.
void CWaveDocument::LoadScope() {
    const uint32_t n = header_.ChannelCount();
    scope_.sampleRate = header_.sampleRate;
    scope_.channelCount = n;
    scope_.sampleFormat = header_.SampleFormat();
    uint8_t invert = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const MwfChannelRecord r = DecodeChannel(view + MWF_HEADER_BYTES + MWF_CHANNEL_BYTES * i);
        const std::string name = r.Name();
        std::memcpy(scope_.channelName[i].data(), name.c_str(), name.size() + 1);
        scope_.channelPosition[i] = r.position;
        scope_.channelGain[i] = r.gain;
        float step = std::fabs(r.stepMillivolts);
        // A zero, infinite or NaN step is shown as 1. The file keeps its own value, because
        // CurrentHead takes the magnitude from the stored record.
        if (step == 0 || !std::isfinite(step)) step = 1.0f;
        scope_.stepMillivolts[i] = step;
        // A stored -2.5 becomes a step of 2.5 with the channel's invert bit set; a negative zero
        // does not count as inverted.
        if (std::signbit(r.stepMillivolts) && r.stepMillivolts != 0) invert |= uint8_t(1u << i);
        scope_.zeroOffset[i] = r.zeroOffset;
        scope_.inputDivider[i] = DividerFromCode(r.dividerCode);
        scope_.palette[i] = r.colour & 0x00FFFFFF;
        scope_.channelInput[i] = uint8_t(r.input & 7);
        scope_.channelOn[i] = (r.input & 8) ? 1 : 0;
    }
    scope_.invertMask = invert;
    // The file's own colours replace the palette: the colour tables are built again.
    scope_.repaintBackground = 1;
    // The source is set after all channel values are in place. A file without samples gets an
    // empty mode instead of a zero-length buffer.
    if (dataSize > 0) {
        ScopeMode m;
        m.rawBuffer = dataArea;
        m.rawLength = dataSize;
        m.gridCode = 45;
        m.modeByte = header_.TimeBaseIndex() | (header_.Averaging() ? 0x80 : 0);
        scope_.SetMode(m);
    } else {
        scope_.SetMode({});
    }
    // Comes last, so that loading a file does not count as a change to be saved.
    scope_.settingsDirty = 0;
}

// Bookmarks are optional: a missing block, a different signature or a failed read leaves the list
// empty, as Open cleared it, and the document still opens. `end` is the offset behind the data or
// the packed stream.
void CWaveDocument::ReadBookmarksAt(const std::string& file, uint64_t end) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    uint8_t block[MWF_BOOKMARK_HEADER_BYTES];
    if (fstat(fd, &st) == 0 && uint64_t(st.st_size) > end && ReadFullAt(fd, block, sizeof block, end) &&
        GetU16(block) == MWF_BOOKMARK_SIGNATURE) {
        const uint32_t count = GetU32(block + 2);
        const uint64_t rest = uint64_t(st.st_size) - end - sizeof block;
        // Records take at least 5 bytes each; never read more than the file holds.
        const size_t take = size_t(std::min<uint64_t>(rest, uint64_t(count) * (5 + MWF_COMMENT_MAX)));
        std::vector<uint8_t> data(take);
        if (take == 0 || ReadFullAt(fd, data.data(), take, end + sizeof block))
            bookmarks = DecodeBookmarkRecords(data.data(), take, count);
    }
    close(fd);
}

// The head as stored in the view, without changes made in the scope since; CurrentHead merges
// those.
std::vector<uint8_t> CWaveDocument::HeadBytes() const {
    std::vector<uint8_t> out;
    if (view) out.assign(view, view + header_.HeadBytes());
    return out;
}

// `written` is the size of the block even when the write fails, so callers must look at the result
// first. An empty block writes nothing and succeeds.
bool CWaveDocument::WriteBookmarksTo(int fd, uint64_t at, const std::vector<CBookmark>& marks,
                                     uint64_t& written) {
    const std::vector<uint8_t> block = EncodeBookmarks(marks);
    written = block.size();
    return block.empty() || WriteFullAt(fd, block.data(), block.size(), at);
}

// Starts from the stored records and lays the user's changes over them: name, position, gain,
// inversion, colour and on/off. The step's magnitude and the input number stay as recorded. The
// signature is copied too, so a packed document yields a packed head.
std::vector<uint8_t> CWaveDocument::CurrentHead() {
    std::vector<uint8_t> head;
    if (!view) return head;
    const uint32_t n = header_.ChannelCount();
    MwfHeader h = header_;
    h.channels = uint8_t((h.channels & 0x0F) | (uint32_t(scope_.Access(29, 0, 0)) << 4));
    h.format = uint8_t((h.format & 0x7F) | (scope_.averaging.load() ? 0x80 : 0));
    head.resize(h.HeadBytes());
    EncodeHeader(h, head.data());
    for (uint32_t i = 0; i < n; ++i) {
        MwfChannelRecord r = DecodeChannel(view + MWF_HEADER_BYTES + MWF_CHANNEL_BYTES * i);
        r.SetName(scope_.channelName[i].data());
        r.position = scope_.channelPosition[i];
        r.gain = scope_.channelGain[i];
        const bool inverted = (scope_.invertMask.load() >> i) & 1;
        r.stepMillivolts = inverted ? -std::fabs(r.stepMillivolts) : std::fabs(r.stepMillivolts);
        r.colour = scope_.palette[i] & 0x00FFFFFF;
        r.input = uint8_t((r.input & 7) | (scope_.channelOn[i] ? 8 : 0));
        EncodeChannel(r, head.data() + MWF_HEADER_BYTES + MWF_CHANNEL_BYTES * i);
    }
    return head;
}

bool CWaveDocument::WriteBackChanges() {
    if (!view) return false;
    if (readOnlyInput || IsReadOnlyFile(documentPath)) {
        scope_.settingsDirty = 0;
        return true;
    }
    const std::vector<uint8_t> head = CurrentHead();
    uint64_t end;
    int fd;
    bool own = false;
    if (header_.Packed()) {
        fd = open(documentPath.c_str(), O_RDWR | O_CLOEXEC);
        uint8_t block[MWF_PACKED_BLOCK_BYTES];
        uint32_t length = 0;
        struct stat st;
        // The stream must lie inside the file: a damaged length never makes
        // the file grow.
        if (fd < 0 || !ReadFullAt(fd, block, sizeof block, head.size()) || !DecodePackedBlock(block, length) ||
            fstat(fd, &st) != 0 || head.size() + MWF_PACKED_BLOCK_BYTES + length > uint64_t(st.st_size)) {
            const int error = fd < 0 ? errno : 0;
            if (fd >= 0) close(fd);
            return Fail(IDS_SAVE_FAILED, error);
        }
        own = true;
        end = head.size() + MWF_PACKED_BLOCK_BYTES + length;
    } else {
        if (!writable_ || fd_ < 0) {
            scope_.settingsDirty = 0;
            return true;
        }
        fd = fd_;
        end = header_.Needed();
    }
    // The old head and the old bytes where the new bookmark block goes are
    // kept: a write that fails (a full disk) puts them back and the file
    // gets its old length, so it stays as it was. They fit where they were
    // without new room.
    struct stat st;
    std::vector<uint8_t> oldHead(head.size()), oldTail;
    bool ok = fstat(fd, &st) == 0 && ReadFullAt(fd, oldHead.data(), oldHead.size(), 0);
    if (ok && uint64_t(st.st_size) > end) {
        oldTail.resize(size_t(std::min<uint64_t>(uint64_t(st.st_size) - end, EncodeBookmarks(bookmarks).size())));
        ok = oldTail.empty() || ReadFullAt(fd, oldTail.data(), oldTail.size(), end);
    }
    int error = ok ? 0 : errno;
    if (ok) {
        // The view maps the file, so it shows the new header too. The file
        // is cut after the bookmarks, so an older, longer block disappears.
        uint64_t written = 0;
        ok = WriteFullAt(fd, head.data(), head.size(), 0) && WriteBookmarksTo(fd, end, bookmarks, written) &&
             ftruncate(fd, off_t(end + written)) == 0;
        if (!ok) {
            error = errno;
            (void)!WriteFullAt(fd, oldHead.data(), oldHead.size(), 0);
            if (!oldTail.empty()) (void)!WriteFullAt(fd, oldTail.data(), oldTail.size(), end);
            (void)!ftruncate(fd, st.st_size);
        }
    }
    if (own && close(fd) != 0 && ok) ok = false, error = errno;
    if (!ok) return Fail(IDS_SAVE_FAILED, error ? error : EIO);
    header_ = DecodeHeader(head.data());
    scope_.settingsDirty = 0;
    return true;
}

// Asks for path and compression and remembers the compression answers for the next save, even if
// the write fails later. A recording proposes no name, since its file name is an internal one.
// False means cancelled or no path.
bool CWaveDocument::ChooseTarget(SaveChoice& choice, bool compressed) {
    choice.path = IsRecording() ? std::string() : documentPath;
    choice.compressed = compressed || useCompression;
    choice.level = compressionLevel;
    if (!ui_.AskSavePath(choice)) return false;
    useCompression = choice.compressed;
    compressionLevel = (choice.level >= 0 && choice.level <= 2) ? choice.level : 1;
    choice.path = WithMwfExtension(choice.path);
    return !choice.path.empty();
}

// Writes head, data and bookmarks in file order into an OutputFile, committed only when complete.
// The head is passed apart from the data because it holds the scope's current settings, while the
// data comes straight from the view. On failure errno holds the cause.
bool CWaveDocument::WritePlainCopy(const std::string& target, const uint8_t* head, size_t headBytes,
                                   const uint8_t* data, uint64_t bytes, const std::vector<CBookmark>& marks) {
    OutputFile out;
    if (!out.Create(target)) return false;
    const int fd = out.Fd();
    ProgressSink& progress = ui_.Progress();
    progress.Begin(0, (bytes + kPiece - 1) / kPiece);
    bool ok = WriteFullAt(fd, head, headBytes, 0);
    int error = ok ? 0 : errno;
    uint64_t done = 0;
    // With no data the loop is skipped, so the percentage never divides by zero.
    while (ok && done < bytes) {
        if (!progress.Step(int(done * 100 / bytes))) {
            ok = false;
            error = ECANCELED;
            break;
        }
        const uint64_t piece = std::min<uint64_t>(kPiece, bytes - done);
        ok = WriteFullAt(fd, data + done, piece, headBytes + done);
        if (!ok) error = errno;
        done += piece;
    }
    progress.End();
    uint64_t written = 0;
    if (ok && !WriteBookmarksTo(fd, headBytes + bytes, marks, written)) ok = false, error = errno;
    if (ok && !out.Commit()) ok = false, error = errno;
    if (!ok) {
        out.Discard();
        errno = error ? error : EIO;
    }
    return ok;
}

bool CWaveDocument::AppendBookmarks(const std::string& file, const std::vector<CBookmark>& marks) {
    if (marks.empty()) return true;
    int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    uint64_t written = 0;
    const bool sized = fstat(fd, &st) == 0;
    bool ok = sized && WriteBookmarksTo(fd, uint64_t(st.st_size), marks, written);
    int error = errno;
    // A block written in part is no block: the file ends where it did.
    if (!ok && sized) (void)!ftruncate(fd, st.st_size);
    if (close(fd) != 0 && ok) ok = false, error = errno;
    if (!ok) errno = error;
    return ok;
}

// True for the record file itself and for a kept copy, neither of which has a name chosen by the
// user.
bool CWaveDocument::IsRecording() const {
    return SameFile(documentPath, recordPath) || (!recoveryPath.empty() && SameFile(documentPath, recoveryPath));
}

bool CWaveDocument::SaveWaveFile(bool saveAs, bool compress) {
    if (!view) return false;
    bool readOnly;
    struct stat st;
    if (stat(documentPath.c_str(), &st) == 0) {
        readOnly = readOnlyInput || IsReadOnlyFile(documentPath);
        if (readOnly) {
            saveAs = true;
        } else {
            const bool written = WriteBackChanges();
            if (!saveAs && !unsavedRecording && !compress) return written;
        }
    } else {
        readOnly = true;
        saveAs = true;
    }
    // An unsaved recording has no name of its own yet: Save compressed goes
    // through the dialog like Save As.
    if (compress && unsavedRecording) {
        compress = false;
        saveAs = true;
    }

    SaveChoice choice;
    bool packed;
    if (compress) {
        choice.path = documentPath;
        choice.level = compressionLevel;
        packed = true;
    } else {
        if (!ChooseTarget(choice, false)) return false;
        packed = choice.compressed;
    }
    const std::string target = compress ? documentPath : choice.path;
    const std::string original = documentPath;
    const bool docPacked = header_.Packed();
    const bool recording = IsRecording();
    bool ok = true;
    int error = 0;

    if (packed && docPacked) {
        if (SameFile(target, documentPath)) return true;
        ok = CopyFileSafely(documentPath, target, &ui_.Progress());
        if (!ok) error = errno;
        if (ok) {
            CloseWaveFile(-1);
            unsavedRecording = false;
            documentPath = target;
        }
    } else if (packed) {
        // Compressed straight from the view: the source file is only read, and
        // no copy of it is needed anywhere. The document then is the packed
        // target, shown from the same view.
        const std::vector<uint8_t> head = CurrentHead();
        const uint32_t ratio = CompressToFile(target, head.data(), head.size(), dataArea, 0, dataSize,
                                              choice.level, &ui_.Progress());
        if (ratio > 0 && AppendBookmarks(target, bookmarks)) {
            header_ = DecodeHeader(head.data());
            header_.signature = MWF_SIGNATURE_PACKED;
            documentPath = target;
            compressionRatio = ratio;
            unsavedRecording = false;
            scope_.settingsDirty = 0;
        } else if (SameFile(target, documentPath)) {
            // The file stays as it was, plain.
            ok = false;
            error = errno;
        } else {
            // The data is saved plain instead.
            ok = WritePlainCopy(target, head.data(), head.size(), dataArea, dataSize, bookmarks);
            if (!ok) error = errno;
            if (ok) {
                CloseWaveFile(-1);
                unsavedRecording = false;
            }
        }
    } else if (docPacked) {
        std::vector<uint8_t> head = CurrentHead();
        PutU16(head.data(), MWF_SIGNATURE_PLAIN);
        ok = WritePlainCopy(target, head.data(), head.size(), dataArea, dataSize, bookmarks);
        if (!ok) error = errno;
        if (ok) {
            unsavedRecording = false;
            const auto marks = bookmarks;
            ok = Open(target);
            bookmarks = marks;
        }
    } else {
        if (SameFile(target, documentPath)) return true;
        // The copy or move happens while the source stays open (a mapped file
        // may be renamed or copied), so a failure leaves the document as it was.
        const std::string source = documentPath;
        // A link as the target is followed (it stays a link); what exists
        // and is no plain file is never replaced by the move.
        std::string moveTo;
        struct stat ts;
        const bool move = unsavedRecording && !saveAs && recording && FollowLinks(target, moveTo) &&
                          (lstat(moveTo.c_str(), &ts) != 0 || S_ISREG(ts.st_mode));
        const auto marks = bookmarks;
        if (move && rename(source.c_str(), moveTo.c_str()) == 0) {
            // The record file is private (0600); a saved file is not.
            chmod(moveTo.c_str(), DefaultFileMode());
            ReleaseRecordFile();
            ok = true;
        } else {
            ok = CopyFileSafely(source, target, &ui_.Progress());
            if (!ok) error = errno;
        }
        if (ok) {
            CloseWaveFile(-1);
            unsavedRecording = false;
            ok = Open(target);
            bookmarks = marks;
            // The copy takes the document's changes; a failure has been said.
            if (ok && readOnly && !WriteBackChanges()) return false;
        }
    }
    if (ok && recording && !unsavedRecording && !recoveryPath.empty()) {
        // Saved elsewhere: the kept copy has done its job.
        if (!SameFile(recoveryPath, target)) unlink(recoveryPath.c_str());
        recoveryPath.clear();
    }
    if (!ok) {
        if (unsavedRecording && recording && view)
            KeepRecording(error);
        else
            Fail(IDS_SAVE_FAILED, error);
    }
    if (!view) {
        // Show what was saved; after a failure, the document as it was.
        const std::string show = ok ? target : original;
        if (!Open(show)) scope_.SetMode({});
    }
    return ok;
}

std::string CWaveDocument::RecoveryName() const { return tempDirectory + "Recovered-" + Stamp(); }

// Gives a recording that could not be saved a name of its own and tells the user where it is. If
// no link can be made, it stays in the record file and the message names that. The view stays
// usable, since a mapping does not depend on the file's name.
void CWaveDocument::KeepRecording(int error) {
    std::string kept = documentPath;
    if (SameFile(documentPath, recordPath)) {
        // Out of the record file's name, so that no later start, purge or
        // recording removes it; link() never replaces an existing file.
        const std::string base = RecoveryName();
        for (int i = 1; i < 1000; ++i) {
            // The first try has no number, the next ones end in "-2", "-3" and so on.
            const std::string name = base + (i > 1 ? "-" + std::to_string(i) : std::string()) + ".mwf";
            if (link(recordPath.c_str(), name.c_str()) == 0) {
                unlink(recordPath.c_str());
                ReleaseRecordFile();
                kept = name;
                break;
            }
            // Only a taken name is worth another try; on other errors, such as a file system
            // without hard links, further names would fail as well.
            if (errno != EEXIST) break;
        }
        if (kept != documentPath) {
            documentPath = kept;
            recoveryPath = kept;
        }
    }
    std::string text = LoadText(IDS_SAVE_FAILED);
    if (error) text += "\n" + ErrorText(error) + ".";
    text += "\n" + FormatText(IDS_RECORDING_KEPT, kept);
    ui_.ShowMessage(IDS_SAVE_FAILED, text, MessageIcon::Error);
}

// Lists kept recordings of this folder as full paths. The time stamp in the name makes the sort
// run from older to newer seconds.
std::vector<std::string> CWaveDocument::RecoveredRecordings() const {
    std::vector<std::string> out;
    DIR* d = opendir(tempDirectory.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("Recovered-", 0) == 0 && HasMwfExtension(name)) out.push_back(tempDirectory + name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// The flag and the path are set after opening, because OpenWaveFile first asks about the previous
// document and both still describe that one.
bool CWaveDocument::OpenRecovered(const std::string& path) {
    if (!OpenWaveFile(path)) return false;
    // Still a recording without a name of its own: Save asks for one and
    // moves it there.
    unsavedRecording = true;
    recoveryPath = path;
    return true;
}

bool CWaveDocument::QuerySaveChanges(bool acquisitionRunning, bool scriptRunning) {
    if (scriptRunning &&
        ui_.Ask(IDS_SCRIPT_ABORT_QUESTION, LoadText(IDS_SCRIPT_ABORT_QUESTION), false) != Answer::Yes)
        return false;
    if (unsavedRecording && view) {
        Answer a = ui_.Ask(IDS_SAVE_FILE_QUESTION, LoadText(IDS_SAVE_FILE_QUESTION), true);
        if (a == Answer::Cancel) return false;
        if (a == Answer::Yes) {
            WriteBackChanges();
            // A save cancelled in its dialog keeps the document open.
            if (!SaveWaveFile(false, false)) return false;
        }
    } else if (scope_.settingsDirty.load() && !acquisitionRunning && view) {
        Answer a = ui_.Ask(IDS_SAVE_CHANGES_QUESTION, LoadText(IDS_SAVE_CHANGES_QUESTION), true);
        if (a == Answer::Cancel) return false;
        if (a == Answer::Yes) {
            struct stat st;
            if (stat(documentPath.c_str(), &st) != 0 || IsReadOnlyFile(documentPath)) {
                if (!SaveWaveFile(true, false)) return false;
            } else if (!WriteBackChanges()) {
                // Not saved: the document stays open.
                return false;
            }
        }
    }
    return true;
}

// The end is exclusive and positions are counted from the selection's start: for 100 to 200, a
// mark at 100 becomes 0, one at 199 becomes 99, and one at 200 is left out.
std::vector<CBookmark> CWaveDocument::SelectionBookmarks(int32_t start, int32_t end) const {
    std::vector<CBookmark> out;
    for (const auto& b : bookmarks)
        if (b.position >= start && b.position < end) out.push_back({b.position - start, b.comment});
    return out;
}

bool CWaveDocument::SaveSelection(int32_t start, int32_t end) {
    if (!view || start < 0 || start >= end) return false;
    const uint32_t n = header_.ChannelCount();
    const int format = header_.SampleFormat();
    uint64_t g, p;
    switch (format) {
    case 0: g = (n + 3) / 4 * 5; p = ((n + 3) & ~3u) / n; break;
    case 1: g = (n + 1) / 2 * 3; p = ((n + 1) & ~1u) / n; break;
    case 3: g = 1; p = 2; break;
    default: g = 1; p = 1; break;
    }
    const uint64_t startByte = std::min<uint64_t>(uint64_t(start) / p * g, dataSize);
    const uint64_t endByte = std::min<uint64_t>((uint64_t(end) + p - 1) / p * g, dataSize);
    if (startByte >= endByte) return false;
    SaveChoice choice;
    if (!ChooseTarget(choice, false)) return false;
    const auto marks = SelectionBookmarks(start, end);

    MwfHeader h = header_;
    h.signature = MWF_SIGNATURE_PLAIN;
    h.dataSize = uint32_t(endByte - startByte);
    h.format = uint8_t((format & 0x7F) | (scope_.averaging.load() ? 0x80 : 0));
    h.channels = uint8_t(n | (uint32_t(scope_.Access(29, 0, 0)) << 4));
    std::vector<uint8_t> head(h.HeadBytes());
    EncodeHeader(h, head.data());
    const auto records = FillChannelRecords(false);
    for (size_t i = 0; i < records.size() && i < n; ++i)
        EncodeChannel(records[i], head.data() + MWF_HEADER_BYTES + MWF_CHANNEL_BYTES * i);

    errno = 0;
    bool ok;
    if (choice.compressed)
        ok = CompressToFile(choice.path, head.data(), head.size(), dataArea, startByte, endByte, choice.level,
                            &ui_.Progress()) != 0 &&
             AppendBookmarks(choice.path, marks);
    else
        ok = WritePlainCopy(choice.path, head.data(), head.size(), dataArea + startByte, endByte - startByte,
                            marks);
    const int error = errno;
    // Cancelled in the progress window: nothing to report.
    if (!ok && error != ECANCELED) Fail(IDS_SAVE_FAILED, error ? error : EIO);
    if (!ok) errno = error;
    return ok;
}

} // namespace tarvex
