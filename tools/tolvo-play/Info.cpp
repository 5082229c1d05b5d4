#include "Info.h"

#include "engine/Player.h"
#include "engine/vorbis/VorbisTags.h"
#include "metadata/Id3.h"
#include "metadata/TextConvert.h"
#include "metadata/TrackInfo.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tolvo::play {
namespace {

std::string KindName(SourceKind kind)
{
    switch (kind) {
    case SourceKind::Mp3: return "mp3";
    case SourceKind::Vorbis: return "vorbis";
    case SourceKind::Wav: return "wav";
    case SourceKind::Plugin: return "plugin";
    case SourceKind::Stream: return "stream";
    case SourceKind::None: break;
    }
    return "none";
}

// Tag text for a `key: value` line: control characters are written as
// escapes (\n, \r, \t, \xHH, \u00HH), so no tag can end its line or forge
// another one.
std::string FieldText(const char16_t* text)
{
    std::u16string escaped;
    for (const char16_t* c = text; *c != 0; ++c) {
        const char16_t unit = *c;
        const bool c0 = unit < 0x20 || unit == 0x7F;
        const bool c1 = unit >= 0x80 && unit <= 0x9F;
        if (!c0 && !c1 && unit != 0x2028 && unit != 0x2029) {
            escaped.push_back(unit);
            continue;
        }
        char code[8];
        if (unit == u'\n')
            std::snprintf(code, sizeof code, "\\n");
        else if (unit == u'\r')
            std::snprintf(code, sizeof code, "\\r");
        else if (unit == u'\t')
            std::snprintf(code, sizeof code, "\\t");
        else if (c0)
            std::snprintf(code, sizeof code, "\\x%02X", unsigned(unit));
        else
            std::snprintf(code, sizeof code, "\\u%04X", unsigned(unit));
        for (const char* p = code; *p != 0; ++p)
            escaped.push_back(char16_t(*p));
    }
    return ToUtf8(escaped);
}

std::string NumberOrEmpty(uint32_t value)
{
    return value == 0 ? std::string() : std::to_string(value);
}

// The year, genre and comment beyond the track record: an MP3 file's ID3v2
// and ID3v1 frames, an Ogg Vorbis file's DATE. The record's own values come
// first; these fill only what it leaves empty.
TagDetails ReadDetails(Player& player, const std::u16string& device)
{
    TagDetails details;
    if (player.GetKind() == SourceKind::Mp3) {
        ReadId3Details(device.c_str(), details);
    } else if (player.GetKind() == SourceKind::Vorbis) {
        VorbisCommentFields fields;
        if (ReadVorbisFileComments(device, fields))
            details.year = LeadingNumber(fields.Get(VorbisField::Date));
    }
    return details;
}

} // namespace

void PrintInfo(Player& player, const std::u16string& device)
{
    FormatSummary format;
    player.GetFormatInfo(format);
    TrackInfo info {};
    player.GetTrackInfo(info);
    const TagDetails details = ReadDetails(player, device);
    if (info.year == 0)
        info.year = details.year;
    if (info.genre[0] == 0)
        std::copy(std::begin(details.genre), std::end(details.genre), info.genre);
    if (info.comment[0] == 0)
        std::copy(std::begin(details.comment), std::end(details.comment), info.comment);
    std::printf("kind: %s\n", KindName(player.GetKind()).c_str());
    std::printf("channels: %d\n", format.channels);
    std::printf("samplerate: %d\n", format.sampleRate);
    std::printf("bitrate: %d\n", format.bitrate);
    std::printf("duration_ms: %lld\n",
                static_cast<long long>(FramesToMs(player.GetDurationFrames(), format.sampleRate)));
    std::printf("title: %s\n", FieldText(info.title).c_str());
    std::printf("artist: %s\n", FieldText(info.artist).c_str());
    std::printf("album: %s\n", FieldText(info.album).c_str());
    std::printf("year: %s\n", NumberOrEmpty(info.year).c_str());
    std::printf("track: %s\n", NumberOrEmpty(info.trackNumber).c_str());
    std::printf("genre: %s\n", FieldText(info.genre).c_str());
    std::printf("comment: %s\n", FieldText(info.comment).c_str());
}

} // namespace tolvo::play
