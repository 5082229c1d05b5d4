/*
 * Offers a file to each file-decoding plug-in in turn, keeps the first that accepts it, and passes
 * playback calls on to that plug-in. The free functions ask the same set of plug-ins about files
 * without opening them. Open leaves the decoder in one of two states, playable or description
 * only, and Begin, Seek, tag reading and Close branch on which it is. In the playable state the
 * claim on the plug-in's file is held until Close, and each successful StartDecode is matched by
 * one EndDecode. PCM then flows from the plug-in's Decode straight into the caller's space.
 */
#include "engine/plugin/PluginDecoder.h"

#include "platform/Paths.h"

#include <algorithm>
#include <climits>
#include <new>
#include <string>

namespace tolvo {

// The terminating zero is part of the vector, so even an empty host path gives one element. An
// empty result therefore means only that the path was null or did not map, which is what the
// callers test.
std::vector<uint16_t> PluginPath(const char16_t* devicePath)
{
    std::string host;
    if (devicePath == nullptr || !DeviceToHostPath(devicePath, host))
        return {};
    // The host path in UTF-16; a name's bytes that are not UTF-8 (or a '\')
    // travel as escapes, which the plug-in side turns back into them.
    const std::u16string wide = HostNameToDevice(host);
    std::vector<uint16_t> path(wide.begin(), wide.end());
    path.push_back(0);
    return path;
}

bool PluginCanDecode(PluginSet& plugins, const char16_t* devicePath)
{
    const std::vector<uint16_t> path = PluginPath(devicePath);
    if (path.empty())
        return false;
    for (size_t i = 0; i < plugins.Count(); ++i) {
        LoadedPlugin& plugin = plugins.At(i);
        if (plugin.Has(TOLVO_PLUGIN_FILE_DECODING) && plugin.Api().CanDecode(path.data()) != 0)
            return true;
    }
    return false;
}

// A plug-in with the extended call is asked through that alone: if it returns zero, the search
// moves to the next plug-in without trying the short form. Each attempt gets a zeroed structure,
// and `info` is written only on success.
bool PluginFileTags(PluginSet& plugins, const char16_t* devicePath, TrackInfo& info)
{
    const std::vector<uint16_t> path = PluginPath(devicePath);
    if (path.empty())
        return false;
    for (size_t i = 0; i < plugins.Count(); ++i) {
        LoadedPlugin& plugin = plugins.At(i);
        if (!plugin.Has(TOLVO_PLUGIN_TAGS))
            continue;
        if (const auto getEx = plugin.Details().getFileTagsEx) {
            TolvoPluginTrackTags tags {};
            if (getEx(path.data(), &tags) != 0) {
                CopyPluginTrackTags(tags, info);
                return true;
            }
            continue;
        }
        TolvoPluginTags tags {};
        if (plugin.Api().GetFileTags(path.data(), &tags) != 0) {
            CopyPluginTags(tags, info);
            return true;
        }
    }
    return false;
}

namespace {

struct PictureTarget {
    std::vector<uint8_t>& bytes;
    bool taken = false;
};

// Callback run inside the plug-in's getFilePicture, with `context` pointing at the PictureTarget.
// The first acceptable picture wins and later offers get 0. The bytes are copied here, so the
// plug-in's buffer need not outlive the call.
int32_t TakePicture(void* context, const uint8_t* data, uint32_t length)
{
    auto& target = *static_cast<PictureTarget*>(context);
    if (target.taken || data == nullptr || length == 0 || length > MaxPluginPictureBytes)
        return 0;
    // Up to 32 MiB may be allocated here. A failure becomes a refusal, because an exception must
    // not unwind through the plug-in's frames.
    try {
        target.bytes.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    target.taken = true;
    return 1;
}

} // namespace

bool PluginFilePicture(PluginSet& plugins, const char16_t* devicePath, std::vector<uint8_t>& picture)
{
    const std::vector<uint16_t> path = PluginPath(devicePath);
    if (path.empty())
        return false;
    for (size_t i = 0; i < plugins.Count(); ++i) {
        const auto get = plugins.At(i).Details().getFilePicture;
        if (get == nullptr)
            continue;
        PictureTarget target { picture };
        // Both conditions count: a plug-in may report success without delivering a picture, or
        // deliver one and then report failure. In either case the target is emptied before the
        // next plug-in is asked.
        if (get(path.data(), TakePicture, &target) != 0 && target.taken)
            return true;
        picture.clear();
    }
    return false;
}

void AddPluginExtensions(PluginSet& plugins, std::vector<std::string>& extensions)
{
    for (size_t i = 0; i < plugins.Count(); ++i) {
        LoadedPlugin& plugin = plugins.At(i);
        if (!plugin.Has(TOLVO_PLUGIN_FILE_DECODING))
            continue;
        // The search covers what the caller already had in the list as well, so its entries are
        // not repeated either.
        for (const std::string& extension : plugin.Details().extensions)
            if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
                extensions.push_back(extension);
    }
}

PluginDecoder::PluginDecoder(std::shared_ptr<PluginSet> plugins)
    : plugins_(std::move(plugins))
{
}

// Runs while `plugins_` still holds the set, so `open_` is valid for the closing calls.
PluginDecoder::~PluginDecoder() { Close(); }

namespace {

// A length in exact sample frames trusted only near the milliseconds' one
// (an exact count is at most a millisecond's frames longer), which stays
// the bound.
int64_t ExactFrames(int64_t exact, int64_t fromMs, int32_t sampleRate)
{
    // With `fromMs` 44100 at 44100 Hz, the accepted range is 44100 to 44145 (44 frames for a
    // millisecond, plus one): 44120 is taken, 50000 gives 44100. Without a length from
    // milliseconds, any positive exact count is taken.
    if (exact > 0 && (fromMs <= 0 || (exact >= fromMs && exact <= fromMs + sampleRate / 1000 + 1)))
        return exact;
    return fromMs;
}

} // namespace

void PluginDecoder::Describe(
    LoadedPlugin& plugin, const TolvoPluginFormat& format, int64_t exactFrames, OpenedItem& item)
{
    format_ = format;
    totalFrames_ = ExactFrames(exactFrames, PluginFrames(format.durationMs, format.sampleRate), format.sampleRate);
    const PluginDetails& details = plugin.Details();
    item = OpenedItem {};
    std::string name;
    // The openFileFormat and getTrackGain calls take no path and speak of the file the plug-in has
    // open. In a description that is the other player's file, so both are skipped and the general
    // format name serves.
    if (!infoOnly_ && details.openFileFormat != nullptr)
        name = CheckedFormatName(details.openFileFormat());
    if (name.empty())
        name = details.formatName;
    // `copy` writes no terminator; the name is cut to leave the last byte untouched, and the end
    // of the string relies on the reset of `item` above.
    name.copy(item.formatName, sizeof item.formatName - 1);
    if (!infoOnly_ && details.getTrackGain != nullptr) {
        TolvoPluginGain gain {};
        if (details.getTrackGain(&gain) != 0)
            item.replayGain = PluginGainValues(gain);
    }
    item.format.channels = format.channels;
    item.format.sampleRate = format.sampleRate;
    item.format.bitrate = std::max(0, format.bitrate);
    item.totalFrames = totalFrames_;
    item.bitsPerSample = format.bitsPerSample;
}

bool PluginDecoder::Open(const char16_t* path, const OpenOptions& /*options*/, OpenedItem& item)
{
    Close();
    const std::vector<uint16_t> pluginPath = PluginPath(path);
    if (!plugins_ || pluginPath.empty())
        return false;
    for (size_t i = 0; i < plugins_->Count(); ++i) {
        LoadedPlugin& plugin = plugins_->At(i);
        if (!plugin.Has(TOLVO_PLUGIN_FILE_DECODING))
            continue;
        // From a successful claim on, each way out of this iteration must either release it or
        // store the plug-in in `open_`, where Close releases it. A leaked claim would keep the
        // plug-in from opening further files.
        if (!plugin.ClaimFile()) {
            // The other player has a file open in it: describe this one
            // without playing it, when the plug-in can.
            if (OpenForDescription(plugin, pluginPath, item))
                return true;
            continue;
        }
        TolvoPluginFormat format {};
        if (plugin.Api().OpenFile(pluginPath.data(), &format) == 0) {
            plugin.ReleaseFile();
            continue;
        }
        if (!ValidPluginFormat(format)) { // a format we cannot play counts as a refusal
            plugin.Api().CloseFile();
            plugin.ReleaseFile();
            continue;
        }
        open_ = &plugin;
        const auto frames = plugin.Details().openFileFrames;
        Describe(plugin, format, frames != nullptr ? frames() : -1, item);
        return true;
    }
    return false;
}

bool PluginDecoder::OpenForDescription(LoadedPlugin& plugin, const std::vector<uint16_t>& path, OpenedItem& item)
{
    const auto getInfo = plugin.Details().getFileInfo;
    TolvoPluginFormat format {};
    int64_t frames = -1;
    if (getInfo == nullptr || getInfo(path.data(), &format, &frames) == 0 || !ValidPluginFormat(format))
        return false;
    open_ = &plugin;
    // Must be set before Describe, which reads it to decide what it may ask the plug-in.
    infoOnly_ = true;
    path_ = path;
    Describe(plugin, format, frames, item);
    return true;
}

bool PluginDecoder::OpenedTags(TrackInfo& info)
{
    if (open_ == nullptr || !open_->Has(TOLVO_PLUGIN_TAGS))
        return false;
    const PluginDetails& details = open_->Details();
    // The plug-in's open file is not ours here, so the tags are asked for by the stored path
    // instead of through the calls for the current track.
    if (infoOnly_) {
        TolvoPluginTrackTags tags {};
        TolvoPluginTags shortTags {};
        if (details.getFileTagsEx != nullptr) {
            const int32_t result = details.getFileTagsEx(path_.data(), &tags);
            CopyPluginTrackTags(tags, info);
            return result != 0;
        }
        const int32_t result = open_->Api().GetFileTags(path_.data(), &shortTags);
        CopyPluginTags(shortTags, info);
        return result != 0;
    }
    if (const auto getEx = details.getTrackTagsEx) {
        TolvoPluginTrackTags tags {};
        const int32_t result = getEx(&tags);
        CopyPluginTrackTags(tags, info);
        return result != 0;
    }
    TolvoPluginTags tags {};
    const int32_t result = open_->Api().GetTrackTags(&tags);
    CopyPluginTags(tags, info);
    return result != 0;
}

bool PluginDecoder::Begin()
{
    if (open_ == nullptr || infoOnly_)
        return false; // a file only described cannot be played
    // A run still open is ended first, so that StartDecode never follows another without an
    // EndDecode between them.
    if (started_) {
        open_->Api().EndDecode();
        started_ = false;
    }
    started_ = open_->Api().StartDecode() != 0;
    emptyDecodes_ = 0;
    return started_;
}

bool PluginDecoder::Seek(int64_t ms, int64_t& frameReached)
{
    // The plug-in takes 32-bit milliseconds, so larger targets are refused before the narrowing
    // cast.
    if (open_ == nullptr || infoOnly_ || !open_->Has(TOLVO_PLUGIN_SEEKABLE) || ms < 0 || ms > INT32_MAX)
        return false;
    const int32_t reached = open_->Api().Seek(static_cast<int32_t>(ms));
    if (reached < 0)
        return false;
    // Reports where the plug-in landed, not what was asked, and caps it at the known length, since
    // converting from milliseconds can overshoot the exact end.
    frameReached = PluginFrames(reached, format_.sampleRate);
    if (totalFrames_ > 0)
        frameReached = std::min(frameReached, totalFrames_);
    return true;
}

Produced PluginDecoder::Produce(PcmSpace space, int32_t& written, PlaybackFailure& failure)
{
    written = 0;
    failure = PlaybackFailure::Decode;
    if (open_ == nullptr || !started_)
        return Produced::Failed;
    const int32_t frameBytes = format_.channels * format_.bitsPerSample / 8;
    TolvoPluginBuffer buffer { space.data, static_cast<uint32_t>(std::max(space.bytes, 0)), 0 };
    const int32_t result = open_->Api().Decode(&buffer);
    // Set before the result is judged, so PCM delivered together with the end of the stream still
    // reaches the caller.
    written = static_cast<int32_t>(ClampRecorded(buffer.recorded, buffer.capacity, frameBytes));
    if (result != TOLVO_DECODE_MORE && result != TOLVO_DECODE_END)
        return Produced::Failed;
    if (result == TOLVO_DECODE_END)
        return Produced::Ended;
    // Any PCM restarts the count; the 64th empty call in a row fails the item.
    emptyDecodes_ = written > 0 ? 0 : emptyDecodes_ + 1;
    return emptyDecodes_ >= MaxEmptyDecodes ? Produced::Failed : Produced::More;
}

int32_t PluginDecoder::MinimumSpace() const
{
    // One sample frame, for example 4 bytes for 16-bit stereo. With nothing open the format is
    // zero and the result is 1.
    return std::max<int32_t>(1, format_.channels * format_.bitsPerSample / 8);
}

bool PluginDecoder::OwnsPreamp() const { return open_ != nullptr && open_->Has(TOLVO_PLUGIN_OWN_EQUALIZER); }

// Empty calls from before the jump do not count towards the limit after it.
void PluginDecoder::SeekHandled() { emptyDecodes_ = 0; }

void PluginDecoder::End()
{
    if (open_ != nullptr && started_) {
        open_->Api().EndDecode(); // the plug-in can start the item again
        started_ = false;
    }
}

void PluginDecoder::Rewind()
{
    // EndDecode (End, just before) has put the item back at its start.
}

void PluginDecoder::Close()
{
    if (open_ == nullptr)
        return;
    // A description never claimed the plug-in, so closing or releasing here would hit the other
    // player's file. For a playable file the order is fixed: end decoding, close the file, then
    // give up the claim.
    if (!infoOnly_) {
        End();
        open_->Api().CloseFile();
        open_->ReleaseFile();
    }
    open_ = nullptr;
    infoOnly_ = false;
    path_.clear();
    format_ = {};
    totalFrames_ = 0;
}

void PluginDecoder::SetEqualizer(const EqualizerSettings& settings)
{
    if (!plugins_)
        return;
    // Reaches each plug-in with its own equaliser, not just the open one, so a file opened later
    // in another plug-in finds the settings already delivered.
    for (size_t i = 0; i < plugins_->Count(); ++i) {
        LoadedPlugin& plugin = plugins_->At(i);
        if (plugin.Has(TOLVO_PLUGIN_OWN_EQUALIZER))
            plugin.Api().SetEqualizer(settings.values);
    }
}

} // namespace tolvo
