#include "storage/WaveStream.h"

#include "platform/FileIo.h"

#include "storage/Inflate.h"
#include "storage/MwfFormat.h"
#include "storage/Progress.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TARVEX_CLMUL_CRC 1
#endif

namespace tarvex {

namespace {

constexpr size_t BUFFER_BYTES = 65536;      // output buffer of the writer
constexpr size_t INPUT_BYTES = 1 << 20;     // input buffer of the reader: fewer, longer decode calls
constexpr size_t PIECE_BYTES = 65536;       // one progress step
constexpr size_t JOB_PIECES = 16;           // pieces one worker deflates in one go
constexpr size_t WINDOW_BYTES = 32768;      // deflate history, preset for each job
constexpr size_t TRAILER_BYTES = 8;
constexpr size_t CRC_POST_BYTES = 512 << 10; // bytes handed to the CRC helper at once
constexpr uInt MAX_CALL_BYTES = 1u << 30;   // zlib counts in 32 bits

// ---------------------------------------------------------------------------
// CRC-32

#ifdef TARVEX_CLMUL_CRC
// Folds 64-byte blocks with carry-less multiplication into one 128-bit value
// that has the same remainder as the whole input, then lets the table code
// finish that value and the tail. The constants are x^(4*128+32), x^(4*128-32),
// x^(128+32) and x^(128-32) modulo the polynomial, bit-reflected.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Load16(const uint8_t* q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32Clmul(uint32_t crc, const uint8_t* p, size_t n)
{
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i x0 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(int(~crc)));
    __m128i x1 = Load16(p + 16);
    __m128i x2 = Load16(p + 32);
    __m128i x3 = Load16(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        x0 = Fold(x0, k1k2, Load16(p));
        x1 = Fold(x1, k1k2, Load16(p + 16));
        x2 = Fold(x2, k1k2, Load16(p + 32));
        x3 = Fold(x3, k1k2, Load16(p + 48));
    }
    x0 = Fold(x0, k3k4, x1);
    x0 = Fold(x0, k3k4, x2);
    x0 = Fold(x0, k3k4, x3);
    for (; n >= 16; p += 16, n -= 16)
        x0 = Fold(x0, k3k4, Load16(p));
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x0);
    // The folded value stands for the input with the register preset to zero.
    uint32_t c = uint32_t(crc32(0xFFFFFFFFul, rest, 16));
    return uint32_t(crc32(c, p, uInt(n)));
}

// The same with 512-bit registers: four accumulators of four lanes fold 256
// bytes a round (distance 2048 bits), then the lanes fold into one.
#define TARVEX_WIDE __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

TARVEX_WIDE inline __m512i Fold64(__m512i x, __m512i k, __m512i next)
{
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                     0x96);
}

TARVEX_WIDE uint32_t Crc32WideClmul(uint32_t crc, const uint8_t* p, size_t n)
{
    const __m512i k2048 = _mm512_set_epi64(0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a, 0x1322d1430,
                                           0x11542778a, 0x1322d1430, 0x11542778a);
    const __m512i k512 = _mm512_set_epi64(0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4, 0x1c6e41596,
                                          0x154442bd4, 0x1c6e41596, 0x154442bd4);
    __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(~crc))));
    __m512i x1 = _mm512_loadu_si512(p + 64);
    __m512i x2 = _mm512_loadu_si512(p + 128);
    __m512i x3 = _mm512_loadu_si512(p + 192);
    p += 256;
    n -= 256;
    for (; n >= 256; p += 256, n -= 256) {
        x0 = Fold64(x0, k2048, _mm512_loadu_si512(p));
        x1 = Fold64(x1, k2048, _mm512_loadu_si512(p + 64));
        x2 = Fold64(x2, k2048, _mm512_loadu_si512(p + 128));
        x3 = Fold64(x3, k2048, _mm512_loadu_si512(p + 192));
    }
    x0 = Fold64(x0, k512, x1);
    x0 = Fold64(x0, k512, x2);
    x0 = Fold64(x0, k512, x3);
    for (; n >= 64; p += 64, n -= 64)
        x0 = Fold64(x0, k512, _mm512_loadu_si512(p));
    // Lanes 0, 1, 2 fold over 384, 256 and 128 bits onto lane 3.
    const __m512i kLanes = _mm512_set_epi64(0, 0, 0x0ccaa009e, 0x1751997d0, 0x15a546366, 0x0f1da05aa, 0x174359406,
                                            0x03db1ecdc);
    const __m512i y = _mm512_xor_si512(_mm512_clmulepi64_epi128(x0, kLanes, 0x00),
                                       _mm512_clmulepi64_epi128(x0, kLanes, 0x11));
    alignas(64) uint8_t lanes[128];
    _mm512_store_si512(lanes, x0);
    _mm512_store_si512(lanes + 64, y);
    __m128i r = _mm_xor_si128(Load16(lanes + 48), Load16(lanes + 64));
    r = _mm_xor_si128(r, _mm_xor_si128(Load16(lanes + 80), Load16(lanes + 96)));
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    for (; n >= 16; p += 16, n -= 16)
        r = Fold(r, k3k4, Load16(p));
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), r);
    const uint32_t c = uint32_t(crc32(0xFFFFFFFFul, rest, 16));
    return uint32_t(crc32(c, p, uInt(n)));
}

