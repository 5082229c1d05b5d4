#include "device/Telephony.h"

#include "device/DeviceMessages.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Types.h"

#include <memory>
#include <new>

namespace tolvo {

namespace {

constexpr uint32_t ReinitRetryMs = 5000;
constexpr uint32_t ReinitPauseMs = 50;
constexpr uint32_t LineResetPeriodMs = 100;
constexpr uint32_t LineReopenPauseMs = 100;
constexpr uint32_t ResumeAfterCallMs = 3000;

} // namespace

CallHandler::CallHandler(MessageLoop& loop, LineService* service, CallHost& host, bool debugOn)
    : loop_(loop)
    , service_(service)
    , host_(host)
    , debugOn_(debugOn)
{
}

uint32_t CallHandler::OpenPhoneLines(std::u16string_view appName)
{
    if (!service_) {
        if (debugOn_)
            Log(u"TAPI: There are no devices available");
        return LINEERR_NODEVICE;
    }
    loop_.KillTimer(loop_.Window(), LineRetryTimer);
    reopening_ = false;
    appName_ = appName;
    openStartTick_ = GetTickCount();
    return TryOpenLines();
}

// One attempt; a service being restarted gets another on the retry timer
// until the five seconds are over.
uint32_t CallHandler::TryOpenLines()
{
    uint32_t deviceCount = 0;
    uint32_t apiVersion = LineApiHighVersion;
    const uint32_t result = service_->Initialize(appName_, loop_.Window(), deviceCount, apiVersion);
    if (result == LINEERR_REINIT && GetTickCount() - openStartTick_ <= ReinitRetryMs) {
        loop_.SetTimer(loop_.Window(), LineRetryTimer, ReinitPauseMs);
        return result;
    }
    if (result != 0) {
        if (debugOn_)
            Log(u"TAPI: Initialize Fails 0x%0X", result);
        service_->Shutdown();
        return result;
    }
    initialised_ = true;
    deviceCount_ = deviceCount;
    if (deviceCount == 0) {
        if (debugOn_)
            Log(u"TAPI: There are no devices available");
        return LINEERR_NODEVICE;
    }
    if (debugOn_)
        Log(u"TAPI: Initialized version 0x%0X", apiVersion);
    OpenLines(deviceCount, apiVersion);
    return 0;
}

void CallHandler::OpenLines(uint32_t deviceCount, uint32_t apiVersion)
{
    lines_.clear();
    for (uint32_t device = 0; device < deviceCount; ++device) {
        uint32_t version = 0;
        if (service_->NegotiateApiVersion(device, LineApiLowVersion, apiVersion, version) != 0)
            continue;
        LineHandle line = 0;
        if (const uint32_t error = service_->Open(device, version, line); error != 0) {
            if (debugOn_)
                Log(u"TAPI: Error 0x%0X", error);
            continue;
        }
        lines_.push_back(line);
    }
}

void CallHandler::ClosePhoneLines()
{
    if (!service_)
        return;
    loop_.KillTimer(loop_.Window(), LineRetryTimer);
    reopening_ = false;
    for (const LineHandle line : lines_)
        service_->Close(line);
    lines_.clear();
    if (initialised_)
        service_->Shutdown();
    initialised_ = false;
    deviceCount_ = 0;
}

// The record is cleared before every ask and may grow twice, up to
// CallInfoMaxSize, so that a service that keeps asking for more, or for
// too much, makes the call count as not a voice call.
bool CallHandler::IsVoiceCall(CallHandle call)
{
    if (!service_)
        return false;
    uint32_t size = CallInfoInitialSize;
    uint32_t mediaMode = 0;
    bool voice = false;
    for (int attempt = 0; attempt < CallInfoMaxAttempts; ++attempt) {
        std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[size]());
        if (!record)
            break;
        WriteLittleEndian32(record.get() + CallInfoTotalSizeOffset, size);
        if (service_->GetCallInfo(call, std::span<uint8_t>(record.get(), size)) != 0)
            break;
        const uint32_t needed = ReadLittleEndian32(record.get() + CallInfoNeededSizeOffset);
        // With 1328 bytes offered and 2000 needed, the next attempt offers 2000. A third answer
        // that still asks for more ends the loop with voice false.
        if (needed <= size) {
            mediaMode = ReadLittleEndian32(record.get() + CallInfoMediaModeOffset);
            // An exact match: a mode with further bits set doesn't count as voice.
            voice = mediaMode == LINEMEDIAMODE_INTERACTIVEVOICE;
            break;
        }
        if (needed > CallInfoMaxSize)
            break;
        size = needed;
    }
    if (debugOn_)
        Log(u"TAPI: IsVoiceCall=0x%0X MediaMode=0x%0X", voice ? 1 : 0, mediaMode);
    return voice;
}

