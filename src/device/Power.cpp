/*
 * Carries power notifications from raw byte records to the display, battery bar and keep-awake
 * handling. Records pushed into PowerNotificationQueue are taken out by PowerThread, decoded and
 * posted as window messages, which PowerManager::OnMessage turns into battery state, timers and
 * the display flag. The queue is the only part here with a lock; PowerManager has none and relies
 * on messages and timers reaching it on one thread. TakePowerRequests has to run before
 * FollowMusic, SwitchDisplay or the keep-awake timer can have their effect, since it sets the
 * flags and the period they use.
 */
#include "device/Power.h"

#include "device/DeviceMessages.h"
#include "graphics/Surface.h"
#include "platform/ByteOrder.h"
#include "platform/Log.h"

#include <algorithm>

namespace tolvo {

namespace {

constexpr size_t RecordHeader = 12;
// The power-information data: five 32-bit times, then the AC line status,
// the battery flag, the battery percent and the backup battery's two bytes,
// padded to 28 bytes.
constexpr uint32_t PowerInfoLength = 28;
// Stands in for a suspend timeout of 0, in seconds, so that a missing value does not win the
// minimum in KeepAwakePeriodMs.
constexpr uint32_t MissingSuspendTimeout = 999;
constexpr int64_t ShortestKeepAwakeMs = 1000;
constexpr int64_t LongestKeepAwakeMs = 0x7FFFFFFF;

const Pixel LightBar = PackRgb(230, 230, 230);
const Pixel LowBar = PackRgb(230, 0, 0);
const Pixel ChargingBar = PackRgb(0, 230, 20);
constexpr uint8_t LowBatteryPercent = 20;
constexpr uint8_t PulseOnBattery = 28;
constexpr uint8_t PulseCharging = 32;

std::vector<uint8_t> RecordOf(uint32_t message, uint32_t flags, uint32_t length)
{
    // The header is three little-endian 32-bit fields: message, flags and data length. The data
    // starts out zeroed, so an encoder writes only the bytes it cares about.
    std::vector<uint8_t> record(RecordHeader + length, 0);
    WriteLittleEndian32(record.data(), message);
    WriteLittleEndian32(record.data() + 4, flags);
    WriteLittleEndian32(record.data() + 8, length);
    return record;
}

} // namespace

std::vector<uint8_t> EncodeTransitionRecord(uint32_t flags)
{
    // The data is the new state's name; the program reads only the flags.
    std::vector<uint8_t> record = RecordOf(PBT_TRANSITION, flags, 4);
    // Two UTF-16 little-endian units whose high bytes stay zero, without a terminator. The data
    // must not be empty, as DecodePowerRecord rejects a transition of length 0.
    record[RecordHeader] = 'o';
    record[RecordHeader + 2] = 'n';
    return record;
}

std::vector<uint8_t> EncodePowerInfoRecord(uint8_t acLineStatus, uint8_t percent, uint8_t batteryFlag)
{
    std::vector<uint8_t> record = RecordOf(PBT_POWERINFOCHANGE, 0, PowerInfoLength);
    record[PowerInfoAcOffset] = acLineStatus;
    record[PowerInfoFlagOffset] = batteryFlag;
    record[PowerInfoPercentOffset] = percent;
    return record;
}

std::optional<PowerEvent> DecodePowerRecord(std::span<const uint8_t> record)
{
    if (record.size() < RecordHeader)
        return std::nullopt;
    const uint32_t message = ReadLittleEndian32(record.data());
    const uint32_t flags = ReadLittleEndian32(record.data() + 4);
    // Held in 64 bits so that adding the header cannot wrap: a length of 0xFFFFFFFF plus 12 would
    // be 11 in 32 bits and pass the size check. Bytes after the stated length are allowed and
    // ignored.
    const uint64_t length = ReadLittleEndian32(record.data() + 8);
    if (RecordHeader + length > record.size())
        return std::nullopt;
    PowerEvent event;
    if (message == PBT_TRANSITION) {
        if (length == 0)
            return std::nullopt;
        event.kind = PowerEvent::Kind::Transition;
        event.flags = flags;
        return event;
    }
    if (message == PBT_POWERINFOCHANGE) {
        // The percent is the last of the three bytes read, so a record that reaches it holds the
        // other two as well.
        if (RecordHeader + length <= PowerInfoPercentOffset)
            return std::nullopt;
        event.kind = PowerEvent::Kind::PowerInfo;
        event.acLineStatus = record[PowerInfoAcOffset];
        event.batteryFlag = record[PowerInfoFlagOffset];
        event.percent = record[PowerInfoPercentOffset];
        return event;
    }
    return std::nullopt;
}

void PowerNotificationQueue::Push(std::span<const uint8_t> record)
{
    // An oversized record, or one that finds the queue full, is dropped without a report; the
    // records already waiting are kept.
    if (record.size() > MaxPowerRecord)
        return;
    {
        std::lock_guard lock(mutex_);
        if (records_.size() >= Capacity)
            return;
        records_.emplace_back(record.begin(), record.end());
    }
    changed_.notify_one();
}

bool PowerNotificationQueue::Wait(std::vector<uint8_t>& record)
{
    std::unique_lock lock(mutex_);
    // The predicate covers a record or a stop that came before the wait began, as well as spurious
    // wake-ups.
    changed_.wait(lock, [this] { return stopped_ || !records_.empty(); });
    // A stop wins over waiting records: they are not handed out, and `record` is left alone.
    if (stopped_)
        return false;
    record = std::move(records_.front());
    records_.pop_front();
    return true;
}

void PowerNotificationQueue::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

void PowerNotificationQueue::Reset()
{
    std::lock_guard lock(mutex_);
    stopped_ = false;
}

bool PowerThread::Start(PowerNotificationQueue& queue, WindowHandle window)
{
    // One thread at a time: a second Start is refused until Stop has joined the first.
    if (thread_.joinable())
        return false;
    queue_ = &queue;
    // Clears the stop flag of an earlier run before the thread exists; otherwise its first Wait
    // would return false and the thread would end at once. The thread uses the queue by reference,
    // so the queue must live until Stop returns.
    queue.Reset();
    thread_ = std::thread([&queue, window] {
        std::vector<uint8_t> record;
        while (queue.Wait(record)) {
            const std::optional<PowerEvent> event = DecodePowerRecord(record);
            // A record that does not decode is skipped; ending the loop here would lose all later
            // notifications.
            if (!event)
                continue;
            if (event->kind == PowerEvent::Kind::Transition)
                PostMessage(window, PowerTransitionMessage { event->flags });
            else
                PostMessage(window, PowerInfoMessage { event->percent, event->acLineStatus, event->batteryFlag });
        }
    });
    return true;
}

void PowerThread::Stop()
{
    if (!thread_.joinable())
        return;
    // The queue is stopped first because the thread may be blocked in Wait, and the join would
    // then never return.
    queue_->Stop();
    thread_.join();
}

uint32_t KeepAwakePeriodMs(uint32_t batterySuspendSeconds, uint32_t acSuspendSeconds)
{
    const uint32_t battery = batterySuspendSeconds == 0 ? MissingSuspendTimeout : batterySuspendSeconds;
    const uint32_t ac = acSuspendSeconds == 0 ? MissingSuspendTimeout : acSuspendSeconds;
    // One second less than the shorter timeout, so the idle timer is reset before it runs out: 300
    // and 0 seconds give min(300, 999) - 1 = 299 seconds, or 299000 ms. A timeout of 1 would give
    // 0 and is raised to 1000 ms. The signed 64-bit product keeps huge timeouts from overflowing
    // before the clamp.
    const int64_t periodMs = (static_cast<int64_t>(std::min(battery, ac)) - 1) * 1000;
    return static_cast<uint32_t>(std::clamp(periodMs, ShortestKeepAwakeMs, LongestKeepAwakeMs));
}

PowerManager::PowerManager(
    MessageLoop& loop, PowerService* service, PowerConditions& conditions, PowerSettings settings)
    : loop_(loop)
    , service_(service)
    , conditions_(conditions)
    , settings_(settings)
{
    MakeColour(batteryColour_, 1, LightBar, 1);
}

void PowerManager::ReadPowerStatus()
{
    // Without a service the default status is used and the battery counts as absent.
    const BatteryStatus status = service_ ? service_->ReadBattery() : BatteryStatus {};
    const uint8_t powerFlag = status.acLineStatus != 0 ? 1 : 0;
    const uint8_t percent = status.percent > 100 ? 100 : status.percent;
    batteryPresent_ = service_ && status.batteryFlag != BatteryFlagNoBattery;
    UpdateBattery(percent, powerFlag);
}

void PowerManager::TakePowerRequests(Registry& registry)
{
    // Both flags can be true only with a service, so code that has checked either one uses
    // service_ without a null check. Keep that if their conditions change.
    lcdOffSupported_ = service_ && service_->DisplayPowerSupported();
    requestsTaken_ = !settings_.safeMode && service_ != nullptr;
    uint32_t battery = 0;
    uint32_t ac = 0;
    RegistryGetDword(registry, RegistryRoot::LocalMachine, PowerTimeoutsKey, u"BattSuspendTimeout", battery);
    RegistryGetDword(registry, RegistryRoot::LocalMachine, PowerTimeoutsKey, u"ACSuspendTimeout", ac);
    keepAwakePeriodMs_ = KeepAwakePeriodMs(battery, ac);
    if (settings_.debugOn)
        Log(u"suspendTimout %d", keepAwakePeriodMs_);
}

// A paused or stopped player lets the system suspend, as a desktop player
// does: the request is held only while music plays.
void PowerManager::FollowMusic(bool playing)
{
    const bool hold = requestsTaken_ && playing;
    // Acts on changes only, so repeated calls with the same state hold or release once. Getting
    // past this line also means service_ is set: a hold needs requestsTaken_, and a release needs
    // an earlier hold.
    if (hold == awakeHeld_)
        return;
    awakeHeld_ = hold;
    service_->HoldAwake(hold);
    if (settings_.debugOn)
        Log(hold ? u"keep awake" : u"may sleep");
}

void PowerManager::GiveBackPowerRequests()
{
    // Releases a request still held; with the flag then cleared, a later FollowMusic(true) holds
    // nothing until TakePowerRequests runs again.
    FollowMusic(false);
    requestsTaken_ = false;
}

void PowerManager::UpdateBattery(uint8_t percent, uint8_t powerFlag)
{
    if (settings_.debugOn)
        Log(u"Battery:%d %d", percent, powerFlag);
    batteryPercent_ = percent;
    powerSource_ = powerFlag;
    // Up to and including 20 percent the bar is red, but the external-power colour set below
    // replaces it: at 15 percent on external power it is green.
    MakeColour(batteryColour_, 1, percent <= LowBatteryPercent ? LowBar : LightBar, 1);
    if (powerFlag == 1) {
        MakeColour(batteryColour_, 1, ChargingBar, 1);
        batteryPulse_ = PulseCharging;
        if (percent == 100)
            powerSource_ = ExternalFull;
    } else {
        batteryPulse_ = PulseOnBattery;
    }
}

void PowerManager::ArmLcdOffTimers()
{
    if (settings_.debugOn)
        Log(u"Set off LCD timers");
    // Both timers are armed whatever the power source is now; OnLcdOffTimer compares the source
    // when one fires, so plugging in or out needs no new arming. A setting of 0 seconds arms no
    // timer, and 30 gives 30000 ms.
    const WindowHandle window = loop_.Window();
    if (settings_.offLcdSeconds != 0)
        loop_.SetTimer(window, BatteryLcdOffTimer, settings_.offLcdSeconds * 1000u);
    if (settings_.acOffLcdSeconds != 0)
        loop_.SetTimer(window, AcLcdOffTimer, settings_.acOffLcdSeconds * 1000u);
}

void PowerManager::StopLcdOffTimers()
{
    loop_.KillTimer(loop_.Window(), BatteryLcdOffTimer);
    loop_.KillTimer(loop_.Window(), AcLcdOffTimer);
}

void PowerManager::StartKeepAwakeTimer() { loop_.SetTimer(loop_.Window(), KeepAwakeTimer, keepAwakePeriodMs_); }

void PowerManager::SwitchDisplay(bool off)
{
    if (!lcdOffSupported_) {
        if (settings_.debugOn)
            Log(u"h/w not support off LCD");
        return;
    }
    service_->SetDisplayPower(!off);
    lcdOff_ = off;
    if (settings_.debugOn)
        Log(u"Off LCD %d", off ? 4 : 1);
}

void PowerManager::WakeDisplay()
{
    // lcdOff_ stays set here; the transition to the on state clears it and arms the timers again.
    if (lcdOff_ && lcdOffSupported_)
        service_->SetDisplayPower(true);
}

bool PowerManager::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_POWER_TRANSITION:
        OnTransition(PowerTransitionMessage::Unpack(wParam, lParam).flags);
        return true;
    case WM_POWER_INFO: {
        const PowerInfoMessage info = PowerInfoMessage::Unpack(wParam, lParam);
        batteryPresent_ = info.batteryFlag != BatteryFlagNoBattery;
        UpdateBattery(info.percent, info.acLineStatus);
        return true;
    }
    default:
        return false;
    }
}

