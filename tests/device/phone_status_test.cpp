/*
 * Checks how a phone status display turns registry values and window messages into an operator
 * text, a signal level, status icons and a clock text. The Read calls take the state from the
 * registry, while OnMessage applies a single change, and both must lead to the same result. The
 * store tests then put a PhoneStateStore behind the registry: Set changes what the keys answer at
 * once and posts a message for each kind of change, which the window sees when the loop is pumped.
 */
#include "DeviceFixture.h"

#include <gtest/gtest.h>

using namespace tolvo;

namespace {

class PhoneStatusTest : public ::testing::Test {
protected:
    // The result goes on reading registry_, so a test may write values after this call and then
    // have them read.
    PhoneStatus Make()
    {
        PhoneStatusSetup setup;
        setup.flightModeText = u"Flight mode";
        setup.noServiceText = u"No service";
        return PhoneStatus(registry_, setup);
    }
    void SetMachine(std::u16string_view key, std::u16string_view name, uint32_t value)
    {
        registry_.SetMachineValue(key, name, RegistryValue::Dword(value));
    }

    Registry registry_;
};

TEST_F(PhoneStatusTest, OperatorTextFollowsRadioAndName)
{
    // An empty optional means that the value is missing from the registry, which is not the same
    // as a value of 0: status 0 is a working phone, no status is no telephony.
    struct Case {
        const char* name;
        std::optional<uint32_t> status;
        std::optional<std::u16string> operatorName;
        std::u16string text;
        int32_t x;
    };
    const std::u16string longest(MaxOperatorName, u'x');
    // The order of precedence: without a status the text is a single space whatever the name says,
    // then flight mode (0x10) hides the name, and only then does the name count. A name one
    // character over the limit is treated as no name, not cut short.
    const Case cases[] = {
        { "flight mode wins", 0x10, u"Tele", u"Flight mode", NoOperatorX },
        { "no name", 0, std::nullopt, u"No service", NoOperatorX },
        { "no phone state: no telephony", std::nullopt, u"Tele", u" ", NoOperatorX },
        { "a name", 0x3, u"Tele", u"Tele", OperatorNameX },
        { "the longest name", 0, longest, longest, OperatorNameX },
        { "a name beyond 260 bytes", 0, longest + u"x", u"No service", NoOperatorX },
    };
    for (const Case& c : cases) {
        // A new registry for each case, because a value left by an earlier case would stand in for
        // one that should be missing.
        Registry registry;
        if (c.status)
            registry.SetMachineValue(PhoneStateKey, u"Status", RegistryValue::Dword(*c.status));
        if (c.operatorName)
            registry.SetMachineValue(PhoneStateKey, u"Current Operator Name", RegistryValue::String(*c.operatorName));
        PhoneStatusSetup setup;
        setup.flightModeText = u"Flight mode";
        setup.noServiceText = u"No service";
        PhoneStatus status(registry, setup);
        status.ReadOperator();
        EXPECT_EQ(status.OperatorText(), c.text) << c.name;
        EXPECT_EQ(status.OperatorTextX(), c.x) << c.name;
    }
}

TEST_F(PhoneStatusTest, SignalLevelIsTheRawLowByteInSteps)
{
    PhoneStatus status = Make();
    // The level is the low byte divided by 17, rounded down: 16 gives 0, 17 gives 1, 100 gives 5
    // and 255 gives 15. Higher bits do not count, so 0x1FF is 15 again and 0x100 is 0.
    const std::pair<uint32_t, uint8_t> cases[]
        = { { 100, 5 }, { 16, 0 }, { 17, 1 }, { 255, 15 }, { 0x1FF, 15 }, { 0x100, 0 } };
    for (const auto& [raw, level] : cases) {
        status.SetSignal(raw);
        EXPECT_EQ(status.SignalLevel(), level) << raw;
    }
    SetMachine(PhoneStateKey, u"Signal Strength Raw", 100);
    // ReadSignal returns the raw strength, not the level made from it.
    EXPECT_EQ(status.ReadSignal(), 100u);
    // The message brings the raw value in wParam and the same rule holds: the low byte of 0x133 is
    // 0x33, or 51, which gives level 3.
    EXPECT_TRUE(status.OnMessage(WM_SIGNAL_STATUS, 0x133, 0));
    EXPECT_EQ(status.SignalLevel(), 0x33 / 17);
}

TEST_F(PhoneStatusTest, IconsFollowTheStateValuesAndMessages)
{
    struct Case {
        std::optional<uint32_t> mode, bluetooth, wifi, profileMask, count;
        // One icon for each slot, in the order of the values above: mode, Bluetooth, Wi-Fi,
        // Bluetooth profile, connections. 0 leaves the slot empty.
        std::array<uint8_t, 5> icons;
    };
    // Modes 0, 1 and 2 show icons 2, 3 and 1, so the mode is not the icon number. For Bluetooth 2
    // the tested bit is clear and the slot stays empty, while 3 has it set; Wi-Fi is the other way
    // round, with 1 empty and 2 shown.
    const Case cases[] = {
        { std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, { 0, 0, 0, 0, 0 } }, // no profile
        { 0, 1, 2, 1, 3, { 2, 4, 5, 6, 7 } },
        { 1, 2, 1, 0, 0, { 3, 0, 0, 0, 0 } }, // Bluetooth bit 0 and Wi-Fi bit 1 only
        { 2, 3, 3, 0, 1, { 1, 4, 5, 0, 7 } },
    };
    for (const Case& c : cases) {
        Registry registry;
        // Writes a value only if the case has one. Machine values are set directly; the profile
        // mode belongs to the current user and goes through a key that must be created first.
        const auto set = [&registry](RegistryRoot root, std::u16string_view key, std::u16string_view name,
                             std::optional<uint32_t> value) {
            if (!value)
                return;
            if (root == RegistryRoot::LocalMachine) {
                registry.SetMachineValue(key, name, RegistryValue::Dword(*value));
                return;
            }
            RegistryKey userKey;
            ASSERT_TRUE(userKey.Create(registry, root, key));
            userKey.SetDword(name, *value);
        };
        set(RegistryRoot::CurrentUser, ProfileKey, u"Mode", c.mode);
        set(RegistryRoot::LocalMachine, HardwareStateKey, u"Bluetooth", c.bluetooth);
        set(RegistryRoot::LocalMachine, HardwareStateKey, u"Wifi", c.wifi);
        set(RegistryRoot::LocalMachine, BluetoothPowerKey, u"ActiveProfileMask", c.profileMask);
        set(RegistryRoot::LocalMachine, ConnectionsStateKey, u"Count", c.count);
        PhoneStatus status(registry, PhoneStatusSetup {});
        status.ReadConnectivity();
        EXPECT_EQ(status.StatusIcons(), c.icons);
    }

    PhoneStatus status = Make();
    const struct {
        uint32_t message;
        uintptr_t wParam;
        size_t slot;
        uint8_t icon;
    } messages[] = {
        { WM_BLUETOOTH_STATUS, 1, BluetoothSlot, BluetoothIcon },
        { WM_BLUETOOTH_STATUS, 2, BluetoothSlot, 0 },
        { WM_WIFI_STATUS, 2, WifiSlot, WifiIcon },
        { WM_WIFI_STATUS, 1, WifiSlot, 0 },
        { WM_CONNECTIONS_STATUS, 2, ConnectionSlot, ConnectionIcon },
        { WM_CONNECTIONS_STATUS, 0, ConnectionSlot, 0 },
        { WM_BLUETOOTH_PROFILE_STATUS, 1, BluetoothProfileSlot, BluetoothProfileIcon },
        { WM_BLUETOOTH_PROFILE_STATUS, 0, BluetoothProfileSlot, 0 },
    };
    for (const auto& m : messages) {
        EXPECT_TRUE(status.OnMessage(m.message, m.wParam, 0));
        EXPECT_EQ(status.StatusIcons()[m.slot], m.icon) << std::hex << m.message << " " << m.wParam;
    }
}

TEST_F(PhoneStatusTest, ClockRendersOnlyWhenItsTextChanges)
{
    PhoneStatus status = Make();
    const struct {
        std::u16string text;
        std::u16string shown;
        // The count since the start, not for this step: a number equal to the one before means
        // that the step drew nothing.
        uint32_t renders;
    } steps[] = {
        { u"9:05", u"9:05", 1 }, { u"9:05", u"9:05", 1 }, { u"9:06", u"9:06", 2 }, { u"9:06 am", u"9:06 am", 3 },
        { u"9:06 AM", u"9:06 am", 3 }, // compared without regard to case
        { u"9:06", u"9:06 am", 3 }, // over the new text's length
        { std::u16string(MaxClockText, u'1'), std::u16string(MaxClockText, u'1'), 4 },
        { std::u16string(MaxClockText + 1, u'2'), std::u16string(MaxClockText, u'1'), 4 }, // does not fit
    };
    for (const auto& step : steps) {
        status.RefreshClock(step.text);
        EXPECT_EQ(status.ClockText(), step.shown);
        EXPECT_EQ(status.ClockRenders(), step.renders);
    }
}

TEST_F(DeviceTest, ClockTimerRefreshesTheClockEverySecond)
{
    Start();
    // The clock is filled by Start already, before any timer has run.
    EXPECT_EQ(device_->Phone().ClockText(), u"9:05");
    music_.clock = u"9:06";
    // One millisecond short of the period and then the last one, which pins the interval to
    // exactly 1000 ms.
    Advance(999);
    EXPECT_EQ(device_->Phone().ClockText(), u"9:05");
    Advance(1);
    EXPECT_EQ(device_->Phone().ClockText(), u"9:06");
    device_->StopTimers();
    music_.clock = u"9:07";
    // Five periods pass without an update, so the timer is really off and not just late.
    Advance(5000);
    EXPECT_EQ(device_->Phone().ClockText(), u"9:06");
}

TEST(PhoneStateStore, AnswersTheStateKeysAndPostsWhatChanged)
{
    HeadlessBackend backend;
    VirtualClock clock;
    MessageLoop loop(backend, clock);
    std::vector<std::pair<uint32_t, uintptr_t>> seen;
    const WindowHandle window
        = loop.CreateWindow(WindowOptions {}, [&seen](WindowHandle, uint32_t m, uintptr_t w, intptr_t) {
              // Creating the window sends WM_CREATE, which has nothing to do with the phone state
              // and is left out.
              if (m != WM_CREATE)
                  seen.emplace_back(m, w);
              return intptr_t(0);
          });
    Registry registry;
    PhoneStateStore store;
    // From here on the registry gets the phone's values from the store, so a PhoneStatus can read
    // them as it reads stored ones.
    store.InstallProviders(registry);
    store.SetWindow(window);

    PhoneState state;
    state.modem = true;
    state.operatorName = u"Tele";
    state.signalRaw = 204;
    state.wifiOn = true;
    store.Set(state);
    // The messages are posted, not sent: the window sees nothing until the loop runs.
    loop.PumpPending();
    // Only what differs from the empty state is posted, with the value in wParam: the raw
    // strength, and 2 for Wi-Fi on. Bluetooth and the connections are still off and stay silent.
    const std::vector<std::pair<uint32_t, uintptr_t>> first
        = { { WM_OPERATOR_CHANGED, 0 }, { WM_SIGNAL_STATUS, 204 }, { WM_WIFI_STATUS, 2 } };
    EXPECT_EQ(seen, first);

    seen.clear();
    state.radioOff = true;
    state.bluetoothOn = true;
    state.bluetoothConnected = true;
    state.connections = 2;
    store.Set(state);
    store.Set(state); // nothing changed
    loop.PumpPending();
    // Turning the radio off counts as an operator change, as it changes the operator text. The
    // second Set with the same state adds nothing to the list.
    const std::vector<std::pair<uint32_t, uintptr_t>> second = { { WM_OPERATOR_CHANGED, 0 }, { WM_BLUETOOTH_STATUS, 1 },
        { WM_BLUETOOTH_PROFILE_STATUS, 1 }, { WM_CONNECTIONS_STATUS, 2 } };
    EXPECT_EQ(seen, second);

    PhoneStatusSetup setup;
    setup.flightModeText = u"Flight mode";
    PhoneStatus status(registry, setup);
    status.ReadOperator();
    EXPECT_EQ(status.OperatorText(), u"Flight mode");
    status.ReadConnectivity();
    // The mode slot is 0 because no profile is set in this registry. The other icons show although
    // the radio is off: flight mode touches only the operator text.
    EXPECT_EQ(status.StatusIcons(), (std::array<uint8_t, 5> { 0, 4, 5, 6, 7 }));
    EXPECT_EQ(status.ReadSignal(), 204u);

    state.radioOff = false;
    state.operatorName.reset();
    store.Set(state);
    // Read without pumping the loop: the registry answers with the new state as soon as Set
    // returns.
    status.ReadOperator();
    EXPECT_EQ(status.OperatorTextX(), NoOperatorX); // no name known: the no-service text
    EXPECT_EQ(status.OperatorText(), u""); // (this setup's no-service text)

    state.modem = false; // the modem went: no telephony at all
    state.operatorName = u"Tele";
    // Clears out the message that the previous Set left in the queue, so that the list below holds
    // only what the modem's loss posts.
    loop.PumpPending();
    seen.clear();
    store.Set(state);
    loop.PumpPending();
    // The modem and the name changed in one Set, yet there is a single operator message.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uintptr_t>> { { WM_OPERATOR_CHANGED, 0 } }));
    status.ReadOperator();
    // The name is known again, but without a modem the text is the single space, not the name and
    // not the no-service text.
    EXPECT_EQ(status.OperatorText(), u" ");
    EXPECT_EQ(status.OperatorTextX(), NoOperatorX);
}

TEST(PhoneStateStore, SignalPercentIsTheRawStrengthUpToFiveBars)
{
    // Percent passes through unchanged and stops at 100. As a level is 17 steps of raw strength,
    // 100 gives 5, the highest a percentage can reach; 250 must not go beyond it.
    const std::pair<uint32_t, uint32_t> cases[] = { { 0, 0 }, { 40, 40 }, { 100, 100 }, { 250, 100 } };
    for (const auto& [percent, raw] : cases)
        EXPECT_EQ(SignalRawFromPercent(percent), raw) << percent;
}

} // namespace
