#pragma once
// The program's D-Bus plumbing over sd-bus: owned connections, messages and
// match slots, and the one thread that serves the connections.
//
// sd-bus connections are not thread-safe, so each connection is used by one
// thread at a time: the main thread sets a connection up (matches, first
// reads) before BusLoop::Start, and from then on only the loop's thread
// touches it; the main thread hands it work through BusLoop::Post.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvo {

// An empty error record: SD_BUS_ERROR_NULL, whose compound literal is C only.
inline sd_bus_error EmptyBusError() { return sd_bus_error {}; }

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct BusMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct BusSlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageUnref>;
using BusSlot = std::unique_ptr<sd_bus_slot, BusSlotUnref>;

// Where the connections go. Empty: the system's own bus (the system bus for
// `system`, the user's session bus for `session`, as the environment names
// them); "none": no connection.
struct BusAddresses {
    std::string system;
    std::string session;
};

// Connects as a bus client. Null when the bus cannot be reached.
Bus OpenBus(const std::string& address, bool systemBus);

// Method calls and replies with a short time-out, so that a hung service
// cannot hold the program. Any thread that owns `bus`.
inline constexpr uint64_t BusCallTimeoutUs = 2'000'000;
bool BusNameHasOwner(sd_bus* bus, const char* name);
std::optional<uint32_t> BusGetU32(
    sd_bus* bus, const char* service, const char* path, const char* interface, const char* property);
std::optional<int32_t> BusGetI32(
    sd_bus* bus, const char* service, const char* path, const char* interface, const char* property);
std::optional<bool> BusGetBool(
    sd_bus* bus, const char* service, const char* path, const char* interface, const char* property);
std::optional<double> BusGetDouble(
    sd_bus* bus, const char* service, const char* path, const char* interface, const char* property);
std::optional<std::string> BusGetString(
    sd_bus* bus, const char* service, const char* path, const char* interface, const char* property);
// An object-path array property ("ao"); empty when it cannot be read.
std::vector<std::string> BusGetObjectPaths(
    sd_bus* bus, const char* service, const char* path, const char* interface, const char* property);
// The object paths under an object manager that have `interface`.
std::vector<std::string> BusManagedObjectsWith(
    sd_bus* bus, const char* service, const char* managerPath, const char* interface);

// Adds a signal match; the slot ends it. Null on failure.
BusSlot BusMatch(sd_bus* bus, const char* sender, const char* path, const char* interface, const char* member,
    sd_bus_message_handler_t handler, void* userdata);

// Adds a match for the bus's NameOwnerChanged about one name: the handler
// sees (name, old owner, new owner); an empty new owner means it went away.
BusSlot BusMatchNameOwner(sd_bus* bus, const char* name, sd_bus_message_handler_t handler, void* userdata);
// Reads NameOwnerChanged's arguments; true when the name has an owner now.
bool BusNameAppeared(sd_bus_message* message);

// Serves connections on one thread and runs posted work there.
class BusLoop {
public:
    BusLoop() = default;
    BusLoop(const BusLoop&) = delete;
    BusLoop& operator=(const BusLoop&) = delete;
    ~BusLoop() { Stop(); }

    // Main thread, before Start. The loop does not own the connection.
    void Add(sd_bus* bus);
    // Main thread, before Start. Runs `tick` on the loop's thread every
    // `periodMs` (a source that sends no signals is read again so).
    void SetTick(uint32_t periodMs, std::function<void()> tick);
    // Main thread. False when the thread cannot be made.
    bool Start();
    // Main thread. Runs the work posted before, then ends the thread.
    void Stop();
    bool Running() const { return thread_.joinable(); }
    // Main thread. Runs `work` on the loop's thread, in the order posted;
    // before Start and after Stop, at once on the caller's thread.
    void Post(std::function<void()> work);

private:
    void Serve();
    bool RunPostedWork();
    void ProcessAll();

    std::vector<sd_bus*> buses_;
    uint32_t tickPeriodMs_ = 0;
    std::function<void()> tick_;
    int wakeFd_ = -1; // an eventfd: posted work is waiting
    bool stopping_ = false; // under mutex_
    std::mutex mutex_;
    std::vector<std::function<void()>> work_;
    std::thread thread_;
};

} // namespace tolvo
