#include "engine/Formats.h"

#include "engine/mp3/Mp3Scan.h"
#include "engine/mp3/Mp3Source.h"
#include "engine/vorbis/VorbisDecoder.h"
#include "engine/vorbis/VorbisTags.h"
#include "metadata/Id3.h"

#include <new>

namespace tolvo {

FormatProbe::FormatProbe(const char16_t* path)
    : path_(path)
{
    if (path == nullptr || *path == 0 || !reader_.Open(path))
        return;
    uint32_t got = 0;
    if (!reader_.Read(head_, sizeof head_, got))
        return;
    headLength_ = got;
    open_ = true;
}

namespace {

template <typename Decoder>
std::unique_ptr<SourceDecoder> Make()
{
    return std::unique_ptr<SourceDecoder>(new (std::nothrow) Decoder());
}

bool ProbeMp3(FormatProbe& file)
{
    return IsMp3Stream(file.Head(), file.HeadLength(), file.Reader());
}

int ReadMp3Tags(FormatProbe& file, TrackInfo& info)
{
    if (!ProbeMp3(file))
        return NotThisFormat;
    return ReadId3Tags(file.Path(), info) ? TagsRead : NoTags;
}

bool ProbeVorbis(FormatProbe& file)
{
    return IsVorbisFile(file.Reader());
}

// Any Ogg Vorbis file has comments to read (of whatever format it is).
int ReadVorbisTags(FormatProbe& file, TrackInfo& info)
{
    return ReadVorbisFileTrackInfo(file.Reader(), info) ? TagsRead : NotThisFormat;
}

// The order every path is offered in.
constexpr FormatEntry Table[] = {
    { SourceKind::Mp3, ProbeMp3, Make<Mp3Source>, ReadMp3Tags },
    { SourceKind::Vorbis, ProbeVorbis, Make<VorbisDecoder>, ReadVorbisTags },
};

} // namespace

std::span<const FormatEntry> BuiltInFormats()
{
    return Table;
}

} // namespace tolvo
