#pragma once
// The Tremor state of one logical Ogg Vorbis stream, released in the order
// Tremor needs (block, synthesis, comments, info, packet stream). The object
// never moves: Tremor's synthesis state points at its info and the block at
// the synthesis state.

#include <cstdint>

#include <ogg/ogg.h>
#include <tremor/ivorbiscodec.h>

namespace tolvo {

class VorbisLogicalStream {
public:
    // The three header packets every Vorbis stream begins with.
    static constexpr int HeaderPackets = 3;

    explicit VorbisLogicalStream(int serialNumber)
        : serialNumber_(serialNumber)
    {
        streamReady_ = ogg_stream_init(&stream_, serialNumber) == 0;
        vorbis_info_init(&info_);
        vorbis_comment_init(&comments_);
    }

    ~VorbisLogicalStream()
    {
        if (synthesisReady_) {
            vorbis_block_clear(&block_);
            vorbis_dsp_clear(&dsp_);
        }
        vorbis_comment_clear(&comments_);
        vorbis_info_clear(&info_);
        if (streamReady_)
            ogg_stream_clear(&stream_);
    }

    VorbisLogicalStream(const VorbisLogicalStream&) = delete;
    VorbisLogicalStream& operator=(const VorbisLogicalStream&) = delete;

    bool StreamReady() const { return streamReady_; }
    int SerialNumber() const { return serialNumber_; }

    // Hands one header packet to Tremor; false when it refuses it.
    bool ReadHeader(ogg_packet& packet)
    {
        if (headersRead_ >= HeaderPackets)
            return false;
        if (vorbis_synthesis_headerin(&info_, &comments_, &packet) < 0)
            return false;
        ++headersRead_;
        return true;
    }

    int HeadersRead() const { return headersRead_; }
    bool HasComments() const { return headersRead_ >= 2; }
    bool HeadersComplete() const { return headersRead_ >= HeaderPackets; }

    // Sets up synthesis once all three headers are in.
    bool StartSynthesis()
    {
        if (synthesisReady_)
            return true;
        if (!HeadersComplete() || vorbis_synthesis_init(&dsp_, &info_) != 0)
            return false;
        if (vorbis_block_init(&dsp_, &block_) != 0) {
            vorbis_dsp_clear(&dsp_);
            return false;
        }
        synthesisReady_ = true;
        return true;
    }
    bool SynthesisReady() const { return synthesisReady_; }

    ogg_stream_state& Stream() { return stream_; }
    const vorbis_info& Info() const { return info_; }
    const vorbis_comment& Comments() const { return comments_; }
    vorbis_dsp_state& Dsp() { return dsp_; }
    vorbis_block& Block() { return block_; }

private:
    int serialNumber_ = 0;
    int headersRead_ = 0;
    bool streamReady_ = false;
    bool synthesisReady_ = false;
    ogg_stream_state stream_ {};
    vorbis_info info_ {};
    vorbis_comment comments_ {};
    vorbis_dsp_state dsp_ {};
    vorbis_block block_ {};
};

} // namespace tolvo
