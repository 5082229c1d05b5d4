// The platform's display service through the display output: the paths it
// opens as the environment sets them, the memory frame saved on close, and
// the SDL path on SDL's dummy video driver.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/PngImage.h"
#include "../support/TestFolders.h"
#include "graphics/DisplayOutput.h"
#include "platform/Display.h"
#include "platform/backends/Backends.h"

namespace tolvo {
namespace {

TEST(SystemDisplayService, MemoryPathFromTheEnvironment)
{
    const std::string path = test::TempPngPath("tolvo-system-frame");
    {
        test::ScopedEnvironment env;
        env.Set("TOLVO_VIDEO", "memory");
        env.Set("TOLVO_SCREEN", "32x24");
        env.Set("TOLVO_ROTATION", "270");
        env.Set("TOLVO_FRAME_PNG", path.c_str());
        auto service = CreateSystemDisplayService();
        EXPECT_EQ(service->Angle(), Angle270);
        EXPECT_EQ(service->PreferredPath(DisplayPathSdl), DisplayPathMemory);
        DisplayOutput output(*service);
        ASSERT_EQ(output.Open(DisplayPathSdl), 1);
        EXPECT_EQ(output.Path(), DisplayPathMemory);
        EXPECT_EQ(output.FrameWidth(), 32);
        EXPECT_EQ(output.FrameHeight(), 24);
        EXPECT_EQ(QueryDisplayAngle(output), Angle270);
        std::fill_n(output.BackBuffer(), 32 * 24, Pixel(0x07E0));
        ASSERT_EQ(output.Present(), 1);
    } // closing the output saves the frame
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb = test::ReadPngRgb(path, w, h);
    std::filesystem::remove(path);
    ASSERT_EQ(w, 32u);
    ASSERT_EQ(h, 24u);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 0);

    test::ScopedEnvironment none;
    none.Unset("TOLVO_VIDEO");
    none.Set("TOLVO_ROTATION", "sideways");
    none.Set("WAYLAND_DISPLAY", "wayland-test"); // on a desktop, the panel's own orientation is not ours to apply
    auto service = CreateSystemDisplayService();
    EXPECT_EQ(service->PreferredPath(DisplayPathSdl), DisplayPathSdl);
    EXPECT_EQ(service->PreferredPath(DisplayPathMemory), DisplayPathMemory);
    EXPECT_EQ(service->Angle(), Angle0);
}

// Only TOLVO_VIDEO=memory opens the frame in memory: neither the choice of
// the first path (as a device's model name makes it), nor the fallback when
// the screen cannot be opened, ends on a frame nobody sees.
TEST(SystemDisplayService, TheMemoryFrameOnlyWhenAskedFor)
{
    struct Case {
        const char* what;
        const char* video; // TOLVO_VIDEO, null: unset
        const char* driver; // SDL_VIDEODRIVER
        int requested;
        int result, path;
    } cases[] = {
        { "asked for", "memory", "dummy", DisplayPathSdl, 1, DisplayPathMemory },
        { "the screen first", nullptr, "dummy", DisplayPathSdl, 1, DisplayPathSdl },
        { "the memory path first", nullptr, "dummy", DisplayPathMemory, 1, DisplayPathSdl },
        { "sdl set, the memory path first", "sdl", "dummy", DisplayPathMemory, 1, DisplayPathSdl },
        { "no screen", nullptr, "no-such-driver", DisplayPathSdl, 0, 0 },
        { "no screen, the memory path first", nullptr, "no-such-driver", DisplayPathMemory, 0, 0 },
    };
    for (const Case& c : cases) {
        test::ScopedEnvironment env;
        if (c.video)
            env.Set("TOLVO_VIDEO", c.video);
        else
            env.Unset("TOLVO_VIDEO");
        env.Set("SDL_VIDEODRIVER", c.driver);
        env.Set("TOLVO_SCREEN", "16x12");
        auto service = CreateSystemDisplayService();
        EXPECT_EQ(service->OpenPath(DisplayPathMemory, 0) != nullptr, c.path == DisplayPathMemory) << c.what;
        DisplayOutput output(*service);
        EXPECT_EQ(output.Open(c.requested), c.result) << c.what;
        EXPECT_EQ(output.Path(), c.path) << c.what;
        if (!c.result) {
            EXPECT_EQ(output.ErrorCode(), DisplayErrorNoAccess) << c.what;
        }
    }
}

TEST(SdlDisplay, OpensThroughTheDisplayOutput)
{
    test::ScopedEnvironment env;
    env.Set("SDL_VIDEODRIVER", "dummy");
    env.Set("TOLVO_VIDEO", "sdl");
    env.Set("TOLVO_SCREEN", "24x32");
    env.Set("TOLVO_ROTATION", "90");
    auto service = CreateSystemDisplayService();
    DisplayOutput output(*service);
    ASSERT_EQ(output.Open(DisplayPathSdl), 1);
    if (output.Path() != DisplayPathSdl)
        GTEST_SKIP() << "SDL's dummy video driver is not available";
    EXPECT_EQ(output.FrameWidth(), 24);
    EXPECT_EQ(output.FrameHeight(), 32);
    // Red in the frame's first column: upright in the window (turned a
    // quarter clockwise), that is the window's top row.
    std::fill_n(output.BackBuffer(), 24 * 32, Pixel(0x001F));
    for (int32_t y = 0; y < 32; ++y)
        output.BackBuffer()[y * 24] = 0xF800;
    EXPECT_EQ(output.Present(), 1);
    const std::string path = test::TempPngPath("tolvo-window");
    ASSERT_EQ(output.Backend()->SaveShownPng(path), 1);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb = test::ReadPngRgb(path, w, h);
    std::filesystem::remove(path);
    ASSERT_EQ(w, 32u);
    ASSERT_EQ(h, 24u);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; x += 5) {
            const uint8_t* p = &rgb[(y * w + x) * 3];
            const bool red = y == 0;
            ASSERT_EQ(p[0], red ? 255 : 0) << x << "," << y;
            ASSERT_EQ(p[2], red ? 0 : 255) << x << "," << y;
        }
    EXPECT_EQ(output.Present(), 1);
    output.Suspend();
    EXPECT_EQ(output.Present(), 0);
    output.Resume();
    EXPECT_EQ(output.Present(), 1);
}

} // namespace
} // namespace tolvo
