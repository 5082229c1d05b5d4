#pragma once
// Posted messages: the one way work crosses from other threads (the player,
// the power and status helpers, the control socket) to the main thread.
//
// PostMessage never blocks, may be called from any thread and is FIFO per
// target window. The message numbers are the program's own definitions with
// the values its peers exchange.

#include <concepts>
#include <cstdint>

namespace tolvo {

// Names a window (a message target) of the process. 0 is "no window".
using WindowHandle = uint32_t;
inline constexpr WindowHandle NoWindow = 0;

// The two words every message carries.
struct MessageWords {
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    bool operator==(const MessageWords&) const = default;
};

struct Message {
    WindowHandle window = NoWindow;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// A message's payload is a small struct beside its number: Pack() gives the
// two words, Unpack(wParam, lParam) takes them back, and a payload of one
// message names it as `Id`. Senders and receivers go through these and
// never shift or cast the words themselves. Messages without a payload
// carry 0, 0.
template <typename Payload>
concept MessagePayload = requires(const Payload& payload, uintptr_t wParam, intptr_t lParam)
{
    {
        payload.Pack()
        } -> std::same_as<MessageWords>;
    {
        Payload::Unpack(wParam, lParam)
        } -> std::same_as<Payload>;
};

template <MessagePayload Payload> Payload PayloadOf(const Message& message)
{
    return Payload::Unpack(message.wParam, message.lParam);
}

inline Message MakeMessage(WindowHandle window, uint32_t message, MessageWords words = {})
{
    return { window, message, words.wParam, words.lParam };
}

// System message numbers.
inline constexpr uint32_t WM_CREATE = 0x0001;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_SETFOCUS = 0x0007;
inline constexpr uint32_t WM_KILLFOCUS = 0x0008;
inline constexpr uint32_t WM_PAINT = 0x000F;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_SHOWWINDOW = 0x0018;
inline constexpr uint32_t WM_SETTINGCHANGE = 0x001A;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr uint32_t WM_USER = 0x0400;

// WM_QUIT: wParam the loop's exit code.
struct QuitMessage {
    static constexpr uint32_t Id = WM_QUIT;
    int exitCode = 0;

    bool operator==(const QuitMessage&) const = default;
    constexpr MessageWords Pack() const { return { static_cast<uintptr_t>(exitCode), 0 }; }
    static constexpr QuitMessage Unpack(uintptr_t wParam, intptr_t) { return { static_cast<int>(wParam) }; }
};

// WM_SHOWWINDOW: wParam 1 shows the window (a second instance, or the
// desktop's controls, ask us to come forward); the only form we post or take.
struct ShowWindowMessage {
    static constexpr uint32_t Id = WM_SHOWWINDOW;
    static constexpr uintptr_t Show = 1;

    bool operator==(const ShowWindowMessage&) const = default;
    constexpr MessageWords Pack() const { return { Show, 0 }; }
    static constexpr ShowWindowMessage Unpack(uintptr_t, intptr_t) { return {}; }
};

// WM_SETTINGCHANGE: wParam which setting changed; DisplayResetSetting when
// the display was reset: the screen turned, a window resized, maximised or
// moved to another display.
inline constexpr uintptr_t DisplayResetSetting = 0x3002;

struct SettingChangeMessage {
    static constexpr uint32_t Id = WM_SETTINGCHANGE;
    uintptr_t setting = 0;

    constexpr bool IsDisplayReset() const { return setting == DisplayResetSetting; }
    bool operator==(const SettingChangeMessage&) const = default;
    constexpr MessageWords Pack() const { return { setting, 0 }; }
    static constexpr SettingChangeMessage Unpack(uintptr_t wParam, intptr_t) { return { wParam }; }
};

// WM_KEYDOWN (repeated while a key is held) and WM_KEYUP: wParam the key
// code of Keys.h.
struct KeyMessage {
    uint32_t key = 0;

    bool operator==(const KeyMessage&) const = default;
    constexpr MessageWords Pack() const { return { key, 0 }; }
    static constexpr KeyMessage Unpack(uintptr_t wParam, intptr_t) { return { static_cast<uint32_t>(wParam) }; }
};

// WM_COMMAND: wParam the command, one of these three (the media keys, the
// desktop's controls and `tolvo --send` give them).
inline constexpr uintptr_t CommandPlayPause = 101;
inline constexpr uintptr_t CommandNext = 102;
inline constexpr uintptr_t CommandPrevious = 103;

struct CommandMessage {
    static constexpr uint32_t Id = WM_COMMAND;
    uintptr_t command = 0;

