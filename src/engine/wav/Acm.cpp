/*
 * Picks the codec for a WAV source format from a table and runs its block decoder over
 * caller-supplied buffers. FormatSuggest and AcmStream::Open share one lookup, so a format that
 * was suggested is found again the same way when the stream is opened. The stream then keeps the
 * decoder's block size and frame count, and both the size estimates and Convert count in those
 * whole blocks.
 */
#include "engine/wav/Acm.h"

#include "audio/WaveOutput.h"
#include "engine/wav/Codecs.h"

#include <algorithm>
#include <new>

namespace tolvo {

namespace {

constexpr CodecEntry BuiltIn[] = {
    { WaveFormatPcm, SuggestLinearPcm, CreateLinearPcm },
    { WaveFormatIeeeFloat, SuggestFloat, CreateFloat },
    { WaveFormatALaw, SuggestG711, CreateG711 },
    { WaveFormatMuLaw, SuggestG711, CreateG711 },
    { WaveFormatImaAdpcm, SuggestImaAdpcm, CreateImaAdpcm },
    { WaveFormatMsAdpcm, SuggestMsAdpcm, CreateMsAdpcm },
};

bool BasicFormatValid(const WaveFormatEx& source)
{
    return source.channels >= 1 && source.channels <= 2 && source.samplesPerSec > 0
        && source.samplesPerSec <= static_cast<uint32_t>(WaveOutput::MaxSampleRate) && source.blockAlign >= 1;
}

// Checks the codec's own answer, since the stream's byte arithmetic rests on it: 16-bit stereo,
// for example, must have a block align of 4.
bool PcmResultValid(const WaveFormatEx& source, const WaveFormatEx& pcm)
{
    return pcm.formatTag == WaveFormatPcm && pcm.channels == source.channels
        && pcm.samplesPerSec == source.samplesPerSec && (pcm.bitsPerSample == 8 || pcm.bitsPerSample == 16)
        && pcm.blockAlign == pcm.channels * pcm.bitsPerSample / 8;
}

const CodecEntry* FindCodec(CodecTable codecs, const WaveFormatEx& source, WaveFormatEx& pcm)
{
    if (!BasicFormatValid(source))
        return nullptr;
    // A codec that declines does not end the search, so a later entry with the same tag can still
    // match. `pcm` is written only on success.
    for (const CodecEntry& codec : codecs) {
        WaveFormatEx suggested;
        if (codec.formatTag == source.formatTag && codec.suggest(source, suggested)
            && PcmResultValid(source, suggested)) {
            pcm = suggested;
            return &codec;
        }
    }
    return nullptr;
}

} // namespace

CodecTable BuiltInCodecs() { return BuiltIn; }

int FormatSuggest(CodecTable codecs, const WaveFormatEx& source, WaveFormatEx& pcm)
{
    return FindCodec(codecs, source, pcm) ? 1 : 0;
}

std::unique_ptr<AcmStream> AcmStream::Open(CodecTable codecs, const WaveFormatEx& source, const WaveFormatEx& pcm)
{
    WaveFormatEx suggested;
    const CodecEntry* codec = FindCodec(codecs, source, suggested);
    if (!codec || suggested.bitsPerSample != pcm.bitsPerSample || suggested.channels != pcm.channels)
        return nullptr;
    std::unique_ptr<BlockDecoder> decoder = codec->create(source);
    // Both sizes are later used as divisors, so a zero must not get past here.
    if (!decoder || decoder->BlockBytes() < 1 || decoder->BlockFrames() < 1)
        return nullptr;
    return std::unique_ptr<AcmStream>(new (std::nothrow) AcmStream(std::move(decoder), suggested.blockAlign));
}

// The sizes are read through decoder_, not the parameter, which has been moved from by then;
// decoder_ must therefore stay declared before them.
AcmStream::AcmStream(std::unique_ptr<BlockDecoder> decoder, int32_t frameBytes)
    : decoder_(std::move(decoder))
    , frameBytes_(frameBytes)
    , blockBytes_(decoder_->BlockBytes())
    , blockFrames_(decoder_->BlockFrames())
{
}

int32_t AcmStream::SourceSizeFor(int32_t destinationBytes) const
{
    const int64_t blockOutput = static_cast<int64_t>(blockFrames_) * frameBytes_;
    if (destinationBytes <= 0)
        return 0;
    // With 256-byte blocks of 505 mono 16-bit frames, a block gives 1010 bytes, so 4096 bytes of
    // space hold 4 blocks, or 1024 source bytes.
    return static_cast<int32_t>(std::min<int64_t>(destinationBytes / blockOutput * blockBytes_, INT32_MAX));
}

int64_t AcmStream::DestinationSizeFor(int64_t sourceBytes) const
{
    if (sourceBytes <= 0)
        return 0;
    // Rounds up: 300 bytes in 256-byte blocks count as 2.
    const int64_t blocks = (sourceBytes + blockBytes_ - 1) / blockBytes_;
    return blocks * blockFrames_ * frameBytes_;
}

int AcmStream::Convert(std::span<const uint8_t> source, std::span<uint8_t> destination, bool endOfData,
    int32_t& sourceUsed, int32_t& destinationUsed)
{
    sourceUsed = 0;
    destinationUsed = 0;
    const size_t blockOutput = static_cast<size_t>(blockFrames_) * frameBytes_;
    size_t in = 0;
    size_t out = 0;
    while (in < source.size() && destination.size() - out >= blockOutput) {
        const size_t left = source.size() - in;
        // An incomplete block stays unconsumed, so the caller must offer its bytes again together
        // with the ones that follow.
        if (left < static_cast<size_t>(blockBytes_) && !endOfData)
            break;
        const size_t take = std::min(left, static_cast<size_t>(blockBytes_));
        const int32_t frames = decoder_->DecodeBlock(source.subspan(in, take), destination.data() + out);
        // More frames than a block holds would carry `out` past the space checked for it. The
        // refused block is not counted as used.
        if (frames < 0 || frames > blockFrames_) {
            sourceUsed = static_cast<int32_t>(in);
            destinationUsed = static_cast<int32_t>(out);
            return 0;
        }
        in += take;
        // Advances by the frames really decoded, which can be fewer than blockFrames_ for a final
        // partial block.
        out += static_cast<size_t>(frames) * frameBytes_;
    }
    sourceUsed = static_cast<int32_t>(in);
    destinationUsed = static_cast<int32_t>(out);
    return 1;
}

} // namespace tolvo
