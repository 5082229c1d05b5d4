#pragma once
// Language strings: the few words the program shows, translatable through a
// file "lang.ini" beside the program. Read once at start-up; every key the
// file does not hold keeps its English default, and each label is rendered
// into its own text surface.
//
// lang.ini: UTF-16 little-endian text. Only its first 512 bytes (256
// characters) are read. An entry is a key ending in '=' ("s_OK=") followed by
// its value, which ends at a carriage return, a zero character or the end of
// the data read. A key is found wherever it first occurs (it need not start a
// line); a byte-order mark, line feeds and other text are harmless. A value
// longer than its maximum is cut. A file in an 8-bit encoding matches no key.
//
// Main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "graphics/Surface.h"

namespace tolvo {

class DisplayOutput;

inline constexpr const char* LanguageFileName = "lang.ini";
inline constexpr size_t LanguageDataBytes = 512; // the part of the file that is read
inline constexpr size_t LanguageDataChars = LanguageDataBytes / 2;

// Maximum characters of a value ("s_OK=" and every other key).
inline constexpr size_t OkTextMax = 10;
inline constexpr size_t LabelTextMax = 30;

// A value of at most Max characters and its terminating zero.
template <size_t Max> using LabelText = std::array<char16_t, Max + 1>;

// The values as looked up (file value or default), in the order they are processed.
struct LanguageTexts {
    LabelText<OkTextMax> ok {};
    LabelText<LabelTextMax> noService {};
    LabelText<LabelTextMax> flightMode {};
    LabelText<LabelTextMax> cancel {};
    LabelText<LabelTextMax> quit {};
    LabelText<LabelTextMax> noMusic {};
    LabelText<LabelTextMax> nowPlaying {};
    LabelText<LabelTextMax> places {};
};

// What LoadLanguage fills: three texts kept as text (the operator line of the
// status bar shows two, the folder screen's top the third) and the rendered labels.
struct LanguageStrings {
    LabelText<LabelTextMax> noServiceText {}; // "No Service"
    LabelText<LabelTextMax> flightModeText {}; // "Flight Mode"
    LabelText<LabelTextMax> placesText {}; // "Places": the top of the folder screen

    Surface questionMark; // " ?" after a dialog's title: large, bold, white on black
    Surface okLabel; // "OK": large, bold, 0x0A0A0A on 0xC8C8C8
    Surface cancelLabel; // "Cancel": as OK
    Surface quitTitle; // "Quit" as the quit dialog's title: large, bold, white on black
    Surface quitLabel; // "Quit" on its button: as OK
    Surface noMusicLabel; // "no music here.": large, weight 400, as OK
    Surface nowPlayingLabel; // "Now Playing": small, bold, centred and wrapped within the button
    Surface arrowMark; // ">": large, weight 600, as OK
    Surface ellipsisMark; // "...": large, bold, as OK
};

// The display metrics and skin size the labels are rendered with.
struct LanguageMetrics {
    int32_t smallTextHeight = 13; // pixels
    int32_t largeTextHeight = 15; // pixels
    int32_t logicalWidth = 240; // logical units
    int32_t pixelScale = 1;
    int32_t buttonWidth = 0; // the bottom buttons' width, logical units (stbutton.png width / 3)
    int32_t buttonHeight = 0; // and their height, logical units
};

// Looks key up in data (whose length counts characters): the value after the
// first place the whole key occurs, copied until a zero, a carriage return,
// the end of the data or `maximum` characters, and ended with a zero. Without
// data, or when the key does not occur, the default is copied instead (also
// cut at `maximum`). destination holds maximum + 1 characters. Returns the
// number of characters copied.
size_t LookUp(std::u16string_view data, std::u16string_view key, char16_t* destination, std::u16string_view defaultText,
    size_t maximum);

// Every key of the table looked up in the data.
LanguageTexts ReadLanguageTexts(std::u16string_view data);

// Reads the first 512 bytes of the file (host path) as UTF-16 LE into data,
// which is zeroed first; an odd last byte is dropped. Returns the number of
// characters read: 0 when the file cannot be opened or read.
size_t ReadLanguageFile(const std::string& hostPath, std::array<char16_t, LanguageDataChars + 1>& data);

// Reads folder/lang.ini (a host folder; when empty, the program's folder, and
// no file at all when that is unknown), fills the two texts and renders every
// label. The labels on buttons keep within the button less 4 logical units:
// OK, Cancel and Quit on one line, the now-playing label centred and wrapped
// in the lines the button's height holds, each ending in an ellipsis when its
// text is longer (without a button size: the now-playing label in a box of
// the screen's width narrowed by (logicalWidth - buttonWidth + 4) *
// pixelScale, the others unbounded). A label that cannot be rendered stays
// empty.
void LoadLanguage(LanguageStrings& strings, const DisplayOutput* display, const LanguageMetrics& metrics,
    const std::string& folder = {});

} // namespace tolvo
