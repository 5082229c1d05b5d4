#pragma once
// The memory path of the display service: a frame in memory described by any
// width, height and raw steps (a negative x step included, as some panels
// report it), for tests and runs without a screen. The frame store is shared
// between the backend and whoever made it, so a test can look at what was
// presented after the display output has taken the backend.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Display.h"

namespace tolvo {

struct MemoryFrameConfig {
    int32_t width = 240;
    int32_t height = 320;
    int32_t xStep = 2; // bytes from a pixel to its right neighbour; may be negative
    int32_t yStep = 0; // bytes to the pixel below; 0: width * 2
    int32_t bitsPerPixel = 16;
    int32_t format = RawFormat565; // reported as is; the display output refuses formats it cannot show
};

// The largest memory frame, in bytes.
inline constexpr size_t MaxMemoryFrameBytes = size_t { 256 } * 1024 * 1024;

class MemoryFrame {
public:
    // A frame filled with zero bytes; null when the description is unusable
    // (sizes 1..16384, steps of at least 2 bytes in size) or too large.
    static std::shared_ptr<MemoryFrame> Create(const MemoryFrameConfig& config);

    const MemoryFrameConfig& Config() const { return config_; }
    int32_t Width() const { return config_.width; }
    int32_t Height() const { return config_.height; }

    // The raw pixel (x, y) as stored (16 bits); 0 outside the frame.
    uint16_t RawPixel(int32_t x, int32_t y) const;
    void SetRawPixel(int32_t x, int32_t y, uint16_t value);
    // Every byte of the frame memory set to value.
    void FillBytes(uint8_t value);
    const std::vector<uint8_t>& Bytes() const { return memory_; }

    // Saves the frame in the raw orientation as an 8-bit RGB PNG. Returns 0
    // when the file cannot be written.
    int SavePng(const std::string& path) const;

    // What the backend has been asked to do: how many times a written part
    // was shown, and the last such part.
    int ShownCount() const { return shown_; }
    FrameRect LastShown() const { return lastShown_; }
    bool Locked() const { return locked_; }
    bool KeysGrabbed() const { return keysGrabbed_; }
    // While unavailable, locks fail (a frame that cannot be reached now).
    void SetAvailable(bool available) { available_ = available; }

private:
    friend class MemoryDisplay;
    explicit MemoryFrame(const MemoryFrameConfig& config)
        : config_(config)
    {
    }
    size_t OffsetOf(int32_t x, int32_t y) const;

    MemoryFrameConfig config_;
    std::vector<uint8_t> memory_;
    size_t originOffset_ = 0; // byte offset of raw pixel (0, 0)
    int shown_ = 0;
    FrameRect lastShown_;
    bool locked_ = false;
    bool keysGrabbed_ = false;
    bool available_ = true;
};

// A backend over the frame. When savePath is not empty, the frame as last
// shown is saved there as a PNG when the backend is closed.
std::unique_ptr<DisplayBackend> CreateMemoryDisplay(std::shared_ptr<MemoryFrame> frame, std::string savePath = {});

// Writes 5-6-5 (or 5-5-5) pixels, row by row with rowPixels between rows, as
// an 8-bit RGB PNG. Returns 0 when the file cannot be written.
int SaveRgb16Png(const std::string& path, const uint16_t* pixels, int32_t width, int32_t height, size_t rowPixels,
    int32_t format = RawFormat565);

} // namespace tolvo
