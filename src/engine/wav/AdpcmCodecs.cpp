// IMA ADPCM and Microsoft ADPCM as WAV files carry them: 4 bits a sample in
// blocks that each start from a header with the first samples and the
// adaptation state, so a block decodes on its own (and a seek lands on any
// block). Every read is bounded by the block's bytes.
#include "engine/wav/Codecs.h"

#include "platform/ByteOrder.h"
#include "platform/Pcm.h"

#include <algorithm>
#include <array>
#include <climits>
#include <new>

namespace tolvo {

namespace {

int32_t Clamp16(int32_t value) { return std::clamp(value, -32768, 32767); }

int32_t SignedSample(const uint8_t* at) { return static_cast<int16_t>(ReadLittleEndian16(at)); }

// Frames of a block from its size, or from the wSamplesPerBlock the extra
// bytes give when it is within what the block can hold.
int32_t FramesPerBlock(const WaveFormatEx& source, int32_t capacity)
{
    // A stated count of 0 or above the capacity is ignored; a smaller one is kept, and the
    // decoders then leave the rest of the block unread. Capping it here is what keeps later reads
    // inside the block.
    if (source.extra.size() >= 2) {
        const int32_t stated = ReadLittleEndian16(source.extra.data());
        if (stated >= 1 && stated <= capacity)
            return stated;
    }
    return capacity;
}

// ---- IMA ADPCM -------------------------------------------------------------

constexpr std::array<int32_t, 89> ImaSteps = { 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41,
    45, 50, 55, 60, 66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449,
    494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024,
    3327, 3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818,
    18500, 20350, 22385, 24623, 27086, 29794, 32767 };
// Indexed by the whole nibble. Bit 8 is only the sign of the difference, so both halves are equal:
// small magnitudes shrink the step, large ones grow it.
constexpr std::array<int32_t, 16> ImaIndexChange = { -1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8 };

// Capacity of an IMA block: the header sample plus 8 samples per 4 bytes of
// each channel.
int32_t ImaCapacity(const WaveFormatEx& source)
{
    // A stereo block of 1024 bytes gives (1024 - 8) * 2 / 2 + 1 = 1017 frames.
    return (source.blockAlign - 4 * source.channels) * 2 / source.channels + 1;
}

// One channel's state through a block.
struct ImaChannel {
    int32_t predictor;
    int32_t index;

    int32_t Decode(int32_t nibble)
    {
        const int32_t step = ImaSteps[static_cast<size_t>(index)];
        int32_t difference = step >> 3;
        if (nibble & 4)
            difference += step;
        if (nibble & 2)
            difference += step >> 1;
        if (nibble & 1)
            difference += step >> 2;
        predictor = Clamp16(nibble & 8 ? predictor - difference : predictor + difference);
        index = std::clamp(index + ImaIndexChange[static_cast<size_t>(nibble)], 0, 88);
        return predictor;
    }
};

class ImaDecoder final : public BlockDecoder {
public:
    explicit ImaDecoder(const WaveFormatEx& source)
        : channels_(source.channels)
        , blockBytes_(source.blockAlign)
        , frames_(FramesPerBlock(source, ImaCapacity(source)))
    {
    }
    int32_t BlockBytes() const override { return blockBytes_; }
    int32_t BlockFrames() const override { return frames_; }
    int64_t FramesFor(int64_t sourceBytes) const override
    {
        if (sourceBytes <= 0)
            return 0;
        const int64_t header = 4 * channels_;
        const int64_t rest = sourceBytes % blockBytes_;
        // Must agree with what DecodeBlock returns for a short block. With 256-byte mono blocks of
        // 505 frames, 300 bytes leave a rest of 44: 1 + 40 / 4 * 8 = 81 frames, 586 in total.
        // Incomplete groups count for nothing.
        const int64_t partial = rest < header ? 0 : std::min<int64_t>(1 + (rest - header) / header * 8, frames_);
        return sourceBytes / blockBytes_ * frames_ + partial;
    }

