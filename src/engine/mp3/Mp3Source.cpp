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
// starts before the last 4 held bytes; FormatChange when a pair of agreeing
// headers of another stream (another version, layer or sample rate) comes
// first: the file changes its format there.
HeaderSearch FindStreamHeader(const uint8_t* input, size_t held, const StreamFormat& format, size_t& p)
{
    for (; p + 4 <= held; ++p) {
        StreamFormat frame;
        if (input[p] != 0xFF || !ParseFrameHeader(ReadBigEndian32(input + p), frame))
            continue;
        if (SameStream(frame, format))
            return HeaderSearch::Found;
        const size_t next = p + size_t(frame.frameLength);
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
        || !reader.Read(bytes, sizeof bytes, got))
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
    if (!reader_.Read(head, sizeof head, got) || !LooksLikeMp3(head, got)) {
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

// The loop's client with the first frames of output after a seek dropped:
// what the pre-roll decoded before the target.
class Mp3Source::DroppingClient final : public DecodeClient {
public:
    DroppingClient(DecodeClient& inner, Mp3Source& source, int32_t frameBytes)
        : inner_(inner), source_(source), frameBytes_(frameBytes) { }

    bool StopRequested() const override { return inner_.StopRequested(); }
    bool SeekPending() const override { return inner_.SeekPending(); }
    bool EndTrimmed() const override { return inner_.EndTrimmed() || AtTrimmedEnd(); }
    CountedLock& DecodeLock() override { return inner_.DecodeLock(); }
    void HandleSeek(const LockGuard& decodeGuard) override
    {
        inner_.HandleSeek(decodeGuard);
        source_.TakePendingDrop();
    }
    bool HoldBuffer() override { return inner_.HoldBuffer(); }
    PcmSpace FreeSpace() override { return inner_.FreeSpace(); }
    void Commit(int32_t bytes) override
    {
        int64_t& drop = source_.dropFrames_;
        if (drop > 0 && bytes > 0) {
            const PcmSpace space = inner_.FreeSpace();
            const int64_t dropped = std::min<int64_t>(drop, bytes / frameBytes_);
            const auto droppedBytes = static_cast<int32_t>(dropped * frameBytes_);
            std::memmove(space.data, space.data + droppedBytes, size_t(bytes - droppedBytes));
            drop -= dropped;
            bytes -= droppedBytes;
        }
        if (source_.trimmedLength_ >= 0) // the encoder's padding is not played
            bytes = int32_t(std::min<int64_t>(bytes, (source_.trimmedLength_ - source_.position_) * frameBytes_));
        if (bytes > 0) {
            source_.position_ += bytes / frameBytes_;
            inner_.Commit(bytes);
        }
    }
    void SubmitHeld() override { inner_.SubmitHeld(); }
    void ApplyPreamp(uint8_t* pcm, int32_t bytes) override { inner_.ApplyPreamp(pcm, bytes); }
    void ReportFailure(PlaybackFailure failure) override { inner_.ReportFailure(failure); }

private:
    bool AtTrimmedEnd() const { return source_.trimmedLength_ >= 0 && source_.position_ >= source_.trimmedLength_; }

    DecodeClient& inner_;
    Mp3Source& source_;
    int32_t frameBytes_;
};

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
    return slot_.Create();
}

void Mp3Source::End()
{
    slot_.Destroy();
}

void Mp3Source::SetEqualizer(const EqualizerSettings& settings)
{
    slot_.SetSettings(settings);
}

int Mp3Source::Loop(DecodeClient& client)
{
    DroppingClient dropping(client, *this, OutputChannels(layout_.format) * PcmBits / 8);
    return Mp3Loop(dropping, reader_, slot_, layout_.format);
}

void Mp3Source::Rewind()
{
    reader_.Seek(layout_.audioStart, File::Origin::Begin);
    dropFrames_ = 0;
    position_ = 0;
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

int Mp3DecodeStep(DecodeClient& client, Mp3DecoderSlot& slot, const StreamFormat& format, const uint8_t* input,
                  size_t held, size_t& consumed)
{
    const int channels = OutputChannels(format);
    const int32_t frameBytes = channels * PcmBits / 8;
    size_t p = 0;
    bool flushing = false; // samples of the last frame are still pending in the decoder
    for (;;) {
        consumed = p;
        if (client.StopRequested() || client.EndTrimmed())
            return 0;
        PcmSpace space = client.FreeSpace();
        if (space.bytes < frameBytes) {
            client.SubmitHeld();
            if (!client.HoldBuffer())
                return 0;
            space = client.FreeSpace();
            if (space.bytes < frameBytes || client.SeekPending() || client.StopRequested())
                return 0;
        }
        if (!flushing) {
            const HeaderSearch search = FindStreamHeader(input, held, format, p);
            consumed = p;
            if (search == HeaderSearch::NeedInput)
                return 1;
            if (search == HeaderSearch::FormatChange) {
                StreamFormat other;
                ParseFrameHeader(ReadBigEndian32(input + p), other);
                Log(u"MP3 item ends where its format changes: %d Hz, layer %d after %d Hz, layer %d",
                    other.sampleRate, other.layer, format.sampleRate, format.layer);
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
            client.Commit(int32_t(written));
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

int Mp3Loop(DecodeClient& client, FileReader& reader, Mp3DecoderSlot& slot, const StreamFormat& format)
{
    if (!slot.HasDecoder())
        return LoopError;
    // Zero guard bytes follow the held input at the end of the data.
    std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[size_t(Mp3InputBytes) + Mp3InputGuard]);
    if (!input)
        return LoopError;
    size_t held = 0;
    for (;;) {
        if (client.StopRequested())
            return LoopStopped;
        bool endOfInput = false;
        {
            LockGuard guard(client.DecodeLock());
            if (client.SeekPending()) {
                client.HandleSeek(guard);
                if (!slot.Reset())
                    return LoopError;
                held = 0;
                continue;
            }
            uint32_t got = 0;
            if (!reader.Read(input.get() + held, uint32_t(Mp3InputBytes - held), got)) {
                if (GetLastError() != 0) {
                    client.ReportFailure(PlaybackFailure::Read);
                    return LoopError;
                }
                got = 0;
            }
            endOfInput = got == 0;
            held += got;
        }
        if (endOfInput) {
            std::memset(input.get() + held, 0, Mp3InputGuard);
            size_t consumed = 0;
            Mp3DecodeStep(client, slot, format, input.get(), held + Mp3InputGuard, consumed);
            return client.StopRequested() ? LoopStopped : LoopEnded;
        }
        size_t consumed = 0;
        if (Mp3DecodeStep(client, slot, format, input.get(), held, consumed) == Mp3FormatChanged)
            return LoopEnded; // played up to the change (logged)
        if (client.EndTrimmed())
            return LoopEnded;
        if (consumed == 0 && held == size_t(Mp3InputBytes))
            consumed = 1; // a full buffer that yields nothing must still move on
        consumed = std::min(consumed, held);
        std::memmove(input.get(), input.get() + consumed, held - consumed);
        held -= consumed;
    }
}

} // namespace tolvo