bool HasWideClmul()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq") &&
                            __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

bool HasClmul()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

// ---------------------------------------------------------------------------
// Modes and file I/O

struct Mode {
    bool write = false;
    int level = Z_DEFAULT_COMPRESSION;
    int strategy = Z_DEFAULT_STRATEGY;
};

bool ParseMode(const char* text, Mode& mode)
{
    if (!text)
        return false;
    if (text[0] == 'r' && text[1] == '\0') {
        mode.write = false;
        return true;
    }
    if (text[0] != 'w' || text[1] < '0' || text[1] > '9')
        return false;
    mode.write = true;
    mode.level = text[1] - '0';
    const char* p = text + 2;
    if (*p == 'f') {
        mode.strategy = Z_FILTERED;
        ++p;
    } else if (*p == 'h') {
        mode.strategy = Z_HUFFMAN_ONLY;
        ++p;
    }
    return *p == '\0';
}

ssize_t ReadSome(int fd, uint8_t* p, size_t n)
{
    for (;;) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

int InitDeflate(z_stream& z, const Mode& mode)
{
    z = z_stream{};
    return deflateInit2(&z, mode.level, Z_DEFLATED, -15, 8, mode.strategy);
}

// ---------------------------------------------------------------------------
// CRC-32 of a reader's output beside the reading thread. Ranges are posted in
// order and the helper thread works through them from the front. Take, at the
// end of a member, computes every range that is not done yet itself (one the
// helper is still busy with counts from whoever finishes first) and combines
// them in order: the reading thread never waits for a helper that gets no
// processor time, it then just does the work in line.

class CrcHelper {
public:
    explicit CrcHelper(uint32_t start) : start_(start) { thread_ = std::thread([this] { Run(); }); }
    ~CrcHelper()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    CrcHelper(const CrcHelper&) = delete;
    CrcHelper& operator=(const CrcHelper&) = delete;

    void Post(const uint8_t* p, size_t n)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ranges_.push_back({p, n, 0, false});
        }
        cv_.notify_all();
    }

    // The CRC-32 of everything posted since the last Take; the next member
    // starts at zero.
    uint32_t Take()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const size_t count = ranges_.size();
        next_ = count; // the helper takes no more of these
        for (size_t i = count; i-- > 0;) {
            if (ranges_[i].done)
                continue;
            const Range r = ranges_[i];
            lock.unlock();
            const uint32_t c = WaveCrc32(0, r.p, r.n);
            lock.lock();
            Store(i, c);
        }
        uLong crc = start_;
        for (const Range& r : ranges_)
            crc = crc32_combine(crc, r.crc, z_off_t(r.n));
        ranges_.clear();
        next_ = 0;
        ++generation_;
        start_ = 0;
        return uint32_t(crc);
    }

private:
    struct Range {
        const uint8_t* p;
        size_t n;
        uint32_t crc;
        bool done;
    };

    void Store(size_t i, uint32_t c)
    {
        if (!ranges_[i].done) {
            ranges_[i].crc = c;
            ranges_[i].done = true;
        }
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return quit_ || next_ < ranges_.size(); });
            if (quit_)
                return;
            const size_t i = next_++;
            const uint64_t generation = generation_;
            const Range r = ranges_[i];
            lock.unlock();
            const uint32_t c = WaveCrc32(0, r.p, r.n);
            lock.lock();
            if (generation == generation_)
                Store(i, c);
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Range> ranges_;
    size_t next_ = 0;         // first range the helper has not taken
    uint64_t generation_ = 0; // counts the members taken
    uint32_t start_;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace

