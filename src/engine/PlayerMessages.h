#pragma once
// The player's state notification to its window. Its levels and stream
// titles are platform/Messages.h's WM_PLAYER_LEVELS and WM_PLAYER_STREAMTITLE.

#include "engine/SourceKind.h"
#include "platform/Messages.h"

#include <cstdint>

namespace tolvo {

// Posted on every change of the player's state, and only then.
inline constexpr uint32_t WM_PLAYER_STATE = WM_USER + 10001; // 0x2B11

// wParam the new state; lParam, for Stopped, 1 when playback ended in an
// error (Player::LastFailure names it), else 0; 0 for the other states.
struct PlayerStateMessage {
    static constexpr uint32_t Id = WM_PLAYER_STATE;
    PlayerState state = PlayerState::Stopped;
    bool failed = false;

    bool operator==(const PlayerStateMessage&) const = default;
    constexpr MessageWords Pack() const { return { static_cast<uintptr_t>(state), failed ? 1 : 0 }; }
    static constexpr PlayerStateMessage Unpack(uintptr_t wParam, intptr_t lParam)
    {
        return { static_cast<PlayerState>(static_cast<int32_t>(wParam)), lParam != 0 };
    }
};

} // namespace tolvo
