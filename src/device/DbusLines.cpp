#include "device/DbusDevice.h"

#include "device/DbusNames.h"
#include "device/DeviceMessages.h"
#include "platform/ByteOrder.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <algorithm>

namespace tolvo {

namespace {

using namespace dbus;

// The smallest record GetCallInfo accepts, and the size it reports as needed and as used.
constexpr uint32_t CallInfoSize = 36;

// ModemManager's call states.
constexpr int32_t MmCallDialing = 1;
constexpr int32_t MmCallRingingOut = 2;
constexpr int32_t MmCallRingingIn = 3;
constexpr int32_t MmCallActive = 4;
constexpr int32_t MmCallHeld = 5;
constexpr int32_t MmCallWaiting = 6;
constexpr int32_t MmCallTerminated = 7;

// The matches are added with the service's `this` as userdata, so the cast holds for every handler
// below.
DbusLineService* Lines(void* userdata) { return static_cast<DbusLineService*>(userdata); }

// The "State" entry of an a{sv} that the message is at, if any.
std::string StateInProperties(sd_bus_message* message)
{
    // Stays empty without a State entry; LineStateOfOfono turns that into 0, which OnCallState
    // ignores.
    std::string state;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0)
        return state;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) <= 0)
            break;
        const char* value = nullptr;
        // A State that is no string cannot be entered and is skipped like any other property.
        if (std::string_view(name) == "State" && sd_bus_message_enter_container(message, 'v', "s") > 0) {
            if (sd_bus_message_read(message, "s", &value) > 0 && value)
                state = value;
            sd_bus_message_exit_container(message);
        } else {
            // An entry must be read to its end, or leaving the container fails and the loop cannot
            // reach the next one.
            sd_bus_message_skip(message, "v");
        }
        sd_bus_message_exit_container(message);
    }
    return state;
}

// The object paths of an oFono a(oa{sv}) reply (GetModems, GetCalls), each
// with the "State" of its properties.
std::vector<std::pair<std::string, std::string>> OfonoObjects(
    sd_bus* bus, const char* path, const char* interface, const char* method)
{
    std::vector<std::pair<std::string, std::string>> objects;
    sd_bus_error error = EmptyBusError();
    sd_bus_message* raw = nullptr;
    const int called = sd_bus_call_method(bus, Ofono, path, interface, method, &error, &raw, "");
    sd_bus_error_free(&error);
    BusMessage reply(raw);
    if (called < 0 || sd_bus_message_enter_container(raw, 'a', "(oa{sv})") < 0)
        return objects;
    while (sd_bus_message_enter_container(raw, 'r', "oa{sv}") > 0) {
        const char* object = nullptr;
        if (sd_bus_message_read(raw, "o", &object) <= 0)
            break;
        std::string state = StateInProperties(raw);
        sd_bus_message_exit_container(raw); // the properties
        sd_bus_message_exit_container(raw); // the entry
        objects.emplace_back(object, std::move(state));
    }
    return objects;
}

std::vector<std::string> OfonoModems(sd_bus* bus)
{
    std::vector<std::string> modems;
    for (auto& [path, state] : OfonoObjects(bus, "/", OfonoManager, "GetModems"))
        modems.push_back(std::move(path));
    return modems;
}

std::vector<std::pair<std::string, std::string>> OfonoCalls(sd_bus* bus, const char* modem)
{
    return OfonoObjects(bus, modem, OfonoCallManager, "GetCalls");
}

int OnMmCallAdded(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    const char* path = nullptr;
    if (sd_bus_message_read(message, "o", &path) <= 0)
        return 0;
    sd_bus* bus = Lines(userdata)->Bus();
    // Only the path is read from the signal, so the state is asked for, which holds up the loop's
    // thread until the reply. Without an answer no record is made.
    const std::optional<int32_t> state = BusGetI32(bus, ModemManager, path, ModemCall, "State");
    if (state)
        Lines(userdata)->OnCallState(ModemManager, path, LineStateOfModemManager(*state));
    return 0;
}

