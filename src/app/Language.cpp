/*
 * Finds the wording for each label in the data of a small text file, falls back to an English
 * default, and draws the labels into surfaces. LoadLanguage drives it: ReadLanguageFile turns
 * bytes into UTF-16 units, ReadLanguageTexts picks one value per key, and the drawing steps then
 * use those values. A file that cannot be read counts as zero characters, which sends every lookup
 * to its default, so the caller gets no error. The text buffers have fixed sizes, and Look derives
 * each copy limit from its array.
 */
#include "app/Language.h"

#include "graphics/Text.h"
#include "platform/File.h"
#include "platform/Paths.h"

#include <algorithm>

namespace tolvo {

namespace {

constexpr uint32_t White = 0xFFFFFF;
constexpr uint32_t Black = 0x000000;
constexpr uint32_t LabelInk = 0x0A0A0A;
constexpr uint32_t LabelPaper = 0xC8C8C8;
constexpr int32_t Regular = 400;
constexpr int32_t Semibold = 600;
constexpr int32_t Bold = 700;

size_t CopyValue(std::u16string_view from, char16_t* destination, size_t maximum)
{
    size_t n = 0;
    // The size test must come first: a view need not end in a zero, so from[n] may be read only
    // while n is inside it. For "OK\r\ns_Quit=" the loop stops at the carriage return with n at 2.
    while (n < from.size() && n < maximum && from[n] != 0 && from[n] != u'\r') {
        destination[n] = from[n];
        ++n;
    }
    destination[n] = 0;
    return n;
}

// A destination of N characters holds a value of N - 1 and the zero.
template <size_t N>
void Look(std::u16string_view data, std::u16string_view key, std::array<char16_t, N>& destination,
    std::u16string_view defaultText)
{
    static_assert(N > 0);
    // The limit leaves room for the zero that CopyValue writes after the value: an array of 11
    // takes at most 10 characters.
    LookUp(data, key, destination.data(), defaultText, N - 1);
}

std::u16string_view View(const char16_t* text) { return std::u16string_view(text); }

} // namespace

size_t LookUp(std::u16string_view data, std::u16string_view key, char16_t* destination, std::u16string_view defaultText,
    size_t maximum)
{
    if (!data.empty() && !key.empty()) {
        const size_t at = data.find(key);
        // The value starts right behind the key: "s_OK=" found at 3 gives a value from 8. A key
        // with nothing after it counts as found and yields an empty text, not the default.
        if (at != std::u16string_view::npos)
            return CopyValue(data.substr(at + key.size()), destination, maximum);
    }
    return CopyValue(defaultText, destination, maximum);
}

LanguageTexts ReadLanguageTexts(std::u16string_view data)
{
    LanguageTexts texts;
    Look(data, u"s_OK=", texts.ok, u"OK");
    Look(data, u"s_NoService=", texts.noService, u"No Service");
    Look(data, u"s_FlightMode=", texts.flightMode, u"Flight Mode");
    Look(data, u"s_Cancel=", texts.cancel, u"Cancel");
    Look(data, u"s_Quit=", texts.quit, u"Quit");
    Look(data, u"s_NoMusic=", texts.noMusic, u"no music here.");
    Look(data, u"s_NowPlaying=", texts.nowPlaying, u"Now Playing");
    Look(data, u"s_Places=", texts.places, u"Places");
    return texts;
}

size_t ReadLanguageFile(const std::string& hostPath, std::array<char16_t, LanguageDataChars + 1>& data)
{
    // Zeroed before the first return, so a failed read leaves an empty text. The loop below fills
    // at most 256 of the 257 places, which keeps the last one zero.
    data.fill(0);
    File file;
    if (!file.OpenHost(hostPath))
        return 0;
    uint8_t bytes[LanguageDataBytes];
    size_t done = 0;
    // A read may deliver fewer bytes than asked for, so reading goes on until the buffer is full
    // or a read delivers none.
    while (done < sizeof bytes) {
        uint32_t got = 0;
        // An error part way drops the bytes already read; nothing has been decoded into data yet.
        if (!file.Read(bytes + done, static_cast<uint32_t>(sizeof bytes - done), got))
            return 0;
        if (got == 0)
            break;
        done += got;
    }
    const size_t chars = done / 2; // an odd last byte is no character
    for (size_t i = 0; i < chars; ++i)
        data[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return chars;
}

void LoadLanguage(
    LanguageStrings& strings, const DisplayOutput* display, const LanguageMetrics& metrics, const std::string& folder)
{
    std::array<char16_t, LanguageDataChars + 1> data {};
    const std::string base = folder.empty() ? ProgramFolder() : folder;
    // Without a known program folder there is no file to read: the defaults hold.
    const size_t chars = base.empty() ? 0 : ReadLanguageFile(base + "/" + LanguageFileName, data);
    const LanguageTexts texts = ReadLanguageTexts(std::u16string_view(data.data(), chars));

    const int32_t large = metrics.largeTextHeight;
    auto label = [display](Surface& surface, int32_t height, int32_t weight, uint32_t ink, std::u16string_view text,
                     uint32_t paper) { RenderText(surface, display, height, weight, ink, text, 0, false, 0, paper); };
    // A label on a button keeps to the button less 2 units at either side:
    // one line, ending in an ellipsis when the text is longer.
    const int32_t onButton = (metrics.buttonWidth - 4) * metrics.pixelScale;
    auto buttonLabel = [display, onButton](Surface& surface, int32_t height, std::u16string_view text) {
        if (onButton < 1)
            RenderText(surface, display, height, Bold, LabelInk, text, 0, false, 0, LabelPaper);
        else
            RenderTextInBox(surface, height, Bold, LabelInk, text, DT_SINGLELINE, onButton, 1, LabelPaper);
    };
    label(strings.questionMark, large, Bold, White, u" ?", Black);
    buttonLabel(strings.okLabel, large, View(texts.ok.data()));
    strings.noServiceText = texts.noService;
    strings.flightModeText = texts.flightMode;
    strings.placesText = texts.places;
    buttonLabel(strings.cancelLabel, large, View(texts.cancel.data()));
    label(strings.quitTitle, large, Bold, White, View(texts.quit.data()), Black);
    buttonLabel(strings.quitLabel, large, View(texts.quit.data()));
    label(strings.noMusicLabel, large, Regular, LabelInk, View(texts.noMusic.data()), LabelPaper);
    // "Now Playing" wraps, centred, within the lines the button holds.
    const int32_t nowPlayingLines
        = std::max(1, metrics.buttonHeight * metrics.pixelScale / std::max(1, metrics.smallTextHeight));
    if (onButton < 1 || metrics.buttonHeight <= 0) {
        // Negative because it takes away from the width: 240 logical units, no button width and
        // scale 1 give -(240 - 0 + 4) = -244.
        const int32_t narrowing = -(metrics.logicalWidth - metrics.buttonWidth + 4) * metrics.pixelScale;
        RenderText(strings.nowPlayingLabel, display, metrics.smallTextHeight, Bold, LabelInk,
            View(texts.nowPlaying.data()), DT_CENTER | DT_WORDBREAK, true, narrowing, LabelPaper);
    } else {
        RenderTextInBox(strings.nowPlayingLabel, metrics.smallTextHeight, Bold, LabelInk, View(texts.nowPlaying.data()),
            DT_CENTER | DT_WORDBREAK, onButton, nowPlayingLines, LabelPaper);
    }
    label(strings.arrowMark, large, Semibold, LabelInk, u">", LabelPaper);
    label(strings.ellipsisMark, large, Bold, LabelInk, u"...", LabelPaper);
}

} // namespace tolvo
