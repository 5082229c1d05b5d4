#pragma once
// OggStreamDecoder: decodes an Ogg Vorbis byte stream that arrives in blocks
// of at most 4096 bytes (network playback), into interleaved 16-bit
// little-endian PCM. It follows the stream from one logical stream to the next
// (chained Ogg, as internet radio sends it) and keeps the current logical
// stream's comments until they are taken once.
//
// The caller's side of the protocol:
//   1. Create(); put the first block into InputArea() and call
//      SetInputSize(bytes); Start() must accept it.
//   2. Before each Decode(): when InputSize() is not 0 the decoder wants a new
//      block: put up to InputSize() bytes into InputArea() and call
//      SetInputSize(bytes). When InputSize() is 0 the decoder is still emptying
//      what it has and wants no input.
//   3. Decode() results: 0 call again with a new block; 1 the output space is
//      exhausted, hand the output on and call again; 2 a new logical stream
//      with other channels or another rate begins: what was written so far is
//      in the old format, Info() already tells the new one, the next call
//      writes the new stream's PCM; -2 a framing or header error, after which
//      every call gives -2.
//
// One thread uses a decoder at a time. Memory: every call with new input takes
// every complete page out of the sync state, so the sync state never holds
// more than one incomplete page (at most 65 307 bytes) plus one block; a
// packet still incomplete after 1 MiB is a decoding error.

#include <cstdint>
#include <memory>

#include <ogg/ogg.h>

#include "engine/vorbis/VorbisFormat.h"

namespace tolvo {

class VorbisLogicalStream;

enum OggDecodeResult : int {
    OggNeedInput = 0,
    OggOutputFull = 1,
    OggFormatChanged = 2,
    OggDecodeError = -2,
};

class OggStreamDecoder {
public:
    static constexpr int32_t BlockBytes = 4096;

    // Returns null when the sync buffer cannot be allocated.
    static std::unique_ptr<OggStreamDecoder> Create();
    ~OggStreamDecoder();
    OggStreamDecoder(const OggStreamDecoder&) = delete;
    OggStreamDecoder& operator=(const OggStreamDecoder&) = delete;

    // Where the caller puts the next block; valid while InputSize() is not 0.
    uint8_t* InputArea() const { return inputArea_; }
    // 4096 when a block is wanted, 0 while the decoder wants no input.
    int32_t InputSize() const { return inputSize_; }
    // The number of bytes the caller put into InputArea(), clamped to
    // 0..InputSize(). Ignored while the decoder wants no input.
    void SetInputSize(int32_t bytes);

    // Reads the first block: true when it begins with a page holding a Vorbis
    // identification header of a playable format (1-2 channels, 1-192 kHz).
    // The comment and setup headers are read as far as the block goes. On
    // false the sync state is emptied and the decoder wants a new block.
    bool Start();

    // The current logical stream's format (all 0 before a stream started).
    VorbisStreamInfo Info() const { return info_; }

    // Decodes into output[0..space); written receives the bytes written (whole
    // sample frames). Results as described above.
    int Decode(uint8_t* output, int32_t space, int32_t& written);

    // The current logical stream's comments, once: null when its comment
    // header has not arrived yet or the comments were already taken. A new
    // logical stream brings a new set. The list stays valid until the next
    // Decode() or Start().
    const vorbis_comment* TakeComments();

private:
    OggStreamDecoder() = default;

    enum class PageOutcome { Taken, FormatChanged, Failed };

    bool RequestInput();
    bool ConsumeInput();
    int Pump(uint8_t* output, int32_t space, int32_t& written, bool headersOnly);
    PageOutcome TakePage(ogg_page& page);
    PageOutcome BeginLogicalStream(ogg_page& page);
    void EndLogicalStream();
    void SynthesizePacket(ogg_packet& packet);
    bool DrainPcm(uint8_t* output, int32_t space, int32_t& written);
    int Fail();

    ogg_sync_state sync_ {};
    bool syncReady_ = false;
    uint8_t* inputArea_ = nullptr;
    int32_t inputSize_ = 0;
    bool wantsInput_ = false;

    std::unique_ptr<VorbisLogicalStream> stream_;
    bool finalPageIn_ = false; // stream_ has been given its last page
    bool failed_ = false; // a framing or header error ended the decoding
    bool commentsTaken_ = false;
    bool hadStream_ = false;
    VorbisStreamInfo info_ {};
};

} // namespace tolvo
