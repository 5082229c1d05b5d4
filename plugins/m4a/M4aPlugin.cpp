// The M4A decoder plug-in: AAC and ALAC in MP4 files (.m4a, .m4b) through
// libavformat's MP4 demuxer and libavcodec's decoders, as 16-bit PCM (mono
// as mono, everything else mixed down to stereo by libswresample).
//
// Gapless: the encoder delay and padding are cut. The demuxer applies an
// edit list's delay itself; an iTunes "iTunSMPB" tag (delay, padding and the
// original length) is applied here when the demuxer cut nothing, and the
// length (the edit list's, or iTunSMPB's) ends the track where the encoder
// padding starts. Seeks land on the sample: the demuxer goes to a packet
// well before the target, and decoded samples before it are dropped.
// Tags: title, artist, album, genre, comment, year and track number of the
// iTunes "ilst" atoms, ReplayGain from the freeform replaygain_* atoms;
// the cover is the first "covr" picture.
//
// Network streams of AAC in ADTS frames are decoded too.
//
// Only the MP4 demuxer is ever used (no probing of other formats, no
// protocols but plain files, no external data references), so a file named
// .m4a cannot make the library open playlists, other files or the network.
//
// The plug-in interface has no instance handle, so the plug-in holds one open
// file; the player opens at most one file per plug-in at a time. CanDecode,
// GetFileTagsEx and GetFilePicture open files of their own.

#include "PluginSupport.h"

#include <tolvo/decoder-plugin.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace tolvo::plugin;

