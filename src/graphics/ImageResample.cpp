// Separable resampling of B, G, R, A pixels: a table of taps per axis (which
// source pixels make each destination pixel, with integer weights), applied
// to the rows and then to the columns.
#include <algorithm>

#include "graphics/ImageDecode.h"

namespace tolvo {

namespace {

struct AxisTaps {
    struct Span {
        int32_t first = 0;  // source index of the first tap
        uint32_t count = 0; // taps, consecutive source indices
        size_t weights = 0; // offset of the first weight
    };
    std::vector<Span> spans;      // one per destination index
    std::vector<uint32_t> weights;
    uint64_t divisor = 1;          // every span's weights add up to this
};

// Shrinking: destination pixel i covers source [i * s / d, (i + 1) * s / d);
// each source pixel counts with the length it overlaps. Measured in units of
// 1 / d source pixels, so the weights are integers adding up to s.
AxisTaps AreaTaps(int32_t source, int32_t destination)
{
    AxisTaps taps;
    taps.divisor = static_cast<uint64_t>(source);
    taps.spans.resize(static_cast<size_t>(destination));
    const int64_t s = source;
    const int64_t d = destination;
    for (int64_t i = 0; i < d; ++i) {
        const int64_t begin = i * s;
        const int64_t end = (i + 1) * s;
        AxisTaps::Span& span = taps.spans[static_cast<size_t>(i)];
        span.first = static_cast<int32_t>(begin / d);
        span.weights = taps.weights.size();
        const int64_t last = (end - 1) / d;
        for (int64_t j = span.first; j <= last; ++j) {
            const int64_t overlap = std::min(end, (j + 1) * d) - std::max(begin, j * d);
            taps.weights.push_back(static_cast<uint32_t>(overlap));
            ++span.count;
        }
    }
    return taps;
}

// Enlarging: destination pixel i samples the source at (i + 0.5) * s / d - 0.5
// between its two neighbours, in 1/256 steps; the edges repeat.
AxisTaps BilinearTaps(int32_t source, int32_t destination)
{
    AxisTaps taps;
    taps.divisor = 256;
    taps.spans.resize(static_cast<size_t>(destination));
    const int64_t s = source;
    const int64_t d = destination;
    for (int64_t i = 0; i < d; ++i) {
        int64_t position = ((2 * i + 1) * s * 256) / (2 * d) - 128;
        position = std::max<int64_t>(position, 0);
        int64_t first = position >> 8;
        int64_t fraction = position & 255;
        if (first >= s - 1) {
            first = s - 1;
            fraction = 0;
        }
        AxisTaps::Span& span = taps.spans[static_cast<size_t>(i)];
        span.first = static_cast<int32_t>(first);
        span.weights = taps.weights.size();
        taps.weights.push_back(static_cast<uint32_t>(256 - fraction));
        span.count = 1;
        if (fraction > 0) {
            taps.weights.push_back(static_cast<uint32_t>(fraction));
            span.count = 2;
        }
    }
    return taps;
}

AxisTaps TapsFor(int32_t source, int32_t destination)
{
    return destination <= source ? AreaTaps(source, destination) : BilinearTaps(source, destination);
}

// Applies taps along one axis: `lines` lines of `length` pixels each become
// lines of taps.spans.size() pixels. `step` is the distance in pixels between
// neighbours along the axis, `lineStep` between lines, in both images.
void ApplyTaps(const AxisTaps& taps, const uint8_t* from, size_t fromStep, size_t fromLineStep, uint8_t* to,
               size_t toStep, size_t toLineStep, size_t lines)
{
    const uint64_t half = taps.divisor / 2;
    for (size_t line = 0; line < lines; ++line) {
        const uint8_t* source = from + line * fromLineStep * 4;
        uint8_t* target = to + line * toLineStep * 4;
        for (size_t i = 0; i < taps.spans.size(); ++i) {
            const AxisTaps::Span& span = taps.spans[i];
            uint64_t sum[4] = { 0, 0, 0, 0 };
            const uint32_t* weight = taps.weights.data() + span.weights;
            const uint8_t* pixel = source + static_cast<size_t>(span.first) * fromStep * 4;
            for (uint32_t k = 0; k < span.count; ++k, pixel += fromStep * 4) {
                for (int c = 0; c < 4; ++c)
                    sum[c] += uint64_t{pixel[c]} * weight[k];
            }
            uint8_t* out = target + i * toStep * 4;
            for (int c = 0; c < 4; ++c)
                out[c] = static_cast<uint8_t>(std::min<uint64_t>((sum[c] + half) / taps.divisor, 255));
        }
    }
}

void Premultiply(std::vector<uint8_t>& pixels)
{
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const uint32_t a = pixels[i + 3];
        for (size_t c = 0; c < 3; ++c)
            pixels[i + c] = static_cast<uint8_t>((pixels[i + c] * a + 127) / 255);
    }
}

void Unpremultiply(std::vector<uint8_t>& pixels)
{
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const uint32_t a = pixels[i + 3];
        for (size_t c = 0; c < 3; ++c)
            pixels[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>((pixels[i + c] * 255 + a / 2) / a, 255));
    }
}

} // namespace

int ResampleImage(const DecodedImage& source, int32_t width, int32_t height, DecodedImage& result)
{
    if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0 ||
        source.bgra.size() < static_cast<size_t>(source.width) * static_cast<size_t>(source.height) * 4)
        return 0;
    const AxisTaps across = TapsFor(source.width, width);
    const AxisTaps down = TapsFor(source.height, height);

    std::vector<uint8_t> premultiplied;
    const std::vector<uint8_t>* input = &source.bgra;
    if (source.hasAlpha) {
        premultiplied = source.bgra;
        Premultiply(premultiplied);
        input = &premultiplied;
    }
    // Rows first: width x source height, then columns: width x height.
    std::vector<uint8_t> rows(static_cast<size_t>(width) * static_cast<size_t>(source.height) * 4);
    ApplyTaps(across, input->data(), 1, static_cast<size_t>(source.width), rows.data(), 1,
              static_cast<size_t>(width), static_cast<size_t>(source.height));
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    ApplyTaps(down, rows.data(), static_cast<size_t>(width), 1, pixels.data(), static_cast<size_t>(width), 1,
              static_cast<size_t>(width));
    if (source.hasAlpha)
        Unpremultiply(pixels);

    result.width = width;
    result.height = height;
    result.hasAlpha = source.hasAlpha;
    result.bgra = std::move(pixels);
    return 1;
}

} // namespace tolvo