    int32_t DecodeBlock(std::span<const uint8_t> block, uint8_t* out) override
    {
        const size_t headerBytes = 4 * static_cast<size_t>(channels_);
        if (block.size() < headerBytes)
            return 0;
        int32_t predictor[2];
        int32_t index[2];
        for (int32_t ch = 0; ch < channels_; ++ch) {
            const uint8_t* header = block.data() + 4 * ch;
            predictor[ch] = SignedSample(header);
            index[ch] = header[2] > 88 ? 0 : header[2];
            WriteSample16(out + 2 * ch, predictor[ch]);
        }
        // After the headers, each channel in turn has 4 bytes (8 samples,
        // low nibble first) of every group.
        const size_t groupBytes = 4 * static_cast<size_t>(channels_);
        const size_t groups = (block.size() - headerBytes) / groupBytes;
        const auto frames = static_cast<int32_t>(std::min<size_t>(1 + groups * 8, frames_));
        const size_t stride = 2 * static_cast<size_t>(channels_); // bytes from one frame to the next
        for (int32_t ch = 0; ch < channels_; ++ch) {
            ImaChannel state { predictor[ch], index[ch] };
            const uint8_t* group = block.data() + headerBytes + 4 * static_cast<size_t>(ch);
            uint8_t* pcm = out + stride + 2 * static_cast<size_t>(ch);
            for (int32_t n = 1; n < frames; n += 8, group += groupBytes) {
                const int32_t count = std::min(8, frames - n);
                for (int32_t k = 0; k < count; ++k, pcm += stride) {
                    const uint8_t byte = group[k / 2];
                    WriteSample16(pcm, state.Decode(k % 2 == 0 ? byte & 0x0F : byte >> 4));
                }
            }
        }
        return frames;
    }

private:
    int32_t channels_;
    int32_t blockBytes_;
    int32_t frames_;
};

// ---- Microsoft ADPCM -------------------------------------------------------

constexpr std::array<int32_t, 16> MsAdaptation
    = { 230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230 };
constexpr int32_t MsStandardCoefficients[7][2]
    = { { 256, 0 }, { 512, -256 }, { 0, 0 }, { 192, 64 }, { 240, 0 }, { 460, -208 }, { 392, -232 } };
// A block selects its pair with one byte, so entries beyond 256 could not be reached.
constexpr int32_t MsMaxCoefficients = 256;
// The adaptive step stays within these, so that no product can overflow.
constexpr int64_t MsMinDelta = 16;
// 768 is the largest adaptation factor, and 768 times this limit still fits 32 bits.
constexpr int64_t MsMaxDelta = INT32_MAX / 768;

// Capacity of an MS ADPCM block: two header samples plus 2 samples per byte
// after the 7-byte headers of the channels.
int32_t MsCapacity(const WaveFormatEx& source)
{
    // A mono block of 256 bytes gives (256 - 7) * 2 + 2 = 500 frames.
    return (source.blockAlign - 7 * source.channels) * 2 / source.channels + 2;
}

// The coefficient pairs: the file's own when its extra bytes hold a complete
// table (wSamplesPerBlock, wNumCoef, pairs), the standard seven otherwise.
std::vector<std::array<int32_t, 2>> MsCoefficients(const WaveFormatEx& source)
{
    std::vector<std::array<int32_t, 2>> table;
    const std::vector<uint8_t>& extra = source.extra;
    if (extra.size() >= 4) {
        const size_t count = ReadLittleEndian16(extra.data() + 2);
        // Seven pairs need 4 + 28 = 32 extra bytes. A truncated or empty table falls through to
        // the standard one, so the result always has a first pair for DecodeBlock to fall back on.
        if (count >= 1 && count <= MsMaxCoefficients && extra.size() >= 4 + count * 4) {
            for (size_t i = 0; i < count; ++i)
                table.push_back({ SignedSample(extra.data() + 4 + i * 4), SignedSample(extra.data() + 6 + i * 4) });
            return table;
        }
    }
    for (const auto& pair : MsStandardCoefficients)
        table.push_back({ pair[0], pair[1] });
    return table;
}

// One channel's state through a block.
struct MsChannel {
    int32_t coefficient0;
    int32_t coefficient1;
    int32_t delta;
    int32_t newer;
    int32_t older;

    int32_t Decode(int32_t nibble)
    {
        const int32_t signedNibble = nibble >= 8 ? nibble - 16 : nibble;
        const int64_t predicted = (int64_t { newer } * coefficient0 + int64_t { older } * coefficient1) >> 8;
        const auto sample
            = static_cast<int32_t>(std::clamp<int64_t>(int64_t { signedNibble } * delta + predicted, -32768, 32767));
        const int64_t adapted = int64_t { MsAdaptation[static_cast<size_t>(nibble)] } * delta >> 8;
        delta = static_cast<int32_t>(std::clamp<int64_t>(adapted, MsMinDelta, MsMaxDelta));
        older = newer;
        newer = sample;
        return sample;
    }
};

class MsAdpcmDecoder final : public BlockDecoder {
public:
    // At least 2 frames, even if the file states 1: DecodeBlock writes both header samples
    // unconditionally and subtracts 2 from this count.
    explicit MsAdpcmDecoder(const WaveFormatEx& source)
        : channels_(source.channels)
        , blockBytes_(source.blockAlign)
        , frames_(std::max(2, FramesPerBlock(source, MsCapacity(source))))
        , coefficients_(MsCoefficients(source))
    {
    }
    int32_t BlockBytes() const override { return blockBytes_; }
    int32_t BlockFrames() const override { return frames_; }
    int64_t FramesFor(int64_t sourceBytes) const override
    {
        if (sourceBytes <= 0)
            return 0;
        const int64_t header = 7 * channels_;
        const int64_t rest = sourceBytes % blockBytes_;
        // Matches DecodeBlock for a short block: a stereo rest of 20 bytes has 6 after the
        // headers, so 2 + 6 * 2 / 2 = 8 frames.
        const int64_t partial = rest < header ? 0 : std::min<int64_t>(2 + (rest - header) * 2 / channels_, frames_);
        return sourceBytes / blockBytes_ * frames_ + partial;
    }

