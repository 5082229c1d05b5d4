#pragma once
// The sound server's threaded mainloop and the one connection (context) on
// it, for this folder only. Everything on the mainloop, its objects and the
// state of the streams that use it, is guarded by the mainloop's lock: held
// through a Guard by any thread but the mainloop's own, and held already in
// every callback the mainloop runs.

#include "platform/pulse/PulseLibrary.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace tolvo {

class PulseLoop {
public:
    // Holds the mainloop lock for its scope; InCallback stands for the lock
    // the mainloop already holds in its callbacks.
    class Guard {
    public:
        explicit Guard(PulseLoop& loop);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        static Guard InCallback(PulseLoop& loop) { return Guard(loop, false); }

    private:
        Guard(PulseLoop& loop, bool lock)
            : loop_(loop)
            , locked_(lock)
        {
        }
        PulseLoop& loop_;
        const bool locked_;
    };

    using TimerCallback = void (*)(void* user);

    // Starts the mainloop thread; null when it cannot be made.
    static std::unique_ptr<PulseLoop> Start(const PulseLibrary& pa);
    // Disconnects and ends the thread. Never from a mainloop callback.
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    const PulseLibrary& Library() const { return pa_; }

    // A ready connection: the one there is, or a new one when there is none
    // or it failed (counted in `made`); null when the server does not answer
    // within `waitMs`.
    pa_context* Connect(const Guard& guard, uint32_t waitMs, std::atomic<int32_t>& made);
    // The last Connect found a server that took the connection but did not
    // answer in time (stopped, or too busy): one is there, and may answer
    // later; false after a refusal (no server) or an answer.
    bool Unanswered(const Guard& /*guard*/) const { return unanswered_; }
    // The connection, ready or not (null before the first Connect).
    pa_context* Context(const Guard& /*guard*/) const { return context_; }
    bool Ready(const Guard& guard) const;

    // Waits, the lock let go meanwhile, until `done` is true (true) or
    // `waitMs` have passed (false). Needs a connection. The callbacks that
    // change what `done` looks at call Signal.
    bool WaitUntil(const Guard& guard, const std::function<bool()>& done, uint32_t waitMs);
    void Signal();

    // Ends every wait for the server under way and to come: Connect fails at
    // once from now on, and each waiter's `done` looks at Ended(). Any
    // thread but the mainloop's.
    void EndWaits();
    bool Ended() const { return ended_.load(); }

    // A one-shot timer `ms` from now on the mainloop thread; null without a
    // connection. Freed by FreeTimer, fired or not.
    pa_time_event* Timer(const Guard& guard, uint32_t ms, TimerCallback callback, void* user);
    void FreeTimer(const Guard& guard, pa_time_event*& timer);

private:
    PulseLoop(const PulseLibrary& pa, pa_threaded_mainloop* loop);
    void DropContext(const Guard& guard);

    const PulseLibrary& pa_;
    pa_threaded_mainloop* const loop_;
    pa_mainloop_api* const api_;
    pa_context* context_ = nullptr; // the lock
    bool unanswered_ = false; // the lock
    std::atomic<bool> ended_ { false };
};

} // namespace tolvo
