/*
 * Loads decoder libraries from a folder at run time and filters what they report before the player
 * uses it. ProgramPlugins picks the folder and runs PluginSet::Load once; Load checks the folder
 * and hands each sorted name to LoadOne, which opens, loads and checks the library and wraps it in
 * a LoadedPlugin that finalizes and unloads it when destroyed. A table has to pass
 * ValidDecoderInterface before that wrapping, because the constructor calls through it at once.
 * The other checks keep no state: NetworkStream, for one, applies the format and length checks to
 * the results of its plug-in calls.
 */
#include "engine/plugin/PluginSet.h"

#include "audio/WaveOutput.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvo {

namespace {

// CopyTagText adds a terminator after these, so a destination needs room for 255 units.
constexpr size_t MaxTagUnits = 254;
constexpr size_t MaxFormatName = 31;
constexpr size_t MaxExtension = 15;
// Counts list entries, so rejected and repeated extensions use up the limit as well.
constexpr size_t MaxExtensions = 32;

// Atomic because the thread that sets it need not be the one whose ProgramPlugins call does the
// loading.
std::atomic<bool> logLoads { false };

// Owned by the user or root, and neither group- nor world-writable.
bool SafelyOwned(const struct stat& status)
{
    return (status.st_uid == ::geteuid() || status.st_uid == 0) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A file named just ".so" is left out by the size test, and the comparison is case-sensitive.
bool EndsWithSo(const std::string& name) { return name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0; }

// Closes a file descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time, perhaps after its number had been
    // given to another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

std::vector<std::string> SortedNames(int folderFd)
{
    std::vector<std::string> names;
    // closedir also closes the descriptor given to fdopendir, so the listing works on a duplicate
    // and folderFd stays open for LoadOne's openat calls. The two share one read position: a
    // second listing through the same folderFd would go on where this one stopped.
    const int listFd = ::dup(folderFd);
    if (listFd < 0)
        return names;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (EndsWithSo(name))
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order; sorting fixes the load order, and with it which plug-in
    // NetworkStream::StartPlugin tries first.
    std::sort(names.begin(), names.end());
    return names;
}

// Loads one library from the folder; null, with the reason, when it is not
// a plug-in we may keep.
std::unique_ptr<LoadedPlugin> LoadOne(
    int folderFd, const std::string& folder, const std::string& name, std::string& outcome)
{
    // Resolved against the folder descriptor that Load has checked, not against the path again.
    // O_NOFOLLOW makes a symlink fail here, and O_NONBLOCK keeps a FIFO named like a library from
    // blocking the open before the S_ISREG test can reject it.
    const Descriptor file(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        outcome = "not a regular file";
        return nullptr;
    }
    if (!SafelyOwned(status)) {
        outcome = "not owned by the user or root, or writable by others";
        return nullptr;
    }
    // By its full path (with a slash, so no search path applies): the
    // loader tells libraries apart by name and file, and counts repeated
    // loads of one. Only the folder's owner could swap the file meanwhile;
    // the loaded file is checked to be the one examined all the same.
    const std::string path = folder + "/" + name;
    // RTLD_NOW resolves every function now, so a missing one fails here and not in the middle of
    // playback; RTLD_LOCAL keeps the library's symbols from satisfying those of libraries loaded
    // later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        outcome = std::string("cannot be loaded: ") + (error ? error : "unknown error");
        return nullptr;
    }
    struct stat loaded {};
    // Device and inode together identify a file. The descriptor is still open at this point, so
    // the examined inode cannot be freed and its number given to a replacement.
    if (::stat(path.c_str(), &loaded) != 0 || loaded.st_dev != status.st_dev || loaded.st_ino != status.st_ino) {
        ::dlclose(handle);
        outcome = "changed while it was loaded";
        return nullptr;
    }
    void* symbol = ::dlsym(handle, TOLVO_DECODER_PLUGIN_EXPORT);
    if (symbol == nullptr) {
        ::dlclose(handle);
        outcome = "has no " TOLVO_DECODER_PLUGIN_EXPORT;
        return nullptr;
    }
    TolvoGetDecoderFunction get = nullptr;
    static_assert(sizeof get == sizeof symbol);
    // The bytes are copied because C++ does not guarantee a cast from an object pointer to a
    // function pointer; the assertion above ensures that the sizes agree.
    std::memcpy(&get, &symbol, sizeof get);
    const TolvoDecoderInterface* api = get();
    if (!ValidDecoderInterface(api)) {
        ::dlclose(handle);
        outcome = "returned no valid interface (version, kind or a missing function)";
        return nullptr;
    }
    PluginDetails details;
    // This export is optional: without it the details stay empty and the plug-in is still kept.
    if (void* detailsSymbol = ::dlsym(handle, TOLVO_DECODER_DETAILS_EXPORT)) {
        TolvoGetDetailsFunction getDetails = nullptr;
        std::memcpy(&getDetails, &detailsSymbol, sizeof getDetails);
        details = ReadPluginDetails(getDetails());
    }
    outcome = details.formatName.empty() ? std::string("loaded") : "loaded (" + details.formatName + ")";
    // From here the LoadedPlugin owns the handle, so the failure paths above have to close it
    // themselves.
    return std::make_unique<LoadedPlugin>(handle, api, name, std::move(details));
}

} // namespace

