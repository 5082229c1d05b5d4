// The D-Bus backends against fake services on a private bus: what the
// program does with the calls, the battery, the display and the phone's
// status that the services report.

#include "DeviceFixture.h"
#include "FakeBus.h"

#include "device/DbusDevice.h"
#include "device/DbusNames.h"
#include "graphics/Surface.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <fcntl.h>
#include <poll.h>

#include <gtest/gtest.h>

using namespace tolvo;
using namespace tolvo::test;

namespace {

using namespace tolvo::dbus;

// The one modem of the fake. Its general, 3GPP and voice interfaces are three objects in the code
// but share this path on the bus.
constexpr const char* MmModemPath = "/org/freedesktop/ModemManager1/Modem/0";
// sd-bus announces a change through PropertiesChanged just for properties that carry this flag. A
// call's Direction goes without it, as it is fixed when the call is made.
constexpr uint32_t EmitsChange = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// The signatures must agree with the values that the properties hold: "(ub)" is a SignalQuality
// such as { 40, true }, "u" a uint32_t.
const sd_bus_vtable ModemTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("SignalQuality", "(ub)", FakeGetProperty, 0, EmitsChange),
    SD_BUS_PROPERTY("PowerState", "u", FakeGetProperty, 0, EmitsChange),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable Modem3gppTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("OperatorName", "s", FakeGetProperty, 0, EmitsChange),
    SD_BUS_VTABLE_END,
};
// A call can be learnt in two ways: from the Calls list, which a program that starts late can
// read, and from CallAdded, which reaches one that is already listening.
const sd_bus_vtable VoiceTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Calls", "ao", FakeGetProperty, 0, EmitsChange),
    SD_BUS_SIGNAL("CallAdded", "o", 0),
    SD_BUS_SIGNAL("CallDeleted", "o", 0),
    SD_BUS_VTABLE_END,
};
// StateChanged carries the old state, the new state and a reason. ChangeCall sends this signal and
// no PropertiesChanged, so the program has to follow the signal.
const sd_bus_vtable CallTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("State", "i", FakeGetProperty, 0, EmitsChange),
    SD_BUS_PROPERTY("Direction", "i", FakeGetProperty, 0, 0),
    SD_BUS_SIGNAL("StateChanged", "iiu", 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable UpowerDeviceTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("IsPresent", "b", FakeGetProperty, 0, EmitsChange),
    SD_BUS_PROPERTY("Percentage", "d", FakeGetProperty, 0, EmitsChange),
    SD_BUS_PROPERTY("State", "u", FakeGetProperty, 0, EmitsChange),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable OnOffTable[] = {
    // BlueZ adapters
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Powered", "b", FakeGetProperty, 0, EmitsChange),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable BluezDeviceTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Connected", "b", FakeGetProperty, 0, EmitsChange),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable NetworkManagerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("WirelessEnabled", "b", FakeGetProperty, 0, EmitsChange),
    SD_BUS_PROPERTY("ActiveConnections", "ao", FakeGetProperty, 0, EmitsChange),
    SD_BUS_VTABLE_END,
};

// logind: hands out the read end of a pipe's partner; the inhibitor is
// released when the program closes its end.
struct FakeLogind {
    // Held while the service's thread fills in the arguments and the descriptor. The test waits
    // for `inhibited` before it looks at either.
    std::mutex mutex;
    std::vector<std::string> arguments;
    // The read end of the pipe, owned here and closed by the destructor; -1 until Inhibit has been
    // called.
    int keptFd = -1;
    Flag inhibited;
    ~FakeLogind()
    {
        if (keptFd >= 0)
            close(keptFd);
    }
    // True when the program's end is closed (the read end sees the end).
    bool Released()
    {
        // Nothing here writes to the pipe, so a wake-up within the 20 seconds means that the last
        // write end is closed. On a timeout poll returns 0 and the result is false.
        pollfd fd { keptFd, POLLIN, 0 };
        return poll(&fd, 1, 20000) == 1 && (fd.revents & (POLLHUP | POLLIN)) != 0;
    }
};

int OnInhibit(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* logind = static_cast<FakeLogind*>(userdata);
    // These pointers lead into the message and are good only while it lives, which is why the
    // strings are copied into `arguments` below.
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    int fds[2];
    // A negative errno returned from a handler becomes an error reply to the caller.
    if (sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0 || pipe2(fds, O_CLOEXEC) != 0)
        return -EINVAL;
    {
        std::lock_guard lock(logind->mutex);
        logind->arguments = { what, who, why, mode };
        logind->keptFd = fds[0];
    }
    // sd-bus puts a duplicate of the descriptor into the reply. The handler's own write end must
    // be closed afterwards, or the pipe would stay open in this process and Released() could not
    // see the program let go.
    const int replied = sd_bus_reply_method_return(message, "h", fds[1]);
    close(fds[1]);
    // Raised after the arguments and the descriptor are stored, so a test that wakes up on it
    // finds both.
    logind->inhibited.Raise();
    return replied;
}

// The unprivileged flag opens the method to callers without special rights; the method tables
// below use it too.
const sd_bus_vtable LogindTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The counters are atomic because the service's thread raises them while the test's thread reads
// them.
struct FakeScreenSaver {
    std::atomic<int> switchedOff { 0 };
    std::atomic<int> switchedOn { 0 };
    std::atomic<int> userActivity { 0 };
    Flag off;
};

