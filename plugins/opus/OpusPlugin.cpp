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

#include <opusfile.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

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
            TakeVorbisComment(std::string_view(tags->user_comments[i], static_cast<size_t>(tags->comment_lengths[i])),
                              out);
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

void Initialize()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    ++initializations;
}

void Finalize()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (initializations > 0 && --initializations == 0)
        state = OpenState {};
}

uint32_t GetCapabilities()
{
    return TOLVO_PLUGIN_FILE_DECODING | TOLVO_PLUGIN_SEEKABLE | TOLVO_PLUGIN_TAGS;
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

int32_t OpenStream(const uint8_t*, uint32_t, TolvoPluginFormat*)
{
    return 0; // network streams are not decoded by this plug-in
}

int32_t DecodeStream(const uint8_t*, uint32_t, uint32_t* consumed, TolvoPluginBuffer*)
{
    if (consumed != nullptr)
        *consumed = 0;
    return TOLVO_DECODE_ERROR;
}

const TolvoDecoderInterface Interface = {
    TOLVO_DECODER_PLUGIN_VERSION, TOLVO_DECODER_PLUGIN_KIND, 0, Initialize, Finalize, GetCapabilities, Unused,
    NoEqualizer, Unused, Unused, Unused, CanDecode, OpenFileAt, Seek, StartDecode, Decode, EndDecode, CloseFile,
    GetTrackTags, GetFileTags, OpenStream, DecodeStream, Unused,
};

const char* const Extensions[] = { "opus", nullptr };

const TolvoDecoderDetails Details = {
    sizeof(TolvoDecoderDetails), "Opus", Extensions, nullptr, OpenFileFrames, GetTrackTagsEx, GetFileTagsEx,
    GetTrackGain, GetFilePicture, GetFileInfo,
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
