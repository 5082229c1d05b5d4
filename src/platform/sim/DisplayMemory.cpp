/*
 * Keeps a frame as a block of bytes in which pixels are found from an origin and two signed steps,
 * and offers it as a display backend. Locking hands out the origin and steps for direct writing,
 * and unlocking records what was shown; each lock must be released before the next succeeds.
 * Backend and creator share the frame, so it outlives the backend for whoever still holds it.
 * Saving gathers the pixels into plain rows, widens them to RGB and writes them through libpng.
 */
#include "platform/sim/DisplayMemory.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvo {

namespace {

// 5-6-5 or 5-5-5 channels widened to 8 bits by repeating their top bits.
void ExpandPixel(uint16_t p, int32_t format, uint8_t* rgb)
{
    uint32_t r = 0, g = 0, b = p & 0x1F;
    if (format == RawFormat555) {
        r = (p >> 10) & 0x1F;
        // Five-bit green becomes six bits by repeating its top bit at the bottom, so both formats
        // share the widening below: 31 becomes 63, then 255.
        g = ((p >> 5) & 0x1F) << 1 | ((p >> 9) & 1);
    } else {
        r = p >> 11;
        g = (p >> 5) & 0x3F;
    }
    // Repeating the top bits maps the ends exactly: 0 stays 0 and 31 gives 248 | 7 = 255, where a
    // plain shift would stop at 248.
    rgb[0] = static_cast<uint8_t>(r << 3 | r >> 2);
    rgb[1] = static_cast<uint8_t>(g << 2 | g >> 4);
    rgb[2] = static_cast<uint8_t>(b << 3 | b >> 2);
}

int WriteRgbPng(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height)
{
    png_image image;
    // libpng's simplified API expects a zeroed structure with the version set before use.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // The zero row stride tells libpng that the rows are packed without padding, as SaveRgb16Png
    // builds them.
    int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb, 0, nullptr);
    png_image_free(&image);
    return ok ? 1 : 0;
}

} // namespace

class MemoryDisplay final : public DisplayBackend {
public:
    MemoryDisplay(std::shared_ptr<MemoryFrame> frame, std::string savePath)
        : frame_(std::move(frame))
        , savePath_(std::move(savePath))
    {
    }
    ~MemoryDisplay() override
    {
        frame_->keysGrabbed_ = false;
        // A frame that was never shown writes no file, even when a path was given.
        if (!savePath_.empty() && frame_->shown_ > 0)
            frame_->SavePng(savePath_);
    }

    int Lock(RawFrame& raw) override
    {
        // A second lock fails until Unlock, and a failed lock leaves raw untouched.
        if (!frame_->available_ || frame_->locked_)
            return 0;
        const MemoryFrameConfig& c = frame_->config_;
        // Pixel (0, 0) is not the start of the memory when a step is negative.
        raw.origin = frame_->memory_.data() + frame_->originOffset_;
        raw.width = c.width;
        raw.height = c.height;
        raw.xStep = c.xStep;
        raw.yStep = c.yStep;
        raw.bitsPerPixel = c.bitsPerPixel;
        raw.format = c.format;
        frame_->locked_ = true;
        return 1;
    }

    void Unlock(const FrameRect& written) override
    {
        // The lock ends even when nothing was written; an empty rectangle just does not count as
        // shown.
        frame_->locked_ = false;
        if (written.Empty())
            return;
        ++frame_->shown_;
        frame_->lastShown_ = written;
    }

    void GrabKeys(bool grab) override { frame_->keysGrabbed_ = grab; }
    int SaveShownPng(const std::string& path) override { return frame_->SavePng(path); }

private:
    std::shared_ptr<MemoryFrame> frame_;
    std::string savePath_;
};

