#pragma once
// The engine side of the central scope object: channel set-up, calibration,
// synchronization settings, the sample store and the processing thread that
// decodes, decimates and hands sweeps to the view.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "acquisition/Decode.h"
#include "acquisition/Spectrum.h"
#include "device/Notify.h"
#include "platform/Event.h"
#include "plugins/PluginContract.h"

namespace tarvex {

class SettingsStore;

// The frames a sweep is drawn from: a ring of decoded points and, beside it,
// the ring of their extremes (two frames per point, twice the length), or no
// extremes where there are none (plug-in output, spectra).
struct SweepRing {
    const uint8_t* points = nullptr;
    const uint8_t* extremes = nullptr;
    uint32_t ringLength = 0; // bytes of the points ring
};

// What the processing thread and the setting access ask of the display. The
// window implements it; the command-line tool and the tests count sweeps.
class ScopeView {
public:
    virtual ~ScopeView() = default;
    // Puts count frames of the ring onto the surface, starting at startFrame
    // (-1: ending at the newest frame, the ring's write position).
    virtual void PaintSweep(const SweepRing& ring, int32_t startFrame, uint32_t count) = 0;
    // A synchronized sweep was found; `frame` counts the frames produced
    // since the start of the mode up to the synchronization point.
    virtual void Synchronized(uint64_t /*frame*/) {}
    // Spectrum view: the spectrum now has `lines` lines (the view sizes its
    // scroll bar; called on the processing thread), and the first line shown.
    virtual void SpectrumChanged(uint32_t /*lines*/) {}
    virtual int32_t SpectrumPosition() const { return 0; }
    virtual void BuildGrid(uint32_t /*gridCode*/) {}
    virtual void Redraw() {}
    // SetMode has finished: state, sizes and divisors are the new mode's
    // (user-interface thread).
    virtual void ModeChanged() {}
    virtual int ClientWidth() const { return 1024; }
    virtual int ClientHeight() const { return 600; }
};

// Mode record handed to SetMode.
struct ScopeMode {
    uint8_t* rawBuffer = nullptr; // none = no data
    uint32_t rawLength = 0;       // 0 = live
    uint32_t sweepBytes = 0;      // live only
    uint32_t gridCode = 37;
    uint32_t modeByte = 1;        // live: decimation; stored: time-base index | averaging << 7
};

enum class ScopeState { NoData, Stored, Live };

// Where a synchronized sweep is placed, in points: the delay in points, the
// points drawn before the synchronization point (four divisions and one
// pixel), the points after it that the search skips, and the search length.
struct SyncGeometry {
    int64_t delayPoints = 0;
    int64_t before = 0;
    int64_t after = 0;
    int64_t searchLength = 0;
};
// rate: points per second; delay in 10 us; width: the drawing width.
SyncGeometry SyncPlacement(int64_t rate, int32_t delay, int64_t pixelsPerDivision, int64_t width,
                           int64_t ringPoints);
// The synchronization level (10 mV at the converter input) in sample steps
// of an input; false when the input has no step size to convert with.
bool SyncLevelSteps(int32_t level, float stepMillivolts, int16_t zeroOffset, int64_t& steps);
// Formats whose 16-bit samples have a spectrum.
inline bool HasSpectrum(int format) { return format == FORMAT_ANALOG10 || format == FORMAT_ANALOG12; }

constexpr uint32_t SNAPSHOT_BYTES = 20480; // smallest frozen sweep kept, in decoded bytes
constexpr int kTimeDivisors[8] = {1, 2, 5, 10, 20, 50, 100, 200};

class CScopeWnd : public DataArrivedSink {
public:
    CScopeWnd(SettingsStore* profile, ScopeView* view);
    ~CScopeWnd() override;
    CScopeWnd(const CScopeWnd&) = delete;
    CScopeWnd& operator=(const CScopeWnd&) = delete;

    int SetMode(const ScopeMode& mode);
    void DataArrived(uint32_t writePos) override;
    uint32_t PointsFromBytes(uint32_t bytes) const;
    intptr_t Access(int code, int index, intptr_t value);
    // Loads the user's channel and synchronization settings of the current
    // format: from now on the channel state is the live one.
    void LoadSettings();
    void SaveSettings();
    // The live acquisition ends: saves the live settings, once, when the
    // channel state is still the live one (LoadSettings ran and no file's
    // set-up has replaced it since).
    void SaveLiveSettings();
    // The channel state of the run is not the user's own (a plug-in's
    // set-up): it is never saved as the live settings.
    void KeepLiveSettingsUnsaved() { liveSettings_ = false; }
    uint32_t FetchColumns(int32_t& start, int32_t count, bool average, int32_t divisor,
                          bool& truncated);

