#include "engine/wav/WavFile.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tolvo {

namespace {

using ChunkId = std::array<uint8_t, 4>;

bool IdIs(const uint8_t* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

bool ReadExactly(ByteInput& input, uint8_t* into, int32_t count)
{
    int32_t done = 0;
    while (done < count) {
        const int32_t read = input.Read(into + done, count - done);
        if (read <= 0)
            return false;
        done += read;
    }
    return true;
}

bool ReadAt(ByteInput& input, int64_t position, uint8_t* into, int32_t count)
{
    return input.SeekTo(position) && ReadExactly(input, into, count);
}

// Chunk ids are four printable ASCII characters.
bool LooksLikeChunkId(const uint8_t* id)
{
    return std::all_of(id, id + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

// Where the chunk after one of `size` content bytes starting at `contents`
// begins. RIFF pads an odd chunk to an even size, but some writers leave the
// pad out: the pad byte is skipped unless a chunk id stands right after the
// contents.
int64_t NextChunk(ByteInput& input, int64_t contents, uint32_t size)
{
    const int64_t end = contents + size;
    if (size % 2 == 0)
        return end;
    uint8_t id[4];
    if (ReadAt(input, end, id, 4) && LooksLikeChunkId(id))
        return end;
    return end + 1;
}

bool ReadRiffHeader(ByteInput& input)
{
    uint8_t header[12];
    return ReadAt(input, 0, header, 12) && IdIs(header, "RIFF") && IdIs(header + 8, "WAVE");
}

// Walks the chunks from `position` to "fmt " and reads it. `after` is the
// first byte after its contents (no pad byte is skipped after the format).
bool ReadFormatChunk(ByteInput& input, int64_t position, WaveFormatEx& format, int64_t& after)
{
    const int64_t size = input.Size();
    uint8_t header[8];
    while (position + 8 <= size && ReadAt(input, position, header, 8)) {
        const uint32_t chunkSize = ReadLittleEndian32(header + 4);
        if (IdIs(header, "fmt ")) {
            if (chunkSize < MinFormatChunk || chunkSize > MaxFormatChunk)
                return false;
            std::vector<uint8_t> contents(std::max<size_t>(chunkSize, 18), 0);
            const auto count = static_cast<int32_t>(chunkSize);
            if (!ReadExactly(input, contents.data(), count) || !ParseWaveFormat(contents.data(), count, format))
                return false;
            after = position + 8 + chunkSize;
            return true;
        }
        position = NextChunk(input, position + 8, chunkSize);
    }
    return false;
}

// From `position`, the first "data" chunk with contents. Chunks are passed
// over by their sizes while they look like chunks; where they do not (a
// missing pad byte, junk), the search goes on byte by byte. An empty "data"
// chunk is passed over.
bool FindData(ByteInput& input, int64_t position, int64_t& start, uint32_t& claimed)
{
    const int64_t size = input.Size();
    // The byte search reads through a window of the file, not byte by byte.
    constexpr int32_t WindowBytes = 4096;
    std::vector<uint8_t> window(WindowBytes);
    int64_t windowStart = -1;
    int32_t windowLength = 0;
    auto headerAt = [&](int64_t at, uint8_t* header) {
        if (at < windowStart || at + 8 > windowStart + windowLength) {
            const auto length = static_cast<int32_t>(std::min<int64_t>(WindowBytes, size - at));
            if (length < 8 || !ReadAt(input, at, window.data(), length))
                return false;
            windowStart = at;
            windowLength = length;
        }
        std::memcpy(header, window.data() + (at - windowStart), 8);
        return true;
    };
    uint8_t header[8];
    while (position + 8 <= size && headerAt(position, header)) {
        const uint32_t chunkSize = ReadLittleEndian32(header + 4);
        if (IdIs(header, "data")) {
            if (chunkSize > 0 && position + 8 < size) {
                start = position + 8;
                claimed = chunkSize;
                return true;
            }
            position += 8;
        } else if (LooksLikeChunkId(header) && position + 8 + int64_t { chunkSize } <= size) {
            position = NextChunk(input, position + 8, chunkSize);
        } else {
            ++position;
        }
    }
    return false;
}

// 8- and 16-bit PCM is played as it is.
bool IsDirectPcm(const WaveFormatEx& format)
{
    return format.formatTag == WaveFormatPcm && (format.bitsPerSample == 8 || format.bitsPerSample == 16);
}

} // namespace

int ReadWavLayout(ByteInput& input, CodecTable codecs, WavLayout& out)
{
    WavLayout layout;
    int64_t position = 0;
    if (!ReadRiffHeader(input) || !ReadFormatChunk(input, 12, layout.source, position))
        return 0;
    if (layout.source.blockAlign > MaxWavBlockAlign || !FormatSuggest(codecs, layout.source, layout.pcm))
        return 0;

    uint8_t header[8];
    uint32_t factFrames = 0;
    if (ReadAt(input, position, header, 8) && IdIs(header, "fact")) {
        uint8_t count[4];
        if (ReadLittleEndian32(header + 4) < 4 || !ReadExactly(input, count, 4))
            return 0;
        factFrames = ReadLittleEndian32(count);
        layout.hasFact = factFrames > 0; // 0: a writer that never came back to fill it in
        position = NextChunk(input, position + 8, ReadLittleEndian32(header + 4));
    }

    uint32_t claimed = 0;
    if (!FindData(input, position, layout.dataStart, claimed))
        return 0;
    layout.dataSize = std::min<int64_t>(claimed, input.Size() - layout.dataStart);
    layout.direct = IsDirectPcm(layout.source);

    // Linear PCM of any width (8 to 32 bits, plain or extensible) has its
    // length in its data: a "fact" chunk, meant for compressed data, is
    // ignored, as stale ones in edited files would cut the audio short.
    if (layout.source.formatTag == WaveFormatPcm)
        layout.hasFact = false;
    if (layout.direct) {
        const int64_t frameBytes = layout.pcm.blockAlign;
        layout.totalFrames = layout.dataSize / frameBytes;
    } else {
        const std::unique_ptr<AcmStream> stream = AcmStream::Open(codecs, layout.source, layout.pcm);
        if (!stream)
            return 0;
        const int64_t capacity = stream->FramesFor(layout.dataSize);
        // A "fact" count beyond what the data holds is a lie: the data decides.
        layout.totalFrames = layout.hasFact ? std::min<int64_t>(factFrames, capacity) : capacity;
    }
    if (layout.totalFrames <= 0)
        return 0;
    out = std::move(layout);
    return 1;
}

} // namespace tolvo
