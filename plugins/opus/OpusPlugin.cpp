// The Opus decoder plug-in: Ogg Opus files through libopusfile, as 16-bit
// PCM at 48 kHz (mono files as mono, everything else mixed down to stereo by
// the library). The library applies the pre-skip, the end trim and the
// header's output gain and seeks to the sample; the R128 track and album
// gains of OpusTags are reported as ReplayGain (on the ReplayGain reference
// level: R128's -23 LUFS is 5 dB below it). Tags come from OpusTags, the
// cover from its METADATA_BLOCK_PICTURE comments.
//
// The plug-in interface has no instance handle, so the plug-in holds one open
// file; the player opens at most one file per plug-in at a time. CanDecode,
// GetFileTagsEx and GetFilePicture open files of their own.

#include "PluginSupport.h"

#include <tolvo/decoder-plugin.h>

#include <ogg/ogg.h>
#include <opus.h>
#include <opusfile.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace tolvo::plugin;

constexpr int32_t OpusRate = 48000;
// R128 gains are relative to -23 LUFS, ReplayGain's to about -18 LUFS.
constexpr double R128ToReplayGainDb = 5.0;
// Decoded and dropped before a seek's target: the decoder's state (CELT's
// band energies are predicted from frame to frame) takes this long to become
// what a decode from the start has there. The library's own 80 ms pre-roll
// leaves the first tenth of a second audibly different.
constexpr int64_t SeekPreRollFrames = OpusRate;
// Holes (lost or damaged pages) skipped in a row before the rest of the
// file counts as damaged.
constexpr int MaxHolesInARow = 64;

struct OpusCloser {
    void operator()(OggOpusFile* file) const { op_free(file); }
};
using OpusFilePtr = std::unique_ptr<OggOpusFile, OpusCloser>;

struct OpenState {
    OpusFilePtr file;
    int channels = 0; // of the PCM handed out: 1 or 2
    int64_t totalFrames = -1;
    bool decodedAny = false; // since the last start or seek
    TolvoPluginTrackTags tags {};
    TolvoPluginGain gain {};
};

std::mutex stateMutex; // guards everything below (calls come from two threads)
OpenState state;
int initializations = 0;

OpusFilePtr OpenPath(const uint16_t* path, bool testOnly)
{
    if (path == nullptr)
        return nullptr;
    const std::string name = Utf8Of(path);
    int error = 0;
    return OpusFilePtr(testOnly ? op_test_file(name.c_str(), &error) : op_open_file(name.c_str(), &error));
}

void TagsOf(const OpusTags* tags, TolvoPluginTrackTags& out)
{
    if (tags == nullptr)
        return;
    for (int i = 0; i < tags->comments; ++i) {
        if (tags->user_comments[i] != nullptr && tags->comment_lengths[i] > 0)
            TakeVorbisComment(
                std::string_view(tags->user_comments[i], static_cast<size_t>(tags->comment_lengths[i])), out);
    }
}

void GainOf(const OpusTags* tags, TolvoPluginGain& gain)
{
    if (tags == nullptr)
        return;
    int q8 = 0;
    if (opus_tags_get_track_gain(tags, &q8) == 0) {
        gain.trackGainDb = q8 / 256.0 + R128ToReplayGainDb;
        gain.present |= TOLVO_GAIN_TRACK;
    }
    if (opus_tags_get_album_gain(tags, &q8) == 0) {
        gain.albumGainDb = q8 / 256.0 + R128ToReplayGainDb;
        gain.present |= TOLVO_GAIN_ALBUM;
    }
}

// The PCM channels a file is handed out with: mono only when every link is.
int OutputChannels(const OggOpusFile* file)
{
    for (int link = 0; link < op_link_count(file); ++link)
        if (op_channel_count(file, link) != 1)
            return 2;
    return 1;
}

class OpusStream; // a stream arriving over the network, below
using Streams = StreamSlot<OpusStream>;

void Initialize()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    ++initializations;
}

void Finalize()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (initializations > 0 && --initializations == 0) {
        state = OpenState {};
        Streams::Close();
    }
}

