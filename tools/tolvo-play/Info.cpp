#include "Info.h"

#include "Printable.h"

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

// The kind of the open item; a plug-in's format by the name the plug-in
// gives it, in lower case like the built-in ones ("flac", "opus").
std::string KindName(SourceKind kind, const std::string& formatName)
{
    if (kind == SourceKind::Plugin && !formatName.empty()) {
        std::string name = formatName;
        for (char& c : name)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c == ' ' ? '-' : c;
        return name;
    }
    switch (kind) {
    case SourceKind::Mp3:
        return "mp3";
    case SourceKind::Vorbis:
        return "vorbis";
    case SourceKind::Wav:
        return "wav";
    case SourceKind::Plugin:
        return "plugin";
    case SourceKind::Stream:
        return "stream";
    case SourceKind::None:
        break;
    }
    return "none";
}

std::string NumberOrEmpty(uint32_t value) { return value == 0 ? std::string() : std::to_string(value); }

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
    std::printf("kind: %s\n", KindName(player.GetKind(), format.formatName).c_str());
    std::printf("channels: %d\n", format.channels);
    std::printf("samplerate: %d\n", format.sampleRate);
    std::printf("bitrate: %d\n", format.bitrate);
    std::printf(
        "duration_ms: %lld\n", static_cast<long long>(FramesToMs(player.GetDurationFrames(), format.sampleRate)));
    std::printf("title: %s\n", PrintableText(info.title).c_str());
    std::printf("artist: %s\n", PrintableText(info.artist).c_str());
    std::printf("album: %s\n", PrintableText(info.album).c_str());
    std::printf("year: %s\n", NumberOrEmpty(info.year).c_str());
    std::printf("track: %s\n", NumberOrEmpty(info.trackNumber).c_str());
    std::printf("genre: %s\n", PrintableText(info.genre).c_str());
    std::printf("comment: %s\n", PrintableText(info.comment).c_str());
}

} // namespace tolvo::play
