/*
 * Links the program to the instrument: control requests go through the driver port, and a reader
 * thread moves the sample stream from the driver's ring into the caller's buffer. Start opens the
 * port, registers the ring and creates the thread; Stop ends the thread before it aborts the
 * stream and closes the port. In between, the two sides share atomics for the running, recording
 * and mode states, and the reader reports positions to the scope and to the notification sink.
 * Requests made with the port closed open it for just that request.
 */
#include "device/UsbDevice.h"

#include <cstring>
#include <numeric>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Thread.h"

namespace tarvex {

namespace {
// A wait this long without a wake-up ends the reader; if nobody asked it to stop, that is reported
// as an ended stream.
constexpr std::chrono::milliseconds kReaderWait{1000};
constexpr std::chrono::milliseconds kStopWait{2000};
// Consecutive wake-ups without usable data before the stream counts as failed.
constexpr int kIdleLimit = 10;
// Largest step of the 8-bit packet counter that is still filled with zeros; a bigger one fails the
// stream. Recordings have the tighter limit: a step of 100 is filled, 101 is reported as lost
// packets.
constexpr int kLiveGapLimit = 127;
constexpr int kRecordGapLimit = 100;
} // namespace

// Gives the smallest run of bytes that holds whole frames, so that a buffer wrapping at a multiple
// of it keeps the channels in place. Two 12-bit samples share 3 bytes: 1 channel needs 2 samples
// or 3 bytes, 3 channels need 6 samples or 9 bytes, 8 channels need 8 samples or 12 bytes. A
// channel count outside 1..8 gives 1, which leaves the wrap unaligned.
uint32_t StreamGroupBytes(const std::array<uint8_t, CONFIG_BLOCK_BYTES>& config) {
    if (config[0] != 1) return 1; // digital streams: whole frames in every byte
    uint32_t n = config[1];
    if (n < 1 || n > 8) return 1;
    uint32_t samples = std::lcm(n, 2u); // 12-bit samples come in pairs
    return samples * 3 / 2;
}

// ---------------------------------------------------------------------------
// Reader thread

class ReaderThread {
public:
    explicit ReaderThread(CUsbDevice& d) : d_(d) {}
    void Run();

private:
    // Both values other than Go leave the reader's loop. Fail means that a code has been put into
    // failures_; EndRecording means that the buffer is full and adds none.
    enum class Step { Go, EndRecording, Fail };

    void CopyPlain(uint32_t n);
    // Takes the number of whole packets waiting and returns in the same variable how many were
    // used up, by which Run advances readOff_.
    Step CopyPacketsOrFail(uint32_t& packets);
    // Writes count bytes (src == nullptr: zeros) at destPos, with the wraps of
    // the current mode. Returns false when a non-circular recording is full.
    bool WriteDest(const uint8_t* src, uint32_t count);
    void CopyFromRing(uint32_t ringOff, uint32_t count);

