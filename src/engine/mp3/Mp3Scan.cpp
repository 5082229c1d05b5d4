#include "engine/mp3/Mp3Scan.h"

#include "metadata/Id3.h"
#include "platform/Types.h"
#include "sources/FileReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace tolvo {

namespace {

constexpr size_t ProbeBytes = 4096;
constexpr int MaxLeadingTags = 8; // ID3v2 tags stacked at the start that are skipped
constexpr size_t SearchBlockBytes = 64 * 1024; // one read of the first-frame search
constexpr int MaxSeekCandidates = 4096; // false syncs tried after a seek before giving up
constexpr size_t WalkWindowBytes = 64 * 1024;
constexpr int64_t SeekSearchLimit = 1 << 20; // bytes after a seek target searched for a frame

int64_t ReadAt(FileReader& reader, int64_t offset, uint8_t* destination, uint32_t count)
{
    if (reader.Seek(offset, File::Origin::Begin) != offset)
        return 0;
    uint32_t got = 0;
    if (!reader.ReadFull(destination, count, got))
        return 0;
    return got;
}

// Offset after the ID3v2 tags at the start of the file. A tag that claims to
// reach past the end is not skipped, so the search runs through it.
int64_t SkipLeadingTags(FileReader& reader, int64_t fileSize)
{
    int64_t position = 0;
    for (int i = 0; i < MaxLeadingTags; ++i) {
        uint8_t header[Id3v2HeaderBytes];
        if (ReadAt(reader, position, header, sizeof header) != sizeof header)
            break;
        const int64_t size = Id3v2TagSize(header, sizeof header);
        if (size == 0 || position + size > fileSize)
            break;
        position += size;
    }
    return position;
}

// End of the audio: before an ID3v1 tag.
int64_t AudioEnd(FileReader& reader, int64_t fileSize, int64_t audioStart)
{
    const int64_t tagStart = fileSize - int64_t(Id3v1TagBytes);
    if (tagStart < audioStart)
        return fileSize;
    uint8_t magic[3];
    if (ReadAt(reader, tagStart, magic, sizeof magic) == 3 && IsId3v1Start(magic))
        return tagStart;
    return fileSize;
}

// The smallest frame of the stream whose header is `header` (bitrate index 1,
// no padding): a bound for how many frames the file can hold.
int32_t SmallestFrameLength(uint32_t header)
{
    StreamFormat smallest;
    if (!ParseFrameHeader((header & ~0x0000F200u) | 0x00001000u, smallest))
        return 1;
    return std::max(1, smallest.frameLength);
}

struct FirstFrame {
    int64_t offset = 0;
    uint32_t header = 0;
    StreamFormat format;
    VbrTag tag;
};

// The first frame whose header is followed by a second agreeing header, in
// [from, end), searching at most FirstFrameSearchLimit bytes.
bool FindFirstFrame(FileReader& reader, int64_t from, int64_t end, FirstFrame& found)
{
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[SearchBlockBytes]);
    if (!block)
        return false;
    const int64_t limit = std::min(end, from + FirstFrameSearchLimit);
    constexpr size_t Overlap = size_t(MaxFrameLength) + 4;
    int64_t blockStart = from;
    while (blockStart < limit) {
        const uint32_t want = uint32_t(std::min<int64_t>(int64_t(SearchBlockBytes), end - blockStart));
        const int64_t got = ReadAt(reader, blockStart, block.get(), want);
        if (got < 4)
            return false;
        const bool reachesEnd = blockStart + got >= end || size_t(got) <= Overlap;
        // Candidates whose pair could run past this block wait for the next one.
        const size_t scanEnd = reachesEnd ? size_t(got) - 3 : size_t(got) - Overlap;
        for (size_t i = 0; i < scanEnd && blockStart + int64_t(i) < limit; ++i) {
            StreamFormat first;
            if (block[i] != 0xFF || !ParseFrameHeader(ReadBigEndian32(&block[i]), first))
                continue;
            const size_t next = i + size_t(first.frameLength);
            StreamFormat second;
            if (next + 4 > size_t(got) || !ParseFrameHeader(ReadBigEndian32(&block[next]), second)
                || !SameStream(first, second))
                continue;
            found.offset = blockStart + int64_t(i);
            found.header = ReadBigEndian32(&block[i]);
            found.format = first;
            found.tag = ParseVbrTag(&block[i], std::min<size_t>(size_t(first.frameLength), size_t(got) - i), first);
            return true;
        }
        if (reachesEnd)
            return false;
        blockStart += int64_t(scanEnd);
    }
    return false;
}

