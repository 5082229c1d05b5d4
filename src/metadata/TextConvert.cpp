/*
 * Turns the byte text of tags into terminated UTF-16 in the caller's array. Id3TextToWide picks a
 * decoder from the encoding byte or a byte-order mark: the ANSI conversion, the UTF-16 loop or the
 * UTF-8 loop, which Vorbis text also uses. Fixed-width fields are copied and trimmed before the
 * ANSI conversion. Both Unicode loops keep one unit free for the terminator, and nothing is kept
 * between calls.
 */
#include "metadata/TextConvert.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/Unicode.h"

namespace tolvo {

namespace {

// Sentinel by which the overload for terminated text asks the other one to measure with strlen.
constexpr size_t Unbounded = std::numeric_limits<size_t>::max();
constexpr size_t MaxFixedFieldWidth = FixedFieldLength - 1;

enum class ByteOrder { Little, Big };

// The whole UTF-16 units of `length` bytes, at most limit - 1 of them: a
// lone surrogate becomes U+FFFD, and a pair that does not fit before the
// limit ends the text.
void Utf16ToWide(const uint8_t* text, size_t length, ByteOrder order, char16_t* dest, size_t limit)
{
    // An odd last byte is dropped: 5 bytes give 2 units.
    const size_t units = length / 2;
    const auto unit = [&](size_t i) {
        const uint8_t first = text[2 * i];
        const uint8_t second = text[2 * i + 1];
        return order == ByteOrder::Little ? static_cast<char16_t>(second << 8 | first)
                                          : static_cast<char16_t>(first << 8 | second);
    };
    size_t out = 0;
    for (size_t i = 0; i < units && out + 1 < limit; ++i) {
        const char16_t c = unit(i);
        if (IsHighSurrogate(c) && i + 1 < units && IsLowSurrogate(unit(i + 1))) {
            // A pair needs two units and the terminator a third: with a limit of 255 and out at
            // 253, only one character unit is left, so the text ends here.
            if (out + 2 >= limit)
                break;
            dest[out++] = c;
            dest[out++] = unit(++i);
            continue;
        }
        dest[out++] = IsSurrogate(c) ? static_cast<char16_t>(ReplacementCharacter) : c;
    }
    dest[out] = u'\0';
}

bool StartsWithMark(const uint8_t* text, size_t length, uint8_t first, uint8_t second)
{
    return length >= 2 && text[0] == first && text[1] == second;
}

bool IsWhiteSpace(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

} // namespace

void FixedFieldToWide(const uint8_t* field, size_t width, char16_t* dest)
{
    char buffer[FixedFieldLength] {};
    // The cut keeps the copy inside the buffer and leaves at least its last byte zero.
    width = std::min(width, MaxFixedFieldWidth);
    std::memcpy(buffer, field, width);
    for (size_t i = width; i > 0 && buffer[i - 1] == ' '; --i)
        buffer[i - 1] = '\0';
    AnsiToWide(buffer, width, dest, FixedFieldLength);
}

void Utf8ToWide(const char* text, size_t length, char16_t* dest, size_t limit)
{
    // Without a unit for the terminator, the write after the loop would land outside the array.
    if (limit == 0)
        return;
    // A zero byte ends the text; nothing past it (or past `length`) is read.
    std::string_view bytes(text, length == Unbounded ? std::strlen(text) : length);
    bytes = bytes.substr(0, bytes.find('\0'));
    size_t in = 0;
    size_t out = 0;
    while (out + 1 < limit && in < bytes.size()) {
        const char32_t c = DecodeUtf8(bytes, in);
        if (out + Utf16Length(c) >= limit)
            break; // a surrogate pair is never split at the limit
        out += EncodeUtf16(c, dest + out);
    }
    dest[out] = u'\0';
}

void Utf8ToWide(const char* text, char16_t* dest, size_t limit) { Utf8ToWide(text, Unbounded, dest, limit); }

bool Id3TextToWide(const uint8_t* body, size_t length, char16_t* dest, size_t limit)
{
    if (length == 0 || limit == 0)
        return false;
    const uint8_t encoding = body[0];
    const uint8_t* text = body + 1;
    const size_t textLength = length - 1;
    // Encoding 0 returns before the mark tests, so a mark counts only under other encoding bytes.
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
    uint64_t value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        // The check after each digit keeps value within 32 bits, so the next multiplication cannot
        // overflow 64 bits; 4294967296 comes back as 4294967295.
        value = value * 10 + static_cast<uint64_t>(*text - u'0');
        if (value > std::numeric_limits<uint32_t>::max())
            return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(value);
}

} // namespace tolvo
