#pragma once
// Simulated telephony: line devices whose results the test scripts (an
// initialisation that answers LINEERR_REINIT for a while, devices that fail
// to negotiate or open, voice and data calls, call records that ask for more
// room), and call-state changes the test delivers. Main thread.

#include "device/Telephony.h"

#include <map>
#include <set>

namespace tolvo {

class SimLineService final : public LineService {
public:
    struct Call {
        uint32_t mediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
        // The size the call's record needs; the answer grows by growBy on
        // every ask (a service that never has enough).
        uint32_t neededSize = CallInfoInitialSize;
        uint32_t growBy = 0;
    };

    uint32_t Initialize(
        std::u16string_view appName, WindowHandle window, uint32_t& deviceCount, uint32_t& apiVersion) override;
    uint32_t NegotiateApiVersion(uint32_t device, uint32_t low, uint32_t high, uint32_t& version) override;
    uint32_t Open(uint32_t device, uint32_t version, LineHandle& line) override;
    uint32_t GetCallInfo(CallHandle call, std::span<uint8_t> record) override;
    void Close(LineHandle line) override;
    void Shutdown() override;

    void SetDeviceCount(uint32_t count) { deviceCount_ = count; }
    // Initialize answers LINEERR_REINIT until the tick clock reaches `tick`.
    void SetReinitUntil(uint32_t tick) { reinitUntil_ = tick; }
    void FailNegotiation(uint32_t device) { negotiationFails_.insert(device); }
    void FailOpen(uint32_t device) { openFails_.insert(device); }
    void SetCall(CallHandle handle, Call call) { calls_[handle] = call; }
    // Posts a state change of a call to the window, as the service would.
    // False when not initialised (nothing is posted then).
    bool Deliver(uint32_t state, CallHandle call);

    bool Initialised() const { return window_ != NoWindow; }
    int InitializeAttempts() const { return initializeAttempts_; }
    const std::set<LineHandle>& OpenLines() const { return open_; }
    int CallInfoAsks() const { return callInfoAsks_; }
    uint32_t LargestRecord() const { return largestRecord_; }

private:
    WindowHandle window_ = NoWindow;
    uint32_t deviceCount_ = 1;
    uint32_t reinitUntil_ = 0;
    std::set<uint32_t> negotiationFails_;
    std::set<uint32_t> openFails_;
    std::map<CallHandle, Call> calls_;
    std::set<LineHandle> open_;
    LineHandle nextLine_ = 1;
    int initializeAttempts_ = 0;
    int callInfoAsks_ = 0;
    uint32_t largestRecord_ = 0;
};

} // namespace tolvo
