#pragma once
// Threads as the program uses them: a joinable thread that is always joined by
// its owner (no forced termination), and best-effort priorities.

#include <functional>
#include <thread>

namespace tolvo {

// The program's priority levels: 0 (highest) .. 7 (idle), 3 normal, and the
// real-time value 160 used for the opening decode thread.
enum class ThreadPriority {
    TimeCritical = 0,
    Highest = 1,
    AboveNormal = 2,
    Normal = 3,
    BelowNormal = 4,
    Lowest = 5,
    AboveIdle = 6,
    Idle = 7,
    RealTime160 = 160
};

// Applies a priority to the calling thread. Every failure is ignored: priorities are hints.
void SetCurrentThreadPriority(ThreadPriority priority);

class Thread {
public:
    Thread() = default;
    explicit Thread(std::function<void()> body)
        : thread_(std::move(body))
    {
    }
    Thread(Thread&&) = default;
    Thread& operator=(Thread&& other) noexcept
    {
        Join();
        thread_ = std::move(other.thread_);
        return *this;
    }
    ~Thread() { Join(); }

    bool Running() const { return thread_.joinable(); }
    bool IsCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }
    void Join()
    {
        if (thread_.joinable() && !IsCurrent())
            thread_.join();
    }

private:
    std::thread thread_;
};

} // namespace tolvo
