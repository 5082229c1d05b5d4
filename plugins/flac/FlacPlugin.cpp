// The FLAC decoder plug-in: FLAC files through libFLAC's stream decoder, as
// 16-bit PCM (8- to 32-bit sources; wider ones rounded to 16 bits), with
// sample-exact seeks, the tags and ReplayGain of the Vorbis comments and the
// cover from the PICTURE blocks.
//
// The plug-in interface has no instance handle, so the plug-in holds one open
// file; the player opens at most one file per plug-in at a time. CanDecode
// and GetFileTags work on files of their own and never touch it.

#include "PluginSupport.h"

#include <tolvo/decoder-plugin.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace tolvo::plugin;

// Offers each comment to both readers, which pass over names they do not know. A field that
// already holds a value keeps it, so running this again over the same block changes nothing.
void TagsFromComments(
    const FLAC__StreamMetadata_VorbisComment& comments, TolvoPluginTrackTags& tags, TolvoPluginGain& gain)
{
    for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
        const std::string_view comment(
            reinterpret_cast<const char*>(comments.comments[i].entry), comments.comments[i].length);
        TakeVorbisComment(comment, tags);
        TakeReplayGainComment(comment, gain);
    }
}

// A sample of `bits` bits as 16 bits: shifted up, or rounded down to 16.
int16_t To16(FLAC__int32 sample, unsigned bits)
{
    // Narrow samples are multiplied up, not shifted, because a sample may be negative: at 8 bits,
    // 100 becomes 100 * 256 = 25600. At 16 bits the factor is 1.
    if (bits <= 16)
        return static_cast<int16_t>(sample * (1 << (16 - bits)));
    // Adds half of the step being dropped, then shifts. At 24 bits that is +128 and >> 8, so
    // 8388607 gives 32768, which the clamp brings back to 32767. The sum is 64-bit because a
    // full-scale 32-bit sample plus the half would overflow 32 bits.
    const int64_t shifted = (int64_t { sample } + (int64_t { 1 } << (bits - 17))) >> (bits - 16);
    return static_cast<int16_t>(std::clamp<int64_t>(shifted, -32768, 32767));
}

// The one open file.
struct OpenFile {
    // Non-null exactly while a file is open between calls; the entry points test it before they
    // use the other fields.
    FLAC__StreamDecoder* decoder = nullptr;
    unsigned channels = 0;
    unsigned rate = 0;
    // The source width from STREAMINFO, needed for the Playable check. The conversion takes the
    // width from each frame's header instead.
    unsigned bits = 0;
    // Samples per channel; 0 when the file does not say.
    FLAC__uint64 totalSamples = 0;
    std::vector<uint8_t> pending; // decoded 16-bit PCM not yet handed out
    // Byte offset into pending of the first byte not yet handed out; never beyond pending.size().
    size_t pendingStart = 0;
    // Set by OnWrite when the stream changes format; Decode then reports an error until a seek,
    // EndDecode or a reopen clears it.
    bool failed = false;
    TolvoPluginTrackTags tags {};
    TolvoPluginGain gain {};
};

std::mutex stateMutex; // guards everything below (calls come from two threads)
OpenFile file;
// Initialize calls not yet matched by a Finalize; the open file is closed when this returns to 0.
int initializations = 0;

