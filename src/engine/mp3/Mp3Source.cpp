#include "engine/mp3/Mp3Source.h"

#include "platform/File.h"
#include "platform/Log.h"
#include "sources/FileReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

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
    return true;
}

bool Mp3Source::Seek(int64_t ms, int64_t& frameReached)
{
    const int64_t reached = SeekMp3(reader_, layout_, ms);
    if (reached < 0)
        return false;
    frameReached = reached;
    return true;
}

bool Mp3Source::Begin()
{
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
    return Mp3Loop(client, reader_, slot_, layout_.format);
}

void Mp3Source::Rewind()
{
    reader_.Seek(layout_.audioStart, File::Origin::Begin);
}

void Mp3Source::Close()
{
    reader_.Close();
    layout_ = Mp3Layout {};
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
                                       size_t(space.bytes), used, written, PcmBits, channels, false);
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
    // The guard bytes behind the held input let libmad decode the last frame.
    std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[size_t(Mp3InputBytes) + MAD_BUFFER_GUARD]);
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
            std::memset(input.get() + held, 0, MAD_BUFFER_GUARD);
            size_t consumed = 0;
            Mp3DecodeStep(client, slot, format, input.get(), held + MAD_BUFFER_GUARD, consumed);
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
