#pragma once
// A private message bus for the D-Bus tests, and small fake services on it.
//
// PrivateBus starts its own dbus-daemon with its own configuration, listening
// on a socket in a temporary folder, and ends it (by its pid) at the end; the
// machine's buses are never touched. A FakeService is one connection to it
// with objects whose properties live in FakeObject maps; it runs on its own
// BusLoop thread, and every change the test makes goes through Run, so the
// service's connection is only ever used by that thread.

#include "../support/TestFolders.h"
#include "device/Dbus.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

extern char** environ;

namespace tolvo::test {

class PrivateBus {
public:
    explicit PrivateBus(const std::string& name) : folder_(name)
    {
        const std::string config = (folder_ / "bus.conf").string();
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type>"
                              << "<listen>unix:path=" << (folder_ / "bus").string() << "</listen>"
                              << "<auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string configArg = "--config-file=" + config;
        char* argv[] = { const_cast<char*>("dbus-daemon"), const_cast<char*>(configArg.c_str()),
            const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), const_cast<char*>("--print-address"),
            nullptr };
        if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // The daemon prints its address once it listens.
        char c = 0;
        while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n')
            address_ += c;
        close(out[0]);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    // Empty when the daemon could not be started.
    const std::string& Address() const { return address_; }
    const TempFolder& Folder() const { return folder_; }

private:
    TempFolder folder_;
    pid_t pid_ = -1;
    std::string address_;
};

struct SignalQuality {
    uint32_t percent = 0;
    bool recent = true;
};
using ObjectPaths = std::vector<std::string>;
using FakeValue = std::variant<bool, uint32_t, int32_t, double, std::string, ObjectPaths, SignalQuality>;

// The properties of one object's interfaces, by name; a vtable's getter
// (FakeGetProperty) reads them.
struct FakeObject {
    std::map<std::string, FakeValue> properties;
};

inline int FakeGetProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
    void* userdata, sd_bus_error*)
{
    const auto& properties = static_cast<FakeObject*>(userdata)->properties;
    const auto found = properties.find(property);
    if (found == properties.end())
        return -ENOENT;
    return std::visit(
        [reply](const auto& value) -> int {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>)
                return sd_bus_message_append(reply, "b", value ? 1 : 0);
            else if constexpr (std::is_same_v<T, uint32_t>)
                return sd_bus_message_append(reply, "u", value);
            else if constexpr (std::is_same_v<T, int32_t>)
                return sd_bus_message_append(reply, "i", value);
            else if constexpr (std::is_same_v<T, double>)
                return sd_bus_message_append(reply, "d", value);
            else if constexpr (std::is_same_v<T, std::string>)
                return sd_bus_message_append(reply, "s", value.c_str());
            else if constexpr (std::is_same_v<T, SignalQuality>)
                return sd_bus_message_append(reply, "(ub)", value.percent, value.recent ? 1 : 0);
            else {
                int result = sd_bus_message_open_container(reply, 'a', "o");
                for (const std::string& path : value)
                    result = result < 0 ? result : sd_bus_message_append(reply, "o", path.c_str());
                return result < 0 ? result : sd_bus_message_close_container(reply);
            }
        },
        found->second);
}

class FakeService {
public:
    explicit FakeService(const std::string& address)
        : bus_(OpenBus(address, false))
    {
        loop_.Add(bus_.get());
        loop_.Start();
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;
    ~FakeService()
    {
        loop_.Stop();
        slots_.clear();
    }

    bool Connected() const { return bus_ != nullptr; }

    // Runs `work` with the connection on the service's thread and waits for it.
    template <typename Work>
    void Run(Work work)
    {
        std::promise<void> done;
        loop_.Post([&] {
            work(bus_.get());
            done.set_value();
        });
        done.get_future().wait();
    }

    void Own(const char* name)
    {
        Run([&](sd_bus* bus) { EXPECT_GE(sd_bus_request_name(bus, name, 0), 0) << name; });
    }
    // Serves `object` at `path` with `vtable`; the object must outlive the service.
    void Add(const char* path, const char* interface, const sd_bus_vtable* vtable, void* object)
    {
        Run([&](sd_bus* bus) {
            sd_bus_slot* slot = nullptr;
            EXPECT_GE(sd_bus_add_object_vtable(bus, &slot, path, interface, vtable, object), 0) << path;
            slots_.emplace_back(path, BusSlot(slot));
        });
    }
    // Ends every interface served at `path`.
    void Remove(const std::string& path)
    {
        Run([&](sd_bus*) { std::erase_if(slots_, [&](const auto& slot) { return slot.first == path; }); });
    }
    void AddObjectManager(const char* path)
    {
        Run([&](sd_bus* bus) {
            sd_bus_slot* slot = nullptr;
            EXPECT_GE(sd_bus_add_object_manager(bus, &slot, path), 0);
            slots_.emplace_back(path, BusSlot(slot));
        });
    }
    // Changes a property and announces it with PropertiesChanged.
    void Set(FakeObject& object, const char* path, const char* interface, const char* name, FakeValue value)
    {
        Run([&](sd_bus* bus) {
            object.properties[name] = std::move(value);
            EXPECT_GE(sd_bus_emit_properties_changed(bus, path, interface, name, nullptr), 0) << name;
        });
    }

private:
    Bus bus_;
    BusLoop loop_;
    std::vector<std::pair<std::string, BusSlot>> slots_;
};

// Waits, up to a generous limit that only a broken program reaches, until
// `ready` holds; something else's thread makes it so.
class Flag {
public:
    void Raise()
    {
        {
            std::lock_guard lock(mutex_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    bool Wait()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

} // namespace tolvo::test