uint32_t WaveCrc32(uint32_t crc, const uint8_t* data, size_t size)
{
#ifdef TARVEX_CLMUL_CRC
    if (size >= 1024 && HasWideClmul())
        return Crc32WideClmul(crc, data, size);
    if (size >= 256 && HasClmul())
        return Crc32Clmul(crc, data, size);
#endif
    while (size > 0) {
        const uInt n = uInt(std::min<size_t>(size, MAX_CALL_BYTES));
        crc = uint32_t(crc32(crc, data, n));
        data += n;
        size -= n;
    }
    return crc;
}

const char* CompressionMode(int levelChoice)
{
    switch (levelChoice) {
    case 0: return "w1";
    case 2: return "w9";
    default: return "w6";
    }
}

// ---------------------------------------------------------------------------
// WaveStream

struct WaveStream::Impl {
    enum class Phase { Data, Trailer, Done };

    int fd = -1;
    bool writer = false;
    bool failed = false;
    bool closed = false;
    z_stream z{};
    bool zReady = false;
    std::unique_ptr<uint8_t[]> buffer;

    // CRC-32 and length of the current member.
    uint32_t crc = 0;
    uint32_t length = 0;

    // Reader: unread input is buffer[inPos, inPos + inHave).
    std::unique_ptr<RawInflater> inflater;
    size_t inPos = 0;
    size_t inHave = 0;
    uint64_t remaining = UINT64_MAX;
    bool inputEnd = false;
    Phase phase = Phase::Data;
    bool memberStarted = false;
    uint8_t trailer[TRAILER_BYTES] = {};
    size_t trailerHave = 0;
    std::unique_ptr<CrcHelper> helper;
    const uint8_t* pendingPtr = nullptr;
    size_t pendingLen = 0;

    ~Impl()
    {
        helper.reset();
        if (zReady)
            deflateEnd(&z);
        if (fd >= 0)
            ::close(fd);
    }

    bool FlushOut()
    {
        const size_t have = BUFFER_BYTES - z.avail_out;
        z.next_out = buffer.get();
        z.avail_out = uInt(BUFFER_BYTES);
        return WriteFull(fd, buffer.get(), have);
    }

    // Tops the input buffer up when fewer bytes than the decoder wants in
    // hand are left; false on a read error.
    bool Fill()
    {
        if (inHave >= RawInflater::LOOKAHEAD || inputEnd)
            return true;
        std::memmove(buffer.get(), buffer.get() + inPos, inHave);
        inPos = 0;
        while (inHave < RawInflater::LOOKAHEAD && !inputEnd) {
            const size_t want = size_t(std::min<uint64_t>(INPUT_BYTES - inHave, remaining));
            const ssize_t r = want == 0 ? 0 : ReadSome(fd, buffer.get() + inHave, want);
            if (r < 0)
                return false;
            if (r == 0) {
                inputEnd = true;
                break;
            }
            remaining -= uint64_t(r);
            inHave += size_t(r);
        }
        return true;
    }

    void AddOutput(const uint8_t* p, size_t n)
    {
        if (n == 0)
            return;
        length += uint32_t(n);
        if (!helper) {
            crc = WaveCrc32(crc, p, n);
            return;
        }
        if (pendingLen != 0 && pendingPtr + pendingLen == p) {
            pendingLen += n;
        } else {
            PostPending();
            pendingPtr = p;
            pendingLen = n;
        }
        if (pendingLen >= CRC_POST_BYTES)
            PostPending();
    }

    void PostPending()
    {
        if (pendingLen != 0)
            helper->Post(pendingPtr, pendingLen);
        pendingLen = 0;
    }

    uint32_t TakeMemberCrc()
    {
        uint32_t c = crc;
        if (helper) {
            PostPending();
            c = helper->Take();
        }
        crc = 0;
        length = 0;
        return c;
    }
};

WaveStream::WaveStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WaveStream::~WaveStream()
{
    Close();
}

std::unique_ptr<WaveStream> WaveStream::Open(int fd, const char* modeText)
{
    Mode mode;
    if (!ParseMode(modeText, mode)) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    if (!mode.write)
        return OpenReader(fd, UINT64_MAX);
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    impl->writer = true;
    if (fd < 0 || InitDeflate(impl->z, mode) != Z_OK)
        return nullptr; // Impl closes fd
    impl->zReady = true;
    impl->buffer.reset(new uint8_t[BUFFER_BYTES]);
    impl->z.next_out = impl->buffer.get();
    impl->z.avail_out = uInt(BUFFER_BYTES);
    return std::unique_ptr<WaveStream>(new WaveStream(std::move(impl)));
}

