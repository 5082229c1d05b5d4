// The FLAC decoder plug-in: FLAC files through libFLAC's stream decoder, as
// 16-bit PCM (8- to 32-bit sources; wider ones rounded to 16 bits), with
// sample-exact seeks and the title, artist and album of the Vorbis comments.
//
// The plug-in interface has no instance handle, so the plug-in holds one open
// file; the player opens at most one file per plug-in at a time. CanDecode
// and GetFileTags work on files of their own and never touch it.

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
#include <vector>

namespace {

// UTF-16 to UTF-8 for file names; a lone surrogate becomes U+FFFD.
std::string Utf8Of(const uint16_t* text)
{
    std::string out;
    // Reading text[i + 1] stays inside the string: text[i] is not the terminator, so at least the
    // terminator follows it.
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half of the pair gives 10 bits above 0x10000. D83D DE00 gives 0x10000 + (0x3D
            // << 10) + 0x200 = 0x1F600, which leaves below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// UTF-8 into a UTF-16 field of `capacity` units, terminated; malformed bytes
// become U+FFFD.
void PutUtf16(const char* text, size_t length, uint16_t* field, size_t capacity)
{
    size_t out = 0;
    auto put = [&](uint32_t unit) {
        // The last unit stays reserved for the terminator. Units that no longer fit are dropped,
        // so long text is cut short and never overruns the field.
        if (out + 1 < capacity)
            field[out++] = static_cast<uint16_t>(unit);
    };
    for (size_t i = 0; i < length;) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow: 0xC3 >> 5 is 6, so one; 0xE2 >>
        // 4 is 14, so two; 0xF0 >> 3 is 30, so three. A continuation byte in lead position, or
        // 0xF8 and above, gives -1 and counts as malformed.
        const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // A sequence cut off by the end of the text is rejected here, before the loop could read
        // past `length`.
        bool valid = extra >= 0 && i + extra < length;
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = c << 6 | (next & 0x3F);
        }
        if (!valid || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            put(0xFFFD);
            // Only one byte is skipped, so decoding picks up again at the next valid lead byte. A
            // broken sequence of several bytes can therefore give several U+FFFD.
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            // A surrogate pair goes in whole or not at all. With one free unit left besides the
            // terminator, the text ends here instead of in half a pair.
            if (out + 2 >= capacity)
                break;
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
        i += static_cast<size_t>(extra) + 1;
    }
    field[std::min(out, capacity - 1)] = 0;
}

// True when a comment entry has the form "NAME=value" for this name. Only the entry is turned to
// upper case, so `name` must be given in capitals: "Title=x" matches "TITLE".
bool NameIs(const char* entry, size_t length, const char* name)
{
    const size_t n = std::strlen(name);
    // The length test comes first because entry[n] may be read only when the entry is longer than
    // the name. An empty value such as "TITLE=" still matches.
    if (length <= n || entry[n] != '=')
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(entry[i])) != name[i])
            return false;
    return true;
}

// Fills the fields of `tags` that are still empty and leaves the others as they are. Both the open
// file's metadata callback and GetFileTags go through here.
void TagsFromComments(const FLAC__StreamMetadata_VorbisComment& comments, TolvoPluginTags& tags)
{
    for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
        const auto* entry = reinterpret_cast<const char*>(comments.comments[i].entry);
        const size_t length = comments.comments[i].length;
        struct Field {
            const char* name;
            uint16_t* field;
            size_t capacity;
        };
        const Field fields[] = { { "TITLE", tags.title, std::size(tags.title) },
                                 { "ARTIST", tags.artist, std::size(tags.artist) },
                                 { "ALBUM", tags.album, std::size(tags.album) } };
        for (const Field& f : fields) {
            // The first entry with a non-empty value wins: with two ARTIST entries the second is
            // ignored, while an empty "ARTIST=" leaves the field open for a later one.
            if (f.field[0] == 0 && NameIs(entry, length, f.name)) {
                const size_t skip = std::strlen(f.name) + 1;
                PutUtf16(entry + skip, length - skip, f.field, f.capacity);
            }
        }
    }
}