int OnSetActive(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* saver = static_cast<FakeScreenSaver*>(userdata);
    // sd-bus stores a D-Bus boolean in an int; a bool would be too small for what it writes.
    int active = 0;
    if (sd_bus_message_read(message, "b", &active) < 0)
        return -EINVAL;
    // Active refers to the screen saver, so true means that the display goes off. The count is
    // raised before the flag, so a test woken by `off` already reads 1.
    if (active) {
        ++saver->switchedOff;
        saver->off.Raise();
    } else {
        ++saver->switchedOn;
    }
    // The reply is true for both directions. ActiveChanged is not sent from here; a test that
    // wants it emits it itself.
    return sd_bus_reply_method_return(message, "b", 1);
}

// Counts the calls so that a test can show there were none while the display was meant to stay
// off.
int OnUserActivity(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    ++static_cast<FakeScreenSaver*>(userdata)->userActivity;
    return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable ScreenSaverTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetActive", "b", "b", OnSetActive, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SimulateUserActivity", "", "", OnUserActivity, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ActiveChanged", "b", 0),
    SD_BUS_VTABLE_END,
};

// oFono's manager lists its modems.
struct FakeOfono {
    // Read on the service's thread at each GetModems. The tests fill it before the service exists
    // and leave it alone afterwards.
    std::vector<std::string> modems;
};

// Builds the reply by hand because the number of modems varies. `result` carries the first error
// through the chain: once it is negative the remaining steps are skipped and that error is
// returned, so a half-built reply is not sent.
int OnGetModems(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(message, &reply);
    // Takes charge of the reply at once, so the error paths below need no release of their own.
    BusMessage owned(reply);
    // Each entry of the array is a modem's path and a dictionary of its properties. The
    // dictionaries are left empty: the 0 in the loop is their number of entries. An empty modem
    // list gives an empty array.
    result = result < 0 ? result : sd_bus_message_open_container(reply, 'a', "(oa{sv})");
    for (const std::string& modem : static_cast<FakeOfono*>(userdata)->modems)
        result = result < 0 ? result : sd_bus_message_append(reply, "(oa{sv})", modem.c_str(), 0);
    result = result < 0 ? result : sd_bus_message_close_container(reply);
    // With no bus given, sd-bus sends the reply on the connection that the message belongs to.
    return result < 0 ? result : sd_bus_send(nullptr, reply, nullptr);
}

const sd_bus_vtable OfonoManagerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetModems", "", "a(oa{sv})", OnGetModems, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ModemAdded", "oa{sv}", 0),
    SD_BUS_SIGNAL("ModemRemoved", "o", 0),
    SD_BUS_VTABLE_END,
};

// oFono's modem and network registration.
const sd_bus_vtable OfonoPropertiesTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetProperties", "", "a{sv}", FakeGetProperties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PropertyChanged", "sv", 0),
    SD_BUS_VTABLE_END,
};

// A ModemManager with one voice modem; calls are objects of their own. The
// service is declared last, so its thread ends before the objects it serves.
class FakeModemManager {
public:
    explicit FakeModemManager(const std::string& address)
        : service_(address)
    {
        // Values come before the objects are added, and the name is taken last: a program that
        // reacts to the name's arrival can read everything at once. Power state 3 is a modem that
        // is on; the tests use 2 for low power.
        modem_.properties = { { "SignalQuality", SignalQuality { 40, true } }, { "PowerState", uint32_t(3) } };
        modem3gpp_.properties = { { "OperatorName", std::string("Tele") } };
        voice_.properties = { { "Calls", ObjectPaths {} } };
        service_.AddObjectManager(ModemManagerPath);
        service_.Add(MmModemPath, Modem, ModemTable, &modem_);
        service_.Add(MmModemPath, Modem3gpp, Modem3gppTable, &modem3gpp_);
        service_.Add(MmModemPath, ModemVoice, VoiceTable, &voice_);
        service_.Own(ModemManager);
    }

    // A call that appears in `state` (ModemManager's numbers).
    std::string AddCall(int32_t state)
    {
        // The counter is raised first, so the first call of each fake is /Call/1, the next
        // /Call/2.
        const std::string path = std::string(ModemManagerPath) + "/Call/" + std::to_string(++lastCall_);
        FakeObject& call = calls_[path];
        // Direction follows from the first state: 3 (ringing in) and 6 (waiting) are incoming and
        // give 1, anything else gives 2. A call added as already active (4) therefore counts as
        // outgoing.
        call.properties = { { "State", state }, { "Direction", int32_t(state == 3 || state == 6 ? 1 : 2) } };
        // The call's object is on the bus before CallAdded names it, so a program that reads the
        // state in answer to the signal finds it.
        service_.Add(path.c_str(), ModemCall, CallTable, &call);
        // The list is changed on the service's thread, which is also the one that answers reads of
        // it. The lambda refers to locals of this method, so it has to be finished when Run
        // returns.
        service_.Run([&](sd_bus* bus) {
            std::get<ObjectPaths>(voice_.properties["Calls"]).push_back(path);
            sd_bus_emit_signal(bus, MmModemPath, ModemVoice, "CallAdded", "o", path.c_str());
        });
        return path;
    }
    // `path` must come from AddCall. The old state is read before it is overwritten, because the
    // signal carries both: from 3 to 4 it sends 3, 4 and reason 0. A call moved to 7 is still an
    // object on the bus until DeleteCall takes it away.
    void ChangeCall(const std::string& path, int32_t state)
    {
        FakeObject& call = calls_[path];
        service_.Run([&](sd_bus* bus) {
            const int32_t old = std::get<int32_t>(call.properties["State"]);
            call.properties["State"] = state;
            sd_bus_emit_signal(bus, path.c_str(), ModemCall, "StateChanged", "iiu", old, state, 0u);
        });
    }
    void DeleteCall(const std::string& path)
    {
        // The signal gives no state, so a call deleted straight from ringing or waiting ends
        // without the program having seen state 7.
        service_.Run(
            [&](sd_bus* bus) { sd_bus_emit_signal(bus, MmModemPath, ModemVoice, "CallDeleted", "o", path.c_str()); });
        service_.Remove(path);
    }
    // Serves the interfaces at the modem's own path; calls have paths of their own and change
    // through ChangeCall.
    void Set(FakeObject& object, const char* interface, const char* name, FakeValue value)
    {
        service_.Set(object, MmModemPath, interface, name, std::move(value));
    }
    // Runs `emit` on the service's connection.
    template <typename Work> void Emit(Work emit) { service_.Run(emit); }

