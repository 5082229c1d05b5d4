#include "platform/sdl/DisplaySdl.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sim/DisplayMemory.h"

namespace tolvo {

namespace {

// SDL's video subsystem, started and stopped with the object (SDL counts).
class SdlVideo {
public:
    SdlVideo()
        : started_((ChooseSdlVideoDriver(), SDL_InitSubSystem(SDL_INIT_VIDEO) == 0))
    {
    }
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

bool TurnsAxes(uint8_t angle) { return angle == Angle90 || angle == Angle270; }

// The frame the program writes: width x height dense 5-6-5 pixels.
struct FramePixels {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint16_t> pixels;
};

// Where the frame lands in a window: turned upright, scaled to fit (whole
// pixels when it is larger than the frame) and centred. Window pixel
// (area.x + dx, area.y + dy) shows frame pixel rowOffset[dy] + columnOffset[dx].
//
// Upright means: at angle 1 window pixel (sx, sy) is frame pixel
// (sy, H - 1 - sx), the frame turned a quarter clockwise; at angle 4 the
// other way.
class Placement {
public:
    void Fit(int32_t frameW, int32_t frameH, uint8_t angle, int windowW, int windowH)
    {
        frameW_ = frameW;
        frameH_ = frameH;
        angle_ = TurnsAxes(angle) ? angle : Angle0;
        const int64_t uprightW = TurnsAxes(angle_) ? frameH : frameW;
        const int64_t uprightH = TurnsAxes(angle_) ? frameW : frameH;
        const int64_t scale = std::min(windowW / uprightW, windowH / uprightH);
        int64_t w = uprightW * scale, h = uprightH * scale;
        if (scale < 1) { // shrunk to fit, keeping the shape
            if (int64_t { windowW } * uprightH <= int64_t { windowH } * uprightW) {
                w = windowW;
                h = std::max<int64_t>(1, uprightH * windowW / uprightW);
            } else {
                h = windowH;
                w = std::max<int64_t>(1, uprightW * windowH / uprightH);
            }
        }
        area = SDL_Rect { static_cast<int>((windowW - w) / 2), static_cast<int>((windowH - h) / 2), static_cast<int>(w),
            static_cast<int>(h) };
        columnUpright_.resize(static_cast<size_t>(w));
        rowUpright_.resize(static_cast<size_t>(h));
        columnOffset.resize(static_cast<size_t>(w));
        rowOffset.resize(static_cast<size_t>(h));
        for (int64_t dx = 0; dx < w; ++dx) {
            const int32_t ux = static_cast<int32_t>(dx * uprightW / w);
            columnUpright_[static_cast<size_t>(dx)] = ux;
            columnOffset[static_cast<size_t>(dx)] = ColumnOffset(ux);
        }
        for (int64_t dy = 0; dy < h; ++dy) {
            const int32_t uy = static_cast<int32_t>(dy * uprightH / h);
            rowUpright_[static_cast<size_t>(dy)] = uy;
            rowOffset[static_cast<size_t>(dy)] = RowOffset(uy);
        }
    }

    // The window rectangle that shows the frame rectangle; empty when it
    // covers no window pixel.
    SDL_Rect Cover(const FrameRect& r) const
    {
        // The corners are inclusive, and turning mirrors one axis, so its two ends change places.
        // In a frame 4 wide and 3 high at Angle90, the last row y = 2 becomes upright column 3 - 1
        // - 2 = 0, the left edge.
        const int32_t x0 = r.x, x1 = r.x + r.width - 1, y0 = r.y, y1 = r.y + r.height - 1;
        int32_t ux0 = x0, ux1 = x1, uy0 = y0, uy1 = y1;
        if (angle_ == Angle90) {
            ux0 = frameH_ - 1 - y1;
            ux1 = frameH_ - 1 - y0;
            uy0 = x0;
            uy1 = x1;
        } else if (angle_ == Angle270) {
            ux0 = y0;
            ux1 = y1;
            uy0 = frameW_ - 1 - x1;
            uy1 = frameW_ - 1 - x0;
        }
        // A shrunk picture leaves some frame pixels out: at half size a rectangle holding only
        // column 1 falls between the shown columns 0 and 2, and its span is empty.
        const auto [left, right] = Span(columnUpright_, ux0, ux1);
        const auto [top, bottom] = Span(rowUpright_, uy0, uy1);
        return SDL_Rect { area.x + left, area.y + top, right - left, bottom - top };
    }

