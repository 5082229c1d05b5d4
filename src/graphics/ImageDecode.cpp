/*
 * Turns PNG and JPEG bytes into packed B, G, R, A pixels, and answers size questions from the
 * headers alone. The signature picks libpng or TurboJPEG, the header's size is held to the limits,
 * and only then is pixel memory allocated and filled. Library state sits in local objects whose
 * destructors release it on early returns and when an allocation throws. DecodeImage empties its
 * result before decoding and again after a failure, so partial pixels are not handed out.
 */
#include "graphics/ImageDecode.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>

#include "graphics/Image.h"

namespace tolvo {

namespace {

constexpr uint8_t PngSignature[8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };

// The 64-bit parameters keep PNG's unsigned 32-bit sizes from turning negative. Both size tests
// matter: 16384 x 16384 passes the side limit, but its 268,435,456 pixels exceed MaxImagePixels.
bool WithinHeaderLimits(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= MaxImageSide && height <= MaxImageSide
        && static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= MaxImagePixels;
}

bool WithinDecodeLimit(int64_t width, int64_t height)
{
    return WithinHeaderLimits(width, height)
        && static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= MaxDecodedPixels;
}

void AllocatePixels(DecodedImage& image, int32_t width, int32_t height)
{
    image.width = width;
    image.height = height;
    image.bgra.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
}

// png_image owns libpng's state between begin and finish; free it on every path.
struct PngReader {
    png_image image {};
    // libpng refuses the structure unless version is set before the read begins; the other fields
    // must start at zero.
    PngReader() { image.version = PNG_IMAGE_VERSION; }
    ~PngReader() { png_image_free(&image); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the header only; width, height and format are valid once this succeeds.
    bool Begin(const uint8_t* data, size_t size) { return png_image_begin_read_from_memory(&image, data, size) != 0; }
};

struct TurboJpeg {
    tjhandle handle = tjInitDecompress();
    TurboJpeg() = default;
    ~TurboJpeg()
    {
        if (handle != nullptr)
            tjDestroy(handle);
    }
    TurboJpeg(const TurboJpeg&) = delete;
    TurboJpeg& operator=(const TurboJpeg&) = delete;
};

struct JpegHeader {
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
};

bool ReadJpegHeader(TurboJpeg& jpeg, const uint8_t* data, size_t size, JpegHeader& header)
{
    // tjInitDecompress returns null on failure, so the handle is tested here, before its first
    // use. The size limit also keeps the cast to unsigned long lossless where that type has 32
    // bits.
    if (jpeg.handle == nullptr || size > MaxImageFileBytes)
        return false;
    return tjDecompressHeader3(jpeg.handle, data, static_cast<unsigned long>(size), &header.width, &header.height,
               &header.subsampling, &header.colourspace)
        == 0;
}

int DecodePng(const uint8_t* data, size_t size, DecodedImage& image)
{
    PngReader reader;
    if (!reader.Begin(data, size) || !WithinDecodeLimit(reader.image.width, reader.image.height))
        return 0;
    // Must be read before format is overwritten: PNG_FORMAT_BGRA itself carries the alpha flag, so
    // afterwards an opaque picture would seem to have alpha too.
    image.hasAlpha = (reader.image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    reader.image.format = PNG_FORMAT_BGRA;
    // 16-bit samples are taken as they are encoded (reduced to 8 bits), not as
    // linear light to be converted to sRGB.
    reader.image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    AllocatePixels(image, static_cast<int32_t>(reader.image.width), static_cast<int32_t>(reader.image.height));
    // A row stride of 0 means packed rows, which matches the buffer's width * 4 bytes per row. No
    // background colour is needed because alpha is kept.
    return png_image_finish_read(&reader.image, nullptr, image.bgra.data(), 0, nullptr) != 0 ? 1 : 0;
}

// The scale whose result is the smallest that still covers the target, among
// the reducing ones (n/8 up to 1); 1 when the target is not smaller.
tjscalingfactor CoveringScale(int width, int height, int32_t targetWidth, int32_t targetHeight)
{
    tjscalingfactor best = { 1, 1 };
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors != nullptr && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num <= 0 || f.denom <= 0 || f.num > f.denom)
            continue;
        const int w = TJSCALED(width, f);
        const int h = TJSCALED(height, f);
        // Both axes share the factor, so comparing widths is enough to find the smaller result.
        // For 4000 x 3000 and a 600 x 600 target, 1/4 gives 1000 x 750 and covers it, while 1/8
        // gives 500 x 375 and does not.
        if (w >= targetWidth && h >= targetHeight && w < TJSCALED(width, best))
            best = f;
    }
    return best;
}

// Stored CMYK as Adobe writes it (inverted: 255 = no ink) to B, G, R, A in place.
void InvertedCmykToBgra(std::vector<uint8_t>& pixels)
{
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const uint32_t c = pixels[i];
        const uint32_t m = pixels[i + 1];
        const uint32_t y = pixels[i + 2];
        const uint32_t k = pixels[i + 3];
        // All four inputs were copied out first because blue overwrites the byte that held c.
        // Adding 127 rounds to nearest: c = 255, m = 128, y = 0, k = 255 gives blue 0, green 128,
        // red 255.
        pixels[i] = static_cast<uint8_t>((y * k + 127) / 255);
        pixels[i + 1] = static_cast<uint8_t>((m * k + 127) / 255);
        pixels[i + 2] = static_cast<uint8_t>((c * k + 127) / 255);
        pixels[i + 3] = 255;
    }
}

int DecodeJpeg(
    const uint8_t* data, size_t size, int32_t targetWidth, int32_t targetHeight, bool allowScaling, DecodedImage& image)
{
    TurboJpeg jpeg;
    JpegHeader header;
    if (!ReadJpegHeader(jpeg, data, size, header) || !WithinHeaderLimits(header.width, header.height))
        return 0;
    // Tested before a scale is chosen, since scaling does not shrink the coefficients: a
    // progressive 6000 x 4000 picture is refused even if 1/8 would give only 750 x 500 pixels.
    if (JpegKeepsAllCoefficients(data, size) && !WithinDecodeLimit(header.width, header.height))
        return 0;
    const tjscalingfactor scale = allowScaling ? CoveringScale(header.width, header.height, targetWidth, targetHeight)
                                               : tjscalingfactor { 1, 1 };
    // The factor itself is not passed on: tjDecompress2 chooses the largest scale that fits the
    // width and height it is given. They therefore need TJSCALED's rounding up to match the output
    // exactly.
    const int width = TJSCALED(header.width, scale);
    const int height = TJSCALED(header.height, scale);
    if (!WithinDecodeLimit(width, height))
        return 0;
    // TurboJPEG does not convert CMYK or YCCK to RGB, so these are decoded as CMYK and converted
    // afterwards. Both layouts take 4 bytes per pixel, so one buffer serves both steps.
    const bool cmyk = header.colourspace == TJCS_CMYK || header.colourspace == TJCS_YCCK;
    AllocatePixels(image, width, height);
    image.hasAlpha = false;
    // A progressive file can hold thousands of tiny scans that each pass over
    // the whole picture; more than the library's limit (500) fails the load
    // instead of stalling the thread that loads it.
    if (tjDecompress2(jpeg.handle, data, static_cast<unsigned long>(size), image.bgra.data(), width, 0, height,
            cmyk ? TJPF_CMYK : TJPF_BGRA, TJFLAG_LIMITSCANS)
            != 0
        && tjGetErrorCode(jpeg.handle) != TJERR_WARNING)
        return 0; // a warning (such as a cut-off file) leaves what was decoded
    if (cmyk)
        InvertedCmykToBgra(image.bgra);
    return 1;
}

} // namespace

