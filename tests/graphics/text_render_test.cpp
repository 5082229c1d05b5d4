// RenderText on the real faces: sizes, colours, formats, failures and two
// threads rendering at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "display_test_fixture.h"
#include "graphics/Blit.h"
#include "graphics/Font.h"
#include "graphics/Text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace tolvo {
namespace {

// Renders short texts into a Surface and checks return value, size and pixels; RenderText and
// RenderTextInBox give 1 on success and 0 on failure. Widths are compared with MeasureText, and at
// the small sizes also with advances read from the font files through FreeType. InkOf reduces a
// surface to the number of pixels off the background and the columns they span, which the
// placement and fallback tests use. Tests that need a display width or a blit target open a
// test::OpenDisplay; the rest pass a null output. Several tests reuse one Surface, so each render
// has to replace what the last one left.
constexpr uint32_t White = 0xFFFFFF;
constexpr uint32_t Black = 0x000000;
constexpr uint32_t NearBlack = 0x0A0A0A;
// As a background this is not zero, so the tests that use it can tell a filled surface from one
// that was merely cleared.
constexpr uint32_t LightGrey = 0xC8C8C8;

// Pixels that differ from the background, and the columns they span.
struct Ink {
    // The column limits start crossed over, so the first ink pixel replaces both through min and
    // max. With a count of 0 they stay crossed (left above right), so check count before relying
    // on them.
    size_t count = 0;
    int32_t left = INT32_MAX;
    int32_t right = -1;
};

// The background is a stored Pixel, not a 0xRRGGBB colour: callers convert with TextPixel, or pass
// 0 for black. Half-covered edge pixels differ from the background too and count as ink.
Ink InkOf(const Surface& s, Pixel background)
{
    Ink ink;
    for (int32_t y = 0; y < s.Height(); ++y)
        for (int32_t x = 0; x < s.Width(); ++x)
            if (s.At(x, y) != background) {
                ++ink.count;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
            }
    return ink;
}

TEST(TextRender, ClockIsExactlyItsExtent)
{
    Surface clock;
    // After the format come box mode, the width adjustment and the background colour. With box
    // mode off no display is needed, hence the null output; with it on, a null output is a
    // failure, as FailureLeavesTheSurfaceEmpty checks.
    ASSERT_EQ(RenderText(clock, nullptr, 13, 400, White, u"12:05", DT_SINGLELINE, false, 0, Black), 1);
    int32_t width = 0;
    int32_t lineHeight = 0;
    ASSERT_EQ(MeasureText(13, 400, u"12:05", width, lineHeight), 1);
    std::printf("\"12:05\" at height 13, weight 400: %d x %d\n", clock.Width(), clock.Height());
    EXPECT_EQ(clock.Width(), width);
    EXPECT_EQ(clock.Height(), 13);
    EXPECT_EQ(lineHeight, 13);
    // The golden size on the bundled face: a cell of 13 is an 11-pixel em,
    // drawn with the face's strike: four 6-pixel digits and a 4-pixel colon.
    EXPECT_EQ(width, 28);
    EXPECT_FALSE(clock.HasAlpha());

    // Background and text colours, with green's lowest bit 0 everywhere.
    EXPECT_EQ(clock.At(0, 0), 0x0000);
    bool sawWhite = false;
    for (int32_t y = 0; y < clock.Height(); ++y)
        for (int32_t x = 0; x < clock.Width(); ++x) {
            // 0x0020 is bit 5, the bottom of green's six bits in a 5-6-5 pixel. With it clear,
            // green moves in the same 32 steps as red and blue.
            EXPECT_EQ(clock.At(x, y) & 0x0020, 0) << x << "," << y;
            // A literal 0xFFFF would have the green bit above set and could never match, so the
            // expected white has to come from TextPixel.
            sawWhite |= clock.At(x, y) == TextPixel(White);
        }
    EXPECT_TRUE(sawWhite);
}

// The Tahoma-metric faces carry bitmap strikes from 8 to 16 pixels per em.
// At the small screen's cell heights (13 and 15: 11 and 12 per em) texts are
// measured and drawn with them, so their widths are the strikes' own, and the
// glyphs are the strikes' unsmoothed pixels; larger sizes are smoothed outlines.
TEST(TextRender, SmallSizesHaveTheWidthsAndPixelsOfTheFacesStrikes)
{
    // Fixed numbers, so a change of face or strike shows here even if the sums below, read from
    // the same font files, change along with it.
    struct Golden {
        const char16_t* text;
        int32_t width;
    } goldens[] = { { u"Cancel", 32 }, { u"no music here.", 70 }, { u"Now Playing", 58 }, { u"12:05", 28 } };
    for (const Golden& g : goldens) {
        int32_t width = 0, h = 0;
        ASSERT_EQ(MeasureText(13, 400, g.text, width, h), 1);
        EXPECT_EQ(width, g.width) << "at cell height 13";
    }

    // Every text at both small heights and both weights: the sum of the
    // strike's advances, read from the face itself.
    FT_Library library = nullptr;
    // A FreeType library of the test's own, so the expected advances do not pass through the text
    // code under test.
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    // The cell height goes to MeasureText and pixelsPerEm to FreeType; each row says that the two
    // name the same strike, for example cell 13 and em 11.
    struct Size {
        int32_t cellHeight, weight;
        const char* file;
        FT_UInt pixelsPerEm;
    } sizes[] = {
        { 13, 400, RegularFontFile, 11 },
        { 15, 400, RegularFontFile, 12 },
        { 13, 700, BoldFontFile, 11 },
        { 15, 700, BoldFontFile, 12 },
    };
    // Plain ASCII only: the loop below turns every byte into one character code for FreeType and
    // one UTF-16 unit for MeasureText, which would be wrong for a multi-byte character.
    const char* texts[] = { "Cancel", "no music here.", "Now Playing", "Quit", "Shuffle & Repeat", "0:00 -3:59" };
    for (const Size& size : sizes) {
        FT_Face face = nullptr;
        // A skip returns from the test at once, so without the face neither the remaining sizes
        // nor the smoothing check at the end run.
        if (FT_New_Face(library, size.file, 0, &face) != 0)
            GTEST_SKIP() << size.file << " is not installed";
        // A width of 0 tells FreeType to use the same value as for the height.
        ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, size.pixelsPerEm), 0);
        for (const char* text : texts) {
            int32_t strike = 0;
            std::u16string wide;
            for (const char* c = text; *c != 0; ++c) {
                ASSERT_EQ(FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_DEFAULT), 0);
                if (*c != ' ') { // a space has no bitmap, only its advance
                    EXPECT_EQ(face->glyph->format, FT_GLYPH_FORMAT_BITMAP) << *c << " has a strike";
                }
                // FreeType gives advances in 64ths of a pixel; adding 32 before the shift rounds
                // to the nearest whole one. An advance of 384 becomes 416 >> 6 = 6 pixels. Each
                // character is rounded before it is added, and nothing is added for pairs, so
                // MeasureText must not kern these texts.
                strike += static_cast<int32_t>((face->glyph->advance.x + 32) >> 6);
                wide += static_cast<char16_t>(*c);
            }
            int32_t width = 0, h = 0;
            ASSERT_EQ(MeasureText(size.cellHeight, size.weight, wide, width, h), 1);
            EXPECT_EQ(width, strike) << text << " at " << size.cellHeight << ", weight " << size.weight;
        }
        // The face goes before the library it was opened from, since FT_Done_FreeType destroys the
        // faces that are still open.
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);

    // Unsmoothed: each pixel is the text's colour or the background's.
    for (int32_t height : { 13, 15, 26 }) {
        Surface s;
        ASSERT_EQ(RenderText(s, nullptr, height, 400, White, u"Now Playing", DT_SINGLELINE, false, 0, Black), 1);
        size_t blended = 0;
        // The background is black, so 0 stands for it; the condition is a bool and adds 0 or 1 for
        // each pixel.
        for (size_t i = 0; i < s.PixelCount(); ++i)
            blended += s.Pixels()[i] != 0 && s.Pixels()[i] != TextPixel(White);
        if (height < 26) {
            EXPECT_EQ(blended, 0u) << height;
        } else {
            EXPECT_GT(blended, 0u) << "an outline size is smoothed";
        }
    }
}

