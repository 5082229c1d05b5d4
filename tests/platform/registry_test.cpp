/*
 * Exercises a registry kept in a settings file: keys and values are set through RegistryKey, saved
 * by a flush or when the registry goes, and read back by a fresh Registry on the same path. Tests
 * feed it damaged and random files and make saves fail, by a write hook that can refuse a named
 * step or by real limits of the system. A failed save must leave the old file whole and the new
 * values pending. Machine keys come from values and providers set in memory, and writing to them
 * is refused. All tests share a fixture that gives each its own temporary folder and file path.
 */
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tolvo;

namespace {

using test::ReadAll;

constexpr std::u16string_view Program = u"Software\\Drelm\\Tolvo";

// WriteFile and ReadFile go around the registry, so tests can plant any bytes and see exactly what
// was saved.
class RegistryTest : public ::testing::Test {
protected:
    RegistryTest()
        : path_((dir_ / "tolvo" / "settings.ini").string())
    {
    }

    void WriteFile(const std::string& text)
    {
        // Only tests that plant a file make the tolvo folder here; in others the first save has to
        // create it.
        std::filesystem::create_directories(dir_ / "tolvo");
        // Binary mode keeps line ends and NULs as given, and the unnamed stream is closed before
        // the caller loads the file.
        std::ofstream(path_, std::ios::binary) << text;
    }
    std::string ReadFile() const { return ReadAll(path_); }

    // Declared before path_, which is built from it in the constructor.
    test::TempFolder dir_ { "registry_test", test::TempFolder::Start::Absent };
    std::string path_;
};

TEST_F(RegistryTest, ValuesSurviveAReload)
{
    // The text holds what the format must escape or encode: a percent sign, a line break and
    // characters beyond ASCII, one of them a surrogate pair.
    const std::u16string folder = u"\\K\u00f6ln 100%\\\U0001F3B5\nx";
    {
        // The scope ends this registry before the reload below, so what is read there can only
        // come from the file.
        Registry registry;
        EXPECT_EQ(registry.Load(path_), RegistryLoad::Missing);
        RegistryKey key;
        uint32_t disposition = 0;
        ASSERT_TRUE(key.Create(registry, RegistryRoot::CurrentUser, Program, &disposition));
        EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
        EXPECT_TRUE(key.SetDword(u"MusicVolume", 204));
        EXPECT_TRUE(key.SetString(u"LastFolder", folder));
        // A DWORD may be given in fewer than four bytes; this single byte reads back as 25 below.
        const uint8_t one = 25;
        EXPECT_TRUE(key.SetValue(u"OffLCD", REG_DWORD, &one, 1));
        const uint8_t unterminated[] = { 'a', 0, 'b', 0 };
        EXPECT_TRUE(key.SetValue(u"Raw", REG_SZ, unterminated, sizeof unterminated));
        EXPECT_TRUE(key.Flush());
    }
    // Settings are for their owner alone: mode 0600 exactly, with no bits for group or others.
    EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_NE(ReadFile().find("MusicVolume=dword:204\n"), std::string::npos);

    Registry registry;
    ASSERT_EQ(registry.Load(path_), RegistryLoad::Loaded);
    RegistryKey key;
    uint32_t disposition = 0;
    // Key names compare without regard to case, so this opens the key made above instead of
    // creating a second one. Value names do too, as the lookup of musicvolume shows.
    ASSERT_TRUE(key.Create(registry, RegistryRoot::CurrentUser, u"software\\DRELM\\tolvo", &disposition));
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    uint32_t value = 0;
    EXPECT_TRUE(RegistryGetDword(registry, RegistryRoot::CurrentUser, Program, u"musicvolume", value));
    EXPECT_EQ(value, 204u);
    EXPECT_TRUE(RegistryGetDword(registry, RegistryRoot::CurrentUser, Program, u"OffLCD", value));
    EXPECT_EQ(value, 25u);
    std::u16string text;
    EXPECT_TRUE(RegistryGetString(registry, RegistryRoot::CurrentUser, Program, u"LastFolder", text));
    EXPECT_EQ(text, folder);
    uint32_t type = 0;
    uint32_t size = 0;
    // With no buffer the query succeeds and reports just the type and the size in bytes.
    ASSERT_TRUE(key.QueryValue(u"Raw", &type, nullptr, size));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 4u); // kept exactly, without a terminator
    ASSERT_TRUE(key.QueryValue(u"LastFolder", &type, nullptr, size));
    EXPECT_EQ(size, (folder.size() + 1) * 2); // with its terminator
}

