/*
 * Separates interleaved metadata from audio and turns station headers and stream titles into
 * UTF-16 text. ParseIcyHeaders yields the interval in the form IcyStripper::Reset takes; Strip
 * then cuts the blocks out of the received bytes and hands each complete one to the handler, in
 * the layout ExtractStreamTitle checks. Header values and titles both pass through
 * NetworkTextToWide, but only titles have character references decoded. The only state kept
 * between calls is in the stripper, so Reset must come before a connection's first piece, and
 * pieces must arrive in order.
 */
#include "sources/IcyMetadata.h"

#include "platform/CodePage.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tolvo {

namespace {

// Longest header value kept, in bytes.
constexpr size_t MaxHeaderValue = 256;

// The length of "StreamTitle='", skipped after "StreamTitle=" whatever follows.
constexpr size_t TitleOffset = 13;

size_t Find(std::string_view text, std::string_view what, size_t from = 0) { return text.find(what, from); }

// The value after "<name>:" up to the end of its line, leading spaces skipped.
// False when the name with its colon does not occur.
bool HeaderValue(std::string_view text, std::string_view name, std::string_view& value)
{
    const std::string named = std::string(name) + ":";
    const size_t at = Find(text, named);
    if (at == std::string_view::npos)
        return false;
    std::string_view rest = text.substr(at + named.size());
    // A last line without a line break makes the search return npos, the largest size_t, so the
    // minimum falls back to MaxHeaderValue. The cut comes before the spaces are skipped, so
    // leading spaces count towards the 256 bytes.
    rest = rest.substr(0, std::min(rest.find_first_of("\r\n"), MaxHeaderValue));
    const size_t first = rest.find_first_not_of(' ');
    value = first == std::string_view::npos ? std::string_view() : rest.substr(first);
    return true;
}

// One station header: sets `field` and the ICY server flag when the name occurs.
void ReadStationHeader(std::string_view text, std::string_view name, std::u16string& field, bool& icyServer)
{
    // The name alone, even without a colon, marks an ICY server; the field changes only when the
    // colon is there too. A header with an empty value overwrites the field with an empty text.
    if (Find(text, name) == std::string_view::npos)
        return;
    icyServer = true;
    std::string_view value;
    if (HeaderValue(text, name, value))
        field = NetworkTextToWide(value.data(), value.size());
}

} // namespace

std::u16string NetworkTextToWide(const char* text, size_t length, size_t limit)
{
    // Without this, limit - 1 below would wrap to a huge number and nothing would be cut.
    if (limit == 0)
        return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    // A zero byte ends the text, as in every 8-bit field of the program.
    length = std::find(bytes, bytes + length, 0) - bytes;
    const std::string_view view(reinterpret_cast<const char*>(bytes), length);
    const bool beyondAscii = std::any_of(bytes, bytes + length, [](uint8_t b) { return b >= 0x80; });
    // The choice is made for the whole text: bytes C3 A9 are valid UTF-8 and become one "é", while
    // a lone E9 is not and goes through the Windows-1252 loop to the same letter. One invalid
    // sequence sends all of the text there.
    if (beyondAscii && IsValidUtf8(view)) {
        std::u16string wide = FromUtf8(view);
        CutUtf16(wide, limit - 1);
        return wide;
    }
    std::u16string wide;
    for (size_t i = 0; i < length && wide.size() + 1 < limit; ++i)
        wide.push_back(AnsiCharToWide(bytes[i]));
    return wide;
}

uint32_t ParseMetaInt(const char* value, size_t length)
{
    size_t i = 0;
    while (i < length && value[i] == ' ')
        ++i;
    constexpr uint64_t largest = 0x7FFFFFFF;
    uint64_t number = 0;
    size_t digits = 0;
    for (; i < length && value[i] >= '0' && value[i] <= '9'; ++i, ++digits) {
        number = number * 10 + static_cast<uint64_t>(value[i] - '0');
        // Tested after each digit, so number is at most 2^31 - 1 before the next multiplication
        // and no run of digits can overflow 64 bits. 2147483647 is accepted, 2147483648 gives 0.
        if (number > largest)
            return 0;
    }
    return digits == 0 ? 0 : static_cast<uint32_t>(number);
}