TEST(TextRender, LongTitleWrapsInABoxTenNarrowerThanTheScreen)
{
    test::OpenDisplay display(240, 320);
    const std::u16string title = u"The Quick Brown Fox Jumps Over The Lazy Dog While The Band Plays On";
    Surface s;
    // In box mode the width comes from the display plus the adjustment: 240 - 10 = 230.
    ASSERT_EQ(
        RenderText(s, &display.output, 13, 700, NearBlack, title, DT_CENTER | DT_WORDBREAK, true, -10, LightGrey), 1);
    int32_t oneLine = 0;
    int32_t lineHeight = 0;
    ASSERT_EQ(MeasureText(13, 700, title, oneLine, lineHeight), 1);
    std::printf("long title in a 230 box: %d x %d (one line would be %d wide)\n", s.Width(), s.Height(), oneLine);
    EXPECT_EQ(s.Width(), 230);
    // Guards the height check below: a title that fitted on one line would not test wrapping at
    // all.
    ASSERT_GT(oneLine, 230);
    EXPECT_EQ(oneLine, 405); // golden, on the bundled face's bold strike
    // 405 pixels of text cannot fit one line of 230, and two lines have room for 460, so the break
    // at a space must not spill into a third.
    EXPECT_EQ(s.Height(), 2 * 13);
    const Ink ink = InkOf(s, TextPixel(LightGrey));
    EXPECT_GT(ink.count, 0u);

    // Turned by 90 degrees the screen is the frame's height wide.
    test::OpenDisplay turned(240, 320, Angle90);
    // 320 - 10 = 310. The surface still holds the 230-pixel result, so the new width also shows
    // that the former content was replaced.
    ASSERT_EQ(RenderText(s, &turned.output, 13, 700, NearBlack, title, DT_WORDBREAK, true, -10, LightGrey), 1);
    EXPECT_EQ(s.Width(), 310);
}