TEST_F(RegistryTest, QueryReportsMissingValuesAndShortBuffers)
{
    Registry registry;
    registry.Load(path_);
    RegistryKey key;
    EXPECT_FALSE(key.Open(registry, RegistryRoot::CurrentUser, Program));
    ASSERT_TRUE(key.Create(registry, RegistryRoot::CurrentUser, Program));
    key.SetString(u"Name", u"abcdef");
    uint8_t small[4];
    // The size goes in as the room in the buffer and comes out as the bytes needed: six letters
    // and a terminator are 7 units, so 14 bytes.
    uint32_t size = sizeof small;
    EXPECT_FALSE(key.QueryValue(u"Name", nullptr, small, size));
    EXPECT_EQ(size, 14u);
    // The failed query changed size to 14, so the room has to be set again before the next call.
    size = sizeof small;
    EXPECT_FALSE(key.QueryValue(u"Missing", nullptr, small, size));
    key.Close();
    // A closed key fails every call in the same way as a missing value, though the value is still
    // in the registry.
    EXPECT_FALSE(key.QueryValue(u"Name", nullptr, small, size));
    EXPECT_FALSE(key.SetDword(u"Name", 1));
}

TEST_F(RegistryTest, RefusesWhatTheFileCouldNotHold)
{
    Registry registry;
    registry.Load(path_);
    RegistryKey key;
    EXPECT_FALSE(key.Create(registry, RegistryRoot::CurrentUser, u""));
    // A bracket would end the section line early, just as "=" or a line break in a value name
    // would spoil its line. Such names are refused when set, so that a saved file can be loaded
    // again.
    EXPECT_FALSE(key.Create(registry, RegistryRoot::CurrentUser, u"a]b"));
    EXPECT_FALSE(key.Create(registry, RegistryRoot::LocalMachine, u"System"));
    ASSERT_TRUE(key.Create(registry, RegistryRoot::CurrentUser, Program));
    // Texts have the same limit of 259 units as device paths, the terminator not counted.
    EXPECT_FALSE(key.SetString(u"Long", std::u16string(260, u'x')));
    EXPECT_TRUE(key.SetString(u"Longest", std::u16string(259, u'x')));
    EXPECT_FALSE(key.SetDword(u"a=b", 1));
    EXPECT_FALSE(key.SetDword(u"line\nbreak", 1));
    // Lines are trimmed on loading, so a blank at the end of a name would be lost.
    EXPECT_FALSE(key.SetDword(u"Trailing ", 1));
    const std::vector<uint8_t> big(MaxRegistryBytes + 1);
    EXPECT_FALSE(key.SetValue(u"Big", REG_BINARY, big.data(), static_cast<uint32_t>(big.size())));
}

