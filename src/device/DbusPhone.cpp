#include "device/DbusDevice.h"

#include "device/DbusNames.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace tolvo {

namespace {

using namespace dbus;

// The one PowerState value that ReadModemManager takes as radio off.
constexpr uint32_t MmPowerStateLow = 2;

// ModemManager's 3GPP registration states in which the operator serves
// the phone: home, roaming, and their SMS-only and emergency-free forms.
bool MmRegistered(uint32_t state)
{
    constexpr uint32_t Home = 1;
    constexpr uint32_t Roaming = 5;
    constexpr uint32_t LastRoamingForm = 10;
    return state == Home || (state >= Roaming && state <= LastRoamingForm);
}

// oFono's registration statuses in which the operator serves the phone.
bool OfonoRegistered(std::string_view status) { return status == "registered" || status == "roaming"; }

BusMessage GetProperty(
    sd_bus* bus, const char* service, const char* path, const char* interface, const char* name, const char* type)
{
    sd_bus_error error = EmptyBusError();
    sd_bus_message* raw = nullptr;
    const int result = sd_bus_get_property(bus, service, path, interface, name, &error, &raw, type);
    sd_bus_error_free(&error);
    BusMessage reply(raw);
    return result < 0 ? nullptr : std::move(reply);
}

std::optional<uint32_t> SignalQualityPercent(sd_bus* bus, const char* path)
{
    BusMessage reply = GetProperty(bus, ModemManager, path, Modem, "SignalQuality", "(ub)");
    uint32_t percent = 0;
    // sd-bus writes a D-Bus boolean as an int, so a C++ bool would be too small here.
    int recent = 0;
    if (!reply || sd_bus_message_read(reply.get(), "(ub)", &percent, &recent) <= 0)
        return std::nullopt;
    return percent;
}

// Calls `visit` with the message at each value of an oFono GetProperties reply.
template <typename Visit> void OfonoProperties(sd_bus* bus, const char* path, const char* interface, Visit visit)
{
    sd_bus_error error = EmptyBusError();
    sd_bus_message* raw = nullptr;
    const int called = sd_bus_call_method(bus, Ofono, path, interface, "GetProperties", &error, &raw, "");
    sd_bus_error_free(&error);
    BusMessage reply(raw);
    if (called < 0 || sd_bus_message_enter_container(raw, 'a', "{sv}") < 0)
        return;
    while (sd_bus_message_enter_container(raw, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(raw, "s", &name) <= 0)
            return;
        if (!visit(std::string_view(name), raw))
            sd_bus_message_skip(raw, "v");
        sd_bus_message_exit_container(raw);
    }
}

std::string FirstOfonoModem(sd_bus* bus)
{
    sd_bus_error error = EmptyBusError();
    sd_bus_message* raw = nullptr;
    const int called = sd_bus_call_method(bus, Ofono, "/", OfonoManager, "GetModems", &error, &raw, "");
    sd_bus_error_free(&error);
    BusMessage reply(raw);
    const char* path = nullptr;
    if (called < 0 || sd_bus_message_enter_container(raw, 'a', "(oa{sv})") <= 0
        || sd_bus_message_enter_container(raw, 'r', "oa{sv}") <= 0 || sd_bus_message_read(raw, "o", &path) <= 0)
        return {};
    return path;
}

// Reads a variant holding one basic value of `type` into `out`.
template <typename T> bool ReadVariant(sd_bus_message* message, const char* type, T& out)
{
    if (sd_bus_message_enter_container(message, 'v', type) <= 0)
        return false;
    const bool read = sd_bus_message_read_basic(message, type[0], &out) > 0;
    sd_bus_message_exit_container(message);
    return read;
}

int OnPhoneChange(sd_bus_message*, void* userdata, sd_bus_error*)
{
    static_cast<DbusPhoneState*>(userdata)->Refresh();
    return 0;
}

} // namespace

DbusPhoneState::DbusPhoneState(BusLoop& loop, sd_bus* system, PhoneStateStore& store)
    : system_(system)
    , store_(store)
{
    (void)loop;
    if (!system_)
        return;
    for (const char* service : { ModemManager, Ofono, Bluez, NetworkManager })
        slots_.push_back(BusMatchNameOwner(system_, service, OnPhoneChange, this));
    slots_.push_back(BusMatch(system_, ModemManager, nullptr, Properties, "PropertiesChanged", OnPhoneChange, this));
    slots_.push_back(BusMatch(system_, Ofono, nullptr, OfonoNetwork, "PropertyChanged", OnPhoneChange, this));
    slots_.push_back(BusMatch(system_, Ofono, nullptr, OfonoModem, "PropertyChanged", OnPhoneChange, this));
    slots_.push_back(BusMatch(system_, Bluez, nullptr, Properties, "PropertiesChanged", OnPhoneChange, this));
    slots_.push_back(BusMatch(system_, Bluez, "/", ObjectManager, "InterfacesAdded", OnPhoneChange, this));
    slots_.push_back(BusMatch(system_, Bluez, "/", ObjectManager, "InterfacesRemoved", OnPhoneChange, this));
    slots_.push_back(
        BusMatch(system_, NetworkManager, NetworkManagerPath, Properties, "PropertiesChanged", OnPhoneChange, this));
}

void DbusPhoneState::Start()
{
    if (!system_)
        return;
    if (!BusNameHasOwner(system_, Bluez))
        Log(u"BlueZ is not on the bus");
    if (!BusNameHasOwner(system_, NetworkManager))
        Log(u"NetworkManager is not on the bus");
    Refresh();
}