std::unique_ptr<WaveStream> WaveStream::OpenReader(int fd, uint64_t limit)
{
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    impl->remaining = limit;
    impl->buffer.reset(new uint8_t[INPUT_BYTES]);
    impl->inflater = std::make_unique<RawInflater>();
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<WaveStream>(new WaveStream(std::move(impl)));
}

size_t WaveStream::Write(const uint8_t* data, size_t count)
{
    Impl& s = *impl_;
    if (!s.writer || s.closed || s.failed || count == 0)
        return 0;
    size_t accepted = 0;
    while (accepted < count && !s.failed) {
        const uInt chunk = uInt(std::min<size_t>(count - accepted, MAX_CALL_BYTES));
        s.z.next_in = const_cast<Bytef*>(data + accepted);
        s.z.avail_in = chunk;
        for (;;) {
            if (s.z.avail_out == 0 && !s.FlushOut()) {
                s.failed = true;
                break;
            }
            const int r = deflate(&s.z, Z_SYNC_FLUSH);
            if (r == Z_STREAM_ERROR) {
                s.failed = true;
                break;
            }
            if (s.z.avail_out != 0)
                break; // all input taken and flushed into the buffer
        }
        const size_t taken = chunk - s.z.avail_in;
        s.crc = WaveCrc32(s.crc, data + accepted, taken);
        s.length += uint32_t(taken);
        accepted += taken;
        s.z.avail_in = 0;
    }
    return accepted;
}

size_t WaveStream::Read(uint8_t* buffer, size_t count)
{
    Impl& s = *impl_;
    if (s.writer || s.closed)
        return 0;
    size_t done = 0;
    while (!s.failed && s.phase != Impl::Phase::Done) {
        if (s.phase == Impl::Phase::Data && done == count)
            break;
        if (!s.Fill()) {
            s.failed = true;
            break;
        }
        if (s.phase == Impl::Phase::Data) {
            if (s.inHave == 0 && s.inputEnd) {
                // The input ends: cleanly between members, a damage inside one.
                if (s.memberStarted)
                    s.failed = true;
                else
                    s.phase = Impl::Phase::Done;
                break;
            }
            s.memberStarted = true;
            const uint8_t* in = s.buffer.get() + s.inPos;
            uint8_t* out = buffer + done;
            const RawInflater::Status r = s.inflater->Decode(in, in + s.inHave, s.inputEnd, out, buffer + count);
            const size_t taken = size_t(in - (s.buffer.get() + s.inPos));
            s.inPos += taken;
            s.inHave -= taken;
            const size_t produced = size_t(out - (buffer + done));
            s.AddOutput(buffer + done, produced);
            done += produced;
            if (r == RawInflater::Status::End) {
                s.phase = Impl::Phase::Trailer;
                s.trailerHave = 0;
            } else if (r == RawInflater::Status::Error) {
                s.failed = true;
            } else if (taken == 0 && produced == 0 && done < count &&
                       (s.inHave >= RawInflater::LOOKAHEAD || s.inputEnd)) {
                s.failed = true; // the decoder promises progress here; never spin
            }
        } else {
            const size_t take = std::min(TRAILER_BYTES - s.trailerHave, s.inHave);
            std::memcpy(s.trailer + s.trailerHave, s.buffer.get() + s.inPos, take);
            s.inPos += take;
            s.inHave -= take;
            s.trailerHave += take;
            if (s.trailerHave < TRAILER_BYTES) {
                if (s.inputEnd)
                    s.failed = true; // a trailer cut short
                continue;
            }
            // The stored length is not checked: the CRC-32 covers the data.
            if (GetU32(s.trailer) != s.TakeMemberCrc()) {
                s.failed = true;
                break;
            }
            s.inflater->Reset();
            s.memberStarted = false;
            s.phase = Impl::Phase::Data;
        }
    }
    return done;
}

void WaveStream::OverlapCrc()
{
    Impl& s = *impl_;
    if (s.writer || s.closed || s.helper)
        return;
    try {
        s.helper = std::make_unique<CrcHelper>(s.crc);
    } catch (const std::system_error&) {
        // No thread to spare: the CRC-32 stays on the reading thread.
    }
}