TEST_F(RegistryTest, BadLinesCountAsMissingAndTheRestLoads)
{
    // The file starts with a byte order mark and mixes CRLF with LF, and both must be accepted.
    // 4294967296 is one more than a DWORD can hold. The percent sign at the end of 50% begins an
    // escape that has no digits.
    WriteFile("\xEF\xBB\xBF# comment\n[Software\\Drelm\\Tolvo]\r\n"
              "Good=dword:7\n"
              "TooBig=dword:4294967296\n"
              "NotNumber=dword:12x\n"
              "Unknown=qword:1\n"
              "LongText=sz:"
        + std::string(260, 'y')
        + "\n"
          "BadEscape=sz:50%\n"
          "BadHex=hex(4):1,zz\n"
          "OneByte=hex(4):19\n"
          "Hexed=dword:0x10\n"
          "EmptyText=sz:\n"
          "[Software\\Drelm\\Kambra]\n"
          "TimeFormat=sz:HH:mm:ss\n");
    Registry registry;
    ASSERT_EQ(registry.Load(path_), RegistryLoad::Loaded);
    uint32_t value = 0;
    // A bad value costs its own line and no more; the good lines after it are still found below.
    for (const char16_t* missing : { u"TooBig", u"NotNumber", u"Unknown", u"BadHex" })
        EXPECT_FALSE(RegistryGetDword(registry, RegistryRoot::CurrentUser, Program, missing, value));
    std::u16string text;
    EXPECT_FALSE(RegistryGetString(registry, RegistryRoot::CurrentUser, Program, u"LongText", text));
    EXPECT_FALSE(RegistryGetString(registry, RegistryRoot::CurrentUser, Program, u"BadEscape", text));
    EXPECT_TRUE(RegistryGetString(registry, RegistryRoot::CurrentUser, Program, u"EmptyText", text));
    EXPECT_TRUE(text.empty());
    ASSERT_TRUE(RegistryGetDword(registry, RegistryRoot::CurrentUser, Program, u"Good", value));
    EXPECT_EQ(value, 7u);
    // Bytes in hex(4) are hexadecimal and may be fewer than four: 19 is 0x19, so 25.
    ASSERT_TRUE(RegistryGetDword(registry, RegistryRoot::CurrentUser, Program, u"OneByte", value));
    EXPECT_EQ(value, 25u);
    ASSERT_TRUE(RegistryGetDword(registry, RegistryRoot::CurrentUser, Program, u"Hexed", value));
    EXPECT_EQ(value, 16u);
    ASSERT_TRUE(
        RegistryGetString(registry, RegistryRoot::CurrentUser, u"Software\\Drelm\\Kambra", u"TimeFormat", text));
    EXPECT_EQ(text, u"HH:mm:ss");

    // A key opened for reading reads but never writes.
    RegistryKey companion;
    ASSERT_TRUE(companion.Open(registry, RegistryRoot::CurrentUser, u"Software\\Drelm\\Kambra", RegistryAccess::Read));
    EXPECT_FALSE(companion.SetString(u"TimeFormat", u"H"));
    ASSERT_TRUE(
        RegistryGetString(registry, RegistryRoot::CurrentUser, u"Software\\Drelm\\Kambra", u"TimeFormat", text));
    EXPECT_EQ(text, u"HH:mm:ss");
    // Opening again without naming an access gives the same object write access.
    ASSERT_TRUE(companion.Open(registry, RegistryRoot::CurrentUser, u"Software\\Drelm\\Kambra"));
    EXPECT_TRUE(companion.SetString(u"Other", u"H"));
}

TEST_F(RegistryTest, CorruptOrUnreadableFilesAreSetAside)
{
    // The explicit length of 34 keeps the NUL in the text: 23 characters of section line, 9 of
    // value, the NUL and the line break. Unlike a bad value, each of these spoils the file as a
    // whole.
    const std::string cases[] = {
        std::string("[Software\\Drelm\\Tolvo]\nA=dword:1\0\n", 34),
        "[Software\\Drelm\\Tolvo]\nA=sz:\xff\xfe\n",
        "garbage before any section\n[Software\\Drelm\\Tolvo]\n",
        "[Software\\Drelm\\Tolvo]\njust words\n",
        "[unterminated\n",
        std::string(MaxRegistryFile + 10, '#'),
    };
    for (const std::string& text : cases) {
        WriteFile(text);
        Registry registry;
        EXPECT_EQ(registry.Load(path_), RegistryLoad::SetAside) << text.substr(0, 40);
        EXPECT_FALSE(registry.LoadProblem().empty());
        // The name is the same for each case, so repeated damage does not lead to ever new names.
        EXPECT_EQ(registry.SetAsidePath(), path_ + ".corrupt");
        EXPECT_FALSE(std::filesystem::exists(path_));
        RegistryKey key;
        // Nothing from the refused file is kept, even where its section line was good.
        EXPECT_FALSE(key.Open(registry, RegistryRoot::CurrentUser, Program));
    }
}

