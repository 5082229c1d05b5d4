/*
 * Turns the TOLVO_ environment settings into a display service and reports the unusable ones. The
 * service reads its settings once, in its constructor, and answers later calls from those stored
 * values, apart from the desktop mode size, which it asks SDL for. InvalidBackendSettings reads
 * the environment afresh and applies the same parsers, so its messages must be kept in step with
 * what the constructor accepts.
 */
#include "platform/backends/Backends.h"

#include "platform/SystemInfo.h"
#include "platform/sdl/DisplayDrm.h"
#include "platform/sdl/DisplaySdl.h"
#include "platform/sim/DisplayMemory.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace tolvo {

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    // Texts of different lengths compare unequal. The casts are needed because std::tolower is
    // undefined for negative char values other than EOF.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

class SystemDisplayService final : public DisplayService {
public:
    SystemDisplayService()
    {
        // Any other text, or none, leaves preferred_ at 0, which PreferredPath treats as no
        // preference.
        std::string_view video = Env("TOLVO_VIDEO");
        if (EqualIgnoringCase(video, "memory"))
            preferred_ = DisplayPathMemory;
        else if (EqualIgnoringCase(video, "sdl"))
            preferred_ = DisplayPathSdl;
        if (!ParseScreenSize(Env("TOLVO_SCREEN"), width_, height_)) {
            // Clears both sides together, whatever the failed parse left in them; 0 means that no
            // size was set.
            width_ = 0;
            height_ = 0;
        }
        angle_ = SystemDisplayAngle(Env("TOLVO_ROTATION"), HasDesktop());
        savePath_ = std::string(Env("TOLVO_FRAME_PNG"));
        oemText_ = tolvo::OemText();
    }

    std::unique_ptr<DisplayBackend> OpenPath(int path, uint32_t windowId) override
    {
        if (path == DisplayPathSdl) {
            SdlDisplayConfig config;
            config.windowId = windowId;
            config.width = width_;
            config.height = height_;
            config.angle = angle_;
            return CreateSdlDisplay(config);
        }
        // A frame in memory is shown to nobody: it is no display to fall
        // back on or to prefer for a device, only what TOLVO_VIDEO=memory asks for.
        if (path == DisplayPathMemory && preferred_ == DisplayPathMemory) {
            MemoryFrameConfig config;
            // Each side falls back to the device's screen size on its own, since a memory frame
            // has no display mode to take a size from.
            config.width = width_ > 0 ? width_ : DeviceScreenWidth;
            config.height = height_ > 0 ? height_ : DeviceScreenHeight;
            return CreateMemoryDisplay(MemoryFrame::Create(config), savePath_);
        }
        return nullptr;
    }

    int ModeSize(int32_t& width, int32_t& height) const override
    {
        // With the memory path chosen SDL is not asked at all: the result is 0 and both arguments
        // keep their values.
        return preferred_ != DisplayPathMemory && SdlDesktopModeSize(width, height);
    }

    std::string OemText() const override { return oemText_; }
    uint8_t Angle() const override { return angle_; }
    // A path set in the environment overrides whatever the caller requests.
    int PreferredPath(int requestedPath) const override { return preferred_ ? preferred_ : requestedPath; }

private:
    int preferred_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint8_t angle_ = Angle0;
    std::string savePath_;
    std::string oemText_;
};

} // namespace

uint8_t SystemDisplayAngle(std::string_view rotationSetting, bool onDesktop)
{
    // "0" is a valid setting whose code is Angle0, like a text that is none.
    if (rotationSetting == "0" || ParseDisplayAngle(rotationSetting) != Angle0)
        return ParseDisplayAngle(rotationSetting);
    return onDesktop ? Angle0 : DrmPanelOrientation();
}

std::unique_ptr<DisplayService> CreateSystemDisplayService() { return std::make_unique<SystemDisplayService>(); }

std::vector<std::string> InvalidBackendSettings()
{
    std::vector<std::string> lines;
    auto check = [&](const char* name, bool valid, const char* expected) {
        const std::string_view value = Env(name);
        // An unset variable reads as empty and fails the parsers too, so it has to be left out
        // here. TOLVO_VIDEO=x11 gives the line "TOLVO_VIDEO=x11 is not sdl or memory; using sdl".
        if (!value.empty() && !valid)
            lines.push_back(std::string(name) + "=" + std::string(value) + " " + expected);
    };
    const std::string_view video = Env("TOLVO_VIDEO");
    check("TOLVO_VIDEO", EqualIgnoringCase(video, "sdl") || EqualIgnoringCase(video, "memory"),
        "is not sdl or memory; using sdl");
    // Only the parser's verdict matters here; the two sizes are thrown away.
    int32_t width = 0;
    int32_t height = 0;
    check("TOLVO_SCREEN", ParseScreenSize(Env("TOLVO_SCREEN"), width, height) != 0,
        "is not WIDTHxHEIGHT (1 to 16384 each); ignored");
    const std::string_view rotation = Env("TOLVO_ROTATION");
    check("TOLVO_ROTATION", rotation == "0" || ParseDisplayAngle(rotation) != Angle0,
        "is not 0, 90, 180 or 270; ignored");
    check("TOLVO_AUDIO", IsWaveOutDeviceName(Env("TOLVO_AUDIO")), "is not pulse, sdl, sim or wav:FILE; no sound");
    return lines;
}

} // namespace tolvo