TEST(TextRender, ATextInABoxNeverReachesPastIt)
{
    std::u16string name;
    // Each round adds 16 characters, so 13 rounds give 208, with the letters A to M. No space
    // follows the letter, so it joins the next word (\"AHarbour\") and lines can break only at the
    // spaces inside the name.
    for (int k = 0; name.size() < 200; ++k)
        name += u"Harbour Lights " + std::u16string(1, static_cast<char16_t>(u'A' + k % 26));
    // The zero is written 0u so that all three pairs have the same type, which a braced list in a
    // range-for needs.
    for (const auto& [format, lines] :
        { std::pair { 0u, 1 }, std::pair { DT_WORDBREAK | DT_CENTER, 2 }, std::pair { DT_WORDBREAK, 3 } }) {
        Surface s;
        // Here the box is given directly as a width of 150 pixels and a number of lines, so no
        // display is involved.
        ASSERT_EQ(RenderTextInBox(s, 14, 500, White, name, format, 150, lines, Black), 1);
        EXPECT_LE(s.Width(), 150);
        EXPECT_GE(s.Width(), 140); // the box is filled up to the ellipsis
        EXPECT_EQ(s.Height(), 14 * lines);
        // The ellipsis: three dots on the last line's baseline, at its end.
        int32_t ellipsis = 0, lineHeight = 0;
        // The ellipsis is measured as a text of its own to learn how many columns at the right
        // edge it takes.
        MeasureText(14, 500, u"\u2026", ellipsis, lineHeight);
        ASSERT_GT(ellipsis, 0);
        int32_t dots = 0;
        bool inDot = false;
        // Counts runs of inked columns rather than pixels: a dot is counted when a column has ink
        // and the one before had none. Ink columns 0 1 0 0 1 0 0 1 give three. Only the last
        // line's rows are looked at, 28 to 41 when there are three lines, so text above cannot add
        // to the count.
        for (int32_t x = s.Width() - ellipsis; x < s.Width(); ++x) {
            bool ink = false;
            for (int32_t y = 14 * (lines - 1); y < 14 * lines; ++y)
                ink = ink || s.At(x, y) != TextPixel(Black);
            dots += ink && !inDot ? 1 : 0;
            inDot = ink;
        }
        EXPECT_EQ(dots, 3) << format;
    }
    // A short text is not cut; a word as wide as two boxes breaks.
    Surface s;
    ASSERT_EQ(RenderTextInBox(s, 14, 500, White, u"Gulls", 0, 150, 1, Black), 1);
    int32_t width = 0, lineHeight = 0;
    MeasureText(14, 500, u"Gulls", width, lineHeight);
    // The 150 is an upper limit: a short text gets a surface of its own width.
    EXPECT_EQ(s.Width(), width);
    // Sixty letters without a space leave no place to wrap, so the break has to fall inside the
    // word. Nine lines are allowed and at least three (42 pixels) must be used.
    ASSERT_EQ(RenderTextInBox(s, 14, 500, White, std::u16string(60, u'W'), DT_WORDBREAK, 150, 9, Black), 1);
    EXPECT_LE(s.Width(), 150);
    EXPECT_GE(s.Height(), 14 * 3);
}