TEST_F(RegistryTest, ACrashBeforeTheRenameLeavesTheOldFile)
{
    {
        // There is no flush here: the value is in the file by the time the registry is gone, which
        // the check after the scope relies on.
        Registry registry;
        registry.Load(path_);
        RegistryKey key;
        key.Create(registry, RegistryRoot::CurrentUser, Program);
        key.SetDword(u"MusicVolume", 100);
    }
    const std::string before = ReadFile();
    ASSERT_NE(before.find("dword:100"), std::string::npos);
    // The crash is played in a child process, so that it can end abruptly while the test lives on
    // to look at the file.
    const pid_t child = ::fork();
    if (child == 0) {
        Registry registry;
        registry.Load(path_);
        registry.SetWriteHook([](std::string_view step) {
            // The hook is called before the step it names, so the temporary file is written but
            // not yet renamed. _exit runs no destructors, so the registry gets no second chance to
            // save.
            if (step == "rename")
                ::_exit(9); // the power goes out here
            return true;
        });
        RegistryKey key;
        key.Create(registry, RegistryRoot::CurrentUser, Program);
        key.SetDword(u"MusicVolume", 200);
        key.Flush();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 9 proves that the child died in the hook; had the rename never been tried, it would
    // have ended with 0.
    ASSERT_EQ(WEXITSTATUS(status), 9);
    EXPECT_EQ(ReadFile(), before);
    Registry registry;
    ASSERT_EQ(registry.Load(path_), RegistryLoad::Loaded);
    uint32_t value = 0;
    ASSERT_TRUE(RegistryGetDword(registry, RegistryRoot::CurrentUser, Program, u"MusicVolume", value));
    EXPECT_EQ(value, 100u);
}

TEST_F(RegistryTest, AFailedWriteKeepsTheOldFileAndRetriesLater)
{
    Registry registry;
    registry.Load(path_);
    RegistryKey key;
    key.Create(registry, RegistryRoot::CurrentUser, Program);
    key.SetDword(u"A", 1);
    ASSERT_TRUE(key.Flush());
    const std::string before = ReadFile();
    for (const char* failing : { "write", "sync", "rename" }) {
        // A hook that returns false makes the step fail. The name is captured by value, so each
        // hook keeps the step of its own round.
        registry.SetWriteHook([failing](std::string_view step) { return step != failing; });
        key.SetDword(u"A", 2);
        EXPECT_FALSE(key.Flush()) << failing;
        EXPECT_EQ(ReadFile(), before);
        // A failed save also clears away its temporary file.
        EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
    }
    registry.SetWriteHook(nullptr);
    // Nothing is set after the hook is removed: the 2 from the failed rounds is still pending, and
    // this flush writes it.
    EXPECT_TRUE(key.Flush());
    EXPECT_NE(ReadFile().find("A=dword:2"), std::string::npos);
}

TEST_F(RegistryTest, MachineKeysComeFromProvidersAndAreReadOnly)
{
    Registry registry;
    registry.Load(path_);
    const std::u16string_view card = u"System\\StorageManager\\Profiles\\SDMemory";
    registry.SetMachineValue(card, u"Folder", RegistryValue::String(u"Storage Card"));
    int asked = 0;
    // A provider is asked when its value is read, and its false means that there is no such value.
    // The count shows that one read asks once.
    registry.SetMachineProvider(u"System\\State", u"Absent", [&](RegistryValue&) {
        ++asked;
        return false;
    });
    std::u16string text;
    ASSERT_TRUE(RegistryGetString(registry, RegistryRoot::LocalMachine, card, u"Folder", text));
    EXPECT_EQ(text, u"Storage Card");
    // The two roots are separate: the same key path under CurrentUser does not find the machine
    // value.
    EXPECT_FALSE(RegistryGetString(registry, RegistryRoot::CurrentUser, card, u"Folder", text));
    uint32_t value = 0;
    EXPECT_FALSE(RegistryGetDword(registry, RegistryRoot::LocalMachine, u"System\\State", u"Absent", value));
    EXPECT_EQ(asked, 1);
    RegistryKey key;
    ASSERT_TRUE(key.Open(registry, RegistryRoot::LocalMachine, card));
    EXPECT_FALSE(key.SetDword(u"Folder", 1));
    EXPECT_FALSE(RegistryGetString(registry, RegistryRoot::LocalMachine, card, u"Folder", text, 5)); // too long for 5
}

} // namespace

