#include "engine/mp3/Mp3Source.h"

#include "platform/File.h"
#include "platform/Log.h"
#include "platform/Types.h"
#include "sources/FileReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace tolvo {

namespace {

constexpr int PcmBits = 16;

int OutputChannels(const StreamFormat& format) { return format.channels == 1 ? 1 : 2; }

enum class HeaderSearch { Found, NeedInput, FormatChange };

// Advances `p` to the next header of the item's stream. NeedInput when none
// starts before the last 4 held bytes, or when a header of another stream
// comes first whose successor is not held yet (unless the input has ended):
// it is kept until that tells; FormatChange when a pair of agreeing headers
// of another stream (another version, layer or sample rate) comes first: the
// file changes its format there.
HeaderSearch FindStreamHeader(const uint8_t* input, size_t held, bool inputEnded, const StreamFormat& format, size_t& p)
{
    for (; p + 4 <= held; ++p) {
        StreamFormat frame;
        if (input[p] != 0xFF || !ParseFrameHeader(ReadBigEndian32(input + p), frame))
            continue;
        if (SameStream(frame, format))
            return HeaderSearch::Found;
        const size_t next = p + size_t(frame.frameLength);
        if (next + 4 > held && !inputEnded)
            return HeaderSearch::NeedInput;
        StreamFormat following;
        if (next + 4 <= held && ParseFrameHeader(ReadBigEndian32(input + next), following)
            && SameStream(frame, following))
            return HeaderSearch::FormatChange;
    }
    return HeaderSearch::NeedInput;
}

// Whether the tag's delay and padding describe the whole file: the stream
// the tag counts ends where the audio does, or a tag of another kind (APE,
// Lyrics3) follows it. A file cut short, or one with anything else behind
// the counted stream (more audio: files joined together), plays every
// frame instead.
bool GapFitsFile(FileReader& reader, const Mp3Layout& layout)
{
    if (layout.tagStreamBytes <= 0)
        return false;
    const int64_t end = layout.firstFrame + layout.tagStreamBytes;
    if (end == layout.audioEnd)
        return true;
    char bytes[11] {};
    uint32_t got = 0;
    if (end > layout.audioEnd || reader.Seek(end, File::Origin::Begin) != end
        || !reader.ReadFull(bytes, sizeof bytes, got))
        return false;
    const std::string_view after(bytes, got);
    return after.starts_with("APETAGEX") || after.starts_with("LYRICSBEGIN");
}

} // namespace

bool Mp3Source::Open(const char16_t* path, const OpenOptions& options, OpenedItem& item)
{
    Close();
    if (path == nullptr || !reader_.Open(path))
        return false;
    uint8_t head[4096];
    uint32_t got = 0;
    if (!reader_.ReadFull(head, sizeof head, got) || !LooksLikeMp3(head, got)) {
        reader_.Close();
        return false;
    }
    const bool scanned = options.fullMp3Scan ? FullScanMp3(reader_, layout_) : QuickScanMp3(reader_, layout_);
    if (!scanned) {
        reader_.Close();
        layout_ = Mp3Layout {};
        return false;
    }
    item.format = layout_.format;
    item.totalFrames = layout_.totalSamples;
    item.bitsPerSample = PcmBits;
    const int64_t gap = int64_t(layout_.encoderDelay) + layout_.encoderPadding;
    if (options.gapless && layout_.hasEncoderGap && layout_.totalSamples > gap) {
        const bool fits = GapFitsFile(reader_, layout_);
        if (reader_.Seek(layout_.audioStart, File::Origin::Begin) != layout_.audioStart) {
            Close();
            return false;
        }
        if (fits) {
            leadFrames_ = layout_.encoderDelay + DecoderDelaySamples;
            trimmedLength_ = layout_.totalSamples - gap;
            item.totalFrames = trimmedLength_;
        }
    }
    PendStartDrop();
    return true;
}

void Mp3Source::PendStartDrop()
{
    pendingDrop_ = leadFrames_;
    pendingPosition_ = 0;
    dropPending_ = true;
}

// The space one Produce call fills, less the frames a seek's pre-roll
// decoded before the target and the encoder's padding at the end.
class Mp3Source::TrimmingSink final : public Mp3Sink {
public:
    TrimmingSink(Mp3Source& source, PcmSpace space, int32_t frameBytes)
        : Mp3Sink(space)
        , source_(source)
        , frameBytes_(frameBytes)
    {
    }

