/*
 * Turns the raw byte stream of a running instrument, or a stored recording, into decoded sample
 * rings and the sweeps a view paints, and keeps the channel, calibration and synchronization
 * settings that go with them. SetMode chooses between no data, stored data and live data. In live
 * mode DataArrived publishes a write position and wakes one processing thread, which takes up a
 * pending mode, decodes from its own read position to the published one, and passes the batch to a
 * plug-in or to the spectrum, synchronized or free-running display. pendingMutex_ guards the
 * hand-over of a mode, and storeMutex guards the decoding of a batch and the plug-in pointers. The
 * sample format must be set before SetMode and LoadSettings, and the calibration source before
 * LoadSettings, because they read them.
 */
#include "acquisition/ScopeWnd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "acquisition/TimeBase.h"
#include "platform/CpuInfo.h"
#include "acquisition/ChannelColours.h"
#include "platform/Settings.h"
#include "platform/Thread.h"

namespace tarvex {

namespace {
// rawWrap_ is a pointer to an atomic, so the constructor needs an object of static lifetime to aim
// it at. SetMode and DataArrived can then dereference it without a null test.
const std::atomic<uint32_t> kDefaultRawWrap{1500000};

constexpr uint32_t kDefaultGridColor = 8421504;   // grey
constexpr uint32_t kMarkerColor = 0x00FF00;
// Upper bound of the frames PluginPath copies as a stand-by picture, and also the number that must
// be unread before it does so.
constexpr int32_t kPluginHoldFrames = 1280;
// Decoded bytes the frozen sweep can hold: eight channels across 8192 columns.
constexpr uint32_t kSnapshotCapacity = 16 * 8192;

// Builds section and key names such as "Chan3_". snprintf cuts the result to 63 characters, so a
// longer format would give a shortened key, not an overrun.
std::string Fmt(const char* f, int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, i);
    return buf;
}

// Exchanges the lowest and third bytes and drops the top one: 0x112233 becomes 0x332211. Applying
// it twice gives the colour back, so Access uses it both for reading and for writing the palette.
uint32_t SwapRB(uint32_t c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

bool ValidIndex(int index) { return index >= 0 && index < 8; }
} // namespace

CScopeWnd::CScopeWnd(SettingsStore* profile, ScopeView* view)
    : profile_(profile), view_(view), rawWrap_(&kDefaultRawWrap), spectrum_(IdentifyProcessor()) {
    // The trailing parentheses zero the block, so a view that paints before the first decode sees
    // zeros and not indeterminate memory.
    store.reset(new uint8_t[STORE_BYTES]());
    snapshotCapacity_ = kSnapshotCapacity;
    // One third holds the frozen points and two thirds their extremes, because the extremes ring
    // has two values for each point. Synchronize relies on this split when it copies a sweep here.
    snapshot_.reset(new uint8_t[3 * size_t(snapshotCapacity_)]());
    for (int i = 0; i < 8; ++i) {
        channelInput[i] = uint8_t(i);
        channelOn[i] = 1;
        channelGain[i] = 4;
        stepMillivolts[i] = 1.0f;
        inputDivider[i] = 1;
        zeroOffset[i] = 0;
        std::snprintf(channelName[i].data(), channelName[i].size(), "None");
        palette[i] = kDefaultChannelColours[size_t(i)];
    }
    palette[8] = profile_ ? uint32_t(profile_->GetInt("Colors", "Color8", int(kDefaultGridColor)))
                          : kDefaultGridColor;
    palette[9] = kMarkerColor;
    int points = profile_ ? profile_->GetInt("View", "Spector points", 12) : 12;
    // The setting is an exponent, not a count: 9 to 13 mean 512 to 8192 points, and the default 12
    // means 4096. A profile value outside that range is pulled to the nearer end.
    points = std::clamp(points, 9, 13);
    spectrumPoints = points;
    spectrumOrder = points;
    spectrum_.PrepareSpectrum(points);
    SetMode({});
}

// The thread must be joined first: it uses the store, the view and the mutexes of this object, and
// destroying a joinable std::thread ends the program. The stop also saves live settings, so the
// profile has to outlive this object.
CScopeWnd::~CScopeWnd() {
    StopProcessingThread();
    if (profile_) profile_->WriteInt("View", "Spector points", spectrumPoints.load());
}

// Names the profile section for calibration and sets the defaults LoadSettings falls back on, so
// it belongs before that call. A null array gives zeros; a zero multiplier then becomes a zero
// step, which SyncLevelSteps refuses to divide by.
void CScopeWnd::SetCalibrationSource(std::string identification, const int16_t offsets[8],
                                     const uint16_t multipliers[8]) {
    calibrationSection_ = EscapeSectionName(identification);
    for (int i = 0; i < 8; ++i) {
        defaultOffset_[i] = offsets ? offsets[i] : 0;
        defaultMultiplier_[i] = multipliers ? multipliers[i] : 0;
    }
}

// Overwrites the stored calibration with the defaults from SetCalibrationSource and puts it into
// effect at once. Multipliers are kept as integers in ten-thousandths of a millivolt per step:
// 12500 becomes 1.25 mV.
void CScopeWnd::StoreFactoryCalibration() {
    for (int i = 0; i < 8; ++i) {
        const std::string prefix = Fmt("Chan%d_", i);
        if (profile_) {
            profile_->WriteInt(calibrationSection_, prefix + "Vmultiplier", defaultMultiplier_[i]);
            profile_->WriteInt(calibrationSection_, prefix + "Offset", defaultOffset_[i]);
        }
        stepMillivolts[i] = float(defaultMultiplier_[i] * 0.0001);
        zeroOffset[i] = defaultOffset_[i];
    }
    // With a processing thread running, the next batch repaints with the new values, so a redraw
    // is asked for only without one.
    if (!workerThread.joinable()) Redraw();
}

// DecodeUpTo holds the same mutex for a whole batch, so the two function pointers change together
// between batches and not in the middle of a plug-in call.
void CScopeWnd::AttachPlugin(PluginProcFn proc, PluginDataProcFn data) {
    std::lock_guard<std::mutex> lock(storeMutex);
    pluginProc = proc;
    pluginData = data;
    // A plug-in starts without a draw start of its own: what an earlier one
    // returned means nothing to it, and it gets its hold copy.
    pluginDrawStart_ = -1;
    // Makes the next PluginPath fill in the synchronization fields and announce itself to the new
    // plug-in with a reset before handing it data.
    syncDirty.store(1, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Modes

int CScopeWnd::SetMode(const ScopeMode& mode) {
    const int format = sampleFormat.load();
    // The format is not part of the mode but is read from sampleFormat, so the caller sets that
    // first. Analog samples are unpacked to 16 bits, digital ones to a byte.
    sampleBytes = IsAnalogFormat(format) ? 2 : 1;
    if (view_) view_->BuildGrid(mode.gridCode);
    pluginTimeFactor = 1;

    if (!mode.rawBuffer) {
        // The join inside has to come before the buffer is withdrawn, since the thread reads
        // through rawData while it decodes.
        StopProcessingThread();
        storeSize = STORE_BYTES;
        storeLimit = STORE_BYTES;
        rawLength = 0;
        rawData.store(nullptr, std::memory_order_release);
        state_ = ScopeState::NoData;
        Redraw();
    } else if (mode.rawLength > 0) {
        // Stored data comes with the set-up of its file, already in the
        // channel state: it is never saved as the live settings.
        liveSettings_ = false;
        // Ends in SaveLiveSettings, which is why the flag above is cleared before this call and
        // not after it.
        StopProcessingThread();
        rawLength = mode.rawLength;
        rawData.store(mode.rawBuffer, std::memory_order_release);
        // Raised after the length and the pointer are in place, so a reader that loads the new
        // serial with acquire order also sees the new recording.
        storedSerial.fetch_add(1, std::memory_order_acq_rel);
        storeSize = STORE_BYTES;
        storeLimit = STORE_BYTES;
        if (IsDigitalFormat(format)) timeView = 1;
        // Bit 7 carries the averaging switch and the low seven bits an index into kTimeDivisors.
        // 0x82 is averaging on with the divisor at index 2; an index of 8 or more falls back to a
        // divisor of 1.
        averaging = (mode.modeByte >> 7) & 1;
        uint32_t index = mode.modeByte & 0x7F;
        timeDivisor = index < 8 ? uint32_t(kTimeDivisors[index]) : 1u;
        zoomStep = int32_t(timeDivisor.load());
        decimation = 1;
        state_ = ScopeState::Stored;
        Redraw();
    } else {
        {
            // The mode is only parked here. The thread takes it up at its next wake-up, so ring
            // positions and averaging sums are reset by the thread that uses them and not under
            // its hands.
            std::lock_guard<std::mutex> lock(pendingMutex_);
            pending_ = {mode.rawBuffer, mode.gridCode, std::max(1u, mode.modeByte), mode.sweepBytes};
            pendingSet_ = true;
            // The device link of the new mode starts writing at 0; a position
            // left from the previous stream must not be decoded in the new one.
            rawWritePos.store(0, std::memory_order_release);
            // Wrap length and write position share one 64-bit word, wrap in the upper half, so the
            // thread cannot read a position together with the wrap length of another moment. Here
            // the position half is 0.
            published_.store(uint64_t(rawWrap_->load(std::memory_order_acquire)) << 32, std::memory_order_release);
            // No stream position has this value, so WaitIdle cannot take the previous stream's
            // last pass for a finished pass of the new one.
            seenWritePos_.store(UINT32_MAX, std::memory_order_release);
        }
        // A thread that already runs is kept and moves over to the pending mode. The clearing
        // below is needed only for a new thread, which must find its positions at zero.
        if (!workerThread.joinable()) {
            rawData.store(nullptr, std::memory_order_release);
            rawReadPos = 0;
            storeWritePos.store(0, std::memory_order_release);
            sweepFill.store(0, std::memory_order_release);
            lastDrawn_ = -1;
            // Must be set before the thread exists: its loop tests this flag after the first
            // wake-up and would leave at once.
            workerRunning.store(1, std::memory_order_release);
            workerThread = std::thread([this] {
                NameThisThread("tarvex-scope");
                ProcessingThreadProc();
            });
            SetTimeCriticalPriority(workerThread);
        }
        state_ = ScopeState::Live;
    }
    settingsDirty = 0;
    if (view_) view_->ModeChanged();
    return 1;
}

// Safe to call without a thread, when it does nothing and saves nothing. It must not be called on
// the processing thread, which cannot join itself.
void CScopeWnd::StopProcessingThread() {
    if (!workerThread.joinable()) return;
    SetBelowNormalPriority(workerThread);
    // The flag goes down before the event is set. The other way round, the thread could wake,
    // still find the flag up and go back to waiting, and the join would not return.
    workerRunning.store(0, std::memory_order_release);
    dataEvent.Set();
    workerThread.join();
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // A mode the thread did not get to is dropped, so that a thread started later does not
        // take up its buffer.
        pendingSet_ = false;
    }
    // Runs after the join, when no batch is reading the settings any more.
    SaveLiveSettings();
}

// StopProcessingThread clears the flag as well, so true means that no mode is waiting, not that
// the last one was decoded.
bool CScopeWnd::PendingModeTaken() const {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    return !pendingSet_;
}

// Called by the one thread that writes the raw buffer, after the bytes up to writePos are in
// place; the release stores make them visible to the processing thread.
void CScopeWnd::DataArrived(uint32_t writePos) {
    // The reader changes the wrap length only between batches, where its
    // write position is the one it published last: the bytes up to there
    // keep the old length, those after it have the new one.
    const uint32_t wrap = rawWrap_->load(std::memory_order_acquire);
    const uint64_t last = published_.load(std::memory_order_acquire);
    // The change is recorded before the new wrap is published, so a thread that sees the new wrap
    // also finds the place where it began. With the last position at 1000000 and the wrap going
    // from 1500000 to 6000000, the pair kept is 6000000 and 1000000.
    if (uint32_t(last >> 32) != wrap)
        wrapChange_.store(uint64_t(wrap) << 32 | uint32_t(last), std::memory_order_release);
    published_.store(uint64_t(wrap) << 32 | writePos, std::memory_order_release);
    rawWritePos.store(writePos, std::memory_order_release);
    dataEvent.Set();
}

// Polls once a millisecond and tests at least once, even with a timeout of zero. False means the
// time ran out before the thread caught up.
bool CScopeWnd::WaitIdle(std::chrono::milliseconds timeout) {
    // Idle: the processing thread has finished a pass for the newest write
    // position and no wake-up is pending.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The position is read before and after the other tests; a difference means that data came
        // in between, and the round does not count.
        const uint32_t w = rawWritePos.load(std::memory_order_acquire);
        if (!dataEvent.IsSet() && PendingModeTaken() && seenWritePos_.load(std::memory_order_acquire) == w &&
            rawWritePos.load(std::memory_order_acquire) == w)
            return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Converts packed bytes to points per channel: five bytes hold four 10-bit samples and three bytes
// two 12-bit ones. 3000 bytes of 12-bit data from four channels give 3000 / 3 * 2 / 4 = 500
// points. Dividing first leaves out an incomplete group at the end.
uint32_t CScopeWnd::PointsFromBytes(uint32_t bytes) const {
    const uint32_t n = std::max(1u, channelCount.load());
    switch (sampleFormat.load()) {
    case FORMAT_ANALOG10: return bytes / 5 * 4 / n;
    case FORMAT_ANALOG12: return bytes / 3 * 2 / n;
    case FORMAT_LOGIC4: return bytes * 2;
    default: return bytes;
    }
}

// Serves stored recordings only and returns 0 in other states, since a live thread uses the same
// store that the columns are written to. A divisor of -1 stands for the current one. The start is
// passed by reference, so the caller has to use it as it comes back.
uint32_t CScopeWnd::FetchColumns(int32_t& start, int32_t count, bool average, int32_t divisor,
                                 bool& truncated) {
    truncated = false;
    uint8_t* raw = rawData.load(std::memory_order_acquire);
    if (state_ != ScopeState::Stored || !raw) return 0;
    if (divisor == -1) divisor = int32_t(timeDivisor.load());
    return FetchColumnsRaw(sampleFormat.load(), channelCount.load(), raw, rawLength, store.get(),
                           start, count, average, divisor, truncated);
}

void CScopeWnd::Redraw() {
    if (view_) view_->Redraw();
}

// A ninth of the plot height, the spacing LoadSettings uses for default positions. A height of 600
// gives (600 - 24) / 9 = 64, so analog channels start at 64, 128 and so on down to 512.
int CScopeWnd::ViewStep() const {
    int h = view_ ? view_->ClientHeight() : 600;
    return (h - 24) / 9;
}

// ---------------------------------------------------------------------------
// Setting access

intptr_t CScopeWnd::Access(int code, int index, intptr_t value) {
    // Codes 20 and 22 to 26 address an input through this mask, so an index of 9 means input 1
    // there and is not refused.
    const int i7 = index & 7;
    // Codes whose index is used as it stands refuse anything outside 0..7:
    // the index comes from messages and scripts.
    switch (code) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
    case 19: case 21: case 27: case 28:
        if (!ValidIndex(index)) return -1;
        break;
    default:
        break;
    }
    const int32_t v32 = int32_t(value);
    switch (code) {
    case 0:
        // Bit 3 marks a channel that is off while keeping its input: input 5 switched off reads as
        // 13, and code 1 takes the same form back.
        return channelInput[index] | (channelOn[index] ? 0 : 8);
    case 1:
        channelOn[index] = v32 < 8 ? 1 : 0;
        channelInput[index] = uint8_t(v32 & 7);
        break;
    case 2:
        return channelPosition[index];
    case 3:
        channelPosition[index] = v32;
        settingsDirty = 1;
        break;
    case 4:
        return channelGain[index];
    case 5:
        channelGain[index] = v32;
        settingsDirty = 1;
        break;
    case 6:
        // Cut to whole millivolts, so a step of 0.5 reads as 0. Code 19 gives the value in
        // ten-thousandths.
        return intptr_t(stepMillivolts[index].load());
    case 7:
        return intptr_t(SwapRB(palette[index]));
    case 8:
        palette[index] = SwapRB(uint32_t(v32) & 0xFFFFFF);
        repaintBackground = 1;
        settingsDirty = 1;
        if (state_ != ScopeState::Live) Redraw();
        break;
    case 9:
        // Hands out the object's own buffer, not a copy: the text changes with code 10 or
        // LoadSettings, and the pointer ends with this object.
        return reinterpret_cast<intptr_t>(channelName[index].data());
    case 10: {
        const char* src = reinterpret_cast<const char*>(value);
        auto& name = channelName[index];
        // At most 64 characters are taken, plus the terminator, so a name needs 65 bytes. The scan
        // stops at 64 even if the source has no terminator by then, and a null source gives an
        // empty name.
        size_t len = 0;
        if (src)
            while (len < 64 && src[len] != '\0') ++len;
        std::memcpy(name.data(), src ? src : "", len);
        name[len] = '\0';
        settingsDirty = 1;
        break;
    }
    case 11:
        return syncControl.load() & 0x0F;
    case 12:
        // Changes the channel but keeps the edge flag in bit 31 and bits 4 to 7: 0x80000002 with a
        // value of 5 becomes 0x80000005.
        syncControl = uint32_t(v32) | (syncControl.load() & 0x800000F0u);
        syncDirty = 1;
        break;
    case 13:
        return syncLevel.load();
    case 14:
        syncLevel = v32;
        syncDirty = 1;
        break;
    case 15:
        return (syncControl.load() >> 31) & 1;
    case 16:
        // Bit 31 set means a falling edge, clear a rising one; Synchronize and PluginPath both
        // read it that way.
        if (v32 != 0)
            syncControl = syncControl.load() | 0x80000000u;
        else
            syncControl = syncControl.load() & ~0x80000000u;
        syncDirty = 1;
        break;
    case 17:
        return syncDelay.load();
    case 18:
        syncDelay = v32;
        syncDirty = 1;
        break;
    case 19:
        // Rounds, because the float rarely holds the decimal exactly: 12345 is kept as about
        // 1.2345, and plain truncation could read it back as 12344.
        return intptr_t(std::lround(double(stepMillivolts[index].load()) * 10000.0));
    case 20:
        // Codes 20 and 22 change the calibration in memory only. Codes 23 and 24 do the same and
        // also write it to the profile.
        stepMillivolts[i7] = float(v32 * 0.0001);
        break;
    case 21:
        return zeroOffset[index].load();
    case 22:
        zeroOffset[i7] = int16_t(v32);
        break;
    case 23:
        stepMillivolts[i7] = float(v32 * 0.0001);
        if (profile_) profile_->WriteInt(calibrationSection_, Fmt("Chan%d_", i7) + "Vmultiplier", v32);
        break;
    case 24:
        zeroOffset[i7] = int16_t(v32);
        if (profile_) profile_->WriteInt(calibrationSection_, Fmt("Chan%d_", i7) + "Offset", v32);
        break;
    case 25:
        return inputDivider[i7].load();
    case 26:
        if (v32 > 10000) return -1;
        inputDivider[i7] = v32;
        if (profile_) profile_->WriteInt(calibrationSection_, Fmt("Chan%d_", i7) + "InDevider", v32);
        // PluginPath multiplies the synchronization level by this divider, so a plug-in has to be
        // given the level again.
        syncDirty = 1;
        break;
    case 27:
        return (invertMask.load() >> index) & 1;
    case 28: {
        uint8_t mask = invertMask.load();
        invertMask = uint8_t(v32 ? (mask | (1u << index)) : (mask & ~(1u << index)));
        // Synchronize undoes an inversion by negating the level and swapping the edge, so the
        // stored values are turned here to cancel that. Level 200 rising becomes -200 falling,
        // which the search turns back into 200 rising, and the same edge is found.
        if (int(syncControl.load() & 0x0F) == index) {
            // Keep the synchronization point where it is on screen.
            syncLevel = -syncLevel.load();
            syncControl = syncControl.load() ^ 0x80000000u;
            syncDirty = 1;
        }
        break;
    }
    case 29: {
        // Answers with the first table index whose divisor reaches the current one, or 0 when the
        // current one is larger than all eight.
        uint32_t d = state_ == ScopeState::Live ? decimation.load() : timeDivisor.load();
        for (int k = 0; k < 8; ++k)
            if (uint32_t(kTimeDivisors[k]) >= d) return k;
        return 0;
    }
    case 30: {
        // In live mode the divisor follows the decimation that TakePendingMode set, so it cannot
        // be chosen here.
        if (state_ == ScopeState::Live) return -1;
        int k = std::clamp(v32, 0, 7);
        timeDivisor = uint32_t(kTimeDivisors[k]);
        zoomStep = kTimeDivisors[k];
        break;
    }
    case 31:
        if (state_ == ScopeState::Live) return decimation.load();
        return timeView.load() ? intptr_t(timeDivisor.load()) : intptr_t(zoomStep);
    default:
        // 32..34 and 36 are answered by the window (texts, bookmarks,
        // scrolling); 35 and above 36 change nothing.
        break;
    }
    if (!workerThread.joinable()) Redraw();
    return -1;
}

// ---------------------------------------------------------------------------
// Settings persistence

void CScopeWnd::LoadSettings() {
    // Without a profile nothing is loaded and liveSettings_ is left alone. The format decides
    // between two families of sections, so digital and analog set-ups do not overwrite each other.
    if (!profile_) return;
    const SettingsStore& p = *profile_;
    const bool digital = IsDigitalFormat(sampleFormat.load());
    const int step = ViewStep();
    for (int i = 0; i < 8; ++i) channelOn[i] = 1;
    invertMask = 0;

    for (int i = 0; i < 8; ++i) {
        std::string section = Fmt(digital ? "DChannel preset%d" : "Channel preset%d", i);
        if (digital) {
            channelInput[i] = uint8_t(i);
            channelOn[i] = 1;
        } else {
            int v = p.GetInt(section, "Channel", i);
            channelInput[i] = uint8_t(v & 7);
            channelOn[i] = v < 8 ? 1 : 0;
        }
        int defPos = digital ? (10 + i) * step : (i + 1) * step;
        channelPosition[i] = std::clamp(p.GetInt(section, "Offset", defPos), -32767, 32767);
        channelGain[i] = std::clamp(p.GetInt(section, "Amplifier", digital ? 3 : 4), 0, digital ? 3 : 6);
        // Cutting to 64 characters keeps the copy below, terminator included, within 65 bytes.
        std::string name = p.GetString(section, "Name", "None").substr(0, 64);
        std::memcpy(channelName[i].data(), name.c_str(), name.size() + 1);
        palette[i] = uint32_t(p.GetInt("Colors", Fmt("Color%d", i), int(kDefaultChannelColours[size_t(i)])));
    }
    palette[8] = uint32_t(p.GetInt("Colors", "Color8", int(kDefaultGridColor)));
    repaintBackground = 1;

    const char* sync = digital ? "DSynchro preset" : "Synchro preset";
    // Synchronize treats channel 8 as off, so a profile without this key starts with a
    // free-running display.
    int ch = p.GetInt(sync, "Channel", 8);
    syncControl = uint32_t(ch < 0 ? 0 : ch);
    int level = p.GetInt(sync, "Level", 0);
    // A level out of range is replaced by 0 and not by the nearer limit: 2000 becomes 0, not 1500.
    // The delay below is treated the same way.
    syncLevel = (level < -1500 || level > 1500) ? 0 : level;
    int delay = p.GetInt(sync, "Delay", 0);
    syncDelay = (delay < -50000 || delay > 50000) ? 0 : delay;

    if (digital) {
        for (int i = 0; i < 8; ++i) stepMillivolts[i] = 1.0f;
    } else {
        for (int i = 0; i < 8; ++i) {
            std::string prefix = Fmt("Chan%d_", i);
            // Calibration belongs to the input i and not to the display channel that shows it;
            // RefreshChannelScale makes the connection.
            int mult = p.GetInt(calibrationSection_, prefix + "Vmultiplier", defaultMultiplier_[i]);
            stepMillivolts[i] = float(mult * 0.0001);
            zeroOffset[i] = int16_t(p.GetInt(calibrationSection_, prefix + "Offset", defaultOffset_[i]));
            int div = p.GetInt(calibrationSection_, prefix + "InDevider", 1);
            inputDivider[i] = div <= 0 ? 1 : (div >= 10000 ? 10000 : div);
        }
    }
    syncDirty = 1;
    // From here on the settings in memory belong to a live run, and the next stop of the thread
    // writes them back.
    liveSettings_ = true;
}

void CScopeWnd::SaveLiveSettings() {
    if (!liveSettings_) return;
    // Cleared before saving, so one load is followed by at most one automatic save.
    liveSettings_ = false;
    SaveSettings();
}

// The section family follows sampleFormat as it stands at this moment. A change of format
// therefore belongs after the stop that saves the old run, or analog settings would land in the
// digital sections.
void CScopeWnd::SaveSettings() {
    if (!profile_) return;
    SettingsStore& p = *profile_;
    const bool digital = IsDigitalFormat(sampleFormat.load());
    for (int i = 0; i < 8; ++i) {
        std::string section = Fmt(digital ? "DChannel preset%d" : "Channel preset%d", i);
        p.WriteInt(section, "Channel", channelInput[i] | (channelOn[i] ? 0 : 8));
        p.WriteInt(section, "Offset", channelPosition[i]);
        p.WriteInt(section, "Amplifier", channelGain[i]);
        p.WriteString(section, "Name", channelName[i].data());
    }
    // Goes up to 8 to include the grid colour; the marker colour at index 9 is fixed and not
    // saved.
    for (int i = 0; i <= 8; ++i) p.WriteInt("Colors", Fmt("Color%d", i), int(palette[i]));
    const char* sync = digital ? "DSynchro preset" : "Synchro preset";
    p.WriteInt(sync, "Channel", int(syncControl.load()));
    p.WriteInt(sync, "Level", syncLevel.load());
    p.WriteInt(sync, "Delay", syncDelay.load());
}

// ---------------------------------------------------------------------------
// Processing thread

void CScopeWnd::RefreshChannelScale() {
    // Calibration is looked up by the input a channel shows, so two channels on one input get the
    // same scale. A divider of 10 and a step of 2 mV give 10 * 2 * 0.001 = 0.02 V per step.
    for (int i = 0; i < 8; ++i) {
        int input = channelInput[i] & 7;
        channelScale[i].voltsPerStep =
            double(inputDivider[input].load()) * double(stepMillivolts[input].load()) * 0.001;
        channelScale[i].zeroOffset = zeroOffset[input].load();
        channelScale[i].reserved = 0;
    }
}

// Runs on the processing thread before the first byte of the new stream is decoded. It resets what
// the previous stream left behind, divides up the store and fills the block a plug-in will be
// given.
void CScopeWnd::TakePendingMode(const PendingMode& m, PluginDataBlock& block) {
    const int format = sampleFormat.load();
    const uint32_t n = std::clamp(channelCount.load(), 1u, 8u);
    rawReadPos = 0;
    // Zero tells the main loop that there is no old stretch to finish, so it adopts the published
    // wrap length as it is.
    readWrap_ = 0;
    storeWritePos.store(0, std::memory_order_release);
    sweepFill.store(0, std::memory_order_release);
    lastDrawn_ = -1;
    std::memset(avgSum_, 0, sizeof avgSum_);
    std::memset(avgHighs_, 0, sizeof avgHighs_);
    avgFrames_ = 0;
    avgChannel_ = 0;
    pluginDrawStart_ = -1;

    rawData.store(m.raw, std::memory_order_release);
    gridCode_ = m.gridCode;
    snapshotPoints_ = 0;
    modeFrames_ = 0;
    frameCountdown = int32_t(n);
    decimation = std::max(1u, m.decimation);
    timeDivisor = decimation.load();

    // The unpack ring and the decoded and extremes rings must fit the store;
    // a mode that does not fit decodes nothing.
    const uint32_t sweep = m.sweepBytes;
    const uint32_t size = StoreSizeFor(format, n, sweep, decimation);
    // The store holds size bytes of decoded points, 2 * size of extremes, then the unpack or
    // plug-in ring. With size 100000 and a sweep of 200000 that is 500000 bytes. The sum is made
    // in 64 bits so a large size cannot wrap around and pass. The null pointer makes DecodeUpTo
    // return early.
    if (size == 0 || uint64_t(3) * size + sweep > STORE_BYTES) {
        rawData.store(nullptr, std::memory_order_release);
        return;
    }
    storeLimit = sweep;
    storeSize = size;
    // Counted in samples over all channels, not in frames, as sweepFill is; the two are compared
    // directly.
    sweepLength_ = int32_t(IsDigitalFormat(format) ? size : size / 2);
    decimator_.Reset(format, n, decimation);

    if (timeView.load() == 0) {
        // A spectrum needs 2^order frames in the ring. 65536 bytes of four channels are 65536 / 2
        // / 4 = 8192 frames, enough for order 12 (4096); with too few the time view is switched
        // on.
        const uint32_t frames = IsDigitalFormat(format) ? size : size / 2 / n;
        if (!HasSpectrum(format) || frames < (1u << spectrumOrder.load())) timeView = 1;
    }
    if (view_) view_->BuildGrid(m.gridCode);
    redrawCountdown = 60;

    const uint32_t frameBytes = IsDigitalFormat(format) ? 1 : 2 * n;
    RefreshChannelScale();
    block.inputRing = store.get() + 3 * size;
    block.inputFrames = int32_t(sweep / frameBytes);
    block.readPos = 0;
    block.writePos = 0;
    block.output = store.get();
    block.outputFrames = int32_t(size / frameBytes);
    block.plotWidth = (view_ ? view_->ClientWidth() : 1024) - 24;
    // The low three bits of the grid code are multiplied by the rest: code 82 is 10 * 8 + 2 and
    // gives 2 * 10 = 20 pixels.
    block.pixelsPerDivision = int32_t((m.gridCode & 7) * (m.gridCode >> 3));
    block.frameRate = int32_t(sampleRate.load() / decimation.load());
    block.channelCount = int32_t(n);
    block.frameBytes = int32_t(frameBytes);
    block.channelScale = channelScale.data();
    syncDirty = 1;
}

// Sleeps on dataEvent between passes. Several DataArrived calls may fall into one pass, which is
// harmless because the pass decodes up to the newest published position.
void CScopeWnd::ProcessingThreadProc() {
    // The positions were cleared before the thread was created.
    PluginDataBlock block{};

    dataEvent.Wait();
    while (workerRunning.load(std::memory_order_acquire)) {
        PendingMode m;
        bool have = false;
        {
            // The pending mode and the write position are read together, so a
            // batch never pairs the previous mode with the new stream.
            std::lock_guard<std::mutex> lock(pendingMutex_);
            if (pendingSet_) {
                m = pending_;
                have = m.raw != nullptr;
                if (!have) pendingSet_ = false;
            }
        }
        if (have) {
            TakePendingMode(m, block);
            std::lock_guard<std::mutex> lock(pendingMutex_);
            pendingSet_ = false;
        }
        uint64_t published;
        {
            std::lock_guard<std::mutex> lock(pendingMutex_);
            // Goes round again without waiting, so the newer mode is taken up before anything of
            // its stream is decoded.
            if (pendingSet_) continue; // a newer mode arrived meanwhile
            published = published_.load(std::memory_order_acquire);
        }
        const uint32_t w = uint32_t(published);
        const uint32_t wrap = uint32_t(published >> 32);
        if (wrap != readWrap_) {
            // The wrap length changed (a recording began): the bytes up to
            // the change wrap at the old length, even when the live window
            // wrapped in a batch this thread had not taken yet.
            const uint64_t change = wrapChange_.load(std::memory_order_acquire);
            // Example: read position 1400000, old wrap 1500000, change at 100000, new wrap
            // 6000000, newest position 300000. This call decodes 200000 bytes across the old end,
            // and the one below another 200000 at the new length.
            if (readWrap_ != 0 && uint32_t(change >> 32) == wrap) DecodeUpTo(uint32_t(change), readWrap_, block);
            readWrap_ = wrap;
        }
        DecodeUpTo(w, readWrap_, block);
        // Stored after the decoding, since WaitIdle takes it as proof that the data up to w has
        // been processed.
        seenWritePos_.store(w, std::memory_order_release);
        dataEvent.Wait();
    }

    std::lock_guard<std::mutex> lock(storeMutex);
    // The plug-in's last call from this thread. It gets no block, because the block is about to go
    // out of scope.
    if (pluginProc) pluginProc(PLUGIN_RESET, PLUGIN_RESET_ENDED, nullptr);
    workerRunning.store(0, std::memory_order_release);
}

// Positions at or beyond the wrap are refused. Equal positions count as nothing new, so the thread
// has to stay less than one whole wrap behind.
void CScopeWnd::DecodeUpTo(uint32_t target, uint32_t wrap, PluginDataBlock& block) {
    if (!rawData.load(std::memory_order_acquire) || wrap == 0 || target >= wrap || rawReadPos >= wrap) return;
    int64_t newBytes = int64_t(target) - int64_t(rawReadPos);
    // The writer has passed the end of the buffer: target 200 with a read position of 1499900 and
    // a wrap of 1500000 gives 300 bytes.
    if (newBytes < 0) newBytes += wrap;
    if (newBytes == 0) return;
    // Held while decoding, painting and calling the plug-in, so nothing called from there may
    // enter AttachPlugin on this thread: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(storeMutex);
    if (pluginData)
        PluginPath(uint32_t(newBytes), wrap, block);
    else
        OscillogramPath(uint32_t(newBytes), wrap);
    batches_.fetch_add(1, std::memory_order_acq_rel);
}

namespace {
// Largest raw byte count whose samples fit `outBytes` bytes of a ring.
uint32_t RawBytesFor(int format, uint32_t outBytes) {
    switch (format) {
    case FORMAT_ANALOG10: return outBytes / 8 * 5;
    case FORMAT_ANALOG12: return outBytes / 4 * 3;
    case FORMAT_LOGIC4: return outBytes / 2;
    default: return outBytes;
    }
}
} // namespace

// Decodes one batch into the display ring, updates the counters, then picks the picture: the
// spectrum, a synchronized sweep, or a free-running one when Synchronize declines.
void CScopeWnd::OscillogramPath(uint32_t newBytes, uint32_t wrap) {
    const int format = sampleFormat.load();
    const uint32_t n = std::clamp(channelCount.load(), 1u, 8u);
    const uint8_t* raw = rawData.load(std::memory_order_acquire);
    uint8_t* base = store.get();
    const uint32_t size = storeSize.load();
    uint32_t writePos = storeWritePos.load(std::memory_order_relaxed);
    uint64_t produced = 0;
    const uint32_t startRead = rawReadPos;

    if (decimation.load() < 2) {
        produced = Unpack(format, n, raw, rawReadPos, newBytes, wrap, base, writePos, size);
    } else {
        // Raw data is expanded behind the extremes ring and decimated from
        // there in pieces. The area runs from the unpack ring to the end of
        // the store (nothing else lives there in this path), so pieces are
        // large; each is bounded by it, so samples are never overrun before
        // they are decimated.
        uint8_t* unpackArea = base + 3 * size;
        uint32_t areaBytes = STORE_BYTES - 3 * size;
        // Trimmed to a multiple of 2 * n, so a piece can fill the area with whole analog frames.
        areaBytes -= areaBytes % (2 * n);
        const uint32_t maxRaw = std::max(1u, RawBytesFor(format, areaBytes));
        uint32_t remaining = newBytes;
        while (remaining > 0) {
            const uint32_t piece = std::min(remaining, maxRaw);
            const uint32_t before = rawReadPos;
            uint32_t unpackPos = 0;
            uint32_t samplesStart = 0;
            uint32_t samples = Unpack(format, n, raw, rawReadPos, piece, wrap, unpackArea, unpackPos, areaBytes);
            uint32_t consumed = rawReadPos >= before ? rawReadPos - before : rawReadPos + wrap - before;
            // No progress means the loop would not end. What is left unread is counted again from
            // rawReadPos in the next batch.
            if (consumed == 0) break;
            remaining -= std::min(remaining, consumed);
            uint32_t points = decimator_.Run(unpackArea, samplesStart, samples, areaBytes, base, base + size,
                                             writePos, size);
            // The decimator counts analog points per channel, while sweepFill counts samples, so
            // the channel count is multiplied back in.
            produced += IsAnalogFormat(format) ? uint64_t(points) * n : points;
        }
    }
    // Published after the samples are written, so another thread that loads it with acquire order
    // finds them in the ring.
    storeWritePos.store(writePos, std::memory_order_release);
    const uint32_t consumed = rawReadPos >= startRead ? rawReadPos - startRead : rawReadPos + wrap - startRead;
    bytesDecoded_.fetch_add(consumed, std::memory_order_acq_rel);
    if (produced > 0) {
        const uint64_t frames = IsAnalogFormat(format) ? produced / n : produced;
        modeFrames_ += frames;
        pointsProduced_.fetch_add(frames, std::memory_order_acq_rel);
        // Added in 64 bits and then capped at the ring length: once full, the fill stays there
        // until the next mode.
        uint64_t fill = sweepFill.load(std::memory_order_relaxed) + produced;
        sweepFill.store(uint32_t(std::min<uint64_t>(fill, uint64_t(sweepLength_))), std::memory_order_release);
    }
    // A changed synchronization setting is taken up by the search below,
    // which reads the settings afresh for every batch.
    if (syncDirty.exchange(0, std::memory_order_acq_rel)) redrawCountdown = 60;
    if (timeView.load() == 0 && HasSpectrum(format)) {
        SpectrumPath();
        return;
    }
    if (!Synchronize()) FreeRun();
}

// Places the sweep around the synchronization point. With 20 pixels per division, a width of 1000,
// no delay and 8192 points in the ring, 81 points lie before it, 919 from it onwards, and 8192 -
// 919 = 7273 are left to search.
SyncGeometry SyncPlacement(int64_t rate, int32_t delay, int64_t pixelsPerDivision, int64_t width,
                           int64_t ringPoints) {
    SyncGeometry g;
    // The delay counts hundred-thousandths of a second: 100 at a rate of 1000000 is 1000 points.
    // At a rate of 1000, a delay of 50 is half a point and becomes 1, and -50 becomes -1.
    const int64_t d = delay;
    // Integer division truncates toward zero, so both signs round half away.
    g.delayPoints = d >= 0 ? (rate * d + 50000) / 100000 : (rate * d - 50000) / 100000;
    g.before = pixelsPerDivision * 4 + 1;
    g.after = width - g.before + g.delayPoints;
    if (d >= 0) {
        g.searchLength = ringPoints - g.after;
    } else {
        // A negative delay can move the whole sweep ahead of the point, but the search still has
        // to start at a frame already written. With -1000 points in the example above, 919 - 1000
        // = -81 becomes 1.
        g.after = std::max<int64_t>(g.after, 1);
        g.searchLength = ringPoints + g.after - width;
    }
    return g;
}

namespace {
// Copies `bytes` bytes of a ring of `ringBytes` from offset `from`, wrapping.
void CopyFromRing(uint8_t* out, const uint8_t* ring, uint32_t ringBytes, uint32_t from, uint32_t bytes) {
    // Each piece ends at the ring's end or at the end of the request: 250 bytes from offset 900 of
    // a 1000-byte ring are copied as 100 and 150.
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t at = (from + done) % ringBytes;
        const uint32_t piece = std::min(bytes - done, ringBytes - at);
        std::memcpy(out + done, ring + at, piece);
        done += piece;
    }
}
} // namespace

// Converts a level in units of 10 mV to raw steps. Level 50 at 2 mV per step with a zero offset of
// 12 gives 500 / 2 = 250, less 12, so 238. On false, steps is left untouched.
bool SyncLevelSteps(int32_t level, float stepMillivolts, int16_t zeroOffset, int64_t& steps) {
    const double step = double(stepMillivolts);
    // A step of 0 (a factory block of zeros) cannot convert the level.
    if (!(std::fabs(step) > 0.0) || !std::isfinite(step)) return false;
    // Clamped before the cast, because converting a double outside the integer's range is
    // undefined; a tiny step could produce one.
    const double v = std::clamp(double(level) * 10.0 / step + 0.5, -2147483648.0, 2147483647.0);
    steps = int64_t(v) - zeroOffset;
    return true;
}

// Points into the store without owning it. The next batch overwrites what it shows, so a view that
// needs the data longer has to copy it.
SweepRing CScopeWnd::LiveRing() const {
    const uint32_t size = storeSize.load();
    return {store.get(), store.get() + size, size};
}

// Searches backwards from the newest data for the last edge of the
// synchronization channel through the level and draws the sweep around it.
// Returns false when the display runs free instead (synchronization off, a
// channel that is not acquired, the ring not yet filled once, no calibration
// to convert the level with).
bool CScopeWnd::Synchronize() {
    const int format = sampleFormat.load();
    const bool digital = IsDigitalFormat(format);
    const uint32_t n = std::clamp(channelCount.load(), 1u, 8u);
    const uint32_t control = syncControl.load();
    const uint32_t c = control & 0x0F;
    // Values from 8 up switch synchronization off; a channel at or above n has no column in the
    // frames.
    if (c >= 8 || c >= n) return false;
    // Until the ring has been filled once, part of it still holds data from before this mode, and
    // an edge found there would be false.
    if (sweepLength_ <= 0 || sweepFill.load(std::memory_order_relaxed) < uint32_t(sweepLength_)) return false;
    const uint32_t size = storeSize.load();
    const uint32_t frameBytes = digital ? 1 : 2 * n;
    const int64_t ringPoints = digital ? size : size / 2 / n;
    if (ringPoints < 2) return false;

    bool rising = (control & 0x80000000u) == 0;
    int64_t level = syncLevel.load();
    // The ring holds samples as acquired, without inversion, so the level and the edge are turned
    // instead of the data.
    if ((invertMask.load() >> c) & 1) {
        level = -level;
        rising = !rising;
    }
    const uint32_t input = channelInput[c] & 7;
    int64_t lambda = 0;
    if (!digital && !SyncLevelSteps(int32_t(level), stepMillivolts[input].load(), zeroOffset[input].load(), lambda))
        return false;
    const SyncGeometry g = SyncPlacement(sampleRate.load() / std::max(1u, decimation.load()), syncDelay.load(),
                                         int64_t(gridCode_ & 7) * int64_t(gridCode_ >> 3),
                                         int64_t(view_ ? view_->ClientWidth() : 1024) - 24, ringPoints);

    const uint8_t* base = store.get();
    const int64_t writeFrame = int64_t(storeWritePos.load(std::memory_order_relaxed) / frameBytes) % ringPoints;
    // Starts far enough behind the newest frame that the part of the sweep right of the edge is
    // already there. The remainder of a negative number is negative, so the ring length is added
    // before the second one.
    int64_t r = ((writeFrame - g.after) % ringPoints + ringPoints) % ringPoints;
    // One less than the ring, as a comparison takes two neighbouring points. A zero or negative
    // search length skips the loop and counts as nothing found.
    const int64_t steps = std::min<int64_t>(g.searchLength - 1, ringPoints - 1);
    bool found = false;
    for (int64_t k = 0; k < steps; ++k) {
        const int64_t older = r == 0 ? ringPoints - 1 : r - 1;
        if (digital) {
            const uint8_t bit = uint8_t(1u << input);
            const uint8_t vr = base[r], vs = base[older];
            found = ((vr ^ vs) & bit) != 0 && (rising ? (vs & bit) == 0 : (vs & bit) != 0);
        } else {
            int16_t a, b;
            std::memcpy(&a, base + size_t(r) * frameBytes + 2 * c, 2);
            std::memcpy(&b, base + size_t(older) * frameBytes + 2 * c, 2);
            const int64_t vr = a, vs = b;
            // Two neighbours must enclose the level and differ by at least 64 steps, which keeps
            // small noise around the level from triggering. For a level of 238, 200 then 270
            // counts as rising; 220 then 260 does not.
            found = rising ? (vs <= lambda && lambda <= vr && vr - vs >= 64)
                           : (vr <= lambda && lambda <= vs && vs - vr >= 64);
        }
        if (found) break;
        r = older;
    }

    if (found) {
        const int64_t t = digital ? (r + 1) % ringPoints : r;
        // The left end of the sweep, wrapped into the ring: with 81 points before, no delay and
        // 8192 in the ring, t = 100 gives 19, and t = 10 gives -71, which becomes 8121.
        const int64_t first = ((t - g.before + g.delayPoints) % ringPoints + ringPoints) % ringPoints;
        const uint32_t fill = sweepFill.load(std::memory_order_relaxed);
        if (view_) view_->PaintSweep(LiveRing(), int32_t(first), digital ? fill : fill / n);
        redrawCountdown = 60;
        lastDrawn_ = int32_t(first);
        if (view_) {
            // How many frames ago the point was written; taken from modeFrames_ it becomes a frame
            // number within this mode. With 50000 frames so far, write frame 300 and t = 8100 in a
            // ring of 8192, back is 392 and the number 49608.
            const int64_t back = ((writeFrame - t) % ringPoints + ringPoints) % ringPoints;
            view_->Synchronized(modeFrames_ >= uint64_t(back) ? modeFrames_ - uint64_t(back) : 0);
        }
        return true;
    }

    // No edge in reach. The last sweep is copied out because new data will overwrite it in the
    // ring; lastDrawn_ becomes -1 afterwards, so later batches without an edge repaint the same
    // copy.
    if (lastDrawn_ != -1) {
        // Freeze the sweep drawn last, as much of it as a wide window shows.
        const uint32_t fill = sweepFill.load(std::memory_order_relaxed);
        const uint32_t sweepBytes = digital ? fill : 2 * fill;
        const uint32_t width = uint32_t(std::max(0, (view_ ? view_->ClientWidth() : 1024) - 24)) + 1;
        uint32_t bytes = std::min(sweepBytes, std::max(SNAPSHOT_BYTES, width * frameBytes));
        bytes = std::min(bytes, snapshotCapacity_);
        bytes -= bytes % frameBytes;
        const uint32_t from = uint32_t(lastDrawn_) * frameBytes;
        uint8_t* points = snapshot_.get();
        uint8_t* extremes = points + snapshotCapacity_;
        CopyFromRing(points, base, size, from, bytes);
        // Offsets and lengths are doubled because the extremes ring holds a pair of values for
        // each point.
        CopyFromRing(extremes, base + size, 2 * size, 2 * from, 2 * bytes);
        snapshotPoints_ = bytes / frameBytes;
        lastDrawn_ = -1;
    }
    if (snapshotPoints_ > 0 && view_)
        view_->PaintSweep({snapshot_.get(), snapshot_.get() + snapshotCapacity_, snapshotCapacity_}, 0,
                          snapshotPoints_);
    // True even though nothing was found: false would let FreeRun replace the frozen sweep with a
    // moving one.
    return true;
}

// Shows the spectrum of the newest frames. With too few frames for the chosen order the transform
// is skipped, and the earlier content of the result area is painted.
void CScopeWnd::SpectrumPath() {
    const uint32_t n = std::clamp(channelCount.load(), 1u, 8u);
    const uint32_t size = storeSize.load();
    const int order = spectrumPoints.load();
    // A new order is taken up here, on the thread that runs the live transform, so its tables do
    // not change during a run. This batch is not painted; the view is told the new line count
    // first.
    if (spectrumOrder.load() != order || spectrum_.Points() != (1u << order)) {
        spectrumOrder = order;
        spectrum_.PrepareSpectrum(order);
        if (view_) view_->SpectrumChanged(spectrum_.Points() / 2);
        return;
    }
    const uint32_t points = spectrum_.Points();
    const uint32_t frameBytes = 2 * n;
    uint8_t* base = store.get();
    if (sweepFill.load(std::memory_order_relaxed) / n >= points && uint64_t(points) * frameBytes <= size) {
        // Steps back from the write position by one block: 1000 - 4096 * 4 = -15384, which in a
        // ring of 65536 bytes becomes 50152.
        int64_t start = int64_t(storeWritePos.load(std::memory_order_relaxed)) - int64_t(points) * frameBytes;
        if (start < 0) start += size;
        for (uint32_t c = 0; c < n; ++c) {
            spectrum_.LoadChannel(base, uint32_t(start), size, c, frameBytes);
            // The result goes to the area of the extremes ring, so the decoded samples stay intact
            // for the next batch.
            spectrum_.Run(base + size, c, frameBytes);
        }
    }
    const uint32_t lines = points / 2;
    const int32_t position = std::clamp<int32_t>(view_ ? view_->SpectrumPosition() : 0, 0, int32_t(lines));
    const int32_t width = std::max(0, (view_ ? view_->ClientWidth() : 1024) - 24);
    // Limits the lines to those right of the scroll position: of 2048 lines, position 1500 leaves
    // 548 for a plot 1000 wide.
    const uint32_t count = std::min(lines - uint32_t(position), uint32_t(width));
    if (view_) view_->PaintSweep({base + size, nullptr, 2 * size}, position, count);
}

// Transforms a part of a stored recording and returns the number of lines, or 0 when there is
// nothing to show. The result replaces the fetched points at the start of the store, so whoever
// needs those points afterwards has to fetch them again.
uint32_t CScopeWnd::StoredSpectrum(int32_t start, int32_t selectionWidth) {
    const int format = sampleFormat.load();
    if (state_ != ScopeState::Stored || !HasSpectrum(format)) return 0;
    const int order = spectrumPoints.load();
    if (spectrumOrder.load() != order || spectrum_.Points() != (1u << order)) {
        spectrumOrder = order;
        spectrum_.PrepareSpectrum(order);
    }
    const uint32_t points = spectrum_.Points();
    if (points == 0) return 0;
    const uint32_t n = std::clamp(channelCount.load(), 1u, 8u);
    const uint32_t frameBytes = 2 * n;
    // Spreads a selection over the whole transform: 40960 points at 4096 per transform are
    // averaged by 10. A selection shorter than the transform uses a divisor of 1.
    const int32_t divisor = selectionWidth > 0 ? std::max<int32_t>(1, selectionWidth / int32_t(points))
                                               : int32_t(timeDivisor.load());
    zoomStep = divisor;
    int32_t from = std::max(0, start);
    bool truncated = false;
    // Averages: a spectrum of extremes pairs would mean nothing.
    const uint32_t fetched = FetchColumns(from, int32_t(points), true, divisor, truncated);
    if (fetched == 0) {
        pointsPerColumn = 1.0;
        return 0;
    }
    const uint32_t used = std::min(fetched, points);
    uint8_t* base = store.get();
    // Fills up with zeros when the recording ends early, so that remains of earlier decoding do
    // not enter the transform.
    if (used < points) std::memset(base + size_t(used) * frameBytes, 0, size_t(points - used) * frameBytes);
    pointsPerColumn = double(points) / double(used);
    for (uint32_t c = 0; c < n; ++c) {
        spectrum_.LoadChannel(base, 0, points * frameBytes, c, frameBytes);
        spectrum_.Run(base, c, frameBytes);
    }
    return points / 2;
}

// Paints the newest data without a fixed start, which the -1 tells the view, and notes where that
// sweep began so that Synchronize can freeze it later.
void CScopeWnd::FreeRun() {
    const int format = sampleFormat.load();
    const uint32_t n = std::clamp(channelCount.load(), 1u, 8u);
    const uint32_t size = storeSize.load();
    redrawCountdown = 60;
    const uint32_t fill = sweepFill.load(std::memory_order_relaxed);
    const uint32_t count = IsAnalogFormat(format) ? fill / n : fill;
    if (view_) view_->PaintSweep(LiveRing(), -1, count);
    const uint32_t ringPoints = IsDigitalFormat(format) ? size : size / 2 / n;
    const uint32_t frameBytes = IsDigitalFormat(format) ? 1 : 2 * n;
    if (ringPoints == 0) return;
    // The oldest frame on show. With a full ring of 8192 and write frame 100, 100 - 8192 wraps
    // back to 100, the next frame to be overwritten.
    int64_t first = int64_t(storeWritePos.load(std::memory_order_relaxed) / frameBytes) - count;
    first %= int64_t(ringPoints);
    if (first < 0) first += ringPoints;
    lastDrawn_ = int32_t(first);
}

// Takes the place of OscillogramPath while a plug-in is attached: samples go into a ring behind
// the extremes area, averaged if decimated, and the plug-in turns them into the display buffer at
// the start of the store.
void CScopeWnd::PluginPath(uint32_t newBytes, uint32_t wrap, PluginDataBlock& block) {
    const int format = sampleFormat.load();
    const bool digital = IsDigitalFormat(format);
    const uint32_t n = std::clamp(channelCount.load(), 1u, 8u);
    const uint8_t* raw = rawData.load(std::memory_order_acquire);
    uint8_t* base = store.get();
    const uint32_t size = storeSize.load();
    const uint32_t limit = storeLimit.load();
    const uint32_t frameBytes = digital ? 1 : 2 * n;
    const int32_t ringFrames = int32_t(limit / frameBytes);
    uint8_t* ring = base + 3 * size;
    uint32_t writePos = storeWritePos.load(std::memory_order_relaxed);
    const uint32_t startRead = rawReadPos;

    if (syncDirty.exchange(0, std::memory_order_acq_rel)) {
        block.averaging = averaging.load();
        uint32_t c = syncControl.load() & 0x0F;
        block.syncChannel = int32_t(c >= 8 ? 8 : c);
        int32_t level = syncLevel.load();
        // The plug-in gets the level multiplied by the input divider: 50 with a divider of 10
        // becomes 500.
        if (c < 8) level *= inputDivider[channelInput[c] & 7].load();
        block.syncLevel = level;
        block.syncEdge = (syncControl.load() & 0x80000000u) ? -1 : 1;
        block.syncDelay = syncDelay.load();
        if (pluginProc) pluginProc(PLUGIN_RESET, PLUGIN_RESET_CHANGED, &block);
        redrawCountdown = 60;
        // Drops frames not yet read, so the plug-in starts its new settings with data decoded from
        // here on.
        block.readPos = block.writePos = int32_t(writePos / frameBytes);
    }

    // Decode into the plug-in ring.
    uint32_t framesNew = 0;
    const uint32_t dec = decimation.load();
    if (dec < 2) {
        uint32_t before = writePos;
        Unpack(format, n, raw, rawReadPos, newBytes, wrap, ring, writePos, limit);
        uint32_t bytes = writePos >= before ? writePos - before : writePos + limit - before;
        framesNew = bytes / frameBytes;
    } else {
        // The scratch area after the plug-in ring runs to the end of the store;
        // each piece is bounded by it, so nothing is written past the store.
        uint8_t* scratch = ring + limit;
        const uint32_t scratchBytes = STORE_BYTES - uint32_t(scratch - base);
        const uint32_t maxRaw = RawBytesFor(format, scratchBytes - scratchBytes % (2 * n));
        uint32_t remaining = newBytes;
        while (remaining > 0 && maxRaw > 0) {
            const uint32_t piece = std::min(remaining, maxRaw);
            const uint32_t before = rawReadPos;
            uint32_t scratchPos = 0;
            uint32_t samples = Unpack(format, n, raw, rawReadPos, piece, wrap, scratch, scratchPos, scratchBytes);
            uint32_t consumed = rawReadPos >= before ? rawReadPos - before : rawReadPos + wrap - before;
            if (consumed == 0) break;
            remaining -= std::min(remaining, consumed);
            // Average groups of `dec` frames into the ring; a group may span
            // batches.
            if (digital) {
                for (uint32_t s = 0; s < samples; ++s) {
                    uint8_t v = scratch[s];
                    for (int line = 0; line < 8; ++line) avgHighs_[line] += (v >> line) & 1;
                    if (++avgFrames_ == dec) {
                        uint8_t out = 0;
                        for (int line = 0; line < 8; ++line) {
                            // A majority vote for each line, with a tie going high: of four
                            // samples, two high ones give a 1.
                            if (avgHighs_[line] * 2 >= dec) out |= uint8_t(1u << line);
                            avgHighs_[line] = 0;
                        }
                        ring[writePos] = out;
                        writePos = (writePos + 1) % limit;
                        avgFrames_ = 0;
                        ++framesNew;
                    }
                }
            } else {
                const int16_t* smp = reinterpret_cast<const int16_t*>(scratch);
                for (uint32_t s = 0; s < samples; ++s) {
                    avgSum_[avgChannel_] += smp[s];
                    // The channel index is a member because a batch may end in the middle of a
                    // frame; the next one continues with the right channel.
                    if (++avgChannel_ == n) {
                        avgChannel_ = 0;
                        if (++avgFrames_ == dec) {
                            for (uint32_t c = 0; c < n; ++c) {
                                // Integer division cuts toward zero: a sum of -7 over 4 frames
                                // gives -1.
                                int16_t a = int16_t(avgSum_[c] / int32_t(dec));
                                std::memcpy(ring + writePos + 2 * c, &a, 2);
                                avgSum_[c] = 0;
                            }
                            writePos = (writePos + frameBytes) % limit;
                            avgFrames_ = 0;
                            ++framesNew;
                        }
                    }
                }
            }
        }
    }
    storeWritePos.store(writePos, std::memory_order_release);
    const uint32_t consumed = rawReadPos >= startRead ? rawReadPos - startRead : rawReadPos + wrap - startRead;
    bytesDecoded_.fetch_add(consumed, std::memory_order_acq_rel);
    // The raw bytes are already consumed and the partial sums kept, so returning here loses
    // nothing.
    if (framesNew == 0) return;
    pointsProduced_.fetch_add(framesNew, std::memory_order_acq_rel);

    // The plug-in may have written into the block: the host's own fields are
    // restored before every call, and what it hands back is checked.
    const int32_t outFrames = int32_t(size / frameBytes);
    block.inputRing = ring;
    block.inputFrames = ringFrames;
    block.output = base;
    block.outputFrames = outFrames;
    block.channelCount = int32_t(n);
    block.frameBytes = int32_t(frameBytes);
    block.channelScale = channelScale.data();
    if (block.readPos < 0 || block.readPos >= ringFrames) block.readPos = block.writePos;
    // Taken from the old write position, before it is advanced, so that framesNew can be added
    // once. Read 8000 and write 100 in a ring of 8192 give 292; with 200 new frames 492 are
    // unread.
    int32_t pending = block.writePos - block.readPos;
    if (pending < 0) pending += ringFrames;
    block.writePos = int32_t(writePos / frameBytes);
    RefreshChannelScale();
    block.plotWidth = (view_ ? view_->ClientWidth() : 1024) - 24;
    const int32_t unread = pending + int32_t(framesNew);
    // Must stay below the ring size: with a full ring the read and write positions would be equal,
    // which reads as empty.
    if (unread < ringFrames) {
        const int32_t readBefore = block.readPos;
        int32_t result = pluginData(0, &block);
        // The plug-in may only consume frames that were unread; any other
        // read position counts as an overrun.
        int32_t consumed = block.readPos - readBefore;
        if (consumed < 0) consumed += ringFrames;
        if (block.readPos < 0 || block.readPos >= ringFrames || consumed > unread) {
            block.readPos = block.writePos;
            if (pluginProc) pluginProc(PLUGIN_RESET, PLUGIN_RESET_DROPPED, &block);
            result = -1;
        }
        // A start outside the display buffer keeps the previous one.
        if (result >= outFrames) result = -1;
        if (result >= 0) {
            pluginDrawStart_ = result;
            redrawCountdown = 60;
        } else if (pluginDrawStart_ < 0) {
            // Nothing to show from the plug-in yet: once enough frames are
            // unread after its call, hold the oldest of them at the start of
            // the display buffer.
            int32_t left = block.writePos - block.readPos;
            if (left < 0) left += ringFrames;
            if (left >= kPluginHoldFrames) {
                // The read position is left as it is, so the plug-in still gets these frames.
                // Setting the draw start to 0 below makes this a single copy until the start is
                // reset.
                const int32_t copy = std::min(kPluginHoldFrames, outFrames);
                for (int32_t f = 0; f < copy; ++f) {
                    const int32_t src = (block.readPos + f) % ringFrames;
                    std::memcpy(base + size_t(f) * frameBytes, ring + size_t(src) * frameBytes, frameBytes);
                }
                pluginDrawStart_ = 0;
            }
        }
        if (view_)
            view_->PaintSweep({base, nullptr, size}, pluginDrawStart_, uint32_t(std::max(0, block.plotWidth)));
    } else {
        // The plug-in has fallen a whole ring behind. The unread frames are given up and it is
        // told so; this batch paints nothing.
        block.readPos = block.writePos;
        if (pluginProc) pluginProc(PLUGIN_RESET, PLUGIN_RESET_DROPPED, &block);
    }
}

} // namespace tarvex
