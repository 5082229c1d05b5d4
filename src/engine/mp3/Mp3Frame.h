#pragma once
// MPEG audio frame headers and the tags that sit in a file's first frame.
//
// Pure functions on bytes: no file access, no allocation. The open-time scan
// (Mp3Scan.h) and the decode step use them; so does the stream detection.

#include "engine/SourceKind.h"
#include "platform/ByteOrder.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolvo {

// Largest frame any valid header describes: layer II/III, MPEG-1, 384 kbit/s
// at 32 kHz with padding (144000 * 384 / 32000 + 1 = 1729) is below layer I's
// 448 kbit/s at 32 kHz ((12000 * 448 / 32000 + 1) * 4 = 676); MPEG-2 layer III
// 160 kbit/s at 8 kHz gives 1441; MPEG-2.5 layer II 160 kbit/s at 8 kHz gives
// 2881 bytes, the maximum.
inline constexpr int32_t MaxFrameLength = 2881;

// The quick frame-header test on the first three bytes of a candidate (the
// fourth is not examined): sync, a layer, a bitrate index other than 0 (free
// format) and 15, a sample-rate index other than 3.
bool LooksLikeFrameHeader(uint8_t b0, uint8_t b1, uint8_t b2);
// From the second header byte: 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5 (also for the
// reserved pattern). And the layer, 1..3 (4 for the reserved value 00).
int32_t FrameVersionIndex(uint8_t b1);
int32_t FrameLayer(uint8_t b1);

// Parses a frame header. Rejects: no 11-bit sync, the reserved version 01
// (no decoder accepts it), layer 00, bitrate index 0 (free format) or 15,
// sample-rate index 3. On success fills every field of `format`: version
// index, layer, channels, sample rate, bitrate (kbit/s), frame length in
// bytes (padding included) and samples per frame. `format` is untouched on
// failure.
bool ParseFrameHeader(uint32_t header, StreamFormat& format);

// True when two headers belong to the same stream: version, layer and sample
// rate agree.
bool SameStream(const StreamFormat& a, const StreamFormat& b);

// Whether the header announces a 16-bit CRC after it.
inline bool HasCrc(uint32_t header) { return (header & 0x00010000u) == 0; }

// Bytes of layer III side information after the header (and CRC): 32 / 17
// (stereo / mono) for MPEG-1, 17 / 9 for MPEG-2 and MPEG-2.5 (their layout is
// the same lower-sampling-frequency one).
int32_t SideInfoLength(const StreamFormat& format);

// The VBR tag in a file's first frame: "Xing" (VBR) or "Info" (CBR, the same
// layout, written by encoders into CBR files) after the side information, or
// "VBRI" 32 bytes after the header.
struct VbrTag {
    enum class Kind { None, Xing, Info, Vbri };
    Kind kind = Kind::None;
    bool tagFrame = false; // the frame carries a tag (even an unusable one): no audio in it
    uint32_t frames = 0; // audio frames, the tag frame not counted
    uint32_t bytes = 0; // stream bytes the tag claims, 0 when absent
    bool hasToc = false; // Xing/Info table of contents present
    std::array<uint8_t, 100> toc {}; // position of percent i as toc[i] / 256 of `bytes`
    // The encoder's extension after an Xing/Info tag ("LAME", "Lavf", "Lavc"):
    // the samples it put before the audio and after it, 0..4095 each.
    bool hasEncoderGap = false;
    int32_t encoderDelay = 0;
    int32_t encoderPadding = 0;
};

// Sample frames a layer III decoder's filter bank delays its output by: a
// gapless decode drops these after the encoder's own delay.
inline constexpr int32_t DecoderDelaySamples = 529;

// Looks for a VBR tag in the frame whose header is at `frame[0]`; `length` is
// the number of bytes available from there (at most the frame). A tag counts
// only with its frame count present (Xing flag bit 0) and non-zero; any other
// case is "no tag", so the caller measures the file as CBR.
VbrTag ParseVbrTag(const uint8_t* frame, size_t length, const StreamFormat& format);

// Sample frames of a CBR stream of `audioBytes` bytes at `bitrate` kbit/s:
// audio bytes * 8 / bitrate * sample rate, in 64 bits (exact, so the padding
// slots that make frame lengths differ do not skew it).
int64_t CbrTotalSamples(int64_t audioBytes, int32_t bitrateKbps, int32_t sampleRate);

// Average bitrate in kbit/s, rounded to nearest, of `audioBytes` bytes that
// last `totalSamples` sample frames; `fallbackKbps` when the length is 0.
int32_t AverageBitrate(int64_t audioBytes, int64_t totalSamples, int32_t sampleRate, int32_t fallbackKbps);

// Byte offset, relative to the stream's first audio frame, of the point `ms`
// into a CBR stream: bitrate / 8 * t.
int64_t CbrSeekOffset(int32_t bitrateKbps, int64_t ms);

// Byte offset, relative to the tag frame, of the fraction `fraction` (0..1) of
// the stream through a Xing table of contents over `streamBytes` bytes,
// interpolated linearly between the table's entries.
int64_t XingSeekOffset(const std::array<uint8_t, 100>& toc, int64_t streamBytes, double fraction);

} // namespace tolvo
