#pragma once
// tolvo-play's terminal side: the keys typed while it plays, the terminal
// mode they need (restored on every exit, signals included), and a thread
// that turns keys and signals into messages for the play loop.

#include "platform/Messages.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

namespace tolvo {

enum class Key : uintptr_t { Pause = 1, Quit, SeekForward, SeekBackward, Next, Previous, VolumeUp, VolumeDown };

// Posted to the play loop's window: wParam a Key.
inline constexpr uint32_t WM_PLAY_KEY = WM_USER + 1;

struct PlayKeyMessage {
    static constexpr uint32_t Id = WM_PLAY_KEY;
    Key key = Key::Pause;

    bool operator==(const PlayKeyMessage&) const = default;
    constexpr MessageWords Pack() const { return { static_cast<uintptr_t>(key), 0 }; }
    static constexpr PlayKeyMessage Unpack(uintptr_t wParam, intptr_t) { return { static_cast<Key>(wParam) }; }
};
// Posted when a signal handler asked the loop to look at its flags.
inline constexpr uint32_t WM_PLAY_SIGNAL = WM_USER + 2;

// Turns typed bytes into keys: space, q, the arrow keys (ESC [ C / ESC [ D,
// and the ESC O forms), n, p, + (or =) and -. A sequence split between two
// reads is completed by the next one; other bytes are ignored.
class KeyDecoder {
public:
    void Feed(const char* bytes, size_t length, std::vector<Key>& keys);

private:
    std::string pending_;
};

// The terminal on `fd` without line buffering and echo while this lives
// (signals from the keyboard stay on: Ctrl-C still interrupts). Restored by
// the destructor, and by RestoreTerminalFromSignal in a signal handler.
class KeyTerminal {
public:
    explicit KeyTerminal(int fd);
    ~KeyTerminal();
    KeyTerminal(const KeyTerminal&) = delete;
    KeyTerminal& operator=(const KeyTerminal&) = delete;

    bool Active() const { return active_; }

private:
    int fd_;
    bool active_ = false;
    termios saved_ {};
};

// Async-signal-safe: puts back the terminal a KeyTerminal changed.
void RestoreTerminalFromSignal();

// A thread that waits for keys on `keyFd` (-1: none) and for WakeFromSignal,
// and posts WM_PLAY_KEY and WM_PLAY_SIGNAL to `window`.
class InputWatcher {
public:
    InputWatcher() = default;
    ~InputWatcher();
    InputWatcher(const InputWatcher&) = delete;
    InputWatcher& operator=(const InputWatcher&) = delete;

    bool Start(WindowHandle window, int keyFd);

    // Async-signal-safe: wakes the thread of the running watcher.
    static void WakeFromSignal();

private:
    void Run();

    WindowHandle window_ = NoWindow;
    int keyFd_ = -1;
    int stop_[2] = { -1, -1 };
    std::thread thread_;
};

} // namespace tolvo
