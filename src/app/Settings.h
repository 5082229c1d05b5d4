#pragma once
// The user's settings, kept in the registry under the program's key and read
// once at start-up into the Settings record.
//
//   user key Software\Drelm\Tolvo: DebugOn, LastFolder (REG_SZ), MusicVolume,
//        OffLCD, ACOffLCD, RepeatAlbum, PlayShuffle, SafeMode (REG_DWORD)
//   user key Software\Drelm\Kambra: TimeFormat (read only, at most 29 units)
//   the storage cards' machine keys (CardProfiles, Settings.cpp): Folder
//
// Numbers are read into a zeroed 4-byte buffer, so values stored with 1 to
// 4 bytes read; the byte-wide settings use the low 8 bits. A missing or
// malformed number is replaced by its default, written back. LastFolder is
// read bounded (at most 259 units, always terminated); one that is empty,
// missing, of the wrong type or too long leads to FindMusicFolder.
//
// Threads: the main thread loads and writes. The power-notification thread,
// which may start before the load, reads OffLCD and ACOffLCD, and it and the
// title-drawing thread test DebugOn before their diagnostic lines, so these
// three are atomics (relaxed loads are enough: each is written once).

#include "platform/Registry.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace tolvo {

inline constexpr std::u16string_view ProgramKey = u"Software\\Drelm\\Tolvo";
inline constexpr std::u16string_view CompanionClockKey = u"Software\\Drelm\\Kambra";
inline constexpr std::u16string_view DefaultTimeFormat = u"H':'mm";
inline constexpr size_t MaxTimeFormat = 29;

struct Settings {
    std::atomic<uint8_t> DebugOn { 0 };
    uint32_t MusicVolume = 204; // 0..255
    std::atomic<uint8_t> OffLCD { 25 }; // seconds; 0 = never
    std::atomic<uint8_t> ACOffLCD { 0 };
    uint8_t RepeatAlbum = 0;
    uint8_t PlayShuffle = 0;
    uint8_t SafeMode = 0;
    uint8_t Gapless = 1; // MP3 files play without their encoder's delay and padding
    uint8_t ReplayGain = 2; // 0 off, 1 track gain, 2 album gain (track gain while shuffled)
    std::u16string TimeFormat { DefaultTimeFormat };
};

// The ReplayGain mode the main player uses under `settings`: album gain
// makes sense only when an album plays in order, so shuffled play takes the
// track gain instead.
int32_t EffectiveReplayGainMode(const Settings& settings);

// The process's record.
Settings& ProgramSettings();
// Every field back to its default.
void ResetSettings(Settings& settings);

// Main thread, at start. Loads `filePath` into the registry; a corrupt or
// unreadable file is set aside with one log line (the program then runs on
// its defaults), and each value line it could not read gets one log line.
// Returns what Load returned.
RegistryLoad OpenSettingsFile(Registry& registry, const std::string& filePath);

// Main thread. Fills `settings` and sets `browsePath` to the last folder (or
// the music folder). The first run creates the key and writes every default
// but DebugOn, and LastFolder only when that folder exists.
void LoadSettings(Registry& registry, Settings& settings, std::u16string& browsePath);

// Main thread. `browsePath` = "\<storage card folder>" (SDMemory, then
// SDMMC) when such a value exists and the result fits; otherwise the user's
// music folder as a device path; "\" when even that cannot be named.
void FindMusicFolder(Registry& registry, std::u16string& browsePath);

// Main thread. Open or create the program's key, write, flush, close. False
// when it could not be saved (the registry logs why) and, for LastFolder,
// when the folder does not exist: no folder that is not there is stored.
bool WriteSettingDword(Registry& registry, std::u16string_view name, uint32_t value);
// A folder that does not exist is refused (false) and never stored.
bool WriteLastFolder(Registry& registry, std::u16string_view albumPath);

} // namespace tolvo