namespace {

// Whatever bytes the file holds, loading ends in a registry or a set-aside
// file, never a crash, and what loads writes back in a form that loads again.
TEST_F(RegistryTest, ArbitraryFilesLoadOrAreSetAside)
{
    // A fixed seed and a simple generator give the same files in every run, so a failure can be
    // repeated. The byte is taken from bits 16 to 23 because the low bits of such a generator
    // repeat after short periods.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<uint8_t>(state >> 16);
    };
    const std::string alphabet = "[]=\\:%#;\n\r\t dwordszhex(4)0123456789abcdefAZ\xc3\xa9\xff";
    // Odd rounds begin with a valid section, and every third round uses raw bytes in place of the
    // format's own characters. So round 0 is raw bytes alone, round 1 a section with likely
    // characters and round 3 a section with raw bytes. Up to 510 characters follow.
    for (int round = 0; round < 300; ++round) {
        std::string text = round % 2 ? "[Software\\Drelm\\Tolvo]\n" : "";
        const int length = next() * 2;
        for (int k = 0; k < length; ++k)
            text += round % 3 == 0 ? static_cast<char>(next()) : alphabet[next() % alphabet.size()];
        WriteFile(text);
        Registry registry;
        const RegistryLoad result = registry.Load(path_);
        ASSERT_TRUE(result == RegistryLoad::Loaded || result == RegistryLoad::SetAside);
        if (result != RegistryLoad::Loaded)
            continue;
        // Writing must be stable: loading the written text and writing it again has to give the
        // same bytes.
        const std::string written = registry.Serialise();
        WriteFile(written);
        Registry again;
        ASSERT_EQ(again.Load(path_), RegistryLoad::Loaded) << written;
        EXPECT_EQ(again.Serialise(), written);
    }
}

// Blanks at either end of a text survive the file, which trims its lines.
TEST_F(RegistryTest, TextWithBlanksAtItsEndsSurvivesAReload)
{
    const std::u16string texts[] = { u"\\Music\\Album ", u"\\a\t", u"  \\lead", u" \t \t", u"mid dle" };
    {
        Registry registry;
        registry.Load(path_);
        RegistryKey key;
        ASSERT_TRUE(key.Create(registry, RegistryRoot::CurrentUser, Program));
        // The values are named T0 to T4, one for each text.
        for (size_t k = 0; k < std::size(texts); ++k)
            ASSERT_TRUE(key.SetString(u"T" + std::u16string(1, char16_t(u'0' + k)), texts[k]));
        ASSERT_TRUE(key.Flush());
    }
    // The blank at the end is written as %20, which trimming cannot remove.
    EXPECT_NE(ReadFile().find("T0=sz:\\Music\\Album%20\n"), std::string::npos) << ReadFile();
    Registry registry;
    ASSERT_EQ(registry.Load(path_), RegistryLoad::Loaded);
    for (size_t k = 0; k < std::size(texts); ++k) {
        std::u16string text;
        ASSERT_TRUE(RegistryGetString(
            registry, RegistryRoot::CurrentUser, Program, u"T" + std::u16string(1, char16_t(u'0' + k)), text));
        EXPECT_EQ(text, texts[k]) << k;
    }
}

