/*
 * Plays a WAV file as a stream of whole PCM frames. Open reads the layout, prepares a conversion
 * stream and its buffers if the data needs them, and moves to frame 0. Each Produce then either
 * reads from the file into the caller's space or copies from `pcm_`, which RefillPcm fills again
 * once it is empty. Open, Seek and Rewind all move through PositionAt, which sets the file
 * position, the byte and frame counters and the frames to skip together; the produce steps rely on
 * these agreeing.
 */
#include "engine/wav/WavDecoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace tolvo {

namespace {

// Source bytes read and converted in one step: whole blocks, about this much.
constexpr int32_t ReadBytes = 4096;

} // namespace

bool IsWavFile(ByteInput& input, CodecTable codecs)
{
    WavLayout layout;
    return ReadWavLayout(input, codecs, layout) == 1;
}

bool IsWavFile(const char16_t* path, CodecTable codecs)
{
    FileReader file;
    if (!path || !file.Open(path))
        return false;
    // Declared after `file`, so it is destroyed first and its reference stays valid.
    FileReaderInput input(file);
    return IsWavFile(input, codecs);
}

bool WavDecoder::Open(const char16_t* path, const OpenOptions& /*options*/, OpenedItem& item)
{
    // Starts from the closed state, and each failure below returns to it, so a failed Open leaves
    // nothing half open.
    Close();
    if (!path || !file_.Open(path))
        return false;
    WavLayout layout;
    if (!ReadWavLayout(input_, codecs_, layout)) {
        Close();
        return false;
    }
    layout_ = std::move(layout);
    if (!layout_.direct) {
        stream_ = AcmStream::Open(codecs_, layout_.source, layout_.pcm);
        if (!stream_) {
            Close();
            return false;
        }
        // At least one block, however large: 24-bit stereo has blocks of 1024 * 6 = 6144 bytes,
        // where 4096 / 6144 would give 0.
        const int32_t blocks = std::max(1, ReadBytes / stream_->BlockBytes());
        const int64_t sourceBytes = int64_t { blocks } * stream_->BlockBytes();
        const int64_t pcmBytes = stream_->DestinationSizeFor(sourceBytes);
        try {
            source_.assign(static_cast<size_t>(sourceBytes), 0);
            pcm_.assign(static_cast<size_t>(pcmBytes), 0);
        } catch (const std::bad_alloc&) {
            Close();
            return false;
        }
    }
    // Has to come before PositionAt, which refuses to work on a closed decoder.
    open_ = true;
    if (!PositionAt(0)) {
        Close();
        return false;
    }
    item.format = StreamFormat {};
    item.format.channels = layout_.pcm.channels;
    item.format.sampleRate = static_cast<int32_t>(layout_.pcm.samplesPerSec);
    // In kilobits per second, from the source format rather than the PCM: 176400 bytes per second
    // give 1411.
    item.format.bitrate
        = static_cast<int32_t>(std::min<int64_t>(int64_t { layout_.source.avgBytesPerSec } * 8 / 1000, INT32_MAX));
    item.totalFrames = layout_.totalFrames;
    item.bitsPerSample = layout_.pcm.bitsPerSample;
    return true;
}

void WavDecoder::Close()
{
    file_.Close();
    layout_ = WavLayout {};
    stream_.reset();
    open_ = false;
    consumed_ = 0;
    nextFrame_ = 0;
    skipFrames_ = 0;
    source_.clear();
    pcm_.clear();
    pcmStart_ = pcmEnd_ = 0;
}

bool WavDecoder::PositionAt(int64_t frame)
{
    if (!open_ || frame < 0)
        return false;
    frame = std::min(frame, layout_.totalFrames);
    int64_t offset = 0;
    int64_t startFrame = frame;
    if (layout_.direct) {
        offset = frame * FrameBytes();
    } else {
        // Block codecs restart at the block holding the frame.
        const int64_t block = frame / stream_->BlockFrames();
        // With blocks of 1024 frames, frame 2500 lies in block 2: decoding starts at frame 2048
        // and 452 frames are to be skipped.
        offset = block * stream_->BlockBytes();
        startFrame = block * stream_->BlockFrames();
    }
    offset = std::min(offset, layout_.dataSize);
    // Done before any counter changes, so a failed seek leaves them as they were.
    if (!input_.SeekTo(layout_.dataStart + offset))
        return false;
    consumed_ = offset;
    nextFrame_ = startFrame;
    skipFrames_ = frame - startFrame;
    pcmStart_ = pcmEnd_ = 0;
    if (stream_)
        stream_->Reset();
    return true;
}

bool WavDecoder::Seek(int64_t ms, int64_t& frameReached)
{
    if (!open_ || ms < 0)
        return false;
    // Rounds down to a frame: 1500 ms at 44100 Hz is frame 66150. A target at or past the end is
    // refused here, although PositionAt would clamp it.
    const int64_t frame = ms * layout_.pcm.samplesPerSec / 1000;
    if (frame >= layout_.totalFrames || !PositionAt(frame))
        return false;
    frameReached = frame;
    return true;
}

void WavDecoder::Rewind() { PositionAt(0); }