std::string CheckedFormatName(const char* name)
{
    if (name == nullptr)
        return {};
    std::string checked;
    for (const char* c = name; *c != 0; ++c) {
        // Bytes above 0x7E fail whether char is signed or not: as signed they are negative and so
        // below 0x20. A 32nd character rejects the whole name; it is not cut to 31.
        if (*c < 0x20 || *c > 0x7E || checked.size() == MaxFormatName)
            return {};
        checked += *c;
    }
    return checked;
}

namespace {

// 1..15 ASCII letters and digits, lower-cased; empty for anything else.
std::string CheckedExtension(const char* extension)
{
    std::string checked;
    for (const char* c = extension; *c != 0; ++c) {
        // isalnum and tolower are undefined for negative values other than EOF, hence the unsigned
        // copy.
        const auto ch = static_cast<unsigned char>(*c);
        if (ch >= 0x80 || std::isalnum(ch) == 0 || checked.size() == MaxExtension)
            return {};
        checked += static_cast<char>(std::tolower(ch));
    }
    return checked;
}

// Whether a record of `size` bytes holds the field that ends at `end`.
bool Covers(uint32_t size, size_t end) { return size >= end; }

} // namespace

PluginDetails ReadPluginDetails(const TolvoDecoderDetails* record)
{
    PluginDetails details;
    // The size has to reach past the name before the name is read.
    if (record == nullptr || !Covers(record->size, offsetof(TolvoDecoderDetails, name) + sizeof record->name))
        return details;
    details.formatName = CheckedFormatName(record->name);
    // Without an acceptable name the whole record is dropped, its functions included.
    if (details.formatName.empty())
        return {};
    const uint32_t size = record->size;
// A field beyond the record's size is not read and its member stays null. A size that ends right
// after OpenFileFormat, for example, sets openFileFormat but not a function placed behind it.
#define TOLVO_DETAIL(field, member)                                                                                    \
    if (Covers(size, offsetof(TolvoDecoderDetails, field) + sizeof record->field))                                     \
        details.member = record->field;
    const char* const* extensions = Covers(size, offsetof(TolvoDecoderDetails, extensions) + sizeof record->extensions)
        ? record->extensions
        : nullptr;
    TOLVO_DETAIL(OpenFileFormat, openFileFormat)
    TOLVO_DETAIL(OpenFileFrames, openFileFrames)
    TOLVO_DETAIL(GetTrackTagsEx, getTrackTagsEx)
    TOLVO_DETAIL(GetFileTagsEx, getFileTagsEx)
    TOLVO_DETAIL(GetTrackGain, getTrackGain)
    TOLVO_DETAIL(GetFilePicture, getFilePicture)
    TOLVO_DETAIL(GetFileInfo, getFileInfo)
#undef TOLVO_DETAIL
    for (size_t i = 0; extensions != nullptr && extensions[i] != nullptr && i < MaxExtensions; ++i) {
        std::string extension = CheckedExtension(extensions[i]);
        // Compared after lower-casing, so "OGG" and "ogg" give one entry, at the place of the
        // first.
        if (!extension.empty()
            && std::find(details.extensions.begin(), details.extensions.end(), extension) == details.extensions.end())
            details.extensions.push_back(std::move(extension));
    }
    return details;
}