int OnMmCallStateChanged(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    int32_t oldState = 0;
    int32_t newState = 0;
    uint32_t reason = 0;
    // The call object itself sends this signal, so the message's path is the key into calls_.
    const char* path = sd_bus_message_get_path(message);
    if (path && sd_bus_message_read(message, "iiu", &oldState, &newState, &reason) > 0)
        Lines(userdata)->OnCallState(ModemManager, path, LineStateOfModemManager(newState));
    return 0;
}

int OnCallRemoved(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    const char* path = nullptr;
    if (sd_bus_message_read(message, "o", &path) > 0)
        Lines(userdata)->OnCallGone(path);
    return 0;
}

int OnOfonoCallAdded(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    const char* path = nullptr;
    if (sd_bus_message_read(message, "o", &path) <= 0)
        return 0;
    // Arguments are read in order: taking the path first leaves the message at the properties that
    // StateInProperties expects.
    const std::string callPath(path);
    Lines(userdata)->OnCallState(Ofono, callPath, LineStateOfOfono(StateInProperties(message)));
    return 0;
}

int OnOfonoCallChanged(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    const char* path = sd_bus_message_get_path(message);
    const char* name = nullptr;
    const char* value = nullptr;
    if (!path || sd_bus_message_read(message, "s", &name) <= 0 || std::string_view(name) != "State")
        return 0;
    if (sd_bus_message_enter_container(message, 'v', "s") > 0 && sd_bus_message_read(message, "s", &value) > 0 && value)
        Lines(userdata)->OnCallState(Ofono, path, LineStateOfOfono(value));
    return 0;
}

int OnModemsChanged(sd_bus_message*, void* userdata, sd_bus_error*)
{
    Lines(userdata)->RefreshModems(true);
    return 0;
}

template <const char* Service> int OnServiceOwner(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    const bool appeared = BusNameAppeared(message);
    Log(u"%s %s", FromUtf8(Service), appeared ? u"is on the bus" : u"left the bus");
    if (!appeared)
        Lines(userdata)->OnServiceGone(Service);
    Lines(userdata)->RefreshModems(true);
    return 0;
}

} // namespace

uint32_t LineStateOfModemManager(int32_t state)
{
    switch (state) {
    case MmCallRingingIn:
    case MmCallWaiting:
        return LINECALLSTATE_OFFERING;
    case MmCallDialing:
    case MmCallRingingOut:
        return LINECALLSTATE_DIALING;
    case MmCallActive:
        return LINECALLSTATE_CONNECTED;
    case MmCallHeld:
        return LINECALLSTATE_ONHOLD;
    case MmCallTerminated:
        return LINECALLSTATE_DISCONNECTED;
    default:
        return 0;
    }
}

uint32_t LineStateOfOfono(std::string_view state)
{
    if (state == "incoming" || state == "waiting")
        return LINECALLSTATE_OFFERING;
    if (state == "dialing" || state == "alerting")
        return LINECALLSTATE_DIALING;
    if (state == "active")
        return LINECALLSTATE_CONNECTED;
    if (state == "held")
        return LINECALLSTATE_ONHOLD;
    if (state == "disconnected")
        return LINECALLSTATE_DISCONNECTED;
    return 0;
}

