#pragma once
// The main thread's message queue. Windows are registered with it; any thread
// posts to a window through PostMessage (Messages.h), the owning thread takes
// messages out with Get/Peek. Timers and the loop itself live in MessageLoop.

#include "platform/Messages.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tolvo {

class MessageQueue {
public:
    MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;
    ~MessageQueue(); // unregisters every window of this queue

    // Creates a window served by this queue; its messages go to this queue.
    WindowHandle RegisterWindow();
    void UnregisterWindow(WindowHandle window);

    // Thread-safe and non-blocking. Coalesces WM_PLAYER_LEVELS per window.
    void Post(const Message& message);

    // Takes the oldest message, if any.
    std::optional<Message> Peek();
    // Waits up to timeoutMs (negative: for ever) for a message.
    std::optional<Message> Wait(int timeoutMs);
    bool Empty() const;
    size_t Size() const;

    // Called (outside the queue lock) after every Post, so a backend can wake
    // its event loop (the SDL backend pushes an SDL user event).
    void SetWakeHook(std::function<void()> hook);

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Message> messages_;
    std::function<void()> wakeHook_;
};

} // namespace tolvo
