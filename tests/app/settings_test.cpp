/*
 * Runs the settings code against a real file in a temporary folder. A start opens the file into a
 * Registry, optionally adds a storage card as a machine value, and lets LoadSettings fill Settings
 * and the folder to browse. The tests then compare both the values in memory and the text of the
 * file, since a start also writes defaults back. Later writes go through WriteSettingDword and
 * WriteLastFolder on the same registry. The path root is shared by the whole process, so the
 * fixture resets it after each test.
 */
#include "app/Settings.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

using namespace tolvo;

namespace {

using test::ReadAll;

// FindMusicFolder asks this profile first and SdMmc second; MusicFolderSources below pins that
// order.
constexpr std::u16string_view SdMemory = u"System\\StorageManager\\Profiles\\SDMemory";
constexpr std::u16string_view SdMmc = u"System\\StorageManager\\Profiles\\SDMMC";

class SettingsTest : public ::testing::Test {
protected:
    SettingsTest()
        : path_((dir_ / "settings.ini").string())
    {
        // Fixes the fallback music folder, so that the results do not depend on the account that
        // runs the tests.
        environment_.Set("XDG_MUSIC_DIR", "/home/someone/Music");
    }
    // The root is not held by the fixture, so it would otherwise still point into this test's
    // folder when the next test runs.
    ~SettingsTest() override { SetPathRoot({}); }

    // Device paths under the test's folder, where "\Storage Card" and
    // "\Music\Album" exist (only existing folders are remembered).
    void UseFolderRoot()
    {
        SetPathRoot(dir_.Path().string());
        std::filesystem::create_directories(dir_ / "Storage Card");
        std::filesystem::create_directories(dir_ / "Music" / "Album");
    }

    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next line runs. Opening it this way also drops the old content, which the looping
    // tests rely on.
    void WriteFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string ReadFile() const { return ReadAll(path_); }
    // A fresh registry on the file, as at a program start.
    void Start(Registry& registry, Settings& settings, std::u16string& browse, bool withCard = true)
    {
        // LoadSettings has to come last: it reads both what the file brought and the card folder
        // set as a machine value.
        OpenSettingsFile(registry, path_);
        if (withCard)
            registry.SetMachineValue(SdMemory, u"Folder", RegistryValue::String(u"Storage Card"));
        LoadSettings(registry, settings, browse);
    }
    // Start with a log open; returns what the start wrote to it.
    std::string StartLogged(Registry& registry, Settings& settings, std::u16string& browse)
    {
        const std::string logPath = (dir_ / "tolvo.log").string();
        // An ASSERT cannot be used here, because it returns without a value and this function
        // returns a string.
        EXPECT_TRUE(OpenLog(logPath));
        Start(registry, settings, browse);
        // Closing comes before reading, and it adds a line of its own, which tests that count log
        // lines must include.
        CloseLog();
        return test::ReadLogText(logPath);
    }