void DbusPhoneState::ReadModemManager(PhoneState& state)
{
    const std::vector<std::string> modems = BusManagedObjectsWith(system_, ModemManager, ModemManagerPath, Modem);
    if (modems.empty())
        return;
    const char* path = modems.front().c_str();
    state.modem = true;
    state.radioOff = BusGetU32(system_, ModemManager, path, Modem, "PowerState").value_or(0) == MmPowerStateLow;
    if (const std::optional<uint32_t> percent = SignalQualityPercent(system_, path))
        state.signalRaw = SignalRawFromPercent(*percent);
    const std::optional<uint32_t> registration = BusGetU32(system_, ModemManager, path, Modem3gpp, "RegistrationState");
    const std::optional<std::string> name = BusGetString(system_, ModemManager, path, Modem3gpp, "OperatorName");
    if (name && !name->empty() && (!registration || MmRegistered(*registration)))
        state.operatorName = FromUtf8(*name);
}

void DbusPhoneState::ReadOfono(PhoneState& state)
{
    const std::string modem = FirstOfonoModem(system_);
    if (modem.empty())
        return;
    state.modem = true;
    OfonoProperties(system_, modem.c_str(), OfonoModem, [&state](std::string_view name, sd_bus_message* m) {
        int online = 1;
        if (name != "Online" || !ReadVariant(m, "b", online))
            return false;
        state.radioOff = online == 0;
        return true;
    });
    std::optional<std::string> registration;
    OfonoProperties(
        system_, modem.c_str(), OfonoNetwork, [&state, &registration](std::string_view name, sd_bus_message* m) {
            if (name == "Name") {
                const char* text = nullptr;
                if (!ReadVariant(m, "s", text))
                    return false;
                if (text && *text)
                    state.operatorName = FromUtf8(text);
                return true;
            }
            if (name == "Status") {
                const char* text = nullptr;
                if (!ReadVariant(m, "s", text))
                    return false;
                registration = text ? text : "";
                return true;
            }
            if (name == "Strength") {
                uint8_t percent = 0;
                if (!ReadVariant(m, "y", percent))
                    return false;
                state.signalRaw = SignalRawFromPercent(percent);
                return true;
            }
            return false;
        });
    if (registration && !OfonoRegistered(*registration))
        state.operatorName.reset(); // a name kept from the last network: no service now
}

void DbusPhoneState::ReadBluez(PhoneState& state)
{
    for (const std::string& adapter : BusManagedObjectsWith(system_, Bluez, "/", BluezAdapter))
        state.bluetoothOn
            = state.bluetoothOn || BusGetBool(system_, Bluez, adapter.c_str(), BluezAdapter, "Powered").value_or(false);
    for (const std::string& device : BusManagedObjectsWith(system_, Bluez, "/", BluezDevice))
        state.bluetoothConnected = state.bluetoothConnected
            || BusGetBool(system_, Bluez, device.c_str(), BluezDevice, "Connected").value_or(false);
}

void DbusPhoneState::ReadNetworkManager(PhoneState& state)
{
    state.wifiOn
        = BusGetBool(system_, NetworkManager, NetworkManagerPath, NetworkManager, "WirelessEnabled").value_or(false);
    state.connections = static_cast<uint32_t>(
        BusGetObjectPaths(system_, NetworkManager, NetworkManagerPath, NetworkManager, "ActiveConnections").size());
}

void DbusPhoneState::Refresh()
{
    // Starts from a fresh state each time, so the values of a service that has left do not linger.
    PhoneState state;
    if (BusNameHasOwner(system_, ModemManager))
        ReadModemManager(state);
    else if (BusNameHasOwner(system_, Ofono))
        ReadOfono(state);
    if (BusNameHasOwner(system_, Bluez))
        ReadBluez(state);
    if (BusNameHasOwner(system_, NetworkManager))
        ReadNetworkManager(state);
    store_.Set(state);
}

std::unique_ptr<DbusDevice> DbusDevice::Create(const DbusDeviceOptions& options, PhoneStateStore& store)
{
    std::unique_ptr<DbusDevice> device(new DbusDevice());
    device->system_ = OpenBus(options.addresses.system, true);
    device->session_ = OpenBus(options.addresses.session, false);
    if (!device->system_)
        Log(u"no system bus: no telephony, phone or battery services");
    if (!device->system_ && !device->session_)
        return nullptr;
    BusLoop& loop = device->loop_;
    loop.Add(device->system_.get());
    loop.Add(device->session_.get());
    device->power_ = std::make_unique<DbusPowerService>(
        loop, device->system_.get(), device->session_.get(), options.sysfsClassRoot);
    device->lines_ = std::make_unique<DbusLineService>(loop, device->system_.get());
    device->phone_ = std::make_unique<DbusPhoneState>(loop, device->system_.get(), store);
    // The first reads, before the window exists; from here on only the
    // loop's thread talks to the bus.
    DbusPowerService* power = device->power_.get();
    power->RefreshBattery();
    device->lines_->Start();
    device->phone_->Start();
    loop.SetTick(options.batteryPollMs, [power] { power->PollBattery(); });
    if (!loop.Start()) {
        Log(u"cannot start the D-Bus thread");
        return nullptr;
    }
    return device;
}

// The loop ends before the backends (their slots) and the connections go.
DbusDevice::~DbusDevice()
{
    // Without this the members' own order would destroy the backends before loop_, whose thread
    // could still call handlers with their pointers. The connections are declared first and so
    // close last, after the slots are gone.
    loop_.Stop();
    phone_.reset();
    lines_.reset();
    power_.reset();
}

} // namespace tolvo