// Called by libFLAC from inside the process and seek calls, whose callers already hold stateMutex.
// It must not lock again, as the mutex is not recursive. Appends the frame to file.pending, where
// Decode picks it up.
FLAC__StreamDecoderWriteStatus OnWrite(
    const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void*)
{
    const unsigned channels = frame->header.channels;
    if (channels != file.channels || frame->header.sample_rate != file.rate) {
        file.failed = true; // a change of format mid-stream is not played
        // Aborting puts the decoder in the ABORTED state, which it does not leave until it is
        // flushed or reset.
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const unsigned bits = frame->header.bits_per_sample;
    const size_t at = file.pending.size();
    // Two bytes per sample and channel: a stereo frame of 4096 samples adds 16384 bytes. The write
    // pointer is taken after the resize, since growing may move the storage.
    file.pending.resize(at + static_cast<size_t>(frame->header.blocksize) * channels * 2);
    uint8_t* out = file.pending.data() + at;
    for (unsigned n = 0; n < frame->header.blocksize; ++n) {
        // libFLAC hands over one array per channel; the output is interleaved, low byte first.
        for (unsigned ch = 0; ch < channels; ++ch) {
            const int16_t s = To16(buffer[ch][n], bits);
            *out++ = static_cast<uint8_t>(s);
            *out++ = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
        }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Runs during OpenFileAt while the metadata is read, and again if EndDecode has to reset the
// decoder. Like OnWrite it relies on the caller's lock.
void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void*)
{
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
        file.channels = metadata->data.stream_info.channels;
        file.rate = metadata->data.stream_info.sample_rate;
        file.bits = metadata->data.stream_info.bits_per_sample;
        file.totalSamples = metadata->data.stream_info.total_samples;
    } else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
        TagsFromComments(metadata->data.vorbis_comment, file.tags, file.gain);
    }
}

// libFLAC refuses to initialise a decoder without an error callback, so this one must exist
// although it does nothing.
void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*)
{
    // A lost sync or a bad frame: libFLAC resynchronises and goes on.
}

// The caller must hold stateMutex. Finishing closes the file that libFLAC opened. Assigning a
// fresh OpenFile clears the decoder pointer, tags, gain and pending PCM together, so a second call
// finds nothing to release.
void CloseLocked()
{
    if (file.decoder != nullptr) {
        FLAC__stream_decoder_finish(file.decoder);
        FLAC__stream_decoder_delete(file.decoder);
    }
    file = OpenFile {};
}

// "fLaC", possibly behind an ID3v2 tag.
bool LooksLikeFlac(const std::string& path)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return false;
    unsigned char head[10] = {};
    bool flac = false;
    // A file shorter than 10 bytes is refused here, before either signature is looked at.
    if (std::fread(head, 1, 10, in) == 10) {
        long start = 0;
        // The ID3v2 size is four bytes of 7 bits each and leaves out the 10-byte header. Size
        // bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the FLAC marker is looked for at 267.
        if (std::memcmp(head, "ID3", 3) == 0)
            start = 10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F));
        unsigned char magic[4] = {};
        // The seek is needed without a tag too, since the first read has already moved 10 bytes
        // on.
        flac = std::fseek(in, start, SEEK_SET) == 0 && std::fread(magic, 1, 4, in) == 4
            && std::memcmp(magic, "fLaC", 4) == 0;
    }
    std::fclose(in);
    return flac;
}

void Initialize()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    ++initializations;
}

void Finalize()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Only the Finalize that matches the last open Initialize closes the file; a surplus call is
    // ignored and cannot take the count below 0.
    if (initializations > 0 && --initializations == 0)
        CloseLocked();
}

// The stream decoding bit is left out, in line with OpenStream, which refuses everything.
uint32_t GetCapabilities() { return TOLVO_PLUGIN_FILE_DECODING | TOLVO_PLUGIN_SEEKABLE | TOLVO_PLUGIN_TAGS; }

int32_t CanDecode(const uint16_t* path) { return path != nullptr && LooksLikeFlac(Utf8Of(path)) ? 1 : 0; }

bool Playable(unsigned channels, unsigned rate, unsigned bits)
{
    // Besides the interface's limit of two channels, this keeps zeros out of later divisions:
    // FillFormat divides by the rate and Decode by the bytes per frame. A file that delivered no
    // STREAMINFO still has zeros here and is refused.
    return channels >= 1 && channels <= 2 && rate > 0 && bits >= 4 && bits <= 32;
}