    // Public, unlike the voice object, because tests hand the modem to Set.
    FakeObject modem_;
    FakeObject modem3gpp_;

private:
    FakeObject voice_;
    // The service holds a pointer to each call's object. A map keeps its elements in place when
    // others are added, which a vector would not.
    std::map<std::string, FakeObject> calls_;
    int lastCall_ = 0;
    FakeService service_;
};

// UPower with its display device: a battery at `percent`, discharging.
struct FakeUpower {
    FakeUpower(const std::string& address, double percent)
        : service(address)
    {
        // UPower's state numbers: 2 is discharging, and the tests set 1 for charging and 0 for
        // unknown. The percentage is a double on the bus.
        battery.properties = { { "IsPresent", true }, { "Percentage", percent }, { "State", uint32_t(2) } };
        service.Add(UpowerDisplayDevicePath, UpowerDevice, UpowerDeviceTable, &battery);
        service.Own(Upower);
    }
    void Set(const char* name, FakeValue value)
    {
        service.Set(battery, UpowerDisplayDevicePath, UpowerDevice, name, std::move(value));
    }

    FakeObject battery;
    FakeService service; // last: it ends before the object it serves
};

// The device integration on the D-Bus backends of a private bus.
class DbusTest : public DeviceTest {
protected:
    DbusTest()
    {
        // Without a bus there is nothing to set up. A fatal assertion cannot be used in a
        // constructor, so the failure is left to SetUp, which stops the test before its body runs.
        if (bus_.Address().empty())
            return;
        // Both bus addresses lead to the one private bus, so fakes of system and session services
        // stand side by side and the machine's own services stay out of the test.
        options_.addresses = { bus_.Address(), bus_.Address() };
        // An empty folder unless a test fills it, so the battery and backlight of the machine that
        // runs the tests do not show up in the results.
        options_.sysfsClassRoot = (bus_.Folder() / "sys").string();
        options_.batteryPollMs = 20; // sysfs read again at once, not after a minute
        std::filesystem::create_directories(bus_.Folder() / "sys");
    }
    void SetUp() override { ASSERT_FALSE(bus_.Address().empty()) << "no dbus-daemon"; }

    // Connects to the bus (the fakes are there first) and starts up.
    void StartOnBus(PowerSettings power = {})
    {
        // The device works with the backends of this object. A test that starts a second time must
        // therefore reset the device and then the services before it calls this again.
        services_ = std::make_unique<DeviceServices>(&options_);
        DeviceSetup setup;
        setup.power = power;
        StartWith(setup, services_->Backends(), music_);
    }
    void TearDown() override
    {
        // The device goes first, as it uses backends that the services own. It has to be done
        // here: the device belongs to the base class, whose members would outlive `services_`. The
        // fakes are locals of the test body and are gone by now, so both also end on a bus without
        // them.
        device_.reset();
        services_.reset();
    }
    bool WaitPaused()
    {
        // The service's signal comes in on another thread, so the test has to keep its own message
        // loop running until the effect shows.
        return DispatchUntil([this] { return music_.state == PlayerState::Paused; });
    }
    bool WaitCallsEnded()
    {
        return DispatchUntil([this] { return device_->Calls().CallsInProgress() == 0; });
    }

    // Declared before the services, so the bus is still there when they are destroyed.
    PrivateBus bus_ { "tolvo_dbus" };
    DbusDeviceOptions options_;
    std::unique_ptr<DeviceServices> services_;
};

TEST(LineStates, ServiceStatesMapToLineCallStates)
{
    // 0 means that there is no line state to report, which holds for state 0 and for a number the
    // service does not define, such as 99. Dialing and ringing out (1 and 2) become one state, as
    // do ringing in and waiting (3 and 6).
    const std::pair<int32_t, uint32_t> modemManager[] = { { 0, 0 }, { 1, LINECALLSTATE_DIALING },
        { 2, LINECALLSTATE_DIALING }, { 3, LINECALLSTATE_OFFERING }, { 4, LINECALLSTATE_CONNECTED },
        { 5, LINECALLSTATE_ONHOLD }, { 6, LINECALLSTATE_OFFERING }, { 7, LINECALLSTATE_DISCONNECTED }, { 99, 0 } };
    for (const auto& [state, line] : modemManager)
        EXPECT_EQ(LineStateOfModemManager(state), line) << state;
    // oFono names its states in words. Waiting counts as offering and alerting as dialing, in step
    // with the table above; an empty word gives 0.
    const std::pair<const char*, uint32_t> ofono[] = { { "incoming", LINECALLSTATE_OFFERING },
        { "waiting", LINECALLSTATE_OFFERING }, { "dialing", LINECALLSTATE_DIALING },
        { "alerting", LINECALLSTATE_DIALING }, { "active", LINECALLSTATE_CONNECTED }, { "held", LINECALLSTATE_ONHOLD },
        { "disconnected", LINECALLSTATE_DISCONNECTED }, { "", 0 } };
    for (const auto& [state, line] : ofono)
        EXPECT_EQ(LineStateOfOfono(state), line) << state;
}

