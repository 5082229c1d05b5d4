// The platform's display service: its settings, the memory frame with its
// PNG dump, and the SDL path on SDL's off-screen video driver.

#include <gtest/gtest.h>

#include <SDL.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "graphics/DisplayOutput.h"
#include "platform/Display.h"
#include "platform/backends/Backends.h"
#include "platform/sdl/DisplayDrm.h"
#include "platform/sdl/DisplaySdl.h"
#include "platform/sim/DisplayMemory.h"

namespace tolvo {
namespace {

// Tests run from text settings up to pixels read back out of a PNG: first the two setting parsers,
// then MemoryFrame alone, then complete services with a DisplayOutput opened over them, and last
// the SDL backend by itself. Settings reach a service through environment variables, which the
// whole process shares, so a test changes them through ScopedEnvironment before it creates the
// service. Where colours matter, the test has the display write a PNG and decodes it with
// ReadPngRgb. SDL tests skip themselves when the dummy video driver cannot be opened.
TEST(ParseDisplayAngle, DegreesAndCodes)
{
    // The codes are 0, 1, 2 and 4, so "270" gives 4 and "3" is no code. The whole text must match:
    // a sign, a leading space or a trailing letter gives 0, the same result as for an angle that
    // is not a quarter turn.
    struct Case {
        const char* text;
        uint8_t angle;
    } cases[] = { { "0", 0 },   { "90", 1 }, { "180", 2 }, { "270", 4 }, { "1", 1 },  { "2", 2 },   { "4", 4 },
                  { "", 0 },    { "45", 0 }, { "3", 0 },   { "-90", 0 }, { "90x", 0 }, { " 90", 0 }, { "360", 0 } };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDisplayAngle(c.text), c.angle) << '"' << c.text << '"';
}

TEST(ParseScreenSize, WidthByHeight)
{
    // Either case of the separator is accepted, and each side must lie in 1 to 16384. The sizes in
    // refused rows are placeholders that are not compared.
    struct Case {
        const char* text;
        int ok;
        int32_t w, h;
    } cases[] = { { "480x640", 1, 480, 640 }, { "240X320", 1, 240, 320 }, { "1x1", 1, 1, 1 },
                  { "16384x16384", 1, 16384, 16384 }, { "16385x10", 0, 0, 0 }, { "0x10", 0, 0, 0 },
                  { "-4x10", 0, 0, 0 }, { "480", 0, 0, 0 }, { "x640", 0, 0, 0 }, { "480x", 0, 0, 0 },
                  { "480x640x2", 0, 0, 0 }, { "99999999999x1", 0, 0, 0 }, { "", 0, 0, 0 } };
    for (const Case& c : cases) {
        // No accepted size is negative, so a -7 that is still there after the call shows that the
        // parser did not write to it.
        int32_t w = -7, h = -7;
        EXPECT_EQ(ParseScreenSize(c.text, w, h), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        } else {
            EXPECT_EQ(w, -7) << "unchanged on refusal";
        }
    }
}

TEST(MemoryFrame, RefusesUnusableDescriptions)
{
    // Steps are byte distances between neighbouring pixels, and a pixel takes 2 bytes. With -8,2
    // the columns lie 8 bytes apart and the 4 rows of a column fill exactly those 8 bytes, so a
    // turned layout is accepted. A step of 1 would make neighbours overlap. The last case keeps
    // both sides at the limit, but 16383 rows of 65536 bytes span about 1 GiB, and it is refused.
    struct Case {
        int32_t w, h, xStep, yStep;
        bool ok;
    } cases[] = { { 4, 4, 2, 0, true },      { 4, 4, -8, 2, true },  { 4, 4, 2, -8, true },
                  { 0, 4, 2, 0, false },     { 4, 0, 2, 0, false },  { 4, 4, 1, 8, false },
                  { 4, 4, 2, 1, false },     { 16385, 1, 2, 0, false }, { 16384, 16384, 2, 65536, false } };
    for (const Case& c : cases) {
        MemoryFrameConfig config;
        config.width = c.w;
        config.height = c.h;
        config.xStep = c.xStep;
        config.yStep = c.yStep;
        EXPECT_EQ(MemoryFrame::Create(config) != nullptr, c.ok) << c.w << "x" << c.h << " " << c.xStep << "," << c.yStep;
    }
    // Every pixel of a frame with negative steps lies inside its memory.
    MemoryFrameConfig config;
    config.width = 3;
    config.height = 2;
    // The extent is 2 * 2 bytes across, 1 * 6 down and 2 for the pixel itself, 12 in all. With
    // both steps negative, pixel (0, 0) has to sit at byte 10 and pixel (2, 1) at 10 - 4 - 6 = 0.
    config.xStep = -2;
    config.yStep = -6;
    auto frame = MemoryFrame::Create(config);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Bytes().size(), 12u);
    // The values 1, 2, 3, 11, 12 and 13 all differ, and all are written before the first is read,
    // so two pixels sharing memory would show as a wrong value.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            frame->SetRawPixel(x, y, static_cast<uint16_t>(x + 10 * y + 1));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(frame->RawPixel(x, y), x + 10 * y + 1);
}

