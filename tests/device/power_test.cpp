#include "DeviceFixture.h"

#include "engine/PlayerMessages.h"
#include "graphics/Surface.h"
#include "platform/ByteOrder.h"

#include <gtest/gtest.h>

using namespace tolvo;

namespace {

TEST(KeepAwakePeriod, IsOneSecondLessThanTheShorterTimeoutWithinBounds)
{
    struct Case {
        uint32_t battery, ac, expectedMs;
    };
    const Case cases[] = {
        { 60, 300, 59000 },
        { 300, 60, 59000 },
        { 0, 0, 998000 }, // both missing count as 999
        { 0, 120, 119000 },
        { 1, 0, 1000 }, // would be 0: a timer firing without pause
        { 2, 2, 1000 },
        { 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF }, // would overflow 32 bits
        { 2147484, 0, 998000 },
        { 2147484, 2147484, 2147483000 },
        { 2147485, 2147490, 0x7FFFFFFF },
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeepAwakePeriodMs(c.battery, c.ac), c.expectedMs) << c.battery << " " << c.ac;
}

TEST(PowerRecords, OnlyCompleteRecordsDecode)
{
    // The variants below are patched by offset: the message type is at byte 0, the data length at
    // byte 8, the data starts at byte 12 and the percentage is byte 34.
    std::vector<uint8_t> info = EncodePowerInfoRecord(1, 57);
    std::vector<uint8_t> cut(info.begin(), info.begin() + 34); // the percent byte did not arrive
    std::vector<uint8_t> lying = info;
    WriteLittleEndian32(lying.data() + 8, 60); // claims more than arrived
    std::vector<uint8_t> shortLength = info;
    WriteLittleEndian32(shortLength.data() + 8, 20); // data ends before byte 34
    // Length and size agree here, 12 header bytes and no data, so the record has to be refused for
    // its missing flags and not for a wrong length.
    std::vector<uint8_t> emptyTransition = EncodeTransitionRecord(POWER_STATE_ON);
    WriteLittleEndian32(emptyTransition.data() + 8, 0);
    emptyTransition.resize(12);
    std::vector<uint8_t> other = info;
    WriteLittleEndian32(other.data(), 2);

    struct Case {
        const char* name;
        // A reference, so the vectors above must outlive the table.
        const std::vector<uint8_t>& record;
        bool decodes;
    };
    const Case cases[] = {
        { "power info", info, true },
        { "cut at 34 bytes", cut, false },
        { "length beyond the bytes", lying, false },
        { "length short of the percent", shortLength, false },
        { "transition without data", emptyTransition, false },
        { "another message", other, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodePowerRecord(c.record).has_value(), c.decodes) << c.name;

    const std::optional<PowerEvent> event = DecodePowerRecord(info);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, PowerEvent::Kind::PowerInfo);
    EXPECT_EQ(event->acLineStatus, 1);
    EXPECT_EQ(event->percent, 57);
    const std::optional<PowerEvent> transition = DecodePowerRecord(EncodeTransitionRecord(POWER_STATE_IDLE));
    ASSERT_TRUE(transition);
    EXPECT_EQ(transition->flags, POWER_STATE_IDLE);
}

TEST_F(DeviceTest, BatteryValuesSetSourceColourAndPulse)
{
    Start();
    struct Case {
        uint8_t percent, flag, source;
        Pixel colour;
        uint8_t pulse, level;
    };
    const Case cases[] = {
        { 20, 0, OnBattery, PackRgb(230, 0, 0), 28, 20 }, { 21, 0, OnBattery, PackRgb(230, 230, 230), 28, 21 },
        { 0, 0, OnBattery, PackRgb(230, 0, 0), 28, 0 }, { 50, 1, Charging, PackRgb(0, 230, 20), 32, 50 },
        { 100, 1, ExternalFull, PackRgb(0, 230, 20), 32, 100 },
        { 255, 255, 255, PackRgb(230, 230, 230), 28, 100 }, // unknown, stored as it came
    };
    for (const Case& c : cases) {
        PostMessage(loop_.Window(), WM_BATTERY_STATUS, c.percent, c.flag);
        loop_.PumpPending();
        const PowerManager& power = device_->Power();
        EXPECT_EQ(power.PowerSource(), c.source) << int(c.percent);
        EXPECT_EQ(power.BatteryPercent(), c.percent);
        EXPECT_EQ(power.BatteryLevel(), c.level);
        EXPECT_EQ(power.BatteryColour().colour, c.colour) << int(c.percent);
        EXPECT_EQ(power.BatteryPulse(), c.pulse);
    }
}

TEST_F(DeviceTest, StartUpMapsUnknownBatteryValues)
{
    power_.SetBattery({ PowerUnknown, PowerUnknown }); // nothing known
    Start();
    EXPECT_EQ(device_->Power().PowerSource(), ExternalFull);
    EXPECT_EQ(device_->Power().BatteryPercent(), 100);
    EXPECT_TRUE(device_->Power().BatteryPresent());
}

// A desktop on mains has no battery to draw; one that appears later (or
// values from another program) has.
TEST_F(DeviceTest, BatteryPresenceFollowsTheSystem)
{
    power_.SetBattery({ 1, PowerUnknown, BatteryFlagNoBattery });
    Start();
    EXPECT_FALSE(device_->Power().BatteryPresent());
    Start({}, false);
    EXPECT_FALSE(device_->Power().BatteryPresent()); // no power service at all

    power_.SetBattery({ 1, PowerUnknown, BatteryFlagNoBattery });
    Start();
    power_.Notifications().Push(EncodePowerInfoRecord(0, 80));
    ASSERT_TRUE(DispatchUntil([this] { return device_->Power().BatteryPresent(); }));
    EXPECT_EQ(device_->Power().BatteryPercent(), 80);
    power_.Notifications().Push(EncodePowerInfoRecord(1, PowerUnknown, BatteryFlagNoBattery));
    ASSERT_TRUE(DispatchUntil([this] { return !device_->Power().BatteryPresent(); }));
    PostMessage(loop_.Window(), WM_BATTERY_STATUS, 40, 0);
    loop_.PumpPending();
    EXPECT_TRUE(device_->Power().BatteryPresent());
}

// The system may suspend whenever music does not play: the request is
// taken when playback starts and given back when it pauses, stops or the
// program ends.
TEST_F(DeviceTest, SleepIsHeldOnlyWhileMusicPlays)
{
    Start();
    EXPECT_FALSE(power_.AwakeHeld());
    const struct {
        PlayerState state;
        bool held;
    } steps[] = {
        { PlayerState::Starting, true },
        { PlayerState::Playing, true },
        { PlayerState::Paused, false },
        { PlayerState::Playing, true },
        { PlayerState::Stopped, false },
        { PlayerState::Playing, true },
    };
    for (const auto& step : steps) {
        music_.state = step.state;
        PostMessage(loop_.Window(), PlayerStateMessage { step.state });
        loop_.PumpPending();
        EXPECT_EQ(power_.AwakeHeld(), step.held) << static_cast<int>(step.state);
    }
    EXPECT_EQ(power_.AwakeRequests(), 3); // Starting to Playing holds on
    device_->Shutdown();
    EXPECT_FALSE(power_.AwakeHeld());
    device_->FollowMusic();
    EXPECT_FALSE(power_.AwakeHeld()); // nothing is taken after the end

    SimPowerService safe;
    DeviceSetup setup;
    setup.power.safeMode = true;
    StartWith(setup, DeviceBackends { &safe, nullptr, nullptr }, music_);
    device_->FollowMusic(); // playing, in safe mode
    device_->Shutdown();
    EXPECT_EQ(safe.AwakeRequests(), 0);
    EXPECT_TRUE(device_->Power().LcdOffSupported()); // the display-off timers still work
}

// Music started without a touch or key (a headset, the desktop's controls)
// still lets the display go off OffLCD seconds later.
TEST_F(DeviceTest, MusicThatStartsArmsTheDisplayCountdown)
{
    power_.SetBattery({ 0, 50 });
    Start();
    Advance(30000); // the countdown of the start ran out with nothing playing
    EXPECT_FALSE(device_->Power().LcdOff());
    music_.state = PlayerState::Playing;
    PostMessage(loop_.Window(), PlayerStateMessage { PlayerState::Playing });
    loop_.PumpPending();
    Advance(24999);
    EXPECT_FALSE(device_->Power().LcdOff());
    Advance(1);
    EXPECT_TRUE(device_->Power().LcdOff());
    EXPECT_FALSE(power_.DisplayOn());
}

TEST_F(DeviceTest, KeepAwakeTimerTellsTheSystemTheUserIsActive)
{
    // The timeouts are in seconds. The smaller one, 60, gives 59000 ms, so the first reset comes
    // one second before the system would suspend.
    registry_.SetMachineValue(PowerTimeoutsKey, u"BattSuspendTimeout", RegistryValue::Dword(60));
    registry_.SetMachineValue(PowerTimeoutsKey, u"ACSuspendTimeout", RegistryValue::Dword(300));
    Start();
    EXPECT_EQ(device_->Power().KeepAwakePeriod(), 59000u);
    Advance(58999);
    EXPECT_EQ(power_.IdleResets(), 0);
    Advance(1);
    EXPECT_EQ(power_.IdleResets(), 1);
}

// The display-off countdown, by power source and player state.
TEST_F(DeviceTest, DisplayGoesOffAfterIdleTimeOnlyWhereItShould)
{
    struct Case {
        const char* name;
        uint8_t percent, flag;
        PlayerState state;
        bool foreground;
        uint8_t acOffSeconds;
        bool supported;
        // Measured in steps of one second, as the loop below looks at the display after each
        // Advance(1000).
        int64_t offAfterMs; // 0: stays on
    };
    const Case cases[] = {
        { "battery, playing", 60, 0, PlayerState::Playing, true, 0, true, 25000 },
        { "battery, paused", 60, 0, PlayerState::Paused, true, 0, true, 0 },
        { "battery, in the background", 60, 0, PlayerState::Playing, false, 0, true, 0 },
        { "charging without ACOffLCD", 60, 1, PlayerState::Playing, true, 0, true, 0 },
        { "charging with ACOffLCD 10", 60, 1, PlayerState::Playing, true, 10, true, 10000 },
        { "full on external power", 100, 1, PlayerState::Playing, true, 10, true, 0 },
        { "no display switching", 60, 0, PlayerState::Playing, true, 0, false, 0 },
    };
    for (const Case& c : cases) {
        SimPowerService power;
        // The simulated status takes the power flag first and the percentage second, the reverse
        // of the table.
        power.SetBattery({ c.flag, c.percent });
        power.SetDisplaySupported(c.supported);
        FakeMusic music;
        music.state = c.state;
        music.foreground = c.foreground;
        DeviceSetup setup;
        setup.power.offLcdSeconds = 25;
        setup.power.acOffLcdSeconds = c.acOffSeconds;
        StartWith(setup, DeviceBackends { &power, nullptr, nullptr }, music);
        const int64_t start = clock_.NowMs();
        int64_t offAt = 0;
        // Stops at the first switch-off; offAt still 0 after 60 seconds means that the display
        // stayed on.
        for (int second = 0; second < 60 && offAt == 0; ++second) {
            Advance(1000);
            if (!power.DisplayOn())
                offAt = clock_.NowMs() - start;
        }
        EXPECT_EQ(offAt, c.offAfterMs) << c.name;
        EXPECT_EQ(device_->Power().LcdOff(), c.offAfterMs != 0) << c.name;
        // The device was built on this pass's power and music, so it has to go before they leave
        // scope.
        device_.reset();
    }
}

// The key moves the switch-off from 25 s to 45 s: at 20000 + 24999 ms the display is still on, one
// millisecond later it is off.
TEST_F(DeviceTest, InputRestartsTheCountdownAndWakesTheDisplay)
{
    power_.SetBattery({ 0, 80 });
    music_.state = PlayerState::Playing;
    Start();
    Advance(20000);
    PostMessage(loop_.Window(), WM_KEYDOWN, 0x26, 0); // a key at 20 s restarts the 25 s
    Advance(24999);
    EXPECT_TRUE(power_.DisplayOn());
    Advance(1);
    EXPECT_FALSE(power_.DisplayOn());
    EXPECT_TRUE(device_->Power().LcdOff());

    // A touch switches it on; the system's "on" clears the flag and re-arms.
    PostMessage(loop_.Window(), WM_LBUTTONDOWN, 0, 0);
    ASSERT_TRUE(DispatchUntil([this] { return !device_->Power().LcdOff(); }));
    EXPECT_TRUE(power_.DisplayOn());
    EXPECT_TRUE(loop_.TimerRunning(loop_.Window(), BatteryLcdOffTimer));
}

TEST_F(DeviceTest, PowerNotificationsReachTheMainThreadAsMessages)
{
    power_.SetBattery({ 0, 80 });
    Start();
    std::vector<uint8_t> cut = EncodePowerInfoRecord(1, 99);
    cut.resize(33);
    power_.Notifications().Push(cut); // ignored: too short
    power_.Notifications().Push(EncodePowerInfoRecord(0, 20));
    // Waits for any change from 80 instead of for 20, so that a value taken from the cut record
    // would end the wait and fail the next check.
    ASSERT_TRUE(DispatchUntil([this] { return device_->Power().BatteryPercent() != 80; }));
    EXPECT_EQ(device_->Power().BatteryPercent(), 20);
    EXPECT_EQ(device_->Power().BatteryColour().colour, PackRgb(230, 0, 0));

    power_.Notifications().Push(EncodePowerInfoRecord(1, 21)); // charging
    ASSERT_TRUE(DispatchUntil([this] { return device_->Power().BatteryPercent() == 21; }));
    EXPECT_EQ(device_->Power().PowerSource(), Charging);
    EXPECT_EQ(device_->Power().BatteryPulse(), 32);

    // Taken just before the push, because resets made earlier in the test must not count.
    const int resets = power_.IdleResets();
    power_.Notifications().Push(EncodeTransitionRecord(POWER_STATE_UNATTENDED));
    ASSERT_TRUE(DispatchUntil([this] { return device_->Power().LcdOff(); }));
    EXPECT_EQ(power_.IdleResets(), resets + 1);
    EXPECT_TRUE(loop_.TimerRunning(loop_.Window(), KeepAwakeTimer));
}

} // namespace
