/*
 * Tests how music files and folders are found, sorted and turned into text for the lists. The pure
 * text functions run on tables of cases, while the scans run on real files below a temporary
 * folder that LibraryFolders installs as the device root. Such a test builds a tree with Touch,
 * Folder and symlinks, calls a MusicLibrary loader on a device path with backslashes, and compares
 * the list it filled. The last test reads titles and durations through a Player.
 */
#include "ui/MusicLibrary.h"

#include "engine/Player.h"
#include "platform/sim/WaveOutSim.h"

#include "platform/Paths.h"
#include "platform/Types.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace tolvo;
namespace fs = std::filesystem;

namespace {

// A private device root: "\x" is <temp>/x for the length of a test.
class LibraryFolders : public ::testing::Test {
protected:
    // The path root is shared state outside the object. Since root_ is constructed before this
    // body runs and destroyed after the destructor's body, the root never points at a folder
    // object that is already gone.
    LibraryFolders() { SetPathRoot(root_.Path().string()); }
    ~LibraryFolders() override { SetPathRoot({}); }

    // Writes a single byte, so these files are music by name only. The temporary stream closes at
    // the end of the statement, so the file is complete when a scan starts.
    void Touch(const fs::path& relative)
    {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "x";
    }
    void Folder(const fs::path& relative) { fs::create_directories(root_ / relative); }
    fs::path Host(const fs::path& relative) const { return root_ / relative; }
    // Also false when the device path cannot be converted to a host path.
    bool ExistsOnDisk(std::u16string_view device) const
    {
        std::string host;
        return DeviceToHostPath(device, host) && fs::exists(host);
    }

