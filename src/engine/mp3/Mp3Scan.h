#pragma once
// Recognising and measuring MP3 files: the probe, the open-time scans and the
// seek positions. All reads go through a FileReader.

#include "engine/SourceKind.h"
#include "engine/mp3/Mp3Frame.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tolvo {

class FileReader;

// What the open-time scan learnt about a file; kept for the seeks.
struct Mp3Layout {
    StreamFormat format; // the first frame's header; bitrate and frame length averaged for VBR
    int64_t totalSamples = 0; // sample frames of audio
    int64_t firstFrame = 0; // offset of the first frame (the tag frame when there is one)
    int64_t audioStart = 0; // offset of the first audio frame (after a VBR tag frame)
    int64_t audioEnd = 0; // end of the audio bytes (before a trailing ID3v1 tag)
    VbrTag::Kind tag = VbrTag::Kind::None;
    bool constantBitrate = true; // no tag, or an "Info" tag
    bool hasToc = false;
    std::array<uint8_t, 100> toc {};
    int64_t tocBytes = 0; // bytes the table of contents spans from firstFrame
    bool fullScan = false;
    // From the encoder's extension of the tag: samples before and after the
    // audio (hasEncoderGap false: unknown).
    bool hasEncoderGap = false;
    int32_t encoderDelay = 0;
    int32_t encoderPadding = 0;
    int64_t tagStreamBytes = 0; // the stream's bytes from firstFrame as the tag counts them, 0 unknown
    // Full scan only: the offset of frame i * FrameIndexStep, so a seek walks
    // at most that many headers.
    std::vector<int64_t> frameIndex;
};

inline constexpr int32_t FrameIndexStep = 128;

// How far past the ID3v2 tag the scans look for the first pair of frames.
inline constexpr int64_t FirstFrameSearchLimit = 1 << 20;

// The first test on a file's first bytes: an ID3v2 start, a RIFF RMP3 or
// MPEG-in-WAVE file, or two agreeing consecutive frame headers within them.
bool LooksLikeMp3(const uint8_t* bytes, size_t length);

// The probe, deciding as the open does: the first bytes look like MPEG audio
// and a pair of agreeing frames starts within FirstFrameSearchLimit bytes
// after the leading ID3v2 tags. `head` holds the file's first bytes (up to
// 4096); `reader` is the same file, open, at any position.
bool IsMp3Stream(const uint8_t* head, size_t headLength, FileReader& reader);
// The same for a file by device path.
bool IsMp3File(const char16_t* path);

// Searches forward from the reader's position for a byte position that
// passes LooksLikeFrameHeader, in 512-byte steps under the reader's lock; on
// a hit the reader is left at the header and its position returned.
// NoPosition when none is found before the end (the reader is then at its
// end) or the reader is closed.
int64_t FindFrameSync(FileReader& reader);
// The same, accepting only headers of the given MPEG version index (1..3)
// and layer (1..3).
int64_t FindFrameSyncOf(FileReader& reader, int32_t version, int32_t layer);

// Quick scan: the first pair of agreeing frames after any ID3v2 tag, then the
// VBR tag or the CBR length from the audio bytes and bitrate. The reader is
// left at the first audio frame. False when no pair of frames is found.
bool QuickScanMp3(FileReader& reader, Mp3Layout& layout);

// Full scan: walks every frame from the first pair and counts them. The
// reader is left at the first audio frame. False when no frame is accepted.
bool FullScanMp3(FileReader& reader, Mp3Layout& layout);

// Positions the reader on a frame for `ms` (0 <= ms). Returns the sample
// frame that position stands for, or -1 when no frame for that time exists;
// the reader is then at the first audio frame.
int64_t SeekMp3(FileReader& reader, const Mp3Layout& layout, int64_t ms);

// Decoding after a seek starts this many frames before the target at most.
inline constexpr int64_t MaxPrerollFrames = 64;

// For a seek that sounds as if playback had never jumped: positions the
// reader at a frame far enough before the one holding `targetSample` that a
// fresh decoder started there has the bit reservoir and the synthesis
// history of a continuous run by the target frame. Needs the frame index of
// a full scan. Returns the first sample of the frame the reader is left at
// (the caller drops the output up to the target), or -1.
int64_t SeekMp3Preroll(FileReader& reader, const Mp3Layout& indexed, int64_t targetSample);

} // namespace tolvo
