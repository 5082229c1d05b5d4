/*
 * Stands in for a windowing system by recording window operations and letting a wait end through
 * Wake or a timeout. The mutex guards the wake flag alone, so Wake may come from another thread
 * while the window state belongs to one.
 */
#include "platform/sim/HeadlessBackend.h"

#include "platform/Paths.h"

#include <chrono>
#include <cstdio>

namespace tolvo {

bool HeadlessBackend::CreateWindow(const WindowOptions& options, WindowHandle window)
{
    options_ = options;
    window_ = window;
    minimized_ = false;
    foreground_ = true;
    return true;
}

void HeadlessBackend::DestroyWindow() { window_ = NoWindow; }

void HeadlessBackend::WaitEvents(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    // The flag keeps a Wake that arrives before the wait, and the predicate filters out spurious
    // wakeups. A negative timeout waits without limit; 0 does not wait.
    auto woken = [this] { return wakePending_; };
    if (timeoutMs < 0)
        woken_.wait(lock, woken);
    else if (timeoutMs > 0)
        woken_.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
    wakePending_ = false;
}

void HeadlessBackend::Wake()
{
    {
        std::lock_guard lock(mutex_);
        wakePending_ = true;
    }
    woken_.notify_one();
}

void HeadlessBackend::ShowWindow(ShowCommand command)
{
    // Other commands clear the minimized state but do not bring the foreground back; that takes
    // SetForeground.
    minimized_ = command == ShowCommand::Minimize;
    if (minimized_)
        foreground_ = false;
}

void HeadlessBackend::SetForeground()
{
    if (window_ != NoWindow) {
        foreground_ = true;
        minimized_ = false;
    }
}

bool HeadlessBackend::IsForeground() const { return window_ != NoWindow && foreground_; }

void HeadlessBackend::SetCursor(CursorKind cursor) { cursor_ = cursor; }

void HeadlessBackend::ShowMessageBox(const std::u16string& caption, const std::u16string& text)
{
    messageBoxes_.push_back(caption + u": " + text);
    std::fprintf(stderr, "%s\n", ToUtf8(messageBoxes_.back()).c_str());
}

} // namespace tolvo
