#pragma once
// Call handling: music pauses when a call comes in or a voice call goes out,
// and resumes three seconds after the last call ends when a call paused it.
//
// A LineService is the telephony system (ModemManager or oFono over D-Bus, or
// a simulated one): line devices that are opened for monitoring, and call
// state changes that it posts to the main window as WM_LINE_CALLSTATE. The
// CallHandler runs on the main thread and owns the lines, the calls in
// progress and the two call timers.
//
// Overlapping calls: the handler keeps the set of calls in progress. The
// first call decides whether music was playing; a later one keeps that
// answer (and pauses music the user started during the call). Music resumes
// only when the last call in progress has ended, and a call that starts
// while the resume is pending cancels it. So a second call neither loses
// the resume nor lets music start while a call is still going on.

#include "device/DeviceMessages.h"
#include "engine/SourceKind.h"
#include "platform/MessageLoop.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo {

using LineHandle = uint32_t;

inline constexpr uint32_t LINECALLSTATE_OFFERING = 0x2;
inline constexpr uint32_t LINECALLSTATE_DIALING = 0x10;
inline constexpr uint32_t LINECALLSTATE_CONNECTED = 0x100;
inline constexpr uint32_t LINECALLSTATE_ONHOLD = 0x400;
inline constexpr uint32_t LINECALLSTATE_DISCONNECTED = 0x4000;
inline constexpr uint32_t LINEMEDIAMODE_INTERACTIVEVOICE = 0x4;
inline constexpr uint32_t LINEERR_INVALCALLHANDLE = 0x80000018;
inline constexpr uint32_t LINEERR_NODEVICE = 0x80000042;
inline constexpr uint32_t LINEERR_NOMEM = 0x80000044;
inline constexpr uint32_t LINEERR_REINIT = 0x80000052;
inline constexpr uint32_t LineApiLowVersion = 0x10003;
inline constexpr uint32_t LineApiHighVersion = 0x20000;

// The call-information record: 32-bit fields, little endian as the machine
// stores them. The caller sets the total size; the service sets the size it
// needs and, when the record is big enough, the rest.
inline constexpr size_t CallInfoTotalSizeOffset = 0;
inline constexpr size_t CallInfoNeededSizeOffset = 4;
inline constexpr size_t CallInfoUsedSizeOffset = 8;
inline constexpr size_t CallInfoMediaModeOffset = 32;
inline constexpr uint32_t CallInfoInitialSize = 1328;
inline constexpr uint32_t CallInfoMaxSize = 64 * 1024;
inline constexpr int CallInfoMaxAttempts = 3;

class LineService {
public:
    virtual ~LineService() = default;
    // Starts posting call-state changes to `window`. 0 with the number of
    // line devices and the service's API version, or an error
    // (LINEERR_REINIT while the service is being restarted).
    virtual uint32_t Initialize(
        std::u16string_view appName, WindowHandle window, uint32_t& deviceCount, uint32_t& apiVersion)
        = 0;
    virtual uint32_t NegotiateApiVersion(uint32_t device, uint32_t low, uint32_t high, uint32_t& version) = 0;
    // Opens a device for monitoring voice calls. 0 with the line, or an error.
    virtual uint32_t Open(uint32_t device, uint32_t version, LineHandle& line) = 0;
    // Fills the record (see above) for a call. 0 or an error.
    virtual uint32_t GetCallInfo(CallHandle call, std::span<uint8_t> record) = 0;
    virtual void Close(LineHandle line) = 0;
    // Stops posting. Harmless when not initialised.
    virtual void Shutdown() = 0;
};

// What the call handling asks of the program. Main thread.
class CallHost {
public:
    virtual ~CallHost() = default;
    virtual PlayerState MusicState() = 0;
    // Pauses music when it plays, resumes (or starts) it otherwise.
    virtual void TogglePlayPause() = 0;
    // An incoming call: the device wakes fully.
    virtual void WakeDevice() = 0;
    // An incoming call: the program goes to the background so that the
    // phone's call screen is in front.
    virtual void SendToBackground() = 0;
};

class CallHandler {
public:
    // `service` may be null: no telephony, no lines.
    CallHandler(MessageLoop& loop, LineService* service, CallHost& host, bool debugOn);
    CallHandler(const CallHandler&) = delete;
    CallHandler& operator=(const CallHandler&) = delete;
    ~CallHandler() { ClosePhoneLines(); }

    // 0, or the error that left the program without call handling. A
    // service being restarted (LINEERR_REINIT) is asked again on a timer,
    // 50 ms apart for up to 5 s, so the window never waits for it; until
    // then the answer is LINEERR_REINIT.
    uint32_t OpenPhoneLines(std::u16string_view appName);
    void ClosePhoneLines();
    bool IsVoiceCall(CallHandle call);

    // True when the message or timer was the call handling's.
    bool OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    bool OnTimer(uint32_t id);
    // After every message: music heard again while a call paused it (during
    // the call, or before its resume) was the user's doing, and from then on
    // the end of the call leaves the music as the user has it.
    void FollowMusic(PlayerState state);

    bool Initialised() const { return initialised_; }
    const std::vector<LineHandle>& Lines() const { return lines_; }
    size_t CallsInProgress() const { return calls_.size(); }
    bool WasPlaying() const { return wasPlaying_; }

private:
    uint32_t TryOpenLines();
    void OpenLines(uint32_t deviceCount, uint32_t apiVersion);
    void OnCallState(uint32_t state, CallHandle call);
    void OnCallStarted(CallHandle call);
    void OnCallEnded(CallHandle call);
    void ResumeAfterCall();
    void OnResumeTimer();
    void ResetLines();
    void OnRetryTimer();

    MessageLoop& loop_;
    LineService* service_;
    CallHost& host_;
    bool debugOn_;
    std::u16string appName_;
    uint32_t openStartTick_ = 0; // the first attempt of the current opening
    bool reopening_ = false; // the lines were closed for a reset; they open on the retry timer
    bool initialised_ = false;
    uint32_t deviceCount_ = 0;
    std::vector<LineHandle> lines_; // the opened ones, packed
    std::map<CallHandle, bool> calls_; // in progress; true for an outgoing call
    bool wasPlaying_ = false;
};

} // namespace tolvo
