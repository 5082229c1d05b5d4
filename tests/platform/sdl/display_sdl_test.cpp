// The SDL display on SDL's dummy video driver: the frame shown upright and
// scaled in the window, through the window surface or the renderer, and only
// the written part converted; the frame's pitch, and a window the program
// made itself.

#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sdl/DisplaySdl.h"

#include "../../support/PngImage.h"
#include "../../support/TestFolders.h"

namespace tolvo {
namespace {

using test::ScopedEnvironment;

// SDL's dummy video driver for one test, and SDL's video started around it
// so that windows made by the display can be looked up.
class DummyVideo {
public:
    DummyVideo()
    {
        const char* old = std::getenv("SDL_VIDEODRIVER");
        hadDriver_ = old != nullptr;
        oldDriver_ = old ? old : "";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        started_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    ~DummyVideo()
    {
        if (started_)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (hadDriver_)
            setenv("SDL_VIDEODRIVER", oldDriver_.c_str(), 1);
        else
            unsetenv("SDL_VIDEODRIVER");
    }
    bool Started() const { return started_; }

private:
    bool started_ = false;
    bool hadDriver_ = false;
    std::string oldDriver_;
};

// A 5-6-5 value for frame pixel (x, y), distinct for frames up to 32 x 64.
uint16_t FramePixel(int32_t x, int32_t y) { return static_cast<uint16_t>(x << 11 | y << 5 | 0x10); }

std::unique_ptr<DisplayBackend> OpenFrame(int32_t width, int32_t height, uint8_t angle, SdlPresenter presenter)
{
    SdlDisplayConfig config;
    config.width = width;
    config.height = height;
    config.angle = angle;
    config.presenter = presenter;
    return CreateSdlDisplay(config);
}

// Writes FramePixel into the whole frame and shows it.
void ShowNumberedFrame(DisplayBackend& backend)
{
    RawFrame raw;
    ASSERT_EQ(backend.Lock(raw), 1);
    for (int32_t y = 0; y < raw.height; ++y)
        for (int32_t x = 0; x < raw.width; ++x) {
            const uint16_t value = FramePixel(x, y);
            std::memcpy(raw.origin + y * raw.yStep + x * raw.xStep, &value, 2);
        }
    backend.Unlock(FrameRect { 0, 0, raw.width, raw.height });
}

// What the window shows, as 5-6-5 values, read back from the PNG the
// backend saves.
std::vector<uint16_t> ShownPixels(DisplayBackend& backend, int& width, int& height)
{
    const std::string path = test::TempPngPath("tolvo-sdl");
    if (!backend.SaveShownPng(path))
        return {};
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> rgb = test::ReadPngRgb(path, w, h);
    std::filesystem::remove(path);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    std::vector<uint16_t> pixels;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        pixels.push_back(static_cast<uint16_t>((rgb[i] >> 3) << 11 | (rgb[i + 1] >> 2) << 5 | rgb[i + 2] >> 3));
    return pixels;
}

TEST(SdlDisplay, ShowsTheFrameUprightAndScaledWithWholePixels)
{
    DummyVideo video;
    if (!video.Started())
        GTEST_SKIP() << "SDL's dummy video driver is not available";
    struct Probe {
        int wx, wy; // a window pixel
        int32_t fx, fy; // the frame pixel it shows; fx -1: black
    };
    struct Case {
        const char* what;
        uint8_t angle;
        SdlPresenter presenter;
        int windowW, windowH; // 0: the size the display made
        int shownW, shownH;
        std::vector<Probe> probes;
    } cases[] = {
        { "upright", Angle0, SdlPresenter::WindowSurface, 0, 0, 5, 3,
            { { 0, 0, 0, 0 }, { 4, 0, 4, 0 }, { 0, 2, 0, 2 }, { 3, 1, 3, 1 } } },
        // Turned a quarter clockwise: the frame's top-left pixel is at the window's top right.
        { "angle 1", Angle90, SdlPresenter::WindowSurface, 0, 0, 3, 5,
            { { 2, 0, 0, 0 }, { 0, 0, 0, 2 }, { 2, 4, 4, 0 }, { 0, 4, 4, 2 }, { 1, 3, 3, 1 } } },
        { "angle 4", Angle270, SdlPresenter::WindowSurface, 0, 0, 3, 5,
            { { 0, 4, 0, 0 }, { 2, 4, 0, 2 }, { 0, 0, 4, 0 }, { 1, 1, 3, 1 } } },
        { "twice the size", Angle0, SdlPresenter::WindowSurface, 10, 6, 10, 6,
            { { 0, 0, 0, 0 }, { 1, 1, 0, 0 }, { 2, 1, 1, 0 }, { 9, 5, 4, 2 }, { 7, 2, 3, 1 } } },
        // Scale 2 (the height allows no more), centred: 3 black columns each side.
        { "a wider window", Angle0, SdlPresenter::WindowSurface, 16, 6, 16, 6,
            { { 0, 0, -1, 0 }, { 2, 5, -1, 0 }, { 3, 0, 0, 0 }, { 12, 5, 4, 2 }, { 13, 0, -1, 0 }, { 15, 5, -1, 0 } } },
        { "turned and enlarged", Angle90, SdlPresenter::WindowSurface, 6, 10, 6, 10,
            { { 5, 0, 0, 0 }, { 4, 1, 0, 0 }, { 0, 0, 0, 2 }, { 0, 9, 4, 2 } } },
        { "through the renderer", Angle90, SdlPresenter::Renderer, 0, 0, 3, 5,
            { { 2, 0, 0, 0 }, { 0, 0, 0, 2 }, { 2, 4, 4, 0 }, { 1, 3, 3, 1 } } },
    };
    for (const Case& c : cases) {
        std::unique_ptr<DisplayBackend> backend = OpenFrame(5, 3, c.angle, c.presenter);
        ASSERT_TRUE(backend) << c.what << ": " << SDL_GetError();
        if (c.windowW > 0)
            SDL_SetWindowSize(SDL_GetWindowFromID(backend->WindowId()), c.windowW, c.windowH);
        ShowNumberedFrame(*backend);
        int w = 0, h = 0;
        const std::vector<uint16_t> shown = ShownPixels(*backend, w, h);
        ASSERT_EQ(w, c.shownW) << c.what;
        ASSERT_EQ(h, c.shownH) << c.what;
        ASSERT_EQ(shown.size(), static_cast<size_t>(w * h)) << c.what;
        for (const Probe& p : c.probes) {
            const uint16_t expected = p.fx < 0 ? 0 : FramePixel(p.fx, p.fy);
            EXPECT_EQ(shown[static_cast<size_t>(p.wy * w + p.wx)], expected)
                << c.what << ": window " << p.wx << "," << p.wy;
        }
    }
}

TEST(SdlDisplay, ShrinksAFrameLargerThanTheWindowToFit)
{
    DummyVideo video;
    if (!video.Started())
        GTEST_SKIP() << "SDL's dummy video driver is not available";
    std::unique_ptr<DisplayBackend> backend = OpenFrame(8, 4, Angle0, SdlPresenter::WindowSurface);
    ASSERT_TRUE(backend);
    SDL_SetWindowSize(SDL_GetWindowFromID(backend->WindowId()), 4, 4);
    ShowNumberedFrame(*backend);
    int w = 0, h = 0;
    const std::vector<uint16_t> shown = ShownPixels(*backend, w, h);
    ASSERT_EQ(shown.size(), 16u);
    // Half the size, one black row above and below: every other frame pixel.
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(shown[static_cast<size_t>(x)], 0) << x;
        EXPECT_EQ(shown[static_cast<size_t>(4 + x)], FramePixel(2 * x, 0)) << x;
        EXPECT_EQ(shown[static_cast<size_t>(8 + x)], FramePixel(2 * x, 2)) << x;
        EXPECT_EQ(shown[static_cast<size_t>(12 + x)], 0) << x;
    }
}

// The window surface's pixel at (x, y), as stored.
uint32_t SurfacePixel(SDL_Surface* surface, int x, int y)
{
    uint32_t value = 0;
    std::memcpy(&value,
        static_cast<uint8_t*>(surface->pixels) + y * surface->pitch + x * surface->format->BytesPerPixel,
        surface->format->BytesPerPixel);
    return value;
}

TEST(SdlDisplay, ConvertsAndShowsOnlyTheWrittenPart)
{
    DummyVideo video;
    if (!video.Started())
        GTEST_SKIP() << "SDL's dummy video driver is not available";
    struct Case {
        const char* what;
        uint8_t angle;
        FrameRect written;
        SDL_Rect changed; // in the window
    } cases[] = {
        { "one row", Angle0, { 0, 1, 6, 1 }, { 0, 1, 6, 1 } },
        { "two rows", Angle0, { 0, 2, 6, 2 }, { 0, 2, 6, 2 } },
        { "a row, turned", Angle90, { 0, 1, 6, 1 }, { 2, 0, 1, 6 } },
        { "a row, turned back", Angle270, { 0, 1, 6, 1 }, { 1, 0, 1, 6 } },
        { "nothing", Angle0, {}, { 0, 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        std::unique_ptr<DisplayBackend> backend = OpenFrame(6, 4, c.angle, SdlPresenter::WindowSurface);
        ASSERT_TRUE(backend) << c.what;
        ShowNumberedFrame(*backend);
        SDL_Surface* surface = SDL_GetWindowSurface(SDL_GetWindowFromID(backend->WindowId()));
        ASSERT_NE(surface, nullptr);
        // A mark in every window pixel; whatever the next show converts loses it.
        constexpr uint32_t Mark = 0x00ABCDEF;
        SDL_FillRect(surface, nullptr, Mark);

        RawFrame raw;
        ASSERT_EQ(backend->Lock(raw), 1);
        std::memset(raw.origin, 0xFF, static_cast<size_t>(raw.yStep) * static_cast<size_t>(raw.height));
        backend->Unlock(c.written);

        const uint32_t white = SDL_MapRGB(surface->format, 255, 255, 255);
        for (int y = 0; y < surface->h; ++y)
            for (int x = 0; x < surface->w; ++x) {
                const bool inside = x >= c.changed.x && x < c.changed.x + c.changed.w && y >= c.changed.y
                    && y < c.changed.y + c.changed.h;
                EXPECT_EQ(SurfacePixel(surface, x, y), inside ? white : Mark) << c.what << ": " << x << "," << y;
            }
    }
}

TEST(SdlDisplay, AResizedWindowIsDrawnWhole)
{
    DummyVideo video;
    if (!video.Started())
        GTEST_SKIP() << "SDL's dummy video driver is not available";
    std::unique_ptr<DisplayBackend> backend = OpenFrame(4, 2, Angle0, SdlPresenter::WindowSurface);
    ASSERT_TRUE(backend);
    ShowNumberedFrame(*backend);
    SDL_Window* window = SDL_GetWindowFromID(backend->WindowId());
    SDL_SetWindowSize(window, 8, 6);
    // One row written; the new surface gets the whole frame, doubled, with
    // a black row above and below.
    RawFrame raw;
    ASSERT_EQ(backend->Lock(raw), 1);
    backend->Unlock(FrameRect { 0, 1, 4, 1 });
    int w = 0, h = 0;
    const std::vector<uint16_t> shown = ShownPixels(*backend, w, h);
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 6);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(shown[static_cast<size_t>(x)], 0) << x;
        EXPECT_EQ(shown[static_cast<size_t>(8 + x)], FramePixel(x / 2, 0)) << x;
        EXPECT_EQ(shown[static_cast<size_t>(32 + x)], FramePixel(x / 2, 1)) << x;
        EXPECT_EQ(shown[static_cast<size_t>(40 + x)], 0) << x;
    }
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
    SDL_Window* window = SDL_CreateWindow("test", 0, 0, 30, 40, 0);
    ASSERT_NE(window, nullptr);
    {
        SdlDisplayConfig config;
        config.windowId = SDL_GetWindowID(window);
        config.angle = Angle270;
        std::unique_ptr<DisplayBackend> backend = CreateSdlDisplay(config);
        ASSERT_TRUE(backend);
        EXPECT_EQ(backend->WindowId(), SDL_GetWindowID(window));
        RawFrame raw;
        ASSERT_EQ(backend->Lock(raw), 1);
        EXPECT_EQ(raw.width, 40); // the window shows the frame turned upright
        EXPECT_EQ(raw.height, 30);
        backend->Unlock(FrameRect { 0, 0, raw.width, raw.height });
    }
    EXPECT_EQ(SDL_GetWindowFromID(SDL_GetWindowID(window)), window) << "the window stays the caller's";
    SDL_DestroyWindow(window);

    SdlDisplayConfig missing;
    missing.windowId = 999999;
    EXPECT_FALSE(CreateSdlDisplay(missing));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The program's desktop window, resized: the display tells the frame it
// would open with now, and opened again it has the window's new size
// whatever TOLVO_SCREEN asked for at start.
TEST(SdlDisplay, TheFrameOfTheProgramsWindowFollowsItsSize)
{
    ScopedEnvironment env;
    env.Set("SDL_VIDEODRIVER", "dummy");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        GTEST_SKIP() << "SDL's dummy video driver is not available";
    SDL_Window* window = SDL_CreateWindow("test", 0, 0, 48, 64, SDL_WINDOW_RESIZABLE);
    ASSERT_NE(window, nullptr);
    {
        SdlDisplayConfig config;
        config.windowId = SDL_GetWindowID(window);
        config.width = 480; // the start's size, no longer the window's
        config.height = 640;
        std::unique_ptr<DisplayBackend> backend = CreateSdlDisplay(config);
        ASSERT_TRUE(backend);
        int32_t width = 0, height = 0;
        ASSERT_EQ(backend->CurrentSize(width, height), 1);
        EXPECT_EQ(width, 48);
        EXPECT_EQ(height, 64);
        SDL_SetWindowSize(window, 80, 60);
        ASSERT_EQ(backend->CurrentSize(width, height), 1);
        EXPECT_EQ(width, 80);
        EXPECT_EQ(height, 60);
        backend = CreateSdlDisplay(config);
        ASSERT_TRUE(backend);
        RawFrame raw;
        ASSERT_EQ(backend->Lock(raw), 1);
        EXPECT_EQ(raw.width, 80);
        EXPECT_EQ(raw.height, 60);
        backend->Unlock(FrameRect {});
    }
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
} // namespace tolvo
