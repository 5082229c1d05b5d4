// The tag text conversions: UTF-8 (bounded and zero-terminated), ID3v2
// frame bodies, ID3v1 fields and the Windows-1252 code page both ways. The
// first byte picks the destination limit; a conversion must terminate within
// it and never write past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "metadata/TextConvert.h"
#include "platform/CodePage.h"

namespace {

constexpr char16_t Guard = 0xBEEF;

struct Destination {
    explicit Destination(size_t unitLimit)
        : units(unitLimit + 8, Guard)
        , limit(unitLimit)
    {
    }
    // Terminated within the limit (when there is room for a terminator) and
    // untouched behind it.
    void Check(bool mustBeTerminated) const
    {
        for (size_t i = limit; i < units.size(); ++i) {
            if (units[i] != Guard)
                std::abort();
        }
        if (mustBeTerminated && limit > 0 && std::char_traits<char16_t>::find(units.data(), limit, u'\0') == nullptr)
            std::abort();
    }
    std::vector<char16_t> units;
    size_t limit;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t limit = data[0];
    const uint8_t* text = data + 1;
    const size_t length = size - 1;

    Destination bounded(limit);
    tolvo::Utf8ToWide(reinterpret_cast<const char*>(text), length, bounded.units.data(), limit);
    bounded.Check(true);

    const std::string terminated(reinterpret_cast<const char*>(text), length);
    Destination zeroEnded(limit);
    tolvo::Utf8ToWide(terminated.c_str(), zeroEnded.units.data(), limit);
    zeroEnded.Check(true);

    Destination frame(limit);
    const bool written = tolvo::Id3TextToWide(text, length, frame.units.data(), limit);
    frame.Check(written);

    Destination field(tolvo::FixedFieldLength);
    tolvo::FixedFieldToWide(text, length, field.units.data());
    field.Check(true);

    // Windows-1252 there and back: every byte maps, so the text returns whole.
    Destination wide(length + 1);
    const size_t units = tolvo::AnsiToWide(reinterpret_cast<const char*>(text), length, wide.units.data(), length + 1);
    wide.Check(true);
    std::vector<char> narrow(units + 1, 'X');
    const tolvo::AnsiConversion back = tolvo::WideToAnsi(wide.units.data(), narrow.data(), narrow.size());
    if (back.unmappable != 0 || back.truncated || back.length != units || std::memcmp(narrow.data(), text, units) != 0)
        std::abort();
    return 0;
}
