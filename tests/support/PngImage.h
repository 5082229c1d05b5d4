#pragma once
// Reading back the PNG frames the display backends save. Header-only; the
// test that includes it links libpng.

#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvo::test {

// A PNG path in the temporary folder, unique to this process.
inline std::string TempPngPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()) + ".png"))
        .string();
}

// The image's pixels as 8-bit RGB triples, row by row; empty when the file
// cannot be read as a PNG.
inline std::vector<uint8_t> ReadPngRgb(const std::string& path, uint32_t& width, uint32_t& height)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    width = image.width;
    height = image.height;
    return rgb;
}

} // namespace tolvo::test
