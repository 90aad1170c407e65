// Arbitrary text compiled and run as VBScript with a fake "Host" that answers
// every member: running ends (a watchdog interrupts it after 50 ms) with a
// result, never a crash, and an error always has a number and a text.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "scripting/vbscript/VbScript.h"

namespace vbs = tarvex::vbs;

namespace {

class FakeHost : public vbs::Object {
public:
    vbs::Value Invoke(vbs::Interp& in, int32_t member, const std::string& name, vbs::Value* args, size_t n,
                      const vbs::Value* put) override {
        // A non-null `put` marks an assignment, so setting any member fails with 438. Nothing is
        // returned after Raise in the default case, so it must not come back.
        if (put) in.Raise(438, name);
        // Arguments are read as the real members read them.
        for (size_t k = 0; k < n; ++k) {
            // Only the conversion itself is exercised; its result and `ok` are dropped.
            bool ok;
            (void)in.ToWhole(args[k], ok);
        }
        switch (member) {
        case vbs::kDataType:
        case vbs::kGetChannelName: return vbs::Value::Str(u"ANA");
        case vbs::kChannels: return vbs::Value::Int(2);
        case vbs::kNumberOfSamples:
        case vbs::kFrequency: return vbs::Value::Long(100);
        // A Long second argument of 4 gives 2.0; a missing one or another type gives 1.5.
        case vbs::kValueAt: return vbs::Value::Dbl(n > 1 && args[1].t == vbs::VT::Long ? args[1].i * 0.5 : 1.5);
        case vbs::kValuesAt: {
            // The script picks the array size only from 0 to 999; 1000 or -1 gives 3 elements,
            // which bounds the allocation.
            vbs::Value r = in.NewArray(n > 2 && args[2].IsIntegral() && args[2].i >= 0 && args[2].i < 1000 ? args[2].i : 3);
            for (vbs::Value& v : static_cast<vbs::ArrBox*>(r.p)->v) v = vbs::Value::Dbl(0.25);
            return r;
        }
        case vbs::kReportOut:
            if (n > 0 && args[0].t != vbs::VT::Null) {
                const std::u16string s = in.ToStr(args[0]);
                reported += s.size();
            }
            return vbs::Value();
        case vbs::kCreateConfigure: return vbs::Value::Obj(new FakeHost);
        case vbs::kSynchBy: return vbs::Value::Long(-1);
        case vbs::kHasChannelInversion:
        case vbs::kSetMarker:
        case vbs::kConfigure: return vbs::Value::Bool(true);
        case vbs::kGetValue: return n > 0 ? args[0] : vbs::Value();
        case vbs::kAddItem: return vbs::Value();
        default: in.Raise(438, name);
        }
    }
    size_t reported = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 14) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    vbs::Program program;
    vbs::VbError error;
    if (!vbs::Compile(text, program, error)) return 0;
    // Declared outside the interpreter's block, because the interpreter gets a bare pointer to
    // this object.
    vbs::Value host = vbs::Value::Obj(new FakeHost);
    std::atomic<bool> abort{false};
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers a run that finished before the wait began, and keeps a spurious
        // wakeup from ending the wait early.
        if (!cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) abort.store(true);
    });
    vbs::Interp::Result r;
    {
        vbs::Interp interp(program, static_cast<vbs::Object*>(host.p), &abort);
        r = interp.Run(error);
    }
    {
        // Setting `done` under the mutex keeps the notification from falling between the
        // watchdog's check and its sleep, which would cost the full 50 ms.
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    // The thread uses these locals by reference, and destroying an unjoined thread would terminate
    // the process.
    watchdog.join();
    if (r == vbs::Interp::Result::Error && (error.number == 0 || error.description.empty())) __builtin_trap();
    // Tested after the interpreter's block closes, so its destruction is covered too.
    if (vbs::tlsStringUnits < 0) __builtin_trap();
    return 0;
}
