#pragma once
// Pictures made at test time with libpng and TurboJPEG, so every image test
// says in code what its input holds.

#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tolvo::test {

struct Rgba {
    uint8_t r, g, b, a;
};

// width x height pixels given by pixel(x, y) -> Rgba, as 8-bit RGBA (alpha
// channel written only when withAlpha).
template <class PixelOf> std::vector<uint8_t> EncodePng(int width, int height, bool withAlpha, PixelOf pixel)
{
    std::vector<uint8_t> rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgba p = pixel(x, y);
            rgba.push_back(p.r);
            rgba.push_back(p.g);
            rgba.push_back(p.b);
            if (withAlpha)
                rgba.push_back(p.a);
        }
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
        return {};
    out.resize(size);
    return out;
}

// A paletted PNG: indices into palette, whose alpha values below 255 make a tRNS chunk.
inline std::vector<uint8_t> EncodePalettePng(
    int width, int height, const std::vector<uint8_t>& indices, const std::vector<Rgba>& palette)
{
    std::vector<uint8_t> colormap;
    for (const Rgba& p : palette)
        colormap.insert(colormap.end(), { p.r, p.g, p.b, p.a });
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA_COLORMAP;
    image.colormap_entries = static_cast<png_uint_32>(palette.size());
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, indices.data(), 0, colormap.data()))
        return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, indices.data(), 0, colormap.data()))
        return {};
    out.resize(size);
    return out;
}

namespace detail {
inline void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
inline void NoFlush(png_structp) {}
} // namespace detail

// A 16-bit RGB PNG with every pixel (r, g, b), without a gAMA chunk (so the
// samples are to be taken as encoded).
inline std::vector<uint8_t> Encode16BitPng(int width, int height, uint16_t r, uint16_t g, uint16_t b)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    std::vector<uint8_t> row(static_cast<size_t>(width) * 6);
    for (int x = 0; x < width; ++x) {
        const uint16_t samples[3] = { r, g, b };
        for (int c = 0; c < 3; ++c) {
            row[static_cast<size_t>(x) * 6 + c * 2] = static_cast<uint8_t>(samples[c] >> 8);
            row[static_cast<size_t>(x) * 6 + c * 2 + 1] = static_cast<uint8_t>(samples[c] & 0xFF);
        }
    }
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &out, detail::AppendBytes, detail::NoFlush);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 16,
            PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, row.data());
        png_write_end(png, info);
    } else {
        out.clear();
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

// A JPEG of width x height from 3-byte RGB (or 4-byte CMYK) pixels.
inline std::vector<uint8_t> EncodeJpeg(
    int width, int height, const std::vector<uint8_t>& pixels, int pixelFormat, int subsampling, int quality, int flags)
{
    tjhandle handle = tjInitCompress();
    if (handle == nullptr)
        return {};
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> out;
    if (tjCompress2(handle, pixels.data(), width, 0, height, pixelFormat, &jpeg, &size, subsampling, quality, flags)
        == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

template <class PixelOf>
std::vector<uint8_t> EncodeRgbJpeg(
    int width, int height, PixelOf pixel, int flags = 0, int quality = 95, int subsampling = TJSAMP_444)
{
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgba p = pixel(x, y);
            rgb.insert(rgb.end(), { p.r, p.g, p.b });
        }
    return EncodeJpeg(width, height, rgb, TJPF_RGB, subsampling, quality, flags);
}

// Sets the size in a JPEG's first frame header (SOFn). False when there is none.
inline bool PatchJpegSize(std::vector<uint8_t>& jpeg, uint16_t width, uint16_t height)
{
    for (size_t i = 2; i + 9 < jpeg.size();) {
        if (jpeg[i] != 0xFF)
            return false;
        const uint8_t marker = jpeg[i + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            return true;
        }
        i += 2 + ((size_t { jpeg[i + 2] } << 8) | jpeg[i + 3]);
    }
    return false;
}

// The JPEG with its last scan (from its SOS marker up to the end marker)
// repeated `times` more times. Empty when it has no scan.
inline std::vector<uint8_t> RepeatLastJpegScan(const std::vector<uint8_t>& jpeg, int times)
{
    size_t lastScan = 0;
    for (size_t i = 2; i + 3 < jpeg.size();) {
        if (jpeg[i] != 0xFF)
            return {};
        if (jpeg[i + 1] == 0xDA) {
            lastScan = i;
            // Entropy-coded data runs to the next marker that is not a stuffed zero or a restart.
            size_t j = i + 2 + ((size_t { jpeg[i + 2] } << 8) | jpeg[i + 3]);
            while (j + 1 < jpeg.size()
                && !(jpeg[j] == 0xFF && jpeg[j + 1] != 0 && (jpeg[j + 1] < 0xD0 || jpeg[j + 1] > 0xD7)))
                ++j;
            i = j;
            continue;
        }
        if (jpeg[i + 1] == 0xD9)
            break;
        i += 2 + ((size_t { jpeg[i + 2] } << 8) | jpeg[i + 3]);
    }
    if (lastScan == 0 || jpeg.size() < 2)
        return {};
    const size_t end = jpeg.size() - 2; // the end marker
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(end));
    for (int k = 0; k < times; ++k)
        out.insert(
            out.end(), jpeg.begin() + static_cast<ptrdiff_t>(lastScan), jpeg.begin() + static_cast<ptrdiff_t>(end));
    out.insert(out.end(), { 0xFF, 0xD9 });
    return out;
}

inline uint32_t Crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Sets the size in a PNG's IHDR chunk and fixes its CRC, so that only the
// claim is wrong. False (nothing changed) when the file is too short to hold
// the signature and an IHDR chunk.
inline bool PatchPngSize(std::vector<uint8_t>& png, uint32_t width, uint32_t height)
{
    const size_t ihdr = 8; // length, "IHDR", 13 bytes of data, CRC
    if (png.size() < ihdr + 8 + 13 + 4)
        return false;
    auto put32 = [&](size_t at, uint32_t v) {
        png[at] = static_cast<uint8_t>(v >> 24);
        png[at + 1] = static_cast<uint8_t>(v >> 16);
        png[at + 2] = static_cast<uint8_t>(v >> 8);
        png[at + 3] = static_cast<uint8_t>(v);
    };
    put32(ihdr + 8, width);
    put32(ihdr + 12, height);
    put32(ihdr + 8 + 13, Crc32(png.data() + ihdr + 4, 17));
    return true;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace tolvo::test
