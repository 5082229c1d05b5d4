/*
 * Runs argument lists through ParseOptions and checks the mode, the folder as a device path, the
 * words to send and the error text. The first case works on a real temporary folder and reuses one
 * Options and one error string from call to call, so its steps build on each other and on the
 * files made along the way. The second gives each refused list a fresh pair.
 */
#include "app/Options.h"
#include "platform/Paths.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace tolvo;

namespace {

TEST(CommandLine, ModesAndFolders)
{
    const test::TempFolder folder("options_test");
    const std::filesystem::path dir = folder / "Album";
    std::filesystem::create_directories(dir);
    Options options;
    std::string error;
    ASSERT_TRUE(ParseOptions({}, options, error));
    EXPECT_EQ(options.mode, Options::Mode::Run);
    EXPECT_TRUE(options.folder.empty());

    // The "/../Album/" detour and the trailing slash must vanish, since the expected path is made
    // from the canonical folder.
    const std::vector<std::string> withFolder = { "--fullscreen", dir.string() + "/../Album/" };
    ASSERT_TRUE(ParseOptions(withFolder, options, error)) << error;
    EXPECT_TRUE(options.fullScreen);
    std::u16string expected;
    ASSERT_TRUE(HostToDevicePath(std::filesystem::canonical(dir).string(), expected));
    EXPECT_EQ(options.folder, expected);

    // A folder named relative to the current folder.
    const std::filesystem::path was = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back before the assertion,
    // which would leave the function on failure.
    std::filesystem::current_path(folder.Path());
    const bool relative = ParseOptions(std::vector<std::string> { "Album" }, options, error);
    std::filesystem::current_path(was);
    ASSERT_TRUE(relative) << error;
    EXPECT_EQ(options.folder, expected);

    // Music files stand for their folder, as a file manager passes a selection.
    for (const char* name : { "01 a.mp3", "02 b.OGG", "notes.txt" }) {
        std::ofstream(dir / name) << "x";
    }
    std::filesystem::create_directories(folder / "Other");
    std::ofstream(folder / "Other" / "c.mp2") << "x";
    // Two files and their own folder all come down to Album, so three arguments still count as one
    // folder; "02 b.OGG" also shows that an upper-case extension is accepted.
    const std::vector<std::string> oneAlbum
        = { (dir / "01 a.mp3").string(), (dir / "02 b.OGG").string(), dir.string() };
    ASSERT_TRUE(ParseOptions(oneAlbum, options, error)) << error;
    EXPECT_EQ(options.folder, expected);
    const std::vector<std::string> twoAlbums = { (dir / "01 a.mp3").string(), (folder / "Other" / "c.mp2").string() };
    EXPECT_FALSE(ParseOptions(twoAlbums, options, error));
    EXPECT_EQ(error, "only one folder can be opened");
    EXPECT_FALSE(ParseOptions(std::vector<std::string> { (dir / "notes.txt").string() }, options, error));
    EXPECT_NE(error.find("neither a folder nor a music file"), std::string::npos) << error;

    // A leading backslash marks a device path, accepted here though the test creates no such
    // folder.
    ASSERT_TRUE(ParseOptions(std::vector<std::string> { "\\Storage Card\\Music\\Album " }, options, error));
    EXPECT_EQ(options.folder, u"\\Storage Card\\Music\\Album"); // the trailing space goes
    ASSERT_TRUE(ParseOptions(std::vector<std::string> { "\\Music\\JAZZ" }, options, error));
    EXPECT_EQ(options.folder, u"\\Music\\JAZZ");

    const std::vector<std::string> send = { "--send", "battery", "50", "ac" };
    ASSERT_TRUE(ParseOptions(send, options, error));
    EXPECT_EQ(options.mode, Options::Mode::Send);
    EXPECT_EQ(options.sendWords, (std::vector<std::string> { "battery", "50", "ac" }));
    ASSERT_TRUE(ParseOptions(std::vector<std::string> { "--help" }, options, error));
    EXPECT_EQ(options.mode, Options::Mode::Help);
}

TEST(CommandLine, RefusesWhatItCannotOpen)
{
    // In order: an unknown option, a missing folder, two folders, an empty part between
    // backslashes (\a\\b), and a file that is not music.
    const std::vector<std::string> cases[] = {
        { "--bogus" },
        { "/no/such/folder/anywhere" },
        { "/", "/tmp" },
        { "\\a\\\\b" },
        { "/etc/passwd" },
    };
    for (const std::vector<std::string>& args : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(ParseOptions(args, options, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
