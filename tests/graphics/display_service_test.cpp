// The platform's display service through the display output: the paths it
// opens as the environment sets them, the memory frame saved on close, and
// the SDL path on SDL's dummy video driver.

#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/DisplayOutput.h"
#include "platform/Display.h"
#include "platform/backends/Backends.h"

namespace tolvo {
namespace {

std::string TempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()) + ".png"))
        .string();
}

std::vector<uint8_t> ReadPngRgb(const std::string& path, uint32_t& width, uint32_t& height)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return {};
    width = image.width;
    height = image.height;
    return rgb;
}

// Sets environment variables for one test and restores them.
class ScopedEnvironment {
public:
    void Set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        saved_.push_back({ name, old ? std::string(old) : std::string(), old != nullptr });
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

TEST(SystemDisplayService, MemoryPathFromTheEnvironment)
{
    const std::string path = TempPath("tolvo-system-frame");
    {
        ScopedEnvironment env;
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
    std::vector<uint8_t> rgb = ReadPngRgb(path, w, h);
    std::filesystem::remove(path);
    ASSERT_EQ(w, 32u);
    ASSERT_EQ(h, 24u);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 0);

    ScopedEnvironment none;
    none.Set("TOLVO_VIDEO", nullptr);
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
        const char* video;  // TOLVO_VIDEO, null: unset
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
        ScopedEnvironment env;
        env.Set("TOLVO_VIDEO", c.video);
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
    ScopedEnvironment env;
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
    const std::string path = TempPath("tolvo-window");
    ASSERT_EQ(output.Backend()->SaveShownPng(path), 1);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb = ReadPngRgb(path, w, h);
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
