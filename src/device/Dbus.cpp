#include "device/Dbus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace tolvo {

namespace {

constexpr const char* BusService = "org.freedesktop.DBus";
constexpr const char* BusPath = "/org/freedesktop/DBus";

// Reads a property's variant of `type` into `out`.
template <typename T>
std::optional<T> GetTrivial(
    sd_bus* bus, const char* service, const char* path, const char* interface, const char* property, char type)
{
    sd_bus_error error = EmptyBusError();
    T value {};
    const int result = sd_bus_get_property_trivial(bus, service, path, interface, property, &error, type, &value);
    sd_bus_error_free(&error);
    if (result < 0)
        return std::nullopt;
    return value;
}

int64_t MonotonicUs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

} // namespace

Bus OpenBus(const std::string& address, bool systemBus)
{
    // The address "none" gives a null bus, which the name query, both match functions and
    // BusLoop::Add accept; an empty address selects the standard system or user bus.
    if (address == "none")
        return nullptr;
    sd_bus* bus = nullptr;
    int result = 0;
    if (address.empty()) {
        result = systemBus ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
    } else {
        result = sd_bus_new(&bus);
        if (result >= 0)
            result = sd_bus_set_address(bus, address.c_str());
        // Must precede the start: it makes sd-bus register with the bus daemon by its Hello call,
        // without which the connection gets no unique name.
        if (result >= 0)
            result = sd_bus_set_bus_client(bus, 1);
        if (result >= 0)
            result = sd_bus_start(bus);
    }
    // Only a started connection gets an owner; one that failed between creation and start is
    // released by hand below.
    Bus owned(result >= 0 ? bus : nullptr);
    if (result < 0 && bus)
        sd_bus_unref(bus);
    if (owned)
        sd_bus_set_method_call_timeout(owned.get(), BusCallTimeoutUs);
    return owned;
}

bool BusNameHasOwner(sd_bus* bus, const char* name)
{
    if (!bus)
        return false;
    sd_bus_error error = EmptyBusError();
    sd_bus_message* reply = nullptr;
    int owned = 0;
    if (sd_bus_call_method(bus, BusService, BusPath, BusService, "NameHasOwner", &error, &reply, "s", name) >= 0)
        sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owned != 0;
}

std::optional<uint32_t> BusGetU32(
    sd_bus* bus, const char* service, const char* path, const char* interface, const char* property)
{
    return GetTrivial<uint32_t>(bus, service, path, interface, property, 'u');
}

std::optional<int32_t> BusGetI32(
    sd_bus* bus, const char* service, const char* path, const char* interface, const char* property)
{
    return GetTrivial<int32_t>(bus, service, path, interface, property, 'i');
}

std::optional<bool> BusGetBool(
    sd_bus* bus, const char* service, const char* path, const char* interface, const char* property)
{
    const std::optional<int> value = GetTrivial<int>(bus, service, path, interface, property, 'b');
    if (!value)
        return std::nullopt;
    return *value != 0;
}

std::optional<double> BusGetDouble(
    sd_bus* bus, const char* service, const char* path, const char* interface, const char* property)
{
    return GetTrivial<double>(bus, service, path, interface, property, 'd');
}

std::optional<std::string> BusGetString(
    sd_bus* bus, const char* service, const char* path, const char* interface, const char* property)
{
    sd_bus_error error = EmptyBusError();
    char* text = nullptr;
    const int result = sd_bus_get_property_string(bus, service, path, interface, property, &error, &text);
    sd_bus_error_free(&error);
    if (result < 0)
        return std::nullopt;
    std::string value(text ? text : "");
    free(text);
    return value;
}

std::vector<std::string> BusGetObjectPaths(
    sd_bus* bus, const char* service, const char* path, const char* interface, const char* property)
{
    std::vector<std::string> paths;
    sd_bus_error error = EmptyBusError();
    sd_bus_message* raw = nullptr;
    const int result = sd_bus_get_property(bus, service, path, interface, property, &error, &raw, "ao");
    sd_bus_error_free(&error);
    BusMessage reply(raw);
    if (result < 0 || sd_bus_message_enter_container(raw, 'a', "o") < 0)
        return paths;
    const char* item = nullptr;
    while (sd_bus_message_read(raw, "o", &item) > 0)
        paths.emplace_back(item);
    return paths;
}