// A FIFO where the file should be must not hang the start: it is refused
// like any file that is not a registry file.
TEST_F(RegistryTest, AFifoInPlaceOfTheFileDoesNotBlock)
{
    std::filesystem::create_directories(dir_ / "tolvo");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and here
    // nobody does.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    Registry registry;
    EXPECT_EQ(registry.Load(path_), RegistryLoad::SetAside);
    EXPECT_EQ(registry.LoadProblem(), "is not a regular file");
    RegistryKey key;
    ASSERT_TRUE(key.Create(registry, RegistryRoot::CurrentUser, Program));
    key.SetDword(u"A", 1);
    // The refusal does not stop later saves: this one leaves a regular file under the name the
    // FIFO had.
    EXPECT_TRUE(key.Flush());
    EXPECT_TRUE(std::filesystem::is_regular_file(path_));
}

// The new text is complete in the temporary file, and synced, before it
// takes the file's name. (That fsync itself reached the disk is beyond what
// a test can see; the hook sees the order and a failed sync stops the rename.)
TEST_F(RegistryTest, TheTemporaryFileIsWrittenAndSyncedBeforeTheRename)
{
    Registry registry;
    registry.Load(path_);
    std::vector<std::string> steps;
    std::string atRename;
    registry.SetWriteHook([&](std::string_view step) {
        steps.emplace_back(step);
        // This is the last moment at which the temporary file exists under its own name; its text
        // is compared below with what the final file holds.
        if (step == "rename")
            atRename = ReadAll(path_ + ".tmp");
        return true;
    });
    RegistryKey key;
    key.Create(registry, RegistryRoot::CurrentUser, Program);
    key.SetDword(u"A", 7);
    ASSERT_TRUE(key.Flush());
    const std::vector<std::string> expected = { "create", "write", "sync", "close", "rename" };
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(atRename, ReadFile());
    EXPECT_NE(atRename.find("A=dword:7"), std::string::npos);
}

// A save that fails (a full disk, a read-only folder) says so in the log,
// once for each new reason, not at every flush.
TEST_F(RegistryTest, FailedSavesAreLoggedOnceEach)
{
    const std::string logPath = (dir_ / "log" / "tolvo.log").string();
    std::filesystem::create_directories(dir_ / "log");
    ASSERT_TRUE(OpenLog(logPath));
    {
        Registry registry;
        registry.Load(path_);
        RegistryKey key;
        key.Create(registry, RegistryRoot::CurrentUser, Program);
        const char* failing = "write";
        // Captured by reference, so assigning to failing further down changes the step this hook
        // refuses.
        registry.SetWriteHook([&failing](std::string_view step) { return step != failing; });
        // Three failures for one reason, each with a new value to save, must give a single log
        // line.
        for (int k = 0; k < 3; ++k) {
            key.SetDword(u"A", static_cast<uint32_t>(k));
            EXPECT_FALSE(key.Flush());
        }
        failing = "rename";
        key.SetDword(u"A", 9);
        EXPECT_FALSE(key.Flush());
        EXPECT_FALSE(key.Flush());
        registry.SetWriteHook(nullptr);
        // A successful save forgets the last reason, so the same failure is reported anew
        // afterwards.
        EXPECT_TRUE(key.Flush());
        failing = "write";
        registry.SetWriteHook([&failing](std::string_view step) { return step != failing; });
        key.SetDword(u"A", 10);
        EXPECT_FALSE(key.Flush()); // fails again after a success: said again
        // The hook refers to failing, which is destroyed before the registry, so it must be gone
        // before the registry's last save.
        registry.SetWriteHook(nullptr);
    }
    CloseLog();
    const std::string ascii = test::ReadLogText(logPath);
    const std::string line = "settings: not saved (";
    size_t count = 0;
    for (size_t at = ascii.find(line); at != std::string::npos; at = ascii.find(line, at + 1))
        ++count;
    // One line for the three write failures, one for the two rename failures and one for the write
    // failure after the success.
    EXPECT_EQ(count, 3u) << ascii;
    EXPECT_NE(ascii.find(line + "write: refused): " + path_), std::string::npos);
    EXPECT_NE(ascii.find(line + "rename: refused): " + path_), std::string::npos);
}