// Where the file's audio starts and ends, and its first frame.
bool LocateAudio(FileReader& reader, Mp3Layout& layout, FirstFrame& first)
{
    const int64_t size = reader.Size();
    if (size < 8)
        return false;
    const int64_t start = SkipLeadingTags(reader, size);
    const int64_t end = AudioEnd(reader, size, start);
    if (!FindFirstFrame(reader, start, end, first))
        return false;
    // A tag whose frame count the file could not hold is not believed.
    if (first.tag.kind != VbrTag::Kind::None
        && int64_t(first.tag.frames) > (end - first.offset) / SmallestFrameLength(first.header) + 1) {
        first.tag.kind = VbrTag::Kind::None;
        first.tag.frames = 0;
    }
    layout.format = first.format;
    layout.firstFrame = first.offset;
    layout.audioEnd = end;
    layout.tag = first.tag.kind;
    layout.hasEncoderGap = first.tag.kind != VbrTag::Kind::None && first.tag.hasEncoderGap;
    layout.encoderDelay = first.tag.encoderDelay;
    layout.encoderPadding = first.tag.encoderPadding;
    layout.tagStreamBytes = first.tag.kind != VbrTag::Kind::None ? first.tag.bytes : 0;
    // The tag frame holds no audio: playback and counting start after it.
    layout.audioStart = first.offset + (first.tag.tagFrame ? first.format.frameLength : 0);
    if (layout.audioStart > end)
        layout.audioStart = end;
    return true;
}

// Buffered view of the file for walking headers without a system call each.
class FrameWalker {
public:
    FrameWalker(FileReader& reader, int64_t end, uint8_t* window)
        : reader_(reader)
        , end_(end)
        , window_(window)
    {
    }

    // The 4 bytes at `position` as a header value; false when fewer than 4
    // bytes remain before the end.
    bool HeaderAt(int64_t position, uint32_t& header)
    {
        if (position < 0 || position + 4 > end_ || !Load(position, 4))
            return false;
        header = ReadBigEndian32(window_ + (position - windowStart_));
        return true;
    }

    // First position at or after `from` that passes the quick header test
    // and has `version` and `layer` (0 for any); NoPosition when none.
    int64_t FindSync(int64_t from, int32_t version = 0, int32_t layer = 0, int64_t limit = NoPosition)
    {
        const int64_t stop = std::min(limit, end_ - 3);
        for (int64_t position = from; position < stop; ++position) {
            if (!Load(position, 4))
                return NoPosition;
            const uint8_t* bytes = window_ + (position - windowStart_);
            if (!LooksLikeFrameHeader(bytes[0], bytes[1], bytes[2]))
                continue;
            if (version != 0 && (FrameVersionIndex(bytes[1]) != version || FrameLayer(bytes[1]) != layer))
                continue;
            return position;
        }
        return NoPosition;
    }

private:
    bool Load(int64_t position, int64_t count)
    {
        if (position >= windowStart_ && position + count <= windowStart_ + windowBytes_)
            return true;
        windowStart_ = position;
        windowBytes_ = ReadAt(
            reader_, position, window_, uint32_t(std::min<int64_t>(int64_t(WalkWindowBytes), end_ - position)));
        return windowBytes_ >= count;
    }