bool WaveStream::Failed() const
{
    return impl_->failed;
}

int WaveStream::Close()
{
    Impl& s = *impl_;
    if (s.closed)
        return s.failed ? -1 : 0;
    s.closed = true;
    if (s.writer && !s.failed) {
        for (;;) {
            if (s.z.avail_out == 0 && !s.FlushOut()) {
                s.failed = true;
                break;
            }
            const int r = deflate(&s.z, Z_FINISH);
            if (r == Z_STREAM_END)
                break;
            if (r != Z_OK && (r != Z_BUF_ERROR || s.z.avail_out != 0)) {
                s.failed = true;
                break;
            }
        }
        if (!s.failed && s.z.avail_out < TRAILER_BYTES && !s.FlushOut())
            s.failed = true;
        if (!s.failed) {
            PutU32(s.z.next_out, s.crc);
            PutU32(s.z.next_out + 4, s.length);
            s.z.next_out += TRAILER_BYTES;
            s.z.avail_out -= uInt(TRAILER_BYTES);
            if (!s.FlushOut())
                s.failed = true;
        }
    }
    s.helper.reset();
    if (s.zReady) {
        deflateEnd(&s.z);
        s.zReady = false;
    }
    if (::close(s.fd) != 0 && s.writer)
        s.failed = true;
    s.fd = -1;
    return s.failed ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Parallel writer: jobs of up to 16 pieces (1 MB) are deflated by workers and
// the calling thread, each job with the 32 KB before it as preset dictionary
// and ended with a sync flush (the last one with Z_FINISH), so that the jobs
// joined in order form one raw deflate stream. The calling thread also writes
// them in order, combines their CRCs and steps the progress.

namespace {

struct Job {
    std::unique_ptr<uint8_t[]> out;
    size_t capacity = 0;
    size_t used = 0;
    uint32_t crc = 0;
    bool ok = false;
    bool ready = false;
};

bool DeflateJob(z_stream& z, const uint8_t* data, uint64_t start, size_t len, bool last, Job& job)
{
    if (deflateReset(&z) != Z_OK)
        return false;
    const size_t dict = size_t(std::min<uint64_t>(start, WINDOW_BYTES));
    if (dict != 0 && deflateSetDictionary(&z, data + start - dict, uInt(dict)) != Z_OK)
        return false;
    const size_t bound = size_t(deflateBound(&z, uLong(len))) + 64;
    if (job.capacity < bound) {
        job.out.reset(new uint8_t[bound]);
        job.capacity = bound;
    }
    z.next_in = const_cast<Bytef*>(data + start);
    z.next_out = job.out.get();
    z.avail_out = uInt(job.capacity);
    // Piece by piece, so that the CRC-32 reads each piece while deflate has
    // just brought it into the cache.
    uint32_t crc = 0;
    for (size_t at = 0;;) {
        const size_t n = std::min(PIECE_BYTES, len - at);
        const bool end = at + n == len;
        const int flush = !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        z.avail_in = uInt(n);
        for (;;) {
            const int r = deflate(&z, flush);
            if (r == Z_STREAM_ERROR)
                return false;
            if (last && end ? r == Z_STREAM_END : (z.avail_in == 0 && (!end || z.avail_out != 0)))
                break;
            if (z.avail_out != 0)
                return false; // no progress with room left
            const size_t used = job.capacity;
            std::unique_ptr<uint8_t[]> bigger(new uint8_t[2 * job.capacity]);
            std::memcpy(bigger.get(), job.out.get(), used);
            job.out = std::move(bigger);
            job.capacity *= 2;
            z.next_out = job.out.get() + used;
            z.avail_out = uInt(job.capacity - used);
        }
        crc = WaveCrc32(crc, data + start + at, n);
        at += n;
        if (end)
            break;
    }
    job.used = job.capacity - z.avail_out;
    job.crc = crc;
    return true;
}

class ParallelPacker {
public:
    ParallelPacker(const uint8_t* data, uint64_t size, uint64_t jobs) : data_(data), size_(size), jobs_(jobs) {}

    ~ParallelPacker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            t.join();
        for (auto& one : streams_)
            deflateEnd(&one.z);
    }

    // `threads` deflate, the calling thread among them: each has its own
    // deflate state; the others are started here.
    bool Start(const Mode& mode, unsigned threads)
    {
        streams_.resize(threads);
        for (auto& one : streams_) {
            if (InitDeflate(one.z, mode) != Z_OK) {
                streams_.resize(size_t(&one - streams_.data()));
                return false;
            }
        }
        slots_.resize(2 * size_t(threads) + 2);
        for (unsigned i = 1; i < threads; ++i) {
            try {
                threads_.emplace_back([this, i] { Work(streams_[i].z); });
            } catch (const std::system_error&) {
                break; // fewer helpers; with none the calling thread deflates alone
            }
        }
        return true;
    }

    // Waits for job j. Meanwhile the calling thread deflates the next job
    // nobody has taken yet, so that no core waits while it only writes.
    // Null on failure.
    Job* Get(uint64_t j)
    {
        Job& job = slots_[j % slots_.size()];
        std::unique_lock<std::mutex> lock(mutex_);
        while (!job.ready) {
            if (next_ < jobs_ && next_ < written_ + slots_.size())
                RunNext(streams_[0].z, lock);
            else
                cv_.wait(lock);
        }
        return job.ok ? &job : nullptr;
    }

    void Release(uint64_t j)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[j % slots_.size()].ready = false;
            written_ = j + 1;
        }
        cv_.notify_all();
    }

    size_t Length(uint64_t j) const { return size_t(std::min<uint64_t>(JobBytes(), size_ - j * JobBytes())); }
    static constexpr uint64_t JobBytes() { return uint64_t(PIECE_BYTES) * JOB_PIECES; }