    // The process-wide wrap length of the destination buffer, kept by the
    // device link. DataArrived takes it with each write position, so the
    // processing thread decodes every byte with the length it was written
    // with, also across a change of the length.
    void AttachRawWrap(const std::atomic<uint32_t>* wrap) { rawWrap_ = wrap; }
    // The calibration section (the instrument's identification) and its
    // factory values, used when the analog settings are loaded.
    void SetCalibrationSource(std::string section, const int16_t offsets[8],
                              const uint16_t multipliers[8]);
    // Plug-in hook; takes storeMutex. A new plug-in starts with no draw
    // start and a parameter reset.
    void AttachPlugin(PluginProcFn proc, PluginDataProcFn data);
    // Writes the factory values into the calibration section and the fields
    // (dividers untouched): the confirmed "Load default values".
    void StoreFactoryCalibration();

    // Spectrum of stored data: decodes 2^spectrumOrder frames from point
    // `start` (divisor: the selection width / N, at least 1; without a
    // selection `timeDivisor`), zero-fills what the recording lacks and
    // transforms every channel in place at the start of the store. Returns
    // the lines available (N / 2), 0 when nothing could be fetched.
    uint32_t StoredSpectrum(int32_t start, int32_t selectionWidth);
    SpectrumTransform& Transform() { return spectrum_; }

    ScopeState State() const { return state_.load(std::memory_order_acquire); }
    const uint8_t* Store() const { return store.get(); }
    uint8_t* MutableStore() { return store.get(); }
    uint64_t BatchesProcessed() const { return batches_.load(std::memory_order_acquire); }
    uint64_t BytesDecoded() const { return bytesDecoded_.load(std::memory_order_acquire); }
    uint64_t PointsProduced() const { return pointsProduced_.load(std::memory_order_acquire); }
    // True once the processing thread took the pending mode.
    bool PendingModeTaken() const;
    // Waits until the processing thread has consumed every raw byte published
    // so far, or the time-out passes (tests and the command-line tool).
    bool WaitIdle(std::chrono::milliseconds timeout);

    // 1. Format and channels
    std::atomic<uint32_t> channelCount{1};
    std::atomic<int32_t> sampleFormat{FORMAT_ANALOG12};
    std::atomic<uint32_t> sampleRate{0};
    std::array<std::atomic<uint8_t>, 8> channelInput{};
    // Set by the window's thread, read by the processing thread's drawing.
    std::array<std::atomic<int32_t>, 8> channelPosition{};
    std::array<std::atomic<int32_t>, 8> channelGain{};
    std::array<std::atomic<int32_t>, 8> channelOn{};
    std::array<std::array<char, 65>, 8> channelName{};

    // 2. Calibration, per input
    std::array<std::atomic<float>, 8> stepMillivolts{};
    std::array<std::atomic<int32_t>, 8> inputDivider{};
    std::array<std::atomic<int16_t>, 8> zeroOffset{};
    std::atomic<uint8_t> invertMask{0};

    // 3. Store geometry and decimation
    std::atomic<int32_t> sampleBytes{2};
    std::atomic<uint32_t> storeSize{STORE_BYTES};
    std::atomic<uint32_t> storeLimit{STORE_BYTES};
    std::atomic<uint32_t> decimation{1};
    std::atomic<int32_t> averaging{1};
    std::atomic<int32_t> settingsDirty{0};
    std::atomic<int32_t> repaintBackground{0};
    std::atomic<int32_t> timeView{1};
    std::atomic<int32_t> spectrumOrder{12};
    std::atomic<uint32_t> timeDivisor{1};
    int32_t zoomStep = 1;
    double pointsPerColumn = 1.0;
    std::atomic<int32_t> frameCountdown{1};

    // 4. Plug-in hook
    PluginProcFn pluginProc = nullptr;      // under storeMutex
    PluginDataProcFn pluginData = nullptr;  // under storeMutex
    std::atomic<int32_t> pluginTimeFactor{1};
    std::array<ChannelScale, 8> channelScale{};

