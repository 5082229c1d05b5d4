#pragma once
// WavDecoder: the WAV format of the Player. 8- and 16-bit PCM is read
// straight into the output's buffers; every other encoding goes through the
// conversion layer (Acm.h) block by block, its PCM kept between buffers so
// that nothing decoded is dropped whatever the buffer and block sizes.
//
// Seeks are sample-exact: PCM lands on the frame; block codecs land on the
// block that holds the frame and drop the frames before it. Playback ends at
// the end of the data or, for compressed data, at the length a "fact" chunk
// gives, whichever is first.
//
// Threads: Open, Seek and Close on the command side (Seek with the decode
// lock held); Produce and Rewind on the decode thread.

#include "engine/SourceDecoder.h"
#include "engine/wav/ByteInput.h"
#include "engine/wav/WavFile.h"
#include "sources/FileReader.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tolvo {

// True when the file is a WAV file that WavDecoder::Open accepts (its
// layout reads and a codec plays it).
bool IsWavFile(ByteInput& input, CodecTable codecs = BuiltInCodecs());
bool IsWavFile(const char16_t* path, CodecTable codecs = BuiltInCodecs());

class WavDecoder final : public SourceDecoder {
public:
    explicit WavDecoder(CodecTable codecs = BuiltInCodecs())
        : codecs_(codecs)
    {
    }
    ~WavDecoder() override = default;

    bool Open(const char16_t* path, const OpenOptions& options, OpenedItem& item) override;
    bool Seek(int64_t ms, int64_t& frameReached) override;
    Produced Produce(PcmSpace space, int32_t& written, PlaybackFailure& failure) override;
    int32_t MinimumSpace() const override;
    void Rewind() override;
    void Close() override;

    bool IsOpen() const { return open_; }
    // The open file's layout (empty while closed).
    const WavLayout& Layout() const { return layout_; }

private:
    bool PositionAt(int64_t frame);
    Produced ProduceStep(const PcmSpace& space, int32_t& written);
    Produced ReadDirect(const PcmSpace& space, int32_t& written);
    Produced RefillPcm();
    int32_t FrameBytes() const { return layout_.pcm.blockAlign; }

    CodecTable codecs_;
    PlaybackFailure failure_ = PlaybackFailure::None; // why the last step failed
    FileReader file_;
    FileReaderInput input_ { file_ };
    WavLayout layout_;
    std::unique_ptr<AcmStream> stream_;
    bool open_ = false;

    // Command side while stopped or with the decode lock held; decode thread.
    int64_t consumed_ = 0; // data bytes read
    int64_t nextFrame_ = 0; // frame position of the next PCM frame decoded
    int64_t skipFrames_ = 0; // frames to drop before delivering (a seek inside a block)
    std::vector<uint8_t> source_;
    std::vector<uint8_t> pcm_; // decoded and not yet delivered: pcm_[pcmStart_, pcmEnd_)
    size_t pcmStart_ = 0;
    size_t pcmEnd_ = 0;
};

} // namespace tolvo