std::shared_ptr<MemoryFrame> MemoryFrame::Create(const MemoryFrameConfig& requested)
{
    MemoryFrameConfig config = requested;
    if (config.yStep == 0)
        config.yStep = config.width * 2;
    if (config.width < 1 || config.height < 1 || config.width > MaxFrameSide || config.height > MaxFrameSide)
        return nullptr;
    // Signed distance in bytes from the first to the last pixel along one axis, in 64 bits because
    // a large step times the count can exceed 32.
    auto reach = [](int32_t step, int32_t count) { return int64_t { step } * (count - 1); };
    // A pixel takes two bytes, so a smaller step would make neighbours overlap.
    if (config.xStep > -2 && config.xStep < 2)
        return nullptr;
    if (config.yStep > -2 && config.yStep < 2)
        return nullptr;
    int64_t xReach = reach(config.xStep, config.width);
    int64_t yReach = reach(config.yStep, config.height);
    // The lowest and highest offsets reached from pixel (0, 0); the extra 2 covers the last pixel
    // itself. With 240 x 320, xStep -2 and yStep 480, low is -478 and high is 153122: 153600
    // bytes, with the origin at 478.
    int64_t low = std::min<int64_t>(0, xReach) + std::min<int64_t>(0, yReach);
    int64_t high = std::max<int64_t>(0, xReach) + std::max<int64_t>(0, yReach) + 2;
    if (high - low > static_cast<int64_t>(MaxMemoryFrameBytes))
        return nullptr;
    // Plain new, since std::make_shared cannot reach the private constructor.
    std::shared_ptr<MemoryFrame> frame(new (std::nothrow) MemoryFrame(config));
    if (!frame)
        return nullptr;
    frame->memory_.assign(static_cast<size_t>(high - low), 0);
    frame->originOffset_ = static_cast<size_t>(-low);
    return frame;
}

size_t MemoryFrame::OffsetOf(int32_t x, int32_t y) const
{
    // Does no range check: callers test x and y first. The sum is signed because either step may
    // be negative.
    return static_cast<size_t>(
        static_cast<int64_t>(originOffset_) + int64_t { x } * config_.xStep + int64_t { y } * config_.yStep);
}

uint16_t MemoryFrame::RawPixel(int32_t x, int32_t y) const
{
    if (x < 0 || y < 0 || x >= config_.width || y >= config_.height)
        return 0;
    uint16_t value = 0;
    // Copied bytewise because an odd step can put a pixel at an unaligned address.
    std::memcpy(&value, memory_.data() + OffsetOf(x, y), sizeof value);
    return value;
}

void MemoryFrame::SetRawPixel(int32_t x, int32_t y, uint16_t value)
{
    if (x < 0 || y < 0 || x >= config_.width || y >= config_.height)
        return;
    std::memcpy(memory_.data() + OffsetOf(x, y), &value, sizeof value);
}

void MemoryFrame::FillBytes(uint8_t value) { std::fill(memory_.begin(), memory_.end(), value); }

int MemoryFrame::SavePng(const std::string& path) const
{
    // Collected pixel by pixel, so negative steps and gaps between rows disappear and the row
    // length passed on is simply the width.
    std::vector<uint16_t> pixels;
    pixels.reserve(static_cast<size_t>(config_.width) * static_cast<size_t>(config_.height));
    for (int32_t y = 0; y < config_.height; ++y)
        for (int32_t x = 0; x < config_.width; ++x)
            pixels.push_back(RawPixel(x, y));
    return SaveRgb16Png(
        path, pixels.data(), config_.width, config_.height, static_cast<size_t>(config_.width), config_.format);
}

std::unique_ptr<DisplayBackend> CreateMemoryDisplay(std::shared_ptr<MemoryFrame> frame, std::string savePath)
{
    // MemoryDisplay uses its frame unchecked, so a null one is refused here.
    if (!frame)
        return nullptr;
    return std::make_unique<MemoryDisplay>(std::move(frame), std::move(savePath));
}

int SaveRgb16Png(
    const std::string& path, const uint16_t* pixels, int32_t width, int32_t height, size_t rowPixels, int32_t format)
{
    // Rows may be longer than the width but not shorter, or they would overlap.
    if (!pixels || width < 1 || height < 1 || width > MaxFrameSide || height > MaxFrameSide
        || rowPixels < static_cast<size_t>(width))
        return 0;
    std::vector<uint8_t> rgb;
    rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    uint8_t* out = rgb.data();
    for (int32_t y = 0; y < height; ++y) {
        // rowPixels counts pixels, not bytes; those past the width are skipped.
        const uint16_t* row = pixels + static_cast<size_t>(y) * rowPixels;
        for (int32_t x = 0; x < width; ++x, out += 3)
            ExpandPixel(row[x], format, out);
    }
    return WriteRgbPng(path, rgb.data(), width, height);
}

} // namespace tolvo