    SDL_Rect area {};
    std::vector<size_t> columnOffset;
    std::vector<size_t> rowOffset;

private:
    // The window column's share of the frame index. After a quarter turn a step sideways in the
    // window is a step of a whole frame row, hence the factor frameW_. In a 4 x 3 frame at Angle90
    // column 0 gives (3 - 1 - 0) * 4 = 8, the first pixel of the last row.
    size_t ColumnOffset(int32_t ux) const
    {
        if (angle_ == Angle90)
            return static_cast<size_t>(frameH_ - 1 - ux) * static_cast<size_t>(frameW_);
        if (angle_ == Angle270)
            return static_cast<size_t>(ux) * static_cast<size_t>(frameW_);
        return static_cast<size_t>(ux);
    }
    // The other share of the index. After a quarter turn, moving down the window moves along a
    // frame row, so no factor is needed; at Angle270 the top starts at the frame's right edge.
    size_t RowOffset(int32_t uy) const
    {
        if (angle_ == Angle90)
            return static_cast<size_t>(uy);
        if (angle_ == Angle270)
            return static_cast<size_t>(frameW_ - 1 - uy);
        return static_cast<size_t>(uy) * static_cast<size_t>(frameW_);
    }
    // The indices [first, end) whose upright coordinate lies in low..high.
    static std::pair<int, int> Span(const std::vector<int32_t>& upright, int32_t low, int32_t high)
    {
        const auto first = std::lower_bound(upright.begin(), upright.end(), low);
        const auto end = std::upper_bound(first, upright.end(), high);
        return { static_cast<int>(first - upright.begin()), static_cast<int>(end - upright.begin()) };
    }

    int32_t frameW_ = 0;
    int32_t frameH_ = 0;
    uint8_t angle_ = Angle0;
    std::vector<int32_t> columnUpright_;
    std::vector<int32_t> rowUpright_;
};

// One 5-6-5 pixel in a surface's pixel format, through a table per channel.
class PixelMapping {
public:
    // False for formats without separate channels (palettes).
    bool Prepare(const SDL_PixelFormat& format)
    {
        if (format.BytesPerPixel < 2 || format.BytesPerPixel > 4 || format.palette)
            return false;
        bytes = format.BytesPerPixel;
        auto channel = [](uint32_t value8, uint8_t loss, uint8_t shift) { return (value8 >> loss) << shift; };
        for (uint32_t v = 0; v < 32; ++v) {
            // The top bits are repeated below so that full intensity stays full: 31 gives 248 | 7
            // = 255. The format's loss then drops the bits it has no room for, and a 5-bit channel
            // gets v back.
            const uint32_t value8 = v << 3 | v >> 2;
            // The alpha bits go into the red table only; as Map uses one red entry for each pixel,
            // that is enough to make it opaque.
            red_[v] = channel(value8, format.Rloss, format.Rshift) | format.Amask;
            blue_[v] = channel(value8, format.Bloss, format.Bshift);
        }
        for (uint32_t v = 0; v < 64; ++v)
            green_[v] = channel(v << 2 | v >> 4, format.Gloss, format.Gshift);
        return true;
    }
    uint32_t Map(uint16_t p) const { return red_[p >> 11] | green_[(p >> 5) & 0x3F] | blue_[p & 0x1F]; }