bool ValidDecoderInterface(const TolvoDecoderInterface* api)
{
    // Version and kind come first: the slots below are read only from a table with the expected
    // layout.
    if (api == nullptr || api->version != TOLVO_DECODER_PLUGIN_VERSION || api->kind != TOLVO_DECODER_PLUGIN_KIND)
        return false;
    const bool slots[] = { api->Initialize != nullptr, api->Finalize != nullptr, api->GetCapabilities != nullptr,
        api->reserved24 != nullptr, api->SetEqualizer != nullptr, api->reserved32 != nullptr,
        api->reserved36 != nullptr, api->reserved40 != nullptr, api->CanDecode != nullptr, api->OpenFile != nullptr,
        api->Seek != nullptr, api->StartDecode != nullptr, api->Decode != nullptr, api->EndDecode != nullptr,
        api->CloseFile != nullptr, api->GetTrackTags != nullptr, api->GetFileTags != nullptr,
        api->OpenStream != nullptr, api->DecodeStream != nullptr, api->CloseStream != nullptr };
    return std::all_of(std::begin(slots), std::end(slots), [](bool set) { return set; });
}

// Formats that pass have frames of 1 to 4 bytes (mono 8-bit: 1 * 8 / 8; stereo 16-bit: 2 * 16 /
// 8), so the frame size NetworkStream computes from them is not zero.
bool ValidPluginFormat(const TolvoPluginFormat& format)
{
    return format.channels >= 1 && format.channels <= 2 && (format.bitsPerSample == 8 || format.bitsPerSample == 16)
        && format.sampleRate >= WaveOutput::MinSampleRate && format.sampleRate <= WaveOutput::MaxSampleRate;
}

int64_t PluginFrames(int32_t durationMs, int32_t sampleRate)
{
    // A rate of 0 or less gives 0 too. Otherwise 1500 ms at 44100 Hz gives 66150 frames, and part
    // frames are dropped: 1 ms gives 44.
    if (durationMs <= 0 || sampleRate <= 0)
        return 0;
    return int64_t { durationMs } * sampleRate / 1000; // at most 2^31 x 2^31: fits
}

uint32_t ClampRecorded(uint32_t recorded, uint32_t capacity, int32_t frameBytes)
{
    const uint32_t length = std::min(recorded, capacity);
    // With 4-byte frames, 4099 recorded bytes in a space of 4098 are cut to 4098 and then to 4096.
    // A frame size of 0 or less yields 0, which also avoids a division by zero.
    return frameBytes > 0 ? length - length % static_cast<uint32_t>(frameBytes) : 0;
}

// NetworkStream subtracts the result from its unsigned count of held bytes; a larger value would
// wrap around.
uint32_t ClampConsumed(uint32_t consumed, uint32_t count) { return std::min(consumed, count); }

namespace {

void CopyTagText(const uint16_t* from, size_t capacity, char16_t* to)
{
    // The source need not be terminated: its array size bounds the reading as well.
    const size_t limit = std::min(capacity, MaxTagUnits);
    size_t length = 0;
    while (length < limit && from[length] != 0) {
        to[length] = static_cast<char16_t>(from[length]);
        ++length;
    }
    to[length] = 0;
}

} // namespace

void CopyPluginTags(const TolvoPluginTags& tags, TrackInfo& info)
{
    // Genre, comment, year and track number have no source in this record and keep what `info`
    // already holds.
    CopyTagText(tags.title, std::size(tags.title), info.title);
    CopyTagText(tags.artist, std::size(tags.artist), info.artist);
    CopyTagText(tags.album, std::size(tags.album), info.album);
}

void CopyPluginTrackTags(const TolvoPluginTrackTags& tags, TrackInfo& info)
{
    CopyTagText(tags.title, std::size(tags.title), info.title);
    CopyTagText(tags.artist, std::size(tags.artist), info.artist);
    CopyTagText(tags.album, std::size(tags.album), info.album);
    CopyTagText(tags.genre, std::size(tags.genre), info.genre);
    CopyTagText(tags.comment, std::size(tags.comment), info.comment);
    info.year = tags.year;
    info.trackNumber = tags.trackNumber;
}

