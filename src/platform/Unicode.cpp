/*
 * Converts text between UTF-16 and UTF-8 and carries file names that are not valid UTF-8 through
 * UTF-16 and back without losing a byte. The loops rest on DecodeUtf8 and NextCodePoint, which
 * take an index by reference, move it past at least one unit and turn malformed input into U+FFFD.
 * Since U+FFFD can also be genuine text, a caller that must tell the two apart remembers where the
 * sequence began and looks at the source bytes there. No state is kept between calls.
 */
#include "platform/Unicode.h"

#include "platform/CodePage.h"

#include <algorithm>

namespace tolvo {

namespace {

// Does not check for surrogates. Both callers pass what NextCodePoint returns, which is never one.
void AppendUtf8(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC, for example, becomes E2 82 AC.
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

// Whether text[at] starts the three bytes of U+FFFD itself (text that holds
// the replacement character is not malformed).
bool IsEncodedReplacement(std::string_view text, size_t at) { return text.substr(at, 3) == "\xEF\xBF\xBD"; }

// Converts, replacing each lone surrogate; false if anything was replaced.
bool Utf16ToUtf8(std::u16string_view text, std::string& out)
{
    out.clear();
    // Only a starting size: one unit can need up to three bytes.
    out.reserve(text.size());
    bool clean = true;
    size_t i = 0;
    while (i < text.size()) {
        // Must be worked out before NextCodePoint moves i. The low half of a proper pair is never
        // tested here, because its high half consumed both.
        const bool lone
            = IsSurrogate(text[i]) && !(IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]));
        clean = clean && !lone;
        AppendUtf8(NextCodePoint(text, i), out);
    }
    return clean;
}

// Goes on to the end after a fault, so FromUtf8 gets the whole text with replacements and
// TryFromUtf8 gets the verdict.
bool Utf8ToUtf16(std::string_view text, std::u16string& out)
{
    out.clear();
    // Always enough, as no sequence gives more units than it has bytes (four bytes give two
    // units).
    out.reserve(text.size());
    bool clean = true;
    size_t i = 0;
    while (i < text.size()) {
        const size_t at = i;
        const char32_t c = DecodeUtf8(text, i);
        clean = clean && !(c == ReplacementCharacter && !IsEncodedReplacement(text, at));
        AppendUtf16(c, out);
    }
    return clean;
}

} // namespace

// The second byte's range for each lead of a multi-byte sequence; the ranges
// leave out overlong forms (E0, F0), surrogates (ED) and values above
// U+10FFFF (F4). Later bytes are always 80..BF.
char32_t DecodeUtf8(std::string_view text, size_t& i)
{
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
    // miss every range below.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i++);
    if (lead < 0x80)
        return lead;
    size_t extra = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t c = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        c = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        c = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return ReplacementCharacter; // a continuation byte or a lead no character has
    }
    for (size_t k = 0; k < extra; ++k) {
        // The byte that does not fit is not consumed: E2 82 41 gives one U+FFFD for E2 82, and the
        // next call returns 'A'.
        if (i >= text.size() || byte(i) < low || byte(i) > high)
            return ReplacementCharacter; // the bytes so far; the next starts afresh
        c = (c << 6) | (byte(i) & 0x3F);
        ++i;
        low = 0x80;
        high = 0xBF;
    }
    return c;
}

bool IsValidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        if (DecodeUtf8(text, i) == ReplacementCharacter && !IsEncodedReplacement(text, at))
            return false;
    }
    return true;
}

void CutUtf16(std::u16string& text, size_t units)
{
    if (text.size() <= units)
        return;
    // Both indexes are in range because the text is longer than units here. Cutting 'a' D83D DE00
    // to 2 units leaves just 'a'.
    if (units > 0 && IsHighSurrogate(text[units - 1]) && IsLowSurrogate(text[units]))
        --units; // a pair is never split
    text.resize(units);
}

size_t EncodeUtf16(char32_t c, char16_t* out)
{
    if (c < 0x10000) {
        out[0] = static_cast<char16_t>(c);
        return 1;
    }
    // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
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
    if (IsHighSurrogate(unit) && i < text.size() && IsLowSurrogate(text[i]))
        return CombineSurrogates(unit, text[i++]);
    return IsSurrogate(unit) ? ReplacementCharacter : unit;
}

std::u16string HostNameToDevice(std::string_view name)
{
    std::u16string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const size_t at = i;
        const char32_t c = DecodeUtf8(name, i);
        if (c == u'\\') {
            out += EscapedBackslash;
        } else if (c == ReplacementCharacter && !IsEncodedReplacement(name, at)) {
            // Every byte here is 0x80 or above, so each lands in DC80 to DCFF: FF becomes DCFF.
            // Well-formed UTF-8 never decodes to a surrogate, so an escape cannot be confused with
            // a real character.
            for (size_t k = at; k < i; ++k)
                out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(name[k]));
        } else {
            AppendUtf16(c, out);
        }
    }
    return out;
}

bool DeviceNameToHost(std::u16string_view name, std::string& bytes)
{
    bytes.clear();
    bytes.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const char16_t unit = name[i];
        // Only sees units that do not follow a high surrogate, since a pair is consumed whole
        // below. D83D DC80 is therefore one character, not an escaped byte.
        if (IsNameEscape(unit)) {
            bytes += unit == EscapedBackslash ? '\\' : static_cast<char>(unit - 0xDC00);
            ++i;
            continue;
        }
        const bool pair = IsHighSurrogate(unit) && i + 1 < name.size() && IsLowSurrogate(name[i + 1]);
        // On false, bytes still holds the part converted so far.
        if (IsSurrogate(unit) && !pair)
            return false;
        AppendUtf8(NextCodePoint(name, i), bytes);
    }
    return true;
}

std::u16string ShownText(std::u16string_view text)
{
    if (std::none_of(text.begin(), text.end(), [](char16_t u) { return IsSurrogate(u); }))
        return std::u16string(text);
    // Latin-1 when the escaped bytes are all there is beyond ASCII and each
    // is a printable character of the code page.
    const bool latin1 = std::all_of(text.begin(), text.end(), [](char16_t u) {
        if (u < 0x80 || u == EscapedBackslash)
            return true;
        // One other non-ASCII unit, even half of a proper pair, turns the Latin-1 reading off for
        // the whole text.
        if (!IsEscapedByte(u))
            return false;
        return AnsiCharToWide(static_cast<uint8_t>(u - 0xDC00)) >= 0xA0; // not a C1 control
    });
    std::u16string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char16_t unit = text[i];
        if (unit == EscapedBackslash) {
            shown += u'\\';
            ++i;
        } else if (IsEscapedByte(unit) && latin1) {
            shown += AnsiCharToWide(static_cast<uint8_t>(unit - 0xDC00));
            ++i;
        } else {
            AppendUtf16(NextCodePoint(text, i), shown); // a lone surrogate: U+FFFD
        }
    }
    return shown;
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