    int bytes = 0;

private:
    uint32_t red_[32] {};
    uint32_t green_[64] {};
    uint32_t blue_[32] {};
};

// How a frame reaches the window. Show expects a rectangle that is not empty and lies inside the
// frame, which Unlock sees to.
class Presenter {
public:
    virtual ~Presenter() = default;
    // Shows the written part of the frame.
    virtual void Show(const FramePixels& frame, const FrameRect& written) = 0;
    // Saves what the window shows as a PNG; 0 when it cannot.
    virtual int SavePng(const std::string& path) = 0;
};

// Converts the written rows into the window's own surface (shared memory
// on X11) and hands SDL just that rectangle.
class SurfacePresenter final : public Presenter {
public:
    SurfacePresenter(SDL_Window* window, uint8_t angle)
        : window_(window)
        , angle_(angle)
    {
    }

    // False when the window has no surface of a usable format.
    bool Start() { return SDL_GetWindowSurface(window_) && Prepare(SDL_GetWindowSurface(window_)); }

    void Show(const FramePixels& frame, const FrameRect& written) override
    {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface)
            return;
        FrameRect part = written;
        bool whole = false;
        if (surface != surface_ || surface->w != surfaceW_ || surface->h != surfaceH_ || frame.width != frameW_
            || frame.height != frameH_) {
            // A new surface (the window was resized): everything again.
            if (!Prepare(surface))
                return;
            placement_.Fit(frame.width, frame.height, angle_, surface->w, surface->h);
            frameW_ = frame.width;
            frameH_ = frame.height;
            part = FrameRect { 0, 0, frame.width, frame.height };
            whole = true;
        }
        const SDL_Rect target = placement_.Cover(part);
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
            surface_ = nullptr; // drawn whole the next time
            return;
        }
        if (whole)
            SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        Convert(frame, surface, target);
        if (SDL_MUSTLOCK(surface))
            SDL_UnlockSurface(surface);
        const SDL_Rect everything { 0, 0, surface->w, surface->h };
        if (whole || (target.w > 0 && target.h > 0))
            SDL_UpdateWindowSurfaceRects(window_, whole ? &everything : &target, 1);
    }

    int SavePng(const std::string& path) override
    {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface || surface->w <= 0 || surface->h <= 0)
            return 0;
        std::vector<uint16_t> pixels(static_cast<size_t>(surface->w) * static_cast<size_t>(surface->h));
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0)
            return 0;
        const int converted = SDL_ConvertPixels(surface->w, surface->h, surface->format->format, surface->pixels,
            surface->pitch, SDL_PIXELFORMAT_RGB565, pixels.data(), surface->w * 2);
        if (SDL_MUSTLOCK(surface))
            SDL_UnlockSurface(surface);
        if (converted != 0)
            return 0;
        return SaveRgb16Png(path, pixels.data(), surface->w, surface->h, static_cast<size_t>(surface->w));
    }

private:
    // Records the surface for the comparison in Show. An unusable format leaves the old record in
    // place.
    bool Prepare(SDL_Surface* surface)
    {
        if (!mapping_.Prepare(*surface->format))
            return false;
        surface_ = surface;
        surfaceW_ = surface->w;
        surfaceH_ = surface->h;
        return true;
    }

    template <class Store>
    void ConvertRows(const FramePixels& frame, SDL_Surface* surface, const SDL_Rect& target, Store store) const
    {
        const SDL_Rect& area = placement_.area;
        for (int y = target.y; y < target.y + target.h; ++y) {
            const uint16_t* source = frame.pixels.data() + placement_.rowOffset[static_cast<size_t>(y - area.y)];
            uint8_t* out = static_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch
                + static_cast<ptrdiff_t>(target.x) * mapping_.bytes;
            const size_t* column = placement_.columnOffset.data() + (target.x - area.x);
            for (int x = 0; x < target.w; ++x, out += mapping_.bytes)
                store(out, mapping_.Map(source[column[x]]));
        }
    }

    void Convert(const FramePixels& frame, SDL_Surface* surface, const SDL_Rect& target) const
    {
        if (target.w <= 0 || target.h <= 0)
            return;
        switch (mapping_.bytes) {
        case 4:
            ConvertRows(frame, surface, target, [](uint8_t* out, uint32_t v) { std::memcpy(out, &v, 4); });
            break;
        case 2:
            ConvertRows(frame, surface, target, [](uint8_t* out, uint32_t v) {
                const uint16_t v16 = static_cast<uint16_t>(v);
                std::memcpy(out, &v16, 2);
            });
            break;
        default: // three bytes, in memory order of the host
            ConvertRows(frame, surface, target, [](uint8_t* out, uint32_t v) {
                // Drops the unused highest byte, which comes last in memory on a little-endian
                // host and first on a big-endian one.
                const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&v);
                out[0] = bytes[SDL_BYTEORDER == SDL_LIL_ENDIAN ? 0 : 1];
                out[1] = bytes[SDL_BYTEORDER == SDL_LIL_ENDIAN ? 1 : 2];
                out[2] = bytes[SDL_BYTEORDER == SDL_LIL_ENDIAN ? 2 : 3];
            });
            break;
        }
    }

    SDL_Window* window_;
    uint8_t angle_;
    SDL_Surface* surface_ = nullptr;
    int surfaceW_ = 0;
    int surfaceH_ = 0;
    int32_t frameW_ = 0;
    int32_t frameH_ = 0;
    PixelMapping mapping_;
    Placement placement_;
};

