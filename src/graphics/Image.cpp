/*
 * Turns a picture, from a file or from memory, into the pixels and opacity of a Surface, at its
 * own size or scaled to fit a box. The file loaders read everything into memory and pass it on to
 * LoadSurfaceFromMemory, which settles the target size, decodes, resamples if needed and stores
 * the result. A step that fails there goes through Fail, so the caller gets 0 and a reset surface.
 */
#include "graphics/Image.h"

#include <new>
#include <vector>

#include "graphics/ImageDecode.h"
#include "platform/File.h"

namespace tolvo {

namespace {

// a * b / c rounded to the nearest integer, halves away from zero (c > 0).
int64_t MulDiv(int64_t a, int64_t b, int64_t c)
{
    const int64_t product = a * b;
    // Division truncates towards zero, so half the divisor is moved away from zero first: 7 / 2
    // gives (7 + 1) / 2 = 4, and -7 / 2 gives -4.
    return product >= 0 ? (product + c / 2) / c : (product - c / 2) / c;
}

int Fail(Surface& surface)
{
    surface.Reset(false);
    return 0;
}

// The decoded pixels into the surface: 5-6-5, and opacity alpha >> 3 when the
// picture has alpha.
int StorePixels(Surface& surface, const DecodedImage& image)
{
    if (!surface.Resize(image.width, image.height))
        return 0;
    if (image.hasAlpha && !surface.EnableAlpha())
        return 0;
    for (int32_t y = 0; y < image.height; ++y) {
        Pixel* row = surface.Row(y);
        uint8_t* alpha = image.hasAlpha ? surface.AlphaRow(y) : nullptr;
        for (int32_t x = 0; x < image.width; ++x) {
            const uint8_t* bgra = image.PixelAt(x, y);
            row[x] = PackBgr(bgra);
            // Eight bits become five: 255 gives 31, 128 gives 16, and anything below 8 gives 0.
            if (alpha != nullptr)
                alpha[x] = static_cast<uint8_t>(bgra[3] >> 3);
        }
    }
    return 1;
}

int LoadFromOpenFile(Surface& surface, File& file, int32_t mode, int32_t maxWidth, int32_t maxHeight)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, MaxImageFileBytes, bytes) || bytes.empty())
        return Fail(surface);
    file.Close();
    return LoadSurfaceFromMemory(surface, bytes.data(), bytes.size(), mode, maxWidth, maxHeight);
}

} // namespace

int FitSize(
    int32_t maxWidth, int32_t maxHeight, int32_t width, int32_t height, int32_t& fittedWidth, int32_t& fittedHeight)
{
    fittedWidth = 0;
    fittedHeight = 0;
    if (maxWidth <= 0 || maxHeight <= 0 || width <= 0 || height <= 0)
        return 0;
    // The full box height is tried first, and the full width is used when that comes out too wide.
    // A 400 x 200 picture in a 100 x 80 box would be 160 wide, so it becomes 100 x 50.
    const int64_t w = MulDiv(width, maxHeight, height);
    if (w >= 0 && w <= maxWidth) {
        fittedWidth = static_cast<int32_t>(w);
        fittedHeight = maxHeight;
    } else {
        fittedWidth = maxWidth;
        fittedHeight = static_cast<int32_t>(MulDiv(height, maxWidth, width));
    }
    return 1;
}

int LoadSurfaceFromMemory(
    Surface& surface, const uint8_t* data, size_t size, int32_t mode, int32_t maxWidth, int32_t maxHeight)
{
    surface.Reset(false);
    try {
        int32_t width = 0;
        int32_t height = 0;
        if (size > MaxImageFileBytes || !ReadImageSize(data, size, width, height))
            return Fail(surface);
        const bool fit = mode == LoadFitToBox;
        int32_t targetWidth = width;
        int32_t targetHeight = height;
        if (fit && !FitSize(maxWidth, maxHeight, width, height, targetWidth, targetHeight))
            return Fail(surface);
        // FitSize can succeed with a side of 0: 1000 x 1 in a 100 x 100 box rounds the height 0.1
        // down to 0. The area is multiplied in 64 bits so that it cannot wrap before the
        // comparison.
        if (targetWidth <= 0 || targetHeight <= 0 || targetWidth > MaxImageSide || targetHeight > MaxImageSide
            || static_cast<uint64_t>(targetWidth) * static_cast<uint64_t>(targetHeight) > MaxDecodedPixels)
            return Fail(surface);

        DecodedImage image;
        if (!DecodeImage(data, size, targetWidth, targetHeight, fit, image))
            return Fail(surface);
        // The decoder may return a size other than the target, so the exact size is made here.
        if (image.width != targetWidth || image.height != targetHeight) {
            DecodedImage resampled;
            if (!ResampleImage(image, targetWidth, targetHeight, resampled))
                return Fail(surface);
            image = std::move(resampled);
        }
        // StorePixels can fail after resizing, and Fail then discards the partly prepared surface.
        if (!StorePixels(surface, image))
            return Fail(surface);
        return 1;
    } catch (const std::bad_alloc&) {
        return Fail(surface);
    }
}

int LoadSurface(Surface& surface, std::u16string_view devicePath, int32_t mode, int32_t maxWidth, int32_t maxHeight)
{
    File file;
    if (!file.Open(devicePath))
        return Fail(surface);
    return LoadFromOpenFile(surface, file, mode, maxWidth, maxHeight);
}

int LoadSurfaceFromHostFile(
    Surface& surface, const std::string& hostPath, int32_t mode, int32_t maxWidth, int32_t maxHeight)
{
    File file;
    if (!file.OpenHost(hostPath))
        return Fail(surface);
    return LoadFromOpenFile(surface, file, mode, maxWidth, maxHeight);
}

} // namespace tolvo
