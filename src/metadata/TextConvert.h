#pragma once
// Conversions of tag text into UTF-16. Each writes into a caller's array with
// a limit in units that includes the terminator, writes at most limit - 1
// characters and always terminates what it writes (nothing at all when the
// limit is 0). Malformed input is never reported: it is replaced or cut as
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

// UTF-8 tag text (Vorbis comments, ID3v2 encoding 3) through the program's
// one decoder (platform/Unicode): each malformed sequence becomes U+FFFD and
// the text goes on; characters beyond U+FFFF become surrogate pairs, and a
// pair that does not fit before the limit ends the text. A zero byte ends it.
void Utf8ToWide(const char* text, char16_t* dest, size_t limit);

// The same for text of `length` bytes that need not be terminated (a
// sequence cut by the end is malformed: U+FFFD).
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
