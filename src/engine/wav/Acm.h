#pragma once
// The conversion layer WAV playback goes through: a table of codecs that
// turn a file's encoding into PCM, and a conversion stream over one of them,
// with the calls the WAV decoder relies on:
//   - FormatSuggest fails for an encoding no codec of the table decodes;
//   - the identity conversion works for 8- and 16-bit PCM;
//   - SourceSizeFor gives the source bytes whose PCM fits a destination space;
//   - Convert reports the destination bytes it filled;
//   - Reset forgets the state after a seek.
// The built-in table: PCM (8/16 bits identity; 24/32 bits to 16), IEEE float
// (32/64 bits to 16), A-law, mu-law, IMA ADPCM and Microsoft ADPCM. Every
// codec works block by block on bounded input and never reads or writes
// outside the buffers it is given. Any thread; one stream is used by one
// thread at a time.

#include "engine/wav/WaveFormatEx.h"

#include <cstdint>
#include <memory>
#include <span>

namespace tolvo {

// One codec's decoder for one source format. A block is the codec's unit
// (an ADPCM block, or a run of whole frames for the linear codecs).
class BlockDecoder {
public:
    virtual ~BlockDecoder() = default;
    // Source bytes of one whole block (at least 1).
    virtual int32_t BlockBytes() const = 0;
    // Sample frames a whole block gives (at least 1).
    virtual int32_t BlockFrames() const = 0;
    // Decodes one block, or the final part of one (fewer than BlockBytes()
    // bytes, at the end of the data), into `out`, which has room for
    // BlockFrames() frames of the suggested PCM. Returns the frames written
    // (0 when a partial block is too short for any), or -1 for a block the
    // codec refuses.
    virtual int32_t DecodeBlock(std::span<const uint8_t> block, uint8_t* out) = 0;
    // Sample frames that `sourceBytes` of data (whole blocks and a partial
    // last one) decode to.
    virtual int64_t FramesFor(int64_t sourceBytes) const
    {
        return sourceBytes <= 0 ? 0 : (sourceBytes + BlockBytes() - 1) / BlockBytes() * BlockFrames();
    }
    // Forgets any state carried from block to block.
    virtual void Reset() {}
};

// One entry of the codec table.
struct CodecEntry {
    uint16_t formatTag;
    // Fills `pcm` and returns true when the codec decodes `source` (which
    // already has 1-2 channels, a rate above 0 and a block align of at least 1).
    bool (*suggest)(const WaveFormatEx& source, WaveFormatEx& pcm);
    // Null when memory is short; called only after suggest accepted `source`.
    std::unique_ptr<BlockDecoder> (*create)(const WaveFormatEx& source);
};

using CodecTable = std::span<const CodecEntry>;

// The codecs real WAV files carry.
CodecTable BuiltInCodecs();

// 1 with `pcm` filled (1-2 channels, 8 or 16 bits, the source's rate) when a
// codec of `codecs` decodes `source`; 0 for any other encoding, and for a
// source without 1-2 channels, a rate or a block align.
int FormatSuggest(CodecTable codecs, const WaveFormatEx& source, WaveFormatEx& pcm);

class AcmStream {
public:
    // Null when no codec of the table converts `source` to `pcm` (the format
    // FormatSuggest gave) or memory is short.
    static std::unique_ptr<AcmStream> Open(CodecTable codecs, const WaveFormatEx& source, const WaveFormatEx& pcm);

    // Source bytes, in whole blocks, whose PCM fits `destinationBytes`; 0
    // when not even one block does.
    int32_t SourceSizeFor(int32_t destinationBytes) const;
    // Destination bytes that `sourceBytes` can give at most (a partial last
    // block counted whole).
    int64_t DestinationSizeFor(int64_t sourceBytes) const;
    int32_t BlockBytes() const { return blockBytes_; }
    int32_t BlockFrames() const { return blockFrames_; }
    int64_t FramesFor(int64_t sourceBytes) const { return decoder_->FramesFor(sourceBytes); }

    // Converts whole blocks from `source` while their PCM fits `destination`;
    // with `endOfData`, a final partial block too. `sourceUsed` and
    // `destinationUsed` tell how much was taken and filled. 0 when a block
    // is refused (what came before it is reported as converted).
    int Convert(std::span<const uint8_t> source, std::span<uint8_t> destination, bool endOfData, int32_t& sourceUsed,
        int32_t& destinationUsed);
    void Reset() { decoder_->Reset(); }

private:
    AcmStream(std::unique_ptr<BlockDecoder> decoder, int32_t frameBytes);

    std::unique_ptr<BlockDecoder> decoder_;
    int32_t frameBytes_;
    int32_t blockBytes_;
    int32_t blockFrames_;
};

} // namespace tolvo
