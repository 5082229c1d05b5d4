#pragma once
// PluginDecoder: the decoder plug-ins as one format of the Player. Open
// offers the file to each plug-in that decodes files, in their order; the
// first that opens it with a format the engine plays decodes the item. A
// plug-in holds one file at a time: while the other player has one open in
// it, a file is described (format, length, tags) but cannot be played.
// Everything the plug-in returns is checked (PluginSet.h).
//
// Threads: Open, Seek, Close, the tags and SetEqualizer on the command side
// (Seek with the decode lock held); Begin, Produce, Rewind on the decode thread.

#include "engine/SourceDecoder.h"
#include "engine/plugin/PluginSet.h"

#include <memory>
#include <string>
#include <vector>

namespace tolvo {

// The host path of a device path as the NUL-terminated UTF-16 plug-ins take;
// empty when the path does not map.
std::vector<uint16_t> PluginPath(const char16_t* devicePath);

class PluginDecoder final : public SourceDecoder {
public:
    // A decoder over a set of plug-ins (the program's: ProgramPlugins()).
    explicit PluginDecoder(std::shared_ptr<PluginSet> plugins);
    PluginDecoder()
        : PluginDecoder(ProgramPlugins())
    {
    }
    ~PluginDecoder() override;

    bool Open(const char16_t* path, const OpenOptions& options, OpenedItem& item) override;
    bool OpenedTags(TrackInfo& info) override;
    bool Begin() override;
    void End() override;
    bool Seek(int64_t ms, int64_t& frameReached) override;
    // One decode call of the plug-in; each goes to the output at once.
    Produced Produce(PcmSpace space, int32_t& written, PlaybackFailure& failure) override;
    int32_t MinimumSpace() const override;
    void SeekHandled() override;
    bool OwnsPreamp() const override;
    bool SubmitsEachPiece() const override { return true; }
    void Rewind() override;
    void Close() override;
    void SetEqualizer(const EqualizerSettings& settings) override;

    // A plug-in that makes no progress (no PCM and no end) this many times
    // in a row ends the item with an error instead of spinning.
    static constexpr int MaxEmptyDecodes = 64;

private:
    // Fills `item` (and the length kept here) from what the plug-in reports.
    void Describe(LoadedPlugin& plugin, const TolvoPluginFormat& format, int64_t exactFrames, OpenedItem& item);
    // The file described through GetFileInfo while the plug-in's one file
    // slot is taken: its format, length and tags, but no playback.
    bool OpenForDescription(LoadedPlugin& plugin, const std::vector<uint16_t>& path, OpenedItem& item);

    std::shared_ptr<PluginSet> plugins_;
    LoadedPlugin* open_ = nullptr; // the plug-in decoding (or describing) the open file
    bool infoOnly_ = false; // described only: Begin and Seek refuse
    std::vector<uint16_t> path_; // of a file described only, for its tags
    TolvoPluginFormat format_ {};
    int64_t totalFrames_ = 0;
    bool started_ = false; // StartDecode succeeded and EndDecode is owed
    int emptyDecodes_ = 0; // decode thread: decode calls in a row that gave nothing
};

// For the format table: whether a plug-in claims the file, and the tags a
// plug-in reads from a file that is not open.
bool PluginCanDecode(PluginSet& plugins, const char16_t* devicePath);
bool PluginFileTags(PluginSet& plugins, const char16_t* devicePath, TrackInfo& info);

// The largest embedded picture taken from a plug-in.
inline constexpr uint32_t MaxPluginPictureBytes = 32u << 20;
// The picture a plug-in finds embedded in a file (any file, open or not);
// false when none of them has one.
bool PluginFilePicture(PluginSet& plugins, const char16_t* devicePath, std::vector<uint8_t>& picture);
// Appends the extensions the plug-ins that decode files declare (lower
// case, no dot), each once.
void AddPluginExtensions(PluginSet& plugins, std::vector<std::string>& extensions);

} // namespace tolvo
