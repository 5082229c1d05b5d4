/*
 * Tolvo decoder plug-in interface.
 *
 * A decoder plug-in is a shared library (a regular file named *.so) in the
 * "plugins" folder beside the tolvo executables. Tolvo loads it with
 * dlopen(RTLD_NOW | RTLD_LOCAL), looks up the function "mapGetDecoder",
 * calls it once without arguments and keeps the plug-in when the record it
 * returns passes the checks below. Every file the player opens is offered to
 * the plug-ins first, in the order of their file names, before the built-in
 * formats; the first plug-in whose OpenFile accepts it plays it.
 *
 * The record:
 *   - version must be TOLVO_DECODER_PLUGIN_VERSION and kind
 *     TOLVO_DECODER_PLUGIN_KIND;
 *   - every function pointer must be set (also those the player never calls:
 *     reserved24, reserved32, reserved36, reserved40);
 *   - the record must stay valid while the library is loaded.
 * The layout is this header's: build plug-ins against it with the same
 * compiler settings as the player (on 32-bit builds the fields lie at the
 * fixed byte offsets version 0, Initialize 12, ..., CloseStream 88; on 64-bit
 * builds the pointers are wider and the offsets follow from them).
 *
 * What the player checks of what a plug-in returns:
 *   - TolvoPluginFormat: channels 1..2, bits per sample 8 (unsigned) or 16
 *     (signed little-endian), sample rate 1000..192000 Hz; any other format
 *     counts as the plug-in refusing the file. The length is duration_ms x
 *     rate / 1000 sample frames, computed in 64 bits; 0 or less means unknown.
 *   - TolvoPluginBuffer.recorded is cut to the capacity and to whole frames.
 *   - DecodeStream's *consumed is limited to 0..count.
 *   - Each text of TolvoPluginTags is read up to its terminator, at most
 *     254 units.
 *
 * Threads: Decode runs on the player's decode thread; OpenFile, Seek,
 * CloseFile, CanDecode, the tag calls and SetEqualizer on the player's
 * command thread. The player never calls Seek while Decode runs. The
 * interface has no instance handle: a plug-in plays one file at a time, and
 * the player opens at most one file per plug-in at a time (a second player
 * that asks while one plays is told the plug-in is busy, or, when the
 * plug-in has GetFileInfo (the details below), gets the file's description
 * without being able to play it). CanDecode and
 * GetFileTags may come at any time, also while a file plays, and must not
 * disturb it. Initialize may be called more than once (each call paired
 * with a Finalize); a plug-in must cope.
 *
 * Paths are host file-system paths as NUL-terminated UTF-16 (the system's
 * own file names, converted from UTF-8). A byte of a name that is not part
 * of valid UTF-8 comes as the lone surrogate 0xDC00 + byte (0xDC80..0xDCFF),
 * a backslash as 0xDC5C: turn those back into the bytes to open the file.
 */
#ifndef TOLVO_DECODER_PLUGIN_H
#define TOLVO_DECODER_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TOLVO_DECODER_PLUGIN_VERSION 0x101u
#define TOLVO_DECODER_PLUGIN_KIND 2u
/* The name of the function every plug-in exports. */
#define TOLVO_DECODER_PLUGIN_EXPORT "mapGetDecoder"

/* Capability bits returned by GetCapabilities. */
#define TOLVO_PLUGIN_FILE_DECODING 1u /* CanDecode, OpenFile, StartDecode, Decode, EndDecode, CloseFile */
#define TOLVO_PLUGIN_STREAM_DECODING 2u /* OpenStream, DecodeStream, CloseStream */
#define TOLVO_PLUGIN_OWN_EQUALIZER 4u /* SetEqualizer; the player then leaves the preamp to the plug-in */
#define TOLVO_PLUGIN_SEEKABLE 8u /* Seek */
#define TOLVO_PLUGIN_TAGS 16u /* GetTrackTags, GetFileTags */

/* Results of Decode and DecodeStream. */
#define TOLVO_DECODE_MORE 0
#define TOLVO_DECODE_END 1
#define TOLVO_DECODE_ERROR (-1)