    // 5. Synchronization
    std::atomic<int32_t> syncDirty{0};
    std::atomic<uint32_t> syncControl{8};
    std::atomic<int32_t> syncLevel{0};
    std::atomic<int32_t> syncDelay{0};
    std::atomic<int32_t> redrawCountdown{0};

    // 6. Drawing: palette entries 1..10 (0x00RRGGBB)
    std::array<uint32_t, 10> palette{};

    // 7. Threads, positions, buffers
    Event dataEvent{Event::ResetMode::Auto, false};
    std::thread workerThread;
    std::atomic<int32_t> workerRunning{0};
    uint32_t rawLength = 0;
    std::atomic<uint8_t*> rawData{nullptr};
    // Counts the stored recordings set (SetMode with data): what was decoded
    // from one is never taken for another at the same address.
    std::atomic<uint64_t> storedSerial{0};
    std::unique_ptr<uint8_t[]> store;
    uint32_t rawReadPos = 0;                 // processing thread only
    std::atomic<uint32_t> rawWritePos{0};
    std::atomic<uint32_t> storeWritePos{0};
    // The write position DataArrived was told last (raw bytes of the buffer).
    uint32_t ArrivedPosition() const { return uint32_t(published_.load(std::memory_order_acquire)); }
    std::atomic<uint32_t> sweepFill{0};
    std::atomic<int32_t> spectrumPoints{12};
    std::mutex storeMutex;

private:
    struct PendingMode {
        uint8_t* raw = nullptr;
        uint32_t gridCode = 0;
        uint32_t decimation = 1;
        uint32_t sweepBytes = 0;
    };

    void StopProcessingThread();
    void ProcessingThreadProc();
    void TakePendingMode(const PendingMode& m, PluginDataBlock& block);
    // Decodes from rawReadPos up to `target`, positions wrapping at `wrap`.
    void DecodeUpTo(uint32_t target, uint32_t wrap, PluginDataBlock& block);
    void OscillogramPath(uint32_t newBytes, uint32_t wrap);
    void PluginPath(uint32_t newBytes, uint32_t wrap, PluginDataBlock& block);
    void FreeRun();
    bool Synchronize();
    void SpectrumPath();
    SweepRing LiveRing() const;
    void RefreshChannelScale();
    void Redraw();
    int ViewStep() const;

    SettingsStore* profile_;
    ScopeView* view_;
    // Set by the window's thread; the processing thread's drawing reads it.
    std::atomic<ScopeState> state_{ScopeState::NoData};
    // The channel state holds the user's live settings, not yet saved
    // (user-interface thread).
    bool liveSettings_ = false;
    const std::atomic<uint32_t>* rawWrap_;

    mutable std::mutex pendingMutex_;
    PendingMode pending_;
    bool pendingSet_ = false;

    // Processing-thread state.
    LiveDecimator decimator_;
    uint32_t gridCode_ = 37;
    int32_t lastDrawn_ = -1;
    // The last synchronized sweep, frozen while no new synchronization point
    // is found; a buffer of its own, so that nothing decoded later reaches it.
    std::unique_ptr<uint8_t[]> snapshot_;
    uint32_t snapshotCapacity_ = 0; // bytes of decoded points it can hold
    uint32_t snapshotPoints_ = 0;
    uint64_t modeFrames_ = 0; // points produced since the mode began
    int32_t sweepLength_ = 0;   // samples (analog) or points (digital)
    int32_t pluginDrawStart_ = -1;
    // Averaging of plug-in input across batches.
    int32_t avgSum_[8] = {};
    uint32_t avgHighs_[8] = {};
    uint32_t avgFrames_ = 0;
    uint32_t avgChannel_ = 0;

    std::atomic<uint64_t> batches_{0};
    std::atomic<uint64_t> bytesDecoded_{0};
    std::atomic<uint64_t> pointsProduced_{0};
    std::atomic<uint32_t> seenWritePos_{UINT32_MAX}; // write position of the last finished pass
    // Published by DataArrived: wrap length << 32 | write position; and where
    // the wrap length last changed: new length << 32 | the position published
    // before the change (the reader changes it only between batches).
    std::atomic<uint64_t> published_{0};
    std::atomic<uint64_t> wrapChange_{0};
    uint32_t readWrap_ = 0; // processing thread: the length rawReadPos wraps at; 0 = not known yet

    SpectrumTransform spectrum_;
    std::string calibrationSection_;
    int16_t defaultOffset_[8] = {};
    uint16_t defaultMultiplier_[8] = {};
};

} // namespace tarvex
