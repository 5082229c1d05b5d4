#pragma once
// The line layout of RenderText, apart from any font: code points with their
// advances in, lines out. DrawText rules:
//   - without DT_SINGLELINE, CR, LF and CR LF end a line;
//   - with DT_WORDBREAK, a line is also ended before a word that would reach
//     past the box; the spaces at such a break belong to no line; a word wider
//     than the box stays whole on a line of its own;
//   - a line's width leaves out the spaces it ends with (so centring ignores them).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvo {

struct TextLine {
    size_t begin = 0; // code point indices, end exclusive
    size_t end = 0;
    int32_t width = 0;
};

// UTF-16 to code points, up to the first zero unit; a lone surrogate becomes U+FFFD.
std::vector<char32_t> DecodeUtf16(std::u16string_view text);

// True for the code points that end a line (and are never drawn).
constexpr bool IsLineBreak(char32_t c) { return c == U'\r' || c == U'\n'; }

// Lays out text (advances[i] belongs to text[i]) for the DrawText format in a
// box boxWidth pixels wide. An empty text has no lines.
std::vector<TextLine> LayOutLines(
    const std::vector<char32_t>& text, const std::vector<int32_t>& advances, uint32_t format, int32_t boxWidth);

// A line of a text fitted into a box: the code points [begin, end) and,
// when ellipsis is set, an ellipsis drawn after them; width counts both.
struct FittedLine {
    size_t begin = 0;
    size_t end = 0;
    int32_t width = 0;
    bool ellipsis = false;
};

// Lays out text so that no line is wider than boxWidth and there are at most
// maxLines lines. The lines are those of LayOutLines, except that with
// DT_WORDBREAK a word wider than the box is broken (after its last '/' that
// fits, else after its last character that fits). A line wider than the box,
// and the last line when more text follows it, is cut after the last code
// point that leaves room for the ellipsis (ellipsisWidth pixels); spaces
// before the ellipsis are dropped. A box narrower than the ellipsis shows
// nothing of such a line. An empty text has no lines.
std::vector<FittedLine> FitLines(const std::vector<char32_t>& text, const std::vector<int32_t>& advances,
    uint32_t format, int32_t boxWidth, int32_t maxLines, int32_t ellipsisWidth);

} // namespace tolvo
