/*
 * Turns UTF-16 text into pixels: it decodes code points, looks up one advance for each, lays out
 * lines as index ranges into those two parallel arrays, gathers glyph coverage in a byte canvas
 * and maps that to colours through a table. RenderText takes its lines from LayOutLines and keeps
 * words whole, while RenderTextInBox and TextFitsInBox go through Fit and FitLines, which break
 * words and cut lines with an ellipsis. The public functions that need glyphs take the calling
 * thread's FontEngine, and Select must succeed before any glyph or line height is asked for. A
 * failing render resets the surface and returns 0.
 */
#include "graphics/Text.h"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <new>
#include <string>

#include "graphics/DisplayOutput.h"
#include "graphics/Font.h"
#include "graphics/TextLayout.h"
#include "platform/Unicode.h"

namespace tolvo {

std::vector<char32_t> DecodeUtf16(std::u16string_view text)
{
    // A file name's escaped bytes are drawn as ShownText reads them.
    const std::u16string shown = ShownText(text.substr(0, text.find(u'\0')));
    // A code point takes at least one unit, so the reserved size is enough for all of them.
    // NextCodePoint moves i forward itself.
    std::vector<char32_t> points;
    points.reserve(shown.size());
    size_t i = 0;
    while (i < shown.size())
        points.push_back(NextCodePoint(shown, i));
    return points;
}

namespace {

int32_t SumAdvances(const std::vector<int32_t>& advances, size_t begin, size_t end)
{
    // Summed in 64 bits and capped, so a huge text gives INT32_MAX rather than a negative width.
    int64_t sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += advances[i];
    return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

// Where a word too wide for the box is broken: after its last '/' that
// still fits, else after its last code point that fits (at least one).
size_t BreakInWord(
    const std::vector<char32_t>& text, const std::vector<int32_t>& advances, size_t begin, size_t end, int64_t room)
{
    size_t fits = begin;
    int64_t x = 0;
    // The first code point is taken even when room is too small or negative; without that the
    // caller would get an empty piece and never advance.
    while (fits < end && (fits == begin || x + advances[fits] <= room))
        x += advances[fits++];
    // With advances of 10 and room 75, "usr/lib/x" fits 7 code points and is cut after "usr/". A
    // slash that is the word's first code point is not used, since it would stand alone on the
    // line.
    for (size_t i = fits; i > begin + 1; --i)
        if (text[i - 1] == U'/')
            return i;
    return fits;
}

// One paragraph (no line breaks inside) wrapped at spaces into lines of at
// most boxWidth; words wider than the box are kept whole, or broken with
// breakWords.
void WrapParagraph(const std::vector<char32_t>& text, const std::vector<int32_t>& advances, size_t begin, size_t end,
    int32_t boxWidth, std::vector<TextLine>& lines, bool breakWords = false)
{
    size_t position = begin;
    // The body runs at least once, so an empty paragraph still yields one empty line and blank
    // lines keep their height.
    do {
        TextLine line { position, position, 0 };
        int64_t x = 0;
        size_t i = position;
        while (i < end) {
            // Each turn takes a run of spaces and the word after it. line.end and line.width move
            // only when there is a word, so trailing spaces add nothing to the width, while spaces
            // at the paragraph's start do count.
            size_t wordBegin = i;
            int64_t spaces = 0;
            while (wordBegin < end && text[wordBegin] == U' ')
                spaces += advances[wordBegin++];
            size_t wordEnd = wordBegin;
            int64_t word = 0;
            while (wordEnd < end && text[wordEnd] != U' ')
                word += advances[wordEnd++];
            const bool lineHasWord = line.end > line.begin;
            // With a box of 100, spaces of 10 and words of 40, 50 and 30, the second word just
            // fits (40 + 10 + 50) and the third starts a new line. A line without a word yet does
            // not stop here, so an overlong word goes on a line of its own.
            if (lineHasWord && wordEnd > wordBegin && x + spaces + word > boxWidth)
                break; // this word starts the next line
            if (breakWords && !lineHasWord && x + spaces + word > boxWidth && wordEnd > wordBegin) {
                // The room left can be negative when leading spaces fill the box; BreakInWord then
                // still takes one code point.
                const size_t cut = BreakInWord(text, advances, wordBegin, wordEnd, boxWidth - x - spaces);
                line.end = cut;
                line.width = SumAdvances(advances, line.begin, cut);
                i = cut;
                break; // the rest of the word starts the next line
            }
            x += spaces + word;
            i = wordEnd;
            if (wordEnd > wordBegin) {
                line.end = wordEnd;
                line.width = static_cast<int32_t>(std::min<int64_t>(x, INT32_MAX));
            }
        }
        lines.push_back(line);
        position = i;
        while (position < end && text[position] == U' ')
            ++position; // the spaces at a break belong to no line
    } while (position < end);
}

} // namespace

std::vector<TextLine> LayOutLines(
    const std::vector<char32_t>& text, const std::vector<int32_t>& advances, uint32_t format, int32_t boxWidth)
{
    std::vector<TextLine> lines;
    if (text.empty())
        return lines;
    // Tested first, so DT_SINGLELINE wins over DT_WORDBREAK. Break characters stay inside the
    // line's range, and the callers give them an advance of 0.
    if (format & DT_SINGLELINE) {
        lines.push_back({ 0, text.size(), SumAdvances(advances, 0, text.size()) });
        return lines;
    }
    size_t begin = 0;
    // A break ends a line but does not open one at the end of the text: "a\n" is one line, while
    // "a\n\nb" is three, the middle one empty.
    while (begin < text.size()) {
        size_t end = begin;
        while (end < text.size() && !IsLineBreak(text[end]))
            ++end;
        if (format & DT_WORDBREAK)
            WrapParagraph(text, advances, begin, end, boxWidth, lines);
        else
            lines.push_back({ begin, end, SumAdvances(advances, begin, end) });
        if (end < text.size() && text[end] == U'\r' && end + 1 < text.size() && text[end + 1] == U'\n')
            ++end; // CR LF is one break
        begin = end + 1;
    }
    return lines;
}

namespace {

// The line [begin, end) cut so that it and the ellipsis fit the box.
FittedLine CutWithEllipsis(const std::vector<char32_t>& text, const std::vector<int32_t>& advances, size_t begin,
    size_t end, int32_t boxWidth, int32_t ellipsisWidth)
{
    FittedLine line { begin, begin, 0, true };
    // A box narrower than the ellipsis gets an empty line without one.
    if (ellipsisWidth > boxWidth)
        return { begin, begin, 0, false };
    int64_t x = 0;
    // Room for the ellipsis is held back from the start: with advances of 10, an ellipsis of 12
    // and a box of 50, three code points fit and the width is 42.
    for (size_t i = begin; i < end && x + advances[i] + ellipsisWidth <= boxWidth; ++i) {
        x += advances[i];
        line.end = i + 1;
    }
    // Spaces before the cut are dropped so that the ellipsis follows a word directly; the width is
    // therefore summed again.
    while (line.end > begin && text[line.end - 1] == U' ')
        --line.end;
    line.width = SumAdvances(advances, begin, line.end) + ellipsisWidth;
    return line;
}

} // namespace

std::vector<FittedLine> FitLines(const std::vector<char32_t>& text, const std::vector<int32_t>& advances,
    uint32_t format, int32_t boxWidth, int32_t maxLines, int32_t ellipsisWidth)
{
    std::vector<TextLine> lines;
    // Repeats the paragraph scan of LayOutLines because words are broken here. The two must agree
    // on what counts as a line break.
    if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) {
        size_t begin = 0;
        while (begin < text.size()) {
            size_t end = begin;
            while (end < text.size() && !IsLineBreak(text[end]))
                ++end;
            WrapParagraph(text, advances, begin, end, boxWidth, lines, true);
            if (end < text.size() && text[end] == U'\r' && end + 1 < text.size() && text[end + 1] == U'\n')
                ++end;
            begin = end + 1;
        }
    } else {
        lines = LayOutLines(text, advances, format, boxWidth);
    }
    std::vector<FittedLine> fitted;
    // A negative maxLines would become a huge size_t, so it is raised to 0 first.
    const size_t shown = std::min(lines.size(), static_cast<size_t>(std::max(maxLines, 0)));
    for (size_t l = 0; l < shown; ++l) {
        const TextLine& line = lines[l];
        const bool more = l + 1 == shown && shown < lines.size();
        // Reading on past line.end fills the room that wrapping left free. With advances and an
        // ellipsis of 10, a box of 60 and one line allowed, "aaa bbb ccc" wraps after "aaa" but is
        // shown as "aaa b" and the ellipsis. The ellipsis is also added when only later paragraphs
        // are left over.
        if (more) {
            // The last line shown takes what its paragraph still holds, cut.
            size_t end = line.begin;
            while (end < text.size() && !IsLineBreak(text[end]))
                ++end;
            fitted.push_back(CutWithEllipsis(text, advances, line.begin, end, boxWidth, ellipsisWidth));
        } else if (line.width > boxWidth) {
            // Reached by unwrapped lines, and by a wrapped one when a single code point is wider
            // than the box.
            fitted.push_back(CutWithEllipsis(text, advances, line.begin, line.end, boxWidth, ellipsisWidth));
        } else {
            fitted.push_back({ line.begin, line.end, line.width, false });
        }
    }
    return fitted;
}

namespace {

int Fail(Surface& surface)
{
    surface.Reset(false);
    return 0;
}

// The 5-6-5 pixel for every coverage value: text colour over background,
// channel by channel in 8 bits, then reduced like a 5-5-5 pixel.
std::array<Pixel, 256> CoverageColours(uint32_t textColour, uint32_t backColour)
{
    // Blending 256 table entries once saves doing it for each pixel. Coverage 0 gives the
    // background and 255 the text colour.
    std::array<Pixel, 256> colours {};
    for (uint32_t c = 0; c < 256; ++c) {
        uint32_t mixed = 0;
        for (uint32_t shift = 0; shift < 24; shift += 8) {
            const uint32_t f = (textColour >> shift) & 0xFF;
            const uint32_t b = (backColour >> shift) & 0xFF;
            // Adding 127 rounds to the nearest value: 200 over 0 at coverage 103 is 80.8 and
            // becomes 81.
            mixed |= ((b * (255 - c) + f * c + 127) / 255) << shift;
        }
        colours[c] = TextPixel(mixed);
    }
    return colours;
}

// Adds a glyph's coverage to the canvas (the larger of the two wins where
// glyphs overlap), clipped to the canvas.
void PlaceGlyph(uint8_t* canvas, int32_t width, int32_t height, const Glyph& glyph, int64_t left, int64_t top)
{
    for (int32_t row = 0; row < glyph.rows; ++row) {
        // Positions are 64-bit and may be negative, as for a line that starts left of the canvas;
        // parts outside are skipped, not moved.
        const int64_t y = top + row;
        if (y < 0 || y >= height)
            continue;
        const uint8_t* from = glyph.coverage.data() + static_cast<size_t>(row) * static_cast<size_t>(glyph.width);
        uint8_t* to = canvas + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t column = 0; column < glyph.width; ++column) {
            const int64_t x = left + column;
            // The range test must come first, because to[x] is only valid inside the canvas row.
            if (x >= 0 && x < width && from[column] > to[x])
                to[x] = from[column];
        }
    }
}

// The pen's first x position. DT_CENTER wins if both flags are set. A line wider than the box
// starts at a negative x: 130 in 100 starts at -15 centred and at -30 on the right.
int64_t LineStart(uint32_t format, int32_t boxWidth, int32_t lineWidth)
{
    if (format & DT_CENTER)
        return (int64_t { boxWidth } - lineWidth) / 2;
    if (format & DT_RIGHT)
        return int64_t { boxWidth } - lineWidth;
    return 0;
}

} // namespace