    bool operator==(const CommandMessage&) const = default;
    constexpr MessageWords Pack() const { return { command, 0 }; }
    static constexpr CommandMessage Unpack(uintptr_t wParam, intptr_t) { return { wParam }; }
};

// WM_TIMER: wParam the timer's id.
struct TimerMessage {
    static constexpr uint32_t Id = WM_TIMER;
    uint32_t id = 0;

    bool operator==(const TimerMessage&) const = default;
    constexpr MessageWords Pack() const { return { id, 0 }; }
    static constexpr TimerMessage Unpack(uintptr_t wParam, intptr_t) { return { static_cast<uint32_t>(wParam) }; }
};

// WM_LBUTTONDOWN, WM_MOUSEMOVE and WM_LBUTTONUP: wParam LeftButton while the
// button (or the finger) is down; lParam the point in window pixels, x in
// the low and y in the high 16 bits, each signed (a drag may leave the
// window). Coordinates beyond 16 bits are cut to them.
struct PointerMessage {
    static constexpr uintptr_t LeftButton = 0x0001;
    bool leftDown = false;
    int32_t x = 0;
    int32_t y = 0;

    bool operator==(const PointerMessage&) const = default;
    constexpr MessageWords Pack() const
    {
        return { leftDown ? LeftButton : 0,
            static_cast<intptr_t>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF)) };
    }
    static constexpr PointerMessage Unpack(uintptr_t wParam, intptr_t lParam)
    {
        return { (wParam & LeftButton) != 0, static_cast<int16_t>(lParam & 0xFFFF),
            static_cast<int16_t>((lParam >> 16) & 0xFFFF) };
    }
};

// WM_MOUSEWHEEL: the signed turn in wParam's high 16 bits, WheelNotch a notch
// (positive away from the user), held to what 16 bits hold; lParam 0.
inline constexpr int WheelNotch = 120;

struct WheelMessage {
    static constexpr uint32_t Id = WM_MOUSEWHEEL;
    int32_t turn = 0;

    bool operator==(const WheelMessage&) const = default;
    constexpr MessageWords Pack() const
    {
        const int32_t held = turn < -32768 ? -32768 : turn > 32767 ? 32767 : turn;
        return { static_cast<uintptr_t>(static_cast<uint16_t>(held)) << 16, 0 };
    }
    static constexpr WheelMessage Unpack(uintptr_t wParam, intptr_t)
    {
        return { static_cast<int16_t>((wParam >> 16) & 0xFFFF) };
    }
};

// The player's notifications. WM_PLAYER_STATE (WM_USER + 10001), which
// carries a player state, is the engine's (engine/PlayerMessages.h); the
// queue coalesces the levels and the stream client posts the title, so
// these two live here.
inline constexpr uint32_t WM_PLAYER_LEVELS = WM_USER + 10002; // 0x2B12
inline constexpr uint32_t WM_PLAYER_STREAMTITLE = WM_USER + 20001; // 0x5221

// WM_PLAYER_LEVELS: wParam the left peak, lParam the right one, each a
// percent 0..100 (the right equals the left for mono).
struct PlayerLevelsMessage {
    static constexpr uint32_t Id = WM_PLAYER_LEVELS;
    int32_t left = 0;
    int32_t right = 0;

    bool operator==(const PlayerLevelsMessage&) const = default;
    constexpr MessageWords Pack() const { return { static_cast<uintptr_t>(left), right }; }
    static constexpr PlayerLevelsMessage Unpack(uintptr_t wParam, intptr_t lParam)
    {
        return { static_cast<int32_t>(wParam), static_cast<int32_t>(lParam) };
    }
};

// WM_PLAYER_STREAMTITLE: wParam the title change's sequence number (the text
// is read with the stream client's GetStreamTitle), lParam 0.
struct StreamTitleMessage {
    static constexpr uint32_t Id = WM_PLAYER_STREAMTITLE;
    uint32_t sequence = 0;

    bool operator==(const StreamTitleMessage&) const = default;
    constexpr MessageWords Pack() const { return { sequence, 0 }; }
    static constexpr StreamTitleMessage Unpack(uintptr_t wParam, intptr_t) { return { static_cast<uint32_t>(wParam) }; }
};

// Posts to the window's queue. Returns false when no such window exists.
// At most one WM_PLAYER_LEVELS is pending per window: a newer one replaces it.
bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

inline bool PostMessage(WindowHandle window, uint32_t message, MessageWords words)
{
    return PostMessage(window, message, words.wParam, words.lParam);
}

// Posts the payload's own message.
template <MessagePayload Payload>
requires requires { Payload::Id; }
bool PostMessage(WindowHandle window, const Payload& payload)
{
    return PostMessage(window, Payload::Id, payload.Pack());
}

} // namespace tolvo
