// Language strings: LookUp, lang.ini as read from the program's folder, the
// rendered labels, and a test card of every label saved as PNG.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../graphics/display_test_fixture.h"
#include "app/Language.h"
#include "graphics/Blit.h"
#include "graphics/Text.h"

namespace tolvo {
namespace {

// Stops at the first zero, so a comparison sees nothing of what follows the terminator in the
// buffer.
std::u16string Text(const char16_t* value) { return std::u16string(value); }

// Searches for one key in strings given directly, without a file. The default is the same in all
// cases, so an expected "Default", whole or cut, means that the key was not found.
TEST(LanguageLookUp, FindsCutsAndFallsBack)
{
    struct Case {
        const char* name;
        std::u16string data;
        // Characters of text without the terminating zero; the destination needs room for one
        // more.
        size_t maximum;
        std::u16string expected;
    };
    const std::u16string forty(40, u'x');
    // The zero case gives its length because a plain literal would end at the zero: 5 for the key,
    // 2 for Ja, 1 for the zero and 4 for the rest make 12. The cut-off key lacks its equals sign,
    // which is part of what is searched for.
    const Case cases[] = {
        { "value ends at CR", u"s_OK=Ja\r\ns_Cancel=Nein\r\n", 10, u"Ja" },
        { "no data: the default", u"", 10, u"Default" },
        { "key missing: the default", u"s_Quit=Ende\r\n", 10, u"Default" },
        { "empty value is not the default", u"s_OK=\r\n", 10, u"" },
        { "value cut at the maximum", u"s_OK=ABCDEFGHIJKL\r\n", 10, u"ABCDEFGHIJ" },
        { "value ends at a zero", std::u16string(u"s_OK=Ja\0nein", 12), 10, u"Ja" },
        { "value ends with the data", u"s_OK=Jawohl", 10, u"Jawohl" },
        { "key found anywhere, not only at a line start", u"\xFEFFjunk s_OK=Oui\r\n", 10, u"Oui" },
        { "first occurrence wins", u"s_OK=One\rs_OK=Two\r", 10, u"One" },
        { "line feed is part of the value", u"s_OK=a\nb\r", 10, u"a\nb" },
        { "a key cut off by the end of the data", u"xx s_OK", 10, u"Default" },
        { "default cut at the maximum too", u"", 3, u"Def" },
        { "maximum 0 gives an empty text", u"s_OK=Ja", 0, u"" },
    };
    for (const Case& c : cases) {
        // Room for the terminator and four guard places behind it. With a maximum of 10 there are
        // 15 places: 0 to 9 may hold text, 10 is the last that may hold the zero, and 11 to 14
        // must still be '#' afterwards.
        std::vector<char16_t> destination(c.maximum + 1 + 4, u'#');
        const size_t n = LookUp(c.data, u"s_OK=", destination.data(), u"Default", c.maximum);
        EXPECT_EQ(Text(destination.data()), c.expected) << c.name;
        // The result counts the characters stored, without the zero, also when the default was
        // used or the text was cut.
        EXPECT_EQ(n, c.expected.size()) << c.name;
        for (size_t i = c.maximum + 1; i < destination.size(); ++i)
            EXPECT_EQ(destination[i], u'#') << c.name << ": written past the destination";
    }
}

TEST(LanguageLookUp, EveryKeyHasItsDefaultAndMaximum)
{
    const LanguageTexts defaults = ReadLanguageTexts(u"");
    EXPECT_EQ(Text(defaults.ok.data()), u"OK");
    EXPECT_EQ(Text(defaults.noService.data()), u"No Service");
    EXPECT_EQ(Text(defaults.flightMode.data()), u"Flight Mode");
    EXPECT_EQ(Text(defaults.cancel.data()), u"Cancel");
    EXPECT_EQ(Text(defaults.quit.data()), u"Quit");
    EXPECT_EQ(Text(defaults.noMusic.data()), u"no music here.");
    EXPECT_EQ(Text(defaults.nowPlaying.data()), u"Now Playing");

    const std::u16string forty(40, u'c');
    const std::u16string twelve(12, u'k');
    // The maximum belongs to the key: 40 characters are cut to 30 for Cancel, 12 to 10 for OK.
    // Quit is not in the data and keeps its default although other keys are.
    const LanguageTexts cut = ReadLanguageTexts(u"s_Cancel=" + forty + u"\r\ns_OK=" + twelve + u"\r\n");
    EXPECT_EQ(Text(cut.cancel.data()), std::u16string(30, u'c'));
    EXPECT_EQ(Text(cut.ok.data()), std::u16string(10, u'k'));
    EXPECT_EQ(Text(cut.quit.data()), u"Quit");
}

// Gives each test a folder of its own for lang.ini. A test writes the file, then either parses it
// through Read() or hands the folder to LoadLanguage to get rendered labels.
class LanguageFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time apart, the test name the
        // tests within one program.
        folder_ = (std::filesystem::temp_directory_path()
            / ("tolvo_lang_" + std::to_string(::getpid()) + "_"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                      .string();
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The stream is a temporary and closes at the end of the statement, so the bytes are written
    // out before a test reads them. Opening it empties an earlier file, which lets one test write
    // twice.
    void WriteBytes(const std::string& bytes) { std::ofstream(folder_ + "/lang.ini", std::ios::binary) << bytes; }
    // UTF-16 LE with a byte-order mark, as the example file is written.
    void WriteUtf16(const std::u16string& text)
    {
        std::string bytes = "\xFF\xFE";
        for (char16_t c : text) {
            // Low byte first: 'J', 0x004A, becomes 4A 00.
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        WriteBytes(bytes);
    }
    LanguageTexts Read()
    {
        // The array starts without defined contents, so the zero expected in its last place has to
        // come from ReadLanguageFile, for a short file as well as for a full one.
        std::array<char16_t, LanguageDataChars + 1> data;
        const size_t chars = ReadLanguageFile(folder_ + "/lang.ini", data);
        EXPECT_EQ(data[LanguageDataChars], 0);
        return ReadLanguageTexts(std::u16string_view(data.data(), chars));
    }

    std::string folder_;
};

TEST_F(LanguageFile, OneKeyChangesOnlyItsLabel)
{
    WriteUtf16(u"s_OK=Ja\r\n");
    const LanguageTexts texts = Read();
    EXPECT_EQ(Text(texts.ok.data()), u"Ja");
    EXPECT_EQ(Text(texts.cancel.data()), u"Cancel");
    EXPECT_EQ(Text(texts.nowPlaying.data()), u"Now Playing");
}

TEST_F(LanguageFile, OnlyTheFirst256CharactersAreRead)
{
    // The BOM and 254 characters of padding fill the 256; the key after them is not found.
    WriteUtf16(std::u16string(254, u' ') + u"\r\ns_Quit=Ende\r\n");
    // The mark, 254 spaces and the carriage return make 256 characters, so reading ends before the
    // line feed and the key.
    EXPECT_EQ(Text(Read().quit.data()), u"Quit");

    // A value running past the 256th character is cut there.
    WriteUtf16(std::u16string(240, u' ') + u"s_Quit=Abcdefghijklmnop\r\n");
    EXPECT_EQ(Text(Read().quit.data()), u"Abcdefgh"); // 1 + 240 + 7 + 8 = 256
}

TEST_F(LanguageFile, EightBitFileMatchesNoKey)
{
    // Two neighbouring bytes are taken as one character: "s_" becomes 0x5F73, so the key's 16-bit
    // text does not occur and the defaults stay.
    WriteBytes("s_OK=Ja\r\ns_Cancel=Nein\r\ns_Quit=Ende\r\n");
    const LanguageTexts texts = Read();
    EXPECT_EQ(Text(texts.ok.data()), u"OK");
    EXPECT_EQ(Text(texts.cancel.data()), u"Cancel");
    EXPECT_EQ(Text(texts.quit.data()), u"Quit");
}

TEST_F(LanguageFile, OddLastByteAndMissingFileAreHarmless)
{
    std::string bytes = "s\0_\0O\0K\0=\0J\0a\0";
    // The length is given because the high byte of each character is zero and would end a C
    // string: 7 characters of 2 bytes are 14. There is no byte-order mark, and the key is still
    // found.
    bytes.assign("s\0_\0O\0K\0=\0J\0a\0", 14);
    bytes.push_back('x'); // half a character
    WriteBytes(bytes);
    EXPECT_EQ(Text(Read().ok.data()), u"Ja");

    std::filesystem::remove(folder_ + "/lang.ini");
    std::array<char16_t, LanguageDataChars + 1> data;
    // Filled so that the zero at the front must come from the call: a missing file leaves an empty
    // text, not the old contents.
    data.fill(u'#');
    EXPECT_EQ(ReadLanguageFile(folder_ + "/lang.ini", data), 0u);
    EXPECT_EQ(data[0], 0);
}

// A translation longer than its button keeps to it: one line with an
// ellipsis on OK, Cancel and Quit, the lines the button holds for "Now
// Playing"; the dialog's question, on the bar, is not cut.
TEST_F(LanguageFile, LongLabelsKeepToTheirButtons)
{
    WriteUtf16(u"s_OK=Einverstanden und weiter\r\ns_Cancel=Abbrechen und zurueck\r\n"
               u"s_Quit=Beenden Sie das Programm\r\ns_NowPlaying=Jetzt gerade wird gespielt\r\n");
    test::OpenDisplay display(240, 320);
    LanguageMetrics metrics;
    // A button 70 wide leaves 66 for its text. The height of 36 holds two small lines of 13,
    // together 26; a third would need 39.
    metrics.buttonWidth = 70;
    metrics.buttonHeight = 36;
    LanguageStrings strings;
    LoadLanguage(strings, &display.output, metrics, folder_);
    for (const Surface* label : { &strings.okLabel, &strings.cancelLabel, &strings.quitLabel }) {
        EXPECT_LE(label->Width(), 66);
        EXPECT_GE(label->Width(), 50); // filled up to the ellipsis
        EXPECT_EQ(label->Height(), 15);
    }
    EXPECT_LE(strings.nowPlayingLabel.Width(), 66);
    EXPECT_EQ(strings.nowPlayingLabel.Height(), 2 * 13);
    EXPECT_GT(strings.quitTitle.Width(), 66);
}

TEST_F(LanguageFile, LoadLanguageRendersTheLabels)
{
    WriteUtf16(u"s_OK=Ja\r\ns_NoMusic=\r\ns_NoService=Kein Netz\r\n");
    test::OpenDisplay display(240, 320);
    LanguageMetrics metrics;
    metrics.buttonWidth = 70;
    LanguageStrings strings;
    LoadLanguage(strings, &display.output, metrics, folder_);

    EXPECT_EQ(Text(strings.noServiceText.data()), u"Kein Netz");
    EXPECT_EQ(Text(strings.flightModeText.data()), u"Flight Mode");

    Surface ja;
    ASSERT_EQ(RenderText(ja, nullptr, 15, 700, 0x0A0A0A, u"Ja", 0, false, 0, 0xC8C8C8), 1);
    // The sizes are asserted first because std::equal walks ja's pixel count through both surfaces
    // and would run past the end of a smaller label.
    ASSERT_EQ(strings.okLabel.Width(), ja.Width());
    ASSERT_EQ(strings.okLabel.Height(), 15);
    EXPECT_TRUE(std::equal(ja.Pixels(), ja.Pixels() + ja.PixelCount(), strings.okLabel.Pixels()));

    EXPECT_EQ(strings.noMusicLabel.Width(), 0); // an empty value: an empty label
    // The corner pixel shows the paper colour: black for the question and its title, grey for the
    // button label.
    EXPECT_EQ(strings.questionMark.At(0, 0), 0x0000);
    EXPECT_EQ(strings.quitTitle.At(0, 0), 0x0000);
    EXPECT_EQ(strings.quitLabel.At(0, 0), TextPixel(0xC8C8C8));
    EXPECT_EQ(strings.quitTitle.Width(), strings.quitLabel.Width());
    for (const Surface* s :
        { &strings.questionMark, &strings.cancelLabel, &strings.quitLabel, &strings.arrowMark, &strings.ellipsisMark })
        EXPECT_EQ(s->Height(), 15);

    // Within the button less 4 logical units: 240 - (240 - 70 + 4) = 66.
    EXPECT_EQ(strings.nowPlayingLabel.Width(), 66);
    // How many lines there are depends on the font's letter widths, so the check asks for whole
    // lines and at least one.
    EXPECT_EQ(strings.nowPlayingLabel.Height() % 13, 0);
    EXPECT_GE(strings.nowPlayingLabel.Height(), 13);
}

TEST(LanguageExample, ShippedFileHoldsEveryKeyWithItsDefault)
{
    // The build copies skin/lang.ini beside the executables, where LoadLanguage looks.
    std::array<char16_t, LanguageDataChars + 1> data;
    const size_t chars = ReadLanguageFile(std::string(TOLVO_BIN_DIR) + "/lang.ini", data);
    // Ends the test on a missing or empty file, since the first character is read next.
    ASSERT_GT(chars, 0u);
    const std::u16string_view text(data.data(), chars);
    EXPECT_EQ(text[0], 0xFEFF); // UTF-16 LE with its byte-order mark
    // A key missing from the file would get its default and pass the comparisons below, so its
    // presence is checked here. The message shows five characters, the length of the shortest key,
    // s_OK=.
    for (const char16_t* key : { u"s_OK=", u"s_NoService=", u"s_FlightMode=", u"s_Cancel=", u"s_Quit=", u"s_NoMusic=",
             u"s_NowPlaying=", u"s_Places=" })
        EXPECT_NE(text.find(key), std::u16string_view::npos) << std::string(key, key + 5);
    const LanguageTexts fromFile = ReadLanguageTexts(text);
    const LanguageTexts defaults = ReadLanguageTexts(u"");
    EXPECT_EQ(fromFile.ok, defaults.ok);
    EXPECT_EQ(fromFile.noService, defaults.noService);
    EXPECT_EQ(fromFile.flightMode, defaults.flightMode);
    EXPECT_EQ(fromFile.cancel, defaults.cancel);
    EXPECT_EQ(fromFile.quit, defaults.quit);
    EXPECT_EQ(fromFile.noMusic, defaults.noMusic);
    EXPECT_EQ(fromFile.nowPlaying, defaults.nowPlaying);
    EXPECT_EQ(fromFile.places, defaults.places);

    // Without a folder, LoadLanguage reads the file beside the program.
    test::OpenDisplay display(240, 320);
    LanguageMetrics metrics;
    metrics.buttonWidth = 70;
    LanguageStrings strings;
    LoadLanguage(strings, &display.output, metrics);
    EXPECT_EQ(Text(strings.noServiceText.data()), u"No Service");
    EXPECT_FALSE(strings.okLabel.Empty());
}

// Draws every label on both backgrounds: each in its own colours on the
// left, and re-rendered in the other scheme on the right, as the user would
// see them at this resolution.
void DrawTestCard(int32_t width, int32_t height)
{
    const bool high = width > 320;
    const int32_t scale = high ? 2 : 1;
    test::OpenDisplay display(width, height);
    LanguageMetrics metrics;
    metrics.smallTextHeight = high ? 26 : 13;
    metrics.largeTextHeight = high ? 30 : 15;
    // 480 / 2 = 240, so both cards use the same logical width. Text heights are given in pixels,
    // the button width in logical units.
    metrics.logicalWidth = width / scale;
    metrics.pixelScale = scale;
    metrics.buttonWidth = 70;
    LanguageStrings strings;
    // Naming a folder keeps LoadLanguage from the file beside the program; with no lang.ini there,
    // the built-in texts are used.
    const std::string noFile = std::filesystem::temp_directory_path().string() + "/tolvo_no_lang_folder";
    LoadLanguage(strings, &display.output, metrics, noFile);

    ColourObject grey;
    MakeColour(grey, 0, TextPixel(0xC8C8C8), 0);
    ColourObject black;
    MakeColour(black, 0, 0x0000, 0);
    // Black covers the whole frame first, then grey the left half; the other order would lose the
    // grey.
    display.output.SelectColour(&black);
    ASSERT_EQ(FillFrameRect(&display.output, 0, 0, width, height, 32), 1);
    display.output.SelectColour(&grey);
    ASSERT_EQ(FillFrameRect(&display.output, 0, 0, width / 2, height, 32), 1);

    struct Entry {
        // Null for the two status texts, which LanguageStrings holds as characters; the loop
        // renders them itself.
        const Surface* label;
        std::u16string text;
        int32_t textHeight;
        int32_t weight;
        bool onBlack; // its own scheme
        bool boxed;
    };
    const Entry entries[] = {
        { &strings.questionMark, u" ?", metrics.largeTextHeight, 700, true, false },
        { &strings.okLabel, u"OK", metrics.largeTextHeight, 700, false, false },
        { &strings.cancelLabel, u"Cancel", metrics.largeTextHeight, 700, false, false },
        { &strings.quitTitle, u"Quit", metrics.largeTextHeight, 700, true, false },
        { &strings.quitLabel, u"Quit", metrics.largeTextHeight, 700, false, false },
        { &strings.noMusicLabel, u"no music here.", metrics.largeTextHeight, 400, false, false },
        { &strings.nowPlayingLabel, u"Now Playing", metrics.smallTextHeight, 700, false, true },
        { &strings.arrowMark, u">", metrics.largeTextHeight, 600, false, false },
        { &strings.ellipsisMark, u"...", metrics.largeTextHeight, 700, false, false },
        { nullptr, Text(strings.noServiceText.data()), metrics.largeTextHeight, 400, true, false },
        { nullptr, Text(strings.flightModeText.data()), metrics.largeTextHeight, 400, true, false },
    };
    const int32_t margin = 4 * scale;
    const int32_t half = width / 2;
    int32_t y = margin;
    for (const Entry& e : entries) {
        Surface own;
        Surface other;
        const uint32_t ownInk = e.onBlack ? 0xFFFFFF : 0x0A0A0A;
        const uint32_t ownPaper = e.onBlack ? 0x000000 : 0xC8C8C8;
        const uint32_t format = e.boxed ? DT_CENTER | DT_WORDBREAK : 0;
        // In pixels: at width 480, -(240 - 70 + 4) * 2 = -348, which leaves 132, twice the 66 of
        // the small card.
        const int32_t adjust = -(metrics.logicalWidth - metrics.buttonWidth + 4) * scale;
        const Surface* label = e.label;
        if (label == nullptr) {
            ASSERT_EQ(
                RenderText(own, &display.output, e.textHeight, e.weight, ownInk, e.text, 0, false, 0, ownPaper), 1);
            // label points at own until the row is drawn and checked, so own is declared outside
            // this block.
            label = &own;
        }
        ASSERT_FALSE(label->Empty());
        ASSERT_EQ(RenderText(other, &display.output, e.textHeight, e.weight, e.onBlack ? 0x0A0A0A : 0xFFFFFF, e.text,
                      format, e.boxed, adjust, e.onBlack ? 0xC8C8C8 : 0x000000),
            1);
        // A rendering goes on the half that has its paper colour. At width 240 the quit title is
        // drawn at 124, on black, and its grey version at 4; for the quit button's label it is the
        // other way round.
        const int32_t ownX = e.onBlack ? half + margin : margin;
        const int32_t otherX = e.onBlack ? margin : half + margin;
        ASSERT_EQ(BlitToFrame(*label, &display.output, ownX, y, 0, 0, 0, 0, BlitColourKey, 32, Angle0), 1);
        ASSERT_EQ(BlitToFrame(other, &display.output, otherX, y, 0, 0, 0, 0, BlitColourKey, 32, Angle0), 1);
        // Something of the label was drawn where it went.
        size_t inked = 0;
        // The background equals the label's paper, so a pixel that differs is ink. Columns beyond
        // the right edge of the frame are left out.
        for (int32_t row = 0; row < label->Height(); ++row)
            for (int32_t x = 0; x < label->Width() && ownX + x < width; ++x)
                inked += display.At(ownX + x, y + row) != (e.onBlack ? 0x0000 : TextPixel(0xC8C8C8));
        EXPECT_GT(inked, 0u);
        // The taller of the two sets the step, so neither runs into the next row.
        y += std::max(label->Height(), other.Height()) + margin;
    }
    ASSERT_LE(y, height);
    // The size in the name keeps the second card from overwriting the first.
    const std::string path = std::string(TOLVO_BIN_DIR) + "/language_test_card_" + std::to_string(width) + "x"
        + std::to_string(height) + ".png";
    ASSERT_EQ(SaveRgb16Png(path, display.output.BackBuffer(), width, height, static_cast<size_t>(width)), 1);
    std::printf("test card: %s\n", path.c_str());
}

TEST(LanguageTestCard, EveryLabelAtBothResolutions)
{
    // A failed ASSERT returns from DrawTestCard alone, so the second card is still drawn.
    DrawTestCard(240, 320);
    DrawTestCard(480, 640);
}

} // namespace
} // namespace tolvo
