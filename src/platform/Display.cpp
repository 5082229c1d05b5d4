#include "platform/Display.h"

#include <array>
#include <cctype>
#include <charconv>
#include <memory>

#include "platform/DisplayMemory.h"
#include "platform/DisplaySdl.h"
#include "platform/SystemInfo.h"

namespace tolvo {

namespace {

// Devices whose display driver is known to want the raw frame first.
constexpr std::array<std::string_view, 6> RawFirstModels { "TITA100", "VOGU100", "NIKI100",
                                                           "Kaiser",  "Polaris", "P3050" };

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int ParseInt(std::string_view text, int32_t& value)
{
    if (text.empty())
        return 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? 1 : 0;
}

class SystemDisplayService final : public DisplayService {
public:
    SystemDisplayService()
    {
        std::string_view video = Env("TOLVO_VIDEO");
        if (EqualIgnoringCase(video, "memory"))
            preferred_ = DisplayPathMemory;
        else if (EqualIgnoringCase(video, "sdl"))
            preferred_ = DisplayPathSdl;
        if (!ParseScreenSize(Env("TOLVO_SCREEN"), width_, height_)) {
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
        if (path == DisplayPathMemory) {
            MemoryFrameConfig config;
            config.width = width_ > 0 ? width_ : DefaultMemoryWidth;
            config.height = height_ > 0 ? height_ : DefaultMemoryHeight;
            return CreateMemoryDisplay(MemoryFrame::Create(config), savePath_);
        }
        return nullptr;
    }

    std::string OemText() const override { return oemText_; }
    uint8_t Angle() const override { return angle_; }
    int PreferredPath(int requestedPath) const override { return preferred_ ? preferred_ : requestedPath; }

private:
    static constexpr int32_t DefaultMemoryWidth = 480;
    static constexpr int32_t DefaultMemoryHeight = 640;

    int preferred_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint8_t angle_ = Angle0;
    std::string savePath_;
    std::string oemText_;
};

} // namespace

int DisplayPathOrder(int preferredPath, std::string_view oemText, int order[2])
{
    int first = preferredPath;
    for (std::string_view model : RawFirstModels)
        if (EqualIgnoringCase(oemText, model))
            first = DisplayPathMemory;
    if (first != DisplayPathMemory && first != DisplayPathSdl)
        return 0;
    order[0] = first;
    order[1] = first == DisplayPathMemory ? DisplayPathSdl : DisplayPathMemory;
    return 1;
}

uint8_t ParseDisplayAngle(std::string_view text)
{
    int32_t value = 0;
    if (!ParseInt(text, value))
        return Angle0;
    switch (value) {
    case 90:
    case 1:
        return Angle90;
    case 180:
    case 2:
        return Angle180;
    case 270:
    case 4:
        return Angle270;
    default:
        return Angle0;
    }
}

uint8_t SystemDisplayAngle(std::string_view rotationSetting, bool onDesktop)
{
    // "0" is a valid setting whose code is Angle0, like a text that is none.
    if (rotationSetting == "0" || ParseDisplayAngle(rotationSetting) != Angle0)
        return ParseDisplayAngle(rotationSetting);
    return onDesktop ? Angle0 : DrmPanelOrientation();
}

int ParseScreenSize(std::string_view text, int32_t& width, int32_t& height)
{
    size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos)
        return 0;
    int32_t w = 0, h = 0;
    if (!ParseInt(text.substr(0, x), w) || !ParseInt(text.substr(x + 1), h))
        return 0;
    if (w < 1 || h < 1 || w > MaxFrameSide || h > MaxFrameSide)
        return 0;
    width = w;
    height = h;
    return 1;
}

std::unique_ptr<DisplayService> CreateSystemDisplayService()
{
    return std::make_unique<SystemDisplayService>();
}

} // namespace tolvo
