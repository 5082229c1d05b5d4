// tolvo-screens as the README's pictures are made with it: every picture
// written, and the now-playing ones showing what they are named for. Each
// picture is taken on a run of its own after the ones before it, so what one
// run leaves in its settings must not change the next one's screen.

#include "graphics/ImageDecode.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace tolvo;
namespace fs = std::filesystem;

namespace {

const std::string TolvoScreens = std::string(TOLVO_BIN_DIR) + "/tolvo-screens";

bool LoadPicture(const fs::path& path, DecodedImage& image)
{
    const std::string bytes = test::ReadAll(path);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    return !bytes.empty() && DecodeImage(data, bytes.size(), 0, 0, false, image) == 1;
}

// How many pixels of rows [top, bottom) differ between two pictures of one size.
int32_t DifferingPixels(const DecodedImage& a, const DecodedImage& b, int32_t top, int32_t bottom)
{
    int32_t count = 0;
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = 0; x < a.width; ++x)
            if (!std::equal(a.PixelAt(x, y), a.PixelAt(x, y) + 3, b.PixelAt(x, y)))
                ++count;
    return count;
}

class ScreenshotsTest : public ::testing::Test {
protected:
    ScreenshotsTest() { folders_.Apply(environment_); } // the tool's log stays in the test's folders

    test::XdgFolders folders_ { "screenshots_test" };
    test::ScopedEnvironment environment_;
    fs::path output_ = folders_.Root() / "pictures";
};

TEST_F(ScreenshotsTest, TheOverlayPictureShowsTheOverlayOverTheCoverWhilePlaying)
{
    const test::CommandOutput run = test::CaptureCommand("'" + TolvoScreens + "' '" + output_.string() + "' 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char* name : { "album-240x320.png", "album-480x640.png", "folders.png", "empty-album.png",
             "long-names-end.png", "turned.png", "quit-dialog.png", "now-playing-cover.png", "now-playing-overlay.png",
             "now-playing-list.png", "now-playing-flip.png", "now-playing-volume.png" })
        EXPECT_TRUE(fs::exists(output_ / name)) << name;

    DecodedImage cover, overlay;
    ASSERT_TRUE(LoadPicture(output_ / "now-playing-cover.png", cover));
    ASSERT_TRUE(LoadPicture(output_ / "now-playing-overlay.png", overlay));
    ASSERT_EQ(cover.width, 240);
    ASSERT_EQ(cover.height, 320);
    ASSERT_EQ(overlay.width, cover.width);
    ASSERT_EQ(overlay.height, cover.height);
    // The band under the header (the switches, the progress bar, "1 of 3")
    // darkens the cover across the whole width; without the overlay the two
    // pictures are the same there.
    const int32_t band = DifferingPixels(cover, overlay, 60, 100);
    EXPECT_GT(band, 40 * cover.width / 2);
    // The buttons and the volume bar are the same in both: the pause button,
    // as the track plays in each.
    EXPECT_EQ(DifferingPixels(cover, overlay, 270, 320), 0);
}

} // namespace