// The process id keeps test runs in parallel processes apart. Within one process the same name
// gives the same path, so each caller passes its own name.
std::string TempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()) + ".png"))
        .string();
}

// Decodes a PNG to tightly packed RGB, three bytes a pixel with the top row first. On failure it
// returns an empty vector and leaves width and height alone, so callers start them at 0 and assert
// the size before they index the bytes.
std::vector<uint8_t> ReadPngRgb(const std::string& path, uint32_t& width, uint32_t& height)
{
    png_image image;
    // libpng's simplified reader needs the structure zeroed and its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // The format has to be chosen between the two read calls: PNG_IMAGE_SIZE computes the buffer
    // from it, and the finishing call converts the pixels to it.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return {};
    width = image.width;
    height = image.height;
    return rgb;
}

TEST(MemoryFrame, SavesWhatItShowsAsPng)
{
    MemoryFrameConfig config;
    config.width = 3;
    config.height = 2;
    auto frame = MemoryFrame::Create(config);
    // Red, green, blue, white, black and a mid grey. The grey shows how 5 and 6 bits widen to 8 by
    // repeating their top bits: red and blue 16 become 128 + 4 = 132, green 32 becomes 128 + 2 =
    // 130.
    const uint16_t pixels[6] = { 0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x8410 };
    for (int32_t i = 0; i < 6; ++i)
        frame->SetRawPixel(i % 3, i / 3, pixels[i]);
    const std::string path = TempPath("tolvo-frame");
    ASSERT_EQ(frame->SavePng(path), 1);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb = ReadPngRgb(path, w, h);
    // Removed before the assertions, because a failing ASSERT leaves the test at once and would
    // leave the file behind.
    std::filesystem::remove(path);
    ASSERT_EQ(w, 3u);
    ASSERT_EQ(h, 2u);
    const uint8_t expected[18] = { 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 132, 130, 132 };
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(rgb[static_cast<size_t>(i)], expected[i]) << i;

    EXPECT_EQ(frame->SavePng("/nonexistent-dir/frame.png"), 0);
    EXPECT_EQ(SaveRgb16Png(path, pixels, 0, 2, 3), 0);
    EXPECT_EQ(SaveRgb16Png(path, pixels, 3, 2, 2), 0);
}