// A folder that cannot be written gives the system's reason.
TEST_F(RegistryTest, AReadOnlyFolderFailsWithTheSystemsReason)
{
    // Permission bits do not hold root back, so the save would succeed and the test would prove
    // nothing.
    if (::getuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    std::filesystem::create_directories(dir_ / "tolvo");
    std::filesystem::permissions(
        dir_ / "tolvo", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // The log lies outside the folder that is made read-only, or it could not be written either.
    const std::string logPath = (dir_ / "tolvo.log").string();
    ASSERT_TRUE(OpenLog(logPath));
    bool flushed = true;
    {
        Registry registry;
        registry.Load(path_);
        RegistryKey key;
        key.Create(registry, RegistryRoot::CurrentUser, Program);
        key.SetDword(u"A", 1);
        flushed = key.Flush();
    }
    CloseLog();
    // Write permission comes back before the results are checked, so the temporary folder can be
    // removed however they turn out.
    std::filesystem::permissions(dir_ / "tolvo", std::filesystem::perms::owner_all);
    EXPECT_FALSE(flushed);
    const std::string ascii = test::ReadLogText(logPath);
    EXPECT_NE(ascii.find("not saved (create: Permission denied)"), std::string::npos) << ascii;
}

// A full disk, stood in for by a file size limit (EFBIG instead of ENOSPC),
// fails the write with the system's reason and leaves the old file whole.
TEST_F(RegistryTest, AFullDiskFailsTheWriteWithTheSystemsReason)
{
    const std::string logPath = (dir_ / "tolvo.log").string();
    // The log is opened before any save has made a folder, so its own has to exist first.
    std::filesystem::create_directories(dir_.Path());
    ASSERT_TRUE(OpenLog(logPath));
    {
        Registry registry;
        registry.Load(path_);
        RegistryKey key;
        key.Create(registry, RegistryRoot::CurrentUser, Program);
        key.SetDword(u"A", 1);
        ASSERT_TRUE(key.Flush());
        const std::string before = ReadFile();
        rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Going over the limit raises SIGXFSZ, which by default ends the process; ignored, it lets
        // the write return EFBIG instead.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Room for the old file and the longest log line, not the new file.
        small.rlim_cur = 2 * MaxLogLine + 64;
        // Only the soft limit is lowered, since an ordinary process could not raise the hard one
        // again.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        for (const char16_t* name : { u"LastFolder", u"B", u"C" })
            key.SetString(name, std::u16string(259, u'x'));
        // The result is kept and checked later, so that the limit and the signal handler are
        // restored first and do not affect the rest of the program.
        const bool flushed = key.Flush();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(flushed);
        EXPECT_EQ(ReadFile(), before);
        EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
    } // the registry saves again as it goes, with room now
    CloseLog();
    // The long text was never flushed again by the test, so finding it shows that the failed
    // changes stayed pending until the registry's end.
    EXPECT_NE(ReadFile().find("LastFolder=sz:xxx"), std::string::npos);
    EXPECT_NE(test::ReadLogText(logPath).find("not saved (write: File too large)"), std::string::npos)
        << test::ReadLogText(logPath);
}

} // namespace