constexpr int MinRate = 1000;
constexpr int MaxRate = 192000;
// Decoded before a seek's target and dropped: the AAC overlap (one frame)
// and SBR's envelopes (a few) settle within this.
constexpr int64_t SeekPreRollFrames = 8192;
// Packets that fail to decode in a row before the rest counts as damaged.
constexpr int MaxBadPacketsInARow = 32;
// No track is longer (about 290 days at 44.1 kHz).
constexpr unsigned long long MaxFrames = 1ull << 40;
// The longest iTunSMPB text read.
constexpr size_t MaxGaplessText = 128;

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ResamplerCloser {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;

// Opens a file with the MP4 demuxer alone, plain files only.
InputPtr OpenInput(const uint16_t* path)
{
    if (path == nullptr)
        return nullptr;
    const AVInputFormat* mp4 = av_find_input_format("mp4");
    if (mp4 == nullptr)
        return nullptr;
    const std::string name = Utf8Of(path);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    av_dict_set(&options, "use_absolute_path", "0", 0);
    AVFormatContext* context = nullptr;
    const int result = avformat_open_input(&context, ("file:" + name).c_str(), mp4, &options);
    av_dict_free(&options);
    return result == 0 ? InputPtr(context) : nullptr;
}

// The first "ftyp" (or, in old files, "moov") box: an MP4 file at all.
bool LooksLikeMp4(const uint16_t* path)
{
    if (path == nullptr)
        return false;
    const std::string head = FileHead(Utf8Of(path), 12);
    if (head.size() < 12)
        return false;
    const std::string_view type(head.data() + 4, 4);
    return type == "ftyp" || type == "moov";
}

// The audio stream we play: AAC or ALAC, 1..8 channels, a rate we take.
int AudioStream(AVFormatContext* input)
{
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return -1;
    const AVCodecParameters* codec = input->streams[index]->codecpar;
    const bool known = codec->codec_id == AV_CODEC_ID_AAC || codec->codec_id == AV_CODEC_ID_ALAC;
    const int channels = codec->ch_layout.nb_channels;
    if (!known || channels < 1 || channels > 8 || codec->sample_rate < MinRate || codec->sample_rate > MaxRate)
        return -1;
    return index;
}

// iTunSMPB: " 00000000 00000840 000001CA 00000000000FEA16 ...": the delay,
// the padding and the original length in samples, in hexadecimal.
struct ItunesGapless {
    int64_t delay = 0;
    int64_t padding = 0;
    int64_t length = 0;
};

bool ReadItunesGapless(const AVDictionary* metadata, ItunesGapless& gapless)
{
    const AVDictionaryEntry* entry = av_dict_get(metadata, "iTunSMPB", nullptr, 0);
    if (entry == nullptr || entry->value == nullptr || std::strlen(entry->value) > MaxGaplessText)
        return false;
    unsigned long long fields[4] = {};
    int read = 0;
    const char* at = entry->value;
    while (read < 4) {
        while (*at == ' ')
            ++at;
        char* end = nullptr;
        fields[read] = std::strtoull(at, &end, 16);
        if (end == at)
            return false;
        at = end;
        ++read;
    }
    gapless.delay = static_cast<int64_t>(std::min<unsigned long long>(fields[1], 1u << 20));
    gapless.padding = static_cast<int64_t>(std::min<unsigned long long>(fields[2], 1u << 20));
    gapless.length = static_cast<int64_t>(std::min<unsigned long long>(fields[3], MaxFrames));
    return gapless.length > 0;
}

void TagsOf(const AVDictionary* metadata, TolvoPluginTrackTags& tags)
{
    auto text = [&](const char* key) -> const char* {
        const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
        return entry != nullptr && entry->value != nullptr ? entry->value : nullptr;
    };
    struct Text {
        const char* key;
        uint16_t* field;
    };
    const Text texts[] = { { "title", tags.title }, { "artist", tags.artist }, { "album", tags.album },
        { "genre", tags.genre }, { "comment", tags.comment } };
    for (const Text& t : texts)
        if (const char* value = text(t.key))
            PutUtf16(value, t.field, TOLVO_PLUGIN_TAG_UNITS);
    if (const char* date = text("date"))
        tags.year = LeadingNumber(date);
    if (const char* track = text("track"))
        tags.trackNumber = LeadingNumber(track);
}

// ReplayGain from the freeform iTunes atoms taggers write
// ("----:com.apple.iTunes:replaygain_track_gain" and its kin).
void GainOf(const AVDictionary* metadata, TolvoPluginGain& gain)
{
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(metadata, "replaygain_", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (entry->key != nullptr && entry->value != nullptr)
            TakeReplayGainComment(std::string(entry->key) + "=" + entry->value, gain);
    }
}

// The one open file.
struct OpenState {
    InputPtr input;
    CodecPtr codec;
    ResamplerPtr resampler;
    PacketPtr packet;
    FramePtr frame;
    int stream = -1;
    int rate = 0;
    int channels = 0; // of the PCM handed out: 1 or 2
    AVRational timeBase {};
    int64_t length = -1; // presentation frames, -1 unknown
    int64_t origin = 0; // the stream's sample frame at presentation frame 0
    int64_t nextSample = 0; // presentation frame of the next decoded sample
    int64_t dropUntil = 0; // decoded samples before this are dropped (a seek's target)
    int resamplerFormat = -1; // the input format the resampler was made for
    AVChannelLayout resamplerLayout {};
    std::vector<uint8_t> pending; // converted PCM not yet handed out
    size_t pendingStart = 0;
    bool inputEnded = false;
    bool decoderEnded = false;
    bool decodedAny = false;
    int badPackets = 0;
    const char* formatName = "AAC";
    TolvoPluginTrackTags tags {};
    TolvoPluginGain gain {};

    ~OpenState() { av_channel_layout_uninit(&resamplerLayout); }
};

std::mutex stateMutex; // guards everything below (calls come from two threads)
std::unique_ptr<OpenState> state;
int initializations = 0;

class AdtsStream; // a stream arriving over the network, below
using Streams = StreamSlot<AdtsStream>;

void Initialize()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    ++initializations;
}

void Finalize()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (initializations > 0 && --initializations == 0) {
        state.reset();
        Streams::Close();
    }
}

