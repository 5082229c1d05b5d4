/*
 * Turns text into display settings: the order in which two display paths are tried, the screen
 * angle and the screen size; it also maps frame points to the turned screen. The parsers accept a
 * number only when it fills its whole text. DisplayPathOrder and ParseScreenSize return 0 for
 * unusable input and leave their outputs untouched, while ParseDisplayAngle falls back to Angle0.
 */
#include "platform/Display.h"

#include <array>
#include <cctype>
#include <charconv>
#include <memory>

namespace tolvo {

namespace {

// Devices whose display driver is known to want the raw frame first.
constexpr std::array<std::string_view, 6> RawFirstModels { "TITA100", "VOGU100", "NIKI100", "Kaiser", "Polaris",
    "P3050" };

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int ParseInt(std::string_view text, int32_t& value)
{
    if (text.empty())
        return 0;
    // value may already be written when the result is 0: "90x" stores 90 and then fails on the x,
    // so callers must look at the result first.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? 1 : 0;
}

} // namespace

int DisplayPathOrder(int preferredPath, std::string_view oemText, int order[2])
{
    int first = preferredPath;
    for (std::string_view model : RawFirstModels)
        if (EqualIgnoringCase(oemText, model))
            first = DisplayPathMemory;
    if (first != DisplayPathMemory && first != DisplayPathSdl)
        return 0;
    order[0] = first;
    order[1] = first == DisplayPathMemory ? DisplayPathSdl : DisplayPathMemory;
    return 1;
}

uint8_t ParseDisplayAngle(std::string_view text)
{
    int32_t value = 0;
    if (!ParseInt(text, value))
        return Angle0;
    switch (value) {
    case 90:
    case 1:
        return Angle90;
    case 180:
    case 2:
        return Angle180;
    case 270:
    case 4:
        return Angle270;
    default:
        return Angle0;
    }
}

void ScreenPointOfFrame(uint8_t angle, int32_t frameWidth, int32_t frameHeight, int32_t& x, int32_t& y)
{
    // Both inputs are kept because x is overwritten before y is computed. In a frame 480 wide and
    // 800 high, the point (0, 0) goes to (799, 0) at Angle90 and to (0, 479) at Angle270.
    const int32_t fx = x;
    const int32_t fy = y;
    if (angle == Angle90) {
        x = frameHeight - 1 - fy;
        y = fx;
    } else if (angle == Angle270) {
        x = fy;
        y = frameWidth - 1 - fx;
    }
}

int ParseScreenSize(std::string_view text, int32_t& width, int32_t& height)
{
    size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos)
        return 0;
    int32_t w = 0, h = 0;
    // Only the first x splits the text, so 800x480x2 fails on its second part, 480x2.
    if (!ParseInt(text.substr(0, x), w) || !ParseInt(text.substr(x + 1), h))
        return 0;
    if (w < 1 || h < 1 || w > MaxFrameSide || h > MaxFrameSide)
        return 0;
    width = w;
    height = h;
    return 1;
}

} // namespace tolvo