    test::TempFolder root_ { "music_library_test" };
};

// The built-in formats' names and those of the program's plug-ins (FLAC,
// Opus, M4A), letters in any case.
TEST(MusicFileTest, NamesOfEveryFormatThePlayerPlays)
{
    // The name has to end in a dot and a known extension. A bare \".mp3\" passes, but a trailing
    // space, a further extension or a missing dot, as in \"aflac\", fails.
    const struct {
        std::u16string_view name;
        bool music;
    } cases[] = {
        { u"a.mp3", true },
        { u"B.MP3", true },
        { u"x.Mp2", true },
        { u"x.oGg", true },
        { u".mp3", true },
        { u"a.wav", true },
        { u"a.FLAC", true },
        { u"a.opus", true },
        { u"a.M4A", true },
        { u"a.m4b", true },
        { u"mp3", false },
        { u"a.mp4", false },
        { u"a.aac", false },
        { u"a.m3u", false },
        { u"a.flac.jpg", false },
        { u"a_mp3", false },
        { u"a.mp1", false },
        { u"a.ogx", false },
        { u"a.mp3 ", false },
        { u"", false },
        { u"flac", false },
        { u"aflac", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsMusicFile(c.name), c.music) << ToUtf8(c.name);
}

TEST(CompareNoCaseTest, OrderOfTheLists)
{
    // A strict \"sorts before\": names differing only in case give false both ways round, which
    // sorting relies on to treat them as equal. A name that is the beginning of another comes
    // first.
    const struct {
        std::u16string_view a, b;
        bool before;
    } cases[] = {
        { u"apple", u"Zebra", true },
        { u"Zebra", u"apple", false },
        { u"Abc", u"abcd", true },
        { u"abcd", u"Abc", false },
        { u"abc", u"ABC", false },
        { u"ABC", u"abc", false },
        { u"\\a b\\x", u"\\a\\x", true }, // a space sorts before a backslash
        { u"", u"a", true },
        { u"a", u"", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareNoCase(c.a, c.b), c.before) << ToUtf8(c.a) << " / " << ToUtf8(c.b);

    // b and B compare equal, so the expected result holds only if the sort is stable.
    PathList list = { u"Zebra", u"b", u"apple", u"B", u"Abc", u"abcd" };
    SortNoCase(list);
    EXPECT_EQ(list, (PathList { u"Abc", u"abcd", u"apple", u"b", u"B", u"Zebra" })); // b, B as found
}

TEST(PathTextTest, FoldersParentsTitlesAndRowTexts)
{
    // For a path without a folder, FolderOf gives an empty text where ParentFolder gives the root.
    // Those paths also have an empty title, while the row text still shows the name.
    const struct {
        std::u16string_view path, folder, parent, title, row;
    } cases[] = {
        { u"\\Music\\Album\\01 Song.mp3", u"\\Music\\Album", u"\\Music\\Album", u"01 Song", u"01 Song.mp3" },
        { u"\\Music", u"", u"\\", u"", u"Music" },
        { u"\\", u"", u"\\", u"", u"" },
        { u"\\\\root.mp3", u"", u"\\", u"", u"root.mp3" }, // a file directly in the root
        { u"\\a\\.mp3", u"\\a", u"\\a", u"", u".mp3" },
        { u"noslash.mp3", u"", u"\\", u"", u"noslash.mp3" },
        { u"\\M\\07 Kappale.flac", u"\\M", u"\\M", u"07 Kappale", u"07 Kappale.flac" }, // the whole extension goes
        { u"\\M\\Live.Opus", u"\\M", u"\\M", u"Live", u"Live.Opus" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderOf(c.path), c.folder) << ToUtf8(c.path);
        EXPECT_EQ(ParentFolder(c.path), c.parent) << ToUtf8(c.path);
        EXPECT_EQ(DerivedTitle(c.path), c.title) << ToUtf8(c.path);
        EXPECT_EQ(FileNameOf(c.path), c.row) << ToUtf8(c.path);
    }
    // Titles of paths near the limit use full-width positions.
    const std::u16string longPath = u"\\" + std::u16string(240, u'f') + u"\\" + std::u16string(12, u't') + u".mp3";
    // 1 + 240 + 1 + 12 + 4 = 258 units, more than an 8-bit length can hold; the title starts at
    // position 242 and the extension at 254.
    ASSERT_GT(longPath.size(), 256u);
    EXPECT_EQ(DerivedTitle(longPath), std::u16string(12, u't'));
}

TEST(PathTextTest, JoinRefusesPathsBeyondTheLimit)
{
    std::u16string path = u"unchanged";
    const std::u16string folder = u"\\" + std::u16string(250, u'a');
    // The folder has 251 units and the separator makes 252, so this name fills the path to exactly
    // MaxPath - 1. One more unit is refused.
    EXPECT_TRUE(JoinPath(folder, std::u16string(MaxPath - 1 - 252, u'n'), path));
    EXPECT_EQ(path.size(), static_cast<size_t>(MaxPath - 1));
    EXPECT_FALSE(JoinPath(folder, std::u16string(MaxPath - 252, u'n'), path));
    // The root already ends in a backslash, so no second one may be added.
    EXPECT_TRUE(SubfolderPath(u"\\", u"Music", path));
    EXPECT_EQ(path, u"\\Music");
}

TEST(FormatTimeTest, MinutesAndSeconds)
{
    // Negative times need their sign written separately: -5 has 0 minutes, and a 0 alone would
    // lose the minus.
    const struct {
        int32_t seconds;
        std::u16string_view text;
    } cases[]
        = { { 75, u"1:15" }, { 5, u"0:05" }, { 0, u"0:00" }, { -190, u"-3:10" }, { -5, u"-0:05" }, { 600, u"10:00" } };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTime(c.seconds), c.text) << c.seconds;
}

TEST(ScrollLimitTest, ListsThatFitDoNotScroll)
{
    // The limit is 160 minus the height of all rows in logical units: 9 rows of 28 give -92, and
    // 300 rows of 56 pixels at scale 2 give 160 - 8400 = -8240. For 100000000 rows the product of
    // 2.8 billion exceeds 32 bits, so the limit stops at INT32_MIN.
    const struct {
        int32_t count, rowHeight, scale, logicalHeight, screenHeight, limit;
    } cases[] = {
        { 8, 28, 1, 320, 320, 0 }, // fewer than 320 / 28 - 2 = 9 rows: fits
        { 9, 28, 1, 320, 320, 160 - 252 }, { 300, 56, 2, 320, 640, 160 - 300 * 28 }, { 0, 28, 1, 320, 320, 0 },
        { 100000000, 56, 2, 320, 640, INT32_MIN }, // no wrap for huge counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListScrollLimit(c.count, c.rowHeight, c.scale, c.logicalHeight, c.screenHeight), c.limit) << c.count;
}

TEST_F(LibraryFolders, AlbumScanFindsMusicAsUsersKeepIt)
{
    Touch("Album/01 First.mp3");
    Touch("Album/CD 2/02 Second.ogg");
    Touch("Album/CD 2/05 Fifth.flac"); // a plug-in's format
    Touch("Album/CD 2/deeper/03 Third.MP2");
    Touch("Album/notes.txt");
    Touch("Album/song.wav");
    Touch("Album/.hidden/04 Hidden Folder.mp3"); // hidden folders are not descended into
    Touch("Album/.05 Hidden File.mp3"); // hidden files are listed
    Touch(u8"Album/Příliš žluťoučký kůň.mp3");
    Touch(u8"Album/日本語の歌.ogg");
    Folder("Album/folder.mp3"); // a folder with a music name is listed as a file
    Touch("Album/folder.mp3/inside.mp3");
    Touch("Elsewhere/linked.mp3");
    // The link points back at the folder that holds it, so a scan that followed it would go round
    // in circles.
    fs::create_directory_symlink(Host("Album"), Host("Album/loop")); // never followed
    fs::create_directory_symlink(Host("Elsewhere"), Host("Album/away")); // nor this one
    fs::create_symlink(Host("Elsewhere/linked.mp3"), Host("Album/link.mp3")); // a linked file is listed
    // The escape \\xfe ends only because n is not a hexadecimal digit; a letter from a to f in its
    // place would be taken into the number.
    Touch("Album/bad\xff\xfename.mp3"); // not UTF-8: listed with its bytes kept

    MusicLibrary library;
    library.LoadAlbumEntries(u"\\Album");
    // Whole paths are sorted, not folder by folder, so CD 2 falls between bad and folder.mp3. The
    // bytes ff and fe, which are not valid UTF-8, appear as the units DCFF and DCFE. Because
    // folder.mp3 is taken as a file, inside.mp3 is absent.
    EXPECT_EQ(library.AlbumList,
        (PathList {
            u"\\Album\\.05 Hidden File.mp3",
            u"\\Album\\01 First.mp3",
            u"\\Album\\bad\xDCFF\xDCFEname.mp3",
            u"\\Album\\CD 2\\02 Second.ogg",
            u"\\Album\\CD 2\\05 Fifth.flac",
            u"\\Album\\CD 2\\deeper\\03 Third.MP2",
            u"\\Album\\folder.mp3",
            u"\\Album\\link.mp3",
            u"\\Album\\Příliš žluťoučký kůň.mp3",
            u"\\Album\\song.wav",
            u"\\Album\\日本語の歌.ogg",
        }));
}

TEST_F(LibraryFolders, PathsBeyondTheLimitAreSkippedNeverCut)
{
    const std::string longFolder(200, 'd');
    // With MaxPath - 1 = 259 this leaves 47 letters for the name. The next file comes to 267
    // units, and the folder of the third is already 7 + 200 + 1 + 60 = 268 long.
    const std::string fitting(MaxPath - 1 - 7 - 200 - 1 - 4, 'f'); // "\Album\" + folder + "\" + name: 259 units
    Touch("Album/" + longFolder + "/" + fitting + ".mp3");
    Touch("Album/" + longFolder + "/" + fitting + "xxxxxxxx.mp3"); // 8 units too long
    Touch("Album/" + longFolder + "/" + std::string(60, 'e') + "/deep.mp3"); // the folder is too long

    MusicLibrary library;
    library.LoadAlbumEntries(u"\\Album");
    ASSERT_EQ(library.AlbumCount(), 1);
    EXPECT_EQ(library.AlbumList[0].size(), static_cast<size_t>(MaxPath - 1));
    // A shortened path would name a file that does not exist, so looking each one up on disk shows
    // that none was cut.
    for (const std::u16string& path : library.AlbumList)
        EXPECT_TRUE(ExistsOnDisk(path)) << ToUtf8(path);
}

TEST_F(LibraryFolders, AThousandFilesInOneAlbumSorted)
{
    // Created in descending order, so the order of creation is not already the expected one.
    // Numbers from 1000 to 1999 all have four digits, which makes text order equal to number
    // order. Even k gives .ogg and odd k .mp3, hence the two ends checked below.
    for (int k = 999; k >= 0; --k)
        Touch("Big/Track " + std::to_string(1000 + k) + (k % 2 ? ".mp3" : ".ogg"));
    MusicLibrary library;
    library.LoadAlbumEntries(u"\\Big");
    ASSERT_EQ(library.AlbumCount(), 1000);
    EXPECT_EQ(library.AlbumList.front(), u"\\Big\\Track 1000.ogg");
    EXPECT_EQ(library.AlbumList.back(), u"\\Big\\Track 1999.mp3");
    EXPECT_TRUE(std::is_sorted(library.AlbumList.begin(), library.AlbumList.end(),
        [](const auto& a, const auto& b) { return CompareNoCase(a, b); }));
}

TEST_F(LibraryFolders, FolderListHeadingAndVisibleSubfoldersOnly)
{
    Folder("Music/zebra");
    Folder("Music/Apple");
    Folder("Music/.cache");
    Touch("Music/song.mp3");
    Folder("Elsewhere");
    fs::create_directory_symlink(Host("Elsewhere"), Host("Music/linked"));

    MusicLibrary library;
    library.LoadFolderEntries(u"\\Music");
    // The first entry is the heading, the full path of the folder itself; the others are bare
    // subfolder names with a leading backslash. A folder without subfolders still has its heading.
    EXPECT_EQ(library.FolderList, (PathList { u"\\Music", u"\\Apple", u"\\zebra" }));
    library.LoadFolderEntries(u"\\Music\\Apple");
    EXPECT_EQ(library.FolderList, (PathList { u"\\Music\\Apple" }));

    // Expects exactly the two folders made above, so anything else visible in the temporary root
    // would break this.
    library.LoadFolderEntries(u"\\");
    EXPECT_EQ(library.FolderList, (PathList { u"\\", u"\\Elsewhere", u"\\Music" }));
}

TEST_F(LibraryFolders, SubfolderTest)
{
    Folder("A/B");
    Folder("Hidden/.inside");
    Touch("Files/x.mp3");
    Folder("Elsewhere/C");
    Folder("Linked");
    fs::create_directory_symlink(Host("Elsewhere"), Host("Linked/away"));
    // Only visible, real folders count: \\Hidden holds just a dot folder, \\Files just a file and
    // \\Linked just a symlink. A missing path gives false like an empty one.
    const struct {
        std::u16string_view path;
        bool has;
    } cases[] = {
        { u"\\A", true }, { u"\\A\\B", false }, { u"\\Hidden", false }, { u"\\Files", false }, { u"\\Linked", false },
        { u"\\Missing", false }, { u"\\", true }, { u"\\WINDOWS", false }, // no folder name is special
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasSubfolders(c.path, false), c.has) << ToUtf8(c.path);
}

TEST_F(LibraryFolders, AFolderThatVanishesListsNothing)
{
    Touch("Card/Music/a.mp3");
    Folder("Card/Music/Sub");
    MusicLibrary library;
    library.LoadAlbumEntries(u"\\Card\\Music");
    library.LoadFolderEntries(u"\\Card\\Music");
    ASSERT_EQ(library.AlbumCount(), 1);
    // The heading counts too: Music itself and Sub.
    ASSERT_EQ(library.FolderCount(), 2);

    fs::remove_all(Host("Card")); // the card is taken out while its folder is shown
    library.LoadAlbumEntries(u"\\Card\\Music");
    library.LoadFolderEntries(u"\\Card\\Music");
    // Each load replaces the earlier entries, so a folder that can no longer be read leaves the
    // album empty instead of showing stale files. The folder list keeps its heading.
    EXPECT_EQ(library.AlbumCount(), 0);
    EXPECT_EQ(library.FolderList, (PathList { u"\\Card\\Music" }));
    EXPECT_FALSE(HasSubfolders(u"\\Card\\Music", false));
}

TEST_F(LibraryFolders, TrackListOfTheCurrentFolderAndItsIndex)
{
    Touch("Album/b.mp3");
    Touch("Album/A.ogg");
    Touch("Album/c.mp3");
    Touch("Album/Sub/d.mp3");
    MusicLibrary library;
    // The index is found without regard to case, so C.MP3 matches c.mp3 at 2. With atFirst set it
    // is 0, although b.mp3 stands at 1. A file that is not there gives -1, yet the list is filled
    // all the same.
    const struct {
        std::u16string_view current;
        bool atFirst;
        int32_t index;
    } cases[] = {
        { u"\\Album\\C.MP3", false, 2 },
        { u"\\Album\\b.mp3", true, 0 },
        { u"\\Album\\gone.mp3", false, -1 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(library.LoadTrackEntries(c.current, c.atFirst), c.index) << ToUtf8(c.current);
        // Only files directly in the folder are listed, unlike in the album scan, so Sub\\d.mp3 is
        // absent. The same library serves every case, so this also shows that repeated loads do
        // not pile up.
        EXPECT_EQ(library.TrackList, (PathList { u"\\Album\\A.ogg", u"\\Album\\b.mp3", u"\\Album\\c.mp3" }));
    }
}

} // namespace

namespace {

TEST_F(LibraryFolders, TitlesAndDurationsThroughTheTagReader)
{
    Folder("Album");
    // This needs a real tagged file; copy_file throws if the demo track is missing from the source
    // tree.
    fs::copy_file(fs::path(TOLVO_SOURCE_DIR) / "demo" / "01 Morning Light.mp3", Host("Album/01 Morning Light.mp3"));
    Touch("Album/Not Really Music.mp3");
    // Declared before the player so that it is destroyed after it.
    SimWaveOutDevice device;
    std::unique_ptr<Player> tagReader = Player::Create(device);
    ASSERT_TRUE(tagReader);
    // The title Morning Light lacks the 01 of the file name, which shows that it came from the
    // tag.
    const struct {
        std::u16string_view path, title, duration;
    } cases[] = {
        { u"\\Album\\01 Morning Light.mp3", u"Morning Light", u"0:14" },
        { u"\\Album\\Not Really Music.mp3", u"Not Really Music", u"0:00" }, // no tags: the file name
        { u"\\Album\\Missing.ogg", u"Missing", u"0:00" },
    };
    for (const auto& c : cases) {
        TitleAndDuration read;
        // An unreadable or missing file still counts as success, with the title taken from the
        // name and a duration of 0:00. Only the call without a reader, below, returns false.
        EXPECT_TRUE(ReadTitleAndDuration(tagReader.get(), c.path, read));
        EXPECT_EQ(read.title, c.title) << ToUtf8(c.path);
        EXPECT_EQ(read.duration, c.duration) << ToUtf8(c.path);
    }
    TitleAndDuration none;
    EXPECT_FALSE(ReadTitleAndDuration(nullptr, u"\\Album\\01 Morning Light.mp3", none));
}

} // namespace