ImageKind SniffImage(const uint8_t* data, size_t size)
{
    if (data == nullptr)
        return ImageKind::Unknown;
    // The length is tested first so that memcmp does not read past a short input.
    if (size >= sizeof PngSignature && std::memcmp(data, PngSignature, sizeof PngSignature) == 0)
        return ImageKind::Png;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return ImageKind::Jpeg;
    return ImageKind::Unknown;
}

int ReadImageSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height)
{
    // Cleared first so that a failing return leaves 0 by 0.
    width = 0;
    height = 0;
    int64_t w = 0;
    int64_t h = 0;
    switch (SniffImage(data, size)) {
    case ImageKind::Png: {
        PngReader reader;
        if (!reader.Begin(data, size))
            return 0;
        w = reader.image.width;
        h = reader.image.height;
        break;
    }
    case ImageKind::Jpeg: {
        TurboJpeg jpeg;
        JpegHeader header;
        if (!ReadJpegHeader(jpeg, data, size, header))
            return 0;
        w = header.width;
        h = header.height;
        break;
    }
    case ImageKind::Unknown:
        return 0;
    }
    // MaxDecodedPixels is not applied here, so a size reported as good can still be refused by
    // DecodeImage.
    if (!WithinHeaderLimits(w, h))
        return 0;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return 1;
}

bool JpegKeepsAllCoefficients(const uint8_t* data, size_t size)
{
    if (SniffImage(data, size) != ImageKind::Jpeg)
        return false;
    uint32_t frameComponents = 0;
    // Starts past the two-byte start marker; each turn expects i at a marker's 0xFF.
    size_t i = 2;
    // data[i + 4] is the furthest byte read below without a bounds check of its own.
    while (i + 4 < size) {
        if (data[i] != 0xFF)
            return false; // not at a marker: leave the verdict to the decoder
        const uint8_t marker = data[i + 1];
        if (marker == 0xFF) {
            ++i; // fill byte
            continue;
        }
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2; // markers without a length
            continue;
        }
        // Frame headers are C0 to CF except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // conditioning).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE)
                return true; // progressive
            // The component count follows marker, length, precision, height and width: 2 + 2 + 1 +
            // 2 + 2 = 9 bytes.
            if (i + 9 < size)
                frameComponents = data[i + 9];
        }
        // Byte 4 of a scan header is its component count: 1 of 3 gives true, 3 of 3 false. A scan
        // with no frame header before it gives false.
        if (marker == 0xDA) // the first scan: all components at once, or one scan each
            return frameComponents > 0 && data[i + 4] < frameComponents;
        if (marker == 0xD9)
            return false;
        // The big-endian length counts its own two bytes but not the marker: 00 11 is 17, so i
        // moves on by 19.
        const size_t length = (size_t { data[i + 2] } << 8) | data[i + 3];
        if (length < 2)
            return false;
        i += 2 + length;
    }
    return false;
}

int DecodeImage(
    const uint8_t* data, size_t size, int32_t targetWidth, int32_t targetHeight, bool allowScaling, DecodedImage& image)
{
    image = DecodedImage {};
    int result = 0;
    switch (SniffImage(data, size)) {
    case ImageKind::Png:
        result = DecodePng(data, size, image);
        break;
    case ImageKind::Jpeg:
        result = DecodeJpeg(data, size, targetWidth, targetHeight, allowScaling, image);
        break;
    case ImageKind::Unknown:
        break;
    }
    if (!result)
        image = DecodedImage {};
    return result;
}

} // namespace tolvo
