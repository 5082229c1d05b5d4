#pragma once
// tolvo-play --info: the format and tags of an open file as `key: value`
// lines on stdout.

#include <string>

namespace tolvo {
class Player;
}

namespace tolvo::play {

// Prints the lines of the file open in `player` (`device` its device path,
// where the tags beyond the track record are read).
void PrintInfo(Player& player, const std::u16string& device);

} // namespace tolvo::play