// Uploads the written rows into a texture and draws it with SDL's renderer
// (GL on a console). Draws only when a part was written.
class RendererPresenter final : public Presenter {
public:
    RendererPresenter(SDL_Window* window, uint8_t angle)
        : window_(window)
        , angle_(TurnsAxes(angle) ? angle : Angle0)
    {
    }

    bool Start(int32_t width, int32_t height)
    {
        // Whole pixels when the window is larger than the frame.
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
        // Waiting for the vertical blank is preferred but not required: when that fails, a second
        // try goes without it.
        renderer_.reset(SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC));
        if (!renderer_)
            renderer_.reset(SDL_CreateRenderer(window_, -1, 0));
        if (!renderer_)
            return false;
        const int uprightW = TurnsAxes(angle_) ? height : width;
        const int uprightH = TurnsAxes(angle_) ? width : height;
        // SDL scales and centres this logical area in the window, so Render can work in upright
        // frame pixels whatever the window's size.
        SDL_RenderSetLogicalSize(renderer_.get(), uprightW, uprightH);
        // Created after the hint above, which SDL reads when it makes a texture. The texture keeps
        // the frame's own shape; the turn comes in Render.
        texture_.reset(
            SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, width, height));
        width_ = width;
        height_ = height;
        return texture_ != nullptr;
    }

    void Show(const FramePixels& frame, const FrameRect& written) override
    {
        const SDL_Rect part { written.x, written.y, written.width, written.height };
        // Points at the rectangle's first pixel within the whole frame; the pitch of a full frame
        // row then steps over the pixels beside it.
        const uint16_t* first = frame.pixels.data() + static_cast<size_t>(written.y) * frame.width + written.x;
        if (SDL_UpdateTexture(texture_.get(), &part, first, frame.width * 2) != 0)
            return;
        // The back buffer need not keep its contents after a present, so the whole texture is
        // drawn even for a small part.
        Render();
        SDL_RenderPresent(renderer_.get());
    }

    int SavePng(const std::string& path) override
    {
        int w = 0, h = 0;
        if (SDL_GetRendererOutputSize(renderer_.get(), &w, &h) != 0 || w <= 0 || h <= 0)
            return 0;
        // The renderer's contents are undefined after presenting, so draw again and read that.
        Render();
        std::vector<uint16_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
        const int read = SDL_RenderReadPixels(renderer_.get(), nullptr, SDL_PIXELFORMAT_RGB565, pixels.data(), w * 2);
        SDL_RenderPresent(renderer_.get());
        if (read != 0)
            return 0;
        return SaveRgb16Png(path, pixels.data(), w, h, static_cast<size_t>(w));
    }

