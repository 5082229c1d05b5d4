#pragma once
// Playing an internet radio stream: an http:// or https:// address, or a
// station playlist on a server whose first stream plays, with the station
// and each new title shown as they arrive.

#include "Playback.h"

#include <string>
#include <string_view>

namespace tolvo::play {

// True when `input` is an http:// or https:// address.
bool IsUrl(std::string_view input);
// True when `input` names a station playlist (.pls, .m3u, .m3u8).
bool IsPlaylist(const std::string& input);

// Plays the stream the address `input` names until it ends, fails, reaches
// the length limit, or a key or Ctrl-C ends it. Messages call it `name`.
Step PlayStream(PlayContext& run, const std::string& name, const std::string& input);

} // namespace tolvo::play
