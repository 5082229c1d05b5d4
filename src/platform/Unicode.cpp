/*
 * Converts text between UTF-16 and UTF-8 one code point at a time. Both directions put U+FFFD in
 * place of bad input, carry on to the end and report whether anything was replaced. The public
 * pairs share these loops and differ in whether they pass that report on or drop it.
 */
#include "platform/Unicode.h"

namespace tolvo {

namespace {

// The lead byte carries the top bits and each later byte six more: U+20AC becomes E2 82 AC.
// Surrogates are not checked here, because NextCodePoint has already replaced them.
void AppendUtf8(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Converts, replacing each lone surrogate; false if anything was replaced.
bool Utf16ToUtf8(std::u16string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    bool clean = true;
    size_t i = 0;
    while (i < text.size()) {
        // Tested before NextCodePoint moves i, and not from its result, since a genuine U+FFFD in
        // the text must not count as an error.
        const bool lone = IsSurrogate(text[i]) && !(IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]));
        clean = clean && !lone;
        AppendUtf8(NextCodePoint(text, i), out);
    }
    return clean;
}

// Decodes one UTF-8 sequence at text[i]; advances i. Rejects overlong forms,
// surrogates and values above U+10FFFF.
bool DecodeUtf8(std::string_view text, size_t& i, char32_t& c)
{
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
        c = lead;
        return true;
    }
    int extra = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        c = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        c = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        c = lead & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    // On failure i stays at the byte that did not fit, so that byte is decoded afresh: E2 41 gives
    // U+FFFD and then "A". The lead byte is already consumed, so the caller's loop still moves
    // forward.
    for (int k = 0; k < extra; ++k) {
        if (i >= text.size())
            return false;
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (next & 0x3F);
        ++i;
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80.
    return c >= minimum && c <= MaxCodePoint && !IsSurrogate(c);
}

bool Utf8ToUtf16(std::string_view text, std::u16string& out)
{
    out.clear();
    // Enough for the whole result: no sequence yields more units than it has bytes, and a failure
    // uses at least one byte for its one unit.
    out.reserve(text.size());
    bool clean = true;
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        if (!DecodeUtf8(text, i, c)) {
            c = ReplacementCharacter;
            clean = false;
        }
        AppendUtf16(c, out);
    }
    return clean;
}

} // namespace

size_t EncodeUtf16(char32_t c, char16_t* out)
{
    if (c < 0x10000) {
        out[0] = static_cast<char16_t>(c);
        return 1;
    }
    // Leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, giving D83D and DE00.
    c -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 | (c >> 10));
    out[1] = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    return 2;
}

void AppendUtf16(char32_t c, std::u16string& out)
{
    char16_t units[2];
    out.append(units, EncodeUtf16(c, units));
}

char32_t NextCodePoint(std::u16string_view text, size_t& i)
{
    const char16_t unit = text[i++];
    // After an unpaired high surrogate i rests on the following unit, which is then read in its
    // own right.
    if (IsHighSurrogate(unit) && i < text.size() && IsLowSurrogate(text[i]))
        return CombineSurrogates(unit, text[i++]);
    return IsSurrogate(unit) ? ReplacementCharacter : unit;
}

std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    Utf16ToUtf8(text, out);
    return out;
}

std::u16string FromUtf8(std::string_view text)
{
    std::u16string out;
    Utf8ToUtf16(text, out);
    return out;
}

bool TryToUtf8(std::u16string_view text, std::string& out) { return Utf16ToUtf8(text, out); }

bool TryFromUtf8(std::string_view text, std::u16string& out) { return Utf8ToUtf16(text, out); }

} // namespace tolvo
