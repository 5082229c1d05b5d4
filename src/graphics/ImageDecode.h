#pragma once
// The steps of image loading (graphics/Image.h) apart from surfaces: decoding
// PNG (libpng's simplified API) and JPEG (TurboJPEG, with DCT scaling) to
// 8-bit B, G, R, A pixels, and resampling those to an exact size.
//
// These may throw std::bad_alloc; the loader catches it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvo {

enum class ImageKind { Unknown, Png, Jpeg };

// 4 bytes per pixel in the order blue, green, red, alpha; rows packed.
struct DecodedImage {
    int32_t width = 0;
    int32_t height = 0;
    bool hasAlpha = false; // the source has an alpha channel or tRNS
    std::vector<uint8_t> bgra;

    const uint8_t* PixelAt(int32_t x, int32_t y) const
    {
        return bgra.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    }
};

// The format by signature.
ImageKind SniffImage(const uint8_t* data, size_t size);

// The natural size the header claims. Returns 0 for an unknown format, an
// unreadable header, a zero side or a size beyond MaxImageSide / MaxImagePixels.
int ReadImageSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height);

// True when decoding a JPEG keeps the coefficients of the whole picture in
// memory (whatever the output scale): a progressive one (SOF2, 6, 10 or 14),
// or a sequential one whose first scan holds fewer components than the frame
// (one scan per component). Read from the headers before the first scan.
bool JpegKeepsAllCoefficients(const uint8_t* data, size_t size);

// Decodes at the natural size, except that a JPEG larger than the target is
// decoded at the smallest of TurboJPEG's scales (n/8) that still covers
// targetWidth x targetHeight, when allowScaling is set. The result may so be
// larger than the target, never smaller unless the picture is. Returns 0 on a
// decoding error or a limit of graphics/Image.h.
int DecodeImage(const uint8_t* data, size_t size, int32_t targetWidth, int32_t targetHeight, bool allowScaling,
    DecodedImage& image);

// Resamples to width x height: per axis, area average when shrinking, bilinear
// (pixel centres aligned) when enlarging. With alpha the colours are averaged
// premultiplied, so transparent pixels do not bleed. Returns 0 for a size
// that is not positive or an empty source.
int ResampleImage(const DecodedImage& source, int32_t width, int32_t height, DecodedImage& result);

} // namespace tolvo