    bool Finished() const override { return source_.AtTrimmedEnd(); }
    void Commit(int32_t bytes) override
    {
        uint8_t* data = space_.data + written_;
        int64_t& drop = source_.dropFrames_;
        if (drop > 0 && bytes > 0) {
            const int64_t dropped = std::min<int64_t>(drop, bytes / frameBytes_);
            const auto droppedBytes = static_cast<int32_t>(dropped * frameBytes_);
            std::memmove(data, data + droppedBytes, size_t(bytes - droppedBytes));
            drop -= dropped;
            bytes -= droppedBytes;
        }
        if (source_.trimmedLength_ >= 0) // the encoder's padding is not played
            bytes = int32_t(std::min<int64_t>(bytes, (source_.trimmedLength_ - source_.position_) * frameBytes_));
        if (bytes > 0) {
            source_.position_ += bytes / frameBytes_;
            written_ += bytes;
        }
    }

private:
    Mp3Source& source_;
    int32_t frameBytes_;
};

bool Mp3Source::AtTrimmedEnd() const { return trimmedLength_ >= 0 && position_ >= trimmedLength_; }

const Mp3Layout* Mp3Source::SeekIndex()
{
    if (layout_.fullScan)
        return &layout_;
    if (!seekIndexTried_) {
        seekIndexTried_ = true;
        // One header-only pass over the file; it may count the frames
        // differently from the quick scan (which keeps the item's length).
        if (!FullScanMp3(reader_, seekIndex_) || seekIndex_.audioStart != layout_.audioStart)
            seekIndex_ = Mp3Layout {};
    }
    return seekIndex_.fullScan ? &seekIndex_ : nullptr;
}

bool Mp3Source::Seek(int64_t ms, int64_t& frameReached)
{
    const StreamFormat& format = layout_.format;
    // Building the index or a failed walk moves the reader; a failed seek
    // leaves it where it was.
    const int64_t before = reader_.Seek(0, File::Origin::Current);
    if (ms > 0 && format.sampleRate > 0) {
        const int64_t target = int64_t(double(format.sampleRate) * double(ms) / 1000.0);
        if (const Mp3Layout* index = SeekIndex()) {
            // The index counts decoded frames: the gapless lead comes before the target.
            const int64_t start = SeekMp3Preroll(reader_, *index, target + leadFrames_);
            if (start >= 0) {
                pendingDrop_ = target + leadFrames_ - start;
                pendingPosition_ = target;
                dropPending_ = true;
                frameReached = target;
                return true;
            }
        }
    }
    if (before != NoPosition)
        reader_.Seek(before, File::Origin::Begin);
    const int64_t leadMs = format.sampleRate > 0 ? leadFrames_ * 1000 / format.sampleRate : 0;
    const int64_t reached = SeekMp3(reader_, layout_, ms > 0 ? ms + leadMs : 0);
    if (reached < 0)
        return false;
    // A frame inside the lead drops the rest of it; one after it stands for
    // its own place in the item.
    pendingDrop_ = std::max<int64_t>(leadFrames_ - reached, 0);
    pendingPosition_ = std::max<int64_t>(reached - leadFrames_, 0);
    dropPending_ = true;
    frameReached = pendingPosition_;
    return true;
}

void Mp3Source::TakePendingDrop()
{
    if (dropPending_) {
        dropFrames_ = pendingDrop_;
        position_ = pendingPosition_;
        dropPending_ = false;
    }
}

bool Mp3Source::Begin()
{
    TakePendingDrop(); // a seek made while stopped
    DropInput();
    return slot_.Create() && (input_ || AllocateInput());
}

void Mp3Source::End() { slot_.Destroy(); }

void Mp3Source::SetEqualizer(const EqualizerSettings& settings) { slot_.SetSettings(settings); }

bool Mp3Source::AllocateInput()
{
    // Zero guard bytes follow the held input at the end of the data.
    input_.reset(new (std::nothrow) uint8_t[size_t(Mp3InputBytes) + Mp3InputGuard]);
    return input_ != nullptr;
}

void Mp3Source::DropInput()
{
    held_ = 0;
    endOfInput_ = false;
}

void Mp3Source::SeekHandled()
{
    TakePendingDrop();
    DropInput();
    if (!slot_.Reset())
        slot_.Destroy(); // Produce then fails the item
}

int32_t Mp3Source::MinimumSpace() const { return OutputChannels(layout_.format) * PcmBits / 8; }

