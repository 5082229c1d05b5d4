#pragma once
// The MP3 format of the Player: open (probe and scan), seek, producing PCM
// (through the frame step Mp3DecodeStep), rewind and close.
//
// An Mp3Source owns the FileReader of its item and the Mp3DecoderSlot with
// the equaliser settings: Begin creates the decoder instance for each
// playback, End destroys it.

#include "engine/SourceDecoder.h"
#include "engine/mp3/Mp3Decoder.h"
#include "engine/mp3/Mp3Scan.h"
#include "sources/FileReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tolvo {

// Bytes the loop reads per block; held bytes plus the zero guard after the
// last frame fit behind them.
inline constexpr int32_t Mp3InputBytes = 16384;

inline constexpr int Mp3FormatChanged = 2; // Mp3DecodeStep: the stream changes its format

// Where the frame step puts its PCM: the space one Produce() call fills.
class Mp3Sink {
public:
    explicit Mp3Sink(PcmSpace space)
        : space_(space)
    {
    }
    virtual ~Mp3Sink() = default;

    PcmSpace FreeSpace() const { return { space_.data + written_, space_.bytes - written_ }; }
    int32_t Written() const { return written_; }
    // Marks the first `bytes` of FreeSpace() as filled (whole sample frames).
    virtual void Commit(int32_t bytes) { written_ += bytes; }
    // No more PCM is wanted (the item's trimmed end is reached).
    virtual bool Finished() const { return false; }

protected:
    PcmSpace space_;
    int32_t written_ = 0;
};

class Mp3Source final : public SourceDecoder {
public:
    Mp3Source() = default;

    // Command thread. Probe, open the reader, quick or full scan. Fills the
    // item's format (16-bit PCM), length and bitrate, and leaves the reader
    // at the first audio frame (after ID3v2 tags and a VBR tag frame).
    // Leaves the reader closed on failure.
    bool Open(const char16_t* path, const OpenOptions& options, OpenedItem& item) override;
    // Command thread, decodeLock held. Seeks land on the sample and sound
    // as if playback had never jumped: decoding starts a few frames before
    // the target (SeekMp3Preroll, on a frame index that the first seek into
    // a file builds by one header-only pass) and the output up to the target
    // is dropped. Without an index (memory short): CBR by bitrate, Xing by
    // its table of contents, else frame count * average frame length.
    bool Seek(int64_t ms, int64_t& frameReached) override;
    // Decode thread: a fresh decoder instance with the current settings.
    bool Begin() override;
    void End() override;
    // Decode thread, decodeLock held: the frames read from the file, decoded
    // into `space`, without what a seek's pre-roll or the gapless trim drop.
    Produced Produce(PcmSpace space, int32_t& written, PlaybackFailure& failure) override;
    int32_t MinimumSpace() const override;
    // A fresh decoder state and no input held: decoding goes on where the
    // seek put the reader.
    void SeekHandled() override;
    // The preamp lives in the equaliser's factors.
    bool OwnsPreamp() const override { return true; }
    // Decode thread, decodeLock held: back to the first audio frame.
    void Rewind() override;
    // Command thread: closes the reader and forgets the layout.
    void Close() override;
    // Any thread: applied to the running instance at once.
    void SetEqualizer(const EqualizerSettings& settings) override;

    const Mp3Layout& Layout() const { return layout_; }
    FileReader& Reader() { return reader_; }
    Mp3DecoderSlot& Slot() { return slot_; }

private:
    class TrimmingSink;
    bool AtTrimmedEnd() const;
    bool AllocateInput();
    void DropInput();
    bool ReadInput();
    // The layout with a frame index for seeking: the item's own after a full
    // scan, else one built on the first seek. Null when none can be had.
    const Mp3Layout* SeekIndex();
    // Decode thread: takes over the frames a seek asked to drop.
    void TakePendingDrop();
    // Command thread: the drop that starts the item from its first sample.
    void PendStartDrop();

    FileReader reader_;
    Mp3DecoderSlot slot_;
    Mp3Layout layout_;
    Mp3Layout seekIndex_;
    bool seekIndexTried_ = false;
    // Sample frames to drop before the target of the last seek: set by Seek
    // (decodeLock held), taken by the decode thread when it handles the seek
    // or begins a run (the command lock held then), dropped from its output.
    int64_t pendingDrop_ = 0;
    bool dropPending_ = false;
    int64_t pendingPosition_ = 0; // the sample frame of the item the pending start stands for
    int64_t dropFrames_ = 0; // decode thread
    int64_t position_ = 0; // decode thread: sample frames of the item given out so far
    // Gapless trim: decoded sample frames before the item's first sample,
    // and the item's length (-1: no trim, the item is every decoded frame).
    int64_t leadFrames_ = 0;
    int64_t trimmedLength_ = -1;
    // Decode thread: the file's bytes read and not yet decoded, input_[0,
    // held_), and whether the file has ended (zero guard bytes then follow).
    std::unique_ptr<uint8_t[]> input_;
    size_t held_ = 0;
    bool endOfInput_ = false;
};

// Writes what the decoder still holds of the last frame into `sink`. False
// when the sink filled before all of it was written.
bool Mp3WritePending(Mp3DecoderSlot& slot, const StreamFormat& format, Mp3Sink& sink);

// Decodes the frames in `input[0, held)` into `sink`; `inputEnded` says that
// no byte follows them (a header without its successor is then not waited
// on). Returns 0 when the sink is full or finished (samples of the last
// frame may still be pending: Mp3WritePending), 1 when more input is needed,
// Mp3FormatChanged when the stream changes its sample rate, version or layer
// (two agreeing frames of another format follow; a log line says so);
// `consumed` tells how many bytes were used. The result is the same however
// the input is cut into reads. `input` has 8 bytes readable after `held`.
int Mp3DecodeStep(Mp3Sink& sink, Mp3DecoderSlot& slot, const StreamFormat& format, const uint8_t* input, size_t held,
    bool inputEnded, size_t& consumed);

} // namespace tolvo
