/*
 * Tests loading a skin's pictures for a screen's scale and finding the cover shown for a folder.
 * LoadSkin picks or enlarges the drawings and makes the bars; LookUpCover then needs that skin and
 * the same metrics. It tries cover files first, then the picture embedded in the folder's first
 * track, and if neither loads the skin's music icon is shown instead. The tests write their
 * pictures into temporary folders, and the cover tests make theirs the path root, so that a device
 * path such as \Wide leads into it.
 */
#include "ui/Skin.h"

#include "graphics/Image.h"

#include "platform/Paths.h"
#include "platform/Types.h"

#include "../graphics/display_test_fixture.h"
#include "../graphics/image_fixture.h"
#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tolvo;
namespace fs = std::filesystem;

namespace {

DisplayMetrics Metrics(int32_t width, int32_t height)
{
    DisplayMetrics metrics;
    metrics.ScreenWidth = width;
    metrics.ScreenHeight = height;
    FillDisplayMetrics(metrics, width, height);
    return metrics;
}

// Makes the parent folders first, so a test can name a file in a folder that does not exist yet.
// The stream is a temporary and closes at the end of its statement, so the file is complete on
// return.
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WritePng(const fs::path& path, int width, int height, test::Rgba colour = { 200, 30, 30, 255 })
{
    WriteBytes(path, test::EncodePng(width, height, false, [&](int, int) { return colour; }));
}

// Red follows the column and wraps after 255. The content is JPEG whatever the name's extension
// says, which some tests below make use of.
void WriteJpeg(const fs::path& path, int width, int height)
{
    WriteBytes(path, test::EncodeRgbJpeg(width, height, [](int x, int) {
        return test::Rgba { uint8_t(x), 90, 160, 255 };
    }));
}

TEST(SkinTest, LoadsThePicturesOfItsScaleAndMakesTheBars)
{
    test::TempFolder folder { "skin_test" };
    WritePng(folder / "sttopbar.png", 24, 10);
    WritePng(folder / "stvtopbar.png", 48, 20);
    WritePng(folder / "pplay.png", 30, 30);
    // The play button has a drawing for scales 1, 2 and 3, the browse buttons only for 1 and 3.
    // Scale 2 must therefore enlarge the buttons while it takes the play button as drawn.
    WritePng(folder / "pvplay.png", 60, 60);
    WritePng(folder / "3x/pplay.png", 90, 90);
    WritePng(folder / "stbutton.png", 213, 36);
    WritePng(folder / "3x/stbutton.png", 639, 108);
    WritePng(folder / "pmusic.png", 100, 50);
    std::ofstream(folder / "ppause.png") << "not a picture";

    // Without a drawing of its own a scale takes the nearest one below, enlarged.
    const struct {
        DisplayMetrics metrics;
        // Enlarging goes by the ratio of the scales: at scale 4 the 3x drawings give 90 * 4 / 3 =
        // 120 and 639 * 4 / 3 = 852, and at scale 2 the buttons give 213 * 2 = 426.
        int32_t playWidth, buttonsWidth;
    } cases[] = {
        { Metrics(240, 320), 30, 213 },
        { Metrics(480, 640), 60, 426 }, // the hi-res file; the buttons enlarged
        { Metrics(720, 1440), 90, 639 }, // the 3x folder
        { Metrics(1080, 2340), 120, 852 }, // 3x enlarged
        { Metrics(320, 240), 30, 213 },
    };
    for (const auto& c : cases) {
        test::OpenDisplay display(c.metrics.ScreenWidth, c.metrics.ScreenHeight);
        Skin skin;
        LoadSkin(skin, &display.output, c.metrics, folder.Path().string(), false);
        const int32_t scale = c.metrics.PixelScale;
        SCOPED_TRACE(c.metrics.ScreenWidth);
        EXPECT_EQ(skin.scale, scale);
        EXPECT_EQ(skin.play.Width(), c.playWidth);
        EXPECT_TRUE(skin.pause.Empty()); // undecodable
        EXPECT_TRUE(skin.forward.Empty()); // missing
        EXPECT_EQ(skin.browseButtons.Width(), c.buttonsWidth);
        // A third of the strip's logical width, 213 / 3 = 71. At scale 4 it comes out the same:
        // 852 / 4 / 3.
        EXPECT_EQ(skin.buttonWidth, 71); // logical, at every scale
        EXPECT_EQ(skin.buttonHeight, 36);
        // The layout gets the button strip in logical units but the play picture in pixels, so the
        // two widths must not be mixed.
        EXPECT_EQ(SkinLayoutSources(skin).stButton.width, 213);
        EXPECT_EQ(SkinLayoutSources(skin).play.width, c.playWidth);
        // The bars span the screen, on its side too.
        EXPECT_EQ(skin.headerStrip.Width(), c.metrics.ScreenWidth);
        EXPECT_EQ(skin.headerStrip.Height(), 43 * scale);
        EXPECT_EQ(skin.controlBarArt.Width(), c.metrics.ScreenWidth);
        EXPECT_EQ(skin.controlBarArt.Height(), 50 * scale);
        EXPECT_EQ(skin.buttonBarArt.Width(), c.metrics.ScreenWidth);
        EXPECT_EQ(skin.buttonBarArt.Height(), 75 * scale);
        // The 100 x 50 icon is enlarged until it fills the cover square one way and keeps its
        // shape: 240 x 120 at scale 1.
        EXPECT_EQ(skin.musicBig.Width(), c.metrics.CoverSize); // fitted: 2:1
        EXPECT_EQ(skin.musicBig.Height(), c.metrics.CoverSize / 2);
        EXPECT_EQ(skin.musicSmall.Width(), c.metrics.ThumbnailSize);
        EXPECT_GT(skin.banner.Width(), 0);
        EXPECT_EQ(skin.banner.Height(), c.metrics.SmallTextHeight);
        EXPECT_EQ(skin.lightGrey.colour, PackRgb(230, 230, 230));
        EXPECT_EQ(skin.blue.kind, ColourKindFill);
    }
}

class CoverTest : public ::testing::Test {
protected:
    CoverTest()
    {
        SetPathRoot(root_.Path().string());
        WritePng(skinFolder_ / "pmusic.png", 120, 120);
    }
    // This runs before the members are destroyed, so the path root is reset while the temporary
    // folder object still exists.
    ~CoverTest() override { SetPathRoot({}); }

