// A decoder plug-in for the loader and plug-in format tests, built in
// variants (PLUGIN_VARIANT_...): a good one, and ones that break the
// interface in one way each (and one whose Decode never returns, for
// tolvo-play's tests). It "plays" any path ending in ".tst" as a ramp
// of 8000 stereo frames at 8 kHz (sample value = frame number, both channels).

#include <tolvo/decoder-plugin.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int32_t Frames = 8000;
// The next frame to write, counted in frames and not bytes. It is kept between calls to Decode,
// and there is one for the whole library, so two files can't play at once.
int32_t position = 0;
bool open = false;

// Compares the last four units of a zero-terminated 16-bit path, with case. The file itself is
// never touched, so the tests can name files that don't exist.
bool IsTestFile(const uint16_t* path)
{
    size_t n = 0;
    while (path[n] != 0)
        ++n;
    const char suffix[] = ".tst";
    // With a shorter path, n - 4 would wrap round and read outside the string.
    if (n < 4)
        return false;
    for (size_t i = 0; i < 4; ++i)
        if (path[n - 4 + i] != static_cast<uint16_t>(suffix[i]))
            return false;
    return true;
}

void Nothing() {}
#ifdef PLUGIN_VARIANT_stalling_stream
uint32_t Capabilities() { return TOLVO_PLUGIN_STREAM_DECODING; }
#else
uint32_t Capabilities() { return TOLVO_PLUGIN_FILE_DECODING | TOLVO_PLUGIN_SEEKABLE | TOLVO_PLUGIN_TAGS; }
#endif
void Equalizer(const int32_t*) {}
int32_t CanDecode(const uint16_t* path) { return IsTestFile(path); }

int32_t OpenFile(const uint16_t* path, TolvoPluginFormat* format)
{
    if (!IsTestFile(path))
        return 0;
    format->channels = 2;
    format->sampleRate = 8000;
    format->bitsPerSample = 16;
    format->bitrate = 256;
    format->durationMs = 1000;
#ifdef PLUGIN_VARIANT_absurd_format
    // The variants spoil one field after the good values are set and still return 1, so it is up
    // to the caller to check the format.
    format->channels = 6;
#endif
#ifdef PLUGIN_VARIANT_absurd_rate
    format->sampleRate = 500000;
#endif
#ifdef PLUGIN_VARIANT_negative_duration
    format->durationMs = -5;
#endif
    position = 0;
    open = true;
    return 1;
}

int32_t Seek(int32_t ms)
{
    // 8 frames a millisecond at 8 kHz. A time past the end leaves Decode with nothing to write,
    // and it reports the end at once.
    position = ms * 8;
    return ms;
}

int32_t Start() { return open ? 1 : 0; }

int32_t Decode(TolvoPluginBuffer* buffer)
{
#ifdef PLUGIN_VARIANT_blocking
    // Tells the test that the decode thread is now held here for good.
    if (const char* mark = std::getenv("TOLVO_TEST_DECODING_MARK"))
        std::fclose(std::fopen(mark, "w"));
    for (;;) // a decoder that never returns
        std::this_thread::sleep_for(std::chrono::hours(1));
#endif
    const uint32_t frames = buffer->capacity / 4;
    uint32_t done = 0;
    for (; done < frames && position < Frames; ++done, ++position) {
        for (int ch = 0; ch < 2; ++ch) {
            buffer->data[done * 4 + ch * 2] = static_cast<uint8_t>(position);
            buffer->data[done * 4 + ch * 2 + 1] = static_cast<uint8_t>(position >> 8);
        }
    }
    buffer->recorded = done * 4;
#ifdef PLUGIN_VARIANT_overlong_recorded
    buffer->recorded = done * 4 + 100003; // past the capacity, and not whole frames
#endif
    return position >= Frames ? TOLVO_DECODE_END : TOLVO_DECODE_MORE;
}

// Back to the start, so a seek has to come after this call to have an effect on the next play.
void EndDecode() { position = 0; }
void CloseFile() { open = false; }

// Every field full to its last unit, without a terminator.
int32_t FillTags(TolvoPluginTags* tags)
{
    for (auto& unit : tags->title)
        unit = 'T';
    for (auto& unit : tags->artist)
        unit = 'A';
    for (auto& unit : tags->album)
        unit = 'L';
    return 1;
}

int32_t TrackTags(TolvoPluginTags* tags) { return FillTags(tags); }
int32_t FileTags(const uint16_t* path, TolvoPluginTags* tags) { return IsTestFile(path) ? FillTags(tags) : 0; }
#ifdef PLUGIN_VARIANT_stalling_stream
// Takes a stream that starts with "STALL", then never takes a byte nor gives
// a sample.
int32_t OpenStream(const uint8_t* bytes, uint32_t count, TolvoPluginFormat* format)
{
    if (count < 5 || bytes[0] != 'S' || bytes[1] != 'T' || bytes[2] != 'A' || bytes[3] != 'L' || bytes[4] != 'L')
        return 0;
    *format = { 2, 44100, 16, 128, 0 };
    return 1;
}
int32_t DecodeStream(const uint8_t*, uint32_t, uint32_t* consumed, TolvoPluginBuffer* output)
{
    *consumed = 0;
    output->recorded = 0;
    return TOLVO_DECODE_MORE;
}
#else
int32_t OpenStream(const uint8_t*, uint32_t, TolvoPluginFormat*) { return 0; }
int32_t DecodeStream(const uint8_t*, uint32_t, uint32_t*, TolvoPluginBuffer*) { return TOLVO_DECODE_ERROR; }
#endif

#ifdef PLUGIN_VARIANT_wrong_version
constexpr uint32_t Version = 0x100;
#else
constexpr uint32_t Version = TOLVO_DECODER_PLUGIN_VERSION;
#endif
#ifdef PLUGIN_VARIANT_wrong_kind
constexpr uint32_t Kind = 1;
#else
constexpr uint32_t Kind = TOLVO_DECODER_PLUGIN_KIND;
#endif
#ifdef PLUGIN_VARIANT_null_decode
constexpr auto DecodeSlot = static_cast<int32_t (*)(TolvoPluginBuffer*)>(nullptr);
#else
constexpr auto DecodeSlot = Decode;
#endif

const TolvoDecoderInterface Interface = {
    Version,
    Kind,
    0,
    Nothing,
    Nothing,
    Capabilities,
    Nothing,
    Equalizer,
    Nothing,
    Nothing,
    Nothing,
    CanDecode,
    OpenFile,
    Seek,
    Start,
    DecodeSlot,
    EndDecode,
    CloseFile,
    TrackTags,
    FileTags,
    OpenStream,
    DecodeStream,
    Nothing,
};

} // namespace

#ifdef PLUGIN_VARIANT_no_export
// The record behind this is a good one. Only the name differs, so a lookup of mapGetDecoder finds
// nothing.
extern "C" const TolvoDecoderInterface* someOtherName(void)
#elif defined(PLUGIN_VARIANT_null_record)
extern "C" const TolvoDecoderInterface* mapGetDecoder(void)
#else
extern "C" const TolvoDecoderInterface* mapGetDecoder(void)
#endif
{
#ifdef PLUGIN_VARIANT_null_record
    return nullptr;
#else
    return &Interface;
#endif
}