// Sets environment variables for one test and restores them.
class ScopedEnvironment {
public:
    // A null value unsets the variable. Each call records the state it found, even for a name that
    // was set before.
    void Set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        // The old text is copied before the variable changes, since the pointer from getenv may
        // not survive setenv. The flag tells a variable that was unset from one that was set to an
        // empty text.
        saved_.push_back({ name, old ? std::string(old) : std::string(), old != nullptr });
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        // Undone from last to first, so that a name set twice ends at its first state. If it was
        // unset and then became "1" and "2", the destructor puts back "1" and then unsets it.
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
        // Declared before the service and the output, so it is destroyed after them: the output
        // closes first, then the service goes, and only then do the variables change back.
        ScopedEnvironment env;
        env.Set("TOLVO_VIDEO", "memory");
        env.Set("TOLVO_SCREEN", "32x24");
        env.Set("TOLVO_ROTATION", "270");
        env.Set("TOLVO_FRAME_PNG", path.c_str());
        auto service = CreateSystemDisplayService();
        EXPECT_EQ(service->Angle(), Angle270);
        // TOLVO_VIDEO overrides the path the caller asks for.
        EXPECT_EQ(service->PreferredPath(DisplayPathSdl), DisplayPathMemory);
        DisplayOutput output(*service);
        ASSERT_EQ(output.Open(DisplayPathSdl), 1);
        EXPECT_EQ(output.Path(), DisplayPathMemory);
        // The quarter turn does not swap the sides: TOLVO_SCREEN gives the size of the frame
        // itself, and the saved PNG below has the same 32 x 24.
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
    // Without TOLVO_VIDEO, PreferredPath hands back the path it was given.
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
    // Everything a case creates is destroyed before the next case begins, so no setting or open
    // display carries over.
    for (const Case& c : cases) {
        ScopedEnvironment env;
        env.Set("TOLVO_VIDEO", c.video);
        // An unknown driver name makes SDL's video start fail, which stands for a machine without
        // a screen.
        env.Set("SDL_VIDEODRIVER", c.driver);
        env.Set("TOLVO_SCREEN", "16x12");
        auto service = CreateSystemDisplayService();
        // Asks the service directly, without the fallback of DisplayOutput. The frame opened here
        // is a temporary that is gone before the output opens its own.
        EXPECT_EQ(service->OpenPath(DisplayPathMemory, 0) != nullptr, c.path == DisplayPathMemory) << c.what;
        DisplayOutput output(*service);
        // Where the memory path is requested but not set, Open must move on to SDL and report that
        // path. With no working driver both paths fail, and the path stays 0.
        EXPECT_EQ(output.Open(c.requested), c.result) << c.what;
        EXPECT_EQ(output.Path(), c.path) << c.what;
        if (!c.result) {
            EXPECT_EQ(output.ErrorCode(), DisplayErrorNoAccess) << c.what;
        }
    }
}

TEST(PanelOrientation, DrmNamesAndTheSettingFirst)
{
    // Names must match exactly, including case; an unknown or empty one counts as upright.
    struct Case {
        const char* name;
        uint8_t angle;
    } names[] = { { "Normal", Angle0 },         { "Left Side Up", Angle90 }, { "Upside Down", Angle180 },
                  { "Right Side Up", Angle270 }, { "left side up", Angle0 }, { "", Angle0 } };
    for (const Case& c : names)
        EXPECT_EQ(PanelOrientationAngle(c.name), c.angle) << '"' << c.name << '"';

    // A valid setting wins over whatever the panel reports; without one the
    // panel is asked, unless a desktop turns the picture itself.
    for (bool desktop : { false, true }) {
        EXPECT_EQ(SystemDisplayAngle("0", desktop), Angle0);
        EXPECT_EQ(SystemDisplayAngle("90", desktop), Angle90);
        EXPECT_EQ(SystemDisplayAngle("4", desktop), Angle270);
    }
    // The expected value is asked from the same machine, so the test holds whatever panel is or is
    // not attached.
    EXPECT_EQ(SystemDisplayAngle("", false), DrmPanelOrientation());
    EXPECT_EQ(SystemDisplayAngle("sideways", false), DrmPanelOrientation());
    EXPECT_EQ(SystemDisplayAngle("", true), Angle0);
}

