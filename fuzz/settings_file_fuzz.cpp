// Round-trips the settings file. The input is read two ways:
//  - as a settings file: one that loads is written again, and what is read
//    back serialises to the same text;
//  - as a list of values to store ({type byte, name length, name, data
//    length, data}...): whatever the registry accepts is written, read back
//    by a fresh registry and compared value for value.
// Any difference aborts.

#include "platform/Registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tolvo;

namespace {

constexpr std::u16string_view Key = u"Software\\Drelm\\Tolvo";

// One value as it was handed to the registry, kept as the expected result of the later read.
struct Stored {
    std::u16string name;
    uint32_t type;
    std::vector<uint8_t> data;
};

// A cursor over bytes it does not own: the pointers Take hands out point into the caller's buffer
// and last only as long as that does.
class Input {
public:
    Input(const uint8_t* data, size_t size)
        : data_(data)
        , size_(size)
    {
    }
    bool Take(size_t count, const uint8_t*& out)
    {
        // Comparing with what is left cannot overflow, as used_ never exceeds size_. A refused
        // call moves nothing, and a count of 0 succeeds even at the end, which empty names and
        // empty data rely on.
        if (size_ - used_ < count)
            return false;
        out = data_ + used_;
        used_ += count;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
};

// Cuts the input into records until one is incomplete; that last partial record is dropped and
// those before it are kept.
std::vector<Stored> ParseValues(const uint8_t* data, size_t size)
{
    static const uint32_t types[] = { REG_DWORD, REG_SZ, REG_BINARY, REG_NONE, 7 };
    std::vector<Stored> values;
    Input input(data, size);
    const uint8_t* head = nullptr;
    while (input.Take(2, head)) {
        Stored value { {}, types[head[0] % std::size(types)], {} };
        const uint8_t* name = nullptr;
        const uint8_t* length = nullptr;
        const uint8_t* bytes = nullptr;
        if (!input.Take(head[1] % 32, name) || !input.Take(2, length))
            break;
        // Two bytes make one character, low byte first. An odd length pads the last one with a
        // zero high byte: head[1] = 35 gives 3 bytes and so 2 characters.
        for (size_t k = 0; k < head[1] % 32u; k += 2)
            value.name += static_cast<char16_t>(name[k] | (k + 1 < head[1] % 32u ? name[k + 1] << 8 : 0));
        // Gives 0 to 1099 bytes: length bytes 0x50, 0x04 make 1104, which becomes 4.
        const size_t count = (length[0] | length[1] << 8) % 1100;
        if (!input.Take(count, bytes))
            break;
        value.data.assign(bytes, bytes + count);
        values.push_back(std::move(value));
    }
    return values;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void CheckFileRoundTrip(const std::string& path, const uint8_t* data, size_t size)
{
    WriteFile(path, data, size);
    Registry first;
    if (first.Load(path) != RegistryLoad::Loaded)
        return;
    // The reference is the text of the first load, not the input, which may spell the same
    // settings differently. The second registry starts empty, so it can only match through the
    // file.
    const std::string text = first.Serialise();
    WriteFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Registry second;
    if (second.Load(path) != RegistryLoad::Loaded || second.Serialise() != text)
        std::abort();
}

void CheckValueRoundTrip(const std::string& path, const uint8_t* data, size_t size)
{
    // The round trip before this one leaves its file at the same path; its values must not mix
    // with those stored here.
    std::remove(path.c_str());
    std::vector<Stored> kept;
    {
        Registry registry;
        registry.Load(path);
        RegistryKey key;
        if (!key.Create(registry, RegistryRoot::CurrentUser, Key))
            std::abort();
        for (const Stored& value : ParseValues(data, size)) {
            // Refusal is a valid outcome, so a refused value is simply not expected back.
            if (!key.SetValue(value.name, value.type, value.data.data(), static_cast<uint32_t>(value.data.size())))
                continue;
            // Names count as equal when neither sorts before the other, the registry's own
            // ordering. The older entry must go, or its data would be compared with what the later
            // SetValue stored and abort wrongly.
            std::erase_if(kept, [&](const Stored& old) {
                return !RegistryNameLess()(old.name, value.name) && !RegistryNameLess()(value.name, old.name);
            });
            kept.push_back(value);
        }
        // Must succeed even when no value was accepted, because the load below insists on a
        // readable file.
        if (!key.Flush())
            std::abort();
    }
    Registry reread;
    if (reread.Load(path) != RegistryLoad::Loaded)
        std::abort();
    RegistryKey key;
    if (!key.Open(reread, RegistryRoot::CurrentUser, Key, RegistryAccess::Read))
        std::abort();
    for (const Stored& value : kept) {
        // The length goes in as the buffer's capacity and comes back as the size of the data;
        // shrinking to it makes the comparison below check the length as well as the bytes.
        std::vector<uint8_t> back(MaxRegistryBytes);
        uint32_t type = REG_NONE;
        auto length = static_cast<uint32_t>(back.size());
        if (!key.QueryValue(value.name, &type, back.data(), length) || type != value.type)
            std::abort();
        back.resize(length);
        if (back != value.data)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > MaxRegistryFile)
        return 0;
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    const std::string path = "/tmp/tolvo-settings-fuzz-" + std::to_string(::getpid()) + ".ini";
    CheckFileRoundTrip(path, data, size);
    CheckValueRoundTrip(path, data, size);
    std::remove(path.c_str());
    std::remove((path + ".corrupt").c_str());
    return 0;
}
