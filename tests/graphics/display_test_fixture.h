#pragma once
// A display service for tests: both paths are memory frames whose raw
// descriptions the test chooses, and the paths tried are recorded.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "graphics/DisplayOutput.h"
#include "graphics/Surface.h"
#include "platform/sim/DisplayMemory.h"

namespace tolvo::test {

class FakeDisplayService final : public DisplayService {
public:
    // A frame for a path; a path without a frame cannot be opened.
    void SetFrame(int path, std::shared_ptr<MemoryFrame> frame) { frames_[Index(path)] = std::move(frame); }
    std::shared_ptr<MemoryFrame> Frame(int path) const { return frames_[Index(path)]; }

    std::unique_ptr<DisplayBackend> OpenPath(int path, uint32_t) override
    {
        tried.push_back(path);
        if (path != DisplayPathMemory && path != DisplayPathSdl)
            return nullptr;
        return CreateMemoryDisplay(frames_[Index(path)]);
    }
    std::string OemText() const override { return oemText; }
    uint8_t Angle() const override { return angle; }

    std::string oemText;
    uint8_t angle = Angle0;
    std::vector<int> tried;

private:
    static size_t Index(int path) { return path == DisplayPathSdl ? 1 : 0; }
    std::shared_ptr<MemoryFrame> frames_[2];
};

inline MemoryFrameConfig DenseFrame(int32_t width, int32_t height)
{
    MemoryFrameConfig config;
    config.width = width;
    config.height = height;
    return config;
}

// An open display output over a dense memory frame of width x height.
struct OpenDisplay {
    OpenDisplay(int32_t width, int32_t height, uint8_t angle = Angle0)
    {
        service.angle = angle;
        frame = MemoryFrame::Create(DenseFrame(width, height));
        service.SetFrame(DisplayPathMemory, frame);
        output.Open(DisplayPathMemory);
    }
    Pixel& At(int32_t x, int32_t y) { return output.BackBuffer()[y * output.FrameWidth() + x]; }
    void Fill(Pixel value) { std::fill_n(output.BackBuffer(), output.BackBufferBytes() / 2, value); }

    FakeDisplayService service;
    std::shared_ptr<MemoryFrame> frame;
    DisplayOutput output { service };
};

// A surface of width x height whose pixel (x, y) is pixel(x, y).
template <class PixelOf> Surface MakeSurface(int32_t width, int32_t height, PixelOf pixel)
{
    Surface s;
    s.Resize(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            s.Row(y)[x] = pixel(x, y);
    return s;
}

// Distinct, non-zero pixel values for small surfaces.
inline Pixel Numbered(int32_t x, int32_t y) { return static_cast<Pixel>(0x1000 + y * 64 + x); }

} // namespace tolvo::test