int MeasureText(int32_t height, int32_t weight, std::u16string_view text, int32_t& width, int32_t& lineHeight)
{
    // Cleared before anything can fail, so the caller reads zeros when 0 is returned.
    width = 0;
    lineHeight = 0;
    FontEngine* engine = FontEngine::ForThisThread();
    if (engine == nullptr || !engine->Select(height, weight))
        return 0;
    int64_t sum = 0;
    for (char32_t c : DecodeUtf16(text)) {
        if (!IsLineBreak(c))
            sum += engine->GlyphOf(c).advance;
    }
    width = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
    lineHeight = engine->LineHeight();
    return 1;
}

namespace {

// The ellipsis, or three full stops where no face has it.
std::u32string EllipsisOf(FontEngine& engine)
{
    // An advance of 0 is taken to mean that the character has no glyph.
    return engine.GlyphOf(U'\u2026').advance > 0 ? std::u32string(U"\u2026") : std::u32string(U"...");
}

} // namespace

namespace {

// A text's code points and advances at the selected size, and its lines in a box.
struct FittedText {
    std::vector<char32_t> points;
    std::vector<FittedLine> lines;
    std::u32string ellipsis;
};

// The engine must already have its size selected, since the advances depend on it.
FittedText Fit(FontEngine& engine, std::u16string_view text, uint32_t format, int32_t boxWidth, int32_t maxLines)
{
    FittedText fitted { DecodeUtf16(text), {}, EllipsisOf(engine) };
    // Line breaks keep the advance 0 set here, so they take no width where they stay inside a
    // single line.
    std::vector<int32_t> advances(fitted.points.size(), 0);
    for (size_t i = 0; i < fitted.points.size(); ++i)
        if (!IsLineBreak(fitted.points[i]))
            advances[i] = engine.GlyphOf(fitted.points[i]).advance;
    int32_t ellipsisWidth = 0;
    for (const char32_t c : fitted.ellipsis)
        ellipsisWidth += engine.GlyphOf(c).advance;
    fitted.lines = FitLines(fitted.points, advances, format, boxWidth, maxLines, ellipsisWidth);
    return fitted;
}

} // namespace