// A call that ends while the lines are closed for a reset ends for the
// program once they are open again, so its pause does not last for ever.
TEST(DbusLines, ACallThatEndsWhileTheLinesAreClosedEndsWhenTheyOpen)
{
    HeadlessBackend backend;
    VirtualClock clock;
    MessageLoop loop(backend, clock);
    std::vector<std::pair<uintptr_t, intptr_t>> seen;
    // For this message the first parameter is the call's state and the second identifies the call.
    // Other messages are left out of the record.
    loop.CreateWindow(WindowOptions {}, [&seen](WindowHandle, uint32_t message, uintptr_t w, intptr_t l) {
        if (message == WM_LINE_CALLSTATE)
            seen.emplace_back(w, l);
        return intptr_t(0);
    });
    BusLoop bus; // not started: posted work runs at once
    DbusLineService lines(bus, nullptr);
    uint32_t devices = 0;
    uint32_t version = 0;
    ASSERT_EQ(lines.Initialize(u"Tolvo", loop.Window(), devices, version), 0u);
    // The service's report is handed in directly, in place of a signal from a bus.
    lines.OnCallState(ModemManager, "/call/1", LINECALLSTATE_OFFERING);
    lines.Shutdown(); // closed for a reset
    lines.OnCallState(ModemManager, "/call/1", LINECALLSTATE_DISCONNECTED);
    // The offer was posted while the lines were open and arrives now. The end was reported while
    // they were closed and must not be here yet, hence exactly one message.
    loop.PumpPending();
    ASSERT_EQ(seen.size(), 1u);
    // The identifier is chosen by the line service, so it is taken from the first message and
    // expected again in the second.
    const intptr_t call = seen[0].second;
    // Opening again is what delivers the end that was kept back.
    ASSERT_EQ(lines.Initialize(u"Tolvo", loop.Window(), devices, version), 0u);
    loop.PumpPending();
    // Both messages must carry the same identifier, or the program could not tell which call has
    // ended and would go on counting the first.
    EXPECT_EQ(seen,
        (std::vector<std::pair<uintptr_t, intptr_t>> {
            { LINECALLSTATE_OFFERING, call }, { LINECALLSTATE_DISCONNECTED, call } }));
}

TEST_F(DbusTest, ModemManagerCallsPauseMusicAndItsEndResumesIt)
{
    FakeModemManager mm(bus_.Address());
    music_.state = PlayerState::Playing;
    StartOnBus();
    // One modem with voice gives one line.
    ASSERT_EQ(device_->Calls().Lines().size(), 1u);

    const std::string incoming = mm.AddCall(3); // ringing in
    ASSERT_TRUE(WaitPaused());
    // An incoming call counts here, while the test with an already answered call expects 0.
    EXPECT_EQ(music_.backgrounded, 1);
    mm.ChangeCall(incoming, 4); // answered
    mm.ChangeCall(incoming, 7); // hung up
    ASSERT_TRUE(WaitCallsEnded());
    // Music comes back 3000 ms after the last call has ended: at 2999 it is still paused, one
    // millisecond later it plays.
    Advance(2999);
    EXPECT_EQ(music_.state, PlayerState::Paused);
    Advance(1);
    EXPECT_EQ(music_.state, PlayerState::Playing);

    const std::string outgoing = mm.AddCall(1); // dialing
    ASSERT_TRUE(WaitPaused());
    // The states of an outgoing call on its way, ringing out and then connected, keep it the same
    // single call.
    mm.ChangeCall(outgoing, 2);
    mm.ChangeCall(outgoing, 4);
    const std::string waiting = mm.AddCall(6); // a second call while the first goes on
    ASSERT_TRUE(DispatchUntil([this] { return device_->Calls().CallsInProgress() == 2; }));
    // The end is reported twice, by state 7 and by the deletion, and must be counted once: the
    // number falls from 2 to 1, not to 0.
    mm.ChangeCall(outgoing, 7);
    mm.DeleteCall(outgoing);
    ASSERT_TRUE(DispatchUntil([this] { return device_->Calls().CallsInProgress() == 1; }));
    // Longer than the 3000 ms delay, so a resume wrongly started by the first call's end would
    // show.
    Advance(5000);
    EXPECT_EQ(music_.state, PlayerState::Paused); // not during the waiting call
    mm.DeleteCall(waiting); // gone without a terminated state
    ASSERT_TRUE(WaitCallsEnded());
    Advance(3000);
    EXPECT_EQ(music_.state, PlayerState::Playing);
}

TEST_F(DbusTest, MusicPausedByTheUserStaysPausedAfterACall)
{
    FakeModemManager mm(bus_.Address());
    music_.state = PlayerState::Paused;
    StartOnBus();
    const std::string call = mm.AddCall(3);
    // The music is paused from the start, so waiting for a pause would prove nothing; the number
    // of calls shows that the program has seen this one.
    ASSERT_TRUE(DispatchUntil([this] { return device_->Calls().CallsInProgress() == 1; }));
    mm.ChangeCall(call, 7);
    ASSERT_TRUE(WaitCallsEnded());
    Advance(10000);
    EXPECT_EQ(music_.state, PlayerState::Paused);
    // The state alone could hide a pair of toggles that cancel out, so the count is checked as
    // well.
    EXPECT_EQ(music_.toggles, 0);
}