    FileReader& reader_;
    int64_t end_;
    uint8_t* window_;
    int64_t windowStart_ = 0;
    int64_t windowBytes_ = 0;
};

// The first frame of the stream at or after `from` whose successor agrees
// (or which ends exactly at the audio end); NoPosition when none.
int64_t FindConfirmedFrame(FrameWalker& walker, const Mp3Layout& layout, int64_t from)
{
    const int64_t limit = std::min(layout.audioEnd, from + SeekSearchLimit);
    for (int attempt = 0; attempt < MaxSeekCandidates && from < limit; ++attempt) {
        const int64_t position = walker.FindSync(from, layout.format.version, layout.format.layer, limit);
        if (position == NoPosition)
            return NoPosition;
        uint32_t header = 0;
        StreamFormat frame;
        if (walker.HeaderAt(position, header) && ParseFrameHeader(header, frame) && SameStream(frame, layout.format)) {
            const int64_t next = position + frame.frameLength;
            StreamFormat following;
            if (next == layout.audioEnd
                || (walker.HeaderAt(next, header) && ParseFrameHeader(header, following)
                    && SameStream(following, layout.format)))
                return position;
        }
        from = position + 1;
    }
    return NoPosition;
}

// The searches read in steps of this size into a window on the stack.
constexpr uint32_t SearchWindowBytes = 512;
// A header test needs this many bytes from the scan position.
constexpr uint32_t HeaderTestBytes = 3;

int64_t SearchSync(FileReader& reader, int32_t version, int32_t layer, bool anyHeader)
{
    LockGuard guard(reader.Lock());
    if (!reader.IsOpen())
        return NoPosition;
    uint8_t window[SearchWindowBytes];
    uint32_t remaining = 0;
    if (!reader.Read(window, SearchWindowBytes, remaining))
        remaining = 0;
    for (;;) {
        const uint8_t* scan = window;
        while (remaining > HeaderTestBytes) {
            if (LooksLikeFrameHeader(scan[0], scan[1], scan[2])
                && (anyHeader || (FrameVersionIndex(scan[1]) == version && FrameLayer(scan[1]) == layer))) {
                // The reader's position is just past the window's valid bytes.
                const int64_t header = reader.Seek(0, File::Origin::Current) - static_cast<int64_t>(remaining);
                return reader.Seek(header, File::Origin::Begin) == NoPosition ? NoPosition : header;
            }
            ++scan;
            --remaining;
        }
        // Carry the last bytes (they could still start a header) to the front
        // and refill the window behind them.
        std::memmove(window, scan, remaining);
        uint32_t added = 0;
        if (!reader.Read(window + remaining, SearchWindowBytes - remaining, added))
            added = 0;
        if (added == 0)
            return NoPosition;
        remaining += added;
    }
}

} // namespace

int64_t FindFrameSync(FileReader& reader) { return SearchSync(reader, 0, 0, true); }

int64_t FindFrameSyncOf(FileReader& reader, int32_t version, int32_t layer)
{
    return SearchSync(reader, version, layer, false);
}

bool LooksLikeMp3(const uint8_t* bytes, size_t length)
{
    if (length < 4)
        return false;
    if (std::memcmp(bytes, "ID3", 3) == 0)
        return true;
    if (std::memcmp(bytes, "RIFF", 4) == 0) {
        if (length >= 12 && std::memcmp(bytes + 8, "RMP3", 4) == 0)
            return true;
        if (length >= 12 && std::memcmp(bytes + 8, "WAVE", 4) == 0 && length >= 16
            && std::memcmp(bytes + 12, "fmt ", 4) == 0 && length >= 22) {
            const uint32_t tag = bytes[20] | (uint32_t(bytes[21]) << 8);
            return tag == 0x0055 || tag == 0x0050;
        }
        return false;
    }
    for (size_t i = 0; i + 4 < length; ++i) {
        StreamFormat first;
        if (bytes[i] != 0xFF || !ParseFrameHeader(ReadBigEndian32(bytes + i), first))
            continue;
        const size_t next = i + size_t(first.frameLength);
        StreamFormat second;
        if (next + 4 < length && ParseFrameHeader(ReadBigEndian32(bytes + next), second) && SameStream(first, second))
            return true;
    }
    return false;
}