uint32_t GetCapabilities()
{
    return TOLVO_PLUGIN_FILE_DECODING | TOLVO_PLUGIN_STREAM_DECODING | TOLVO_PLUGIN_SEEKABLE | TOLVO_PLUGIN_TAGS;
}

// Exactly what OpenFileAt accepts.
int32_t CanDecode(const uint16_t* path)
{
    const OpusFilePtr file = OpenPath(path, false);
    return file != nullptr && op_seekable(file.get()) ? 1 : 0;
}

// The format an opened file is handed out in; returns its length in sample
// frames (-1 unknown).
int64_t FillFormat(const OggOpusFile* file, TolvoPluginFormat& format)
{
    const ogg_int64_t total = op_pcm_total(file, -1);
    const opus_int32 bitrate = op_bitrate(file, -1);
    const int64_t ms = total > 0 ? total * 1000 / OpusRate : 0;
    format.channels = OutputChannels(file);
    format.sampleRate = OpusRate;
    format.bitsPerSample = 16;
    format.bitrate = bitrate > 0 ? static_cast<int32_t>((bitrate + 500) / 1000) : 0;
    format.durationMs = static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
    return total >= 0 ? total : -1;
}

int32_t OpenFileAt(const uint16_t* path, TolvoPluginFormat* format)
{
    if (format == nullptr)
        return 0;
    OpusFilePtr file = OpenPath(path, false);
    if (file == nullptr || !op_seekable(file.get()))
        return 0;
    std::lock_guard<std::mutex> lock(stateMutex);
    state = OpenState {};
    state.channels = OutputChannels(file.get());
    state.totalFrames = FillFormat(file.get(), *format);
    TagsOf(op_tags(file.get(), 0), state.tags);
    GainOf(op_tags(file.get(), 0), state.gain);
    state.file = std::move(file);
    return 1;
}

// What OpenFileAt reports, from a file of its own.
int32_t GetFileInfo(const uint16_t* path, TolvoPluginFormat* format, int64_t* frames)
{
    if (format == nullptr || frames == nullptr)
        return 0;
    const OpusFilePtr file = OpenPath(path, false);
    if (file == nullptr || !op_seekable(file.get()))
        return 0;
    *frames = FillFormat(file.get(), *format);
    return 1;
}

// Decodes and drops `frames` sample frames; false when the data ends first.
bool Skip(int64_t frames)
{
    opus_int16 scratch[5760 * 2]; // 120 ms of stereo, the longest Opus packet
    while (frames > 0) {
        const int room = static_cast<int>(std::min<int64_t>(frames * state.channels, std::size(scratch)));
        const int got = state.channels == 1 ? op_read(state.file.get(), scratch, room, nullptr)
                                            : op_read_stereo(state.file.get(), scratch, room);
        if (got == OP_HOLE)
            continue;
        if (got <= 0)
            return false;
        frames -= got;
    }
    return true;
}

int32_t Seek(int32_t ms)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (state.file == nullptr || ms < 0)
        return -1;
    const int64_t frame = int64_t { ms } * OpusRate / 1000;
    if (state.totalFrames >= 0 && frame >= state.totalFrames)
        return -1;
    const int64_t start = std::max<int64_t>(0, frame - SeekPreRollFrames);
    if (op_pcm_seek(state.file.get(), start) != 0 || !Skip(frame - start))
        return -1;
    state.decodedAny = false;
    return ms;
}

int32_t StartDecode()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return state.file != nullptr ? 1 : 0;
}

