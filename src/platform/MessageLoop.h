#pragma once
// The main thread's message loop: the window, its window procedure, window
// timers and the loop that dispatches posted messages and timer ticks.
//
// Order of retrieval, as the program relies on it:
//  1. the system's events are moved into the queue (backend),
//  2. posted messages, oldest first (FIFO per window),
//  3. WM_QUIT once PostQuitMessage was called and nothing is posted,
//  4. one WM_TIMER for the timer due longest (ties: the one set first),
//     only when nothing else is pending. A timer's next tick is due one
//     period after the tick was taken, so a stalled loop never builds a
//     backlog and at most one WM_TIMER per id is ever pending.
// Timers: setting a running id restarts its period; a period of 0 is due at
// once (the next idle pass) and then repeats every MinimumRepeatMs.
//
// Threads: the loop, the window procedure and the window operations belong to
// the thread that runs the loop. SetTimer, KillTimer, PostQuitMessage and
// PostMessage (Messages.h) may be called from any thread.

#include "platform/Clock.h"
#include "platform/LoopBackend.h"
#include "platform/MessageQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvo {

using WindowProc = std::function<intptr_t(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)>;

class MessageLoop {
public:
    // The repeat period of a timer set with period 0.
    static constexpr int64_t MinimumRepeatMs = 10;

    // The backend and the clock must outlive the loop.
    MessageLoop(LoopBackend& backend, Clock& clock = SystemClock());
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;
    ~MessageLoop(); // destroys the window

    // Creates the one window: registers it for PostMessage, sends WM_CREATE
    // through `proc`, then creates the system window. Returns NoWindow when
    // a window exists already or the system refuses one.
    WindowHandle CreateWindow(const WindowOptions& options, WindowProc proc);
    // Kills its timers, unregisters it and closes the system window.
    void DestroyWindow();
    WindowHandle Window() const { return window_; }

    // Any thread. False for an unknown window. See the header comment.
    bool SetTimer(WindowHandle window, uint32_t id, uint32_t periodMs);
    // Any thread. False when no such timer runs.
    bool KillTimer(WindowHandle window, uint32_t id);
    bool TimerRunning(WindowHandle window, uint32_t id) const;

    // Any thread. Ends the loop after the posted messages: GetMessage then
    // returns false with WM_QUIT and wParam = exitCode.
    void PostQuitMessage(int exitCode);

    // Blocks until there is a message. False for WM_QUIT.
    bool GetMessage(Message& message);
    // Takes one message without waiting; false when there is none.
    bool PeekMessage(Message& message);
    // Calls the window procedure for a message to our window; 0 otherwise.
    intptr_t DispatchMessage(const Message& message);
    // GetMessage and DispatchMessage until WM_QUIT; returns its exit code.
    int Run();

    // Without waiting, dispatches everything that is ready now (messages and
    // due timer ticks) until nothing is. Stops at WM_QUIT (QuitReceived then
    // holds). Returns the number of messages dispatched.
    int PumpPending();
    // For a virtual clock: moves time forward by ms, stopping at every timer
    // deadline on the way to dispatch what is due then, in order.
    int AdvanceAndPump(VirtualClock& clock, int64_t ms);
    bool QuitReceived() const { return quitReceived_; }
    int ExitCode() const { return exitCode_; }

    // When the next timer is due, if any runs.
    std::optional<int64_t> NextTimerDue() const;

    LoopBackend& Backend() { return backend_; }
    Clock& GetClock() { return clock_; }

private:
    struct Timer {
        WindowHandle window;
        uint32_t id;
        int64_t periodMs;
        int64_t dueMs;
        uint64_t order;
    };

    bool TakeReadyMessage(Message& message);
    bool TakeDueTimer(Message& message);
    int WaitTimeoutMs() const;

    LoopBackend& backend_;
    Clock& clock_;
    MessageQueue queue_;
    WindowHandle window_ = NoWindow;
    WindowProc proc_;

    mutable std::mutex timerMutex_;
    std::vector<Timer> timers_;
    uint64_t timerOrder_ = 0;

    std::atomic<bool> quitPosted_ { false };
    std::atomic<int> quitCode_ { 0 };
    bool quitReceived_ = false;
    int exitCode_ = 0;
};

} // namespace tolvo
