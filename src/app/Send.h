#pragma once
// `tolvo --send COMMAND [VALUES]`: the client of a running player's control
// socket. Commands:
//   play-pause | next | previous      the player's buttons
//   quit | show                       end the player / bring it forward
//   battery PERCENT [ac|battery]      battery level 0..100 and power source
//   signal RAW                        raw signal strength 0..255
//   operator | profile                the operator name / profile changed
//   bluetooth on|off | wifi on|off    radio states

#include "platform/ControlSocket.h"

#include <span>
#include <string>
#include <vector>

namespace tolvo {

inline constexpr int SendExitSent = 0;
inline constexpr int SendExitNoPlayer = 1;
inline constexpr int SendExitUsage = 2;

// The records a command stands for. False, with a one-line reason, for an
// unknown command or a missing, extra or out-of-range value.
bool ParseSendCommand(std::span<const std::string> words, std::vector<ControlRecord>& records, std::string& error);

// Parses and sends to `socketPath`; reports problems on stderr. Returns
// SendExitSent, SendExitNoPlayer (nothing listens) or SendExitUsage.
int RunSend(std::span<const std::string> words, const std::string& socketPath);

} // namespace tolvo