uint32_t GetCapabilities()
{
    return TOLVO_PLUGIN_FILE_DECODING | TOLVO_PLUGIN_STREAM_DECODING | TOLVO_PLUGIN_SEEKABLE | TOLVO_PLUGIN_TAGS;
}

// Whether the demuxer itself cuts the encoder delay (by an edit list, or
// by iTunSMPB in newer versions): it marks the first packet with the samples
// to skip, or gives the delay negative timestamps.
bool DemuxerCutsDelay(OpenState& s)
{
    bool marked = false;
    for (int packets = 0; packets < 64 && av_read_frame(s.input.get(), s.packet.get()) == 0; ++packets) {
        const bool ours = s.packet->stream_index == s.stream;
        if (ours) {
            size_t size = 0;
            const uint8_t* skip = av_packet_get_side_data(s.packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
            marked = (skip != nullptr && size >= 4 && (skip[0] | skip[1] << 8 | skip[2] << 16 | skip[3] << 24) != 0)
                || s.packet->pts < 0;
        }
        av_packet_unref(s.packet.get());
        if (ours)
            break;
    }
    return marked;
}

// The sample frame (of the stream's timestamps) of the first sample the
// decoder puts out from the start: where presentation frame 0 stands after
// the demuxer's and the decoder's own cuts. Leaves the decoder mid-stream.
bool FirstOutputSample(OpenState& s, int64_t& sample)
{
    for (int packets = 0; packets < 256; ++packets) {
        const int received = avcodec_receive_frame(s.codec.get(), s.frame.get());
        if (received == 0) {
            const int64_t stamp = s.frame->best_effort_timestamp;
            av_frame_unref(s.frame.get());
            if (stamp == AV_NOPTS_VALUE)
                return false;
            sample = av_rescale_q(stamp, s.timeBase, AVRational { 1, s.rate });
            return true;
        }
        if (received != AVERROR(EAGAIN) || av_read_frame(s.input.get(), s.packet.get()) < 0)
            return false;
        if (s.packet->stream_index == s.stream)
            avcodec_send_packet(s.codec.get(), s.packet.get());
        av_packet_unref(s.packet.get());
    }
    return false;
}

// Back to the first packet, the decoder flushed; the next sample decoded is
// presentation frame `from` onwards (earlier ones are dropped).
bool Reposition(OpenState& s, int64_t target)
{
    const int64_t from = std::max<int64_t>(0, target - SeekPreRollFrames);
    const int64_t timestamp = av_rescale_q(from + s.origin, AVRational { 1, s.rate }, s.timeBase);
    if (av_seek_frame(s.input.get(), s.stream, from == 0 ? INT64_MIN / 2 : timestamp, AVSEEK_FLAG_BACKWARD) < 0
        && av_seek_frame(s.input.get(), s.stream, 0, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(s.codec.get());
    s.pending.clear();
    s.pendingStart = 0;
    s.inputEnded = s.decoderEnded = false;
    s.badPackets = 0;
    s.dropUntil = target;
    s.nextSample = INT64_MIN; // taken from the first frame's timestamp
    s.decodedAny = false;
    return true;
}

std::unique_ptr<OpenState> OpenForDecoding(const uint16_t* path)
{
    if (!LooksLikeMp4(path))
        return nullptr;
    auto s = std::make_unique<OpenState>();
    s->input = OpenInput(path);
    if (s->input == nullptr || (s->stream = AudioStream(s->input.get())) < 0)
        return nullptr;
    AVStream* stream = s->input->streams[s->stream];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    s->codec = CodecPtr(decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr);
    s->packet = PacketPtr(av_packet_alloc());
    s->frame = FramePtr(av_frame_alloc());
    if (s->codec == nullptr || s->packet == nullptr || s->frame == nullptr
        || avcodec_parameters_to_context(s->codec.get(), stream->codecpar) < 0)
        return nullptr;
    s->codec->pkt_timebase = stream->time_base;
    s->codec->thread_count = 1;
    if (avcodec_open2(s->codec.get(), decoder, nullptr) < 0)
        return nullptr;
    s->rate = stream->codecpar->sample_rate;
    s->channels = stream->codecpar->ch_layout.nb_channels == 1 ? 1 : 2;
    s->timeBase = stream->time_base;
    s->formatName = stream->codecpar->codec_id == AV_CODEC_ID_ALAC ? "ALAC" : "AAC";
    if (s->timeBase.num <= 0 || s->timeBase.den <= 0)
        return nullptr;

    ItunesGapless gapless;
    bool itunes = ReadItunesGapless(s->input->metadata, gapless) || ReadItunesGapless(stream->metadata, gapless);
    const bool demuxerCuts = DemuxerCutsDelay(*s);
    const int64_t stored = stream->duration > 0 && stream->duration != AV_NOPTS_VALUE
        ? std::min<int64_t>(av_rescale_q(stream->duration, s->timeBase, AVRational { 1, s->rate }), MaxFrames)
        : -1;
    if (itunes && stored >= 0 && gapless.length > stored + gapless.delay + gapless.padding)
        itunes = false; // a tag longer than the stream it describes is not believed
    if (itunes)
        s->length = gapless.length;
    else
        s->length = stored;
    int64_t first = 0;
    if (av_seek_frame(s->input.get(), s->stream, INT64_MIN / 2, AVSEEK_FLAG_BACKWARD) < 0
        || !FirstOutputSample(*s, first))
        return nullptr;
    // A delay that only iTunSMPB tells is cut here.
    s->origin = first + (itunes && !demuxerCuts ? gapless.delay : 0);
    TagsOf(s->input->metadata, s->tags);
    GainOf(s->input->metadata, s->gain);
    if (!Reposition(*s, 0))
        return nullptr;
    return s;
}

// The converter from the frame's layout and format to ours, made anew when
// they change.
bool EnsureResampler(OpenState& s, AVFrame& frame)
{
    if (s.resampler != nullptr && s.resamplerFormat == frame.format
        && av_channel_layout_compare(&s.resamplerLayout, &frame.ch_layout) == 0)
        return true;
    s.resampler.reset();
    AVChannelLayout out {};
    av_channel_layout_default(&out, s.channels);
    SwrContext* resampler = nullptr;
    const bool made = swr_alloc_set_opts2(&resampler, &out, AV_SAMPLE_FMT_S16, s.rate, &frame.ch_layout,
                          static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr)
            == 0
        && swr_init(resampler) == 0;
    av_channel_layout_uninit(&out);
    if (!made) {
        swr_free(&resampler);
        return false;
    }
    s.resampler = ResamplerPtr(resampler);
    s.resamplerFormat = frame.format;
    av_channel_layout_uninit(&s.resamplerLayout);
    return av_channel_layout_copy(&s.resamplerLayout, &frame.ch_layout) == 0;
}

// The decoded frame's samples, converted, cut to [dropUntil, length), onto
// the pending PCM. False when it cannot be converted.
bool TakeFrame(OpenState& s)
{
    AVFrame& frame = *s.frame;
    if (frame.nb_samples <= 0 || frame.sample_rate != s.rate)
        return frame.nb_samples <= 0;
    const int64_t stamp = frame.best_effort_timestamp;
    if (s.nextSample == INT64_MIN)
        s.nextSample
            = stamp != AV_NOPTS_VALUE ? av_rescale_q(stamp, s.timeBase, AVRational { 1, s.rate }) - s.origin : 0;
    const int64_t first = s.nextSample;
    s.nextSample += frame.nb_samples;
    int64_t from = std::clamp<int64_t>(s.dropUntil - first, 0, frame.nb_samples);
    int64_t to = frame.nb_samples;
    if (s.length >= 0)
        to = std::clamp<int64_t>(s.length - first, 0, frame.nb_samples);
    if (from >= to)
        return true;
    if (!EnsureResampler(s, frame))
        return false;
    const size_t frameBytes = static_cast<size_t>(s.channels) * 2;
    std::vector<uint8_t> converted(static_cast<size_t>(frame.nb_samples) * frameBytes);
    uint8_t* out = converted.data();
    const int got = swr_convert(
        s.resampler.get(), &out, frame.nb_samples, const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    if (got < 0)
        return false;
    to = std::min<int64_t>(to, got);
    if (from >= to)
        return true;
    s.pending.insert(s.pending.end(), converted.begin() + from * static_cast<int64_t>(frameBytes),
        converted.begin() + to * static_cast<int64_t>(frameBytes));
    s.decodedAny = true;
    return true;
}

// Decodes on until PCM is pending or the file is done. False for damage
// that ends the file (the valid data before it has been handed out).
bool DecodeMore(OpenState& s)
{
    while (s.pending.size() == s.pendingStart && !s.decoderEnded) {
        const int received = avcodec_receive_frame(s.codec.get(), s.frame.get());
        if (received == 0) {
            const bool taken = TakeFrame(s);
            av_frame_unref(s.frame.get());
            if (!taken)
                return false;
            if (s.length >= 0 && s.nextSample >= s.length)
                s.decoderEnded = true; // the encoder's padding is not played
            continue;
        }
        if (received == AVERROR_EOF) {
            s.decoderEnded = true;
            break;
        }
        if (received != AVERROR(EAGAIN))
            return false;
        if (s.inputEnded) {
            s.decoderEnded = true;
            break;
        }
        const int read = av_read_frame(s.input.get(), s.packet.get());
        if (read < 0) {
            s.inputEnded = true;
            avcodec_send_packet(s.codec.get(), nullptr); // drain what the decoder holds
            continue;
        }
        if (s.packet->stream_index == s.stream) {
            const int sent = avcodec_send_packet(s.codec.get(), s.packet.get());
            s.badPackets = sent < 0 && sent != AVERROR(EAGAIN) ? s.badPackets + 1 : 0;
        }
        av_packet_unref(s.packet.get());
        if (s.badPackets >= MaxBadPacketsInARow)
            return false;
    }
    return true;
}

int32_t CanDecode(const uint16_t* path) { return OpenForDecoding(path) != nullptr ? 1 : 0; }

// The format an opened file is handed out in.
void FillFormat(const OpenState& opened, TolvoPluginFormat& format)
{
    const int64_t ms
        = opened.length > 0 ? opened.length / opened.rate * 1000 + opened.length % opened.rate * 1000 / opened.rate : 0;
    const int64_t bitrate = opened.input->bit_rate > 0 ? opened.input->bit_rate
                                                       : opened.input->streams[opened.stream]->codecpar->bit_rate;
    format.channels = opened.channels;
    format.sampleRate = opened.rate;
    format.bitsPerSample = 16;
    format.bitrate = bitrate > 0 ? static_cast<int32_t>(std::min<int64_t>((bitrate + 500) / 1000, INT32_MAX)) : 0;
    format.durationMs = static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
}

// What OpenFileAt reports, from a file of its own.
int32_t GetFileInfo(const uint16_t* path, TolvoPluginFormat* format, int64_t* frames)
{
    if (format == nullptr || frames == nullptr)
        return 0;
    const std::unique_ptr<OpenState> opened = OpenForDecoding(path);
    if (opened == nullptr)
        return 0;
    FillFormat(*opened, *format);
    *frames = opened->length;
    return 1;
}

int32_t OpenFileAt(const uint16_t* path, TolvoPluginFormat* format)
{
    if (format == nullptr)
        return 0;
    std::unique_ptr<OpenState> opened = OpenForDecoding(path);
    if (opened == nullptr)
        return 0;
    FillFormat(*opened, *format);
    std::lock_guard<std::mutex> lock(stateMutex);
    state = std::move(opened);
    return 1;
}

int32_t Seek(int32_t ms)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (state == nullptr || ms < 0)
        return -1;
    const int64_t target = int64_t { ms } * state->rate / 1000;
    if (state->length >= 0 && target >= state->length)
        return -1;
    if (!Reposition(*state, target))
        return -1;
    return ms;
}

int32_t StartDecode()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return state != nullptr ? 1 : 0;
}

int32_t Decode(TolvoPluginBuffer* buffer)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (buffer == nullptr || state == nullptr)
        return TOLVO_DECODE_ERROR;
    OpenState& s = *state;
    buffer->recorded = 0;
    const size_t frameBytes = static_cast<size_t>(s.channels) * 2;
    const size_t capacity = buffer->capacity / frameBytes * frameBytes;
    size_t filled = 0;
    while (filled < capacity) {
        if (s.pending.size() == s.pendingStart) {
            s.pending.clear();
            s.pendingStart = 0;
            const bool decoded = DecodeMore(s);
            if (!decoded && !s.decodedAny && filled == 0)
                return TOLVO_DECODE_ERROR; // nothing of the file decodes
            if (!decoded || s.pending.empty()) {
                buffer->recorded = static_cast<uint32_t>(filled);
                return TOLVO_DECODE_END; // the end, or damage after valid data
            }
        }
        const size_t bytes = std::min(capacity - filled, s.pending.size() - s.pendingStart);
        std::memcpy(buffer->data + filled, s.pending.data() + s.pendingStart, bytes);
        s.pendingStart += bytes;
        filled += bytes;
    }
    buffer->recorded = static_cast<uint32_t>(filled);
    return TOLVO_DECODE_MORE;
}

void EndDecode()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (state != nullptr)
        Reposition(*state, 0);
}

