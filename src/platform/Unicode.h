#pragma once
// UTF-16, the program's text, and its conversions to and from UTF-8, the
// text of file names, settings and the terminal. Every function here may be
// called from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvo {

inline constexpr char32_t ReplacementCharacter = 0xFFFD;
inline constexpr char32_t MaxCodePoint = 0x10FFFF;

constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The code point of a high and a low surrogate.
constexpr char32_t CombineSurrogates(char16_t high, char16_t low)
{
    return 0x10000 + ((char32_t { high } - 0xD800) << 10) + (char32_t { low } - 0xDC00);
}

// UTF-16 units `c` takes: 1 below U+10000, 2 (a surrogate pair) above.
constexpr size_t Utf16Length(char32_t c) { return c < 0x10000 ? 1 : 2; }

// Writes `c` (at most MaxCodePoint, not a surrogate) as one or two units to
// `out`, which has room for Utf16Length(c); returns the units written.
size_t EncodeUtf16(char32_t c, char16_t* out);
void AppendUtf16(char32_t c, std::u16string& out);

// The code point at text[i], advancing i past it: a surrogate pair gives the
// character it encodes, a lone surrogate U+FFFD. `i` must be below text.size().
char32_t NextCodePoint(std::u16string_view text, size_t& i);

// The program's one UTF-8 decoder: the code point at text[i], advancing i
// past it. Strict: shortest forms only, no surrogates, nothing above
// U+10FFFF. A malformed sequence gives one U+FFFD and i moves past the
// bytes that could still have begun a character (at least one), never past
// a byte that starts the next one. `i` must be below text.size().
char32_t DecodeUtf8(std::string_view text, size_t& i);
// Whether the whole text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// Cuts text to at most `units` units without splitting a surrogate pair.
void CutUtf16(std::u16string& text, size_t units);

// File names are bytes; device paths are UTF-16. A host name that is not
// UTF-8, or that holds the device separator '\', keeps its own bytes in the
// device path as escape units: each byte of a malformed sequence b (0x80 to
// 0xFF) as the lone surrogate U+DC00 + b, a '\' as U+DC5C. Paths
// (platform/Paths) turn them back into the same bytes, so such a file opens
// by its own name; ShownText turns them into text a person can read.
inline constexpr char16_t EscapedBackslash = 0xDC5C;
constexpr bool IsEscapedByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }
constexpr bool IsNameEscape(char16_t unit) { return IsEscapedByte(unit) || unit == EscapedBackslash; }

// The device form of one host name (no '/').
std::u16string HostNameToDevice(std::string_view name);
// Its bytes again; false for a lone surrogate that is no escape.
bool DeviceNameToHost(std::u16string_view name, std::string& bytes);

// Text as it is shown (drawn, logged, sent to other programs): an escaped
// '\' is a backslash; the escaped bytes read as Windows-1252 (Latin-1) when
// the text holds no other non-ASCII character and every such byte is a
// printable character there, else each is U+FFFD; any other lone surrogate
// is U+FFFD. Text without them is returned as it is.
std::u16string ShownText(std::u16string_view text);

// Strict conversions. Invalid input (a lone surrogate, a malformed or
// overlong UTF-8 sequence, a UTF-8 surrogate or a value above U+10FFFF)
// makes ToUtf8/FromUtf8 substitute U+FFFD; the Try forms return false
// instead and leave `out` unspecified.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
bool TryToUtf8(std::u16string_view text, std::string& out);
bool TryFromUtf8(std::string_view text, std::u16string& out);

} // namespace tolvo
