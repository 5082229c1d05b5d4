/*
 * Runs libpulse's threaded mainloop and holds at most one server connection on it. Connect makes
 * the context and sleeps in WaitUntil, which the context's state callback wakes through Signal; a
 * timer on the same mainloop bounds that sleep. Timers are made on the context, so without one
 * WaitUntil can only report whether its condition already holds. Methods that take a Guard rely on
 * the caller holding the mainloop lock.
 */
#include "platform/pulse/PulseLoop.h"

#include "platform/Log.h"
#include "platform/Paths.h"

namespace tolvo {

namespace {

constexpr pa_usec_t UsecPerMs = 1000;

bool Finished(pa_context_state_t state) { return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED; }

// Carries the callback and its argument through libpulse's single user pointer; it lives on the
// heap until the timer is destroyed.
struct TimerUser {
    PulseLoop::TimerCallback callback;
    void* user;
};

} // namespace

PulseLoop::Guard::Guard(PulseLoop& loop)
    : loop_(loop)
    , locked_(true)
{
    loop_.pa_.ThreadedMainloopLock(loop_.loop_);
}

PulseLoop::Guard::~Guard()
{
    if (locked_)
        loop_.pa_.ThreadedMainloopUnlock(loop_.loop_);
}

std::unique_ptr<PulseLoop> PulseLoop::Start(const PulseLibrary& pa)
{
    pa_threaded_mainloop* loop = pa.ThreadedMainloopNew();
    if (loop == nullptr)
        return nullptr;
    if (pa.ThreadedMainloopStart(loop) < 0) {
        pa.ThreadedMainloopFree(loop);
        return nullptr;
    }
    return std::unique_ptr<PulseLoop>(new PulseLoop(pa, loop));
}

PulseLoop::PulseLoop(const PulseLibrary& pa, pa_threaded_mainloop* loop)
    : pa_(pa)
    , loop_(loop)
    , api_(pa.ThreadedMainloopGetApi(loop))
{
}

PulseLoop::~PulseLoop()
{
    {
        // The lock must be released before the stop, which joins the mainloop thread: that thread
        // may need the lock to finish.
        Guard guard(*this);
        DropContext(guard);
    }
    pa_.ThreadedMainloopStop(loop_);
    pa_.ThreadedMainloopFree(loop_);
}

void PulseLoop::DropContext(const Guard& /*guard*/)
{
    if (context_ == nullptr)
        return;
    // Cleared first, so that the disconnect's own state change does not call back into this
    // object.
    pa_.ContextSetStateCallback(context_, nullptr, nullptr);
    pa_.ContextDisconnect(context_);
    pa_.ContextUnref(context_);
    context_ = nullptr;
}

bool PulseLoop::Ready(const Guard& /*guard*/) const
{
    return context_ != nullptr && pa_.ContextGetState(context_) == PA_CONTEXT_READY;
}

pa_context* PulseLoop::Connect(const Guard& guard, uint32_t waitMs, std::atomic<int32_t>& made)
{
    if (Ready(guard))
        return context_;
    unanswered_ = false;
    if (Ended())
        return nullptr;
    DropContext(guard);
    context_ = pa_.ContextNew(api_, "Tolvo");
    if (context_ == nullptr)
        return nullptr;
    pa_.ContextSetStateCallback(
        context_, [](pa_context*, void* self) { static_cast<PulseLoop*>(self)->Signal(); }, this);
    // The server named by the environment or the client configuration; a
    // player never starts one of its own.
    if (pa_.ContextConnect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        Log(u"sound: no sound server: %s", FromUtf8(pa_.StrError(pa_.ContextErrno(context_))));
        DropContext(guard);
        return nullptr;
    }
    made.fetch_add(1);
    const bool answered = WaitUntil(
        guard,
        [&] {
            return pa_.ContextGetState(context_) == PA_CONTEXT_READY || Finished(pa_.ContextGetState(context_))
                || Ended();
        },
        waitMs);
    unanswered_ = !answered && !Ended();
    // A failed context or EndWaits also satisfies the wait, so being answered does not yet mean
    // being ready.
    if (!answered || !Ready(guard)) {
        Log(u"sound: the sound server does not answer: %s",
            FromUtf8(answered ? pa_.StrError(pa_.ContextErrno(context_)) : "no answer in time"));
        DropContext(guard);
        return nullptr;
    }
    return context_;
}

void PulseLoop::Signal() { pa_.ThreadedMainloopSignal(loop_, 0); }

void PulseLoop::EndWaits()
{
    ended_.store(true);
    Guard guard(*this); // a waiter between its look at the flag and its wait holds the lock
    Signal();
}

bool PulseLoop::WaitUntil(const Guard& guard, const std::function<bool()>& done, uint32_t waitMs)
{
    if (done())
        return true;
    // Lives in this stack frame, so the timer that points to it must be freed before the function
    // returns.
    struct Expiry {
        PulseLoop* loop;
        bool expired = false;
    } expiry { this };
    pa_time_event* timer = Timer(
        guard, waitMs,
        [](void* user) {
            auto* e = static_cast<Expiry*>(user);
            e->expired = true;
            e->loop->Signal();
        },
        &expiry);
    if (timer == nullptr)
        return false;
    // Any Signal wakes the wait, whatever it was for, so both conditions are looked at again each
    // time.
    while (!done() && !expiry.expired)
        pa_.ThreadedMainloopWait(loop_);
    FreeTimer(guard, timer);
    // A condition that came true just as the time ran out still counts.
    return done();
}

pa_time_event* PulseLoop::Timer(const Guard& /*guard*/, uint32_t ms, TimerCallback callback, void* user)
{
    if (context_ == nullptr)
        return nullptr;
    auto* data = new TimerUser { callback, user };
    // The timer takes an absolute time in microseconds: 250 ms becomes now plus 250,000.
    pa_time_event* timer = pa_.ContextRttimeNew(
        context_, pa_.RtclockNow() + pa_usec_t(ms) * UsecPerMs,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* raw) {
            auto* fired = static_cast<TimerUser*>(raw);
            fired->callback(fired->user);
        },
        data);
    if (timer == nullptr) {
        delete data;
        return nullptr;
    }
    // Runs when the timer is freed, so the data is released once, whether or not the timer fired.
    api_->time_set_destroy(
        timer, [](pa_mainloop_api*, pa_time_event*, void* raw) { delete static_cast<TimerUser*>(raw); });
    return timer;
}

// Nulls the caller's pointer, so a second call does nothing.
void PulseLoop::FreeTimer(const Guard& /*guard*/, pa_time_event*& timer)
{
    if (timer == nullptr)
        return;
    api_->time_free(timer);
    timer = nullptr;
}

} // namespace tolvo