TEST(TextRender, CentredWordSitsInTheMiddleOfTheBox)
{
    test::OpenDisplay display(240, 320);
    Surface s;
    // 240 - 140 leaves a box of 100 pixels.
    ASSERT_EQ(
        RenderText(s, &display.output, 15, 700, NearBlack, u"OK", DT_CENTER | DT_WORDBREAK, true, -140, LightGrey), 1);
    ASSERT_EQ(s.Width(), 100);
    ASSERT_EQ(s.Height(), 15);
    const Ink ink = InkOf(s, TextPixel(LightGrey));
    ASSERT_GT(ink.count, 0u);
    // Compares the left margin with the right one. Ink from column 40 to 58 in a width of 100
    // leaves 40 and 99 - 58 = 41; up to 3 pixels of difference allow for odd widths and the
    // glyphs' own side bearings.
    EXPECT_NEAR(ink.left, s.Width() - 1 - ink.right, 3);

    // The same call without DT_CENTER must start at the left edge, which shows that the flag did
    // the centring above.
    ASSERT_EQ(RenderText(s, &display.output, 15, 700, NearBlack, u"OK", DT_WORDBREAK, true, -140, LightGrey), 1);
    EXPECT_LT(InkOf(s, TextPixel(LightGrey)).left, 3);
}

TEST(TextRender, EmptyStringHasNoWidthAndDrawsNothing)
{
    Surface s;
    // An empty text is a success, although the surface ends up empty as it does after a failure.
    // Only the return value tells the two apart.
    ASSERT_EQ(RenderText(s, nullptr, 13, 400, White, u"", DT_SINGLELINE, false, 0, Black), 1);
    std::printf("empty string: %d x %d\n", s.Width(), s.Height());
    EXPECT_EQ(s.Width(), 0);
    EXPECT_TRUE(s.Empty());

    test::OpenDisplay display(240, 320);
    display.Fill(0x1234);
    BlitToFrame(s, &display.output, 0, 0, 0, 0, 0, 0, BlitColourKey, 32, Angle0);
    // BackBufferBytes counts bytes and a pixel takes two, hence the division. Every pixel must
    // still hold the fill value after blitting the empty surface.
    for (size_t i = 0; i < display.output.BackBufferBytes() / 2; ++i)
        ASSERT_EQ(display.output.BackBuffer()[i], 0x1234);
}

TEST(TextRender, AmpersandIsDrawnNotTakenAsPrefix)
{
    Surface amp;
    // Format 0 carries no DT_NOPREFIX, the case in which Windows' DrawText would swallow the & and
    // underline the next character.
    ASSERT_EQ(RenderText(amp, nullptr, 15, 400, White, u"&", 0, false, 0, Black), 1);
    std::printf("\"&\" at height 15: %d x %d, %zu ink pixels\n", amp.Width(), amp.Height(), InkOf(amp, 0).count);
    EXPECT_GT(amp.Width(), 0);
    EXPECT_GT(InkOf(amp, 0).count, 0u);

    Surface withAmp;
    Surface without;
    ASSERT_EQ(RenderText(withAmp, nullptr, 15, 400, White, u"R&B", DT_SINGLELINE, false, 0, Black), 1);
    ASSERT_EQ(RenderText(without, nullptr, 15, 400, White, u"RB", DT_SINGLELINE, false, 0, Black), 1);
    // Holds only if the & keeps its full advance inside a word: swallowed, it would make both
    // widths equal, and kerning around it would shift the sum.
    EXPECT_EQ(withAmp.Width(), without.Width() + amp.Width());
}

