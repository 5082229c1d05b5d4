#pragma once
// The companion lock-screen program, told once at start-up that the player
// runs.

#include <string>

namespace tolvo {

// The companion lock-screen program listens, when it runs, on
// RuntimeDir()/ferrow/ctl for the same 12-byte records.
std::string CompanionSocketPath();
// Any thread, best effort: tells the companion at `socketPath` that the
// player started with the one record {WM_COMPANION_HELLO, 0, 0}. False when
// no companion listens there (nothing else happens then).
bool NotifyCompanionProgram(const std::string& socketPath);

} // namespace tolvo
