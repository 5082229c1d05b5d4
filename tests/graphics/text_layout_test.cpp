// The DrawText line layout on fixed advances, independent of any font.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "graphics/Text.h"
#include "graphics/TextLayout.h"

namespace tolvo {
namespace {

// A line as the tests compare it: its characters, copied out of the text, and its width in pixels.
struct LineText {
    std::u32string text;
    int32_t width;
    // EXPECT_EQ on whole vectors of lines needs this comparison, which covers both the text and
    // the width.
    bool operator==(const LineText&) const = default;
};

// GoogleTest finds this function by its name and argument type and uses it to print lines in
// failure messages.
void PrintTo(const LineText& line, std::ostream* out)
{
    *out << '"';
    // Characters beyond ASCII are shown as a question mark, so two different lines may print
    // alike.
    for (char32_t c : line.text)
        *out << (c < 0x80 ? static_cast<char>(c) : '?');
    *out << "\" w" << line.width;
}

// Every character is 10 pixels wide, so widths read as character counts.
std::vector<LineText> Lay(const std::u16string& text, uint32_t format, int32_t boxWidth)
{
    // Advances are counted per code point and not per UTF-16 unit, so the list has to be made
    // after decoding. The lines hold positions in points, with end just past the last character.
    const std::vector<char32_t> points = DecodeUtf16(text);
    const std::vector<int32_t> advances(points.size(), 10);
    std::vector<LineText> out;
    for (const TextLine& line : LayOutLines(points, advances, format, boxWidth))
        out.push_back({ std::u32string(points.begin() + line.begin, points.begin() + line.end), line.width });
    return out;
}

struct LayoutCase {
    const char* name;
    std::u16string text;
    uint32_t format;
    int32_t boxWidth;
    std::vector<LineText> lines;
};

TEST(TextLayout, FormatsBreakAndWrapLikeDrawText)
{
    // The width "aa bb" takes is exactly its box of 50, so a line that just fits is not broken.
    // DT_SINGLELINE wins over DT_WORDBREAK: CR and LF then count as ordinary characters, and
    // "a\r\nb" is 40 wide in a box of 10. The text with a zero unit is given its length of 5, as
    // it would otherwise end at the zero before reaching the code under test.
    const std::vector<LayoutCase> cases = {
        { "empty text has no lines", u"", DT_WORDBREAK, 100, {} },
        { "fits on one line", u"aa bb", DT_WORDBREAK, 50, { { U"aa bb", 50 } } },
        { "wraps before the word that overflows", u"aa bb cc", DT_WORDBREAK, 50, { { U"aa bb", 50 }, { U"cc", 20 } } },
        { "a word wider than the box stays whole", u"abcdefgh ij", DT_WORDBREAK, 30,
            { { U"abcdefgh", 80 }, { U"ij", 20 } } },
        { "spaces at a break belong to no line", u"aa    bb", DT_WORDBREAK, 40, { { U"aa", 20 }, { U"bb", 20 } } },
        { "trailing spaces do not count", u"ab   ", DT_WORDBREAK, 100, { { U"ab", 20 } } },
        { "leading spaces of a paragraph stay", u"  ab", DT_WORDBREAK, 100, { { U"  ab", 40 } } },
        { "CR LF, CR and LF each end a line", u"a\r\nb\rc\nd", 0, 100,
            { { U"a", 10 }, { U"b", 10 }, { U"c", 10 }, { U"d", 10 } } },
        { "an empty line between two breaks", u"a\n\nb", DT_WORDBREAK, 100,
            { { U"a", 10 }, { U"", 0 }, { U"b", 10 } } },
        { "without DT_WORDBREAK nothing wraps", u"aa bb cc", 0, 20, { { U"aa bb cc", 80 } } },
        { "DT_SINGLELINE keeps breaks on the line", u"a\r\nb", DT_SINGLELINE | DT_WORDBREAK, 10,
            { { U"a\r\nb", 40 } } },
        { "a zero-wide box puts each word on its own line", u"a b", DT_WORDBREAK, 0, { { U"a", 10 }, { U"b", 10 } } },
        { "only spaces make one empty line", u"   ", DT_WORDBREAK, 100, { { U"", 0 } } },
        { "the text ends at a zero unit", std::u16string(u"ab\0cd", 5), 0, 100, { { U"ab", 20 } } },
    };
    for (const LayoutCase& c : cases)
        EXPECT_EQ(Lay(c.text, c.format, c.boxWidth), c.lines) << c.name;
}

// Fitted lines as text, "~" standing for the ellipsis (10 wide like the rest).
std::vector<LineText> Fit(const std::u16string& text, uint32_t format, int32_t boxWidth, int32_t maxLines)
{
    const std::vector<char32_t> points = DecodeUtf16(text);
    const std::vector<int32_t> advances(points.size(), 10);
    std::vector<LineText> out;
    // The last argument is the width of the ellipsis, equal to that of any other character here.
    for (const FittedLine& line : FitLines(points, advances, format, boxWidth, maxLines, 10)) {
        std::u32string shown(points.begin() + line.begin, points.begin() + line.end);
        // Only the text is extended: line.width already includes the ellipsis, as "abcd~" with 50
        // shows.
        if (line.ellipsis)
            shown += U'~';
        out.push_back({ shown, line.width });
    }
    return out;
}

TEST(TextLayout, FittedTextStaysInItsBoxWithAnEllipsis)
{
    // With a box of 50 the ellipsis leaves room for four characters, so "abcdefgh" becomes
    // "abcd~". In "abc  defgh" five characters would fit beside it, but the two spaces are dropped
    // and the line is 40 wide. "cd" fits its line and still gets an ellipsis, because another
    // paragraph follows. In the path case "~" is part of the text and not an ellipsis.
    const std::vector<std::tuple<const char*, std::u16string, uint32_t, int32_t, int32_t, std::vector<LineText>>> cases
        = {
              { "fits: as laid out", u"aa bb cc", DT_WORDBREAK, 50, 2, { { U"aa bb", 50 }, { U"cc", 20 } } },
              { "one line cut", u"abcdefgh", 0, 50, 1, { { U"abcd~", 50 } } },
              { "one line that fits has no ellipsis", u"abcde", 0, 50, 1, { { U"abcde", 50 } } },
              { "spaces before the ellipsis go", u"abc  defgh", 0, 60, 1, { { U"abc~", 40 } } },
              { "the last line takes the rest of its paragraph", u"aa bb cc dd ee", DT_WORDBREAK, 50, 2,
                  { { U"aa bb", 50 }, { U"cc d~", 50 } } },
              { "a long word breaks instead of overflowing", u"abcdefghij", DT_WORDBREAK, 40, 3,
                  { { U"abcd", 40 }, { U"efgh", 40 }, { U"ij", 20 } } },
              { "a path breaks after a slash", u"~/Music/Harbour", DT_WORDBREAK, 100, 2,
                  { { U"~/Music/", 80 }, { U"Harbour", 70 } } },
              { "more paragraphs than lines", u"ab\ncd\nef", 0, 100, 2, { { U"ab", 20 }, { U"cd~", 30 } } },
              { "a box narrower than the ellipsis shows nothing", u"abc", 0, 5, 1, { { U"", 0 } } },
              { "no lines allowed, none shown", u"abc", 0, 100, 0, {} },
              { "empty text", u"", DT_WORDBREAK, 100, 2, {} },
          };
    for (const auto& [name, text, format, box, lines, want] : cases) {
        const std::vector<LineText> got = Fit(text, format, box, lines);
        EXPECT_EQ(got, want) << name;
        // Checked apart from the expected lines, since this is the promise that sets FitLines
        // apart: LayOutLines lets a long word stand 80 wide in a box of 30.
        for (const LineText& line : got)
            EXPECT_LE(line.width, box) << name;
    }
}

TEST(TextLayout, DecodesSurrogatesAndReplacesLoneOnes)
{
    // The emoji takes two UTF-16 units but must come out as a single code point.
    EXPECT_EQ(DecodeUtf16(u"\U0001F600x"), (std::vector<char32_t> { 0x1F600, U'x' }));
    // The units are listed one by one because a string literal cannot name a lone surrogate. One
    // is a high half followed by a letter, the other a low half with nothing before it.
    const std::u16string lone = { 0xD800, u'a', 0xDC00 };
    EXPECT_EQ(DecodeUtf16(lone), (std::vector<char32_t> { 0xFFFD, U'a', 0xFFFD }));
    // A high half as the last unit must be replaced without looking for its partner past the end.
    const std::u16string cutPair = { u'a', 0xD83D };
    EXPECT_EQ(DecodeUtf16(cutPair), (std::vector<char32_t> { U'a', 0xFFFD }));
}

TEST(TextLayout, TextPixelDropsGreensLowBit)
{
    EXPECT_EQ(TextPixel(0xFFFFFF), 0xFFDF);
    EXPECT_EQ(TextPixel(0x000000), 0x0000);
    // Each channel is 200 >> 3 = 25. Green is also cut to five bits and shifted by 6 and not 5,
    // which leaves bit 5 clear; in the same way white gives 0xFFDF and not 0xFFFF.
    EXPECT_EQ(TextPixel(0xC8C8C8), (25 << 11) | (25 << 6) | 25);
    // 0x00BBGGRR: red in the low byte.
    EXPECT_EQ(TextPixel(0x0000FF), 0xF800);
    EXPECT_EQ(TextPixel(0xFF0000), 0x001F);
}

} // namespace
} // namespace tolvo