int32_t Decode(TolvoPluginBuffer* buffer)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (buffer == nullptr || state.file == nullptr)
        return TOLVO_DECODE_ERROR;
    buffer->recorded = 0;
    auto* out = reinterpret_cast<opus_int16*>(buffer->data);
    const int capacity = static_cast<int>(std::min<uint32_t>(buffer->capacity, INT_MAX) / 2);
    const int frameSamples = state.channels;
    int filled = 0; // samples
    int holes = 0;
    while (capacity - filled >= frameSamples) {
        const int room = capacity - filled;
        const int got = state.channels == 1 ? op_read(state.file.get(), out + filled, room, nullptr)
                                            : op_read_stereo(state.file.get(), out + filled, room);
        if (got == OP_HOLE && ++holes < MaxHolesInARow)
            continue; // lost or damaged data: the library goes on after it
        if (got <= 0) {
            buffer->recorded = static_cast<uint32_t>(filled) * 2;
            // The end, or damage after which nothing more decodes: the valid
            // data has been played. Damage before any PCM is an error.
            if (got < 0 && !state.decodedAny && filled == 0)
                return TOLVO_DECODE_ERROR;
            return TOLVO_DECODE_END;
        }
        holes = 0;
        filled += got * frameSamples;
        state.decodedAny = true;
    }
    buffer->recorded = static_cast<uint32_t>(filled) * 2;
    return TOLVO_DECODE_MORE;
}

void EndDecode()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (state.file != nullptr && op_pcm_seek(state.file.get(), 0) == 0)
        state.decodedAny = false;
}

void CloseFile()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    state = OpenState {};
}

int32_t GetTrackTagsEx(TolvoPluginTrackTags* tags)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (tags == nullptr || state.file == nullptr)
        return 0;
    *tags = state.tags;
    return AnyTag(*tags) ? 1 : 0;
}

int32_t GetTrackTags(TolvoPluginTags* tags)
{
    TolvoPluginTrackTags full {};
    if (tags == nullptr || GetTrackTagsEx(&full) == 0)
        return 0;
    ShortTags(full, *tags);
    return 1;
}

int32_t GetFileTagsEx(const uint16_t* path, TolvoPluginTrackTags* tags)
{
    if (tags == nullptr)
        return 0;
    const OpusFilePtr file = OpenPath(path, true);
    if (file == nullptr)
        return 0;
    TagsOf(op_tags(file.get(), 0), *tags);
    return AnyTag(*tags) ? 1 : 0;
}

int32_t GetFileTags(const uint16_t* path, TolvoPluginTags* tags)
{
    TolvoPluginTrackTags full {};
    if (tags == nullptr || GetFileTagsEx(path, &full) == 0)
        return 0;
    ShortTags(full, *tags);
    return 1;
}

int32_t GetTrackGain(TolvoPluginGain* gain)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (gain == nullptr || state.file == nullptr)
        return 0;
    *gain = state.gain;
    return gain->present != 0 ? 1 : 0;
}

int64_t OpenFileFrames()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return state.file != nullptr ? state.totalFrames : -1;
}

// The front cover among the METADATA_BLOCK_PICTURE comments, else the first
// picture held in the file (a link to one is passed over).
int32_t GetFilePicture(const uint16_t* path, TolvoPictureSink sink, void* context)
{
    if (sink == nullptr)
        return 0;
    const OpusFilePtr file = OpenPath(path, true);
    const OpusTags* tags = file != nullptr ? op_tags(file.get(), 0) : nullptr;
    if (tags == nullptr)
        return 0;
    OpusPictureTag chosen;
    opus_picture_tag_init(&chosen);
    bool found = false;
    const int count = opus_tags_query_count(tags, "METADATA_BLOCK_PICTURE");
    for (int i = 0; i < count; ++i) {
        const char* value = opus_tags_query(tags, "METADATA_BLOCK_PICTURE", i);
        OpusPictureTag picture;
        opus_picture_tag_init(&picture);
        if (value == nullptr || opus_picture_tag_parse(&picture, value) != 0 || picture.format == OP_PIC_FORMAT_URL
            || picture.data_length == 0) {
            opus_picture_tag_clear(&picture);
            continue;
        }
        const bool front = picture.type == 3;
        if (!found || front) {
            opus_picture_tag_clear(&chosen);
            chosen = picture; // takes over its memory
            found = true;
            if (front)
                break;
        } else {
            opus_picture_tag_clear(&picture);
        }
    }
    const int32_t taken = found ? sink(context, chosen.data, chosen.data_length) : 0;
    opus_picture_tag_clear(&chosen);
    return taken != 0 ? 1 : 0;
}