// A sample of `bits` bits as 16 bits: shifted up, or rounded down to 16.
int16_t To16(FLAC__int32 sample, unsigned bits)
{
    // A multiplication, because sample may be negative: an 8-bit -128 becomes -128 * 256 = -32768.
    if (bits <= 16)
        return static_cast<int16_t>(sample * (1 << (16 - bits)));
    // Half a 16-bit step is added before the shift, in 64 bits because a 32-bit sample near its
    // maximum would overflow. The largest 24-bit sample, 8388607, gives (8388607 + 128) >> 8 =
    // 32768, one too many for 16 bits, hence the clamp.
    const int64_t shifted = (int64_t { sample } + (int64_t { 1 } << (bits - 17))) >> (bits - 16);
    return static_cast<int16_t>(std::clamp<int64_t>(shifted, -32768, 32767));
}

// The one open file.
struct OpenFile {
    // Null means that no file is open; the other functions test this before they use the rest.
    FLAC__StreamDecoder* decoder = nullptr;
    unsigned channels = 0;
    unsigned rate = 0;
    unsigned bits = 0;
    // Zero when the stream does not state its length; Seek then has no end to check against.
    FLAC__uint64 totalSamples = 0;
    std::vector<uint8_t> pending; // decoded 16-bit PCM not yet handed out
    // Byte offset in `pending` of the first byte not yet handed out.
    size_t pendingStart = 0;
    // Set by OnWrite to make Decode report an error; Seek and EndDecode clear it.
    bool failed = false;
    TolvoPluginTags tags {};
};

std::mutex stateMutex; // guards everything below (calls come from two threads)
OpenFile file;
int initializations = 0;

// libFLAC calls this from within the process and seek calls made by Decode, Seek and EndDecode.
// Those already hold stateMutex, so it must not be locked here. The decoded frame is appended to
// `pending` as interleaved little-endian samples.
FLAC__StreamDecoderWriteStatus OnWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                       const FLAC__int32* const buffer[], void*)
{
    const unsigned channels = frame->header.channels;
    if (channels != file.channels || frame->header.sample_rate != file.rate) {
        file.failed = true; // a change of format mid-stream is not played
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const unsigned bits = frame->header.bits_per_sample;
    const size_t at = file.pending.size();
    // Two bytes per sample and channel: a stereo block of 4096 samples adds 16384 bytes. The write
    // pointer is taken after the resize, which may move the storage.
    file.pending.resize(at + static_cast<size_t>(frame->header.blocksize) * channels * 2);
    uint8_t* out = file.pending.data() + at;
    for (unsigned n = 0; n < frame->header.blocksize; ++n) {
        for (unsigned ch = 0; ch < channels; ++ch) {
            const int16_t s = To16(buffer[ch][n], bits);
            *out++ = static_cast<uint8_t>(s);
            *out++ = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
        }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Runs while OpenFileAt reads the metadata, so the format fields are filled by the time it checks
// them.
void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void*)
{
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
        file.channels = metadata->data.stream_info.channels;
        file.rate = metadata->data.stream_info.sample_rate;
        file.bits = metadata->data.stream_info.bits_per_sample;
        file.totalSamples = metadata->data.stream_info.total_samples;
    } else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
        TagsFromComments(metadata->data.vorbis_comment, file.tags);
    }
}

void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*)
{
    // A lost sync or a bad frame: libFLAC resynchronises and goes on.
}

// The caller must hold stateMutex; taking it here would lock it twice. Assigning a fresh OpenFile
// also drops pending sound, tags and the failed flag, and without an open file the call does no
// harm.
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
    if (std::fread(head, 1, 10, in) == 10) {
        long start = 0;
        // The tag's size is four bytes of 7 bits each and leaves out the 10-byte header. Size
        // bytes 00 00 02 01 mean 2 * 128 + 1 = 257, so the FLAC marker is looked for at offset
        // 267.
        if (std::memcmp(head, "ID3", 3) == 0)
            start = 10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F));
        unsigned char magic[4] = {};
        flac = std::fseek(in, start, SEEK_SET) == 0 && std::fread(magic, 1, 4, in) == 4
            && std::memcmp(magic, "fLaC", 4) == 0;
    }
    std::fclose(in);
    return flac;
}

// Initialize and Finalize are counted, so the open file is closed only by the Finalize that
// matches the first Initialize. A surplus Finalize changes nothing.
void Initialize()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    ++initializations;
}

void Finalize()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (initializations > 0 && --initializations == 0)
        CloseLocked();
}

