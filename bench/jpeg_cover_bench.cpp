// Cover art decode: a 1500 x 1500 JPEG loaded fitted into the cover boxes of
// both resolutions (DCT-scaled decode, then our resampler) against decoding
// it at full size, with and without shrinking afterwards.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdint>
#include <vector>

#include "graphics/Image.h"
#include "graphics/ImageDecode.h"

namespace {

constexpr int CoverSide = 1500;

// A photo-like cover: smooth gradients with fine texture, 4:2:0 at quality 85.
const std::vector<uint8_t>& Cover()
{
    static const std::vector<uint8_t> jpeg = [] {
        std::vector<uint8_t> rgb(static_cast<size_t>(CoverSide) * CoverSide * 3);
        uint32_t noise = 12345;
        for (int y = 0; y < CoverSide; ++y)
            for (int x = 0; x < CoverSide; ++x) {
                noise = noise * 1103515245u + 12345u;
                uint8_t* p = &rgb[(static_cast<size_t>(y) * CoverSide + x) * 3];
                p[0] = static_cast<uint8_t>(x * 255 / CoverSide ^ ((noise >> 16) & 15));
                p[1] = static_cast<uint8_t>(y * 255 / CoverSide);
                p[2] = static_cast<uint8_t>(((x / 40 + y / 40) & 1) * 120 + ((noise >> 20) & 31));
            }
        tjhandle handle = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(handle, rgb.data(), CoverSide, 0, CoverSide, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0);
        std::vector<uint8_t> bytes(out, out + size);
        tjFree(out);
        tjDestroy(handle);
        return bytes;
    }();
    return jpeg;
}

// LoadSurface as the cover code calls it: fitted into a square box.
void FittedLoad(benchmark::State& state)
{
    const auto& jpeg = Cover();
    const auto box = static_cast<int32_t>(state.range(0));
    tolvo::Surface surface;
    for (auto _ : state) {
        if (!tolvo::LoadSurfaceFromMemory(surface, jpeg.data(), jpeg.size(), tolvo::LoadFitToBox, box, box))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(surface.Pixels());
    }
}
BENCHMARK(FittedLoad)->Arg(240)->Arg(480)->Unit(benchmark::kMillisecond);

// Decoding the whole picture and shrinking it with the same resampler.
void FullDecodeThenShrink(benchmark::State& state)
{
    const auto& jpeg = Cover();
    const auto box = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        tolvo::DecodedImage full;
        tolvo::DecodedImage fitted;
        if (!tolvo::DecodeImage(jpeg.data(), jpeg.size(), box, box, false, full)
            || !tolvo::ResampleImage(full, box, box, fitted))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(fitted.bgra.data());
    }
}
BENCHMARK(FullDecodeThenShrink)->Arg(240)->Arg(480)->Unit(benchmark::kMillisecond);

// The natural size, into a surface.
void FullSizeLoad(benchmark::State& state)
{
    const auto& jpeg = Cover();
    tolvo::Surface surface;
    for (auto _ : state) {
        if (!tolvo::LoadSurfaceFromMemory(surface, jpeg.data(), jpeg.size(), tolvo::LoadNaturalSize, 0, 0))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(surface.Pixels());
    }
}
BENCHMARK(FullSizeLoad)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