// ---- network streams ---------------------------------------------------------
//
// An Ogg Opus stream arrives in pieces, so it is decoded as it comes with
// libogg and libopus (libopusfile pulls from a source it may seek in). The
// pre-skip of each logical stream is dropped and the end trimmed by the
// last page's granule position; the header's output gain is applied; a
// chained stream (a new station item) starts a new logical stream, decoded
// into the channels the stream opened with.

struct OpusDecoderCloser {
    void operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }
};

class OpusStream {
public:
    OpusStream() { ogg_sync_init(&sync_); }
    ~OpusStream()
    {
        if (streamOpen_)
            ogg_stream_clear(&stream_);
        ogg_sync_clear(&sync_);
    }
    OpusStream(const OpusStream&) = delete;
    OpusStream& operator=(const OpusStream&) = delete;

    // Takes the stream when `bytes` begin with an Ogg page that starts an
    // Opus stream of one or two channels; its first bytes are decoded then.
    bool Open(const uint8_t* bytes, uint32_t count, TolvoPluginFormat& format)
    {
        Feed(bytes, count);
        ogg_page page;
        if (ogg_sync_pageout(&sync_, &page) != 1 || !ogg_page_bos(&page) || !StartLogicalStream(page))
            return false;
        ogg_packet packet;
        if (ogg_stream_packetout(&stream_, &packet) != 1 || !TakeHead(packet, true))
            return false;
        format.channels = channels_;
        format.sampleRate = OpusRate;
        format.bitsPerSample = 16;
        format.bitrate = 0;
        format.durationMs = 0;
        return true;
    }

    // Decodes what has arrived into `output`; false for a stream that is no
    // Opus any more.
    bool Decode(const uint8_t* input, uint32_t count, TolvoPluginBuffer& output)
    {
        Feed(input, count);
        const size_t frameBytes = static_cast<size_t>(channels_) * 2;
        const size_t capacity = output.capacity / frameBytes * frameBytes;
        size_t filled = 0;
        while (filled < capacity) {
            if (pendingStart_ == pending_.size()) {
                pending_.clear();
                pendingStart_ = 0;
                if (!DecodeNextPacket())
                    break; // more input is needed
                continue;
            }
            const size_t bytes = std::min(capacity - filled, (pending_.size() - pendingStart_) * 2);
            std::memcpy(output.data + filled, pending_.data() + pendingStart_, bytes);
            pendingStart_ += bytes / 2;
            filled += bytes;
        }
        output.recorded = static_cast<uint32_t>(filled);
        return badPackets_ < MaxBadPacketsInARow;
    }

private:
    static constexpr int MaxBadPacketsInARow = 64;
    static constexpr int MaxPacketFrames = 5760; // 120 ms

    void Feed(const uint8_t* bytes, uint32_t count)
    {
        if (bytes == nullptr || count == 0)
            return;
        char* buffer = ogg_sync_buffer(&sync_, static_cast<long>(count));
        if (buffer == nullptr)
            return;
        std::memcpy(buffer, bytes, count);
        ogg_sync_wrote(&sync_, static_cast<long>(count));
    }

    bool StartLogicalStream(ogg_page& page)
    {
        if (streamOpen_)
            ogg_stream_clear(&stream_);
        streamOpen_ = ogg_stream_init(&stream_, ogg_page_serialno(&page)) == 0;
        packetIndex_ = 0;
        return streamOpen_ && ogg_stream_pagein(&stream_, &page) == 0;
    }

    // An OpusHead: the first of a stream sets the channels; every one resets
    // the decoder, its pre-skip and its gain.
    bool TakeHead(const ogg_packet& packet, bool first)
    {
        OpusHead head;
        if (opus_head_parse(&head, packet.packet, static_cast<size_t>(packet.bytes)) != 0 || head.mapping_family != 0
            || head.channel_count < 1 || head.channel_count > 2)
            return false;
        if (first) {
            channels_ = head.channel_count;
            int error = 0;
            decoder_.reset(opus_decoder_create(OpusRate, channels_, &error));
            if (decoder_ == nullptr || error != OPUS_OK)
                return false;
        } else {
            opus_decoder_ctl(decoder_.get(), OPUS_RESET_STATE);
        }
        opus_decoder_ctl(decoder_.get(), OPUS_SET_GAIN(head.output_gain));
        preSkip_ = head.pre_skip;
        decodedInStream_ = 0;
        packetIndex_ = 1;
        return true;
    }

