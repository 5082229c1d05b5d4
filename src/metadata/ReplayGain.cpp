/*
 * Turns ReplayGain tags into the factor samples are multiplied by. The ID3v2 and Vorbis readers
 * each cut a tag into name and value pairs and hand them to ApplyReplayGainField, which matches
 * the name and has ParseReplayGainNumber check the text. Fields are written just for values that
 * parse, so a record filled from several tags keeps what it had, and a later valid duplicate
 * replaces an earlier one. ReplayGainFactor then works on the filled record alone.
 */
#include "metadata/ReplayGain.h"

#include "metadata/Id3.h"
#include "metadata/TextConvert.h"
#include "platform/File.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tolvo {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[k]) != lower(b[k]))
            return false;
    }
    return true;
}

std::string_view TrimSpaces(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\0'))
        text.remove_suffix(1);
    return text;
}

// A TXXX text of an ID3v2 frame as ASCII: ReplayGain names and values are
// plain ASCII in every encoding, so anything else makes the text unusable.
constexpr size_t TextUnits = 64;

// The array starts zeroed and Id3TextToWide stops at 63 units plus a terminator, so longer text
// arrives cut. On failure `text` may hold the characters copied before the offending one.
bool TextToAscii(const uint8_t* body, size_t length, std::string& text)
{
    std::array<char16_t, TextUnits> wide {};
    if (!Id3TextToWide(body, length, wide.data(), wide.size()))
        return false;
    text.clear();
    for (const char16_t unit : wide) {
        if (unit == 0)
            break;
        if (unit > 0x7F)
            return false;
        text += static_cast<char>(unit);
    }
    return true;
}

// TXXX: encoding, description (zero-ended), value.
void ApplyUserTextFrame(const uint8_t* body, size_t length, ReplayGainValues& values, bool& found)
{
    if (length < 2)
        return;
    const uint8_t encoding = body[0];
    // The offset counts from body + 1 and serves twice: as the length of the description and as
    // the start of the value. An offset equal to length - 1 is allowed and leaves an empty value,
    // which the number parser then refuses.
    const size_t descriptionEnd = Id3v2TextEnd(encoding, body + 1, length - 1);
    if (descriptionEnd > length - 1)
        return;
    std::string name, value;
    if (!TextToAscii(body, 1 + descriptionEnd, name))
        return;
    // The value: the same encoding byte in front of the rest.
    std::string valueBody(1, static_cast<char>(encoding));
    valueBody.append(reinterpret_cast<const char*>(body) + 1 + descriptionEnd, length - 1 - descriptionEnd);
    if (valueBody.size() > 1 + 4 * TextUnits)
        return; // far longer than any number
    // The call stands left of || so that it still runs when `found` is already true; the other way
    // round, frames after the first hit would be skipped.
    if (TextToAscii(reinterpret_cast<const uint8_t*>(valueBody.data()), valueBody.size(), value))
        found = ApplyReplayGainField(name, value, values) || found;
}

// Frame ids have three characters up to major version 2 and four after it, hence the two compare
// lengths.
bool IsUserTextFrame(const Id3v2Frame& frame)
{
    return frame.major <= 2 ? std::memcmp(frame.id, "TXX", 3) == 0 : std::memcmp(frame.id, "TXXX", 4) == 0;
}

} // namespace

// Writes `value` on success alone. "-6.48 dB" loses its last two characters, is trimmed again to
// drop the space before the unit, and is read as -6.48. A peak keeps its unit, so "0.98 dB" fails.
bool ParseReplayGainNumber(std::string_view text, bool isGain, double& value)
{
    text = TrimSpaces(text);
    if (isGain && text.size() >= 2 && EqualNoCase(text.substr(text.size() - 2), "db"))
        text = TrimSpaces(text.substr(0, text.size() - 2));
    // std::from_chars takes a minus sign but no plus, so "+1.5" has to become "1.5" first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return false;
    double number = 0;
    // The whole text must be consumed: in fixed format "1e3" stops at the 'e' and is refused.
    // from_chars also reads "inf" and "nan", which is why the result is tested for being finite.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        return false;
    if (isGain ? std::fabs(number) > MaxReplayGainDb : (number <= 0 || number > MaxReplayGainPeak))
        return false;
    value = number;
    return true;
}

