// The cost of composing one full 480 x 640 frame from the typical blits: a
// stretched background, twenty colour-keyed text rows, a blended cover with
// its reflection and a rotated copy; and of presenting it to a memory frame.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "graphics/Blit.h"
#include "graphics/DisplayOutput.h"
#include "graphics/Surface.h"
#include "platform/sim/DisplayMemory.h"

namespace tolvo {
namespace {

constexpr int32_t FrameW = 480;
constexpr int32_t FrameH = 640;

class MemoryService final : public DisplayService {
public:
    std::unique_ptr<DisplayBackend> OpenPath(int path, uint32_t) override
    {
        MemoryFrameConfig config;
        config.width = FrameW;
        config.height = FrameH;
        return path == DisplayPathMemory ? CreateMemoryDisplay(MemoryFrame::Create(config)) : nullptr;
    }
    std::string OemText() const override { return {}; }
    uint8_t Angle() const override { return Angle0; }
};

// A surface with a pattern that keeps the branches of the keyed blit honest:
// text-like surfaces are mostly background with strokes.
Surface Pattern(int32_t w, int32_t h, bool textLike)
{
    Surface s;
    s.Resize(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool stroke = ((x / 3 + y / 4) % 4) == 0;
            s.Row(y)[x] = textLike ? (stroke ? Pixel(0xFFFF) : Pixel(0x0000))
                                   : static_cast<Pixel>(PackRgb(x * 255 / w, y * 255 / h, (x ^ y) & 0xFF));
        }
    return s;
}

struct Scene {
    MemoryService service;
    DisplayOutput display { service };
    Surface background = Pattern(FrameW / 2, FrameH / 2, false); // drawn doubled
    Surface text[20];
    Surface cover = Pattern(300, 300, false);
    Surface reflection;
    Surface list = Pattern(FrameH / 2, FrameW / 2, false); // drawn turned by 90 degrees

    Scene()
    {
        display.Open(DisplayPathMemory);
        for (int i = 0; i < 20; ++i)
            text[i] = Pattern(180 + 10 * (i % 5), 22, true);
        cover.EnableAlpha();
        for (size_t i = 0; i < cover.PixelCount(); ++i)
            cover.Alpha()[i] = 31; // as decoded from a picture file
        MakeReflection(reflection, cover, 0);
    }

    void Compose()
    {
        BlitToFrameDoubled(background, &display, 0, 0, 0, 0, 0, 0, BlitCopy, 32, Angle0);
        for (int i = 0; i < 20; ++i)
            BlitToFrame(text[i], &display, 20, 10 + i * 30, 0, 0, 0, 0, BlitColourKey, 32, Angle0);
        BlitToFrame(cover, &display, 90, 120, 0, 0, 0, 0, BlitBlend, 28, Angle0);
        BlitToFrame(reflection, &display, 90, 420, 0, 0, 0, 0, BlitBlend, 28, Angle0);
        BlitToFrame(list, &display, 0, 0, 0, 0, 0, 0, BlitCopy, 32, Angle90);
    }
};

void BM_ComposeFrame(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        scene.Compose();
        benchmark::DoNotOptimize(scene.display.BackBuffer());
        benchmark::ClobberMemory();
    }
    // TOLVO_FRAME_PNG=FILE: the composed frame, to look at.
    if (const char* path = std::getenv("TOLVO_FRAME_PNG"))
        SaveRgb16Png(path, scene.display.BackBuffer(), FrameW, FrameH, static_cast<size_t>(FrameW));
}
BENCHMARK(BM_ComposeFrame)->Unit(benchmark::kMicrosecond);

void BM_ComposeAndPresentFrame(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        scene.Compose();
        scene.display.Present();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComposeAndPresentFrame)->Unit(benchmark::kMicrosecond);

// The parts one by one, to see where a frame's time goes.
void BM_Part(benchmark::State& state)
{
    Scene scene;
    const int part = static_cast<int>(state.range(0));
    for (auto _ : state) {
        switch (part) {
        case 0:
            BlitToFrameDoubled(scene.background, &scene.display, 0, 0, 0, 0, 0, 0, BlitCopy, 32, Angle0);
            break;
        case 1:
            for (int i = 0; i < 20; ++i)
                BlitToFrame(scene.text[i], &scene.display, 20, 10 + i * 30, 0, 0, 0, 0, BlitColourKey, 32, Angle0);
            break;
        case 2:
            BlitToFrame(scene.cover, &scene.display, 90, 120, 0, 0, 0, 0, BlitBlend, 28, Angle0);
            BlitToFrame(scene.reflection, &scene.display, 90, 420, 0, 0, 0, 0, BlitBlend, 28, Angle0);
            break;
        case 3:
            BlitToFrame(scene.list, &scene.display, 0, 0, 0, 0, 0, 0, BlitCopy, 32, Angle90);
            break;
        default:
            scene.display.Present();
            break;
        }
        benchmark::ClobberMemory();
    }
    static const char* const names[]
        = { "stretched background", "20 keyed text rows", "blended cover + reflection", "rotated copy", "present" };
    state.SetLabel(names[part]);
}
BENCHMARK(BM_Part)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tolvo

BENCHMARK_MAIN();