/* Filled by OpenFile and OpenStream (not cleared by the player before). */
typedef struct TolvoPluginFormat {
    int32_t channels;
    int32_t sampleRate; /* Hz */
    int32_t bitsPerSample; /* 8 or 16 */
    int32_t bitrate; /* kbit/s, 0 when unknown */
    int32_t durationMs; /* ignored for streams */
} TolvoPluginFormat;

/* Filled by the tag calls; cleared to zero by the player before each call.
   2560 bytes: title at byte 0, artist at 510, album from 1020 to the end. */
typedef struct TolvoPluginTags {
    uint16_t title[255];
    uint16_t artist[255];
    uint16_t album[770];
} TolvoPluginTags;

/* An output buffer: the plug-in writes interleaved PCM of the format it
   reported at data, at most capacity bytes, and sets recorded. */
typedef struct TolvoPluginBuffer {
    uint8_t* data;
    uint32_t capacity;
    uint32_t recorded;
} TolvoPluginBuffer;

typedef struct TolvoDecoderInterface {
    uint32_t version; /* TOLVO_DECODER_PLUGIN_VERSION */
    uint32_t kind; /* TOLVO_DECODER_PLUGIN_KIND */
    uint32_t reserved;
    void (*Initialize)(void); /* once after the checks pass */
    void (*Finalize)(void); /* once before the library is unloaded */
    uint32_t (*GetCapabilities)(void);
    void (*reserved24)(void);
    /* Twelve values: [0] on, [1] preamp, [2..11] bands 0..9; 31 is 0 dB. */
    void (*SetEqualizer)(const int32_t* settings);
    void (*reserved32)(void);
    void (*reserved36)(void);
    void (*reserved40)(void);
    /* Non-zero when the plug-in can play the file. */
    int32_t (*CanDecode)(const uint16_t* path);
    /* Non-zero when opened; fills the format. */
    int32_t (*OpenFile)(const uint16_t* path, TolvoPluginFormat* format);
    /* The milliseconds actually reached, or -1. */
    int32_t (*Seek)(int32_t ms);
    /* Non-zero when decoding can begin (at every start of playback). */
    int32_t (*StartDecode)(void);
    /* TOLVO_DECODE_MORE, TOLVO_DECODE_END or TOLVO_DECODE_ERROR. */
    int32_t (*Decode)(TolvoPluginBuffer* buffer);
    /* Playback of the item has finished; it may be started again. */
    void (*EndDecode)(void);
    void (*CloseFile)(void);
    /* Tags of the open file / of any file; non-zero when filled. */
    int32_t (*GetTrackTags)(TolvoPluginTags* tags);
    int32_t (*GetFileTags)(const uint16_t* path, TolvoPluginTags* tags);
    /* Non-zero when the plug-in takes the stream that starts with bytes (a
       network stream that is neither MP3 nor Ogg Vorbis); those bytes are
       not given again. */
    int32_t (*OpenStream)(const uint8_t* bytes, uint32_t count, TolvoPluginFormat* format);
    /* Decodes from input, sets *consumed; TOLVO_DECODE_ERROR, TOLVO_DECODE_END,
       anything else: more to come. The bytes not consumed come again, with
       more behind them (up to 4096 in all). When the stream has ended the
       player calls it with count 0 while it still gives samples. A call
       that takes no byte of a full 4096 and gives no sample, twice in a
       row, ends the stream with an error. */
    int32_t (*DecodeStream)(const uint8_t* input, uint32_t count, uint32_t* consumed, TolvoPluginBuffer* output);
    void (*CloseStream)(void);
} TolvoDecoderInterface;

/* The export: returns the plug-in's record (or null to refuse loading). */
typedef const TolvoDecoderInterface* (*TolvoGetDecoderFunction)(void);

/*
 * Details (optional). A plug-in may export a second function,
 * "tolvoDecoderDetails", returning a TolvoDecoderDetails record that stays
 * valid while the library is loaded. It tells what the plug-in plays and
 * gives more of what a file holds. A plug-in without it keeps working: it
 * plays what its OpenFile accepts, but the music library lists only the
 * extensions the player plays itself. A player that does not know the export
 * ignores it, so a plug-in that has it loads in older players too.
 *
 * The record starts with its own size (sizeof of the plug-in's build); the
 * player uses only the fields the size covers, so fields are only ever added
 * at the end. Every function pointer may be null (not offered).
 *
 * What the player checks: name is 1..31 printable ASCII characters (else the
 * record is ignored); each extension is 1..15 ASCII letters and digits
 * (others are skipped), at most 32 of them.
 */
