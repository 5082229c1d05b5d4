#pragma once
// Conversions of tag text into UTF-16. Each writes into a caller's array with
// a limit in units that includes the terminator, writes at most limit - 1
// characters and always terminates what it writes (nothing at all when the
// limit is 0). Malformed input is never reported: it is cut or mis-decoded as
// described, and never read beyond its bounds.

#include <cstddef>
#include <cstdint>

namespace tolvo {

// Destination units FixedFieldToWide needs: a 30-byte field and a terminator.
inline constexpr size_t FixedFieldLength = 31;

// An ID3v1 field of `width` bytes (more than 30 are cut to 30): trailing
// spaces removed, a zero byte ends it, Windows-1252. `dest` holds
// FixedFieldLength units.
void FixedFieldToWide(const uint8_t* field, size_t width, char16_t* dest);

// The program's own UTF-8 decoder, for zero-terminated text: ASCII;
// 110xxxxx + 1 byte; a lead of 0xF0 to 0xF7 + 3 bytes, the character written
// as a surrogate pair (U+FFFD for a value below U+10000 or above U+10FFFF;
// a pair that does not fit before the limit ends the text); any other lead
// of 0xE0 and above + 2 bytes (only its low four bits are used).
// Continuation bytes are not checked, but a zero byte in their place ends
// the text; a stray continuation byte in lead position ends it too.
void Utf8ToWide(const char* text, char16_t* dest, size_t limit);

// The same decoder for text of `length` bytes that need not be terminated (a
// zero byte still ends it; a sequence cut by the end is dropped).
void Utf8ToWide(const char* text, size_t length, char16_t* dest, size_t limit);

// An ID3v2 text-frame body: the encoding byte, then the text (0 Windows-1252,
// 1 UTF-16 with byte-order mark, 2 UTF-16 big-endian, 3 UTF-8; a byte-order
// mark decides whatever the encoding byte says). Returns true if text was
// written; false leaves `dest` untouched (UTF-16 without a mark under
// encoding 1, an unknown encoding, a body too short for UTF-16).
bool Id3TextToWide(const uint8_t* body, size_t length, char16_t* dest, size_t limit);

// Leading-number conversion of wide text: leading white space, an optional
// '+', then decimal digits (saturating at UINT32_MAX). 0 when there are no
// digits or the number is negative.
uint32_t LeadingNumber(const char16_t* text);

} // namespace tolvo