    // The skin folder holds only the music icon, so every other picture of this skin file set is
    // missing. No display output is passed, and the cover tests do without one.
    Skin LoadedSkin(const DisplayMetrics& metrics)
    {
        Skin skin;
        LoadSkin(skin, nullptr, metrics, skinFolder_.string(), false);
        return skin;
    }

    test::TempFolder root_ { "cover_test" };
    // Initialised from root_, so it must stay declared after it.
    fs::path skinFolder_ = root_ / "gfx";
};

TEST_F(CoverTest, PlacesTheCoverOrTheMusicIconAboveTheControls)
{
    WriteJpeg(root_ / "Wide/cover.jpg", 500, 300);
    // A square picture beside the wide one: were it taken by mistake, the cover would be 240 x 240
    // and not 240 x 144.
    WriteJpeg(root_ / "Wide/folder.jpg", 100, 100);
    WriteJpeg(root_ / "OnlyFolder/folder.jpg", 300, 200);
    WriteJpeg(root_ / "Tall/cover.jpg", 100, 400);
    WriteJpeg(root_ / "cover.jpg", 240, 240); // in the root
    fs::create_directories(root_ / "Broken");
    std::ofstream(root_ / "Broken/cover.jpg") << "garbage";
    fs::create_directories(root_ / "Empty");
    const std::string longName(250, 'l');
    WriteJpeg(root_ / longName / "cover.jpg", 100, 100); // the cover's path is beyond the limit

    const struct {
        const char* name;
        DisplayMetrics metrics;
        std::u16string folder;
        bool found;
        // The picture is centred across and ends where the control bar begins, at 270 of 320
        // units: 144 rows start at 126. On the 240 x 240 screen y stops at 0. The reflection is a
        // third of the height, rounded down (160 gives 53), except on the tall screen: there the
        // root cover ends at pixel 810 and the bar begins at 430 * 3 = 1290, leaving 480 rows.
        int32_t width, height, x, y, reflectionRows;
    } cases[] = {
        { "wide cover", Metrics(240, 320), u"\\Wide", true, 240, 144, 0, 126, 48 },
        { "wide cover hi-res", Metrics(480, 640), u"\\Wide", true, 480, 288, 0, 252, 96 },
        // On a tall screen where the design's 240 x 320 screen has it, the
        // reflection reaching down to the control bar (at 430 units), at
        // most as tall as the picture.
        { "wide cover, tall screen", Metrics(720, 1440), u"\\Wide", true, 720, 432, 0, 126 * 3, 432 },
        { "root, tall screen", Metrics(720, 1440), u"\\", true, 720, 720, 0, 30 * 3, 1290 - 810 },
        { "folder.jpg only", Metrics(240, 320), u"\\OnlyFolder", true, 240, 160, 0, 110, 53 },
        { "too tall", Metrics(240, 320), u"\\Tall", true, 60, 240, 90, 30, 80 },
        { "too tall, short screen", Metrics(240, 240), u"\\Tall", true, 60, 240, 90, 0, 80 },
        { "root", Metrics(240, 320), u"\\", true, 240, 240, 0, 30, 80 },
        { "root as FolderOf gives it", Metrics(240, 320), u"", true, 240, 240, 0, 30, 80 },
        { "undecodable", Metrics(240, 320), u"\\Broken", false, 240, 240, 0, 30, 80 },
        { "none", Metrics(240, 320), u"\\Empty", false, 240, 240, 0, 30, 80 },
        { "missing folder", Metrics(240, 320), u"\\Gone", false, 240, 240, 0, 30, 80 },
        { "path too long", Metrics(240, 320), u"\\" + FromUtf8(longName), false, 240, 240, 0, 30, 80 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Skin skin = LoadedSkin(c.metrics);
        CoverArt cover;
        EXPECT_EQ(LookUpCover(cover, skin, c.metrics, c.folder, false), c.found);
        EXPECT_EQ(cover.found, c.found);
        // When nothing is found the cover's own picture stays empty, but its position and
        // reflection are filled in for the icon, so the checks below hold for whichever of the two
        // is shown.
        const Surface& shown = c.found ? cover.big : skin.musicBig;
        EXPECT_EQ(shown.Width(), c.width);
        EXPECT_EQ(shown.Height(), c.height);
        EXPECT_EQ(cover.xPx, c.x);
        EXPECT_EQ(cover.yPx, c.y);
        EXPECT_EQ(cover.reflectionYPx, c.y + c.height);
        EXPECT_EQ(cover.reflection.Width(), c.width);
        EXPECT_EQ(cover.reflection.Height(), c.reflectionRows);
        if (c.found)
            EXPECT_EQ(std::max(cover.small.Width(), cover.small.Height()), c.metrics.ThumbnailSize);
        else
            EXPECT_TRUE(cover.big.Empty());
    }
}

TEST_F(CoverTest, CoverJpgIsPreferredOverFolderJpg)
{
    WriteJpeg(root_ / "Both/cover.jpg", 10, 10);
    WriteJpeg(root_ / "Both/folder.jpg", 10, 10);
    WriteJpeg(root_ / "Folder/folder.jpg", 10, 10);
    std::u16string path;
    ASSERT_TRUE(CoverCandidate(u"\\Both", path, false));
    EXPECT_EQ(path, u"\\Both\\cover.jpg");
    ASSERT_TRUE(CoverCandidate(u"\\Folder", path, false));
    EXPECT_EQ(path, u"\\Folder\\folder.jpg");
    // Only cover.jpg is looked for on disk. When it is absent the folder.jpg path is returned
    // without a check, so true does not mean that a file exists.
    ASSERT_TRUE(CoverCandidate(u"\\None", path, false)); // untested: the load decides
    EXPECT_EQ(path, u"\\None\\folder.jpg");
    // The folder alone is MaxPath - 9 characters, and \cover.jpg adds 10, so neither name fits.
    EXPECT_FALSE(CoverCandidate(u"\\" + std::u16string(MaxPath - 10, u'x'), path, false));
}

// After cover.jpg and folder.jpg: cover, folder, front and album with .jpg,
// .jpeg or .png in any letter case, in that order; the first that loads
// is the cover.
TEST_F(CoverTest, CoversByAnyUsualNameInTheirOrder)
{
    WriteJpeg(root_ / "Mixed/ALBUM.png", 10, 10);
    WriteJpeg(root_ / "Mixed/Front.JPEG", 10, 10);
    WriteJpeg(root_ / "Mixed/folder.Png", 10, 10);
    WriteJpeg(root_ / "Mixed/Cover.jpg", 10, 10);
    WriteJpeg(root_ / "Mixed/back.jpg", 10, 10);
    fs::create_directories(root_ / "Mixed/cover.png"); // a folder is no cover
    // The list begins with folder.jpg though no such file was written: it is the unchecked
    // candidate, as Cover.jpg is not cover.jpg where letter case counts. The files found on disk
    // follow by name, and back.jpg is not among the names.
    EXPECT_EQ(CoverFiles(u"\\Mixed", false),
        (std::vector<std::u16string> { u"\\Mixed\\folder.jpg", u"\\Mixed\\Cover.jpg", u"\\Mixed\\folder.Png",
            u"\\Mixed\\Front.JPEG", u"\\Mixed\\ALBUM.png" }));

    const DisplayMetrics metrics = Metrics(240, 320);
    const Skin skin = LoadedSkin(metrics);
    const struct {
        const char* folder;
        int width; // of the picture shown, 0: the icon
    } cases[] = { { "Capital", 200 }, { "PngOnly", 150 }, { "BrokenFirst", 120 }, { "NoneOfThem", 0 } };
    WriteJpeg(root_ / "Capital/Folder.jpg", 200, 200);
    WritePng(root_ / "PngOnly/cover.PNG", 150, 150);
    fs::create_directories(root_ / "BrokenFirst");
    // The first file in the order exists but does not decode, so the search has to go on to
    // front.png.
    std::ofstream(root_ / "BrokenFirst/cover.jpg") << "garbage";
    WritePng(root_ / "BrokenFirst/front.png", 120, 120);
    WriteJpeg(root_ / "NoneOfThem/back.jpg", 100, 100);
    // The content would decode, but .gif is not one of the extensions looked for, so the icon
    // stays.
    WriteJpeg(root_ / "NoneOfThem/cover.gif", 100, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        CoverArt cover;
        EXPECT_EQ(LookUpCover(cover, skin, metrics, u"\\" + FromUtf8(c.folder), false), c.width > 0);
        // The square pictures are all enlarged to the full cover size, so the width in the table
        // only tells whether a cover is expected.
        EXPECT_EQ(cover.big.Width(), c.width > 0 ? metrics.CoverSize : 0);
        EXPECT_EQ(cover.xPx, c.width > 0 ? 0 : (240 - skin.musicBig.Width()) / 2);
    }
}

} // namespace

namespace {

const fs::path PictureFixtures = fs::path(TOLVO_SOURCE_DIR) / "tests/metadata/picture_fixtures";

// Compares the sizes first, so that the loops read both surfaces only within their bounds. A
// single differing pixel is enough to fail.
bool SamePixels(const Surface& a, const Surface& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            if (a.At(x, y) != b.At(x, y))
                return false;
    return true;
}

// Reads the first word of the .expected file beside the fixture: the name of a picture file in the
// same folder, or "none". A missing file gives an empty string, which the caller rejects. The path
// is copied because replace_extension changes it in place.
std::string ExpectedPicture(const fs::path& fixture)
{
    std::string name;
    std::ifstream(fs::path(fixture).replace_extension(".expected")) >> name;
    return name;
}

} // namespace

// Files whose pictures eyeD3 and mutagen wrote, some damaged afterwards: the
// folder's first track (in the album's order, letters in any case) gives the
// cover, drawn as its picture file would be; a damaged one leaves the icon.
TEST_F(CoverTest, APictureEmbeddedInTheFirstTrackIsTheCoverOfAFolderWithoutACoverFile)
{
    const DisplayMetrics metrics = Metrics(240, 320);
    const Skin skin = LoadedSkin(metrics);
    int checked = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(PictureFixtures)) {
        const fs::path fixture = entry.path();
        if (fixture.extension() != ".mp3" && fixture.extension() != ".ogg" && fixture.extension() != ".flac")
            continue;
        // The name without its extension becomes the folder's name, so it must be unique among the
        // .mp3, .ogg and .flac fixtures; copy_file fails on a file that is already there.
        const std::string name = fixture.stem().string();
        SCOPED_TRACE(name);
        const std::string expected = ExpectedPicture(fixture);
        ASSERT_FALSE(expected.empty());
        // "B" sorts after "a" here, though not byte by byte; its picture
        // must never stand in for the first track's.
        fs::create_directories(root_ / name);
        fs::copy_file(fixture, root_ / name / ("a first" + fixture.extension().string()));
        fs::copy_file(PictureFixtures / "eyed3_back_only.mp3", root_ / name / "B second.mp3");

        CoverArt cover;
        EXPECT_EQ(LookUpCover(cover, skin, metrics, u"\\" + FromUtf8(name), false), expected != "none");
        if (expected == "none") {
            // The icon is mirrored in place of a cover, so the reflection is there even without a
            // picture.
            EXPECT_TRUE(cover.big.Empty());
            EXPECT_EQ(cover.reflection.Width(), skin.musicBig.Width());
        } else {
            Surface big, small;
            // The expected picture is loaded from its own file into the same two boxes, so both
            // sides go through the same scaling and can be compared pixel by pixel.
            ASSERT_TRUE(LoadSurfaceFromHostFile(
                big, (PictureFixtures / expected).string(), LoadFitToBox, metrics.CoverSize, metrics.CoverSize));
            ASSERT_TRUE(LoadSurfaceFromHostFile(small, (PictureFixtures / expected).string(), LoadFitToBox,
                metrics.ThumbnailSize, metrics.ThumbnailSize));
            EXPECT_TRUE(SamePixels(cover.big, big));
            EXPECT_TRUE(SamePixels(cover.small, small));
        }
        ++checked;
    }
    // Without a least count the loop would pass on a folder that holds no fixtures.
    EXPECT_GE(checked, 9) << "fixtures missing from " << PictureFixtures;

    // A cover file comes first; so does the first track when it has no picture.
    WriteJpeg(root_ / "WithFile/cover.jpg", 100, 50);
    fs::copy_file(PictureFixtures / "eyed3_front_second.mp3", root_ / "WithFile/a.mp3");
    fs::create_directories(root_ / "PlainFirst");
    std::ofstream(root_ / "PlainFirst/a.mp3") << "no tag, no picture";
    // The second track has a picture, but only the first is asked, so the folder shows the icon.
    fs::copy_file(PictureFixtures / "eyed3_front_second.mp3", root_ / "PlainFirst/b.mp3");
    CoverArt cover;
    ASSERT_TRUE(LookUpCover(cover, skin, metrics, u"\\WithFile", false));
    // The 100 x 50 file gives half the cover's height, 120 of 240, which shows that it was used.
    EXPECT_EQ(cover.big.Height(), metrics.CoverSize / 2);
    // The same CoverArt still holds the cover found just before, and the lookup must report
    // failure all the same.
    EXPECT_FALSE(LookUpCover(cover, skin, metrics, u"\\PlainFirst", false));
}
