/*
 * Runs the text converters over tables of byte strings and compares the text that comes out. The
 * tests for UTF-8 tables, ID3 bodies and fixed fields write into a fresh Destination for each
 * case, read it back up to its first zero unit, then check that the guard units behind the limit
 * kept their value. Further tests cover leading numbers and the Windows-1252 mapping in both
 * directions. The tests share no state, so they can run in any order.
 */
#include "metadata/TextConvert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace tolvo {
namespace {

using Bytes = std::vector<uint8_t>;

// A destination with guard units behind the limit, so a write past it shows.
struct Destination {
    // Nonzero, so that even a terminator written one unit too far changes a guard and is noticed.
    static constexpr char16_t Guard = 0xBEEF;
    // The whole buffer starts as guards, four of them past the limit: a limit of 4 makes eight
    // units, of which a converter may write 0 to 3.
    explicit Destination(size_t unitLimit)
        : units(unitLimit + 4, Guard)
        , limit(unitLimit)
    {
    }
    // Reads up to the first zero unit, so a terminator must have been written before this is
    // called.
    std::u16string Text() const { return std::u16string(units.data()); }
    bool GuardsIntact() const
    {
        for (size_t i = limit; i < units.size(); ++i) {
            if (units[i] != Guard)
                return false;
        }
        return true;
    }
    std::vector<char16_t> units;
    size_t limit;
};

struct Utf8Case {
    const char* name;
    std::string bytes;
    size_t limit;
    std::u16string expected;
};

TEST(Utf8ToWide, DecodesStrictlyAndCutsAtTheLimit)
{
    // Literals are split where a hex digit follows an escape, since \x80B would be read as a
    // single escape. The number of U+FFFD depends on how far a sequence was still possible: E2 82
    // is a valid beginning and gives one, while A0 cannot follow ED, so each byte of ED A0 80
    // gives its own. For the pair at a limit of 3, A and the terminator take two units, so neither
    // surrogate is written.
    const Utf8Case cases[] = {
        { "two-byte", "\xC3\xA9", 64, u"\u00E9" },
        { "three-byte", "\xE2\x82\xAC", 64, u"\u20AC" },
        { "Czech",
            "P\xC5\x99\xC3\xAD\xC5\xA1"
            "ern\xC4\x9B",
            64, u"P\u0159\u00ED\u0161ern\u011B" },
        { "Japanese", "\xE6\x9D\xB1\xE4\xBA\xAC", 64, u"\u6771\u4EAC" },
        // Each malformed sequence is one U+FFFD; the character after it stays.
        { "stray continuation",
            "A\x80"
            "B",
            64, u"A\uFFFDB" },
        { "lead without its continuation",
            "A\xC3"
            "B",
            64, u"A\uFFFDB" },
        { "three-byte cut before a letter",
            "\xE2\x82"
            "B",
            64, u"\uFFFDB" },
        { "encoded surrogate",
            "\xED\xA0\x80"
            "B",
            64, u"\uFFFD\uFFFD\uFFFDB" },
        { "overlong three-byte",
            "\xE0\x80\xAF"
            "B",
            64, u"\uFFFD\uFFFD\uFFFDB" },
        { "overlong two-byte",
            "\xC0\xAF"
            "B",
            64, u"\uFFFD\uFFFDB" },
        { "invalid lead",
            "\xFF"
            "B",
            64, u"\uFFFDB" },
        { "limit leaves room for the terminator", "ABCDEFGHIJ", 4, u"ABC" },
        { "limit of one writes only the terminator", "ABC", 1, u"" },
        // Characters beyond U+FFFF become surrogate pairs, and the text goes on.
        { "four-byte", "\xF0\x9F\x8E\xB5 x", 64, u"\U0001F3B5 x" },
        { "first four-byte character", "\xF0\x90\x80\x80", 64, u"\U00010000" },
        { "last four-byte character", "\xF4\x8F\xBF\xBF", 64, u"\U0010FFFF" },
        { "pair fits exactly", "A\xF0\x9F\x8E\xB5", 4, u"A\U0001F3B5" },
        { "pair is never split at the limit", "A\xF0\x9F\x8E\xB5Z", 3, u"A" },
        { "overlong four-byte", "\xF0\x80\x80\x80Z", 64, u"\uFFFD\uFFFD\uFFFD\uFFFDZ" },
        { "beyond U+10FFFF", "\xF4\x90\x80\x80Z", 64, u"\uFFFD\uFFFD\uFFFD\uFFFDZ" },
        // A zero byte ends the text, also where a continuation should be:
        // the cut character is one U+FFFD and nothing past the zero is read.
        { "zero in fourth position", std::string("A\xF0\x9F\x8E\0Z", 6), 64, u"A\uFFFD" },
        { "zero in second position", std::string("A\xE2\0\x82\xAC", 5), 64, u"A\uFFFD" },
        { "zero in third position", std::string("A\xE2\x82\0Z", 5), 64, u"A\uFFFD" },
        { "zero after two-byte lead", std::string("\xC3\0Z", 3), 64, u"\uFFFD" },
    };
    for (const Utf8Case& test : cases) {
        SCOPED_TRACE(test.name);
        Destination dest(test.limit);
        // c_str() passes no length, so only a zero byte ends the input; the Z after it in several
        // cases would appear in the text if reading went on.
        Utf8ToWide(test.bytes.c_str(), dest.units.data(), test.limit);
        EXPECT_EQ(dest.Text(), test.expected);
        EXPECT_TRUE(dest.GuardsIntact());
    }
}

TEST(Utf8ToWide, BoundedFormStopsAtTheLengthWithoutATerminator)
{
    // The buffer holds no terminator: a read past the length would be seen
    // by the address sanitizer.
    const std::vector<char> full = { 'a', 'b', '\xE2', '\x82' };
    // A separate two-byte allocation: passing a length of 2 with the longer buffer would hide a
    // read of the third byte from the sanitizer.
    const std::vector<char> exact(full.begin(), full.begin() + 2);
    Destination dest(64);
    Utf8ToWide(full.data(), full.size(), dest.units.data(), dest.limit);
    EXPECT_EQ(dest.Text(), u"ab\uFFFD") << "a sequence cut by the end is malformed";
    // The destination still holds ab and U+FFFD, so this also needs the new terminator to
    // overwrite the third unit.
    Utf8ToWide(exact.data(), exact.size(), dest.units.data(), dest.limit);
    EXPECT_EQ(dest.Text(), u"ab");
    const std::vector<char> cutPair = { 'a', '\xF0', '\x9F', '\x8E' };
    Utf8ToWide(cutPair.data(), cutPair.size(), dest.units.data(), dest.limit);
    EXPECT_EQ(dest.Text(), u"a\uFFFD") << "so is a four-byte one";
}

TEST(Utf8ToWide, LimitZeroWritesNothing)
{
    char16_t unit = u'x';
    Utf8ToWide("abc", &unit, 0);
    EXPECT_EQ(unit, u'x');
}

struct Id3TextCase {
    const char* name;
    Bytes body;
    size_t limit;
    bool written;
    std::u16string expected;
};

TEST(Id3TextToWide, EncodingsMarksAndShortBodies)
{
    // The pair bytes 3C D8 B5 DF are, low byte first, D83C and DFB5, which make 0x10000 + (0x3C <<
    // 10) + 0x3B5 = U+1F3B5. An encoding byte with nothing after it counts as empty text for 0 and
    // 3 but as failure for 1 and 2, while a complete mark without text succeeds.
    const Id3TextCase cases[] = {
        { "UTF-16 LE with mark", { 1, 0xFF, 0xFE, 'A', 0, 'B', 0 }, 64, true, u"AB" },
        { "UTF-16 BE with mark", { 1, 0xFE, 0xFF, 0, 'A', 0, 'B' }, 64, true, u"AB" },
        { "UTF-16 BE without mark", { 2, 0, 'A', 0, 'B' }, 64, true, u"AB" },
        { "UTF-8", { 3, 0xC5, 0xBD, 'i', 'v' }, 64, true, u"\u017Div" },
        { "UTF-8 beyond U+FFFF", { 3, 0xF0, 0x9F, 0x8E, 0xB5, '!' }, 64, true, u"\U0001F3B5!" },
        { "Windows-1252", { 0, 'C', 'a', 'f', 0xE9, ' ', 0x80 }, 64, true, u"Caf\u00E9 \u20AC" },
        { "mark decides over the encoding byte", { 3, 0xFF, 0xFE, 'A', 0 }, 64, true, u"A" },
        { "UTF-16 declared without mark", { 1, 'A', 'B' }, 64, false, u"" },
        { "unknown encoding", { 7, 'A', 'B' }, 64, false, u"" },
        { "UTF-16 cut after limit - 1 characters", { 1, 0xFF, 0xFE, 'A', 0, 'B', 0, 'C', 0, 'D', 0 }, 3, true, u"AB" },
        { "Windows-1252 cut after limit - 1", { 0, 'A', 'B', 'C', 'D' }, 3, true, u"AB" },
        { "odd UTF-16 length drops the half unit", { 1, 0xFF, 0xFE, 'A', 0, 'B' }, 64, true, u"A" },
        { "lone surrogate is replaced", { 1, 0xFF, 0xFE, 0x00, 0xD8, 'x', 0 }, 64, true, u"\uFFFDx" },
        { "UTF-16 pair kept", { 1, 0xFF, 0xFE, 0x3C, 0xD8, 0xB5, 0xDF }, 64, true, u"\U0001F3B5" },
        { "UTF-16 pair never split at the limit", { 1, 0xFF, 0xFE, 'A', 0, 0x3C, 0xD8, 0xB5, 0xDF }, 3, true, u"A" },
        { "UTF-8 surrogate in a tag", { 3, 'a', 0xED, 0xB0, 0x80, 'b' }, 64, true, u"a\uFFFD\uFFFD\uFFFDb" },
        { "UTF-16 stops at a zero unit", { 1, 0xFF, 0xFE, 'A', 0, 0, 0, 'B', 0 }, 64, true, u"A" },
        { "encoding byte alone, Windows-1252", { 0 }, 64, true, u"" },
        { "encoding byte alone, UTF-8", { 3 }, 64, true, u"" },
        { "encoding byte alone, UTF-16", { 1 }, 64, false, u"" },
        { "encoding byte alone, UTF-16 BE", { 2 }, 64, false, u"" },
        { "half a mark", { 1, 0xFF }, 64, false, u"" },
        { "mark only", { 1, 0xFF, 0xFE }, 64, true, u"" },
        { "empty body", {}, 64, false, u"" },
    };
    for (const Id3TextCase& test : cases) {
        SCOPED_TRACE(test.name);
        Destination dest(test.limit);
        // A known text with its own terminator: a call that returns false must leave it, and a
        // successful call with empty text must replace the # by a zero.
        dest.units[0] = u'#';
        dest.units[1] = u'\0';
        EXPECT_EQ(Id3TextToWide(test.body.data(), test.body.size(), dest.units.data(), test.limit), test.written);
        EXPECT_EQ(dest.Text(), test.written ? test.expected : u"#") << "false leaves the destination untouched";
        EXPECT_TRUE(dest.GuardsIntact());
    }
}

TEST(FixedFieldToWide, TrimsTrailingSpacesAndStopsAtZero)
{
    struct Case {
        const char* name;
        std::string field;
        std::u16string expected;
    };
    // Each field is 30 bytes long. The last one has neither padding nor a zero, so only the passed
    // length ends it.
    const Case cases[] = {
        { "word and 26 spaces", "Rain" + std::string(26, ' '), u"Rain" },
        { "only spaces", std::string(30, ' '), u"" },
        { "inner spaces stay", "a  b" + std::string(26, ' '), u"a  b" },
        { "zero padding", std::string("Song\0\0\0", 7) + std::string(23, '\0'), u"Song" },
        { "full width, code page",
            "\xC8"
            "esk\xE1"
                + std::string(25, 'x'),
            u"\u00C8esk\u00E1" + std::u16string(25, u'x') },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The converter is given no limit for the destination, so the guards check that it keeps
        // to FixedFieldLength units, terminator included.
        Destination dest(FixedFieldLength);
        FixedFieldToWide(reinterpret_cast<const uint8_t*>(test.field.data()), test.field.size(), dest.units.data());
        EXPECT_EQ(dest.Text(), test.expected);
        EXPECT_TRUE(dest.GuardsIntact());
    }
}

TEST(LeadingNumber, ReadsTheLeadingDecimalNumber)
{
    EXPECT_EQ(LeadingNumber(u"07/15"), 7u);
    EXPECT_EQ(LeadingNumber(u"3/12"), 3u);
    EXPECT_EQ(LeadingNumber(u"A1"), 0u);
    EXPECT_EQ(LeadingNumber(u" +12x"), 12u);
    EXPECT_EQ(LeadingNumber(u"-3"), 0u);
    EXPECT_EQ(LeadingNumber(u""), 0u);
    // Too large for 32 bits: the result stays at the maximum, 2^32 - 1, instead of wrapping round.
    EXPECT_EQ(LeadingNumber(u"99999999999"), 4294967295u);
}

TEST(CodePage, Windows1252BothDirections)
{
    EXPECT_EQ(AnsiCharToWide(0x41), u'A');
    EXPECT_EQ(AnsiCharToWide(0x80), u'\u20AC');
    EXPECT_EQ(AnsiCharToWide(0x9F), u'\u0178');
    EXPECT_EQ(AnsiCharToWide(0x8A), u'\u0160');
    EXPECT_EQ(AnsiCharToWide(0x81), u'\u0081') << "undefined bytes keep their value";
    EXPECT_EQ(AnsiCharToWide(0xE9), u'\u00E9');
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    // Undefined bytes such as 0x81 make the round trip too.
    for (int byte = 1; byte < 256; ++byte) {
        uint8_t back = 0;
        ASSERT_TRUE(WideCharToAnsi(AnsiCharToWide(static_cast<uint8_t>(byte)), back)) << byte;
        EXPECT_EQ(back, byte);
    }
    uint8_t byte = 0;
    // U+0080 has no byte here, since 0x80 stands for the euro sign; a failed conversion still
    // stores a question mark.
    EXPECT_FALSE(WideCharToAnsi(u'\u0080', byte));
    EXPECT_EQ(byte, '?');
    EXPECT_FALSE(WideCharToAnsi(u'\u3042', byte));
}

TEST(CodePage, BoundedConversionsReportWhatTheyDid)
{
    char16_t wide[4] {};
    // Four units hold three characters and the terminator, and the returned count leaves the
    // terminator out.
    EXPECT_EQ(AnsiToWide("abcdef", wide, 4), 3u);
    EXPECT_EQ(std::u16string(wide), u"abc");
    EXPECT_EQ(AnsiToWide("ab\0cd", 5, wide, 4), 2u);
    EXPECT_EQ(AnsiToWide("xyz", 1, wide, 4), 1u);
    EXPECT_EQ(std::u16string(wide), u"x");

    char narrow[8] {};
    AnsiConversion converted = WideToAnsi(u"a\u20ACb\u3042", narrow, sizeof narrow);
    EXPECT_EQ(std::string(narrow),
        "a\x80"
        "b?");
    EXPECT_EQ(converted.length, 4u);
    EXPECT_EQ(converted.unmappable, 1u);
    EXPECT_FALSE(converted.truncated);

    // Four bytes hold abc and the terminator. Characters cut off count as truncation, not as
    // unmappable, and the earlier count of 1 is not carried over.
    converted = WideToAnsi(u"abcdef", narrow, 4);
    EXPECT_EQ(std::string(narrow), "abc");
    EXPECT_TRUE(converted.truncated);
    EXPECT_EQ(converted.unmappable, 0u);
}

} // namespace
} // namespace tolvo