// Runs the same Fit as RenderTextInBox but draws nothing, and looks for a line marked with an
// ellipsis.
bool TextFitsInBox(
    int32_t height, int32_t weight, std::u16string_view text, uint32_t format, int32_t boxWidth, int32_t maxLines)
{
    FontEngine* engine = FontEngine::ForThisThread();
    if (engine == nullptr || !engine->Select(height, weight) || boxWidth < 1)
        return false;
    const FittedText fitted = Fit(*engine, text, format, boxWidth, maxLines);
    return std::none_of(fitted.lines.begin(), fitted.lines.end(), [](const FittedLine& line) { return line.ellipsis; });
}

int RenderTextInBox(Surface& surface, int32_t height, int32_t weight, uint32_t textColour, std::u16string_view text,
    uint32_t format, int32_t boxWidth, int32_t maxLines, uint32_t backColour)
{
    FontEngine* engine = FontEngine::ForThisThread();
    if (engine == nullptr || !engine->Select(height, weight) || boxWidth < 1 || boxWidth > MaxTextWidth)
        return Fail(surface);
    const FittedText fitted = Fit(*engine, text, format, boxWidth, maxLines);
    const std::vector<char32_t>& points = fitted.points;
    const std::u32string& ellipsis = fitted.ellipsis;
    const std::vector<FittedLine>& lines = fitted.lines;
    // The surface shrinks to the widest line, and alignment works within that width, not the box:
    // lines of 120 and 80 with DT_RIGHT start at 0 and 40 whatever boxWidth is.
    int32_t width = 0;
    for (const FittedLine& line : lines)
        width = std::max(width, line.width);
    const int64_t surfaceHeight = static_cast<int64_t>(lines.size()) * engine->LineHeight();
    if (surfaceHeight > INT32_MAX || !surface.Resize(width, static_cast<int32_t>(surfaceHeight)))
        return Fail(surface);
    const size_t pixelCount = surface.PixelCount();
    // An empty text ends here as a success, with the surface already resized.
    if (pixelCount == 0)
        return 1;
    // The trailing () zeroes the canvas, which PlaceGlyph needs because it only ever raises
    // values. nothrow turns a failed allocation into a null pointer that can be handled.
    std::unique_ptr<uint8_t[]> canvas(new (std::nothrow) uint8_t[pixelCount]());
    if (!canvas)
        return Fail(surface);
    const auto rows = static_cast<int32_t>(surfaceHeight);
    for (size_t l = 0; l < lines.size(); ++l) {
        // Glyphs hang from the baseline: with line height 20 and ascent 16, the second line's
        // baseline is 36 and a glyph with top 12 starts at row 24.
        const int64_t baseline = static_cast<int64_t>(l) * engine->LineHeight() + engine->Ascent();
        int64_t pen = LineStart(format, width, lines[l].width);
        // pen is captured by reference and moves on after each glyph, so the ellipsis continues
        // where the text stopped.
        const auto place = [&](char32_t c) {
            const Glyph& glyph = engine->GlyphOf(c);
            PlaceGlyph(canvas.get(), width, rows, glyph, pen + glyph.left, baseline - glyph.top);
            pen += glyph.advance;
        };
        for (size_t i = lines[l].begin; i < lines[l].end; ++i)
            if (!IsLineBreak(points[i]))
                place(points[i]);
        if (lines[l].ellipsis)
            for (const char32_t c : ellipsis)
                place(c);
    }
    const std::array<Pixel, 256> colours = CoverageColours(textColour, backColour);
    Pixel* pixels = surface.Pixels();
    // Writes every pixel, the background included, so the surface needs no clearing beforehand.
    for (size_t i = 0; i < pixelCount; ++i)
        pixels[i] = colours[canvas[i]];
    return 1;
}