private:
    // Draws the texture into the renderer's back buffer, turned upright.
    void Render()
    {
        SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
        SDL_RenderClear(renderer_.get());
        const int uprightW = TurnsAxes(angle_) ? height_ : width_;
        const int uprightH = TurnsAxes(angle_) ? width_ : height_;
        // SDL turns the copy about the centre of target, so target keeps the unturned shape and
        // shares only its centre with the upright area. For a 480 x 640 frame at Angle90 the area
        // is 640 x 480 and target is (80, -80, 480, 640), which covers the area exactly once
        // turned.
        const SDL_Rect target { (uprightW - width_) / 2, (uprightH - height_) / 2, width_, height_ };
        const double degrees = angle_ == Angle90 ? 90.0 : angle_ == Angle270 ? 270.0 : 0.0;
        SDL_RenderCopyEx(renderer_.get(), texture_.get(), nullptr, &target, degrees, nullptr, SDL_FLIP_NONE);
    }

    SDL_Window* window_;
    uint8_t angle_;
    int width_ = 0;
    int height_ = 0;
    // Released before the window: texture, then renderer.
    RendererPtr renderer_;
    TexturePtr texture_;
};

// The frame a window gets: a desktop window's own size in pixels (turned
// back into the panel's orientation), or the whole screen's mode.
bool FrameSizeOf(SDL_Window* window, bool fullScreen, uint8_t angle, int32_t& width, int32_t& height)
{
    if (!fullScreen) {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window, &w, &h);
        if (w <= 0 || h <= 0)
            return false;
        width = TurnsAxes(angle) ? h : w;
        height = TurnsAxes(angle) ? w : h;
        return true;
    }
    SDL_DisplayMode mode;
    const int index = std::max(SDL_GetWindowDisplayIndex(window), 0);
    if (SDL_GetDesktopDisplayMode(index, &mode) != 0 || mode.w <= 0 || mode.h <= 0)
        return false;
    width = mode.w;
    height = mode.h;
    return true;
}

class SdlDisplay final : public DisplayBackend {
public:
    // Members are released in reverse order: presenter, window, video.
    SdlVideo video;
    WindowPtr ownWindow; // the window made here, if any
    SDL_Window* window = nullptr; // the window drawn into: ours or the program's
    std::unique_ptr<Presenter> presenter;
    FramePixels frame;
    bool fullScreen = false;
    bool locked = false;

    int Lock(RawFrame& raw) override
    {
        if (locked)
            return 0;
        locked = true;
        // The address stays good between locks, as the pixel array gets its size before the
        // display is handed out. The steps are in bytes: a frame 480 wide has 960 to the next row.
        raw.origin = reinterpret_cast<uint8_t*>(frame.pixels.data());
        raw.width = frame.width;
        raw.height = frame.height;
        raw.xStep = 2;
        raw.yStep = frame.width * 2;
        raw.bitsPerPixel = 16;
        raw.format = RawFormat565;
        return 1;
    }

    void Unlock(const FrameRect& written) override
    {
        if (!locked)
            return;
        // The lock ends even when nothing was written; an empty rectangle just draws nothing.
        locked = false;
        const FrameRect part = Clipped(written);
        if (!part.Empty())
            presenter->Show(frame, part);
    }

    int SaveShownPng(const std::string& path) override { return locked ? 0 : presenter->SavePng(path); }

    void GrabKeys(bool grab) override
    {
        // Only a full-screen player takes the keyboard; a desktop window leaves
        // the desktop's shortcuts alone.
        if (fullScreen && window)
            SDL_SetWindowKeyboardGrab(window, grab ? SDL_TRUE : SDL_FALSE);
    }

    uint32_t WindowId() const override { return window ? SDL_GetWindowID(window) : 0; }

    // Full screen the panel shows the frame as it is: input comes in its orientation.
    uint8_t InputAngle() const override { return fullScreen && TurnsAxes(angle) ? angle : Angle0; }

    int CurrentSize(int32_t& width, int32_t& height) const override
    {
        return window && FrameSizeOf(window, fullScreen, angle, width, height);
    }