DbusLineService::DbusLineService(BusLoop& loop, sd_bus* system)
    : loop_(loop)
    , system_(system)
{
    if (!system_)
        return;
    slots_.push_back(BusMatch(system_, ModemManager, nullptr, ModemVoice, "CallAdded", OnMmCallAdded, this));
    slots_.push_back(BusMatch(system_, ModemManager, nullptr, ModemVoice, "CallDeleted", OnCallRemoved, this));
    slots_.push_back(BusMatch(system_, ModemManager, nullptr, ModemCall, "StateChanged", OnMmCallStateChanged, this));
    slots_.push_back(
        BusMatch(system_, ModemManager, ModemManagerPath, ObjectManager, "InterfacesAdded", OnModemsChanged, this));
    slots_.push_back(
        BusMatch(system_, ModemManager, ModemManagerPath, ObjectManager, "InterfacesRemoved", OnModemsChanged, this));
    slots_.push_back(BusMatchNameOwner(system_, ModemManager, OnServiceOwner<ModemManager>, this));
    slots_.push_back(BusMatch(system_, Ofono, nullptr, OfonoCallManager, "CallAdded", OnOfonoCallAdded, this));
    slots_.push_back(BusMatch(system_, Ofono, nullptr, OfonoCallManager, "CallRemoved", OnCallRemoved, this));
    slots_.push_back(BusMatch(system_, Ofono, nullptr, OfonoCall, "PropertyChanged", OnOfonoCallChanged, this));
    slots_.push_back(BusMatch(system_, Ofono, "/", OfonoManager, "ModemAdded", OnModemsChanged, this));
    slots_.push_back(BusMatch(system_, Ofono, "/", OfonoManager, "ModemRemoved", OnModemsChanged, this));
    slots_.push_back(BusMatchNameOwner(system_, Ofono, OnServiceOwner<Ofono>, this));
}

// The modems there are now.
void DbusLineService::Start()
{
    if (!system_)
        return;
    if (!BusNameHasOwner(system_, ModemManager))
        Log(u"ModemManager is not on the bus");
    if (!BusNameHasOwner(system_, Ofono))
        Log(u"oFono is not on the bus");
    RefreshModems(true);
}

// Every call the services have now, posted as if it had just changed: a
// call that began before the lines opened (or before a service restarted
// and announced it again) counts like one that begins now. Loop thread.
void DbusLineService::AnnounceCalls()
{
    if (!system_)
        return;
    {
        std::lock_guard lock(mutex_);
        for (auto& [path, call] : calls_)
            call.lastState = 0;
    }
    if (BusNameHasOwner(system_, ModemManager)) {
        for (const std::string& modem : BusManagedObjectsWith(system_, ModemManager, ModemManagerPath, ModemVoice)) {
            for (const std::string& call :
                BusGetObjectPaths(system_, ModemManager, modem.c_str(), ModemVoice, "Calls")) {
                if (const std::optional<int32_t> state
                    = BusGetI32(system_, ModemManager, call.c_str(), ModemCall, "State"))
                    OnCallState(ModemManager, call, LineStateOfModemManager(*state));
            }
        }
    }
    if (BusNameHasOwner(system_, Ofono)) {
        for (const std::string& modem : OfonoModems(system_)) {
            for (const auto& [call, state] : OfonoCalls(system_, modem.c_str()))
                OnCallState(Ofono, call, LineStateOfOfono(state));
        }
    }
}

void DbusLineService::RefreshModems(bool announce)
{
    size_t count = 0;
    if (system_) {
        if (BusNameHasOwner(system_, ModemManager))
            count += BusManagedObjectsWith(system_, ModemManager, ModemManagerPath, ModemVoice).size();
        if (BusNameHasOwner(system_, Ofono))
            count += OfonoModems(system_).size();
    }
    WindowHandle window = NoWindow;
    {
        std::lock_guard lock(mutex_);
        if (count == modems_)
            return;
        modems_ = count;
        window = devicesWindow_;
    }
    if (announce && window != NoWindow)
        PostMessage(window, WM_LINE_DEVICES_CHANGED, 0, 0);
}

void DbusLineService::OnCallState(const std::string& service, const std::string& path, uint32_t lineState)
{
    if (lineState == 0)
        return;
    WindowHandle window = NoWindow;
    CallHandle handle = 0;
    {
        std::lock_guard lock(mutex_);
        auto found = calls_.find(path);
        if (found == calls_.end()) {
            if (lineState == LINECALLSTATE_DISCONNECTED)
                return; // a call we never saw start
            found = calls_.emplace(path, CallRecord { nextCall_++, service, 0 }).first;
            issued_.push_back(found->second.handle);
        }
        if (found->second.lastState == lineState)
            return;
        found->second.lastState = lineState;
        handle = found->second.handle;
        if (lineState == LINECALLSTATE_DISCONNECTED)
            calls_.erase(found);
        window = window_;
        // A call that ends while the lines are closed (being reset) ends
        // for the program when they open again.
        if (window == NoWindow && lineState == LINECALLSTATE_DISCONNECTED)
            endedWhileClosed_.push_back(handle);
    }
    if (window != NoWindow)
        PostMessage(window, CallStateMessage { lineState, handle });
}

