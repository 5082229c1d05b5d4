#pragma once
// The ANSI code page: 8-bit text in tags, ICY headers and redirect addresses
// is Windows-1252, converted through our own table in both directions.
// Every byte maps to one UTF-16 unit (the five bytes Windows-1252 leaves
// undefined map to the C1 controls of the same value, as the system
// conversion does), so text survives a round trip.

#include <cstddef>
#include <cstdint>

namespace tolvo {

// The UTF-16 unit of one Windows-1252 byte.
char16_t AnsiCharToWide(uint8_t byte);

// The Windows-1252 byte of one UTF-16 unit; false (and '?') when the code
// page has no byte for it.
bool WideCharToAnsi(char16_t unit, uint8_t& byte);

// Converts at most `length` bytes of `text`, stopping early at a zero byte,
// into `dest`: at most limit - 1 units and a terminator (nothing when limit
// is 0). Returns the number of units written before the terminator.
size_t AnsiToWide(const char* text, size_t length, char16_t* dest, size_t limit);

// The same for zero-terminated text.
size_t AnsiToWide(const char* text, char16_t* dest, size_t limit);

struct AnsiConversion {
    size_t length = 0; // bytes written before the terminator
    size_t unmappable = 0; // units the code page has no byte for, written as '?'
    bool truncated = false; // the limit cut the text
};

// Converts zero-terminated UTF-16 text into `dest` (at most limit - 1 bytes
// and a terminator). Units without a byte become '?' and are counted, so a
// caller that must not send altered text (a URL) can refuse it.
AnsiConversion WideToAnsi(const char16_t* text, char* dest, size_t limit);

} // namespace tolvo