    uint8_t angle = Angle0; // the panel's, for a desktop window's frame

private:
    FrameRect Clipped(const FrameRect& r) const
    {
        // Cuts the rectangle to the frame: x = -10 with width 30 leaves x = 0 and width 20 in a
        // frame at least that wide. One wholly outside becomes empty.
        const int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
        const int32_t x1 = std::min(r.x + r.width, frame.width), y1 = std::min(r.y + r.height, frame.height);
        return x1 > x0 && y1 > y0 ? FrameRect { x0, y0, x1 - x0, y1 - y0 } : FrameRect {};
    }
};

std::unique_ptr<Presenter> MakePresenter(
    const SdlDisplayConfig& config, SDL_Window* window, uint8_t angleShown, int32_t width, int32_t height)
{
    if (config.presenter != SdlPresenter::Renderer) {
        // The window surface in plain memory: SDL would otherwise back it
        // with a GL texture, and a GL context is what an idle window must not pay for.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        auto surface = std::make_unique<SurfacePresenter>(window, angleShown);
        if (surface->Start())
            return surface;
    }
    if (config.presenter != SdlPresenter::WindowSurface) {
        auto renderer = std::make_unique<RendererPresenter>(window, angleShown);
        if (renderer->Start(width, height))
            return renderer;
    }
    return nullptr;
}

} // namespace

std::unique_ptr<DisplayBackend> CreateSdlDisplay(const SdlDisplayConfig& config)
{
    auto display = std::make_unique<SdlDisplay>();
    if (!display->video.Started())
        return nullptr;

    SDL_Window* given = config.windowId ? SDL_GetWindowFromID(config.windowId) : nullptr;
    if (config.windowId && !given)
        return nullptr;
    const bool fullScreen
        = given ? (SDL_GetWindowFlags(given) & SDL_WINDOW_FULLSCREEN) != 0 : config.width <= 0 || config.height <= 0;
    int32_t width = fullScreen ? 0 : config.width;
    int32_t height = fullScreen ? 0 : config.height;
    if (given) {
        // The program's window: its frame is the window as it is now (the
        // user may have resized it), or the whole screen.
        if (!FrameSizeOf(given, fullScreen, config.angle, width, height))
            return nullptr;
    } else if (width <= 0 || height <= 0) {
        // The whole screen: the mode of the first display.
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w <= 0 || mode.h <= 0)
            return nullptr;
        width = mode.w;
        height = mode.h;
    }
    if (width > MaxFrameSide || height > MaxFrameSide)
        return nullptr;
    display->frame.width = width;
    display->frame.height = height;
    display->frame.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    display->fullScreen = fullScreen;
    display->angle = config.angle;
    const uint8_t angleShown = fullScreen ? Angle0 : config.angle;

    if (given) {
        display->window = given;
    } else {
        const int windowW = TurnsAxes(angleShown) ? height : width;
        const int windowH = TurnsAxes(angleShown) ? width : height;
        const Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI
            | (fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE);
        display->ownWindow.reset(SDL_CreateWindow(
            config.title ? config.title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, windowW, windowH, flags));
        display->window = display->ownWindow.get();
    }
    if (!display->window)
        return nullptr;
    display->presenter = MakePresenter(config, display->window, angleShown, width, height);
    if (!display->presenter)
        return nullptr;
    return display;
}

void ChooseSdlVideoDriver()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    if (wayland != nullptr && *wayland != '\0' && (chosen == nullptr || *chosen == '\0'))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland,x11");
}

// Starts SDL's video just for the call; as SDL counts the starts, video in use elsewhere keeps
// running. The mode is that of the first display, and on failure both sides stay untouched.
int SdlDesktopModeSize(int32_t& width, int32_t& height)
{
    const SdlVideo video;
    SDL_DisplayMode mode;
    if (!video.Started() || SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w <= 0 || mode.h <= 0)
        return 0;
    width = mode.w;
    height = mode.h;
    return 1;
}

} // namespace tolvo