bool IsMp3Stream(const uint8_t* head, size_t headLength, FileReader& reader)
{
    if (!LooksLikeMp3(head, headLength))
        return false;
    Mp3Layout layout;
    FirstFrame first;
    return LocateAudio(reader, layout, first);
}

bool IsMp3File(const char16_t* path)
{
    FileReader reader;
    if (!reader.Open(path))
        return false;
    uint8_t bytes[ProbeBytes];
    uint32_t got = 0;
    if (!reader.ReadFull(bytes, sizeof bytes, got))
        return false;
    return IsMp3Stream(bytes, got, reader);
}

bool QuickScanMp3(FileReader& reader, Mp3Layout& layout)
{
    layout = Mp3Layout {};
    FirstFrame first;
    if (!LocateAudio(reader, layout, first))
        return false;
    const StreamFormat& format = first.format;
    const int64_t audioBytes = layout.audioEnd - layout.audioStart;
    if (first.tag.kind == VbrTag::Kind::None) {
        layout.totalSamples = CbrTotalSamples(audioBytes, format.bitrate, format.sampleRate);
    } else {
        layout.totalSamples = int64_t(format.samplesPerFrame) * first.tag.frames;
        layout.constantBitrate = first.tag.kind == VbrTag::Kind::Info;
        if (!layout.constantBitrate) {
            layout.format.frameLength = int32_t(std::clamp<int64_t>(audioBytes / first.tag.frames, 1, MaxFrameLength));
            layout.format.bitrate = AverageBitrate(audioBytes, layout.totalSamples, format.sampleRate, format.bitrate);
        }
        if (first.tag.kind == VbrTag::Kind::Xing && first.tag.hasToc) {
            layout.hasToc = true;
            layout.toc = first.tag.toc;
            const int64_t spanned = layout.audioEnd - layout.firstFrame;
            layout.tocBytes = first.tag.bytes > 0 && first.tag.bytes <= spanned ? first.tag.bytes : spanned;
        }
    }
    return reader.Seek(layout.audioStart, File::Origin::Begin) == layout.audioStart;
}

bool FullScanMp3(FileReader& reader, Mp3Layout& layout)
{
    layout = Mp3Layout {};
    FirstFrame first;
    if (!LocateAudio(reader, layout, first))
        return false;
    layout.fullScan = true;
    layout.constantBitrate = false;
    std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[WalkWindowBytes]);
    if (!window)
        return false;
    FrameWalker walker(reader, layout.audioEnd, window.get());

    int64_t count = 0;
    int64_t lengthSum = 0;
    int64_t bitrateSum = 0;
    StreamFormat last;
    int64_t lastStart = layout.audioStart;
    int64_t position = layout.audioStart;
    bool acceptedSinceBreak = true;
    for (;;) {
        uint32_t header = 0;
        if (!walker.HeaderAt(position, header))
            break;
        StreamFormat frame;
        const bool parsed = ParseFrameHeader(header, frame);
        if (!parsed || (count != 0 && !SameStream(frame, last))) {
            // A broken chain: the last accepted frame was likely a false sync
            // (and a decoder loses one frame to its bit reservoir after the
            // resynchronisation). Discounted once per break: a candidate the
            // resynchronisation finds that does not parse either is no second
            // frame lost.
            if (count > 0 && acceptedSinceBreak) {
                --count;
                lengthSum -= last.frameLength;
                bitrateSum -= last.bitrate;
            }
            acceptedSinceBreak = false;
            while (!layout.frameIndex.empty() && int64_t(layout.frameIndex.size() - 1) * FrameIndexStep >= count)
                layout.frameIndex.pop_back();
            position = walker.FindSync(lastStart + 1);
            if (position == NoPosition)
                break;
            lastStart = position;
            continue;
        }
        if (position + frame.frameLength > layout.audioEnd)
            break; // a cut-off last frame cannot be decoded
        if (count % FrameIndexStep == 0 && int64_t(layout.frameIndex.size()) * FrameIndexStep == count)
            layout.frameIndex.push_back(position);
        ++count;
        acceptedSinceBreak = true;
        lengthSum += frame.frameLength;
        bitrateSum += frame.bitrate;
        last = frame;
        lastStart = position;
        position += frame.frameLength;
    }
    if (count == 0)
        return false;
    layout.format.frameLength = int32_t(lengthSum / count);
    layout.format.bitrate = int32_t(double(bitrateSum) / double(count) + 0.5);
    layout.totalSamples = int64_t(layout.format.samplesPerFrame) * count;
    return reader.Seek(layout.audioStart, File::Origin::Begin) == layout.audioStart;
}