bool CallHandler::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_LINE_CALLSTATE: {
        const CallStateMessage change = CallStateMessage::Unpack(wParam, lParam);
        OnCallState(change.state, change.call);
        return true;
    }
    case WM_LINE_DEVICES_CHANGED:
        loop_.SetTimer(loop_.Window(), LineResetTimer, LineResetPeriodMs);
        return true;
    default:
        return false;
    }
}

void CallHandler::OnCallState(uint32_t state, CallHandle call)
{
    switch (state) {
    case LINECALLSTATE_OFFERING:
        // A call the lines announce again (opened anew while it rings)
        // neither wakes the device nor hides the window a second time.
        if (!calls_.contains(call)) {
            host_.WakeDevice();
            host_.SendToBackground();
            OnCallStarted(call);
            calls_[call] = false;
        }
        if (debugOn_)
            Log(u"prev play %d", wasPlaying_ ? 1 : 0);
        break;
    case LINECALLSTATE_CONNECTED:
    case LINECALLSTATE_ONHOLD:
        // A call first seen talking or held began before the lines opened
        // (or the service restarted during it): it pauses like a new one.
        if (!calls_.contains(call) && IsVoiceCall(call)) {
            OnCallStarted(call);
            calls_[call] = false;
        }
        break;
    case LINECALLSTATE_DIALING:
        if (!calls_.contains(call) && IsVoiceCall(call)) {
            OnCallStarted(call);
            calls_[call] = true;
        }
        break;
    case LINECALLSTATE_DISCONNECTED:
        OnCallEnded(call);
        break;
    default:
        break;
    }
}

// A new call pauses music that plays. The first call of a run of
// overlapping ones decides whether its end resumes music; a pending resume
// is cancelled and its answer kept.
void CallHandler::OnCallStarted(CallHandle call)
{
    (void)call;
    // Read before the timer is killed, as the answer is needed below. Example: call A pauses music
    // and ends, and B starts within the 3000 ms; the set is empty and music is paused, yet the
    // flag stays true, so B's end resumes it.
    const bool resumePending = loop_.TimerRunning(loop_.Window(), ResumeAfterCallTimer);
    if (resumePending)
        loop_.KillTimer(loop_.Window(), ResumeAfterCallTimer);
    if (host_.MusicState() == PlayerState::Playing) {
        wasPlaying_ = true;
        host_.TogglePlayPause();
    } else if (calls_.empty() && !resumePending) {
        wasPlaying_ = false;
    }
}

// A call that is not a voice call resets the lines. Whatever the call, the
// end of the last call in progress resumes music that a call paused.
void CallHandler::OnCallEnded(CallHandle call)
{
    // A failed information request also counts as not voice, and so leads to a line reset.
    const bool voice = IsVoiceCall(call);
    const bool tracked = calls_.erase(call) != 0;
    if (!voice)
        loop_.SetTimer(loop_.Window(), LineResetTimer, LineResetPeriodMs);
    // The end of a call that was never tracked, such as a dialled data call, can't trigger a
    // resume.
    if (tracked && calls_.empty())
        ResumeAfterCall();
}

void CallHandler::ResumeAfterCall()
{
    if (wasPlaying_)
        loop_.SetTimer(loop_.Window(), ResumeAfterCallTimer, ResumeAfterCallMs);
}

void CallHandler::FollowMusic(PlayerState state)
{
    if (!wasPlaying_ || (state != PlayerState::Playing && state != PlayerState::Starting))
        return;
    wasPlaying_ = false;
    loop_.KillTimer(loop_.Window(), ResumeAfterCallTimer);
}

// Resumes only what the call paused: music the user started again in the
// meantime is left as the user has it (FollowMusic).
void CallHandler::OnResumeTimer()
{
    // Killing the timer first makes it fire once per arming.
    loop_.KillTimer(loop_.Window(), ResumeAfterCallTimer);
    wasPlaying_ = false;
    // The state is checked because a toggle would pause playing music or start stopped music.
    if (calls_.empty() && host_.MusicState() == PlayerState::Paused)
        host_.TogglePlayPause();
}

// The lines close now and open again a pause later, on the retry timer.
void CallHandler::ResetLines()
{
    loop_.KillTimer(loop_.Window(), LineResetTimer);
    ClosePhoneLines();
    reopening_ = true;
    loop_.SetTimer(loop_.Window(), LineRetryTimer, LineReopenPauseMs);
}

void CallHandler::OnRetryTimer()
{
    loop_.KillTimer(loop_.Window(), LineRetryTimer);
    if (reopening_)
        OpenPhoneLines(ProgramName);
    else if (service_)
        TryOpenLines();
}

bool CallHandler::OnTimer(uint32_t id)
{
    switch (id) {
    case LineResetTimer:
        ResetLines();
        return true;
    case ResumeAfterCallTimer:
        OnResumeTimer();
        return true;
    case LineRetryTimer:
        OnRetryTimer();
        return true;
    default:
        return false;
    }
}

} // namespace tolvo