// Decodes the held frames into the client's space, reading more of the file
// as the frames run out. A stretch of input that yields nothing is passed
// over within the call, so the item's end is found however much of the file
// is not audio.
Produced Mp3Source::Produce(PcmSpace space, int32_t& written, PlaybackFailure& failure)
{
    written = 0;
    if (!slot_.HasDecoder() || !input_) {
        failure = PlaybackFailure::Decode;
        return Produced::Failed;
    }
    TrimmingSink sink(*this, space, MinimumSpace());
    for (;;) {
        if (AtTrimmedEnd())
            break;
        // The rest of a frame that did not fit the last space comes first.
        if (!Mp3WritePending(slot_, layout_.format, sink))
            break;

        const size_t available = endOfInput_ ? held_ + Mp3InputGuard : held_;
        size_t consumed = 0;
        const int step = Mp3DecodeStep(sink, slot_, layout_.format, input_.get(), available, endOfInput_, consumed);
        consumed = std::min(consumed, held_);
        if (step == Mp3FormatChanged) {
            written = sink.Written();
            return Produced::Ended; // played up to the change (logged)
        }
        if (consumed == 0 && held_ == size_t(Mp3InputBytes))
            consumed = 1; // a full buffer that yields nothing must still move on
        std::memmove(input_.get(), input_.get() + consumed, held_ - consumed);
        held_ -= consumed;
        if (step == 0 || sink.Written() > 0)
            break; // the space is full, or some audio is there to hand on
        if (endOfInput_)
            return Produced::Ended;
        if (!ReadInput()) {
            written = sink.Written();
            failure = PlaybackFailure::Read;
            return Produced::Failed;
        }
    }
    written = sink.Written();
    return AtTrimmedEnd() ? Produced::Ended : Produced::More;
}

// Tops the held input up from the file; at its end, zeros follow the held
// bytes. False on a read error.
bool Mp3Source::ReadInput()
{
    uint32_t got = 0;
    if (!reader_.Read(input_.get() + held_, uint32_t(Mp3InputBytes - held_), got)) {
        if (GetLastError() != 0)
            return false;
        got = 0;
    }
    held_ += got;
    if (got == 0) {
        endOfInput_ = true;
        std::memset(input_.get() + held_, 0, Mp3InputGuard);
    }
    return true;
}

void Mp3Source::Rewind()
{
    reader_.Seek(layout_.audioStart, File::Origin::Begin);
    dropFrames_ = 0;
    position_ = 0;
    DropInput();
    PendStartDrop();
}

void Mp3Source::Close()
{
    reader_.Close();
    layout_ = Mp3Layout {};
    seekIndex_ = Mp3Layout {};
    seekIndexTried_ = false;
    pendingDrop_ = 0;
    pendingPosition_ = 0;
    dropPending_ = false;
    dropFrames_ = 0;
    position_ = 0;
    leadFrames_ = 0;
    trimmedLength_ = -1;
}

bool Mp3WritePending(Mp3DecoderSlot& slot, const StreamFormat& format, Mp3Sink& sink)
{
    const PcmSpace free = sink.FreeSpace();
    size_t used = 0;
    size_t pending = 0;
    const int result = slot.Decode(nullptr, 0, free.data, size_t(free.bytes), used, pending, OutputChannels(format));
    sink.Commit(int32_t(pending));
    return result != Mp3OutputFull;
}

int Mp3DecodeStep(Mp3Sink& sink, Mp3DecoderSlot& slot, const StreamFormat& format, const uint8_t* input, size_t held,
    bool inputEnded, size_t& consumed)
{
    const int channels = OutputChannels(format);
    const int32_t frameBytes = channels * PcmBits / 8;
    size_t p = 0;
    bool flushing = false; // samples of the last frame are still pending in the decoder
    for (;;) {
        consumed = p;
        if (sink.Finished())
            return 0;
        const PcmSpace space = sink.FreeSpace();
        if (space.bytes < frameBytes)
            return 0;
        if (!flushing) {
            const HeaderSearch search = FindStreamHeader(input, held, inputEnded, format, p);
            consumed = p;
            if (search == HeaderSearch::NeedInput)
                return 1;
            if (search == HeaderSearch::FormatChange) {
                StreamFormat other;
                ParseFrameHeader(ReadBigEndian32(input + p), other);
                Log(u"MP3 item ends where its format changes: %d Hz, layer %d after %d Hz, layer %d", other.sampleRate,
                    other.layer, format.sampleRate, format.layer);
                return Mp3FormatChanged;
            }
        }
        size_t used = 0;
        size_t written = 0;
        const int result = slot.Decode(flushing ? nullptr : input + p, flushing ? 0 : held - p, space.data,
            size_t(space.bytes), used, written, channels);
        switch (result) {
        case Mp3Unrecoverable:
            if (!slot.Reset()) {
                consumed = held; // no decoder can be had: drop the input, the loop then ends
                return 1;
            }
            flushing = false;
            ++p;
            break;
        case Mp3Recoverable:
            ++p;
            break;
        case Mp3Decoded:
        case Mp3OutputFull:
            p += used;
            sink.Commit(int32_t(written));
            flushing = result == Mp3OutputFull;
            if (used == 0 && written == 0) { // no progress possible (no decoder)
                consumed = p;
                return 1;
            }
            break;
        default: // Mp3NeedInput
            consumed = p;
            return 1;
        }
    }
}

} // namespace tolvo