TEST(SdlDisplay, PresentsThroughTheTexturePitch)
{
    ScopedEnvironment env;
    env.Set("SDL_VIDEODRIVER", "dummy");
    SdlDisplayConfig config;
    config.width = 37; // an odd width: the texture's pitch may be padded
    config.height = 20;
    std::unique_ptr<DisplayBackend> backend = CreateSdlDisplay(config);
    if (!backend)
        GTEST_SKIP() << "SDL's dummy video driver is not available";
    RawFrame raw;
    ASSERT_EQ(backend->Lock(raw), 1);
    EXPECT_EQ(raw.width, 37);
    EXPECT_EQ(raw.height, 20);
    EXPECT_EQ(raw.xStep, 2);
    // 37 pixels of 2 bytes make 74, the least a row can take; padding may make it longer.
    EXPECT_GE(raw.yStep, 74);
    EXPECT_EQ(raw.format, RawFormat565);
    EXPECT_EQ(backend->Lock(raw), 0) << "a second lock while locked is refused";
    backend->Unlock(FrameRect {});
    backend->GrabKeys(true);
    backend->GrabKeys(false);
    EXPECT_NE(backend->WindowId(), 0u);
    EXPECT_EQ(backend->SaveShownPng("/nonexistent-dir/window.png"), 0);
}

TEST(SdlDisplay, DrawsIntoTheProgramsWindow)
{
    ScopedEnvironment env;
    env.Set("SDL_VIDEODRIVER", "dummy");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        GTEST_SKIP() << "SDL's dummy video driver is not available";
    // The window belongs to the test, as it would to a program that embeds the display. The
    // backend is only given its id.
    SDL_Window* window = SDL_CreateWindow("test", 0, 0, 30, 40, 0);
    ASSERT_NE(window, nullptr);
    {
        // The inner scope destroys the backend while the window still exists, so the check after
        // it can tell whether the backend destroyed a window it did not create.
        SdlDisplayConfig config;
        config.windowId = SDL_GetWindowID(window);
        config.angle = Angle270;
        std::unique_ptr<DisplayBackend> backend = CreateSdlDisplay(config);
        ASSERT_TRUE(backend);
        EXPECT_EQ(backend->WindowId(), SDL_GetWindowID(window));
        RawFrame raw;
        ASSERT_EQ(backend->Lock(raw), 1);
        // A quarter turn swaps the sides, so the 30 x 40 window takes a 40 x 30 frame.
        EXPECT_EQ(raw.width, 40); // the window shows the frame turned upright
        EXPECT_EQ(raw.height, 30);
        backend->Unlock(FrameRect { 0, 0, raw.width, raw.height });
    }
    EXPECT_EQ(SDL_GetWindowFromID(SDL_GetWindowID(window)), window) << "the window stays the caller's";
    SDL_DestroyWindow(window);

    // An id that matches no window must fail instead of opening a new window.
    SdlDisplayConfig missing;
    missing.windowId = 999999;
    EXPECT_FALSE(CreateSdlDisplay(missing));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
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
    // SaveShownPng writes the picture as the window shows it, already turned, so its size is 32 x
    // 24 and not the frame's 24 x 32.
    ASSERT_EQ(output.Backend()->SaveShownPng(path), 1);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb = ReadPngRgb(path, w, h);
    std::filesystem::remove(path);
    ASSERT_EQ(w, 32u);
    ASSERT_EQ(h, 24u);
    // Every row is checked, at every fifth column; only row 0 may be red.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; x += 5) {
            const uint8_t* p = &rgb[(y * w + x) * 3];
            const bool red = y == 0;
            ASSERT_EQ(p[0], red ? 255 : 0) << x << "," << y;
            ASSERT_EQ(p[2], red ? 0 : 255) << x << "," << y;
        }
    EXPECT_EQ(output.Present(), 1);
    // Present must refuse while suspended and work again after Resume, without reopening the
    // output.
    output.Suspend();
    EXPECT_EQ(output.Present(), 0);
    output.Resume();
    EXPECT_EQ(output.Present(), 1);
}

} // namespace
} // namespace tolvo