// A known name with an unreadable value returns false and leaves the field as it was, because the
// assignment comes after both tests.
bool ApplyReplayGainField(std::string_view name, std::string_view value, ReplayGainValues& values)
{
    const struct {
        std::string_view name;
        std::optional<double> ReplayGainValues::*field;
        bool isGain;
    } fields[] = {
        { "REPLAYGAIN_TRACK_GAIN", &ReplayGainValues::trackGainDb, true },
        { "REPLAYGAIN_TRACK_PEAK", &ReplayGainValues::trackPeak, false },
        { "REPLAYGAIN_ALBUM_GAIN", &ReplayGainValues::albumGainDb, true },
        { "REPLAYGAIN_ALBUM_PEAK", &ReplayGainValues::albumPeak, false },
    };
    for (const auto& field : fields) {
        double number = 0;
        if (EqualNoCase(name, field.name) && ParseReplayGainNumber(value, field.isGain, number)) {
            values.*field.field = number;
            return true;
        }
    }
    return false;
}

bool ReadId3v2ReplayGain(const uint8_t* tag, size_t length, ReplayGainValues& values)
{
    bool found = false;
    std::vector<uint8_t> resynchronised;
    WalkId3v2Frames(tag, length, [&](const Id3v2Frame& frame) {
        if (!IsUserTextFrame(frame) || frame.length > 4096)
            return true;
        if (!frame.unsynchronised) {
            ApplyUserTextFrame(frame.data, frame.length, values, found);
            return true;
        }
        // The vector lives outside the callback so its storage is reused from frame to frame; just
        // the first `bytes` bytes are passed on.
        resynchronised.resize(frame.length);
        const size_t bytes = Id3v2Resynchronise(frame.data, frame.length, resynchronised.data(), frame.length);
        ApplyUserTextFrame(resynchronised.data(), bytes, values, found);
        return true;
    });
    return found;
}

bool ReadVorbisReplayGain(const vorbis_comment& list, ReplayGainValues& values)
{
    bool found = false;
    for (int k = 0; k < list.comments; ++k) {
        // A negative length has to be dropped before the cast below, which would turn it into a
        // huge size.
        if (list.user_comments == nullptr || list.comment_lengths == nullptr || list.user_comments[k] == nullptr
            || list.comment_lengths[k] < 0)
            continue;
        const std::string_view comment(list.user_comments[k], static_cast<size_t>(list.comment_lengths[k]));
        // The first '=' splits the comment; later ones belong to the value.
        const size_t equals = comment.find('=');
        if (equals != std::string_view::npos)
            found = ApplyReplayGainField(comment.substr(0, equals), comment.substr(equals + 1), values) || found;
    }
    return found;
}

double ReplayGainFactor(const ReplayGainValues& values, ReplayGainMode mode)
{
    // Empty() looks at the gains and not at the peaks, so past this line at least one gain exists
    // and the dereference below is valid.
    if (mode == ReplayGainMode::Off || values.Empty())
        return 1.0;
    // Album mode with just a track gain gives false and uses the track; track mode with just an
    // album gain gives true and uses the album. The peak is then taken from the same set as the
    // gain, never mixed.
    const bool album = mode == ReplayGainMode::Album ? values.albumGainDb.has_value() : !values.trackGainDb.has_value();
    const double gainDb = album ? *values.albumGainDb : *values.trackGainDb;
    const std::optional<double>& peak = album ? values.albumPeak : values.trackPeak;
    double factor = std::pow(10.0, gainDb / 20.0);
    // With +6 dB the factor is about 1.995; a peak of 0.8 would reach 1.6, so the factor drops to
    // 1 / 0.8 = 1.25. A peak above 1 lowers the factor even at 0 dB.
    if (peak && *peak * factor > 1.0)
        factor = 1.0 / *peak;
    return factor;
}

bool ReadFileReplayGain(const char16_t* path, ReplayGainValues& values)
{
    File file;
    std::vector<uint8_t> block;
    // The null test must come first, since building the string view reads up to the terminator.
    if (path == nullptr || !file.Open(std::u16string_view(path)) || !ReadId3v2Block(file, block))
        return false;
    return ReadId3v2ReplayGain(block.data(), block.size(), values);
}

} // namespace tolvo
