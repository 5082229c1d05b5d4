/*
 * Decodes tag text in Windows-1252, UTF-8 and UTF-16 into terminated UTF-16 arrays, and reads the
 * number at the start of such text. Id3TextToWide picks the decoder from the encoding byte and the
 * byte-order mark; the ID3v1 and UTF-8 entry points go straight to theirs. The decoders share no
 * state and keep one unit of the limit for the terminator. Utf16ToWide relies on its caller having
 * ruled out a limit of 0.
 */
#include "metadata/TextConvert.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/CodePage.h"
#include "platform/Unicode.h"

namespace tolvo {

namespace {

// As a length it never cuts a sequence short in practice, so zero-terminated text ends at its zero
// byte.
constexpr size_t Unbounded = std::numeric_limits<size_t>::max();
constexpr size_t MaxFixedFieldWidth = FixedFieldLength - 1;

// Bytes of the UTF-8 sequence a lead byte starts; 0 for a continuation byte
// in lead position, which ends the text.
size_t SequenceLength(uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 2;
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    return 3;
}

// Joins the payload bits, six from each continuation byte: E2 82 AC gives 0x2000 + 0x80 + 0x2C =
// U+20AC. The caller has made sure that `size` bytes are there.
char32_t DecodeSequence(const uint8_t* bytes, size_t size)
{
    switch (size) {
    case 1:
        return bytes[0];
    case 2:
        return char32_t(bytes[0] & 0x1F) << 6 | (bytes[1] & 0x3F);
    case 3:
        return char32_t(bytes[0] & 0x0F) << 12 | char32_t(bytes[1] & 0x3F) << 6 | (bytes[2] & 0x3F);
    default: {
        const char32_t c = char32_t(bytes[0] & 0x07) << 18 | char32_t(bytes[1] & 0x3F) << 12
            | char32_t(bytes[2] & 0x3F) << 6 | (bytes[3] & 0x3F);
        return c >= 0x10000 && c <= MaxCodePoint ? c : ReplacementCharacter;
    }
    }
}

// Keeps the decoder from stepping over the terminator when a sequence is cut short by it. It stops
// at the first zero, so nothing behind that byte is read.
bool HasZeroContinuation(const uint8_t* bytes, size_t size)
{
    for (size_t i = 1; i < size; ++i) {
        if (bytes[i] == 0)
            return true;
    }
    return false;
}

enum class ByteOrder { Little, Big };

// Copies the whole UTF-16 units of `length` bytes, at most limit - 1 of them.
void Utf16ToWide(const uint8_t* text, size_t length, ByteOrder order, char16_t* dest, size_t limit)
{
    // An odd last byte is dropped by the division. Zero units are copied like others; a reader of
    // the result stops at them.
    const size_t units = std::min(length / 2, limit - 1);
    for (size_t i = 0; i < units; ++i) {
        const uint8_t first = text[2 * i];
        const uint8_t second = text[2 * i + 1];
        dest[i] = order == ByteOrder::Little ? static_cast<char16_t>(second << 8 | first)
                                             : static_cast<char16_t>(first << 8 | second);
    }
    dest[units] = u'\0';
}

bool StartsWithMark(const uint8_t* text, size_t length, uint8_t first, uint8_t second)
{
    return length >= 2 && text[0] == first && text[1] == second;
}

bool IsWhiteSpace(char16_t unit)
{
    return unit == u' ' || (unit >= u'\t' && unit <= u'\r');
}

} // namespace

void FixedFieldToWide(const uint8_t* field, size_t width, char16_t* dest)
{
    char buffer[FixedFieldLength] {};
    // Leaves the last byte of the buffer zero. The loop below turns trailing spaces into zeros,
    // and AnsiToWide ends at the first of them.
    width = std::min(width, MaxFixedFieldWidth);
    std::memcpy(buffer, field, width);
    for (size_t i = width; i > 0 && buffer[i - 1] == ' '; --i)
        buffer[i - 1] = '\0';
    AnsiToWide(buffer, width, dest, FixedFieldLength);
}

void Utf8ToWide(const char* text, size_t length, char16_t* dest, size_t limit)
{
    if (limit == 0)
        return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    size_t in = 0;
    size_t out = 0;
    while (out + 1 < limit && in < length && bytes[in] != 0) {
        const size_t size = SequenceLength(bytes[in]);
        if (size == 0 || size > length - in || HasZeroContinuation(bytes + in, size))
            break;
        const char32_t c = DecodeSequence(bytes + in, size);
        // With limit 4 and two units written, one more unit fits before the terminator but a
        // surrogate pair does not: 2 + 2 >= 4.
        if (out + Utf16Length(c) >= limit)
            break; // a surrogate pair is never split at the limit
        out += EncodeUtf16(c, dest + out);
        in += size;
    }
    dest[out] = u'\0';
}

void Utf8ToWide(const char* text, char16_t* dest, size_t limit)
{
    Utf8ToWide(text, Unbounded, dest, limit);
}

bool Id3TextToWide(const uint8_t* body, size_t length, char16_t* dest, size_t limit)
{
    if (length == 0 || limit == 0)
        return false;
    const uint8_t encoding = body[0];
    const uint8_t* text = body + 1;
    const size_t textLength = length - 1;
    // Encoding 0 is settled before the marks are looked at, so the bytes 0xFF 0xFE under it are
    // read as two Windows-1252 characters.
    if (encoding == 0) {
        AnsiToWide(reinterpret_cast<const char*>(text), textLength, dest, limit);
        return true;
    }
    if (StartsWithMark(text, textLength, 0xFF, 0xFE)) {
        Utf16ToWide(text + 2, textLength - 2, ByteOrder::Little, dest, limit);
        return true;
    }
    if (StartsWithMark(text, textLength, 0xFE, 0xFF)) {
        Utf16ToWide(text + 2, textLength - 2, ByteOrder::Big, dest, limit);
        return true;
    }
    // An empty text under encoding 2 returns false, while under encodings 0 and 3 it returns true
    // with an empty string written.
    if (encoding == 2 && textLength > 0) {
        Utf16ToWide(text, textLength, ByteOrder::Big, dest, limit);
        return true;
    }
    if (encoding == 3) {
        Utf8ToWide(reinterpret_cast<const char*>(text), textLength, dest, limit);
        return true;
    }
    return false;
}

uint32_t LeadingNumber(const char16_t* text)
{
    while (IsWhiteSpace(*text))
        ++text;
    if (*text == u'+')
        ++text;
    // The value is at most UINT32_MAX before each step, so ten times it plus a digit fits 64 bits
    // and the overflow is seen after the step: 4294967296 returns 4294967295.
    uint64_t value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - u'0');
        if (value > std::numeric_limits<uint32_t>::max())
            return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(value);
}

} // namespace tolvo