uint32_t GetCapabilities()
{
    return TOLVO_PLUGIN_FILE_DECODING | TOLVO_PLUGIN_SEEKABLE | TOLVO_PLUGIN_TAGS;
}

void Unused() { }
void SetEqualizer(const int32_t*) { }

int32_t CanDecode(const uint16_t* path)
{
    return path != nullptr && LooksLikeFlac(Utf8Of(path)) ? 1 : 0;
}

// The path is checked before the lock is taken and the old file closed, so a file that is not FLAC
// leaves the current one open. A failure after that point leaves no file open.
int32_t OpenFileAt(const uint16_t* path, TolvoPluginFormat* format)
{
    if (path == nullptr || format == nullptr)
        return 0;
    const std::string name = Utf8Of(path);
    if (!LooksLikeFlac(name))
        return 0;
    std::lock_guard<std::mutex> lock(stateMutex);
    CloseLocked();
    file.decoder = FLAC__stream_decoder_new();
    if (file.decoder == nullptr)
        return 0;
    // libFLAC reports only STREAMINFO unless asked for more, and the request must come before the
    // decoder is initialised.
    FLAC__stream_decoder_set_metadata_respond(file.decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
    // The order of the tests matters: the format fields hold the stream's values only once the
    // metadata has been processed. The limits also protect later code: a rate of zero would divide
    // by zero below, and Decode divides by a frame size taken from the channel count.
    if (FLAC__stream_decoder_init_file(file.decoder, name.c_str(), OnWrite, OnMetadata, OnError, nullptr)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK
        || !FLAC__stream_decoder_process_until_end_of_metadata(file.decoder) || file.channels < 1
        || file.channels > 2 || file.rate == 0 || file.bits < 4 || file.bits > 32) {
        CloseLocked();
        return 0;
    }
    // 10584000 samples at 44100 Hz give 240000 ms. An unknown length gives 0, and the bitrate is
    // then reported as 0 too.
    const FLAC__uint64 ms = file.totalSamples * 1000 / file.rate;
    long size = 0;
    if (std::FILE* in = std::fopen(name.c_str(), "rb")) {
        std::fseek(in, 0, SEEK_END);
        size = std::ftell(in);
        std::fclose(in);
    }
    format->channels = static_cast<int32_t>(file.channels);
    format->sampleRate = static_cast<int32_t>(file.rate);
    format->bitsPerSample = 16;
    format->durationMs = static_cast<int32_t>(std::min<FLAC__uint64>(ms, INT32_MAX));
    // Bits per millisecond equal kilobits per second: 30000000 bytes over 240000 ms give 1000. The
    // whole file counts, tags and pictures included.
    format->bitrate = ms > 0 ? static_cast<int32_t>(std::min<FLAC__uint64>(FLAC__uint64(size) * 8 / ms, INT32_MAX)) : 0;
    return 1;
}

// Returns the position asked for, or -1 when no file is open, the position is negative or past a
// known end, or libFLAC cannot seek.
int32_t Seek(int32_t ms)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (file.decoder == nullptr || ms < 0)
        return -1;
    // 1500 ms at 44100 Hz is sample 66150. The product is formed in 64 bits, as it would soon
    // overflow 32.
    const FLAC__uint64 sample = FLAC__uint64(ms) * file.rate / 1000;
    if (file.totalSamples > 0 && sample >= file.totalSamples)
        return -1;
    // The frame holding the target arrives during the seek, cut to start at it.
    file.pending.clear();
    file.pendingStart = 0;
    file.failed = false;
    if (!FLAC__stream_decoder_seek_absolute(file.decoder, sample)) {
        // After a seek error libFLAC decodes again only once it has been flushed.
        if (FLAC__stream_decoder_get_state(file.decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
            FLAC__stream_decoder_flush(file.decoder);
        file.pending.clear();
        return -1;
    }
    return ms;
}

int32_t StartDecode()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return file.decoder != nullptr ? 1 : 0;
}

// Fills the buffer from `pending`, decoding more frames while too little is there; what does not
// fit waits for the next call. On an error `recorded` stays 0.
int32_t Decode(TolvoPluginBuffer* buffer)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (buffer == nullptr || file.decoder == nullptr)
        return TOLVO_DECODE_ERROR;
    buffer->recorded = 0;
    const size_t frameBytes = file.channels * 2;
    // Rounded down to whole sample frames, so a buffer never ends between the two channels: 4098
    // bytes for stereo become 4096.
    const size_t capacity = buffer->capacity / frameBytes * frameBytes;
    bool ended = false;
    while (file.pending.size() - file.pendingStart < capacity && !ended) {
        if (file.pendingStart > 0 && file.pendingStart == file.pending.size()) {
            file.pending.clear();
            file.pendingStart = 0;
        }
        if (!FLAC__stream_decoder_process_single(file.decoder) || file.failed)
            return TOLVO_DECODE_ERROR;
        // The end shows only when libFLAC tries to read past the last frame.
        ended = FLAC__stream_decoder_get_state(file.decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
    }
    const size_t bytes = std::min(capacity, file.pending.size() - file.pendingStart);
    std::memcpy(buffer->data, file.pending.data() + file.pendingStart, bytes);
    file.pendingStart += bytes;
    buffer->recorded = static_cast<uint32_t>(bytes);
    // The end is reported only when nothing is left to hand out. It can come with the last bytes
    // or, when those exactly filled the previous buffer, in a call that records none.
    return ended && file.pendingStart == file.pending.size() ? TOLVO_DECODE_END : TOLVO_DECODE_MORE;
}

// Leaves the file open and rewound, so that decoding can start again without another OpenFileAt;
// CloseFile is what releases it.
void EndDecode()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (file.decoder == nullptr)
        return;
    // Back to the start; the first frame arrives during the seek.
    file.pending.clear();
    file.pendingStart = 0;
    file.failed = false;
    // If the seek fails, the reset takes the decoder back to the start of the stream, from where
    // it reads the metadata again.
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

int32_t GetTrackTags(TolvoPluginTags* tags)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (tags == nullptr || file.decoder == nullptr)
        return 0;
    *tags = file.tags;
    return tags->title[0] != 0 || tags->artist[0] != 0 || tags->album[0] != 0;
}

