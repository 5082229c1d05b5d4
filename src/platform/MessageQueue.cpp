/*
 * Carries posts to the queue serving the target window, through one process-wide table of handles.
 * PostMessage looks the handle up and calls Post, which stores the message under the queue's own
 * mutex, then signals Wait and the wake hook. The table lock is taken before the queue lock and
 * stays held while the hook runs, so a hook must not post to, register or unregister a window.
 */
#include "platform/MessageQueue.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace tolvo {

namespace {

// The process's windows: handle -> serving queue. Process-wide, as window
// handles are valid in every thread.
struct WindowTable {
    std::mutex mutex;
    std::unordered_map<WindowHandle, MessageQueue*> queues;
    // Starts above NoWindow and counts up instead of reusing freed handles, so a late post to a
    // destroyed window does not reach a newer one.
    WindowHandle next = 1;
};

WindowTable& Windows()
{
    static WindowTable table;
    return table;
}

} // namespace

bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    MessageQueue* queue = nullptr;
    WindowTable& table = Windows();
    std::lock_guard lock(table.mutex);
    auto it = table.queues.find(window);
    if (it == table.queues.end())
        return false;
    queue = it->second;
    // Posting under the table lock keeps the queue alive against a concurrent
    // unregister; Post itself never blocks for long.
    queue->Post(Message { window, message, wParam, lParam });
    return true;
}

MessageQueue::MessageQueue() = default;

MessageQueue::~MessageQueue()
{
    WindowTable& table = Windows();
    std::lock_guard lock(table.mutex);
    std::erase_if(table.queues, [this](const auto& entry) { return entry.second == this; });
}

WindowHandle MessageQueue::RegisterWindow()
{
    WindowTable& table = Windows();
    std::lock_guard lock(table.mutex);
    WindowHandle handle = table.next++;
    table.queues[handle] = this;
    return handle;
}

void MessageQueue::UnregisterWindow(WindowHandle window)
{
    WindowTable& table = Windows();
    std::lock_guard lock(table.mutex);
    table.queues.erase(window);
}

void MessageQueue::Post(const Message& message)
{
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        bool replaced = false;
        if (message.message == WM_PLAYER_LEVELS) {
            // The newer levels take the pending message's place in line: with levels 10/10 then a
            // key queued, posting 40/35 leaves levels 40/35 still ahead of the key.
            auto pending = std::find_if(messages_.begin(), messages_.end(),
                [&](const Message& m) { return m.message == WM_PLAYER_LEVELS && m.window == message.window; });
            if (pending != messages_.end()) {
                *pending = message;
                replaced = true;
            }
        }
        if (!replaced)
            messages_.push_back(message);
        // Copied under the lock so that SetWakeHook may replace the member while the copy runs
        // unlocked.
        hook = wakeHook_;
    }
    posted_.notify_one();
    if (hook)
        hook();
}

std::optional<Message> MessageQueue::Peek()
{
    std::lock_guard lock(mutex_);
    if (messages_.empty())
        return std::nullopt;
    Message first = messages_.front();
    messages_.pop_front();
    return first;
}

std::optional<Message> MessageQueue::Wait(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    auto ready = [this] { return !messages_.empty(); };
    // The predicate is tested again after each wakeup, so a spurious one, or a message already
    // taken by another caller, never leads to front() on an empty queue.
    if (timeoutMs < 0)
        posted_.wait(lock, ready);
    else if (!posted_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return std::nullopt;
    Message first = messages_.front();
    messages_.pop_front();
    return first;
}

bool MessageQueue::Empty() const
{
    std::lock_guard lock(mutex_);
    return messages_.empty();
}

size_t MessageQueue::Size() const
{
    std::lock_guard lock(mutex_);
    return messages_.size();
}

void MessageQueue::SetWakeHook(std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    wakeHook_ = std::move(hook);
}

} // namespace tolvo
