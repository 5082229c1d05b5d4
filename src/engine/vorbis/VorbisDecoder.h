#pragma once
// VorbisDecoder: the Ogg Vorbis file format of the Player, on Tremor's
// file-level interface. Open, seek, rewind and close run on the command side
// (seeks with the decode lock held); Produce and Rewind on the decode thread.
// Seeks are sample-exact, so playback starts where it was asked to.
//
// A chained file plays as long as its links keep the first link's channels
// and rate; its length counts those links, and playback ends where a link of
// another format begins (the output stays opened for the first).

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/SourceDecoder.h"
#include "engine/vorbis/VorbisFile.h"
#include "engine/vorbis/VorbisFormat.h"
#include "metadata/VorbisComment.h"

namespace tolvo {

// Results of VorbisDecoder::Decode.
inline constexpr int VorbisDecoded = 0; // bytes were written
inline constexpr int VorbisOutputShort = 1; // less output space than the minimum: nothing done
inline constexpr int VorbisEnded = 2; // the end of the playable data
inline constexpr int VorbisDecodeError = -2; // a decode error, a hole in the data, or nothing open

// The largest piece the loop asks Tremor for at once; less when the output's
// buffers are smaller (16-bit mono at low rates has 2048-byte buffers).
inline constexpr int32_t VorbisMinimumSpace = 4096;

// True when Tremor's test open accepts the file and its first link has a
// format the engine plays (so that the probe and the opener agree).
bool IsVorbisFile(std::u16string_view devicePath);
// The same over a reader open on the file (read from its start).
bool IsVorbisFile(FileReader& reader);

class VorbisDecoder final : public SourceDecoder {
public:
    VorbisDecoder() = default;
    ~VorbisDecoder() override = default;

    bool Open(const char16_t* path, const OpenOptions& options, OpenedItem& item) override;
    // The first link's comments, read at open.
    bool OpenedTags(TrackInfo& info) override;
    bool Seek(int64_t ms, int64_t& frameReached) override;
    Produced Produce(PcmSpace space, int32_t& written, PlaybackFailure& failure) override;
    // VorbisMinimumSpace: every ov_read has room for a useful piece.
    int32_t MinimumSpace() const override;
    void Rewind() override;
    void Close() override;

    bool IsOpen() const { return file_ && file_->IsOpen(); }

    // Decodes into output[0..space): VorbisOutputShort when space is below
    // `minimumSpace`, else one piece of PCM (whole frames) and its byte count.
    int Decode(uint8_t* output, int32_t space, int32_t minimumSpace, int32_t& written);

    // The open file's comments (read once at open). False when nothing is open.
    bool ReadComments(VorbisCommentFields& fields) const;

    // The open file's format (channels, rate, bitrates of its first link).
    VorbisStreamInfo Info() const { return info_; }

private:
    static int64_t PlayableFrames(OggVorbis_File& file, const vorbis_info& first, int& playableLinks);

    std::unique_ptr<VorbisFile> file_;
    VorbisStreamInfo info_ {};
    VorbisCommentFields comments_ {};
    int playableLinks_ = 0;
    bool readFailed_ = false; // the last decode error was the file's read error
};

} // namespace tolvo