TEST_F(DbusTest, MalformedSignalsChangeNothing)
{
    FakeModemManager mm(bus_.Address());
    music_.state = PlayerState::Playing;
    StartOnBus();
    // Signals of one connection arrive in the order they were sent. Once the valid call below has
    // paused the music, these six have been delivered too, and the count of 1 shows that none was
    // taken for a call. The last is well formed but names a call that has no object, so its state
    // cannot be read.
    mm.Emit([](sd_bus* bus) {
        sd_bus_emit_signal(bus, MmModemPath, ModemVoice, "CallAdded", "");
        sd_bus_emit_signal(bus, MmModemPath, ModemVoice, "CallAdded", "s", "not a path");
        sd_bus_emit_signal(bus, MmModemPath, ModemVoice, "CallDeleted", "");
        sd_bus_emit_signal(bus, "/org/freedesktop/ModemManager1/Call/9", ModemCall, "StateChanged", "s", "ringing");
        sd_bus_emit_signal(bus, "/org/freedesktop/ModemManager1/Call/9", ModemCall, "StateChanged", "");
        sd_bus_emit_signal(bus, MmModemPath, ModemVoice, "CallAdded", "o", "/org/freedesktop/ModemManager1/Call/404");
    });
    mm.AddCall(3); // a well-formed call after them still pauses
    ASSERT_TRUE(WaitPaused());
    EXPECT_EQ(device_->Calls().CallsInProgress(), 1u);
}

// A call in progress when the program starts (here one already answered)
// is picked up when the lines open and pauses the music.
TEST_F(DbusTest, ACallInProgressWhenTheLinesOpenPausesMusic)
{
    FakeModemManager mm(bus_.Address());
    // No CallAdded reaches a program that is not running yet, so the call must be found through
    // the Calls list.
    const std::string call = mm.AddCall(4); // active
    music_.state = PlayerState::Playing;
    StartOnBus();
    ASSERT_TRUE(WaitPaused());
    EXPECT_EQ(device_->Calls().CallsInProgress(), 1u);
    EXPECT_EQ(music_.backgrounded, 0);
    mm.ChangeCall(call, 7);
    ASSERT_TRUE(WaitCallsEnded());
    Advance(3000);
    EXPECT_EQ(music_.state, PlayerState::Playing);
}

TEST_F(DbusTest, ARestartedModemManagerEndsItsCallsAndIsPickedUpAgain)
{
    auto mm = std::make_unique<FakeModemManager>(bus_.Address());
    music_.state = PlayerState::Playing;
    StartOnBus();
    mm->AddCall(3);
    ASSERT_TRUE(WaitPaused());
    // Destroying the fake takes its name off the bus without any signal about the call.
    mm.reset(); // the service ends in the middle of the call
    // Losing the service does two things: its calls end, and the timer starts that closes and
    // reopens the lines. Both are awaited, as time moved forward before the timer runs would not
    // reset the lines.
    ASSERT_TRUE(DispatchUntil([this] {
        return device_->Calls().CallsInProgress() == 0 && loop_.TimerRunning(loop_.Window(), LineResetTimer);
    }));
    // Covers the reset of the lines as well as the 3000 ms before music returns. The lines reopen
    // with no service present, so the list is empty.
    Advance(3000);
    EXPECT_EQ(music_.state, PlayerState::Playing);
    EXPECT_TRUE(device_->Calls().Lines().empty());

    mm = std::make_unique<FakeModemManager>(bus_.Address());
    ASSERT_TRUE(DispatchUntil([this] { return loop_.TimerRunning(loop_.Window(), LineResetTimer); }));
    Advance(200); // closed after 100 ms, open again 100 ms later
    EXPECT_EQ(device_->Calls().Lines().size(), 1u);
    // The new fake counts from 1 again, so this call has the same path as the one that was lost
    // and must still be taken as a new call.
    mm->AddCall(1);
    ASSERT_TRUE(WaitPaused());
}

TEST_F(DbusTest, OfonoCallsPauseMusicAndItsEndResumesIt)
{
    FakeOfono modems { { "/ril_0" } };
    FakeService ofono(bus_.Address());
    // Only the manager is served as an object. The call signals below are sent from paths without
    // one, which sd-bus allows.
    ofono.Add("/", OfonoManager, OfonoManagerTable, &modems);
    ofono.Own(Ofono);
    music_.state = PlayerState::Playing;
    StartOnBus();
    ASSERT_EQ(device_->Calls().Lines().size(), 1u);

    // The arguments after the path spell out the dictionary: one entry, the key State, and a
    // variant of type "s" with the state's word.
    const auto addCall = [&ofono](const char* path, const char* state) {
        ofono.Run([&](sd_bus* bus) {
            sd_bus_emit_signal(bus, "/ril_0", OfonoCallManager, "CallAdded", "oa{sv}", path, 1, "State", "s", state);
        });
    };
    addCall("/ril_0/voicecall01", "incoming");
    ASSERT_TRUE(WaitPaused());
    ofono.Run([](sd_bus* bus) {
        sd_bus_emit_signal(bus, "/ril_0/voicecall01", OfonoCall, "PropertyChanged", "sv", "State", "s", "disconnected");
    });
    ASSERT_TRUE(WaitCallsEnded());
    Advance(3000);
    EXPECT_EQ(music_.state, PlayerState::Playing);

    addCall("/ril_0/voicecall02", "dialing");
    ASSERT_TRUE(WaitPaused());
    // The second call ends by its removal alone, without a disconnected state, so each way of
    // ending is tried once.
    ofono.Run([](sd_bus* bus) {
        sd_bus_emit_signal(bus, "/ril_0", OfonoCallManager, "CallRemoved", "o", "/ril_0/voicecall02");
    });
    ASSERT_TRUE(WaitCallsEnded());
    Advance(3000);
    EXPECT_EQ(music_.state, PlayerState::Playing);

    // An oFono restarted during a call announces it again, already active.
    addCall("/ril_0/voicecall03", "active");
    ASSERT_TRUE(WaitPaused());
    EXPECT_EQ(device_->Calls().CallsInProgress(), 1u);
}

