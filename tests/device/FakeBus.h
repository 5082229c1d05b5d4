#pragma once
// Small fake services on a private bus (support/PrivateBus.h) for the D-Bus
// tests. A FakeService is one connection to it with objects whose
// properties live in FakeObject maps; it runs on its own BusLoop thread, and
// every change the test makes goes through Run, so the service's connection
// is only ever used by that thread.

#include "../support/PrivateBus.h"
#include "device/Dbus.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tolvo::test {

struct SignalQuality {
    uint32_t percent = 0;
    bool recent = true;
};
using ObjectPaths = std::vector<std::string>;
using FakeValue = std::variant<bool, uint8_t, uint32_t, int32_t, double, std::string, ObjectPaths, SignalQuality>;

// The properties of one object's interfaces, by name; a vtable's getter
// (FakeGetProperty) reads them.
struct FakeObject {
    std::map<std::string, FakeValue> properties;
};

// The signature of a value's type.
inline const char* FakeSignature(const FakeValue& value)
{
    static const char* const signatures[] = { "b", "y", "u", "i", "d", "s", "ao", "(ub)" };
    return signatures[value.index()];
}

// Appends the value itself (as a property getter does).
inline int AppendFakeValue(sd_bus_message* reply, const FakeValue& fake)
{
    return std::visit(
        [reply](const auto& value) -> int {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>)
                return sd_bus_message_append(reply, "b", value ? 1 : 0);
            else if constexpr (std::is_same_v<T, uint8_t>)
                return sd_bus_message_append(reply, "y", value);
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
        fake);
}

inline int FakeGetProperty(
    sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    const auto& properties = static_cast<FakeObject*>(userdata)->properties;
    const auto found = properties.find(property);
    return found == properties.end() ? -ENOENT : AppendFakeValue(reply, found->second);
}

// A GetProperties method in the style of oFono: every property as a{sv}.
inline int FakeGetProperties(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    sd_bus_message* raw = nullptr;
    int result = sd_bus_message_new_method_return(message, &raw);
    BusMessage reply(raw);
    result = result < 0 ? result : sd_bus_message_open_container(raw, 'a', "{sv}");
    for (const auto& [name, value] : static_cast<FakeObject*>(userdata)->properties) {
        result = result < 0 ? result : sd_bus_message_open_container(raw, 'e', "sv");
        result = result < 0 ? result : sd_bus_message_append(raw, "s", name.c_str());
        result = result < 0 ? result : sd_bus_message_open_container(raw, 'v', FakeSignature(value));
        result = result < 0 ? result : AppendFakeValue(raw, value);
        result = result < 0 ? result : sd_bus_message_close_container(raw);
        result = result < 0 ? result : sd_bus_message_close_container(raw);
    }
    result = result < 0 ? result : sd_bus_message_close_container(raw);
    return result < 0 ? result : sd_bus_send(nullptr, raw, nullptr);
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
    template <typename Work> void Run(Work work)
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