void CloseFile()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    state.reset();
}

int32_t GetTrackTagsEx(TolvoPluginTrackTags* tags)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (tags == nullptr || state == nullptr)
        return 0;
    *tags = state->tags;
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
    if (tags == nullptr || !LooksLikeMp4(path))
        return 0;
    const InputPtr input = OpenInput(path);
    if (input == nullptr || AudioStream(input.get()) < 0)
        return 0;
    TagsOf(input->metadata, *tags);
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

int64_t OpenFileFrames()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return state != nullptr ? state->length : -1;
}

int32_t GetTrackGain(TolvoPluginGain* gain)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (gain == nullptr || state == nullptr)
        return 0;
    *gain = state->gain;
    return gain->present != 0 ? 1 : 0;
}

const char* OpenFileFormat()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return state != nullptr ? state->formatName : nullptr;
}

// The first "covr" picture (the demuxer gives each as an attached picture).
int32_t GetFilePicture(const uint16_t* path, TolvoPictureSink sink, void* context)
{
    if (sink == nullptr || !LooksLikeMp4(path))
        return 0;
    const InputPtr input = OpenInput(path);
    if (input == nullptr)
        return 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 || stream->attached_pic.size <= 0)
            continue;
        return sink(context, stream->attached_pic.data, static_cast<uint32_t>(stream->attached_pic.size)) != 0 ? 1 : 0;
    }
    return 0;
}

