#pragma once
// Outside text on the terminal: tags, file names, station names and stream
// titles come from files and servers nobody here controls, so they are
// written with their control characters spelt out, never sent raw to a
// terminal that would obey them.

#include <string>
#include <string_view>

namespace tolvo::play {

// `text` as UTF-8 with every control character written as an escape: \n, \r
// and \t, other C0 characters and DEL as \xHH, C1 characters and the line
// and paragraph separators as \uHHHH. No such text can end its line, move
// the cursor or forge another line.
std::string PrintableText(std::u16string_view text);
// The same for UTF-8 text (a file name); invalid sequences become U+FFFD.
std::string PrintableText(std::string_view utf8);

} // namespace tolvo::play