// The format handed out for a stream of these values (16 bits whatever the
// source's), the bitrate from the file's size.
void FillFormat(
    const std::string& name, unsigned channels, unsigned rate, FLAC__uint64 totalSamples, TolvoPluginFormat& format)
{
    // 441000 samples at 44100 Hz are 10000 ms. An unknown total of 0 gives 0 ms, which leaves both
    // duration and bitrate at 0.
    const FLAC__uint64 ms = totalSamples * 1000 / rate;
    long size = 0;
    if (std::FILE* in = std::fopen(name.c_str(), "rb")) {
        std::fseek(in, 0, SEEK_END);
        size = std::ftell(in);
        std::fclose(in);
    }
    format.channels = static_cast<int32_t>(channels);
    format.sampleRate = static_cast<int32_t>(rate);
    format.bitsPerSample = 16;
    format.durationMs = static_cast<int32_t>(std::min<FLAC__uint64>(ms, INT32_MAX));
    // Bits per millisecond equal kbit/s: 1250000 bytes over 10000 ms give 1000. The size is that
    // of the whole file, so tags and pictures count towards it.
    format.bitrate = ms > 0 ? static_cast<int32_t>(std::min<FLAC__uint64>(FLAC__uint64(size) * 8 / ms, INT32_MAX)) : 0;
}

int32_t OpenFileAt(const uint16_t* path, TolvoPluginFormat* format)
{
    if (path == nullptr || format == nullptr)
        return 0;
    const std::string name = Utf8Of(path);
    // Checked before the lock and before CloseLocked, so a path that is not FLAC leaves the file
    // already open untouched.
    if (!LooksLikeFlac(name))
        return 0;
    std::lock_guard<std::mutex> lock(stateMutex);
    CloseLocked();
    file.decoder = FLAC__stream_decoder_new();
    if (file.decoder == nullptr)
        return 0;
    // By default libFLAC reports only STREAMINFO, so the comments must be asked for, and this has
    // to happen before the decoder is initialised.
    FLAC__stream_decoder_set_metadata_respond(file.decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
    // The order matters: reading the metadata runs OnMetadata, which fills the fields that
    // Playable then tests. Any failure closes the half-opened file, so the slot is left empty.
    if (FLAC__stream_decoder_init_file(file.decoder, name.c_str(), OnWrite, OnMetadata, OnError, nullptr)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK
        || !FLAC__stream_decoder_process_until_end_of_metadata(file.decoder)
        || !Playable(file.channels, file.rate, file.bits)) {
        CloseLocked();
        return 0;
    }
    FillFormat(name, file.channels, file.rate, file.totalSamples, *format);
    return 1;
}

// What OpenFileAt reports, from the STREAMINFO block alone.
int32_t GetFileInfo(const uint16_t* path, TolvoPluginFormat* format, int64_t* frames)
{
    // Works on a local copy of the block without touching the open file or its mutex, so it can
    // run while another file plays.
    if (path == nullptr || format == nullptr || frames == nullptr)
        return 0;
    const std::string name = Utf8Of(path);
    FLAC__StreamMetadata info {};
    if (!LooksLikeFlac(name) || !FLAC__metadata_get_streaminfo(name.c_str(), &info))
        return 0;
    const FLAC__StreamMetadata_StreamInfo& stream = info.data.stream_info;
    if (!Playable(stream.channels, stream.sample_rate, stream.bits_per_sample))
        return 0;
    FillFormat(name, stream.channels, stream.sample_rate, stream.total_samples, *format);
    *frames = stream.total_samples > 0 ? static_cast<int64_t>(stream.total_samples) : -1;
    return 1;
}

int32_t Seek(int32_t ms)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (file.decoder == nullptr || ms < 0)
        return -1;
    // 1500 ms at 44100 Hz is sample 66150; a fraction is dropped. The product is formed in 64 bits
    // because it can exceed 32.
    const FLAC__uint64 sample = FLAC__uint64(ms) * file.rate / 1000;
    // A target at or past a known end is refused before anything is cleared, so playback goes on
    // where it was.
    if (file.totalSamples > 0 && sample >= file.totalSamples)
        return -1;
    // The frame holding the target arrives during the seek, cut to start at it.
    file.pending.clear();
    file.pendingStart = 0;
    file.failed = false;
    if (!FLAC__stream_decoder_seek_absolute(file.decoder, sample)) {
        // A seek that failed, or gave up on a damaged stretch (aborted),
        // leaves the decoder where it stopped, to decode on from there.
        const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(file.decoder);
        if (state == FLAC__STREAM_DECODER_SEEK_ERROR || state == FLAC__STREAM_DECODER_ABORTED)
            FLAC__stream_decoder_flush(file.decoder);
        // Drops whatever frames the failed attempt delivered.
        file.pending.clear();
        return -1;
    }
    return ms;
}