ReplayGainValues PluginGainValues(const TolvoPluginGain& gain)
{
    ReplayGainValues values;
    auto keep = [](bool present, double value, bool isGain, std::optional<double>& field) {
        // A gain may be negative or 0, a peak has to be above 0. NaN and infinities fail for both,
        // and a rejected value leaves its field untouched without affecting the others.
        const bool real = std::isfinite(value)
            && (isGain ? std::fabs(value) <= MaxReplayGainDb : value > 0 && value <= MaxReplayGainPeak);
        if (present && real)
            field = value;
    };
    keep((gain.present & TOLVO_GAIN_TRACK) != 0, gain.trackGainDb, true, values.trackGainDb);
    keep((gain.present & TOLVO_GAIN_TRACK_PEAK) != 0, gain.trackPeak, false, values.trackPeak);
    keep((gain.present & TOLVO_GAIN_ALBUM) != 0, gain.albumGainDb, true, values.albumGainDb);
    keep((gain.present & TOLVO_GAIN_ALBUM_PEAK) != 0, gain.albumPeak, false, values.albumPeak);
    return values;
}

LoadedPlugin::LoadedPlugin(void* handle, const TolvoDecoderInterface* api, std::string name, PluginDetails details)
    : handle_(handle)
    , api_(api)
    , name_(std::move(name))
    , details_(std::move(details))
{
    // Initialize comes before any other call into the table. The capabilities are asked for once,
    // so Has() later answers without calling the plug-in.
    api_->Initialize();
    capabilities_ = api_->GetCapabilities();
}

LoadedPlugin::~LoadedPlugin()
{
    // Finalize is code of the library and has to run while it is still mapped. Once it is closed,
    // neither Api() nor the functions in Details() may be called, so a set has to outlive every
    // pointer to its plug-ins.
    api_->Finalize();
    ::dlclose(handle_);
}

// The result is not null on any path; a caller tells that nothing was loaded by Count() being 0.
std::shared_ptr<PluginSet> PluginSet::Load(const std::string& folder, std::vector<std::string>* report)
{
    auto set = std::make_shared<PluginSet>();
    auto note = [&](const std::string& line) {
        if (report != nullptr)
            report->push_back(line);
    };
    // O_NOFOLLOW applies to the last path component: a folder that is itself a symlink ends up as
    // "no folder".
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (dir.Get() < 0 || ::fstat(dir.Get(), &status) != 0) {
        note("plug-ins: no folder " + folder);
        return set;
    }
    if (!SafelyOwned(status)) {
        note("plug-ins: " + folder + " is not owned by the user or root, or is writable by others: nothing loaded");
        return set;
    }
    for (const std::string& name : SortedNames(dir.Get())) {
        std::string outcome;
        // A library that fails costs only itself; the loop goes on, and its reason reaches the
        // report below.
        if (auto plugin = LoadOne(dir.Get(), folder, name, outcome))
            set->plugins_.push_back(std::move(plugin));
        note("plug-in " + name + ": " + outcome);
    }
    return set;
}

std::string ProgramPluginFolder()
{
    const std::string program = ProgramFolder();
    const std::string beside = program + "/plugins";
    struct stat info {};
    // This tests only that the name exists. Whether it is a usable directory is decided in
    // PluginSet::Load, without falling back to the installed folder.
    if (::stat(beside.c_str(), &info) == 0 || program.empty())
        return beside;
    return program + "/" TOLVO_INSTALLED_PLUGINS;
}

std::shared_ptr<PluginSet> ProgramPlugins()
{
    // The language runs this initializer once and makes other threads wait for it, so concurrent
    // first calls load the folder a single time. The flag is read only in here; changing it
    // afterwards logs nothing.
    static const std::shared_ptr<PluginSet> plugins = [] {
        std::vector<std::string> report;
        auto set = PluginSet::Load(ProgramPluginFolder(), &report);
        if (logLoads.load())
            for (const std::string& line : report)
                Log(u"%s", FromUtf8(line));
        return set;
    }();
    return plugins;
}

void SetPluginLoadLogging(bool on) { logLoads.store(on); }

} // namespace tolvo
