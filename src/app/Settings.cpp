/*
 * Fills the Settings record and the browse path from the registry at start-up, and writes single
 * values back later. LoadSettings takes one of three ways: defaults alone when the key cannot be
 * created, defaults written out when the key is new, stored values when it existed. The settings
 * file has to be loaded into the registry before that. FindMusicFolder supplies the browse path
 * whenever no remembered folder can be used.
 */
#include "app/Settings.h"

#include "platform/File.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Types.h"
#include "ui/ProgramState.h"

#include <algorithm>

namespace tolvo {

namespace {

// Tried in this order; the first profile whose folder gives a path that fits wins.
constexpr std::u16string_view CardProfiles[] = {
    u"System\\StorageManager\\Profiles\\SDMemory",
    u"System\\StorageManager\\Profiles\\SDMMC",
};

// Reads a number or writes its default back; returns what applies.
uint32_t ReadOrRestore(RegistryKey& key, std::u16string_view name, uint32_t fallback)
{
    uint32_t value = 0;
    if (key.QueryDword(name, value))
        return value;
    key.SetDword(name, fallback);
    return fallback;
}

// Gapless, ReplayGain and DebugOn are not written, so a new key has no values for them and later
// starts keep their built-in defaults.
void WriteDefaults(RegistryKey& key, const Settings& settings, std::u16string_view browsePath)
{
    if (IsDirectoryPath(browsePath)) // a folder that does not exist is never remembered
        key.SetString(u"LastFolder", browsePath);
    key.SetDword(u"MusicVolume", settings.MusicVolume);
    key.SetDword(u"OffLCD", settings.OffLCD.load(std::memory_order_relaxed));
    key.SetDword(u"ACOffLCD", settings.ACOffLCD.load(std::memory_order_relaxed));
    key.SetDword(u"RepeatAlbum", settings.RepeatAlbum);
    key.SetDword(u"PlayShuffle", settings.PlayShuffle);
    key.SetDword(u"SafeMode", settings.SafeMode);
    key.Flush();
}

// The fields' current values serve as the fallbacks and are written back for missing numbers, so
// `settings` must still hold its defaults when this runs.
void ReadStoredSettings(RegistryKey& key, Registry& registry, Settings& settings, std::u16string& browsePath)
{
    uint32_t debug = 0;
    if (key.QueryDword(u"DebugOn", debug))
        settings.DebugOn.store(static_cast<uint8_t>(debug), std::memory_order_relaxed);
    std::u16string folder;
    uint32_t bytes = 0;
    // Two bytes hold a single UTF-16 unit, which may be no more than the terminator, so a usable
    // folder needs at least three.
    if (key.QueryText(u"LastFolder", MaxPath - 1, folder, &bytes) && bytes >= 3 && !folder.empty())
        AssignPath(browsePath, folder);
    else
        FindMusicFolder(registry, browsePath);
    settings.MusicVolume = ReadOrRestore(key, u"MusicVolume", settings.MusicVolume);
    settings.OffLCD.store(
        static_cast<uint8_t>(ReadOrRestore(key, u"OffLCD", settings.OffLCD.load())), std::memory_order_relaxed);
    settings.ACOffLCD.store(
        static_cast<uint8_t>(ReadOrRestore(key, u"ACOffLCD", settings.ACOffLCD.load())), std::memory_order_relaxed);
    settings.RepeatAlbum = static_cast<uint8_t>(ReadOrRestore(key, u"RepeatAlbum", settings.RepeatAlbum));
    settings.PlayShuffle = static_cast<uint8_t>(ReadOrRestore(key, u"PlayShuffle", settings.PlayShuffle));
    settings.SafeMode = static_cast<uint8_t>(ReadOrRestore(key, u"SafeMode", settings.SafeMode));
    // Read only: the file holds it when the user has put it there.
    uint32_t gapless = 1;
    // A missing value leaves the field as it is; any nonzero number counts as on.
    if (key.QueryDword(u"Gapless", gapless))
        settings.Gapless = gapless != 0 ? 1 : 0;
    uint32_t replayGain = 2;
    // The range is tested on the full 32 bits, before the cast: 256 becomes 2 here, whereas
    // casting first would turn it into 0, which is off.
    if (key.QueryDword(u"ReplayGain", replayGain))
        settings.ReplayGain = static_cast<uint8_t>(replayGain <= 2 ? replayGain : 2);
    // Saves the defaults that ReadOrRestore may have put back.
    key.Flush();
}

// The default goes in first, so a missing key or an unusable value leaves a working format. The
// key is opened for reading and never created here, as it is not the program's own.
void ReadTimeFormat(Registry& registry, Settings& settings)
{
    settings.TimeFormat = DefaultTimeFormat;
    RegistryKey key;
    if (!key.Open(registry, RegistryRoot::CurrentUser, CompanionClockKey, RegistryAccess::Read))
        return;
    std::u16string format;
    if (key.QueryText(u"TimeFormat", MaxTimeFormat, format))
        settings.TimeFormat = format;
}

} // namespace

Settings& ProgramSettings()
{
    static Settings settings;
    return settings;
}

// Only the pair album gain and shuffle is changed, to 1; modes 0 and 1 pass through. The stored
// choice stays 2, so album gain returns once shuffle is off.
int32_t EffectiveReplayGainMode(const Settings& settings)
{
    return settings.ReplayGain == 2 && settings.PlayShuffle != 0 ? 1 : settings.ReplayGain;
}

// The atomics make Settings non-assignable, so the fields are copied one by one from a fresh
// record. A field added to Settings must be added here too, or it keeps its old value.
void ResetSettings(Settings& settings)
{
    const Settings defaults;
    settings.DebugOn.store(defaults.DebugOn.load());
    settings.MusicVolume = defaults.MusicVolume;
    settings.OffLCD.store(defaults.OffLCD.load());
    settings.ACOffLCD.store(defaults.ACOffLCD.load());
    settings.RepeatAlbum = defaults.RepeatAlbum;
    settings.PlayShuffle = defaults.PlayShuffle;
    settings.SafeMode = defaults.SafeMode;
    settings.Gapless = defaults.Gapless;
    settings.ReplayGain = defaults.ReplayGain;
    settings.TimeFormat = defaults.TimeFormat;
}

// Both failure results leave the program on defaults; they differ in that Kept also means nothing
// is saved during this run. Unreadable lines are logged whatever the result.
RegistryLoad OpenSettingsFile(Registry& registry, const std::string& filePath)
{
    const RegistryLoad result = registry.Load(filePath);
    if (result == RegistryLoad::SetAside)
        Log(u"settings: file %s; set aside as %s, using defaults", FromUtf8(registry.LoadProblem()),
            FromUtf8(registry.SetAsidePath()));
    else if (result == RegistryLoad::Kept)
        Log(u"settings: file %s; using defaults, not saving: %s", FromUtf8(registry.LoadProblem()), FromUtf8(filePath));
    for (size_t line : registry.UnreadableLines())
        Log(u"settings: line %u cannot be read, that value takes its default: %s", static_cast<uint32_t>(line),
            FromUtf8(filePath));
    return result;
}

void LoadSettings(Registry& registry, Settings& settings, std::u16string& browsePath)
{
    RegistryKey key;
    uint32_t disposition = 0;
    // Even without a key the caller gets a browse path and a time format; the other fields stay as
    // they came in.
    if (!key.Create(registry, RegistryRoot::CurrentUser, ProgramKey, &disposition)) {
        FindMusicFolder(registry, browsePath);
        settings.TimeFormat = DefaultTimeFormat;
        return;
    }
    if (disposition == REG_CREATED_NEW_KEY) {
        // The folder has to be found before the defaults are written, because WriteDefaults stores
        // it as LastFolder.
        FindMusicFolder(registry, browsePath);
        WriteDefaults(key, settings, browsePath);
    } else {
        ReadStoredSettings(key, registry, settings, browsePath);
    }
    key.Close();
    ReadTimeFormat(registry, settings);
}

// Always leaves `browsePath` set: a card folder named "Card" gives "\Card", and the root is the
// last resort.
void FindMusicFolder(Registry& registry, std::u16string& browsePath)
{
    for (std::u16string_view profile : CardProfiles) {
        std::u16string folder;
        if (!RegistryGetString(registry, RegistryRoot::LocalMachine, profile, u"Folder", folder, MaxPath - 1))
            continue;
        // "\%s", bounded: a result that does not fit falls through.
        const std::u16string path = u"\\" + folder;
        if (AssignPath(browsePath, path))
            return;
    }
    std::u16string device;
    if (HostToDevicePath(MusicFolder(), device) && AssignPath(browsePath, device))
        return;
    browsePath = u"\\";
}

bool WriteSettingDword(Registry& registry, std::u16string_view name, uint32_t value)
{
    RegistryKey key;
    if (!key.Create(registry, RegistryRoot::CurrentUser, ProgramKey))
        return false;
    // A failed write skips the flush, so true means that both steps succeeded.
    return key.SetDword(name, value) && key.Flush();
}

bool WriteLastFolder(Registry& registry, std::u16string_view albumPath)
{
    RegistryKey key;
    // The folder is tested first, so a refused path does not even create the key.
    if (!IsDirectoryPath(albumPath) || !key.Create(registry, RegistryRoot::CurrentUser, ProgramKey))
        return false;
    return key.SetString(u"LastFolder", albumPath) && key.Flush();
}

} // namespace tolvo
