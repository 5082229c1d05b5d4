/*
 * Checks the mapping between device paths (UTF-16, backslashes) and host paths (bytes, slashes
 * under a settable root), the UTF conversions beside it and the lookup of the user's folders. The
 * path root is shared by the whole process, so the mapping tests run in a fixture that sets it
 * back to "/" afterwards. Most mapping cases go through both directions in turn, feeding the
 * result of one call to the other, so that a loss in either shows. The folder tests change
 * environment variables inside a scoped object and work in a temporary folder.
 */
#include "platform/Paths.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace tolvo;

namespace {

// Restores the default root whatever a test set.
struct RootFixture : ::testing::Test {
    // A destructor runs even when an ASSERT leaves the test early, so a root such as /srv/root
    // does not reach the next test.
    ~RootFixture() override { SetPathRoot("/"); }
};

using PathMapping = RootFixture;

TEST_F(PathMapping, MapsUnderTheRootBothWays)
{
    struct Case {
        const char* root;
        std::u16string device;
        std::string host;
    };
    const Case cases[] = {
        { "/", u"\\a\\b", "/a/b" },
        { "/", u"\\", "/" },
        { "/tmp/r", u"\\Music\\Album", "/tmp/r/Music/Album" },
        { "/tmp/r/", u"\\x", "/tmp/r/x" },
        { "/tmp/r", u"\\", "/tmp/r" },
        { "/", u"\\K\u00f6ln\\\U0001F3B5.mp3", "/K\xc3\xb6ln/\xf0\x9f\x8e\xb5.mp3" },
    };
    for (const Case& c : cases) {
        SetPathRoot(c.root);
        std::string host;
        ASSERT_TRUE(DeviceToHostPath(c.device, host)) << c.host;
        EXPECT_EQ(host, c.host);
        std::u16string back;
        ASSERT_TRUE(HostToDevicePath(host, back)) << c.host;
        EXPECT_EQ(back, c.device);
    }
}

TEST_F(PathMapping, TrailingBackslashIsAccepted)
{
    std::string host;
    ASSERT_TRUE(DeviceToHostPath(u"\\a\\", host));
    EXPECT_EQ(host, "/a");
}

TEST_F(PathMapping, RefusesMalformedDevicePaths)
{
    const std::u16string lone(1, char16_t(0xD800));
    // The length of 4 is given because the constructor without it would stop at the NUL and leave
    // a valid \a.
    const std::u16string withNul(u"\\a\0b", 4);
    // The last case is a backslash and 259 letters, 260 units in all, one more than a path may
    // have.
    const std::u16string cases[] = {
        u"",
        u"a\\b",
        u"\\a\\\\b",
        u"\\a/b",
        withNul,
        u"\\..\\etc",
        u"\\a\\.\\b",
        u"\\" + lone,
        std::u16string(u"\\") + std::u16string(259, u'x'),
    };
    for (const std::u16string& device : cases) {
        // The old text shows that a refusal empties the output rather than leaving it untouched.
        std::string host = "stale";
        EXPECT_FALSE(DeviceToHostPath(device, host)) << ToUtf8(device);
        EXPECT_TRUE(host.empty());
    }
}

TEST_F(PathMapping, LengthLimitIs259Units)
{
    // The leading backslash counts: it takes the place of the first x, so 259 units is the whole
    // path. From the host side "/" and 258 letters just fit, and one letter more is refused.
    std::u16string longest(259, u'x');
    longest[0] = u'\\';
    std::string host;
    EXPECT_TRUE(DeviceToHostPath(longest, host));
    std::u16string device;
    EXPECT_TRUE(HostToDevicePath("/" + std::string(258, 'x'), device));
    EXPECT_FALSE(HostToDevicePath("/" + std::string(259, 'x'), device));
}

TEST_F(PathMapping, RefusesHostPathsThatCannotBeNamed)
{
    SetPathRoot("/srv/root");
    std::u16string device;
    EXPECT_FALSE(HostToDevicePath("relative/path", device));
    // /srv/rootx begins with the text of the root but is another folder, so the match must end at
    // a slash.
    EXPECT_FALSE(HostToDevicePath("/srv/rootx/a", device));
    EXPECT_FALSE(HostToDevicePath("/etc/passwd", device));
    // Doubled and trailing slashes are dropped, so this comes back as plain \a.
    EXPECT_TRUE(HostToDevicePath("/srv/root//a/", device));
    EXPECT_EQ(device, u"\\a");
    std::string host;
    EXPECT_FALSE(DeviceToHostPath(std::u16string(u"\\a") + char16_t(0xD800), host)); // no escape
}

// A name that is not UTF-8, or holds '\\', keeps its bytes both ways; it is
// shown in Latin-1 when that reads it, else with U+FFFD for each bad byte.
TEST_F(PathMapping, NamesThatAreNotUtf8KeepTheirBytes)
{
    SetPathRoot("/srv/root");
    // A byte that cannot be mapped becomes the unit 0xDC00 plus its value: 0xE9 gives DCE9, and a
    // backslash in a host name gives DC5C, which keeps it apart from a separator. The literals are
    // split where a hex escape would otherwise take the following b or B as another digit.
    const struct {
        const char* host;
        std::u16string device;
        std::u16string shown;
    } cases[] = {
        { "/srv/root/Caf\xe9/01 \xc0\xa0.mp3", u"\\Caf\xDCE9\\01 \xDCC0\xDCA0.mp3",
            u"\\Caf\u00E9\\01 \u00C0\u00A0.mp3" },
        { "/srv/root/a\\b",
            u"\\a\xDC5C"
            u"b",
            u"\\a\\b" },
        { "/srv/root/\xff", u"\\\xDCFF", u"\\\u00FF" },
        { "/srv/root/\x81x", u"\\\xDC81x", u"\\\uFFFDx" }, // no character in Latin-1
        { "/srv/root/\xc3\xa9\xff", u"\\\u00E9\xDCFF", u"\\\u00E9\uFFFD" }, // UTF-8 beside a bad byte
        { "/srv/root/\xe2\x82"
          "B",
            u"\\\xDCE2\xDC82"
            "B",
            u"\\\u00E2\u201AB" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        std::u16string device;
        ASSERT_TRUE(HostToDevicePath(c.host, device));
        EXPECT_EQ(device, c.device);
        std::string host;
        ASSERT_TRUE(DeviceToHostPath(device, host));
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(ShownText(device), c.shown);
    }
}

TEST(Utf, ConvertsAndFlagsInvalidInput)
{
    EXPECT_EQ(FromUtf8("a\xc3\xa9\xf0\x9f\x8e\xb5"), std::u16string(u"a\u00e9\U0001F3B5"));
    EXPECT_EQ(ToUtf8(u"a\u00e9\U0001F3B5"), "a\xc3\xa9\xf0\x9f\x8e\xb5");
    std::u16string out16;
    std::string out8;
    // In order: an overlong slash, an encoded surrogate, a sequence cut short, a value above
    // U+10FFFF and a lone continuation byte.
    for (const char* bad : { "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80", "\x80" })
        EXPECT_FALSE(TryFromUtf8(bad, out16)) << bad;
    // C0 can begin no valid sequence, so both bytes are replaced singly, while the cut-off but
    // well begun E2 82 below becomes one U+FFFD.
    EXPECT_EQ(FromUtf8("\xc0\xaf"), std::u16string(u"\uFFFD\uFFFD"));
    EXPECT_EQ(FromUtf8("\xe2\x82"
                       "a"),
        std::u16string(u"\uFFFDa"));
    EXPECT_FALSE(TryToUtf8(std::u16string(1, char16_t(0xDC00)), out8));
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xef\xbf\xbd");
}

TEST(Folders, ComeFromTheXdgVariables)
{
    const test::TempFolder folder("paths_test");
    const std::filesystem::path& dir = folder.Path();
    test::ScopedEnvironment environment;
    // HOME points into the temporary folder, so the fallbacks do not depend on the account that
    // runs the test.
    environment.Set("HOME", dir.string());
    environment.Unset("XDG_CONFIG_HOME");
    environment.Unset("XDG_STATE_HOME");
    environment.Unset("XDG_MUSIC_DIR");
    EXPECT_EQ(ConfigHome(), dir.string() + "/.config");
    EXPECT_EQ(StateHome(), dir.string() + "/.local/state");
    EXPECT_EQ(MusicFolder(), dir.string() + "/Music");

    ASSERT_TRUE(MakeDirectories(dir.string() + "/.config"));
    // The unnamed stream closes at the end of the statement, so the file is complete when
    // MusicFolder reads it.
    std::ofstream(dir / ".config/user-dirs.dirs") << "# comment\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\n";
    EXPECT_EQ(MusicFolder(), dir.string() + "/Tunes");
    // The variable wins over user-dirs.dirs, and its trailing slash is removed.
    environment.Set("XDG_MUSIC_DIR", "/media/music/");
    EXPECT_EQ(MusicFolder(), "/media/music");

    environment.Set("XDG_CONFIG_HOME", "relative"); // ignored, as XDG says
    EXPECT_EQ(ConfigHome(), dir.string() + "/.config");
    environment.Set("XDG_STATE_HOME", "/x/state");
    EXPECT_EQ(StateHome(), "/x/state");
    environment.Set("XDG_RUNTIME_DIR", dir.string());
    EXPECT_EQ(RuntimeDir(), dir.string());
}

TEST(Folders, ProgramFolderHoldsThisExecutable)
{
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    // platform_paths is the name of the test executable, so the check fails if the program is
    // built under another name.
    EXPECT_TRUE(std::filesystem::exists(folder + "/platform_paths"));
}

} // namespace

namespace {

TEST(ParentFolder, OfAbsoluteAndRelativePaths)
{
    struct Case {
        const char* path;
        const char* parent;
    };
    // The root is its own parent, and a bare name lies in the current folder, written as ".".
    const Case cases[] = {
        { "/a/b/settings.ini", "/a/b" },
        { "/a", "/" },
        { "/", "/" },
        { "name", "." },
        { "dir/name", "dir" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParentFolder(c.path), c.parent) << c.path;
}

} // namespace