int64_t SeekMp3(FileReader& reader, const Mp3Layout& layout, int64_t ms)
{
    const StreamFormat& format = layout.format;
    if (format.sampleRate <= 0 || format.samplesPerFrame <= 0)
        return -1;
    const int64_t before = reader.Seek(0, File::Origin::Current);
    if (ms <= 0)
        return reader.Seek(layout.audioStart, File::Origin::Begin) == layout.audioStart ? 0 : -1;
    const int64_t target = int64_t(double(format.sampleRate) * double(ms) / 1000.0);
    const int64_t targetFrame = target / format.samplesPerFrame;

    std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[WalkWindowBytes]);
    if (!window)
        return -1;
    FrameWalker walker(reader, layout.audioEnd, window.get());
    auto fail = [&]() -> int64_t {
        if (before != NoPosition)
            reader.Seek(before, File::Origin::Begin);
        return -1;
    };

    if (layout.fullScan) {
        if (layout.frameIndex.empty())
            return fail();
        const size_t entry = std::min<size_t>(size_t(targetFrame / FrameIndexStep), layout.frameIndex.size() - 1);
        int64_t frameNumber = int64_t(entry) * FrameIndexStep;
        int64_t position = layout.frameIndex[entry];
        for (;;) {
            uint32_t header = 0;
            if (!walker.HeaderAt(position, header))
                return fail();
            StreamFormat frame;
            if (ParseFrameHeader(header, frame) && SameStream(frame, format)) {
                if (frameNumber >= targetFrame)
                    break;
                position += frame.frameLength;
                ++frameNumber;
                continue;
            }
            position = walker.FindSync(position + 1, format.version, format.layer);
            if (position == NoPosition)
                return fail();
        }
        if (reader.Seek(position, File::Origin::Begin) != position)
            return fail();
        return frameNumber * format.samplesPerFrame;
    }

    int64_t from = 0;
    if (layout.constantBitrate) {
        from = layout.audioStart + CbrSeekOffset(format.bitrate, ms);
    } else if (layout.hasToc && layout.totalSamples > 0) {
        const double fraction = double(target) / double(layout.totalSamples);
        from = std::max(layout.audioStart, layout.firstFrame + XingSeekOffset(layout.toc, layout.tocBytes, fraction));
    } else {
        from = layout.audioStart + targetFrame * int64_t(format.frameLength);
    }
    if (from >= layout.audioEnd)
        return fail();
    const int64_t position = FindConfirmedFrame(walker, layout, from);
    if (position == NoPosition || reader.Seek(position, File::Origin::Begin) != position)
        return fail();
    if (!layout.constantBitrate)
        return target;
    // CBR: the frame reached, from its offset and the exact bytes per frame.
    const double frameBytes = double(format.bitrate) * 125.0 * format.samplesPerFrame / format.sampleRate;
    const int64_t frameNumber = int64_t(double(position - layout.audioStart) / frameBytes + 0.5);
    return frameNumber * format.samplesPerFrame;
}