void PowerManager::OnTransition(uint32_t flags)
{
    if (settings_.debugOn)
        Log(u"Power State: 0x%0X LCD %d", flags, lcdOff_ ? 1 : 0);
    // The on state is recognised by these four bits alone, so other bits may be set beside them.
    // The idle and unattended states must match the whole value.
    if ((flags & 0xF0000) == POWER_STATE_ON) {
        lcdOff_ = false;
        if (settings_.debugOn)
            Log(u"LCD ON");
        ArmLcdOffTimers();
    } else if (flags == POWER_STATE_IDLE) {
        lcdOff_ = true;
    } else if (flags == POWER_STATE_UNATTENDED) {
        // The idle timer is reset at once because the first keep-awake tick comes only after a
        // full period.
        if (service_)
            service_->ResetIdleTimer();
        StartKeepAwakeTimer();
        lcdOff_ = true;
    }
}

bool PowerManager::OnTimer(uint32_t id)
{
    switch (id) {
    // This timer is left running and resets the idle timer at each tick, unlike the two display
    // timers, which are killed when they fire.
    case KeepAwakeTimer:
        if (service_)
            service_->ResetIdleTimer();
        return true;
    case BatteryLcdOffTimer:
        OnLcdOffTimer(id, OnBattery);
        return true;
    case AcLcdOffTimer:
        OnLcdOffTimer(id, Charging);
        return true;
    default:
        return false;
    }
}

void PowerManager::OnLcdOffTimer(uint32_t id, uint8_t source)
{
    // Killed before the conditions are looked at, so each arming gives one attempt: if the music
    // is paused at that moment, the display stays on until ArmLcdOffTimers runs again.
    loop_.KillTimer(loop_.Window(), id);
    if (powerSource_ == source && !lcdOff_ && conditions_.MusicPlaying() && conditions_.InForeground())
        SwitchDisplay(true);
}

} // namespace tolvo
