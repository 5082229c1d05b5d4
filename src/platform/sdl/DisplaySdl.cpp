#include "platform/sdl/DisplaySdl.h"

#include <SDL.h>

#include <algorithm>
#include <vector>

#include "platform/sim/DisplayMemory.h"

namespace tolvo {

namespace {

// SDL's video subsystem, started and stopped with the object (SDL counts).
class SdlVideo {
public:
    SdlVideo() : started_(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) { }
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;
    ~SdlVideo()
    {
        if (started_)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    bool Started() const { return started_; }

private:
    bool started_;
};

struct WindowDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct RendererDeleter {
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct TextureDeleter {
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
using WindowPtr = std::unique_ptr<SDL_Window, WindowDeleter>;
using RendererPtr = std::unique_ptr<SDL_Renderer, RendererDeleter>;
using TexturePtr = std::unique_ptr<SDL_Texture, TextureDeleter>;

bool TurnsAxes(uint8_t angle)
{
    return angle == Angle90 || angle == Angle270;
}

// Clockwise degrees that show a frame of the angle upright: screen pixel
// (sx, sy) is frame pixel (sy, H - 1 - sx) at angle 1, so the frame turns a
// quarter clockwise; angle 4 the other way.
double UprightRotation(uint8_t angle)
{
    if (angle == Angle90)
        return 90.0;
    if (angle == Angle270)
        return 270.0;
    return 0.0;
}

class SdlDisplay final : public DisplayBackend {
public:
    // Members are released in reverse order: texture, renderer, window, video.
    SdlVideo video;
    WindowPtr ownWindow;          // the window made here, if any
    SDL_Window* window = nullptr; // the window drawn into: ours or the program's
    RendererPtr renderer;
    TexturePtr texture;
    int32_t width = 0;
    int32_t height = 0;
    double rotation = 0.0;
    bool fullScreen = false;
    bool locked = false;

    ~SdlDisplay() override
    {
        if (locked && texture)
            SDL_UnlockTexture(texture.get());
    }

    int Lock(RawFrame& raw) override
    {
        if (locked)
            return 0;
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture.get(), nullptr, &pixels, &pitch) != 0 || !pixels)
            return 0;
        locked = true;
        raw.origin = static_cast<uint8_t*>(pixels);
        raw.width = width;
        raw.height = height;
        raw.xStep = 2;
        raw.yStep = pitch;
        raw.bitsPerPixel = 16;
        raw.format = RawFormat565;
        return 1;
    }

    void Unlock(bool show) override
    {
        if (!locked)
            return;
        SDL_UnlockTexture(texture.get());
        locked = false;
        if (!show)
            return;
        Render();
        SDL_RenderPresent(renderer.get());
    }

    // Draws the texture into the renderer's back buffer, turned upright.
    void Render()
    {
        SDL_SetRenderDrawColor(renderer.get(), 0, 0, 0, 255);
        SDL_RenderClear(renderer.get());
        int logicalW = TurnsAxes(angleShown) ? height : width;
        int logicalH = TurnsAxes(angleShown) ? width : height;
        SDL_Rect target { (logicalW - width) / 2, (logicalH - height) / 2, width, height };
        SDL_RenderCopyEx(renderer.get(), texture.get(), nullptr, &target, rotation, nullptr, SDL_FLIP_NONE);
    }

    int SaveShownPng(const std::string& path) override
    {
        if (locked)
            return 0;
        int w = 0, h = 0;
        if (SDL_GetRendererOutputSize(renderer.get(), &w, &h) != 0 || w <= 0 || h <= 0)
            return 0;
        // The renderer's contents are undefined after presenting, so draw again and read that.
        Render();
        std::vector<uint16_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
        int read = SDL_RenderReadPixels(renderer.get(), nullptr, SDL_PIXELFORMAT_RGB565, pixels.data(), w * 2);
        SDL_RenderPresent(renderer.get());
        if (read != 0)
            return 0;
        return SaveRgb16Png(path, pixels.data(), w, h, static_cast<size_t>(w));
    }

    void GrabKeys(bool grab) override
    {
        // Only a full-screen player takes the keyboard; a desktop window leaves
        // the desktop's shortcuts alone.
        if (fullScreen && window)
            SDL_SetWindowKeyboardGrab(window, grab ? SDL_TRUE : SDL_FALSE);
    }

    uint32_t WindowId() const override { return window ? SDL_GetWindowID(window) : 0; }

    uint8_t angleShown = Angle0;
};

} // namespace

std::unique_ptr<DisplayBackend> CreateSdlDisplay(const SdlDisplayConfig& config)
{
    auto display = std::make_unique<SdlDisplay>();
    if (!display->video.Started())
        return nullptr;
    // Whole pixels when the window is larger than the frame.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");

    SDL_Window* given = config.windowId ? SDL_GetWindowFromID(config.windowId) : nullptr;
    if (config.windowId && !given)
        return nullptr;
    const bool fullScreen = given ? (SDL_GetWindowFlags(given) & SDL_WINDOW_FULLSCREEN) != 0
                                  : config.width <= 0 || config.height <= 0;
    int32_t width = config.width;
    int32_t height = config.height;
    if ((width <= 0 || height <= 0) && given && !fullScreen) {
        // A desktop window of the program's: the frame is the window, upright.
        int w = 0, h = 0;
        SDL_GetWindowSize(given, &w, &h);
        width = TurnsAxes(config.angle) ? h : w;
        height = TurnsAxes(config.angle) ? w : h;
    }
    if (width <= 0 || height <= 0) {
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w <= 0 || mode.h <= 0)
            return nullptr;
        width = mode.w;
        height = mode.h;
    }
    display->width = width;
    display->height = height;
    display->fullScreen = fullScreen;
    if (!fullScreen) {
        display->angleShown = config.angle;
        display->rotation = UprightRotation(config.angle);
    }

    int windowW = TurnsAxes(display->angleShown) ? height : width;
    int windowH = TurnsAxes(display->angleShown) ? width : height;
    if (given) {
        display->window = given;
    } else {
        Uint32 flags = SDL_WINDOW_SHOWN | (fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE);
        display->ownWindow.reset(SDL_CreateWindow(config.title ? config.title : "", SDL_WINDOWPOS_CENTERED,
                                                  SDL_WINDOWPOS_CENTERED, windowW, windowH, flags));
        display->window = display->ownWindow.get();
    }
    if (!display->window)
        return nullptr;
    display->renderer.reset(SDL_CreateRenderer(display->window, -1, SDL_RENDERER_PRESENTVSYNC));
    if (!display->renderer)
        display->renderer.reset(SDL_CreateRenderer(display->window, -1, 0));
    if (!display->renderer)
        return nullptr;
    SDL_RenderSetLogicalSize(display->renderer.get(), windowW, windowH);
    display->texture.reset(SDL_CreateTexture(display->renderer.get(), SDL_PIXELFORMAT_RGB565,
                                             SDL_TEXTUREACCESS_STREAMING, width, height));
    if (!display->texture)
        return nullptr;
    return display;
}

} // namespace tolvo
