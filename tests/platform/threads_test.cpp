/*
 * Checks the threading primitives: events that are set and waited for, a recursive lock that
 * counts its holds, a stop signal that ends a wait on a descriptor, and a thread that is joined
 * when it goes out of scope. The single-threaded parts use a timeout of 0, so they read the state
 * at once without blocking. The parts with several threads are written so that the result is the
 * same whichever thread runs first, and they join their threads before reading the totals.
 */
#include "platform/Event.h"
#include "platform/Lock.h"
#include "platform/StopSignal.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tolvo;

namespace {

TEST(Events, ManualStaysSetAutoReleasesOneWait)
{
    Event manual(Event::Reset::Manual);
    manual.Set(); // a set before the wait is not lost
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));

    // The second argument creates the event already set. The first wait takes that set away, so
    // the next one times out.
    Event automatic(Event::Reset::Auto, true);
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
    EXPECT_FALSE(automatic.IsSet());
}

TEST(Events, WaitAnyReportsWhichFiredLowestFirst)
{
    Event start(Event::Reset::Manual);
    Event stop(Event::Reset::Auto);
    EXPECT_EQ(Event::WaitAny({ &start, &stop }, 0), WaitTimeout);
    stop.Set();
    start.Set();
    // With both events set the lower index wins, and only the reported event is consumed. The stop
    // event therefore stays set, and the wait after start is reset returns 1.
    EXPECT_EQ(Event::WaitAny({ &start, &stop }, 0), 0);
    start.Reset();
    EXPECT_EQ(Event::WaitAny({ &start, &stop }, 0), 1);
    EXPECT_FALSE(stop.IsSet()); // the reported auto-reset event was consumed
}

TEST(Events, WakesAWaiterOnAnotherThread)
{
    Event idle(Event::Reset::Auto);
    Event go(Event::Reset::Manual);
    std::atomic<int> fired { -2 };
    std::thread waiter([&] { fired = Event::WaitAny({ &idle, &go }); });
    go.Set(); // before or after the wait begins: either way it is seen
    waiter.join();
    EXPECT_EQ(fired.load(), 1);
}

TEST(Events, ManySettersAndWaitersNeverLoseOrOutliveAWaiter)
{
    // WaitAny callers come and go while other threads set their events.
    Event a(Event::Reset::Auto);
    Event b(Event::Reset::Auto);
    std::atomic<bool> stop { false };
    std::atomic<int> woken { 0 };
    std::vector<std::thread> setters;
    // The index is captured by value, because the loop variable changes while the threads are
    // already running.
    for (int k = 0; k < 2; ++k)
        setters.emplace_back([&, k] {
            while (!stop)
                (k == 0 ? a : b).Set();
        });
    // The waits have no timeout, so a lost wake-up would show as a hang or as a count below 2000.
    std::thread waiter([&] {
        for (int i = 0; i < 2000; ++i)
            if (Event::WaitAny({ &a, &b }) != WaitTimeout)
                ++woken;
    });
    waiter.join();
    // The setters may stop only after the waiter has finished. Stopped earlier, they could leave
    // it waiting for a set that never comes.
    stop = true;
    for (std::thread& t : setters)
        t.join();
    EXPECT_EQ(woken.load(), 2000);
}

TEST(Locks, RecursiveWithCountAndGuardsReleaseOnce)
{
    CountedLock lock;
    {
        LockGuard outer(lock);
        LockGuard inner(lock); // recursive on one thread
        EXPECT_EQ(lock.Count(), 2);
        inner.Release();
        inner.Release(); // the second release does nothing
        EXPECT_EQ(lock.Count(), 1);
        // A different thread is needed here, because the owning thread could take the recursive
        // lock again.
        std::thread other([&] {
            EXPECT_FALSE(lock.TryAcquire());
            lock.Release(); // not the owner: nothing happens
            EXPECT_FALSE(lock.HeldByCurrentThread());
        });
        other.join();
        EXPECT_EQ(lock.Count(), 1);
        EXPECT_TRUE(lock.HeldByCurrentThread());
    }
    lock.Release(); // not held at all: nothing happens
    EXPECT_EQ(lock.Count(), 0);
    EXPECT_EQ(lock.Count(), 0);
    // The guard adopts the hold that TryAcquire took and adds none of its own. Its destructor
    // gives that hold back, which brings the count to 0.
    std::thread other([&] {
        ASSERT_TRUE(lock.TryAcquire());
        LockGuard adopted(lock, std::adopt_lock);
        EXPECT_TRUE(adopted.Owns());
    });
    other.join();
    EXPECT_EQ(lock.Count(), 0);
}

TEST(Locks, ExcludeOtherThreads)
{
    // The counter is a plain integer, so the lock alone keeps the additions apart: 4 threads with
    // 10000 additions each must give 40000.
    CountedLock lock;
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                LockGuard guard(lock);
                ++counter;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
}

TEST(StopSignals, WakeAThreadBlockedOnItsDescriptor)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    StopSignal stop;
    ASSERT_TRUE(stop.Open());
    ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    // No stop has been signalled yet, so the byte already in the pipe is what ends this wait.
    EXPECT_EQ(stop.WaitReadable(pipeFds[0]), StopSignal::Wake::Readable);
    char c = 0;
    ASSERT_EQ(::read(pipeFds[0], &c, 1), 1); // the descriptor goes quiet; only the stop can end the wait
    std::atomic<int> wake { -1 };
    // The result is 1 for a stop and 0 for any other wake, while -1 would mean that the helper
    // stored nothing. The signal may come before the wait begins and must still end it.
    std::thread helper([&] { wake = static_cast<int>(stop.WaitReadable(pipeFds[0]) == StopSignal::Wake::Stopped); });
    stop.Signal();
    helper.join();
    EXPECT_EQ(wake.load(), 1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(Threads, RunJoinAndPriorityHintsNeverFail)
{
    std::atomic<int> ran { 0 };
    {
        Thread worker([&] {
            // The cast of 42 tries a number given without a named enumerator. No result is
            // checked, so the test asks only that each call returns and the thread reaches the
            // increment.
            for (ThreadPriority p : { ThreadPriority::TimeCritical, ThreadPriority::Idle, ThreadPriority::RealTime160,
                     ThreadPriority::Normal, static_cast<ThreadPriority>(42) })
                SetCurrentThreadPriority(p);
            ++ran;
        });
        EXPECT_TRUE(worker.Running());
    } // joined here
    // The destructor has joined the worker, so the increment is certain to have happened by now.
    EXPECT_EQ(ran.load(), 1);
}

} // namespace
