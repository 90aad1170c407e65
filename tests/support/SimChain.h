#pragma once
// The acquisition chain on the simulated instrument: run control, device link
// and scope object, with a live buffer, stopped and left idle at the end.
#include <memory>

#include "acquisition/RunControl.h"
#include "device/sim/SimInstrument.h"
#include "platform/Settings.h"
#include "support/FakePort.h"

namespace tarvex::test {

struct SimChain {
    explicit SimChain(SimConfig config = SimConfig{}, ScopeView* view = nullptr)
        : port(std::make_unique<SimInstrument>(std::move(config))),
          scope(&profile, view),
          device(*port, &sink, &scope, &notice),
          run(device, scope, &notice),
          buffer(new uint8_t[LIVE_WINDOW_BYTES]()) {}
    ~SimChain() {
        run.StopAcquisition();
        scope.SetMode({});
    }

    MemorySettingsStore profile;
    RecordingSink sink;
    RecordingNotice notice;
    std::unique_ptr<SimInstrument> port;
    CScopeWnd scope;
    CUsbDevice device;
    CRunControl run;
    std::unique_ptr<uint8_t[]> buffer;
};

} // namespace tarvex::test
