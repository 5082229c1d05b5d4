/*
 * Settles which decoder takes a file by means of one ordered table of functions. A row pairs a
 * probe, a decoder factory and a tag reader; a caller walks the rows from the top and stops at the
 * first that claims the file. The probes and tag readers of one walk share a FormatProbe, so the
 * file is opened once and its reader stands wherever the previous row left it. The table and the
 * plug-ins also supply the extensions that file names are matched against.
 */
#include "engine/Formats.h"

#include "engine/mp3/Mp3Scan.h"
#include "engine/mp3/Mp3Source.h"
#include "engine/plugin/PluginDecoder.h"
#include "engine/vorbis/VorbisDecoder.h"
#include "engine/vorbis/VorbisTags.h"
#include "engine/wav/WavDecoder.h"
#include "metadata/EmbeddedPicture.h"
#include "metadata/Id3.h"

#include <algorithm>
#include <new>

namespace tolvo {

FormatProbe::FormatProbe(const char16_t* path)
    : path_(path)
{
    // The early returns leave open_ false and the head length 0, so a null or empty path, a failed
    // open and a failed read look the same to callers.
    if (path == nullptr || *path == 0 || !reader_.Open(path))
        return;
    uint32_t got = 0;
    if (!reader_.ReadFull(head_, sizeof head_, got))
        return;
    headLength_ = got;
    open_ = true;
}

namespace {

template <typename Decoder> std::unique_ptr<SourceDecoder> Make()
{
    // Without memory this gives a null pointer instead of throwing, and the Player then runs
    // without that format.
    return std::unique_ptr<SourceDecoder>(new (std::nothrow) Decoder());
}

bool ProbeMp3(FormatProbe& file) { return IsMp3Stream(file.Head(), file.HeadLength(), file.Reader()); }

int ReadMp3Tags(FormatProbe& file, TrackInfo& info)
{
    // The probe comes first so that a file of another format that happens to carry an ID3 tag
    // still goes on to the next row.
    if (!ProbeMp3(file))
        return NotThisFormat;
    return ReadId3Tags(file.Path(), info) ? TagsRead : NoTags;
}

bool ProbeVorbis(FormatProbe& file) { return IsVorbisFile(file.Reader()); }

// Any Ogg Vorbis file has comments to read (of whatever format it is).
int ReadVorbisTags(FormatProbe& file, TrackInfo& info)
{
    return ReadVorbisFileTrackInfo(file.Reader(), info) ? TagsRead : NotThisFormat;
}

bool ProbePlugins(FormatProbe& file) { return PluginCanDecode(*ProgramPlugins(), file.Path()); }

int ReadPluginTags(FormatProbe& file, TrackInfo& info)
{
    return PluginFileTags(*ProgramPlugins(), file.Path(), info) ? TagsRead : NotThisFormat;
}

bool ProbeWav(FormatProbe& file)
{
    FileReaderInput input(file.Reader());
    return IsWavFile(input);
}

// WAV files carry no tags of their own that we read; an ID3 tag appended to
// one is read like the open item's (the ID3 fallback on its path).
int ReadWavTags(FormatProbe& file, TrackInfo& info)
{
    if (!ProbeWav(file))
        return NotThisFormat;
    return ReadId3Tags(file.Path(), info) ? TagsRead : NoTags;
}

// The order every path is offered in.
constexpr FormatEntry Table[] = {
    // Plug-ins first: one that plays MP3 files takes them from the built-in decoder.
    { SourceKind::Plugin, ProbePlugins, Make<PluginDecoder>, ReadPluginTags, "" },
    { SourceKind::Mp3, ProbeMp3, Make<Mp3Source>, ReadMp3Tags, "mp3 mp2" },
    { SourceKind::Vorbis, ProbeVorbis, Make<VorbisDecoder>, ReadVorbisTags, "ogg" },
    { SourceKind::Wav, ProbeWav, Make<WavDecoder>, ReadWavTags, "wav" },
};

std::vector<std::u16string> CollectExtensions()
{
    std::vector<std::string> names;
    for (const FormatEntry& entry : Table) {
        const std::string_view list = entry.extensions;
        // For "mp3 mp2": from 0 the space is at 3, giving mp3; from 4 none is found, so the end,
        // 7, gives mp2. An empty list adds nothing.
        for (size_t at = 0; at < list.size();) {
            const size_t space = std::min(list.find(' ', at), list.size());
            if (space > at)
                names.emplace_back(list.substr(at, space - at));
            at = space + 1;
        }
    }
    AddPluginExtensions(*ProgramPlugins(), names);
    std::vector<std::u16string> extensions;
    for (const std::string& name : names) {
        const std::u16string wide(name.begin(), name.end()); // ASCII
        if (std::find(extensions.begin(), extensions.end(), wide) == extensions.end())
            extensions.push_back(wide);
    }
    return extensions;
}

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

} // namespace

std::span<const FormatEntry> BuiltInFormats() { return Table; }

const std::vector<std::u16string>& PlayableExtensions()
{
    // Built on the first call; other threads calling meanwhile wait until it is complete.
    static const std::vector<std::u16string> extensions = CollectExtensions();
    return extensions;
}

size_t PlayableExtensionLength(std::u16string_view name)
{
    for (const std::u16string& extension : PlayableExtensions()) {
        // For "song.MP3" and mp3 the length is 4, so the dot is expected at index 8 - 4 = 4. Only
        // the name is folded to lower case; the listed extensions must be lower case already.
        const size_t length = extension.size() + 1;
        if (name.size() < length || name[name.size() - length] != u'.')
            continue;
        const std::u16string_view tail = name.substr(name.size() - extension.size());
        if (std::equal(
                tail.begin(), tail.end(), extension.begin(), [](char16_t a, char16_t b) { return LowerAscii(a) == b; }))
            return length;
    }
    return 0;
}

bool ReadFilePicture(const char16_t* devicePath, std::vector<uint8_t>& picture)
{
    if (devicePath == nullptr)
        return false;
    return PluginFilePicture(*ProgramPlugins(), devicePath, picture) || ReadEmbeddedPicture(devicePath, picture);
}

} // namespace tolvo