int RenderText(Surface& surface, const DisplayOutput* display, int32_t height, int32_t weight, uint32_t textColour,
    std::u16string_view text, uint32_t format, bool boxMode, int32_t widthAdjust, uint32_t backColour)
{
    FontEngine* engine = FontEngine::ForThisThread();
    if (engine == nullptr || !engine->Select(height, weight))
        return Fail(surface);

    const std::vector<char32_t> points = DecodeUtf16(text);
    std::vector<int32_t> advances(points.size(), 0);
    // The extent runs over the whole text, all its paragraphs added together, and not over the
    // longest line.
    int64_t extent = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (!IsLineBreak(points[i]))
            advances[i] = engine->GlyphOf(points[i]).advance;
        extent += advances[i];
    }

    int64_t width = extent;
    if (boxMode) {
        if (display == nullptr)
            return Fail(surface);
        const uint8_t angle = QueryDisplayAngle(*display);
        const bool turned = angle == 1 || angle == 4;
        // At angles 1 and 4 the frame's height serves as the width: a 480 x 800 frame with
        // widthAdjust -20 gives 780 there and 460 otherwise.
        width = int64_t { turned ? display->FrameHeight() : display->FrameWidth() } + widthAdjust;
        if (width < 1)
            return Fail(surface);
    }
    // Applies with and without a box, and makes the narrowing to int32_t below lossless.
    if (width > MaxTextWidth)
        return Fail(surface);
    const auto boxWidth = static_cast<int32_t>(width);

    const std::vector<TextLine> lines = LayOutLines(points, advances, format, boxWidth);
    const int64_t surfaceHeight = static_cast<int64_t>(lines.size()) * engine->LineHeight();
    if (surfaceHeight > INT32_MAX || !surface.Resize(boxWidth, static_cast<int32_t>(surfaceHeight)))
        return Fail(surface);
    const auto rows = static_cast<int32_t>(surfaceHeight);
    const size_t pixelCount = surface.PixelCount();
    if (pixelCount == 0)
        return 1;

    std::unique_ptr<uint8_t[]> canvas(new (std::nothrow) uint8_t[pixelCount]());
    if (!canvas)
        return Fail(surface);
    for (size_t l = 0; l < lines.size(); ++l) {
        const int64_t baseline = static_cast<int64_t>(l) * engine->LineHeight() + engine->Ascent();
        // Lines are aligned in the full box width here, unlike in RenderTextInBox. A word wider
        // than the box is not shortened; PlaceGlyph clips what lies outside.
        int64_t pen = LineStart(format, boxWidth, lines[l].width);
        for (size_t i = lines[l].begin; i < lines[l].end; ++i) {
            // Only DT_SINGLELINE leaves break characters inside a line; the other layouts end the
            // line before them.
            if (IsLineBreak(points[i]))
                continue;
            const Glyph& glyph = engine->GlyphOf(points[i]);
            PlaceGlyph(canvas.get(), boxWidth, rows, glyph, pen + glyph.left, baseline - glyph.top);
            pen += glyph.advance;
        }
    }

    const std::array<Pixel, 256> colours = CoverageColours(textColour, backColour);
    Pixel* pixels = surface.Pixels();
    for (size_t i = 0; i < pixelCount; ++i)
        pixels[i] = colours[canvas[i]];
    return 1;
}

} // namespace tolvo
