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
constexpr bool IsLineBreak(char32_t c)
{
    return c == U'\r' || c == U'\n';
}

// Lays out text (advances[i] belongs to text[i]) for the DrawText format in a
// box boxWidth pixels wide. An empty text has no lines.
std::vector<TextLine> LayOutLines(const std::vector<char32_t>& text, const std::vector<int32_t>& advances,
                                  uint32_t format, int32_t boxWidth);

} // namespace tolvo