int32_t StartDecode()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Does not rewind: playback starts where opening, Seek or EndDecode left the decoder.
    return file.decoder != nullptr ? 1 : 0;
}

int32_t Decode(TolvoPluginBuffer* buffer)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (buffer == nullptr || file.decoder == nullptr)
        return TOLVO_DECODE_ERROR;
    buffer->recorded = 0;
    const size_t frameBytes = file.channels * 2;
    // Cut to whole sample frames: 4098 bytes of stereo become 4096.
    const size_t capacity = buffer->capacity / frameBytes * frameBytes;
    bool ended = false;
    // Decodes until the buffer can be filled or the stream ends. With 16384-byte frames and a
    // 10000-byte buffer, the first call leaves 6384 bytes; the next decodes one more frame and has
    // 22768 to draw from.
    while (file.pending.size() - file.pendingStart < capacity && !ended) {
        // The storage is restarted only when everything in it was handed out; otherwise the rest
        // stays in place and OnWrite appends behind it.
        if (file.pendingStart > 0 && file.pendingStart == file.pending.size()) {
            file.pending.clear();
            file.pendingStart = 0;
        }
        // One step may deliver no samples, so the loop tests the amount pending again instead of
        // counting steps.
        if (!FLAC__stream_decoder_process_single(file.decoder) || file.failed)
            return TOLVO_DECODE_ERROR;
        // An aborted decoder reports success on every call and never moves on.
        const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(file.decoder);
        if (state == FLAC__STREAM_DECODER_ABORTED)
            return TOLVO_DECODE_ERROR;
        ended = state == FLAC__STREAM_DECODER_END_OF_STREAM;
    }
    const size_t bytes = std::min(capacity, file.pending.size() - file.pendingStart);
    if (bytes > 0) // nothing pending may mean no storage at all yet
        std::memcpy(buffer->data, file.pending.data() + file.pendingStart, bytes);
    file.pendingStart += bytes;
    buffer->recorded = static_cast<uint32_t>(bytes);
    // The end is reported together with the last bytes. If more is pending than fits, the answer
    // is MORE, and a later call meets the end of stream state again.
    return ended && file.pendingStart == file.pending.size() ? TOLVO_DECODE_END : TOLVO_DECODE_MORE;
}

void EndDecode()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (file.decoder == nullptr)
        return;
    // Back to the start; the first frame arrives during the seek.
    file.pending.clear();
    file.pendingStart = 0;
    file.failed = false;
    // If the seek fails, resetting takes the decoder back to the start of the file, and the next
    // decoding reads the metadata again. The tags do not change, since filled fields are kept.
    if (!FLAC__stream_decoder_seek_absolute(file.decoder, 0)) {
        FLAC__stream_decoder_flush(file.decoder);
        FLAC__stream_decoder_reset(file.decoder);
        file.pending.clear();
    }
}

void CloseFile()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    CloseLocked();
}

int32_t GetTrackTagsEx(TolvoPluginTrackTags* tags)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Overwrites the caller's whole record, even when the answer is 0 because no field is set.
    if (tags == nullptr || file.decoder == nullptr)
        return 0;
    *tags = file.tags;
    return AnyTag(*tags) ? 1 : 0;
}

int32_t GetTrackTags(TolvoPluginTags* tags)
{
    TolvoPluginTrackTags full {};
    // GetTrackTagsEx takes stateMutex itself, so this function must not hold it.
    if (tags == nullptr || GetTrackTagsEx(&full) == 0)
        return 0;
    ShortTags(full, *tags);
    return 1;
}

