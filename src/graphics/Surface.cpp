/*
 * Manages a surface's size and its two buffers, pixels and opacity, which share one layout but
 * grow separately. A size is checked, the buffer is grown if needed, and only then are the fields
 * updated, so a recorded size is backed by enough pixel memory. Resizing drops alpha, so it has to
 * be enabled again after each Resize. A refused size or failed allocation empties the surface but
 * keeps its buffers.
 */
#include "graphics/Surface.h"

#include <algorithm>
#include <new>
#include <utility>

namespace tolvo {

namespace {

// width x height + spare pixels, refused (0) when negative, overflowing or above the limit.
int CheckedPixelCount(int32_t width, int32_t height, size_t spare, size_t& count)
{
    if (width < 0 || height < 0)
        return 0;
    size_t pixels = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(width), static_cast<size_t>(height), &pixels))
        return 0;
    // The limit includes the spare: 8192 x 8192 is exactly MaxSurfacePixels and passes with a
    // spare of 0, but not of 1.
    if (__builtin_add_overflow(pixels, spare, &pixels) || pixels > MaxSurfacePixels)
        return 0;
    count = pixels;
    return 1;
}

template <typename T> int GrowBuffer(std::unique_ptr<T[]>& buffer, size_t& capacityBytes, size_t count)
{
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, sizeof(T), &bytes))
        return 0;
    if (bytes <= capacityBytes && buffer)
        return 1;
    // Allocated before the old buffer is released, so a failure leaves buffer and capacity as they
    // were. Old contents are not carried over.
    std::unique_ptr<T[]> grown(new (std::nothrow) T[count]);
    if (!grown)
        return 0;
    buffer = std::move(grown);
    capacityBytes = bytes;
    return 1;
}

} // namespace

Surface& Surface::operator=(Surface&& other) noexcept
{
    if (this == &other)
        return *this;
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    hasAlpha_ = std::exchange(other.hasAlpha_, false);
    pixels_ = std::move(other.pixels_);
    // The source's pointer is now null, so its capacity must drop to 0 with it.
    pixelCapacity_ = std::exchange(other.pixelCapacity_, 0);
    alpha_ = std::move(other.alpha_);
    alphaCapacity_ = std::exchange(other.alphaCapacity_, 0);
    return *this;
}

int Surface::Resize(int32_t width, int32_t height) { return ResizeWithSpare(width, height, 0); }

int Surface::ResizeWithSpare(int32_t width, int32_t height, size_t sparePixels)
{
    size_t count = 0;
    // A count of 0 skips the allocation, so pixels_ may still be null after a success.
    if (!CheckedPixelCount(width, height, sparePixels, count)
        || (count > 0 && !GrowBuffer(pixels_, pixelCapacity_, count))) {
        Reset(false);
        return 0;
    }
    width_ = width;
    height_ = height;
    hasAlpha_ = false;
    return 1;
}

int Surface::EnableAlphaWithSpare(size_t sparePixels)
{
    size_t count = 0;
    if (!CheckedPixelCount(width_, height_, sparePixels, count)
        || (count > 0 && !GrowBuffer(alpha_, alphaCapacity_, count))) {
        Reset(false);
        return 0;
    }
    hasAlpha_ = true;
    return 1;
}

void Surface::Reset(bool freeBuffers)
{
    width_ = 0;
    height_ = 0;
    hasAlpha_ = false;
    if (freeBuffers) {
        pixels_.reset();
        alpha_.reset();
        pixelCapacity_ = 0;
        alphaCapacity_ = 0;
    }
}

void Surface::Fill(Pixel value)
{
    // Keeps fill_n away from a buffer that may be null; spare pixels are not filled.
    if (!Empty())
        std::fill_n(pixels_.get(), PixelCount(), value);
}

int ResetSurface(Surface& surface, bool freeBuffers)
{
    surface.Reset(freeBuffers);
    return 1;
}

} // namespace tolvo
