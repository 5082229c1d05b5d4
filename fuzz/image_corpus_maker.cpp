// Writes the seed corpus of the image loader's fuzz target: small pictures
// of every kind the loader handles, and a few broken ones. Run by hand when
// the seeds are to be remade:
//   g++ -std=c++20 -Itests/graphics fuzz/image_corpus_maker.cpp -lpng -lturbojpeg -o /tmp/image_corpus_maker
//   /tmp/image_corpus_maker fuzz/corpus/image_load
#include <cstdio>
#include <string>
#include <vector>

#include "image_fixture.h"

using tolvo::test::Rgba;

namespace {

// The casts wrap modulo 256, so the alpha column runs 0, 60, 120, 180, 240, 44, 104, 164 over an 8
// pixel row: x = 5 gives 300 - 256 = 44. That puts transparent, partly transparent and nearly
// opaque pixels in one picture.
Rgba Pattern(int x, int y)
{
    return { static_cast<uint8_t>(x * 30), static_cast<uint8_t>(y * 30), static_cast<uint8_t>((x + y) * 15),
        static_cast<uint8_t>(x * 60) };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // Captures the folder by reference and joins the name with a slash; nothing here creates the
    // folder.
    auto put = [&](const char* name, const std::vector<uint8_t>& bytes) {
        tolvo::test::WriteFile(folder + "/" + name, bytes);
    };
    const auto rgba = tolvo::test::EncodePng(8, 6, true, Pattern);
    put("png_rgba", rgba);
    put("png_rgb", tolvo::test::EncodePng(8, 6, false, Pattern));
    put("png_palette_trns",
        tolvo::test::EncodePalettePng(
            4, 2, { 0, 1, 2, 1, 0, 0, 2, 2 }, { { 255, 0, 0, 255 }, { 0, 0, 0, 0 }, { 0, 255, 0, 128 } }));
    put("png_16bit", tolvo::test::Encode16BitPng(5, 3, 0x8080, 0x4040, 0xC0C0));
    // Cut a copy, because the whole picture is needed again for the next seed.
    auto truncated = rgba;
    truncated.resize(rgba.size() / 2);
    put("png_truncated", truncated);
    auto huge = rgba;
    // Claims 3.6 billion pixels while the data behind the claim is still that of 8 x 6.
    tolvo::test::PatchPngSize(huge, 60000, 60000);
    put("png_huge_claim", huge);

    const auto jpeg = tolvo::test::EncodeRgbJpeg(16, 12, Pattern, 0, 80, TJSAMP_420);
    put("jpeg_baseline", jpeg);
    const auto progressive = tolvo::test::EncodeRgbJpeg(16, 12, Pattern, TJFLAG_PROGRESSIVE, 80, TJSAMP_422);
    put("jpeg_progressive", progressive);
    // Built from the progressive picture, since a repeated scan needs a file that is coded in
    // several.
    put("jpeg_many_scans", tolvo::test::RepeatLastJpegScan(progressive, 600));
    std::vector<uint8_t> cmyk;
    // Four bytes a pixel, 256 in all; the second runs from 0 to 252 and so never wraps.
    for (int i = 0; i < 8 * 8; ++i)
        cmyk.insert(cmyk.end(), { 255, static_cast<uint8_t>(i * 4), 0, 200 });
    put("jpeg_cmyk", tolvo::test::EncodeJpeg(8, 8, cmyk, TJPF_CMYK, TJSAMP_444, 80, 0));
    std::vector<uint8_t> grey(8 * 8, 99);
    put("jpeg_grey", tolvo::test::EncodeJpeg(8, 8, grey, TJPF_GRAY, TJSAMP_GRAY, 80, 0));
    auto hugeJpeg = jpeg;
    tolvo::test::PatchJpegSize(hugeJpeg, 60000, 60000);
    put("jpeg_huge_claim", hugeJpeg);
    auto cutJpeg = jpeg;
    // Multiplies before dividing, so integer division loses less than one byte of the two thirds.
    cutJpeg.resize(jpeg.size() * 2 / 3);
    put("jpeg_truncated", cutJpeg);
    put("text_named_png", std::vector<uint8_t>({ 'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '\n' }));
    return 0;
}
