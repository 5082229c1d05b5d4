#pragma once
// Playing a local file: open it, seek and limit it as the options say, print
// --info, or play it with the status line and report why it failed.

#include "Playback.h"

#include <string>

namespace tolvo::play {

// Plays `input` (as the user named it) from the host file `path`.
Step PlayFile(PlayContext& run, const std::string& input, const std::string& path);

} // namespace tolvo::play