IcyHeaders ParseIcyHeaders(const char* text, size_t length)
{
    const std::string_view header(text, length);
    IcyHeaders result;
    // Order matters: each "ice-" call writes the same field as the "icy-" call before it, so the
    // "ice-" value wins when a server sends both.
    ReadStationHeader(header, "icy-name", result.name, result.icyServer);
    ReadStationHeader(header, "ice-name", result.name, result.icyServer);
    ReadStationHeader(header, "icy-genre", result.genre, result.icyServer);
    ReadStationHeader(header, "ice-genre", result.genre, result.icyServer);
    ReadStationHeader(header, "icy-url", result.url, result.icyServer);
    ReadStationHeader(header, "ice-url", result.url, result.icyServer);
    std::string_view metaint;
    if (HeaderValue(header, "icy-metaint", metaint))
        result.metaint = ParseMetaInt(metaint.data(), metaint.size());
    return result;
}

namespace {

// Where a quoted value that starts at `start` ends: at the "';" that closes
// it, the one followed by the end of the text or by the next "Key=" (a "';"
// inside a title is text); the last "';" when none is followed so. npos
// without any.
size_t ClosingQuote(std::string_view text, size_t start)
{
    size_t last = std::string_view::npos;
    for (size_t at = text.find("';", start); at != std::string_view::npos; at = text.find("';", at + 1)) {
        last = at;
        const std::string_view rest = text.substr(at + 2);
        const size_t key = rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        // For "A'; B';StreamUrl='x';" the first "';" is followed by a space, so key is 0 and the
        // search goes on; the second is followed by nine letters and '=', so the title is "A'; B".
        if (rest.empty() || (key > 0 && key != std::string_view::npos && rest[key] == '='))
            return at;
    }
    return last;
}

} // namespace

bool ExtractStreamTitle(const uint8_t* block, size_t length, std::u16string& title)
{
    // A length byte of 2 demands exactly 33 bytes. The test for fewer than 2 comes first, so
    // block[0] is never read from an empty block, and a lone zero length byte is turned down as
    // well.
    if (length < 2 || length != 16 * static_cast<size_t>(block[0]) + 1)
        return false;
    std::string_view text(reinterpret_cast<const char*>(block + 1), length - 1);
    // The block is padded with zero bytes to its length.
    text = text.substr(0, text.find('\0'));
    const size_t key = text.find("StreamTitle=");
    if (key == std::string_view::npos)
        return false;
    const size_t start = key + TitleOffset;
    // A text that ends right after "StreamTitle=" puts start one past the end, where substr would
    // throw. start equal to the size passes, and text[start - 1] is still a valid read.
    if (start > text.size())
        return false;
    size_t stop = std::string_view::npos;
    if (text[start - 1] == '\'')
        stop = ClosingQuote(text, start);
    if (stop == std::string_view::npos) {
        // Unquoted, or a quote never closed: up to the next ';'.
        stop = text.find(';', start);
        if (stop == std::string_view::npos)
            return false;
        // In "StreamTitle=';" both start and stop are 13 and the byte before is the opening quote.
        // Without stop > start, stop would drop to 12 and the length below would wrap round.
        if (stop > start && text[stop - 1] == '\'')
            --stop;
    }
    // An empty value is a result too: "StreamTitle='';" sets title to an empty text and returns
    // true.
    const std::string_view value = text.substr(start, stop - start);
    // References are decoded before the cut, so that none is cut in half.
    title = DecodeCharacterReferences(NetworkTextToWide(value.data(), value.size(), MaxMetadataBlock))
                .substr(0, StationTextLimit - 1);
    return true;
}