    int32_t DecodeBlock(std::span<const uint8_t> block, uint8_t* out) override
    {
        const size_t headerBytes = 7 * static_cast<size_t>(channels_);
        if (block.size() < headerBytes)
            return 0;
        const uint8_t* at = block.data();
        MsChannel state[2] {};
        for (int32_t ch = 0; ch < channels_; ++ch) {
            const size_t predictor = at[ch];
            // An index past the table is taken as the first pair.
            const std::array<int32_t, 2>& pair = coefficients_[predictor < coefficients_.size() ? predictor : 0];
            state[ch].coefficient0 = pair[0];
            state[ch].coefficient1 = pair[1];
        }
        at += channels_;
        for (int32_t ch = 0; ch < channels_; ++ch, at += 2)
            state[ch].delta = SignedSample(at);
        for (int32_t ch = 0; ch < channels_; ++ch, at += 2)
            state[ch].newer = SignedSample(at);
        for (int32_t ch = 0; ch < channels_; ++ch, at += 2)
            state[ch].older = SignedSample(at);
        // The older header sample comes first.
        for (int32_t ch = 0; ch < channels_; ++ch) {
            WriteSample16(out + 2 * ch, state[ch].older);
            WriteSample16(out + 2 * (channels_ + ch), state[ch].newer);
        }
        // Then one nibble a sample, high nibble first, the channels taking
        // turns: a stereo byte holds a left and a right sample.
        const size_t nibbles = std::min((block.size() - headerBytes) * 2, static_cast<size_t>(frames_ - 2) * channels_);
        const size_t samples = nibbles / channels_ * channels_;
        const uint8_t* data = block.data() + headerBytes;
        uint8_t* pcm = out + 4 * static_cast<size_t>(channels_);
        DecodeNibbles(data, samples, channels_ == 2, state[0], state[channels_ - 1], pcm);
        return 2 + static_cast<int32_t>(samples / channels_);
    }

private:
    // Decodes `samples` nibbles into `pcm`, high nibble first: in stereo a
    // byte holds a left and a right sample, in mono two samples in turn. The
    // states are the function's own copies, so they stay in registers (the
    // caller's could be reached through the output bytes).
    static void DecodeNibbles(
        const uint8_t* data, size_t samples, bool stereo, MsChannel first, MsChannel second, uint8_t* pcm)
    {
        size_t n = 0;
        if (stereo) {
            for (; n + 1 < samples; n += 2) {
                const uint8_t byte = data[n / 2];
                WriteSample16(pcm + n * 2, first.Decode(byte >> 4));
                WriteSample16(pcm + n * 2 + 2, second.Decode(byte & 0x0F));
            }
        } else {
            for (; n + 1 < samples; n += 2) {
                const uint8_t byte = data[n / 2];
                WriteSample16(pcm + n * 2, first.Decode(byte >> 4));
                WriteSample16(pcm + n * 2 + 2, first.Decode(byte & 0x0F));
            }
        }
        if (n < samples) // a mono block that ends on a high nibble
            WriteSample16(pcm + n * 2, first.Decode(data[n / 2] >> 4));
    }

    int32_t channels_;
    int32_t blockBytes_;
    int32_t frames_;
    std::vector<std::array<int32_t, 2>> coefficients_;
};

} // namespace

bool SuggestImaAdpcm(const WaveFormatEx& source, WaveFormatEx& pcm)
{
    const int32_t headerBytes = 4 * source.channels;
    // After the headers only whole groups of 4 bytes per channel are accepted: a stereo block
    // align of 40 passes, 36 does not. This also guarantees at least one group, and so a capacity
    // of 9 frames or more.
    if (source.bitsPerSample != 4 || source.blockAlign <= headerBytes
        || (source.blockAlign - headerBytes) % headerBytes != 0)
        return false;
    pcm = PcmFormat(source.channels, source.samplesPerSec, 16);
    return true;
}

std::unique_ptr<BlockDecoder> CreateImaAdpcm(const WaveFormatEx& source)
{
    return std::unique_ptr<BlockDecoder>(new (std::nothrow) ImaDecoder(source));
}

bool SuggestMsAdpcm(const WaveFormatEx& source, WaveFormatEx& pcm)
{
    // At least one byte must follow the headers, which keeps MsCapacity above 2: a stereo block of
    // 15 bytes gives 3 frames.
    if (source.bitsPerSample != 4 || source.blockAlign <= 7 * source.channels)
        return false;
    pcm = PcmFormat(source.channels, source.samplesPerSec, 16);
    return true;
}

std::unique_ptr<BlockDecoder> CreateMsAdpcm(const WaveFormatEx& source)
{
    return std::unique_ptr<BlockDecoder>(new (std::nothrow) MsAdpcmDecoder(source));
}

} // namespace tolvo
