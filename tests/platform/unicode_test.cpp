/*
 * Checks the conversions between UTF-16 and UTF-8 with tables of inputs whose results are written
 * out by hand. Well-formed text must survive both directions unchanged. Malformed text goes
 * through two kinds of call: the Try functions return false for it, while ToUtf8 and FromUtf8 put
 * U+FFFD in place of what cannot be read. The last test steps through single code points, the
 * index passed to NextCodePoint carrying the position from one call to the next.
 */
#include "platform/Unicode.h"

#include <gtest/gtest.h>

using namespace tolvo;

namespace {

std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

// The edges of the planes and of the surrogate range, both ways.
TEST(Unicode, ConvertsTheBoundaryCharactersBothWays)
{
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    };
    // In the last case the literal is split before "b" because a hex escape takes in every hex
    // digit that follows, and b is one.
    const Case cases[] = {
        { "empty", u"", "" },
        { "U+007F, last one-byte", Units({ 0x7F }), "\x7F" },
        { "U+0080, first two-byte", Units({ 0x80 }), "\xC2\x80" },
        { "U+07FF, last two-byte", Units({ 0x7FF }), "\xDF\xBF" },
        { "U+0800, first three-byte", Units({ 0x800 }), "\xE0\xA0\x80" },
        { "U+D7FF, below the surrogates", Units({ 0xD7FF }), "\xED\x9F\xBF" },
        { "U+E000, above the surrogates", Units({ 0xE000 }), "\xEE\x80\x80" },
        { "U+FFFF, last of the first plane", Units({ 0xFFFF }), "\xEF\xBF\xBF" },
        { "U+10000, first pair", Units({ 0xD800, 0xDC00 }), "\xF0\x90\x80\x80" },
        { "U+10FFFF, last pair", Units({ 0xDBFF, 0xDFFF }), "\xF4\x8F\xBF\xBF" },
        { "a pair among text", u"a\U0001F3B5b",
            "a\xF0\x9F\x8E\xB5"
            "b" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string utf8;
        ASSERT_TRUE(TryToUtf8(c.utf16, utf8));
        EXPECT_EQ(utf8, c.utf8);
        std::u16string utf16;
        ASSERT_TRUE(TryFromUtf8(c.utf8, utf16));
        EXPECT_EQ(utf16, c.utf16);
    }
}

// A high surrogate is replaced when no low one follows it, and the unit after it is looked at
// afresh. In "two highs" the first 0xDBFF becomes U+FFFD and the second still pairs with 0xDC00 to
// give U+10FC00, F4 8F B0 80.
TEST(Unicode, LoneSurrogatesAreReplacedAndRefused)
{
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string replaced;
    };
    const Case cases[] = {
        { "high at the end", Units({ 'a', 0xD800 }), "a\xEF\xBF\xBD" },
        { "low alone", Units({ 0xDC00, 'b' }),
            "\xEF\xBF\xBD"
            "b" },
        { "two highs", Units({ 0xDBFF, 0xDBFF, 0xDC00 }), "\xEF\xBF\xBD\xF4\x8F\xB0\x80" },
        { "reversed pair", Units({ 0xDC00, 0xD800 }), "\xEF\xBF\xBD\xEF\xBF\xBD" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string utf8;
        EXPECT_FALSE(TryToUtf8(c.utf16, utf8));
        EXPECT_EQ(ToUtf8(c.utf16), c.replaced);
    }
}

// A sequence that began well and was then cut gives one U+FFFD for all its bytes: E2 82 before z
// is one mark, whereas E0 9F BF is three because 9F may not follow E0. The byte that broke the
// sequence is read again as a new start, so z and the C3 A9 of U+00E9 survive.
TEST(Unicode, MalformedUtf8IsReplacedAndRefused)
{
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string replaced;
    };
    const Case cases[] = {
        // One U+FFFD for each byte that could not begin a character: the
        // lead of an overlong form, a surrogate or a value above U+10FFFF
        // has no valid second byte, so each of its bytes stands alone.
        { "overlong two-byte", "\xC0\x80", u"\uFFFD\uFFFD" },
        { "overlong three-byte", "\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD" },
        { "overlong four-byte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD" },
        { "beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "three-byte cut before a letter", "\xE2\x82z", u"\uFFFDz" },
        { "four-byte cut before a lead", "\xF0\x9F\x8E\xC3\xA9", u"\uFFFD\u00E9" },
        { "five-byte lead", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "cut by the end", "a\xF0\x9F\x8E", u"a\uFFFD" },
        { "stray continuation", "\x80z", u"\uFFFDz" },
        { "lead without continuation", "\xC3z", u"\uFFFDz" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string utf16;
        EXPECT_FALSE(TryFromUtf8(c.utf8, utf16));
        EXPECT_EQ(FromUtf8(c.utf8), c.replaced);
    }
}

TEST(Unicode, TheReplacementCharacterItselfIsWellFormed)
{
    EXPECT_TRUE(IsValidUtf8("a\xEF\xBF\xBD"
                            "b"));
    std::u16string utf16;
    EXPECT_TRUE(TryFromUtf8("\xEF\xBF\xBD", utf16));
    EXPECT_EQ(utf16, u"\uFFFD");
    EXPECT_FALSE(IsValidUtf8("a\xFF"));
    EXPECT_TRUE(IsValidUtf8(""));
    std::u16string pair = u"ab\U0001F3B5";
    // The text has 4 units, so a cut at 3 falls inside the pair and leaves 2.
    CutUtf16(pair, 3);
    EXPECT_EQ(pair, u"ab"); // never half a pair
}

TEST(Unicode, CodePointsAndUnits)
{
    // The index moves by 1, 2, 1 and 1 units, 5 in all. The lone low surrogate stands before the
    // lone high one, as the other order would make a pair.
    const std::u16string text = Units({ 'a', 0xD83C, 0xDFB5, 0xDC00, 0xD800 });
    const char32_t expected[] = { U'a', U'\U0001F3B5', ReplacementCharacter, ReplacementCharacter };
    size_t i = 0;
    for (char32_t c : expected) {
        ASSERT_LT(i, text.size());
        EXPECT_EQ(NextCodePoint(text, i), c);
    }
    EXPECT_EQ(i, text.size());

    // Zero and 0xFFFF take one unit, the other two take a pair. The view is given its length, so
    // the unit 0 is read as a character and not as an end.
    for (char32_t c : { char32_t { 0 }, char32_t { 0xFFFF }, char32_t { 0x10000 }, MaxCodePoint }) {
        char16_t units[2] = {};
        const size_t written = EncodeUtf16(c, units);
        EXPECT_EQ(written, Utf16Length(c));
        size_t at = 0;
        EXPECT_EQ(NextCodePoint(std::u16string_view(units, written), at), c);
        EXPECT_EQ(at, written);
    }
}

} // namespace
