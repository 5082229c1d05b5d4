#include "platform/Display.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>

#include "platform/DisplayMemory.h"
#include "platform/DisplaySdl.h"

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

std::string_view Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// The first line of a small system file, at most 255 characters, without
// trailing white space or zero bytes (device-tree strings end in a zero).
std::string ReadModelFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    std::array<char, 256> buffer {};
    file.read(buffer.data(), buffer.size() - 1);
    std::string text(buffer.data(), static_cast<size_t>(file.gcount()));
    size_t end = text.find_first_of(std::string_view("\n\0", 2));
    if (end != std::string::npos)
        text.resize(end);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

class SystemDisplayService final : public DisplayService {
public:
    SystemDisplayService()
    {
        std::string_view video = Environment("TOLVO_VIDEO");
        if (EqualIgnoringCase(video, "memory"))
            preferred_ = DisplayPathMemory;
        else if (EqualIgnoringCase(video, "sdl"))
            preferred_ = DisplayPathSdl;
        if (!ParseScreenSize(Environment("TOLVO_SCREEN"), width_, height_)) {
            width_ = 0;
            height_ = 0;
        }
        const bool desktop = !Environment("DISPLAY").empty() || !Environment("WAYLAND_DISPLAY").empty();
        angle_ = SystemDisplayAngle(Environment("TOLVO_ROTATION"), desktop);
        savePath_ = std::string(Environment("TOLVO_FRAME_PNG"));
        oemText_ = ReadModelFile("/sys/class/dmi/id/product_name");
        if (oemText_.empty())
            oemText_ = ReadModelFile("/proc/device-tree/model");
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
