/*
 * Converts text between Windows-1252 bytes and UTF-16 units. Both directions share one 32-entry
 * table for the bytes 0x80 to 0x9F and pass the other byte values through unchanged, so an edit to
 * the table changes both at once. The string functions convert one unit at a time through the
 * character functions and keep the last place of the buffer for the terminator.
 */
#include "platform/CodePage.h"

#include <array>

namespace tolvo {

namespace {

// Windows-1252 bytes 0x80-0x9F. The bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their own value, as a C1 control.
constexpr std::array<char16_t, 32> HighControlRange = {
    0x20AC,
    0x0081,
    0x201A,
    0x0192,
    0x201E,
    0x2026,
    0x2020,
    0x2021,
    0x02C6,
    0x2030,
    0x0160,
    0x2039,
    0x0152,
    0x008D,
    0x017D,
    0x008F,
    0x0090,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014,
    0x02DC,
    0x2122,
    0x0161,
    0x203A,
    0x0153,
    0x009D,
    0x017E,
    0x0178,
};

constexpr uint8_t FirstHighControl = 0x80;
constexpr uint8_t LastHighControl = 0x9F;

} // namespace

char16_t AnsiCharToWide(uint8_t byte)
{
    if (byte >= FirstHighControl && byte <= LastHighControl)
        return HighControlRange[byte - FirstHighControl];
    return byte;
}

bool WideCharToAnsi(char16_t unit, uint8_t& byte)
{
    if (unit < FirstHighControl || (unit > LastHighControl && unit <= 0xFF)) {
        byte = static_cast<uint8_t>(unit);
        return true;
    }
    // The index found is the byte's distance from 0x80: 0x20AC is entry 0 and gives 0x80, 0x0178
    // is entry 31 and gives 0x9F.
    for (size_t i = 0; i < HighControlRange.size(); ++i) {
        if (HighControlRange[i] == unit) {
            byte = static_cast<uint8_t>(FirstHighControl + i);
            return true;
        }
    }
    byte = '?';
    return false;
}

size_t AnsiToWide(const char* text, size_t length, char16_t* dest, size_t limit)
{
    if (limit == 0)
        return 0;
    size_t written = 0;
    for (size_t i = 0; i < length && written + 1 < limit && text[i] != '\0'; ++i)
        dest[written++] = AnsiCharToWide(static_cast<uint8_t>(text[i]));
    dest[written] = u'\0';
    return written;
}

size_t AnsiToWide(const char* text, char16_t* dest, size_t limit)
{
    // The largest size_t stands for no length limit, so the zero byte or the full buffer ends the
    // loop.
    return AnsiToWide(text, static_cast<size_t>(-1), dest, limit);
}

AnsiConversion WideToAnsi(const char16_t* text, char* dest, size_t limit)
{
    AnsiConversion result;
    if (limit == 0) {
        result.truncated = text[0] != u'\0';
        return result;
    }
    size_t i = 0;
    for (; text[i] != u'\0' && result.length + 1 < limit; ++i) {
        uint8_t byte = 0;
        // Neither half of a surrogate pair has a byte, so such a character becomes two question
        // marks and counts twice.
        if (!WideCharToAnsi(text[i], byte))
            ++result.unmappable;
        dest[result.length++] = static_cast<char>(byte);
    }
    dest[result.length] = '\0';
    result.truncated = text[i] != u'\0';
    return result;
}

} // namespace tolvo