TEST_F(DbusTest, TheSystemStaysAwakeWhileMusicPlaysAndTheBatteryFollowsUpower)
{
    // Declared before its service, so the service's thread has ended when the destructor closes
    // the descriptor.
    FakeLogind logind;
    FakeService login(bus_.Address());
    login.Add(LogindPath, LogindManager, LogindTable, &logind);
    login.Own(Logind);
    FakeUpower upower(bus_.Address(), 55.4);

    music_.state = PlayerState::Playing;
    StartOnBus();
    device_->FollowMusic();
    // UPower's 55.4 is shown as the whole number 55.
    EXPECT_EQ(device_->Power().BatteryPercent(), 55);
    EXPECT_EQ(device_->Power().PowerSource(), OnBattery);
    ASSERT_TRUE(logind.inhibited.Wait());
    {
        std::lock_guard lock(logind.mutex);
        // The four strings in the order of the method's arguments: what is inhibited, by whom, why
        // and in which mode.
        EXPECT_EQ(logind.arguments, (std::vector<std::string> { "sleep:idle", "Tolvo", "playing", "block" }));
    }

    upower.Set("Percentage", 20.0);
    ASSERT_TRUE(DispatchUntil([this] { return device_->Power().BatteryPercent() == 20; }));
    // At 20 percent on battery the colour is red. It turns green below once charging starts,
    // though the percentage is still 20.
    EXPECT_EQ(device_->Power().BatteryColour().colour, PackRgb(230, 0, 0));
    upower.Set("State", uint32_t(1)); // charging
    ASSERT_TRUE(DispatchUntil([this] { return device_->Power().PowerSource() == Charging; }));
    EXPECT_EQ(device_->Power().BatteryColour().colour, PackRgb(0, 230, 20));

    // A timeout of 0 looks at the pipe without waiting. The result 0 means no event, so the
    // program still has its end open.
    pollfd held { logind.keptFd, POLLIN, 0 };
    EXPECT_EQ(poll(&held, 1, 0), 0); // still held while playing
    music_.state = PlayerState::Paused; // a paused phone may suspend
    device_->FollowMusic();
    EXPECT_TRUE(logind.Released());
}