    // Has to be declared before path_, which the constructor builds from it; members are
    // initialised in the order of declaration.
    test::TempFolder dir_ { "settings_test" };
    test::ScopedEnvironment environment_;
    std::string path_;
};

TEST_F(SettingsTest, FirstRunWritesTheDefaults)
{
    // Without existing folders the start would not store LastFolder, and the first line looked for
    // below would be missing.
    UseFolderRoot();
    Registry registry;
    Settings settings;
    std::u16string browse;
    Start(registry, settings, browse);
    // The card's folder is registered as "Storage Card"; the leading backslash is added when the
    // browse path is built.
    EXPECT_EQ(browse, u"\\Storage Card");
    EXPECT_EQ(settings.MusicVolume, 204u);
    EXPECT_EQ(settings.OffLCD.load(), 25);
    EXPECT_EQ(settings.TimeFormat, u"H':'mm");
    const std::string file = ReadFile();
    for (const char* line : { "LastFolder=sz:\\Storage Card\n", "MusicVolume=dword:204\n", "OffLCD=dword:25\n",
             "ACOffLCD=dword:0\n", "RepeatAlbum=dword:0\n", "PlayShuffle=dword:0\n", "SafeMode=dword:0\n" })
        EXPECT_NE(file.find(line), std::string::npos) << line;
    // DebugOn is read when present but is not among the defaults a first run writes.
    EXPECT_EQ(file.find("DebugOn"), std::string::npos);
}

TEST_F(SettingsTest, AFolderThatDoesNotExistIsNeverStored)
{
    UseFolderRoot();
    // Takes the folder away while the machine value still names it, so the start has a card path
    // that leads nowhere.
    std::filesystem::remove_all(dir_ / "Storage Card");
    Registry registry;
    Settings settings;
    std::u16string browse;
    Start(registry, settings, browse);
    EXPECT_EQ(browse, u"\\Storage Card"); // tried at start, not remembered
    EXPECT_EQ(ReadFile().find("LastFolder"), std::string::npos);
    EXPECT_FALSE(WriteLastFolder(registry, u"\\Music\\Gone"));
    EXPECT_TRUE(WriteLastFolder(registry, u"\\Music\\Album"));
    // Repeated after a good write to show that a refused folder leaves the stored one,
    // \Music\Album, in place.
    EXPECT_FALSE(WriteLastFolder(registry, u"\\Music\\Gone"));
    EXPECT_EQ(ReadFile().find("Gone"), std::string::npos);
    EXPECT_NE(ReadFile().find("LastFolder=sz:\\Music\\Album\n"), std::string::npos);
}

TEST_F(SettingsTest, ChangesSurviveARestart)
{
    UseFolderRoot();
    {
        // This registry ends with the block, so the second start can know the three changes only
        // from the file.
        Registry registry;
        Settings settings;
        std::u16string browse;
        Start(registry, settings, browse);
        EXPECT_TRUE(WriteSettingDword(registry, u"RepeatAlbum", 1));
        EXPECT_TRUE(WriteSettingDword(registry, u"MusicVolume", 99));
        EXPECT_TRUE(WriteLastFolder(registry, u"\\Music\\Album"));
    }
    Registry registry;
    Settings settings;
    std::u16string browse;
    Start(registry, settings, browse);
    EXPECT_EQ(settings.RepeatAlbum, 1);
    EXPECT_EQ(settings.MusicVolume, 99u);
    EXPECT_EQ(browse, u"\\Music\\Album");
}

TEST_F(SettingsTest, StoredValuesOfOlderInstallationsRead)
{
    // A number stored as raw bytes may be shorter than four: 0a reads as 10, and 05,00 reads as 5
    // with the low byte first. Five bytes are refused, so SafeMode falls back to 0 and is written
    // back as a dword.
    WriteFile("[Software\\Drelm\\Tolvo]\n"
              "DebugOn=dword:1\n"
              "OffLCD=hex(4):0a\n" // one byte
              "ACOffLCD=hex(4):05,00\n" // two bytes
              "MusicVolume=sz:loud\n" // wrong type: default written back
              "SafeMode=hex(4):01,00,00,00,00\n" // five bytes: too long
              "LastFolder=sz:"
        + std::string(200, 'f') + "\n");
    Registry registry;
    Settings settings;
    std::u16string browse;
    Start(registry, settings, browse);
    EXPECT_EQ(settings.DebugOn.load(), 1);
    EXPECT_EQ(settings.OffLCD.load(), 10);
    EXPECT_EQ(settings.ACOffLCD.load(), 5);
    EXPECT_EQ(settings.MusicVolume, 204u);
    EXPECT_EQ(settings.SafeMode, 0);
    // The stored folder is taken as it stands although no such folder exists; the existence check
    // applies to storing, not to reading.
    EXPECT_EQ(browse, std::u16string(200, u'f'));
    const std::string file = ReadFile();
    EXPECT_NE(file.find("MusicVolume=dword:204\n"), std::string::npos);
    EXPECT_NE(file.find("SafeMode=dword:0\n"), std::string::npos);
    EXPECT_NE(file.find("OffLCD=hex(4):0a\n"), std::string::npos); // a readable value is left alone
}

// Gapless MP3 playback is on unless the file says otherwise; the value is
// read only, so a first run does not write it.
TEST_F(SettingsTest, GaplessIsOnUnlessTheFileTurnsItOff)
{
    struct Case {
        const char* stored; // the value's line, empty for none
        uint8_t expected;
    };
    // The 7 shows that a non-zero number is brought to 1 and not kept as given.
    for (const Case& c : { Case { "", 1 }, Case { "Gapless=dword:0\n", 0 }, Case { "Gapless=dword:1\n", 1 },
             Case { "Gapless=dword:7\n", 1 } }) {
        WriteFile(std::string("[Software\\Drelm\\Tolvo]\n") + c.stored);
        Registry registry;
        Settings settings;
        std::u16string browse;
        Start(registry, settings, browse);
        EXPECT_EQ(settings.Gapless, c.expected) << c.stored;
        // Checked just for the case without a line, since in the others the test itself put the
        // name into the file.
        if (*c.stored == 0) {
            EXPECT_EQ(ReadFile().find("Gapless"), std::string::npos);
        }
    }
}

// ReplayGain is album gain unless the file says otherwise (read only, like
// Gapless); shuffled play takes the track gain in album mode.
TEST_F(SettingsTest, ReplayGainIsAlbumGainAndTrackGainWhenShuffled)
{
    // One stored line and three results: the setting as loaded, then the effective mode before and
    // after shuffle is turned on.
    struct Case {
        const char* stored;
        uint8_t expected;
        int32_t inOrder; // the mode the main player uses
        int32_t shuffled;
    };
    // Shuffle changes mode 2 to 1 and leaves 0 and 1 alone. The out-of-range 9 takes the default
    // 2, so it behaves like album gain in both columns.
    for (const Case& c :
        { Case { "", 2, 2, 1 }, Case { "ReplayGain=dword:0\n", 0, 0, 0 }, Case { "ReplayGain=dword:1\n", 1, 1, 1 },
            Case { "ReplayGain=dword:2\n", 2, 2, 1 }, Case { "ReplayGain=dword:9\n", 2, 2, 1 } }) {
        WriteFile(std::string("[Software\\Drelm\\Tolvo]\n") + c.stored);
        Registry registry;
        Settings settings;
        std::u16string browse;
        Start(registry, settings, browse);
        EXPECT_EQ(settings.ReplayGain, c.expected) << c.stored;
        EXPECT_EQ(EffectiveReplayGainMode(settings), c.inOrder) << c.stored;
        // Set after loading and without a new start: the effective mode is worked out from the
        // settings at the time of the call.
        settings.PlayShuffle = 1;
        EXPECT_EQ(EffectiveReplayGainMode(settings), c.shuffled) << c.stored;
        if (*c.stored == 0) {
            EXPECT_EQ(ReadFile().find("ReplayGain"), std::string::npos);
        }
    }
}

TEST_F(SettingsTest, UnusableLastFolderLeadsToTheStorageCard)
{
    const std::string cases[] = {
        "LastFolder=sz:\n", // empty
        "LastFolder=dword:5\n", // wrong type
        "", // missing
        "LastFolder=hex(1):41,00,42,00,43,00" +
            [] {
                std::string more;
                // Three units are written out above and 258 are added here, which makes 261.
                for (int k = 0; k < 258; ++k)
                    more += ",41,00";
                return more;
            }()
            + "\n", // 261 units, no terminator: does not fit
    };
    for (const std::string& line : cases) {
        WriteFile("[Software\\Drelm\\Tolvo]\n" + line);
        Registry registry;
        Settings settings;
        // A leftover value that must be replaced; with an empty string a start that failed to
        // touch it would be harder to notice.
        std::u16string browse = u"\\stale";
        Start(registry, settings, browse);
        EXPECT_EQ(browse, u"\\Storage Card") << line.substr(0, 30);
    }
}

TEST_F(SettingsTest, LongestLastFolderWithoutTerminatorStillReads)
{
    // One "A" and 258 times "B" make 259 units, or 518 bytes, with no zero unit at the end. The
    // reader has to take the length from the value itself.
    std::string bytes = "LastFolder=hex(1):41,00";
    for (int k = 1; k < 259; ++k)
        bytes += ",42,00";
    WriteFile("[Software\\Drelm\\Tolvo]\n" + bytes + "\n");
    Registry registry;
    Settings settings;
    std::u16string browse;
    Start(registry, settings, browse);
    EXPECT_EQ(browse, u"A" + std::u16string(258, u'B'));
}

TEST_F(SettingsTest, TimeFormatComesFromTheCompanionWhenItFits)
{
    struct Case {
        std::string section;
        std::u16string expected;
    };
    // 29 characters still fit and 40 do not, and then the default is used instead of a cut text.
    // In the first case just the colon after "sz" separates the type; the one in HH:mm belongs to
    // the value.
    const Case cases[] = {
        { "[Software\\Drelm\\Kambra]\nTimeFormat=sz:HH:mm\n", u"HH:mm" },
        { "[Software\\Drelm\\Kambra]\nTimeFormat=sz:" + std::string(29, 'h') + "\n", std::u16string(29, u'h') },
        { "[Software\\Drelm\\Kambra]\nTimeFormat=sz:" + std::string(40, 'h') + "\n", u"H':'mm" },
        { "[Software\\Drelm\\Kambra]\n", u"H':'mm" },
        { "", u"H':'mm" },
    };
    for (const Case& c : cases) {
        WriteFile("[Software\\Drelm\\Tolvo]\nMusicVolume=dword:1\n" + c.section);
        Registry registry;
        Settings settings;
        std::u16string browse;
        Start(registry, settings, browse);
        EXPECT_EQ(settings.TimeFormat, c.expected) << c.section;
    }
}

TEST_F(SettingsTest, MusicFolderSources)
{
    Registry registry;
    registry.Load(path_);
    std::u16string browse;
    // With no card the folder comes from XDG_MUSIC_DIR, its slashes turned into backslashes.
    FindMusicFolder(registry, browse);
    EXPECT_EQ(browse, u"\\home\\someone\\Music"); // no storage card

    registry.SetMachineValue(SdMmc, u"Folder", RegistryValue::String(u"SD Card"));
    FindMusicFolder(registry, browse);
    EXPECT_EQ(browse, u"\\SD Card");

    // "\" and 259 units do not fit: the next source is used.
    registry.SetMachineValue(SdMemory, u"Folder", RegistryValue::String(std::u16string(259, u'x')));
    FindMusicFolder(registry, browse);
    EXPECT_EQ(browse, u"\\SD Card");

    // One unit less: the backslash and 258 units make 259, which fits. SdMmc is still set, so this
    // also shows that SdMemory wins when both are usable.
    registry.SetMachineValue(SdMemory, u"Folder", RegistryValue::String(std::u16string(258, u'x')));
    FindMusicFolder(registry, browse);
    EXPECT_EQ(browse, u"\\" + std::u16string(258, u'x'));
}

TEST_F(SettingsTest, CorruptFileGivesDefaultsAndOneLogLine)
{
    WriteFile("this is not a settings file\n\x01\x02");
    Registry registry;
    Settings settings;
    std::u16string browse;
    const std::string ascii = StartLogged(registry, settings, browse);
    EXPECT_EQ(settings.MusicVolume, 204u);
    EXPECT_EQ(browse, u"\\Storage Card");
    EXPECT_TRUE(std::filesystem::exists(path_ + ".corrupt"));
    // The old content now lives under the ".corrupt" name, and a new file with the defaults stands
    // at the original path.
    EXPECT_NE(ReadFile().find("MusicVolume=dword:204"), std::string::npos);
    EXPECT_EQ(std::count(ascii.begin(), ascii.end(), '\n'), 2) << ascii; // the settings line and "quit"
    EXPECT_NE(ascii.find("settings: file has a stray line 1; set aside as " + path_), std::string::npos) << ascii;
}

// A hand-edited bare number reads as that number; every line that still
// cannot be read is named once in the log and its value takes the default.
TEST_F(SettingsTest, BareNumbersReadAndUnreadableLinesAreLoggedOnce)
{
    WriteFile("[Software\\Drelm\\Tolvo]\n"
              "MusicVolume=100\n"
              "OffLCD= 0x1e \n"
              "RepeatAlbum=dword:yes\n"
              "PlayShuffle=loud\n");
    Registry registry;
    Settings settings;
    std::u16string browse;
    const std::string log = StartLogged(registry, settings, browse);
    EXPECT_EQ(settings.MusicVolume, 100u);
    EXPECT_EQ(settings.OffLCD.load(), 30);
    EXPECT_EQ(settings.RepeatAlbum, 0);
    // The trailing "\r" is there because the log ends its lines with "\r\n" and the loop below
    // cuts at "\n".
    const std::vector<std::string> expected = {
        "settings: line 4 cannot be read, that value takes its default: " + path_ + "\r",
        "settings: line 5 cannot be read, that value takes its default: " + path_ + "\r",
    };
    std::vector<std::string> settingsLines;
    // Collects the lines in log order, so comparing with the expected list catches a repeated line
    // as well as a missing one.
    for (size_t at = log.find("settings: "); at != std::string::npos; at = log.find("settings: ", at + 1))
        settingsLines.push_back(log.substr(at, log.find('\n', at) - at));
    EXPECT_EQ(settingsLines, expected);
    // The bare number is written back in the typed form.
    EXPECT_NE(ReadFile().find("MusicVolume=dword:100\n"), std::string::npos);
}

// A corrupt file whose ".corrupt" name is taken by a folder with something
// in it cannot be set aside: the program runs on its defaults and never
// writes over the file, however often it saves.
TEST_F(SettingsTest, ACorruptFileThatCannotBeSetAsideIsNeverOverwritten)
{
    UseFolderRoot(); // the folders exist: only the file's state refuses the saves
    // The length 15 takes in the literal's closing zero byte: 13 characters up to the line break,
    // then \x01, then the zero. ReadFile must later give back all of them.
    const std::string corrupt = std::string("not settings\n\x01", 15);
    WriteFile(corrupt);
    std::filesystem::create_directories(path_ + ".corrupt");
    // The entry inside keeps the folder from being removed like an empty one to make room for the
    // file.
    std::ofstream(path_ + ".corrupt/kept") << "x";
    Registry registry;
    Settings settings;
    std::u16string browse;
    // Loads directly instead of through Start so that the result can be checked: Kept means the
    // file stays where it is and saving is refused.
    EXPECT_EQ(registry.Load(path_), RegistryLoad::Kept);
    registry.SetMachineValue(SdMemory, u"Folder", RegistryValue::String(u"Storage Card"));
    LoadSettings(registry, settings, browse);
    EXPECT_EQ(settings.MusicVolume, 204u);
    EXPECT_EQ(browse, u"\\Storage Card");
    EXPECT_FALSE(WriteSettingDword(registry, u"MusicVolume", 10));
    EXPECT_FALSE(WriteLastFolder(registry, u"\\Music\\Album"));
    EXPECT_FALSE(registry.Flush());
    EXPECT_EQ(ReadFile(), corrupt);
    EXPECT_TRUE(std::filesystem::exists(path_ + ".corrupt/kept"));
    // A refused save must not leave a half-done temporary file beside the settings.
    EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
}

} // namespace