Produced WavDecoder::Produce(PcmSpace space, int32_t& written, PlaybackFailure& failure)
{
    const Produced result = ProduceStep(space, written);
    if (result == Produced::Failed)
        failure = failure_;
    return result;
}

// One frame is the least that makes progress: with less space, ReadDirect would report the end and
// the converting path would deliver nothing.
int32_t WavDecoder::MinimumSpace() const { return FrameBytes(); }

Produced WavDecoder::ProduceStep(const PcmSpace& space, int32_t& written)
{
    written = 0;
    // The default reason; RefillPcm replaces it when the conversion fails.
    failure_ = PlaybackFailure::Read;
    if (!open_)
        return Produced::Failed;
    if (layout_.direct)
        return ReadDirect(space, written);

    const int32_t frameBytes = FrameBytes();
    if (pcmStart_ == pcmEnd_) {
        const Produced refill = RefillPcm();
        if (refill != Produced::More)
            return refill;
    }
    const int64_t left = layout_.totalFrames - nextFrame_;
    // The smallest of what is decoded, what fits and what is left to play. With 1000 frames
    // decoded, space for 400 and 300 left, 300 are copied and the result is Ended.
    const int64_t frames = std::min({ static_cast<int64_t>((pcmEnd_ - pcmStart_) / frameBytes),
        static_cast<int64_t>(space.bytes / frameBytes), left });
    if (frames <= 0)
        return left <= 0 ? Produced::Ended : Produced::More;
    const size_t bytes = static_cast<size_t>(frames) * frameBytes;
    std::memcpy(space.data, pcm_.data() + pcmStart_, bytes);
    pcmStart_ += bytes;
    nextFrame_ += frames;
    written = static_cast<int32_t>(bytes);
    // Ended can come together with the last bytes, so `written` counts in that case too.
    return nextFrame_ >= layout_.totalFrames ? Produced::Ended : Produced::More;
}

Produced WavDecoder::ReadDirect(const PcmSpace& space, int32_t& written)
{
    const int32_t frameBytes = FrameBytes();
    const int64_t framesLeft = std::min(layout_.totalFrames - nextFrame_, (layout_.dataSize - consumed_) / frameBytes);
    // Cut to whole frames: 1003 bytes of space with 4-byte frames ask for 1000.
    const int64_t want = std::min<int64_t>(framesLeft, space.bytes / frameBytes) * frameBytes;
    if (want <= 0)
        return Produced::Ended;
    int32_t got = 0;
    while (got < want) {
        const int32_t read = input_.Read(space.data + got, static_cast<int32_t>(want - got));
        if (read < 0)
            return Produced::Failed;
        if (read == 0)
            break;
        got += read;
    }
    consumed_ += got;
    // If the file stops inside a frame, the odd bytes are not delivered: 1002 bytes read give
    // 1000.
    const int32_t whole = got / frameBytes * frameBytes;
    nextFrame_ += whole / frameBytes;
    written = whole;
    return got < want ? Produced::Ended : Produced::More;
}

Produced WavDecoder::RefillPcm()
{
    pcmStart_ = pcmEnd_ = 0;
    // One pass may yield no PCM, or only frames that a seek skips, so it goes on until something
    // can be delivered or the data ends.
    while (pcmEnd_ == 0) {
        const int64_t left = layout_.dataSize - consumed_;
        // `source_` holds whole blocks and PositionAt starts on a block, so only the last read can
        // end in a partial one.
        const auto want = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(source_.size())));
        if (want <= 0 || nextFrame_ >= layout_.totalFrames)
            return Produced::Ended;
        int32_t got = 0;
        while (got < want) {
            const int32_t read = input_.Read(source_.data() + got, want - got);
            if (read < 0)
                return Produced::Failed;
            if (read == 0)
                break;
            got += read;
        }
        consumed_ += got;
        if (got < want)
            consumed_ = layout_.dataSize; // the file ended early: what came is the last
        const bool endOfData = consumed_ >= layout_.dataSize;
        int32_t sourceUsed = 0;
        int32_t pcmBytes = 0;
        if (!stream_->Convert({ source_.data(), static_cast<size_t>(got) }, pcm_, endOfData, sourceUsed, pcmBytes)) {
            failure_ = PlaybackFailure::Decode;
            return Produced::Failed;
        }
        pcmEnd_ = static_cast<size_t>(pcmBytes);
        // Frames before a seek's target within its block are not heard.
        const int64_t skip = std::min<int64_t>(skipFrames_, static_cast<int64_t>(pcmEnd_) / FrameBytes());
        // After the seek to frame 2500 above, `skipFrames_` is 452: the range starts 452 frames in
        // and `nextFrame_` goes from 2048 to 2500. Skips longer than this PCM carry over to the
        // next pass.
        pcmStart_ = static_cast<size_t>(skip) * FrameBytes();
        skipFrames_ -= skip;
        nextFrame_ += skip;
        // Everything decoded was skipped; setting the range back to zero is what lets the loop
        // read on.
        if (pcmStart_ == pcmEnd_) {
            pcmStart_ = pcmEnd_ = 0;
            if (endOfData)
                return Produced::Ended;
        }
    }
    return Produced::More;
}

} // namespace tolvo
