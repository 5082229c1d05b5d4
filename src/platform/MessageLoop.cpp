/*
 * Runs the main thread's messages and timers on top of a backend and a clock. Each PeekMessage
 * lets the backend post system events, then TakeReadyMessage picks a posted message, the quit flag
 * or a due timer, in that order, and DispatchMessage hands the result to the window procedure. Run
 * sleeps in the backend between messages, while PumpPending and AdvanceAndPump drain what is
 * ready. Timers share one list under timerMutex_, and setting one or quitting wakes the backend so
 * that a sleeping loop looks again.
 */
#include "platform/MessageLoop.h"

#include <algorithm>
#include <climits>

namespace tolvo {

MessageLoop::MessageLoop(LoopBackend& backend, Clock& clock)
    : backend_(backend)
    , clock_(clock)
{
    queue_.SetWakeHook([this] { backend_.Wake(); });
    if (auto* virtualClock = dynamic_cast<VirtualClock*>(&clock_))
        virtualClock->SetAdvanceHook([this] { backend_.Wake(); });
}

MessageLoop::~MessageLoop()
{
    if (auto* virtualClock = dynamic_cast<VirtualClock*>(&clock_))
        virtualClock->SetAdvanceHook(nullptr);
    // Unregistering waits for the table lock, which PostMessage holds until its wake hook has
    // returned, so no post through the window is still inside the hook afterwards.
    DestroyWindow();
    queue_.SetWakeHook(nullptr);
}

WindowHandle MessageLoop::CreateWindow(const WindowOptions& options, WindowProc proc)
{
    if (window_ != NoWindow || !proc)
        return NoWindow;
    // The handle and procedure are in place before the backend runs, so events it posts while
    // creating the window find a queue. They wait there until WM_CREATE, which is called directly,
    // has returned.
    window_ = queue_.RegisterWindow();
    proc_ = std::move(proc);
    if (!backend_.CreateWindow(options, window_)) {
        queue_.UnregisterWindow(window_);
        window_ = NoWindow;
        proc_ = nullptr;
        return NoWindow;
    }
    proc_(window_, WM_CREATE, 0, 0);
    return window_;
}

void MessageLoop::DestroyWindow()
{
    if (window_ == NoWindow)
        return;
    {
        std::lock_guard lock(timerMutex_);
        std::erase_if(timers_, [this](const Timer& t) { return t.window == window_; });
    }
    queue_.UnregisterWindow(window_);
    backend_.DestroyWindow();
    window_ = NoWindow;
}

bool MessageLoop::SetTimer(WindowHandle window, uint32_t id, uint32_t periodMs)
{
    if (window == NoWindow)
        return false;
    {
        std::lock_guard lock(timerMutex_);
        const int64_t now = clock_.NowMs();
        auto it = std::find_if(
            timers_.begin(), timers_.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
        // A restarted timer also gets a new order number, so it moves behind others due at the
        // same millisecond.
        Timer timer { window, id, static_cast<int64_t>(periodMs), now + periodMs, ++timerOrder_ };
        if (it != timers_.end())
            *it = timer;
        else
            timers_.push_back(timer);
    }
    // A loop already asleep chose its timeout from the old timer list; waking it makes it compute
    // a new one.
    backend_.Wake();
    return true;
}

bool MessageLoop::KillTimer(WindowHandle window, uint32_t id)
{
    std::lock_guard lock(timerMutex_);
    return std::erase_if(timers_, [&](const Timer& t) { return t.window == window && t.id == id; }) > 0;
}

bool MessageLoop::TimerRunning(WindowHandle window, uint32_t id) const
{
    std::lock_guard lock(timerMutex_);
    return std::any_of(
        timers_.begin(), timers_.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
}

std::optional<int64_t> MessageLoop::NextTimerDue() const
{
    std::lock_guard lock(timerMutex_);
    if (timers_.empty())
        return std::nullopt;
    return std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.dueMs < b.dueMs;
    })->dueMs;
}

void MessageLoop::PostQuitMessage(int exitCode)
{
    // The code is stored before the flag's release store, so the acquire exchange in
    // TakeReadyMessage that sees the flag also sees this code.
    quitCode_.store(exitCode, std::memory_order_relaxed);
    quitPosted_.store(true, std::memory_order_release);
    backend_.Wake();
}

bool MessageLoop::TakeDueTimer(Message& message)
{
    std::lock_guard lock(timerMutex_);
    const int64_t now = clock_.NowMs();
    Timer* due = nullptr;
    for (Timer& timer : timers_) {
        if (timer.dueMs > now)
            continue;
        if (due == nullptr || timer.dueMs < due->dueMs || (timer.dueMs == due->dueMs && timer.order < due->order))
            due = &timer;
    }
    if (due == nullptr)
        return false;
    // Counts from the time of taking, not from the old deadline: a 100 ms timer due at 1000 but
    // taken at 1350 is next due at 1450, and the missed ticks are dropped.
    due->dueMs = now + std::max(due->periodMs, MinimumRepeatMs);
    message = MakeMessage(due->window, WM_TIMER, TimerMessage { due->id }.Pack());
    return true;
}

bool MessageLoop::TakeReadyMessage(Message& message)
{
    if (auto posted = queue_.Peek()) {
        message = *posted;
        return true;
    }
    // The exchange clears the flag, so one request yields one WM_QUIT.
    if (quitPosted_.exchange(false, std::memory_order_acquire)) {
        message = MakeMessage(NoWindow, WM_QUIT, QuitMessage { quitCode_.load(std::memory_order_relaxed) }.Pack());
        return true;
    }
    return TakeDueTimer(message);
}

int MessageLoop::WaitTimeoutMs() const
{
    if (clock_.IsVirtual())
        return -1; // only a post, a timer change or an advance can make progress
    const std::optional<int64_t> due = NextTimerDue();
    if (!due)
        return -1;
    const int64_t wait = *due - clock_.NowMs();
    // An overdue timer gives 0. A wait beyond INT_MAX is cut short, which only costs GetMessage an
    // extra pass.
    return static_cast<int>(std::clamp<int64_t>(wait, 0, INT_MAX));
}

bool MessageLoop::PeekMessage(Message& message)
{
    backend_.WaitEvents(0);
    return TakeReadyMessage(message);
}

bool MessageLoop::GetMessage(Message& message)
{
    for (;;) {
        if (PeekMessage(message))
            return message.message != WM_QUIT;
        // A post arriving after the failed peek is not lost, because Wake also ends the next
        // WaitEvents.
        backend_.WaitEvents(WaitTimeoutMs());
    }
}

intptr_t MessageLoop::DispatchMessage(const Message& message)
{
    if (message.window == NoWindow || message.window != window_ || !proc_)
        return 0;
    if (message.message == WM_TIMER && !TimerRunning(message.window, PayloadOf<TimerMessage>(message).id))
        return 0; // killed between retrieval and dispatch
    return proc_(message.window, message.message, message.wParam, message.lParam);
}

int MessageLoop::Run()
{
    Message message;
    while (GetMessage(message))
        DispatchMessage(message);
    quitReceived_ = true;
    exitCode_ = PayloadOf<QuitMessage>(message).exitCode;
    return exitCode_;
}

int MessageLoop::PumpPending()
{
    int dispatched = 0;
    Message message;
    // quitReceived_ stays set, so once WM_QUIT has been taken further calls dispatch nothing and
    // return 0.
    while (!quitReceived_ && PeekMessage(message)) {
        if (message.message == WM_QUIT) {
            quitReceived_ = true;
            exitCode_ = PayloadOf<QuitMessage>(message).exitCode;
            break;
        }
        DispatchMessage(message);
        ++dispatched;
    }
    return dispatched;
}

int MessageLoop::AdvanceAndPump(VirtualClock& clock, int64_t ms)
{
    const int64_t target = clock.NowMs() + std::max<int64_t>(ms, 0);
    int dispatched = PumpPending();
    // With a 100 ms timer set at 0, advancing from 0 by 250 stops at 100 and 200, then ends at 250
    // with two ticks dispatched. Each taken tick moves its deadline at least MinimumRepeatMs
    // ahead, so the steps reach the target.
    for (;;) {
        const std::optional<int64_t> due = NextTimerDue();
        if (!due || *due > target || quitReceived_)
            break;
        clock.Set(*due);
        dispatched += PumpPending();
    }
    clock.Set(target);
    return dispatched + PumpPending();
}

} // namespace tolvo