TEST(TextRender, BoldFromWeight600)
{
    int32_t regular = 0;
    int32_t medium = 0;
    int32_t semibold = 0;
    int32_t bold = 0;
    int32_t h = 0;
    ASSERT_EQ(MeasureText(15, 400, u"Now Playing", regular, h), 1);
    // 500 and 600 lie on either side of the switch to the bold face. Equal widths stand for the
    // same face, which works because the last check shows that bold is wider than regular.
    ASSERT_EQ(MeasureText(15, 500, u"Now Playing", medium, h), 1);
    ASSERT_EQ(MeasureText(15, 600, u"Now Playing", semibold, h), 1);
    ASSERT_EQ(MeasureText(15, 700, u"Now Playing", bold, h), 1);
    EXPECT_EQ(medium, regular);
    EXPECT_EQ(semibold, bold);
    EXPECT_GT(bold, regular);

    // Bold strokes are heavier, not just spaced wider: well more ink per text.
    for (int32_t height : { 13, 30 }) {
        Surface thin;
        Surface heavy;
        ASSERT_EQ(RenderText(thin, nullptr, height, 400, White, u"Quit", 0, false, 0, Black), 1);
        ASSERT_EQ(RenderText(heavy, nullptr, height, 700, White, u"Quit", 0, false, 0, Black), 1);
        auto coverage = [](const Surface& s) {
            uint64_t sum = 0;
            // White on black makes red rise from 0 to 31 with coverage, so a smoothed pixel adds
            // its share and a full one adds 31. Counting ink pixels instead would weigh a faint
            // edge like a solid stroke.
            for (size_t i = 0; i < s.PixelCount(); ++i)
                sum += s.Pixels()[i] >> 11; // the red channel follows coverage
            return sum;
        };
        // Multiplies before dividing to keep the 1.3 in whole numbers: a thin sum of 1000 asks for
        // more than 1300 from the bold text.
        EXPECT_GT(coverage(heavy), coverage(thin) * 13 / 10) << height;
    }
}

TEST(TextRender, LinesStackAtTheCellHeight)
{
    Surface s;
    // Mixes both line endings: \\r\\n must count as one break, or there would be four lines
    // instead of three.
    ASSERT_EQ(RenderText(s, nullptr, 26, 400, White, u"one\r\ntwo\nthree", 0, false, 0, Black), 1);
    EXPECT_EQ(s.Height(), 3 * 26);
    int32_t width = 0;
    int32_t h = 0;
    // The same letters without the breaks: equal widths mean that \\r and \\n add nothing to the
    // extent.
    ASSERT_EQ(MeasureText(26, 400, u"onetwothree", width, h), 1);
    EXPECT_EQ(s.Width(), width); // the box is the whole text's one-line extent
}

TEST(TextRender, CharacterMissingFromTheFaceComesFromTheFallback)
{
    // U+2603 (snowman) is not in the Tahoma-metric face; DejaVu Sans has it.
    Surface s;
    ASSERT_EQ(RenderText(s, nullptr, 30, 400, White, u"\u2603", DT_SINGLELINE, false, 0, Black), 1);
    EXPECT_GT(s.Width(), 0);
    EXPECT_GT(InkOf(s, 0).count, 20u);
}

TEST(TextRender, KanaAndIdeographsComeFromAFaceThatHasThem)
{
    // Neither the Tahoma-metric face nor DejaVu Sans has these; a missing
    // glyph would draw the same empty box for each of them.
    std::vector<std::vector<Pixel>> drawn;
    for (const char16_t* text : { u"\u591C", u"\u660E", u"\u3051", u"\u30A2" }) {
        Surface s;
        ASSERT_EQ(RenderText(s, nullptr, 30, 400, White, text, DT_SINGLELINE, false, 0, Black), 1);
        ASSERT_GT(s.Width(), 0);
        EXPECT_GT(InkOf(s, 0).count, 20u);
        // Keeps a copy of the pixels, since the surface is gone at the end of each round.
        drawn.emplace_back(s.Pixels(), s.Pixels() + s.PixelCount());
    }
    // Starting b after a compares each pair once, six pairs for four characters. One shared
    // missing-glyph box would make at least one pair equal.
    for (size_t a = 0; a < drawn.size(); ++a)
        for (size_t b = a + 1; b < drawn.size(); ++b)
            EXPECT_NE(drawn[a], drawn[b]) << a << " " << b;
}