TEST_F(DbusTest, TheDisplayGoesOffThroughTheScreenSaverAndItsReturnIsLearnt)
{
    FakeScreenSaver saver;
    FakeService screenSaver(bus_.Address());
    screenSaver.Add(ScreenSaverPath, ScreenSaver, ScreenSaverTable, &saver);
    screenSaver.Own(ScreenSaver);
    FakeUpower upower(bus_.Address(), 80.0);
    music_.state = PlayerState::Playing;
    PowerSettings power;
    power.offLcdSeconds = 25;
    StartOnBus(power);
    ASSERT_TRUE(device_->Power().LcdOffSupported());

    // The limit is exact: after 24999 ms the display is on, and at 25000 ms, the 25 seconds set
    // above, it is off.
    Advance(24999);
    EXPECT_FALSE(device_->Power().LcdOff());
    Advance(1);
    EXPECT_TRUE(device_->Power().LcdOff());
    ASSERT_TRUE(saver.off.Wait());
    EXPECT_EQ(saver.switchedOff.load(), 1);

    // It stays off: nothing tells the screen saver the user is active
    // (logind's inhibitor keeps the system up), however long music plays.
    Advance(device_->Power().KeepAwakePeriod() * 3);
    PostMessage(loop_.Window(), WM_KEYDOWN, 0x0D, 0); // the user's key switches it on
    loop_.PumpPending();
    // The call is counted on the service's thread in real time, which Advance does not touch. The
    // loop gives it about 20 seconds in steps of 1 ms.
    for (int wait = 0; wait < 20000 && saver.switchedOn.load() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(saver.switchedOn.load(), 1);
    EXPECT_EQ(saver.userActivity.load(), 0); // the bus thread's calls arrive in order

    // The desktop wakes the screen at the user's touch and says so.
    screenSaver.Run(
        [](sd_bus* bus) { sd_bus_emit_signal(bus, ScreenSaverPath, ScreenSaver, "ActiveChanged", "b", 0); });
    ASSERT_TRUE(DispatchUntil([this] { return !device_->Power().LcdOff(); }));
    // The timer that switches the display off runs again, so the display can go dark a second
    // time.
    EXPECT_TRUE(loop_.TimerRunning(loop_.Window(), BatteryLcdOffTimer));
}

TEST_F(DbusTest, WithoutUpowerOrScreenSaverSysfsGivesBatteryAndBacklight)
{
    const std::filesystem::path sys = bus_.Folder() / "sys";
    std::filesystem::create_directories(sys / "power_supply/BAT0");
    std::filesystem::create_directories(sys / "power_supply/AC");
    std::filesystem::create_directories(sys / "backlight/panel");
    // The `type` file tells the supplies apart, and each kind has its own files: capacity and
    // status for the battery, online for the mains.
    std::ofstream(sys / "power_supply/BAT0/type") << "Battery\n";
    std::ofstream(sys / "power_supply/BAT0/capacity") << "64\n";
    std::ofstream(sys / "power_supply/BAT0/status") << "Discharging\n";
    std::ofstream(sys / "power_supply/AC/type") << "Mains\n";
    std::ofstream(sys / "power_supply/AC/online") << "0\n";
    std::ofstream(sys / "backlight/panel/bl_power") << "0\n";
    music_.state = PlayerState::Playing;
    StartOnBus();
    EXPECT_EQ(device_->Power().BatteryPercent(), 64);
    // The mains supply is present but offline (0), so the phone runs on its battery.
    EXPECT_EQ(device_->Power().PowerSource(), OnBattery);
    ASSERT_TRUE(device_->Power().LcdOffSupported());

    Advance(25000);
    EXPECT_TRUE(device_->Power().LcdOff());
    PostMessage(loop_.Window(), WM_KEYDOWN, 0x0D, 0); // the program itself switches it back on
    ASSERT_TRUE(DispatchUntil([this] { return !device_->Power().LcdOff(); }));
    EXPECT_EQ(ReadAll(sys / "backlight/panel/bl_power"), "0");

    // sysfs tells nobody: the battery is read again on the poll, charging now.
    std::ofstream(sys / "power_supply/BAT0/capacity") << "63\n";
    std::ofstream(sys / "power_supply/AC/online") << "1\n";
    ASSERT_TRUE(DispatchUntil([this] { return device_->Power().BatteryPercent() == 63; }));
    // The battery's status file still says Discharging; the mains supply that went online is what
    // makes the difference.
    EXPECT_EQ(device_->Power().PowerSource(), Charging);
    EXPECT_TRUE(device_->Power().BatteryPresent());
}

TEST_F(DbusTest, ADesktopWithoutABatteryHasNone)
{
    const std::filesystem::path sys = bus_.Folder() / "sys";
    std::filesystem::create_directories(sys / "power_supply/AC");
    std::ofstream(sys / "power_supply/AC/type") << "Mains\n";
    std::ofstream(sys / "power_supply/AC/online") << "1\n";
    StartOnBus(); // sysfs: mains only
    EXPECT_FALSE(device_->Power().BatteryPresent());
    // The device is released before the services whose backends it uses, and both before
    // StartOnBus creates new ones.
    device_.reset();
    services_.reset();

    FakeUpower upower(bus_.Address(), 0.0);
    // Set before the start, so the first reading already finds no battery.
    upower.Set("IsPresent", false); // UPower's display device is no battery
    upower.Set("State", uint32_t(0));
    StartOnBus();
    EXPECT_FALSE(device_->Power().BatteryPresent());
    // State and percentage stay at 0; presence alone is what changes.
    upower.Set("IsPresent", true); // a battery is plugged in
    ASSERT_TRUE(DispatchUntil([this] { return device_->Power().BatteryPresent(); }));
}

TEST_F(DbusTest, PhoneStatusFollowsModemManagerNetworkManagerAndBluez)
{
    FakeModemManager mm(bus_.Address());
    // The objects come before their services: a service ends (its thread
    // answers no more) before the objects it serves.
    FakeObject adapter;
    // The adapter being powered and a device being connected are separate facts with an icon each,
    // as the checks below show.
    adapter.properties = { { "Powered", true } };
    FakeObject headset;
    headset.properties = { { "Connected", true } };
    FakeService bluez(bus_.Address());
    bluez.AddObjectManager("/");
    bluez.Add("/org/bluez/hci0", BluezAdapter, OnOffTable, &adapter);
    bluez.Add("/org/bluez/hci0/dev_00_11_22_33_44_55", BluezDevice, BluezDeviceTable, &headset);
    bluez.Own(Bluez);
    FakeObject network;
    network.properties = { { "WirelessEnabled", true },
        { "ActiveConnections", ObjectPaths { "/org/freedesktop/NetworkManager/ActiveConnection/1" } } };
    FakeService nm(bus_.Address());
    nm.Add(NetworkManagerPath, NetworkManager, NetworkManagerTable, &network);
    nm.Own(NetworkManager);

    StartOnBus();
    PhoneStatus& phone = device_->Phone();
    EXPECT_EQ(phone.OperatorText(), u"Tele");
    EXPECT_EQ(phone.OperatorTextX(), OperatorNameX);
    // Bars are the percentage divided by 17 in whole numbers: 40 gives 2, and the 80 set later
    // gives 4.
    EXPECT_EQ(phone.SignalLevel(), 40 / 17);
    // The first slot is empty; the other four are lit by the powered adapter, the wireless switch,
    // the connected headset and the active connection.
    EXPECT_EQ(phone.StatusIcons(),
        (std::array<uint8_t, 5> { 0, BluetoothIcon, WifiIcon, BluetoothProfileIcon, ConnectionIcon }));
    // From here one source changes at a time, and each wait looks at the slot or text that belongs
    // to it. The adapter is still powered when the headset goes, so just the profile icon is
    // cleared.
    bluez.Set(headset, "/org/bluez/hci0/dev_00_11_22_33_44_55", BluezDevice, "Connected", false); // the headset goes
    ASSERT_TRUE(DispatchUntil([&phone] { return phone.StatusIcons()[BluetoothProfileSlot] == 0; }));

    mm.Set(mm.modem_, Modem, "SignalQuality", SignalQuality { 80, true });
    ASSERT_TRUE(DispatchUntil([&phone] { return phone.SignalLevel() == 80 / 17; }));
    mm.Set(mm.modem_, Modem, "PowerState", uint32_t(2)); // low power: flight mode
    ASSERT_TRUE(DispatchUntil([&phone] { return phone.OperatorTextX() == NoOperatorX; }));
    EXPECT_EQ(phone.OperatorText(), u"Flight mode");
    bluez.Set(adapter, "/org/bluez/hci0", BluezAdapter, "Powered", false);
    ASSERT_TRUE(DispatchUntil([&phone] { return phone.StatusIcons()[BluetoothSlot] == 0; }));
    nm.Set(network, NetworkManagerPath, NetworkManager, "WirelessEnabled", false);
    ASSERT_TRUE(DispatchUntil([&phone] { return phone.StatusIcons()[WifiSlot] == 0; }));
    // An active connection is independent of the wireless switch, so its icon needs a change of
    // its own: an empty list.
    nm.Set(network, NetworkManagerPath, NetworkManager, "ActiveConnections", ObjectPaths {});
    ASSERT_TRUE(DispatchUntil([&phone] { return phone.StatusIcons()[ConnectionSlot] == 0; }));
}

TEST_F(DbusTest, PhoneStatusFollowsOfonoWithoutModemManager)
{
    FakeOfono modems { { "/ril_0" } };
    FakeObject modem;
    // The modem's state and the network's registration are two objects at the same path, and both
    // answer GetProperties.
    modem.properties = { { "Online", true }, { "Powered", true } };
    FakeObject network;
    network.properties
        = { { "Name", std::string("Ofon") }, { "Strength", uint8_t(60) }, { "Status", std::string("registered") } };
    FakeService ofono(bus_.Address());
    ofono.Add("/", OfonoManager, OfonoManagerTable, &modems);
    ofono.Add("/ril_0", OfonoModem, OfonoPropertiesTable, &modem);
    ofono.Add("/ril_0", OfonoNetwork, OfonoPropertiesTable, &network);
    ofono.Own(Ofono);
    StartOnBus();
    PhoneStatus& phone = device_->Phone();
    EXPECT_EQ(phone.OperatorText(), u"Ofon");
    EXPECT_EQ(phone.SignalLevel(), 60 / 17);

    // oFono has its own PropertyChanged signal with a name and one variant, not the standard one,
    // so the message is built here. The stored value is changed too, so that a later GetProperties
    // agrees with the signal. A variant needs its type when it is opened, hence the signature of
    // the value.
    const auto change = [&ofono](FakeObject& object, const char* interface, const char* name, FakeValue value) {
        ofono.Run([&](sd_bus* bus) {
            object.properties[name] = value;
            sd_bus_message* raw = nullptr;
            ASSERT_GE(sd_bus_message_new_signal(bus, &raw, "/ril_0", interface, "PropertyChanged"), 0);
            BusMessage signal(raw);
            ASSERT_GE(sd_bus_message_append(raw, "s", name), 0);
            ASSERT_GE(sd_bus_message_open_container(raw, 'v', FakeSignature(value)), 0);
            ASSERT_GE(AppendFakeValue(raw, value), 0);
            ASSERT_GE(sd_bus_message_close_container(raw), 0);
            ASSERT_GE(sd_bus_send(bus, raw, nullptr), 0);
        });
    };
    // 20 / 17 is 1 bar, down from the 3 that 60 gives.
    change(network, OfonoNetwork, "Strength", uint8_t(20));
    ASSERT_TRUE(DispatchUntil([&phone] { return phone.SignalLevel() == 20 / 17; }));
    change(modem, OfonoModem, "Online", false); // the radio is off
    ASSERT_TRUE(DispatchUntil([&phone] { return phone.OperatorTextX() == NoOperatorX; }));
    EXPECT_EQ(phone.OperatorText(), u"Flight mode");
}

// Each missing service is logged once; the program runs on without it.
TEST_F(DbusTest, WithoutServicesOrWithoutABusTheProgramRunsAndLogsEachOnce)
{
    const std::filesystem::path log = bus_.Folder() / "tolvo.log";
    {
        // The session ends with this block, before the log is read back.
        LogSession session(log.string());
        music_.state = PlayerState::Playing;
        StartOnBus();
        EXPECT_TRUE(device_->Calls().Lines().empty());
        EXPECT_EQ(device_->Phone().OperatorText(), u" "); // no telephony: an empty slot, no bars
        EXPECT_EQ(device_->Phone().OperatorTextX(), NoOperatorX);
        EXPECT_FALSE(device_->Power().LcdOffSupported());
        EXPECT_EQ(device_->Power().PowerSource(), ExternalFull); // nothing known: as on mains
        EXPECT_FALSE(device_->Power().BatteryPresent());
        FakeService unrelated(bus_.Address());
        // A new name on the bus is news to every listener for names. It must not make the program
        // look for the missing services again and log them twice.
        unrelated.Own("org.example.Unrelated"); // bus traffic that asks nothing again
        Advance(60000);
        EXPECT_EQ(music_.state, PlayerState::Playing);
        device_->Shutdown();
        services_.reset();

        DbusDeviceOptions unreachable;
        // The first address is a socket path in the test's folder where nobody listens, so the
        // connection fails.
        unreachable.addresses = { "unix:path=" + (bus_.Folder() / "nobody").string(), "none" };
        DeviceServices none(&unreachable);
        // Without a bus there are no backends to hand out, and the null pointers tell the caller
        // so.
        const DeviceBackends backends = none.Backends();
        EXPECT_EQ(backends.power, nullptr);
        EXPECT_EQ(backends.lines, nullptr);
    }
    const std::u16string text = ReadUtf16(log);
    const auto count = [&text](std::u16string_view line) {
        size_t found = 0;
        // The search goes on one character after each hit, so repeated lines are all counted.
        for (size_t at = text.find(line); at != std::u16string::npos; at = text.find(line, at + 1))
            ++found;
        return found;
    };
    // Exactly one of each: 0 would mean a missing service went unreported, 2 that it was reported
    // again. The first five come from the run on the empty bus, the last from the unreachable one.
    for (std::u16string_view service :
        { u"ModemManager is not on the bus", u"oFono is not on the bus", u"BlueZ is not on the bus",
            u"NetworkManager is not on the bus", u"UPower is not on the bus", u"no system bus" })
        EXPECT_EQ(count(service), 1u) << ToUtf8(service);
}

} // namespace
