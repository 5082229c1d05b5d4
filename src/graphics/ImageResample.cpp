// Separable resampling of B, G, R, A pixels: a table of taps per axis (which
// source pixels make each destination pixel, with integer weights), applied
// to the rows and then to the columns.
#include <algorithm>

#include "graphics/ImageDecode.h"

namespace tolvo {

namespace {

struct AxisTaps {
    struct Span {
        int32_t first = 0; // source index of the first tap
        uint32_t count = 0; // taps, consecutive source indices
        size_t weights = 0; // offset of the first weight
    };
    std::vector<Span> spans; // one per destination index
    std::vector<uint32_t> weights;
    uint32_t shift = 0; // every span's weights add up to 1 << shift
};

constexpr uint32_t AreaShift = 14;

// Scales a span's weights, which add up to total, to add up to exactly
// 1 << AreaShift; the rounding remainder goes to the largest weight.
void NormaliseSpan(uint32_t* weights, uint32_t count, uint64_t total)
{
    uint32_t sum = 0;
    uint32_t largest = 0;
    for (uint32_t k = 0; k < count; ++k) {
        weights[k] = static_cast<uint32_t>((uint64_t { weights[k] } << AreaShift) / total);
        sum += weights[k];
        if (weights[k] > weights[largest])
            largest = k;
    }
    weights[largest] += (1u << AreaShift) - sum;
}

// Shrinking: destination pixel i covers source [i * s / d, (i + 1) * s / d);
// each source pixel counts with the length it overlaps (measured in units of
// 1 / d source pixels, adding up to s), scaled to a power of two so that
// normalising is a shift.
AxisTaps AreaTaps(int32_t source, int32_t destination)
{
    AxisTaps taps;
    taps.shift = AreaShift;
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
        NormaliseSpan(taps.weights.data() + span.weights, span.count, static_cast<uint64_t>(s));
    }
    return taps;
}

// Enlarging: destination pixel i samples the source at (i + 0.5) * s / d - 0.5
// between its two neighbours, in 1/256 steps; the edges repeat.
AxisTaps BilinearTaps(int32_t source, int32_t destination)
{
    AxisTaps taps;
    taps.shift = 8;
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

// Sums fit 32 bits: 255 times weights adding up to at most 1 << 14.
uint8_t Normalise(uint32_t sum, uint32_t shift)
{
    return static_cast<uint8_t>(std::min<uint32_t>((sum + (1u << shift >> 1)) >> shift, 255));
}

// Each of `rows` rows of the source (sourceWidth pixels) becomes a row of
// taps.spans.size() pixels.
void ResampleRows(const AxisTaps& taps, const uint8_t* source, size_t sourceWidth, size_t rows, uint8_t* target)
{
    const uint32_t shift = taps.shift;
    const size_t width = taps.spans.size();
    for (size_t row = 0; row < rows; ++row) {
        const uint8_t* from = source + row * sourceWidth * 4;
        uint8_t* to = target + row * width * 4;
        for (size_t i = 0; i < width; ++i) {
            const AxisTaps::Span& span = taps.spans[i];
            const uint32_t* weight = taps.weights.data() + span.weights;
            const uint8_t* pixel = from + static_cast<size_t>(span.first) * 4;
            uint32_t sum[4] = { 0, 0, 0, 0 };
            for (uint32_t k = 0; k < span.count; ++k, pixel += 4) {
                for (int c = 0; c < 4; ++c)
                    sum[c] += pixel[c] * weight[k];
            }
            for (int c = 0; c < 4; ++c)
                to[i * 4 + c] = Normalise(sum[c], shift);
        }
    }
}

// Rows of `width` pixels combined into taps.spans.size() rows, walking each
// source row in order.
void ResampleColumns(const AxisTaps& taps, const uint8_t* source, size_t width, uint8_t* target)
{
    const uint32_t shift = taps.shift;
    const size_t bytes = width * 4;
    std::vector<uint32_t> sums(bytes);
    for (size_t i = 0; i < taps.spans.size(); ++i) {
        const AxisTaps::Span& span = taps.spans[i];
        std::fill(sums.begin(), sums.end(), 0);
        for (uint32_t k = 0; k < span.count; ++k) {
            const uint32_t weight = taps.weights[span.weights + k];
            const uint8_t* from = source + (static_cast<size_t>(span.first) + k) * bytes;
            for (size_t b = 0; b < bytes; ++b)
                sums[b] += from[b] * weight;
        }
        uint8_t* to = target + i * bytes;
        for (size_t b = 0; b < bytes; ++b)
            to[b] = Normalise(sums[b], shift);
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
            pixels[i + c]
                = a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>((pixels[i + c] * 255 + a / 2) / a, 255));
    }
}

} // namespace

int ResampleImage(const DecodedImage& source, int32_t width, int32_t height, DecodedImage& result)
{
    if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0
        || source.bgra.size() < static_cast<size_t>(source.width) * static_cast<size_t>(source.height) * 4)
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
    ResampleRows(
        across, input->data(), static_cast<size_t>(source.width), static_cast<size_t>(source.height), rows.data());
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    ResampleColumns(down, rows.data(), static_cast<size_t>(width), pixels.data());
    if (source.hasAlpha)
        Unpremultiply(pixels);

    result.width = width;
    result.height = height;
    result.hasAlpha = source.hasAlpha;
    result.bgra = std::move(pixels);
    return 1;
}

} // namespace tolvo