std::u16string DecodeCharacterReferences(std::u16string_view text)
{
    static constexpr struct {
        std::u16string_view name;
        char16_t character;
    } named[] = { { u"amp", u'&' }, { u"lt", u'<' }, { u"gt", u'>' }, { u"quot", u'"' }, { u"apos", u'\'' },
        { u"nbsp", u'\u00A0' } };
    std::u16string decoded;
    // The shortest reference has four units and yields at most two, so the result is never longer
    // than the input.
    decoded.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t end = text[at] == u'&' ? text.find(u';', at + 1) : std::u16string_view::npos;
        // "&...;" of at most "&#x10FFFF;" and the longest name.
        if (end == std::u16string_view::npos || end - at > 9) {
            decoded.push_back(text[at++]);
            continue;
        }
        const std::u16string_view body = text.substr(at + 1, end - at - 1);
        char32_t point = 0;
        bool known = false;
        if (body.size() > 1 && body[0] == u'#') {
            const bool hex = body[1] == u'x' || body[1] == u'X';
            const std::u16string_view digits = body.substr(hex ? 2 : 1);
            known = !digits.empty();
            for (const char16_t c : digits) {
                int digit = -1;
                if (c >= u'0' && c <= u'9')
                    digit = c - u'0';
                else if (hex && c >= u'a' && c <= u'f')
                    digit = c - u'a' + 10;
                else if (hex && c >= u'A' && c <= u'F')
                    digit = c - u'A' + 10;
                if (digit < 0 || point > MaxCodePoint) {
                    known = false;
                    break;
                }
                // "&#381;" runs through 3, 38, 381 and "&#x17D;" through 0x1, 0x17, 0x17D; both
                // end at U+017D.
                point = point * (hex ? 16 : 10) + char32_t(digit);
            }
            // The loop tests point only before it adds a digit, so a value that passes the limit
            // with its last digit is caught here. Zero is refused, which keeps a terminator out of
            // the title.
            known = known && point != 0 && point <= MaxCodePoint && !IsSurrogate(point);
        } else {
            for (const auto& entry : named) {
                if (entry.name == body) {
                    point = entry.character;
                    known = true;
                }
            }
        }
        if (!known) {
            // Only the '&' is copied, not the text up to the ';'. In "A & B &amp; C" the first '&'
            // finds the ';' of "&amp;" and fails, yet the real reference is still decoded when the
            // scan reaches it.
            decoded.push_back(text[at++]);
            continue;
        }
        AppendUtf16(point, decoded);
        // The scan resumes after the reference and does not look at its own output, so "&amp;lt;"
        // becomes "&lt;" and not "<".
        at = end + 1;
    }
    return decoded;
}

// The stream starts with a full run of audio, so the counter starts at the interval. A block half
// collected from the previous connection is dropped; the handler stays set.
void IcyStripper::Reset(uint32_t metaint)
{
    interval_ = metaint;
    counter_ = metaint;
    blockLength_ = 0;
}

// A small state machine on the sign of counter_, which survives between calls. With interval 4,
// the 23 bytes "abcd", 1, sixteen metadata bytes, "ef" take the counter through 4, 0, -16, 0, 4, 2
// and return 6 with "abcdef" at the front.
size_t IcyStripper::Strip(uint8_t* data, size_t length)
{
    if (interval_ == 0)
        return length;
    // A reference to the member, so that KeptBeforeBlock sees the running count while the handler
    // is called.
    size_t& kept = kept_;
    kept = 0;
    size_t at = 0;
    while (at < length) {
        const size_t left = length - at;
        if (counter_ > 0) {
            const size_t audio = std::min(static_cast<size_t>(counter_), left);
            // memmove, because source and target overlap once a few metadata bytes have been
            // removed.
            std::memmove(data + kept, data + at, audio);
            kept += audio;
            at += audio;
            counter_ -= static_cast<int64_t>(audio);
        } else if (counter_ == 0) {
            const uint8_t lengthByte = data[at++];
            block_[0] = lengthByte;
            blockLength_ = 1;
            counter_ = lengthByte == 0 ? static_cast<int64_t>(interval_) : -16 * static_cast<int64_t>(lengthByte);
        } else {
            const size_t missing = static_cast<size_t>(-counter_);
            const size_t metadata = std::min(missing, left);
            // This cannot overrun block_: the length byte and at most 16 * 255 bytes fill
            // MaxMetadataBlock exactly.
            std::memcpy(block_ + blockLength_, data + at, metadata);
            blockLength_ += metadata;
            at += metadata;
            counter_ += static_cast<int64_t>(metadata);
            if (counter_ == 0) {
                counter_ = interval_;
                // The handler gets a pointer into block_, which the next length byte starts to
                // overwrite, so it must copy what it wants to keep.
                if (onBlock_)
                    onBlock_(block_, blockLength_);
            }
        }
    }
    return kept;
}

} // namespace tolvo