// Reads the tags through libFLAC's metadata interface, without the shared decoder or stateMutex,
// so it does not wait for a running Decode.
int32_t GetFileTags(const uint16_t* path, TolvoPluginTags* tags)
{
    if (path == nullptr || tags == nullptr)
        return 0;
    const std::string name = Utf8Of(path);
    if (!LooksLikeFlac(name))
        return 0;
    FLAC__StreamMetadata* block = nullptr;
    if (!FLAC__metadata_get_tags(name.c_str(), &block) || block == nullptr)
        return 0;
    TagsFromComments(block->data.vorbis_comment, *tags);
    // The block belongs to the caller of FLAC__metadata_get_tags and has to be deleted here, after
    // its text has been copied.
    FLAC__metadata_object_delete(block);
    return tags->title[0] != 0 || tags->artist[0] != 0 || tags->album[0] != 0;
}

int32_t OpenStream(const uint8_t*, uint32_t, TolvoPluginFormat*)
{
    return 0; // network streams are not decoded by this plug-in
}

// Reports nothing consumed along with the error, so the caller does not read an unset count.
int32_t DecodeStream(const uint8_t*, uint32_t, uint32_t* consumed, TolvoPluginBuffer*)
{
    if (consumed != nullptr)
        *consumed = 0;
    return TOLVO_DECODE_ERROR;
}

// The entries are matched by position, so their order must follow the declaration of
// TolvoDecoderInterface. Unused fills slots for which this plug-in has nothing to do.
const TolvoDecoderInterface Interface = {
    TOLVO_DECODER_PLUGIN_VERSION, TOLVO_DECODER_PLUGIN_KIND, 0, Initialize, Finalize, GetCapabilities, Unused,
    SetEqualizer, Unused, Unused, Unused, CanDecode, OpenFileAt, Seek, StartDecode, Decode, EndDecode, CloseFile,
    GetTrackTags, GetFileTags, OpenStream, DecodeStream, Unused,
};

} // namespace

// C linkage and default visibility keep the name findable when the library is loaded at run time.
// The returned table is static, so the caller must not free it, and it lasts as long as the
// library stays loaded.
extern "C" __attribute__((visibility("default"))) const TolvoDecoderInterface* mapGetDecoder(void)
{
    return &Interface;
}