#define TOLVO_DECODER_DETAILS_EXPORT "tolvoDecoderDetails"

/* The text fields of TolvoPluginTrackTags hold this many UTF-16 units, the
   terminator included. */
#define TOLVO_PLUGIN_TAG_UNITS 255

/* Every tag the player shows, filled by GetTrackTagsEx / GetFileTagsEx;
   cleared to zero by the player before each call. */
typedef struct TolvoPluginTrackTags {
    uint16_t title[TOLVO_PLUGIN_TAG_UNITS];
    uint16_t artist[TOLVO_PLUGIN_TAG_UNITS];
    uint16_t album[TOLVO_PLUGIN_TAG_UNITS];
    uint16_t genre[TOLVO_PLUGIN_TAG_UNITS];
    uint16_t comment[TOLVO_PLUGIN_TAG_UNITS];
    uint32_t year; /* 0 when unknown */
    uint32_t trackNumber; /* 0 when unknown */
} TolvoPluginTrackTags;

/* Which values of TolvoPluginGain are set. */
#define TOLVO_GAIN_TRACK 1u
#define TOLVO_GAIN_TRACK_PEAK 2u
#define TOLVO_GAIN_ALBUM 4u
#define TOLVO_GAIN_ALBUM_PEAK 8u

/* ReplayGain of the open file, in dB relative to the ReplayGain reference
   level (89 dB SPL, about -18 LUFS) on top of the PCM the plug-in decodes;
   peaks as a fraction of full scale. Cleared by the player before the call. */
typedef struct TolvoPluginGain {
    uint32_t present; /* TOLVO_GAIN_* bits */
    double trackGainDb;
    double trackPeak;
    double albumGainDb;
    double albumPeak;
} TolvoPluginGain;

/* Takes a picture's bytes (JPEG or PNG as stored in the file); they are
   copied before it returns. Returns 0 when it refuses them (too large). */
typedef int32_t (*TolvoPictureSink)(void* context, const uint8_t* data, uint32_t length);

typedef struct TolvoDecoderDetails {
    uint32_t size; /* sizeof(TolvoDecoderDetails) */
    /* The format's name as people know it: "FLAC", "Opus". */
    const char* name;
    /* The file name extensions of the format, lower case, without the dot,
       ending with a null pointer: { "flac", "fla", 0 }. The music library
       lists files by these (in any letter case). */
    const char* const* extensions;
    /* The open file's format when the plug-in plays more than one ("AAC",
       "ALAC"); null or an empty text: name. */
    const char* (*OpenFileFormat)(void);
    /* The length of the open file in sample frames (exact where the
       duration in milliseconds is not); -1 when unknown. */
    int64_t (*OpenFileFrames)(void);
    /* Like GetTrackTags / GetFileTags, with every field; non-zero when any
       is filled. */
    int32_t (*GetTrackTagsEx)(TolvoPluginTrackTags* tags);
    int32_t (*GetFileTagsEx)(const uint16_t* path, TolvoPluginTrackTags* tags);
    /* The open file's ReplayGain; non-zero when any value is present. */
    int32_t (*GetTrackGain)(TolvoPluginGain* gain);
    /* The cover picture embedded in any file (the front cover when the file
       marks one, else its first picture): calls sink once with its bytes
       and returns non-zero when the sink took them. Like GetFileTags it may
       come at any time and must not disturb the open file. */
    int32_t (*GetFilePicture)(const uint16_t* path, TolvoPictureSink sink, void* context);
    /* What OpenFile would report of any file (its format and exact length in
       sample frames, -1 unknown), without opening it in the plug-in's one
       file slot: the player describes other files with it (titles and
       durations of a track list) while one plays. Non-zero when the
       plug-in plays the file. May come at any time, like GetFileTags. */
    int32_t (*GetFileInfo)(const uint16_t* path, TolvoPluginFormat* format, int64_t* frames);
} TolvoDecoderDetails;

typedef const TolvoDecoderDetails* (*TolvoGetDetailsFunction)(void);

#ifdef __cplusplus
}
#endif

#endif