void DbusLineService::OnCallGone(const std::string& path)
{
    // The lock must be released before OnCallState, which takes the same non-recursive mutex.
    std::string service;
    {
        std::lock_guard lock(mutex_);
        const auto found = calls_.find(path);
        if (found == calls_.end())
            return;
        service = found->second.service;
    }
    OnCallState(service, path, LINECALLSTATE_DISCONNECTED);
}

// A service that leaves ends its calls: nothing waits for their end.
void DbusLineService::OnServiceGone(const std::string& service)
{
    // Paths are gathered first because OnCallState erases from calls_, which would break the
    // iteration, and locks mutex_ itself.
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [path, call] : calls_) {
            if (call.service == service)
                paths.push_back(path);
        }
    }
    for (const std::string& path : paths)
        OnCallState(service, path, LINECALLSTATE_DISCONNECTED);
}

uint32_t DbusLineService::Initialize(
    std::u16string_view appName, WindowHandle window, uint32_t& deviceCount, uint32_t& apiVersion)
{
    (void)appName;
    std::vector<CallHandle> ended;
    {
        std::lock_guard lock(mutex_);
        window_ = window;
        devicesWindow_ = window;
        deviceCount = static_cast<uint32_t>(modems_);
        apiVersion = LineApiHighVersion;
        ended.swap(endedWhileClosed_);
    }
    for (const CallHandle call : ended)
        PostMessage(window, CallStateMessage { LINECALLSTATE_DISCONNECTED, call });
    loop_.Post([this] { AnnounceCalls(); });
    return 0;
}

uint32_t DbusLineService::NegotiateApiVersion(uint32_t device, uint32_t low, uint32_t high, uint32_t& version)
{
    (void)low;
    std::lock_guard lock(mutex_);
    // Devices are numbered from 0 to modems_ - 1, so with two modems device 2 is refused.
    if (device >= modems_)
        return LINEERR_NODEVICE;
    version = high;
    return 0;
}

uint32_t DbusLineService::Open(uint32_t device, uint32_t version, LineHandle& line)
{
    (void)version;
    std::lock_guard lock(mutex_);
    if (device >= modems_)
        return LINEERR_NODEVICE;
    line = device + 1;
    return 0;
}

// Every call of these services is a voice call: data goes over bearers,
// which are no calls.
uint32_t DbusLineService::GetCallInfo(CallHandle call, std::span<uint8_t> record)
{
    {
        std::lock_guard lock(mutex_);
        if (std::find(issued_.begin(), issued_.end(), call) == issued_.end())
            return LINEERR_INVALCALLHANDLE;
    }
    if (record.size() < CallInfoSize)
        return LINEERR_INVALCALLHANDLE;
    WriteLittleEndian32(record.data() + CallInfoNeededSizeOffset, CallInfoSize);
    // The caller states its room in the total size. With 20 stated, only the needed size, 36, is
    // written and the call still succeeds, so the caller can come back with a larger record.
    if (ReadLittleEndian32(record.data() + CallInfoTotalSizeOffset) < CallInfoSize)
        return 0;
    WriteLittleEndian32(record.data() + CallInfoUsedSizeOffset, CallInfoSize);
    WriteLittleEndian32(record.data() + CallInfoMediaModeOffset, LINEMEDIAMODE_INTERACTIVEVOICE);
    return 0;
}

// Open keeps nothing per line, so there is nothing to release.
void DbusLineService::Close(LineHandle line) { (void)line; }

void DbusLineService::Shutdown()
{
    std::lock_guard lock(mutex_);
    // Only call messages stop. devicesWindow_ stays set, and calls are still tracked, so their
    // records remain right for a later Initialize.
    window_ = NoWindow;
}

} // namespace tolvo