private:
    void Work(z_stream& z)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || next_ >= jobs_ || next_ < written_ + slots_.size(); });
            if (stop_ || next_ >= jobs_)
                return;
            RunNext(z, lock);
        }
    }

    // Takes the next job and deflates it with the lock released.
    void RunNext(z_stream& z, std::unique_lock<std::mutex>& lock)
    {
        const uint64_t j = next_++;
        Job& job = slots_[j % slots_.size()];
        lock.unlock();
        const bool ok = DeflateJob(z, data_, j * JobBytes(), Length(j), j + 1 == jobs_, job);
        lock.lock();
        job.ok = ok;
        job.ready = true;
        cv_.notify_all();
    }

    const uint8_t* data_;
    uint64_t size_;
    uint64_t jobs_;
    // deflate updates its z_stream all the time: one cache line pair each, so
    // that threads do not share lines.
    struct alignas(128) Stream {
        z_stream z;
    };
    std::vector<Stream> streams_;
    std::vector<Job> slots_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t next_ = 0;
    uint64_t written_ = 0;
    bool stop_ = false;
};

} // namespace

uint64_t WriteWaveStreamParallel(int fd, const uint8_t* data, uint64_t size, const char* modeText,
                                 ProgressSink* progress, unsigned threads)
{
    Mode mode;
    if (!ParseMode(modeText, mode) || !mode.write || (size != 0 && !data))
        return 0;
    const uint64_t jobs = size == 0 ? 1 : (size + ParallelPacker::JobBytes() - 1) / ParallelPacker::JobBytes();
    if (threads == 0)
        threads = std::max(2u, std::thread::hardware_concurrency());
    threads = unsigned(std::min<uint64_t>({threads, 16, jobs}));

    ParallelPacker packer(data, size, jobs);
    if (!packer.Start(mode, threads))
        return 0;
    uLong crc = crc32(0, nullptr, 0);
    uint64_t streamBytes = 0;
    for (uint64_t j = 0; j < jobs; ++j) {
        const Job* job = packer.Get(j);
        if (!job || !WriteFull(fd, job->out.get(), job->used))
            return 0;
        const size_t len = packer.Length(j);
        crc = crc32_combine(crc, job->crc, z_off_t(len));
        streamBytes += job->used;
        packer.Release(j);
        for (uint64_t at = j * ParallelPacker::JobBytes(); at < j * ParallelPacker::JobBytes() + len;
             at += PIECE_BYTES) {
            if (progress && !progress->Step(int(at * 100 / size))) {
                errno = ECANCELED;
                return 0;
            }
        }
    }
    uint8_t trailer[TRAILER_BYTES];
    PutU32(trailer, uint32_t(crc));
    PutU32(trailer + 4, uint32_t(size));
    if (!WriteFull(fd, trailer, TRAILER_BYTES))
        return 0;
    return streamBytes + TRAILER_BYTES;
}

} // namespace tarvex