namespace {

// The synthesis filter bank's ring buffer turns by one slot of 32 samples
// each step and its summation order follows that phase: a decoder started
// on a frame whose number is a multiple of this (1152, 576 and 384 samples
// are 36, 18 and 12 slots; 8 frames of any are a whole number of turns of
// 16) rounds every sample as a continuous decode from the first frame does.
constexpr int64_t PrerollAlignmentFrames = 8;
constexpr int64_t PrerollSettleFrames = 4 * PrerollAlignmentFrames;

int64_t AlignedPrerollFrame(int64_t frame) { return frame - frame % PrerollAlignmentFrames; }

} // namespace

int64_t SeekMp3Preroll(FileReader& reader, const Mp3Layout& indexed, int64_t targetSample)
{
    const StreamFormat& format = indexed.format;
    if (!indexed.fullScan || indexed.frameIndex.empty() || format.samplesPerFrame <= 0 || targetSample < 0
        || targetSample >= indexed.totalSamples)
        return -1;
    const int64_t target = targetSample / format.samplesPerFrame;
    const int64_t earliest = AlignedPrerollFrame(std::max<int64_t>(0, target - MaxPrerollFrames));
    const size_t entry = std::min<size_t>(size_t(earliest / FrameIndexStep), indexed.frameIndex.size() - 1);

    std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[WalkWindowBytes]);
    if (!window)
        return -1;
    FrameWalker walker(reader, indexed.audioEnd, window.get());
    // The frames from the index entry to the target: where each starts and
    // how long it is (at most FrameIndexStep + MaxPrerollFrames of them).
    struct Walked {
        int64_t position;
        int32_t length;
    };
    std::vector<Walked> frames;
    int64_t frameNumber = int64_t(entry) * FrameIndexStep;
    int64_t position = indexed.frameIndex[entry];
    while (frameNumber <= target) {
        uint32_t header = 0;
        if (!walker.HeaderAt(position, header))
            return -1;
        StreamFormat frame;
        if (ParseFrameHeader(header, frame) && SameStream(frame, format)) {
            if (frameNumber >= earliest)
                frames.push_back({ position, frame.frameLength });
            position += frame.frameLength;
            ++frameNumber;
            continue;
        }
        position = walker.FindSync(position + 1, format.version, format.layer);
        if (position == NoPosition)
            return -1;
    }
    // frames.back() is the target frame. The frame before it must decode as
    // in a continuous run: its synthesis history and (layer III) overlap feed
    // the target. Layer III also needs that frame's main data, which lies up
    // to main_data_begin bytes (511, MPEG-2 and 2.5: 255) back in the frames
    // before it; one frame more is a margin for the estimate of their side
    // information.
    size_t start = frames.size() >= 2 ? frames.size() - 2 : 0;
    if (format.layer == 3 && start > 0) {
        const int64_t reservoir = format.version == 1 ? 511 : 255;
        const int32_t overhead = 4 + 2 + (format.version == 1 ? 32 : 17); // header, CRC, side information
        int64_t held = 0;
        while (start > 0 && held < reservoir) {
            --start;
            held += std::max(0, frames[start].length - overhead);
        }
        if (start > 0)
            --start;
    } else if (start > 0) {
        --start;
    }
    // Four turns of the filter bank's phase more let the last rounding
    // difference of a cold start die away (fewer leave 1-LSB differences
    // in MPEG-2 streams); frames[0] is an aligned frame.
    start = size_t(AlignedPrerollFrame(std::max<int64_t>(0, int64_t(start) - PrerollSettleFrames)));
    if (reader.Seek(frames[start].position, File::Origin::Begin) != frames[start].position)
        return -1;
    return (target - int64_t(frames.size() - 1 - start)) * format.samplesPerFrame;
}

} // namespace tolvo