TEST(TextRender, ColourKeyBlitLeavesTheBackgroundOut)
{
    Surface s;
    ASSERT_EQ(RenderText(s, nullptr, 15, 700, NearBlack, u"Quit", DT_SINGLELINE, false, 0, LightGrey), 1);
    ASSERT_EQ(s.At(0, 0), TextPixel(LightGrey));
    test::OpenDisplay display(240, 320);
    // This green has bit 0x0020 set, which text pixels keep clear, so an untouched frame pixel
    // cannot be mistaken for a drawn one.
    display.Fill(0x07E0);
    ASSERT_EQ(BlitToFrame(s, &display.output, 10, 20, 0, 0, 0, 0, BlitColourKey, 32, Angle0), 1);
    size_t drawn = 0;
    for (int32_t y = 0; y < s.Height(); ++y)
        for (int32_t x = 0; x < s.Width(); ++x) {
            // The blit put the surface's corner at 10, 20, so that offset maps a surface pixel to
            // its place on the frame.
            const Pixel shown = display.At(10 + x, 20 + y);
            if (s.At(x, y) == TextPixel(LightGrey)) {
                EXPECT_EQ(shown, 0x07E0);
            } else {
                EXPECT_EQ(shown, s.At(x, y));
                ++drawn;
            }
        }
    // Without this the loop would also pass for a surface that holds nothing but background.
    EXPECT_GT(drawn, 0u);
}

// The arguments in which the failing calls differ. withDisplay picks between the open display's
// output and null, and name only labels a failed check.
struct FailureCase {
    const char* name;
    int32_t height;
    bool boxMode;
    bool withDisplay;
    int32_t widthAdjust;
};

TEST(TextRender, FailureLeavesTheSurfaceEmpty)
{
    test::OpenDisplay display(240, 320);
    // Box widths are worked out on the 240-pixel display: -240 leaves 0, and adding MaxTextWidth
    // goes 240 past the limit. A negative height, which Windows fonts read as an em size, is
    // refused here.
    const FailureCase cases[] = {
        { "height 0", 0, false, false, 0 },
        { "negative height", -13, false, false, 0 },
        { "height above the limit", MaxCellHeight + 1, false, false, 0 },
        { "box narrowed to nothing", 13, true, true, -240 },
        { "box without a display", 13, true, false, 0 },
        { "box wider than the limit", 13, true, true, MaxTextWidth },
    };
    for (const FailureCase& c : cases) {
        Surface s;
        // Fills the surface first, so that a failing call which merely returned early would leave
        // the old text behind and be caught.
        ASSERT_EQ(RenderText(s, nullptr, 13, 400, White, u"before", 0, false, 0, Black), 1);
        ASSERT_FALSE(s.Empty());
        EXPECT_EQ(RenderText(s, c.withDisplay ? &display.output : nullptr, c.height, 400, White, u"after", 0, c.boxMode,
                      c.widthAdjust, Black),
            0)
            << c.name;
        EXPECT_EQ(s.Width(), 0) << c.name;
        EXPECT_EQ(s.Height(), 0) << c.name;
    }
}

TEST(TextRender, TwoThreadsRenderTheSamePixels)
{
    const std::u16string texts[] = { u"Track 01 - Opening", u"Zobrel \u010d\u0161\u017e", u"12:05" };
    // Rendered before the threads start and only read by them afterwards, so the comparison needs
    // no lock. The three entries use heights 13, 19 and 25 and weights 400, 550 and 700, which
    // takes in the regular and the bold face.
    std::vector<Surface> expected(3);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(RenderText(expected[i], nullptr, 13 + i * 6, 400 + i * 150, White, texts[i], 0, false, 0, Black), 1);

    // Each thread has its own surface and its own counter, so the text code is the only thing they
    // share for writing. The offsets 0 and 1 keep them on different texts in the same round, so
    // they ask for different sizes and weights.
    auto renderMany = [&](int offset, int& mismatches) {
        Surface s;
        for (int round = 0; round < 40; ++round) {
            const int i = (round + offset) % 3;
            // The order matters: std::equal reads as many expected pixels as s has, so the sizes
            // must be known to match before it runs.
            if (RenderText(s, nullptr, 13 + i * 6, 400 + i * 150, White, texts[i], 0, false, 0, Black) != 1
                || s.Width() != expected[i].Width() || s.Height() != expected[i].Height()
                || !std::equal(s.Pixels(), s.Pixels() + s.PixelCount(), expected[i].Pixels()))
                ++mismatches;
        }
    };
    int mismatchesA = 0;
    int mismatchesB = 0;
    // std::thread copies its arguments; std::ref is what lets the lambda write to the counter out
    // here.
    std::thread a(renderMany, 0, std::ref(mismatchesA));
    std::thread b(renderMany, 1, std::ref(mismatchesB));
    // Both threads must be joined before the counters are read, which the threads write without a
    // lock.
    a.join();
    b.join();
    EXPECT_EQ(mismatchesA, 0);
    EXPECT_EQ(mismatchesB, 0);
}

} // namespace
} // namespace tolvo