int32_t GetFileTagsEx(const uint16_t* path, TolvoPluginTrackTags* tags)
{
    if (path == nullptr || tags == nullptr)
        return 0;
    const std::string name = Utf8Of(path);
    if (!LooksLikeFlac(name))
        return 0;
    FLAC__StreamMetadata* block = nullptr;
    // libFLAC allocates the block and this function owns it from here. The texts are converted
    // into the record's own arrays before it is deleted.
    if (!FLAC__metadata_get_tags(name.c_str(), &block) || block == nullptr)
        return 0;
    TolvoPluginGain unusedGain {};
    // Fills only empty fields, so the caller must pass a cleared record; GetFileTags does so with
    // its local one.
    TagsFromComments(block->data.vorbis_comment, *tags, unusedGain);
    FLAC__metadata_object_delete(block);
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
    if (gain == nullptr || file.decoder == nullptr)
        return 0;
    *gain = file.gain;
    return gain->present != 0 ? 1 : 0;
}

int64_t OpenFileFrames()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return file.decoder != nullptr && file.totalSamples > 0 ? static_cast<int64_t>(file.totalSamples) : -1;
}

// The front cover among the file's PICTURE blocks, else the first picture.
int32_t GetFilePicture(const uint16_t* path, TolvoPictureSink sink, void* context)
{
    if (path == nullptr || sink == nullptr)
        return 0;
    const std::string name = Utf8Of(path);
    if (!LooksLikeFlac(name))
        return 0;
    FLAC__Metadata_SimpleIterator* blocks = FLAC__metadata_simple_iterator_new();
    if (blocks == nullptr)
        return 0;
    FLAC__StreamMetadata* chosen = nullptr;
    // Opened read-only, so the file is never changed.
    if (FLAC__metadata_simple_iterator_init(blocks, name.c_str(), true, false)) {
        do {
            // In a do-while loop, continue jumps to the condition, so the iterator still moves on
            // to the next block.
            if (FLAC__metadata_simple_iterator_get_block_type(blocks) != FLAC__METADATA_TYPE_PICTURE)
                continue;
            // Returns a copy that belongs to this function; each path below either keeps it in
            // chosen or deletes it.
            FLAC__StreamMetadata* block = FLAC__metadata_simple_iterator_get_block(blocks);
            if (block == nullptr || block->data.picture.data_length == 0) {
                if (block != nullptr)
                    FLAC__metadata_object_delete(block);
                continue;
            }
            // The type as the number stored: a file may hold one the enumeration lacks.
            std::underlying_type_t<FLAC__StreamMetadata_Picture_Type> type = 0;
            static_assert(sizeof type == sizeof block->data.picture.type);
            std::memcpy(&type, &block->data.picture.type, sizeof type);
            const bool front = type == FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
            // At most one picture is held at a time. With types 4 then 3 the first is kept, then
            // replaced by the front cover, and the search stops; with 4 then 5 the first stays.
            if (chosen == nullptr || front) {
                if (chosen != nullptr)
                    FLAC__metadata_object_delete(chosen);
                chosen = block;
                if (front)
                    break;
            } else {
                FLAC__metadata_object_delete(block);
            }
        } while (FLAC__metadata_simple_iterator_next(blocks));
    }
    FLAC__metadata_simple_iterator_delete(blocks);
    if (chosen == nullptr)
        return 0;
    // The picture must outlive this call, as the sink copies the bytes before it returns; it is
    // deleted only afterwards.
    const int32_t taken = sink(context, chosen->data.picture.data, chosen->data.picture.data_length);
    FLAC__metadata_object_delete(chosen);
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

// Filled by position, so the order must follow TolvoDecoderInterface exactly. The player requires
// every pointer to be set, so the reserved slots and CloseStream get a function that does nothing.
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
    DecodeStream,
    Unused,
};

const char* const Extensions[] = { "flac", "fla", nullptr };

// Also by position. The null entry is OpenFileFormat: with a single format the player falls back
// to the name. Both records are static and so stay valid while the library is loaded.
const TolvoDecoderDetails Details = {
    sizeof(TolvoDecoderDetails),
    "FLAC",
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

// C linkage and default visibility keep the plain name findable by the player's lookup after
// dlopen.
extern "C" __attribute__((visibility("default"))) const TolvoDecoderInterface* mapGetDecoder(void)
{
    return &Interface;
}

extern "C" __attribute__((visibility("default"))) const TolvoDecoderDetails* tolvoDecoderDetails(void)
{
    return &Details;
}
