#pragma once
// Decoder plug-ins: loading them safely and checking everything they return.
//
// Plug-ins are loaded from one folder only, the "plugins" folder beside the
// executable, and only when the folder is a real directory owned by the user
// or by root that neither group nor others may write. In it, only regular
// files named *.so (no symlinks) that pass the same ownership test are
// loaded, with dlopen(RTLD_NOW | RTLD_LOCAL) on the opened file itself, so
// no search path or environment variable decides what is loaded. A library
// whose "mapGetDecoder" is missing or returns a record that fails the checks
// is unloaded again. include/tolvo/decoder-plugin.h is the interface.

#include "metadata/ReplayGain.h"
#include "metadata/TrackInfo.h"

#include <tolvo/decoder-plugin.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolvo {

// The record's version, kind and every function slot (also the reserved ones).
bool ValidDecoderInterface(const TolvoDecoderInterface* api);
// Channels 1..2, 8 or 16 bits, 1000..192000 Hz.
bool ValidPluginFormat(const TolvoPluginFormat& format);
// Sample frames of a duration at a rate, in 64 bits; 0 for a duration of 0
// or less (unknown).
int64_t PluginFrames(int32_t durationMs, int32_t sampleRate);
// A recorded length cut to the capacity and rounded down to whole frames.
uint32_t ClampRecorded(uint32_t recorded, uint32_t capacity, int32_t frameBytes);
// A consumed count limited to what was given.
uint32_t ClampConsumed(uint32_t consumed, uint32_t count);
// The three texts into `info`: each up to its terminator, at most 254 units,
// then terminated.
void CopyPluginTags(const TolvoPluginTags& tags, TrackInfo& info);
// Every field of the fuller record the same way.
void CopyPluginTrackTags(const TolvoPluginTrackTags& tags, TrackInfo& info);
// The values a plug-in reports, each kept only when it is a real one
// (metadata/ReplayGain.h's ranges).
ReplayGainValues PluginGainValues(const TolvoPluginGain& gain);

// What the optional "tolvoDecoderDetails" record offers, checked: the
// functions its size covers (null when absent), the name, and the
// extensions that pass the checks (lower case, without the dot).
struct PluginDetails {
    std::string formatName;
    std::vector<std::string> extensions;
    const char* (*openFileFormat)(void) = nullptr;
    int64_t (*openFileFrames)(void) = nullptr;
    int32_t (*getTrackTagsEx)(TolvoPluginTrackTags*) = nullptr;
    int32_t (*getFileTagsEx)(const uint16_t*, TolvoPluginTrackTags*) = nullptr;
    int32_t (*getTrackGain)(TolvoPluginGain*) = nullptr;
    int32_t (*getFilePicture)(const uint16_t*, TolvoPictureSink, void*) = nullptr;
    int32_t (*getFileInfo)(const uint16_t*, TolvoPluginFormat*, int64_t*) = nullptr;
};

// The details of a record (null, or one that fails the name check: none).
PluginDetails ReadPluginDetails(const TolvoDecoderDetails* record);
// A format name as the player keeps it: 1..31 printable ASCII characters;
// empty for anything else.
std::string CheckedFormatName(const char* name);

// One loaded plug-in library. Unloading calls Finalize first.
class LoadedPlugin {
public:
    LoadedPlugin(void* handle, const TolvoDecoderInterface* api, std::string name, PluginDetails details = {});
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    const TolvoDecoderInterface& Api() const { return *api_; }
    uint32_t Capabilities() const { return capabilities_; }
    bool Has(uint32_t capability) const { return (capabilities_ & capability) != 0; }
    const std::string& Name() const { return name_; }
    const PluginDetails& Details() const { return details_; }

    // The interface has no instance handle, so one file at a time is open
    // in a plug-in, whichever player opened it: true when this caller now
    // holds the plug-in's file slot.
    bool ClaimFile() { return !fileOpen_.exchange(true); }
    void ReleaseFile() { fileOpen_.store(false); }

private:
    void* handle_;
    const TolvoDecoderInterface* api_;
    uint32_t capabilities_;
    std::string name_;
    PluginDetails details_;
    std::atomic<bool> fileOpen_ { false };
};

class PluginSet {
public:
    // Loads the plug-ins of `folder` in the order of their names. Each
    // outcome (loaded, or why not) is added to `report` when given. An
    // unusable folder gives an empty set.
    static std::shared_ptr<PluginSet> Load(const std::string& folder, std::vector<std::string>* report = nullptr);

    size_t Count() const { return plugins_.size(); }
    LoadedPlugin& At(size_t index) { return *plugins_[index]; }

private:
    std::vector<std::unique_ptr<LoadedPlugin>> plugins_;
};

// The folder plug-ins are loaded from: "<program folder>/plugins" when it
// exists (a build folder), else the installed plug-in folder relative to the
// program (bin/../lib/tolvo/plugins).
std::string ProgramPluginFolder();
// The program's plug-ins, loaded on the first call (any thread) and kept
// for the life of the process; both players share them.
std::shared_ptr<PluginSet> ProgramPlugins();
// When on before the first ProgramPlugins() call, every load outcome is
// written to the diagnostic log.
void SetPluginLoadLogging(bool on);

} // namespace tolvo
