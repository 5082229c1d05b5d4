/*
 * Turns a Vorbis file into 16-bit PCM pieces, with Tremor doing the parsing and synthesis. Open
 * caches the first link's format and comments and the number of playable links; Seek and Decode
 * then calculate from these cached values instead of asking Tremor again. Produce runs one Decode
 * step and translates its result for the decode loop. The two IsVorbisFile probes stand apart from
 * the decoder and share its format check.
 */
#include "engine/vorbis/VorbisDecoder.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>

namespace tolvo {

namespace {

bool HasPlayableFormat(VorbisFile& file)
{
    // Link -1 asks for the current link, which after a test open is the first one.
    vorbis_info* info = ov_info(file.Handle(), -1);
    return info && IsPlayableVorbisFormat(info->channels, info->rate);
}

} // namespace

bool IsVorbisFile(std::u16string_view devicePath)
{
    VorbisFile file;
    return file.Test(devicePath) && HasPlayableFormat(file);
}

bool IsVorbisFile(FileReader& reader)
{
    VorbisFile file;
    return file.Test(reader) && HasPlayableFormat(file);
}

// Frames of the leading links that share the first link's channels and rate.
int64_t VorbisDecoder::PlayableFrames(OggVorbis_File& file, const vorbis_info& first, int& playableLinks)
{
    int64_t frames = 0;
    playableLinks = 0;
    long links = ov_streams(&file);
    for (long link = 0; link < links; ++link) {
        vorbis_info* info = ov_info(&file, static_cast<int>(link));
        if (!info || info->channels != first.channels || info->rate != first.rate)
            break;
        ogg_int64_t linkFrames = ov_pcm_total(&file, static_cast<int>(link));
        // Comparing against the remaining room keeps the sum itself from overflowing.
        if (linkFrames < 0 || linkFrames > INT64_MAX - frames) // a hostile granule position
            break;
        frames += linkFrames;
        ++playableLinks;
    }
    return frames;
}

bool VorbisDecoder::Open(const char16_t* path, const OpenOptions&, OpenedItem& item)
{
    // The previous file is gone even when this open fails.
    Close();
    if (!path)
        return false;
    auto file = std::unique_ptr<VorbisFile>(new (std::nothrow) VorbisFile());
    if (!file || !file->Open(std::u16string_view(path)))
        return false;
    OggVorbis_File& state = *file->Handle();
    vorbis_info* info = ov_info(&state, 0);
    if (!info || !IsPlayableVorbisFormat(info->channels, info->rate))
        return false;
    int links = 0;
    int64_t frames = PlayableFrames(state, *info, links);
    if (frames <= 0)
        return false;
    // After opening a chained file, Tremor reads on from the second link
    // first; an explicit seek to the start puts it at the first sample.
    if (ov_pcm_seek(&state, 0) != 0)
        return false;

    item = OpenedItem {};
    item.format.channels = info->channels;
    item.format.sampleRate = static_cast<int32_t>(info->rate);
    // From bits to kilobits per second, 128000 giving 128; a negative nominal rate becomes 0.
    item.format.bitrate = std::max<int32_t>(0, ClampVorbisLong(info->bitrate_nominal) / 1000);
    item.totalFrames = frames;
    item.bitsPerSample = 16;

    info_ = ToStreamInfo(*info);
    playableLinks_ = links;
    if (vorbis_comment* comments = ov_comment(&state, 0)) {
        ReadVorbisCommentList(*comments, comments_);
        ReadVorbisReplayGain(*comments, item.replayGain);
    } else
        comments_.Clear();
    // Ownership passes only after every check, so a failed open leaves nothing open. Tremor holds
    // a pointer into the VorbisFile, which stays valid because the object itself does not move.
    file_ = std::move(file);
    return true;
}

bool VorbisDecoder::OpenedTags(TrackInfo& info)
{
    if (!IsOpen())
        return false;
    FillTrackInfo(comments_, info);
    return true;
}

bool VorbisDecoder::Seek(int64_t ms, int64_t& frameReached)
{
    // The division bounds ms so that the product below cannot overflow.
    if (!IsOpen() || ms < 0 || info_.sampleRate <= 0 || ms > INT64_MAX / info_.sampleRate)
        return false;
    OggVorbis_File& state = *file_->Handle();
    // For example, 1500 ms at 44100 Hz gives frame 66150.
    int64_t target = ms * info_.sampleRate / 1000;
    if (ov_pcm_seek(&state, target) != 0)
        return false;
    ogg_int64_t reached = ov_pcm_tell(&state);
    frameReached = reached < 0 ? target : reached;
    return true;
}

void VorbisDecoder::Rewind()
{
    int64_t unused = 0;
    Seek(0, unused);
}

void VorbisDecoder::Close()
{
    file_.reset();
    info_ = VorbisStreamInfo {};
    comments_.Clear();
    playableLinks_ = 0;
}

bool VorbisDecoder::ReadComments(VorbisCommentFields& fields) const
{
    if (!IsOpen())
        return false;
    fields = comments_;
    return true;
}

int VorbisDecoder::Decode(uint8_t* output, int32_t space, int32_t minimumSpace, int32_t& written)
{
    written = 0;
    if (!IsOpen() || !output)
        return VorbisDecodeError;
    const int32_t frameBytes = info_.channels * 2;
    // At least one whole frame must fit: 2 bytes for mono, 4 for stereo.
    if (space < std::max(minimumSpace, frameBytes))
        return VorbisOutputShort;
    int link = 0;
    long got = ov_read(file_->Handle(), reinterpret_cast<char*>(output), space, &link);
    if (got < 0) {
        readFailed_ = got == OV_EREAD;
        return VorbisDecodeError;
    }
    if (got == 0)
        return VorbisEnded;
    // Links count from 0, so with two playable links, link 2 ends playback; written stays 0 and
    // the piece just read is dropped.
    if (link >= playableLinks_) // a link of another format begins: it is not played
        return VorbisEnded;
    written = static_cast<int32_t>(std::min<long>(got, space) / frameBytes * frameBytes);
    return VorbisDecoded;
}

Produced VorbisDecoder::Produce(PcmSpace space, int32_t& written, PlaybackFailure& failure)
{
    // Passing one frame as the minimum accepts buffers smaller than MinimumSpace.
    const int result = Decode(space.data, space.bytes, info_.channels * 2, written);
    if (result == VorbisDecodeError) {
        failure = readFailed_ ? PlaybackFailure::Read : PlaybackFailure::Decode;
        return Produced::Failed;
    }
    // A too-short output also reports More, with nothing written.
    return result == VorbisEnded ? Produced::Ended : Produced::More;
}

int32_t VorbisDecoder::MinimumSpace() const { return VorbisMinimumSpace; }

} // namespace tolvo