// ---- network streams ---------------------------------------------------------
//
// AAC radio comes as ADTS frames (audio/aac, audio/aacp): libavcodec's
// parser finds the frames in the pieces as they arrive and its decoder
// decodes them (HE-AAC too: the first frames decoded at the opening tell
// the real rate and channels, which the ADTS header does not).

// An ADTS frame header at `at`: its length in bytes, 0 when there is none.
size_t AdtsFrameLength(const uint8_t* bytes, size_t count, size_t at)
{
    if (at + 7 > count || bytes[at] != 0xFF || (bytes[at + 1] & 0xF6) != 0xF0)
        return 0;
    const size_t length = (size_t { bytes[at + 3] } & 0x03) << 11 | size_t { bytes[at + 4] } << 3 | bytes[at + 5] >> 5;
    const unsigned rateIndex = (bytes[at + 2] >> 2) & 0x0F;
    return length >= 7 && rateIndex < 13 ? length : 0;
}

struct ParserCloser {
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};

class AdtsStream {
public:
    // Takes the stream when `bytes` begin with two ADTS frames (or one that
    // fills them) and the first frames decode.
    bool Open(const uint8_t* bytes, uint32_t count, TolvoPluginFormat& format)
    {
        const size_t first = AdtsFrameLength(bytes, count, 0);
        if (first == 0 || (first + 7 <= count && AdtsFrameLength(bytes, count, first) == 0))
            return false;
        const AVCodec* aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
        parser_.reset(av_parser_init(AV_CODEC_ID_AAC));
        codec_ = CodecPtr(aac != nullptr ? avcodec_alloc_context3(aac) : nullptr);
        packet_ = PacketPtr(av_packet_alloc());
        frame_ = FramePtr(av_frame_alloc());
        if (parser_ == nullptr || codec_ == nullptr || packet_ == nullptr || frame_ == nullptr)
            return false;
        codec_->thread_count = 1;
        if (avcodec_open2(codec_.get(), aac, nullptr) < 0)
            return false;
        if (!Feed(bytes, count) || rate_ == 0)
            return false;
        format.channels = channels_;
        format.sampleRate = rate_;
        format.bitsPerSample = 16;
        format.bitrate
            = codec_->bit_rate > 0 ? static_cast<int32_t>(std::min<int64_t>(codec_->bit_rate / 1000, INT32_MAX)) : 0;
        format.durationMs = 0;
        return true;
    }