    CUsbDevice& d_;
    // Ring offset of the next byte to read, kept below the ring length.
    uint32_t readOff_ = 0;
    uint32_t destPos_ = 0;
    int idle_ = 0;
    // The last wake-up saw the failure mark or an offset outside the ring,
    // and no good data since.
    bool faultPending_ = false;
    // Starting at -1, a first packet numbered 0 gives a step of 1 and no loss; a first packet
    // numbered 5 counts as five missing.
    int prevCounter_ = -1;
    // Whether the previous batch was recorded; it lets the record length be published once, with
    // the first batch of a recording.
    bool prevRecording_ = false;
    // Mode of the batch being moved.
    bool rec_ = false;
    bool circ_ = false;
    // Zero until the first data arrives, when the group size is worked out from the configuration.
    uint32_t group_ = 0;
    uint32_t liveWrap_ = LIVE_WINDOW_BYTES;
    uint32_t recLimit_ = 0;
    // Codes posted while ending; delivered after code 1, as a queued message
    // is seen after a sent one.
    std::vector<int64_t> failures_;
};

// In a wrapping mode with a wrap of 12, 5 bytes at position 10 go as 2 at the end and 3 at the
// start, leaving the position at 3. For a plain recording, false can also mean that the bytes
// fitted exactly, so it is no sign of cut data.
bool ReaderThread::WriteDest(const uint8_t* src, uint32_t count) {
    while (count > 0) {
        uint32_t wrap = rec_ ? recLimit_ : liveWrap_;
        // The position can lie past the limit when the mode has changed since the last write, as
        // from a long recording back to the shorter live window.
        if (destPos_ >= wrap) {
            if (rec_ && !circ_) return false;
            destPos_ = 0;
        }
        uint32_t piece = std::min(count, wrap - destPos_);
        if (src) {
            std::memcpy(d_.dest + destPos_, src, piece);
            src += piece;
        } else {
            std::memset(d_.dest + destPos_, 0, piece);
        }
        destPos_ += piece;
        count -= piece;
        if (destPos_ == wrap) {
            if (rec_ && !circ_) return false; // a plain recording is full
            destPos_ = 0;
        }
    }
    return true;
}

void ReaderThread::CopyFromRing(uint32_t ringOff, uint32_t count) {
    // Pieces bounded by the ring's wrap; WriteDest bounds them by the buffer's.
    while (count > 0) {
        // With a ring of 100 bytes, 12 bytes from offset 95 are copied as 5 and 7. WriteDest's
        // result is not needed, because Run cuts the count to the space left before it calls this
        // for a plain recording.
        uint32_t piece = std::min(count, d_.ringLength - ringOff);
        WriteDest(d_.ring.get() + ringOff, piece);
        ringOff += piece;
        if (ringOff >= d_.ringLength) ringOff = 0;
        count -= piece;
    }
}

void ReaderThread::CopyPlain(uint32_t n) {
    CopyFromRing(readOff_, n);
}

ReaderThread::Step ReaderThread::CopyPacketsOrFail(uint32_t& packets) {
    // Only whole packets: a partial one stays in the ring for the next batch.
    const uint32_t total = packets;
    packets = 0;
    uint32_t off = readOff_;
    for (uint32_t p = 0; p < total; ++p) {
        if (off + PACKET_BYTES > d_.ringLength) {
            // A packet across the ring's end breaks the driver contract.
            failures_.push_back(NOTIFY_TRANSFER_ERROR);
            return Step::Fail;
        }
        const uint8_t* packet = d_.ring.get() + off;
        int c = packet[PACKET_BYTES - 1];
        int gap = c - prevCounter_;
        // The counter runs modulo 256: 255 followed by 0 gives -255, corrected to 1, so nothing is
        // missing. 254 followed by 1 gives 3, which means two packets are missing.
        if (gap < 0) gap += 256;
        prevCounter_ = c;
        if (!rec_ && gap > kLiveGapLimit) {
            failures_.push_back(NOTIFY_TRANSFER_ERROR);
            return Step::Fail;
        }
        if (rec_ && gap > kRecordGapLimit) {
            failures_.push_back(NOTIFY_LOST_PACKETS);
            return Step::Fail;
        }
        // Each missing packet is replaced by 63 zero bytes, so that later samples keep their place
        // in time. A step of 3 writes 126 zeros before the packet itself.
        for (int missing = 1; missing < gap; ++missing) {
            d_.lostPackets.fetch_add(1, std::memory_order_relaxed);
            // A plain recording ends before zeros that no longer fit whole:
            // its length is where the data before them ended.
            if (rec_ && !circ_ && uint64_t(destPos_) + PACKET_DATA_BYTES > recLimit_) return Step::EndRecording;
            if (!WriteDest(nullptr, PACKET_DATA_BYTES)) return Step::EndRecording;
        }
        if (!WriteDest(packet, PACKET_DATA_BYTES)) {
            // The packet that filled the recording counts as used, even if its tail no longer
            // fitted.
            ++packets;
            return Step::EndRecording;
        }
        ++packets;
        off += PACKET_BYTES;
        if (off >= d_.ringLength) off -= d_.ringLength;
    }
    return Step::Go;
}

void ReaderThread::Run() {
    // `recording` was cleared by Start before the thread was created; clearing
    // it here could drop a record command given in between.
    d_.rawWrap.store(std::min(LIVE_WINDOW_BYTES, d_.destSize), std::memory_order_release);
    d_.lostPackets.store(0, std::memory_order_relaxed);
    liveWrap_ = std::min(LIVE_WINDOW_BYTES, d_.destSize);

    bool woke = d_.dataEvent->Wait(kReaderWait);
    while (woke && d_.running.load(std::memory_order_acquire)) {
        // Pairs with the driver's release store, so the ring bytes written before this offset are
        // visible here.
        const uint32_t w0 = d_.overlapped.offset.load(std::memory_order_acquire);
        const uint32_t failed = d_.overlapped.offsetHigh.load(std::memory_order_acquire);
        const uint32_t ringLength = d_.ringLength;
        int64_t n = int64_t(w0) - int64_t(readOff_);
        uint32_t w = w0;
        // An offset equal to the ring length is accepted and means the ring's start; only larger
        // ones are faults.
        if (failed != 0 || n == 0 || w0 > ringLength) {
            // No data, a failure mark, or an offset outside the ring.
            if (failed != 0 || w0 > ringLength) faultPending_ = true;
            if (++idle_ >= kIdleLimit) {
                faultPending_ = false;
                failures_.push_back(NOTIFY_TRANSFER_ERROR);
                break;
            }
            // Reading resumes at the driver's present position. After a failure mark, the bytes up
            // to there are skipped and not copied.
            if (w0 <= ringLength) readOff_ = (w0 == ringLength) ? 0 : w0;
        } else {
            idle_ = 0;
            faultPending_ = false;
            if (w >= ringLength) w -= ringLength;
            // The driver has wrapped past the ring's end: with a ring of 750750, a read offset of
            // 750000 and a write offset of 250, the difference of -749750 becomes 1000 bytes.
            if (n < 0) n += ringLength;

            if (group_ == 0) {
                // The configuration is known once data flows: align the live
                // window to whole frame groups.
                group_ = StreamGroupBytes(d_.config);
                liveWrap_ -= liveWrap_ % group_;
                d_.rawWrap.store(liveWrap_, std::memory_order_release);
            }
            // The mode is read once per batch, so a command given meanwhile takes effect with the
            // next batch and never splits one.
            rec_ = d_.recording.load(std::memory_order_acquire) != 0;
            circ_ = d_.circular.load(std::memory_order_acquire) != 0;
            if (rec_) {
                // A circular recording wraps at whole groups: 1000 bytes with groups of 9 are used
                // up to 999. A plain one never wraps and may fill the buffer to its last byte.
                recLimit_ = circ_ ? d_.destSize - d_.destSize % group_ : d_.destSize;
                // A buffer smaller than one group would give a limit of 0, with which WriteDest
                // would loop forever without writing.
                if (recLimit_ == 0) recLimit_ = d_.destSize;
                // Only here, between batches: the scope object pairs a new
                // length with the position published last.
                if (!prevRecording_) d_.rawWrap.store(recLimit_, std::memory_order_release);
            }

            const bool packetMode = d_.FirmwareVersion() == 17 &&
                                    d_.analogMode.load(std::memory_order_acquire) == 1;
            Step step = Step::Go;
            if (packetMode) {
                // 200 waiting bytes are 3 packets; readOff_ moves on by 192 and the other 8 are
                // seen again with the next batch.
                uint32_t packets = uint32_t(n) / PACKET_BYTES;
                step = CopyPacketsOrFail(packets);
                readOff_ += packets * PACKET_BYTES;
                while (readOff_ >= ringLength) readOff_ -= ringLength;
            } else {
                // The batch would reach the end of a plain recording, so just the part that fits
                // is copied. With 1000 bytes, a position of 900 and 150 waiting, 100 are copied
                // and the rest is dropped. The sum is 64-bit so that it cannot overflow.
                if (rec_ && !circ_ && destPos_ + uint64_t(n) >= d_.destSize) {
                    CopyFromRing(readOff_, d_.destSize - destPos_);
                    destPos_ = d_.destSize;
                    step = Step::EndRecording;
                } else {
                    CopyPlain(uint32_t(n));
                }
                readOff_ = w;
            }
            // The last batch is not announced as progress or to the scope; its end position goes
            // out with the record-end note after the loop.
            if (step != Step::Go) break;

            // Progress is sent only when no newer wake-up is waiting, so a reader that lags behind
            // catches up first. The scope is told of every batch that passes the step test above.
            if (rec_ && !d_.dataEvent->IsSet() && d_.notifyWnd)
                d_.notifyWnd->SendFrameNotify(FRAME_RECORD_PROGRESS, destPos_);
            if (d_.scope) d_.scope->DataArrived(destPos_);
            prevRecording_ = rec_;
        }
        woke = d_.dataEvent->Wait(kReaderWait);
    }

    // Stopped before the fault reached the idle limit: it is reported all
    // the same, so that a short run does not pass a failed stream as good.
    if (faultPending_) failures_.push_back(NOTIFY_TRANSFER_ERROR);
    // The end note goes out while the recording flag is still set, and the flag is cleared before
    // any failure is posted.
    if (d_.recording.load(std::memory_order_acquire) && d_.notifyWnd)
        d_.notifyWnd->SendFrameNotify(FRAME_RECORD_END, destPos_);
    d_.recording.store(0, std::memory_order_release);
    if (d_.notifyWnd) {
        for (int64_t code : failures_) d_.notifyWnd->PostFrameNotify(FRAME_STREAM_FAILURE, code);
        // Stop clears the running flag before it wakes the reader; if it is still set here, the
        // reader ended by itself.
        if (d_.running.load(std::memory_order_acquire))
            d_.notifyWnd->PostFrameNotify(FRAME_STREAM_FAILURE, NOTIFY_STREAM_ENDED);
    }
}

// ---------------------------------------------------------------------------
// Device link

CUsbDevice::CUsbDevice(DriverPort& port, FrameNotifySink* notify, DataArrivedSink* scopeSink,
                       UserNotice* notice)
    : CDeviceInterface(port), notifyWnd(notify), scope(scopeSink),
      ring(new uint8_t[RING_REQUEST_BYTES]()), notice_(notice) {
    // May find no instrument; the text then stays empty and Start tries again once the port is
    // open.
    ReadIdentification();
}

CUsbDevice::~CUsbDevice() { Stop(); }

void CUsbDevice::ShowMessage(unsigned id, MessageIcon icon) {
    if (notice_) notice_->ShowMessage(id, LoadText(id), icon);
}

// Tells the caller through opened whether the port has to be closed again, so that a request made
// during a stream leaves the stream's handle open.
bool CUsbDevice::OpenTemporarily(bool& opened) {
    opened = false;
    if (IsOpen()) return true;
    if (!Open()) return false;
    opened = true;
    return true;
}

// The returned pointer leads into a member that the next call overwrites. It is null when the port
// or the request failed.
const uint8_t* CUsbDevice::ReadStringDescriptor(uint8_t index, uint32_t& count) {
    count = 0;
    descriptor_.fill(0);
    bool opened = false;
    if (!OpenTemporarily(opened)) return nullptr;
    uint32_t returned = 0;
    bool ok = Control(IOCTL_SCOPE_GET_STRING, &index, 1, descriptor_.data(),
                      STRING_DESCRIPTOR_BYTES, &returned);
    if (opened) Close();
    if (!ok) return nullptr;
    count = std::min<uint32_t>(returned, STRING_DESCRIPTOR_BYTES);
    return descriptor_.data();
}

// A write sends the 4-byte header and the data as one input block, and leaves the returned count
// at 0. A read sends the header alone and receives the data into the buffer.
bool CUsbDevice::VendorRequest(bool write, uint8_t selector, uint8_t* buffer, uint32_t length,
                               uint32_t* returned) {
    if (returned) *returned = 0;
    bool opened = false;
    if (!OpenTemporarily(opened)) return false;
    uint8_t header[VENDOR_HEADER_BYTES] = {VENDOR_REQUEST_CODE, uint8_t(write ? 0 : 8), selector, 0};
    bool ok;
    if (write) {
        std::vector<uint8_t> block(VENDOR_HEADER_BYTES + length);
        std::memcpy(block.data(), header, VENDOR_HEADER_BYTES);
        if (length) std::memcpy(block.data() + VENDOR_HEADER_BYTES, buffer, length);
        ok = Control(IOCTL_SCOPE_VENDOR_REQUEST, block.data(), uint32_t(block.size()), nullptr, 0);
    } else {
        ok = Control(IOCTL_SCOPE_VENDOR_REQUEST, header, VENDOR_HEADER_BYTES, buffer, length, returned);
    }
    if (opened) Close();
    return ok;
}

int CUsbDevice::ReadIdentification() {
    identificationComplete_ = false;
    std::array<uint8_t, CALIBRATION_BLOCK_BYTES> factory{};
    uint32_t got = 0;
    // The defaults are replaced only by a complete block of 32 bytes; a short answer keeps the
    // earlier ones.
    const bool whole = VendorRequest(false, 0, factory.data(), CALIBRATION_BLOCK_BYTES, &got) &&
                       got == CALIBRATION_BLOCK_BYTES;
    if (whole) calibrationDefaults = factory;
    uint32_t count = 0;
    const uint8_t* block = ReadStringDescriptor(2, count);
    if (!block || count == 0) return 0;
    std::string text;
    // The characters are taken from the odd offsets 1, 3, 5 up to a zero; a count of 7 allows
    // three of them. The text is stored even when no version is found in it below and the result
    // is 0.
    for (uint32_t i = 0; 2 * i + 1 < count; ++i) {
        char c = char(block[2 * i + 1]);
        if (c == '\0') break;
        text.push_back(c);
    }
    identification = text;
    identificationComplete_ = whole && !text.empty();
    size_t v = text.find(" V ");
    if (v == std::string::npos || v + 3 >= text.size()) return 0;
    size_t dot = text.find('.', v + 3);
    if (dot == std::string::npos || dot + 1 >= text.size()) return 0;
    unsigned major = static_cast<unsigned char>(text[dot - 1]);
    unsigned minor = static_cast<unsigned char>(text[dot + 1]);
    // Works on the character codes of the digits on either side of the dot. "1.7" gives 490 + 55 -
    // 16 = 529, whose low byte is 17, the value the reader tests for packet mode. "2.0" gives 532
    // and so 20, for which the result is 2 instead of 1.
    uint8_t version = uint8_t((10 * major + minor - 16) & 0xFF);
    uint16_t mark = firmwareMark.load(std::memory_order_relaxed);
    // The version goes into the high byte; the low byte keeps its value.
    firmwareMark.store(uint16_t((mark & 0x00FF) | (uint16_t(version) << 8)), std::memory_order_release);
    return version == 20 ? 2 : 1;
}

std::string CUsbDevice::GetIdentification() {
    // During a stream the stored text is returned and no request is sent.
    if (!running.load(std::memory_order_acquire)) ReadIdentification();
    return identification;
}

int16_t CUsbDevice::DefaultZeroOffset(unsigned input) const {
    // The block holds 4 bytes for each of 8 inputs, the zero offset first and the multiplier after
    // it: input 3 has them at bytes 12 and 14. The mask keeps the index inside the 32 bytes.
    const uint8_t* p = calibrationDefaults.data() + 4 * (input & 7);
    return int16_t(GetU16(p));
}

uint16_t CUsbDevice::DefaultMultiplier(unsigned input) const {
    const uint8_t* p = calibrationDefaults.data() + 4 * (input & 7) + 2;
    return GetU16(p);
}

bool CUsbDevice::SendConfiguration() {
    return Control(IOCTL_SCOPE_CONFIGURE, config.data(), CONFIG_BLOCK_BYTES, nullptr, 0);
}

bool CUsbDevice::ConfigureAnalog(uint32_t channels, const uint8_t slotInputs[8], uint16_t period) {
    config[0] = 1;
    config[1] = uint8_t(channels);
    // Two slots share a byte, the even slot in the low half: inputs 0, 1, 2, 3 become 0x10 and
    // 0x32. The period follows with its low byte first.
    for (int k = 0; k < 4; ++k)
        config[2 + k] = uint8_t((slotInputs[2 * k] & 0x0F) | ((slotInputs[2 * k + 1] & 0x0F) << 4));
    config[6] = uint8_t(period);
    config[7] = uint8_t(period >> 8);
    // Set before the block is sent, so that the reader already knows the format when data of the
    // new set-up arrives.
    analogMode.store(1, std::memory_order_release);
    return SendConfiguration();
}

bool CUsbDevice::ConfigureDigital(uint32_t channels, uint16_t period) {
    config[0] = 3;
    config[1] = channels != 4 ? 1 : 0;
    config[2] = uint8_t(period);
    config[3] = uint8_t(period >> 8);
    analogMode.store(0, std::memory_order_release);
    return SendConfiguration();
}

bool CUsbDevice::ReassignInputs(const uint8_t slotInputs[8]) {
    // This form carries no channel count, so the packed slots start at byte 1, not at byte 2 as in
    // ConfigureAnalog. The period and the analog flag are not touched.
    config[0] = 2;
    for (int k = 0; k < 4; ++k)
        config[1 + k] = uint8_t((slotInputs[2 * k] & 0x0F) | ((slotInputs[2 * k + 1] & 0x0F) << 4));
    return SendConfiguration();
}

bool CUsbDevice::Start(uint8_t* destBuffer, uint32_t destBytes, uint32_t quantum) {
    // A running stream keeps its present buffer and the new arguments are ignored. The caller must
    // keep the buffer valid until Stop has returned, as the reader writes into it directly.
    if (running.load(std::memory_order_acquire)) return true;
    if (!destBuffer || destBytes == 0) return false;
    if (!dataEvent) dataEvent = std::make_unique<Event>(Event::ResetMode::Auto, false);
    if (!readerDone_) readerDone_ = std::make_unique<Event>(Event::ResetMode::Manual, false);
    dest = destBuffer;
    destSize = destBytes;
    recording.store(0, std::memory_order_release);

    if (!Open()) {
        ShowMessage(IDS_CANNOT_OPEN_DEVICE, MessageIcon::Error);
        return false;
    }
    if (identification.empty()) ReadIdentification();

    config[0] = 0;
    if (!SendConfiguration()) {
        ShowMessage(IDS_DEVICE_NO_RESPONSE, MessageIcon::Error);
        Close();
        return false;
    }

    // Cleared before the request, because the driver may write to the ring and store an offset as
    // soon as it has the record.
    overlapped.offset.store(0, std::memory_order_relaxed);
    overlapped.offsetHigh.store(0, std::memory_order_relaxed);
    overlapped.event = dataEvent.get();
    dataEvent->Reset();
    uint8_t request[STREAM_REQUEST_BYTES];
    EncodeStreamRequest({RING_REQUEST_BYTES, quantum, ring.get()}, request);
    uint32_t returned = 0;
    // The reply overwrites the request in the same array; a reply of another size counts as a
    // failure.
    if (!Control(IOCTL_SCOPE_START_STREAM, request, STREAM_REQUEST_BYTES, request,
                 STREAM_REQUEST_BYTES, &returned, &overlapped) ||
        returned != STREAM_REQUEST_BYTES) {
        Close();
        return false;
    }
    // The driver may use less than the ring offered; the reader wraps at this length.
    ringLength = DecodeStreamRequest(request).ringSize;
    if (ringLength == 0 || ringLength > RING_REQUEST_BYTES) {
        // The reader would index past the ring.
        Control(IOCTL_SCOPE_ABORT, nullptr, 0, nullptr, 0);
        Close();
        return false;
    }

    readerDone_->Reset();
    // Set before the thread exists, so that the reader cannot see a cleared flag at its first
    // wake-up and leave at once.
    running.store(1, std::memory_order_release);
    try {
        readerThread = std::thread([this] {
            NameThisThread("tarvex-reader");
            ReaderThread(*this).Run();
            readerDone_->Set();
        });
    } catch (const std::system_error&) {
        // Without a thread nothing would empty the ring, so the steps so far are undone: flag,
        // stream, then port.
        running.store(0, std::memory_order_release);
        ShowMessage(IDS_CANNOT_CREATE_OBJECT, MessageIcon::Error);
        Control(IOCTL_SCOPE_ABORT, nullptr, 0, nullptr, 0);
        Close();
        return false;
    }
    SetTimeCriticalPriority(readerThread);
    return true;
}

// Must not be called from a sink's callback on the reader thread, which would then wait for itself
// and join itself.
void CUsbDevice::Stop() {
    if (running.load(std::memory_order_acquire)) {
        if (notice_) notice_->SetWaitCursor(true);
        running.store(0, std::memory_order_release);
        // Wakes the reader out of its wait so that it sees the cleared flag now and not up to a
        // second later.
        dataEvent->Set();
        readerDone_->Wait(kStopWait);
        if (notice_) notice_->SetWaitCursor(false);
    }
    // The wait above has a time limit but this has none: nothing below may run while the reader
    // can still use the ring, the configuration or the event.
    if (readerThread.joinable()) readerThread.join();
    config[0] = 0;
    if (IsOpen()) {
        SendConfiguration();
        SleepMs(20);
        Control(IOCTL_SCOPE_ABORT, nullptr, 0, nullptr, 0);
        Close();
    }
    overlapped.event = nullptr;
    // Goes last, after the stream has been aborted and the driver's record no longer points to it.
    // Start makes a new one.
    dataEvent.reset();
}

} // namespace tarvex