std::vector<std::string> BusManagedObjectsWith(
    sd_bus* bus, const char* service, const char* managerPath, const char* interface)
{
    std::vector<std::string> paths;
    sd_bus_error error = EmptyBusError();
    sd_bus_message* raw = nullptr;
    const int called = sd_bus_call_method(
        bus, service, managerPath, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", &error, &raw, "");
    sd_bus_error_free(&error);
    BusMessage reply(raw);
    if (called < 0 || sd_bus_message_enter_container(raw, 'a', "{oa{sa{sv}}}") < 0)
        return paths;
    while (sd_bus_message_enter_container(raw, 'e', "oa{sa{sv}}") > 0) {
        const char* path = nullptr;
        bool has = false;
        if (sd_bus_message_read(raw, "o", &path) <= 0 || sd_bus_message_enter_container(raw, 'a', "{sa{sv}}") < 0)
            return paths;
        while (sd_bus_message_enter_container(raw, 'e', "sa{sv}") > 0) {
            const char* name = nullptr;
            if (sd_bus_message_read(raw, "s", &name) <= 0 || sd_bus_message_skip(raw, "a{sv}") < 0)
                return paths;
            has = has || std::string_view(name) == interface;
            sd_bus_message_exit_container(raw);
        }
        sd_bus_message_exit_container(raw);
        if (has)
            paths.emplace_back(path);
        sd_bus_message_exit_container(raw);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

BusSlot BusMatch(sd_bus* bus, const char* sender, const char* path, const char* interface, const char* member,
    sd_bus_message_handler_t handler, void* userdata)
{
    sd_bus_slot* slot = nullptr;
    // The returned slot owns the match: releasing it ends the subscription, so the caller keeps it
    // as long as `userdata` is valid and signals are wanted.
    if (!bus || sd_bus_match_signal(bus, &slot, sender, path, interface, member, handler, userdata) < 0)
        return nullptr;
    return BusSlot(slot);
}

BusSlot BusMatchNameOwner(sd_bus* bus, const char* name, sd_bus_message_handler_t handler, void* userdata)
{
    if (!bus)
        return nullptr;
    const std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                         "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='")
        + name + "'";
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match(bus, &slot, rule.c_str(), handler, userdata) < 0)
        return nullptr;
    return BusSlot(slot);
}

// True when the name has an owner after the change, so a handover between two owners counts too;
// ("x", ":1.4", "") means it vanished and gives false. Reading advances the message, so a handler
// cannot simply call this twice.
bool BusNameAppeared(sd_bus_message* message)
{
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) <= 0)
        return false;
    return newOwner && *newOwner;
}

void BusLoop::Add(sd_bus* bus)
{
    // Only the pointer is kept, without a reference, so the connection must outlive the loop
    // thread.
    if (bus)
        buses_.push_back(bus);
}

void BusLoop::SetTick(uint32_t periodMs, std::function<void()> tick)
{
    tickPeriodMs_ = periodMs;
    tick_ = std::move(tick);
}

bool BusLoop::Start()
{
    if (thread_.joinable())
        return false;
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        return false;
    stopping_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// Work posted before the stop flag is set still runs, as the flag is read together with the last
// batch. Never call this from posted work or a bus handler: the thread would join itself. The
// eventfd is closed after the join because Serve polls it.
void BusLoop::Stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    thread_.join();
    close(wakeFd_);
    wakeFd_ = -1;
}

void BusLoop::Post(std::function<void()> work)
{
    // Without a loop thread the work runs at once on the caller's thread.
    if (!thread_.joinable()) {
        work();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
}

// Runs the work posted so far; false once the loop is asked to stop.
bool BusLoop::RunPostedWork()
{
    std::vector<std::function<void()>> work;
    bool stopping = false;
    {
        std::lock_guard lock(mutex_);
        // Taking the whole batch out lets items run without the mutex, so an item may itself call
        // Post; that work lands in the next batch, and the eventfd keeps the coming poll from
        // sleeping.
        work.swap(work_);
        stopping = stopping_;
    }
    for (auto& item : work)
        item();
    return !stopping;
}

// Dispatches what every connection has; a connection that has gone (the
// bus itself ended) is no longer served.
void BusLoop::ProcessAll()
{
    std::erase_if(buses_, [](sd_bus* bus) {
        int result = 0;
        while ((result = sd_bus_process(bus, nullptr)) > 0) {}
        return result < 0 && sd_bus_is_open(bus) <= 0;
    });
}

void BusLoop::Serve()
{
    std::vector<pollfd> fds;
    const int64_t tickUs = static_cast<int64_t>(tickPeriodMs_) * 1000;
    int64_t nextTickUs = tick_ && tickUs > 0 ? MonotonicUs() + tickUs : INT64_MAX;
    for (;;) {
        ProcessAll();
        if (!RunPostedWork())
            return;
        if (MonotonicUs() >= nextTickUs) {
            tick_();
            nextTickUs = MonotonicUs() + tickUs;
        }
        ProcessAll();
        fds.assign(1, pollfd { wakeFd_, POLLIN, 0 });
        int timeoutMs = nextTickUs == INT64_MAX
            ? -1
            : static_cast<int>(std::clamp<int64_t>((nextTickUs - MonotonicUs() + 999) / 1000, 0, INT_MAX));
        for (sd_bus* bus : buses_) {
            const int fd = sd_bus_get_fd(bus);
            const int events = sd_bus_get_events(bus);
            if (fd < 0 || events < 0)
                continue;
            fds.push_back(pollfd { fd, static_cast<short>(events), 0 });
            uint64_t until = 0;
            if (sd_bus_get_timeout(bus, &until) > 0 && until != UINT64_MAX) {
                const int64_t waitMs = (static_cast<int64_t>(until) - MonotonicUs() + 999) / 1000;
                const int clamped = static_cast<int>(std::clamp<int64_t>(waitMs, 0, INT_MAX));
                timeoutMs = timeoutMs < 0 ? clamped : std::min(timeoutMs, clamped);
            }
        }
        if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            (void)!read(wakeFd_, &count, sizeof count);
        }
    }
}

} // namespace tolvo
