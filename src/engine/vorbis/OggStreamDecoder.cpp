#include "engine/vorbis/OggStreamDecoder.h"

#include <algorithm>
#include <new>

#include "engine/vorbis/VorbisLogicalStream.h"

namespace tolvo {

namespace {

// A packet still incomplete after this much data is taken as hostile: Vorbis
// audio packets are a few kilobytes and even large setup headers stay far
// below it, while a stream that never ends its packet would otherwise make
// the packet buffer grow for as long as the connection lasts.
constexpr long MaxPendingPacketBytes = 1L << 20;

} // namespace

std::unique_ptr<OggStreamDecoder> OggStreamDecoder::Create()
{
    std::unique_ptr<OggStreamDecoder> decoder(new (std::nothrow) OggStreamDecoder());
    if (!decoder || ogg_sync_init(&decoder->sync_) != 0)
        return nullptr;
    decoder->syncReady_ = true;
    if (!decoder->RequestInput())
        return nullptr;
    return decoder;
}

OggStreamDecoder::~OggStreamDecoder()
{
    stream_.reset();
    if (syncReady_)
        ogg_sync_clear(&sync_);
}

void OggStreamDecoder::SetInputSize(int32_t bytes)
{
    if (!wantsInput_)
        return;
    inputSize_ = std::clamp(bytes, 0, BlockBytes);
}

bool OggStreamDecoder::RequestInput()
{
    char* area = ogg_sync_buffer(&sync_, BlockBytes);
    if (!area) {
        inputArea_ = nullptr;
        inputSize_ = 0;
        wantsInput_ = false;
        return false;
    }
    inputArea_ = reinterpret_cast<uint8_t*>(area);
    inputSize_ = BlockBytes;
    wantsInput_ = true;
    return true;
}

// Moves the block the caller put into the input area into the sync state.
bool OggStreamDecoder::ConsumeInput()
{
    if (!wantsInput_)
        return true;
    int32_t bytes = inputSize_;
    wantsInput_ = false;
    inputArea_ = nullptr;
    inputSize_ = 0;
    return ogg_sync_wrote(&sync_, bytes) == 0;
}

int OggStreamDecoder::Fail()
{
    failed_ = true;
    wantsInput_ = false;
    inputArea_ = nullptr;
    inputSize_ = 0;
    return OggDecodeError;
}

bool OggStreamDecoder::Start()
{
    if (failed_ || hadStream_)
        return false;
    ogg_page page;
    bool accepted
        = ConsumeInput() && ogg_sync_pageout(&sync_, &page) == 1 && BeginLogicalStream(page) == PageOutcome::Taken;
    int32_t unused = 0;
    if (accepted)
        accepted = Pump(nullptr, 0, unused, true) == OggNeedInput;
    if (!accepted) {
        stream_.reset();
        hadStream_ = false;
        failed_ = false;
        info_ = VorbisStreamInfo {};
        ogg_sync_reset(&sync_);
    }
    if (!RequestInput()) {
        Fail();
        return false;
    }
    return accepted;
}

int OggStreamDecoder::Decode(uint8_t* output, int32_t space, int32_t& written)
{
    written = 0;
    if (failed_)
        return OggDecodeError;
    if (!output)
        space = 0;
    if (!ConsumeInput())
        return Fail();
    int result = Pump(output, std::max(space, 0), written, false);
    if (result == OggNeedInput && !RequestInput())
        return Fail();
    return result;
}

// The decoding loop: PCM already synthesised first, then the packets of the
// current page, then the next page of the sync state, until the output space
// is exhausted or no complete page is left.
int OggStreamDecoder::Pump(uint8_t* output, int32_t space, int32_t& written, bool headersOnly)
{
    for (;;) {
        if (failed_)
            return OggDecodeError;
        if (headersOnly && stream_ && stream_->HeadersComplete())
            return OggNeedInput;
        if (stream_ && stream_->SynthesisReady() && !DrainPcm(output, space, written))
            return OggOutputFull;
        if (stream_) {
            ogg_packet packet;
            int got = ogg_stream_packetout(&stream_->Stream(), &packet);
            if (got == 1) {
                if (stream_->HeadersComplete()) {
                    SynthesizePacket(packet);
                } else if (!stream_->ReadHeader(packet) || (stream_->HeadersComplete() && !stream_->StartSynthesis())) {
                    return Fail();
                }
                continue;
            }
            if (got < 0) { // a gap: lost audio is skipped, lost headers are fatal
                if (!stream_->HeadersComplete())
                    return Fail();
                continue;
            }
            if (finalPageIn_) {
                EndLogicalStream();
                continue;
            }
        }
        ogg_page page;
        int paged = ogg_sync_pageout(&sync_, &page);
        if (paged == 0)
            return OggNeedInput;
        if (paged < 0) // lost sync: a bad checksum or bytes that are no page
            return Fail();
        PageOutcome outcome = TakePage(page);
        if (outcome == PageOutcome::Failed)
            return Fail();
        if (outcome == PageOutcome::FormatChanged)
            return OggFormatChanged;
    }
}

OggStreamDecoder::PageOutcome OggStreamDecoder::TakePage(ogg_page& page)
{
    bool beginsStream = ogg_page_bos(&page) != 0;
    if (stream_ && (beginsStream || ogg_page_serialno(&page) != stream_->SerialNumber())) {
        if (!beginsStream)
            return PageOutcome::Taken; // a page of another stream: not ours
        EndLogicalStream(); // a new link without a final page on the old one
    }
    if (!stream_) {
        if (!beginsStream)
            return PageOutcome::Taken; // left over from an earlier link
        return BeginLogicalStream(page);
    }
    if (ogg_stream_pagein(&stream_->Stream(), &page) != 0)
        return PageOutcome::Failed;
    if (stream_->Stream().body_fill - stream_->Stream().body_returned > MaxPendingPacketBytes)
        return PageOutcome::Failed;
    finalPageIn_ = ogg_page_eos(&page) != 0;
    return PageOutcome::Taken;
}

// Sets up a logical stream from its first page, which must hold exactly the
// identification header of a format the engine plays.
OggStreamDecoder::PageOutcome OggStreamDecoder::BeginLogicalStream(ogg_page& page)
{
    std::unique_ptr<VorbisLogicalStream> stream(new (std::nothrow) VorbisLogicalStream(ogg_page_serialno(&page)));
    if (!stream || !stream->StreamReady() || ogg_stream_pagein(&stream->Stream(), &page) != 0)
        return PageOutcome::Failed;
    ogg_packet packet;
    if (ogg_stream_packetout(&stream->Stream(), &packet) != 1 || !stream->ReadHeader(packet))
        return PageOutcome::Failed;
    const vorbis_info& info = stream->Info();
    if (!IsPlayableVorbisFormat(info.channels, info.rate))
        return PageOutcome::Failed;

    VorbisStreamInfo previous = info_;
    bool changed = hadStream_ && (previous.channels != info.channels || previous.sampleRate != info.rate);
    info_ = ToStreamInfo(info);
    hadStream_ = true;
    stream_ = std::move(stream);
    finalPageIn_ = ogg_page_eos(&page) != 0;
    commentsTaken_ = false;
    return changed ? PageOutcome::FormatChanged : PageOutcome::Taken;
}

void OggStreamDecoder::EndLogicalStream()
{
    stream_.reset();
    finalPageIn_ = false;
    commentsTaken_ = false;
}

void OggStreamDecoder::SynthesizePacket(ogg_packet& packet)
{
    if (vorbis_synthesis(&stream_->Block(), &packet) == 0)
        vorbis_synthesis_blockin(&stream_->Dsp(), &stream_->Block());
}

// Writes synthesised samples as whole interleaved frames; false when some are
// left because the output space is exhausted (they stay in Tremor's state).
bool OggStreamDecoder::DrainPcm(uint8_t* output, int32_t space, int32_t& written)
{
    const int channels = stream_->Info().channels;
    const int32_t frameBytes = channels * 2;
    for (;;) {
        ogg_int32_t** pcm = nullptr;
        int available = vorbis_synthesis_pcmout(&stream_->Dsp(), &pcm);
        if (available <= 0)
            return true;
        int32_t fit = (space - written) / frameBytes;
        if (fit <= 0)
            return false;
        int frames = std::min<int32_t>(available, fit);
        uint8_t* out = output + written;
        for (int j = 0; j < frames; ++j) {
            for (int c = 0; c < channels; ++c) {
                int16_t value = TremorSampleToPcm16(pcm[c][j]);
                *out++ = static_cast<uint8_t>(value & 0xFF);
                *out++ = static_cast<uint8_t>((static_cast<uint16_t>(value) >> 8) & 0xFF);
            }
        }
        vorbis_synthesis_read(&stream_->Dsp(), frames);
        written += frames * frameBytes;
        if (frames < available)
            return false;
    }
}

const vorbis_comment* OggStreamDecoder::TakeComments()
{
    if (!stream_ || !stream_->HasComments() || commentsTaken_)
        return nullptr;
    commentsTaken_ = true;
    return &stream_->Comments();
}

} // namespace tolvo