    // The next packet into the pending PCM; false when the input holds none.
    bool DecodeNextPacket()
    {
        ogg_packet packet;
        while (ogg_stream_packetout(&stream_, &packet) != 1) {
            ogg_page page;
            const int got = ogg_sync_pageout(&sync_, &page);
            if (got == 0)
                return false;
            if (got < 0)
                continue; // lost sync: libogg skips to the next page
            if (ogg_page_bos(&page)) {
                if (!StartLogicalStream(page))
                    return false;
                packetIndex_ = 0;
            } else if (ogg_page_serialno(&page) == stream_.serialno) {
                ogg_stream_pagein(&stream_, &page);
            }
        }
        const long index = packetIndex_++;
        if (index == 0) { // a chained stream's OpusHead
            if (!TakeHead(packet, false))
                ++badPackets_;
            return true;
        }
        if (index == 1 && packet.bytes >= 8 && std::memcmp(packet.packet, "OpusTags", 8) == 0)
            return true;
        opus_int16 pcm[MaxPacketFrames * 2];
        int frames = opus_decode(
            decoder_.get(), packet.packet, static_cast<opus_int32>(packet.bytes), pcm, MaxPacketFrames, 0);
        if (frames < 0) {
            ++badPackets_;
            return true;
        }
        badPackets_ = 0;
        // The last page's granule position ends the stream where the encoder's padding starts.
        if (packet.e_o_s && packet.granulepos >= 0 && decodedInStream_ + frames > packet.granulepos)
            frames = static_cast<int>(std::max<int64_t>(0, packet.granulepos - decodedInStream_));
        decodedInStream_ += frames;
        const int skip = std::min(frames, preSkip_);
        preSkip_ -= skip;
        pending_.insert(pending_.end(), pcm + skip * channels_, pcm + frames * channels_);
        return true;
    }

    ogg_sync_state sync_ {};
    ogg_stream_state stream_ {};
    bool streamOpen_ = false;
    std::unique_ptr<OpusDecoder, OpusDecoderCloser> decoder_;
    int channels_ = 0;
    int preSkip_ = 0;
    int64_t decodedInStream_ = 0; // samples of this logical stream, pre-skip included
    long packetIndex_ = 0; // of the current logical stream
    int badPackets_ = 0;
    std::vector<opus_int16> pending_;
    size_t pendingStart_ = 0;
};

// Only what can be an Ogg page is offered to libogg.
int32_t OpenStream(const uint8_t* bytes, uint32_t count, TolvoPluginFormat* format)
{
    if (bytes == nullptr || count < 27 || std::memcmp(bytes, "OggS", 4) != 0)
        return 0;
    return Streams::Open(bytes, count, format);
}

const TolvoDecoderInterface Interface = {
    TOLVO_DECODER_PLUGIN_VERSION,
    TOLVO_DECODER_PLUGIN_KIND,
    0,
    Initialize,
    Finalize,
    GetCapabilities,
    Unused,
    NoEqualizer,
    Unused,
    Unused,
    Unused,
    CanDecode,
    OpenFileAt,
    Seek,
    StartDecode,
    Decode,
    EndDecode,
    CloseFile,
    GetTrackTags,
    GetFileTags,
    OpenStream,
    Streams::Decode,
    Streams::Close,
};

const char* const Extensions[] = { "opus", nullptr };

const TolvoDecoderDetails Details = {
    sizeof(TolvoDecoderDetails),
    "Opus",
    Extensions,
    nullptr,
    OpenFileFrames,
    GetTrackTagsEx,
    GetFileTagsEx,
    GetTrackGain,
    GetFilePicture,
    GetFileInfo,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const TolvoDecoderInterface* mapGetDecoder(void)
{
    return &Interface;
}

extern "C" __attribute__((visibility("default"))) const TolvoDecoderDetails* tolvoDecoderDetails(void)
{
    return &Details;
}