    bool Decode(const uint8_t* input, uint32_t count, TolvoPluginBuffer& output)
    {
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(inputStart_));
        inputStart_ = 0;
        if (input != nullptr && count > 0)
            input_.insert(input_.end(), input, input + count);
        const size_t frameBytes = static_cast<size_t>(channels_) * 2;
        const size_t capacity = output.capacity / frameBytes * frameBytes;
        size_t filled = 0;
        while (filled < capacity) {
            if (pendingStart_ == pending_.size()) {
                pending_.clear();
                pendingStart_ = 0;
                bool parsed = false;
                if (!ParseNext(parsed))
                    return false;
                if (!parsed)
                    break; // more input is needed
                continue;
            }
            const size_t bytes = std::min(capacity - filled, pending_.size() - pendingStart_);
            std::memcpy(output.data + filled, pending_.data() + pendingStart_, bytes);
            pendingStart_ += bytes;
            filled += bytes;
        }
        output.recorded = static_cast<uint32_t>(filled);
        return badFrames_ < MaxBadFramesInARow;
    }

private:
    static constexpr int MaxBadFramesInARow = 64;

    // The opening: every frame of the first bytes decoded (the first sets
    // the format), their PCM kept for the first Decode.
    bool Feed(const uint8_t* bytes, uint32_t count)
    {
        input_.assign(bytes, bytes + count);
        for (;;) {
            bool parsed = false;
            if (!ParseNext(parsed))
                return false;
            if (!parsed)
                return true;
        }
    }

    // Finds the next frame in the input held and decodes it onto the
    // pending PCM (`parsed` false when the input holds no whole frame);
    // false when the stream has stopped being AAC of its format.
    bool ParseNext(bool& parsed)
    {
        parsed = false;
        while (inputStart_ < input_.size()) {
            uint8_t* data = nullptr;
            int size = 0;
            const size_t left = std::min<size_t>(input_.size() - inputStart_, INT_MAX);
            const int used = av_parser_parse2(parser_.get(), codec_.get(), &data, &size, input_.data() + inputStart_,
                static_cast<int>(left), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0)
                return false;
            inputStart_ += static_cast<size_t>(used);
            if (size > 0) {
                parsed = true;
                return DecodePacket(data, size);
            }
            if (used == 0)
                break;
        }
        // All of it is with the parser now.
        input_.clear();
        inputStart_ = 0;
        return true;
    }

    bool DecodePacket(uint8_t* data, int size)
    {
        packet_->data = data;
        packet_->size = size;
        const int sent = avcodec_send_packet(codec_.get(), packet_.get());
        packet_->data = nullptr;
        packet_->size = 0;
        badFrames_ = sent < 0 ? badFrames_ + 1 : 0;
        while (avcodec_receive_frame(codec_.get(), frame_.get()) == 0) {
            const bool taken = TakeFrame();
            av_frame_unref(frame_.get());
            if (!taken)
                return false;
        }
        return true;
    }

    bool TakeFrame()
    {
        AVFrame& frame = *frame_;
        if (rate_ == 0) { // the first frame sets the stream's format
            rate_ = frame.sample_rate;
            channels_ = frame.ch_layout.nb_channels == 1 ? 1 : 2;
            if (rate_ < MinRate || rate_ > MaxRate)
                return false;
        }
        if (frame.sample_rate != rate_)
            return false; // a change of rate mid-stream cannot be played on
        if (frame.nb_samples <= 0)
            return true;
        if (resampler_ == nullptr || resamplerFormat_ != frame.format
            || av_channel_layout_compare(&resamplerLayout_, &frame.ch_layout) != 0) {
            resampler_.reset();
            AVChannelLayout out {};
            av_channel_layout_default(&out, channels_);
            SwrContext* made = nullptr;
            const bool ok = swr_alloc_set_opts2(&made, &out, AV_SAMPLE_FMT_S16, rate_, &frame.ch_layout,
                                static_cast<AVSampleFormat>(frame.format), rate_, 0, nullptr)
                    == 0
                && swr_init(made) == 0;
            av_channel_layout_uninit(&out);
            if (!ok) {
                swr_free(&made);
                return false;
            }
            resampler_ = ResamplerPtr(made);
            resamplerFormat_ = frame.format;
            av_channel_layout_uninit(&resamplerLayout_);
            av_channel_layout_copy(&resamplerLayout_, &frame.ch_layout);
        }
        const size_t frameBytes = static_cast<size_t>(channels_) * 2;
        const size_t at = pending_.size();
        pending_.resize(at + static_cast<size_t>(frame.nb_samples) * frameBytes);
        uint8_t* out = pending_.data() + at;
        const int got = swr_convert(resampler_.get(), &out, frame.nb_samples,
            const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
        pending_.resize(at + static_cast<size_t>(std::max(got, 0)) * frameBytes);
        return got >= 0;
    }

public:
    ~AdtsStream() { av_channel_layout_uninit(&resamplerLayout_); }

private:
    std::unique_ptr<AVCodecParserContext, ParserCloser> parser_;
    CodecPtr codec_;
    PacketPtr packet_;
    FramePtr frame_;
    ResamplerPtr resampler_;
    int resamplerFormat_ = -1;
    AVChannelLayout resamplerLayout_ {};
    int rate_ = 0;
    int channels_ = 0;
    int badFrames_ = 0;
    std::vector<uint8_t> input_; // received, not yet given to the parser
    size_t inputStart_ = 0;
    std::vector<uint8_t> pending_;
    size_t pendingStart_ = 0;
};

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
    Streams::Open,
    Streams::Decode,
    Streams::Close,
};

const char* const Extensions[] = { "m4a", "m4b", nullptr };

const TolvoDecoderDetails Details = {
    sizeof(TolvoDecoderDetails),
    "M4A",
    Extensions,
    OpenFileFormat,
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
    av_log_set_level(AV_LOG_QUIET); // the libraries' own messages would reach the terminal
    return &Interface;
}

extern "C" __attribute__((visibility("default"))) const TolvoDecoderDetails* tolvoDecoderDetails(void)
{
    return &Details;
}
