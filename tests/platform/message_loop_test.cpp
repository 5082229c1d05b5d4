/*
 * These tests drive the message loop with a headless backend. Most use a fixture whose virtual
 * clock starts at 1000 ms: a test sets timers or posts messages, pumps the loop, and compares what
 * the window handler recorded with the expected times and order. Time moves only when a test
 * advances the clock, so the expected times are exact. The last test runs the loop on its default
 * clock instead, with other threads posting to it, and ends through a quit message.
 */
#include "platform/MessageLoop.h"
#include "platform/sim/HeadlessBackend.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

using namespace tolvo;

namespace {

// One delivered message with the clock's time at delivery. The defaulted comparison lets whole
// sequences be checked at once.
struct Seen {
    int64_t timeMs;
    uint32_t message;
    uintptr_t wParam;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a mismatch. The stream
// is put back to decimal so that wParam is not printed in hex.
void PrintTo(const Seen& s, std::ostream* out)
{
    *out << "{" << s.timeMs << ", 0x" << std::hex << s.message << std::dec << ", " << s.wParam << "}";
}

// A headless loop on a virtual clock with one window that records what it gets.
class LoopTest : public ::testing::Test {
protected:
    LoopTest()
        : loop_(backend_, clock_)
    {
        window_ = loop_.CreateWindow(WindowOptions {}, [this](WindowHandle, uint32_t message, uintptr_t w, intptr_t) {
            // Creation is not recorded, so each test starts with seen_ empty.
            if (message != WM_CREATE)
                seen_.push_back({ clock_.NowMs(), message, w });
            // Runs after the message is recorded, so a hook that stops a timer still leaves that
            // tick in seen_.
            if (onMessage_)
                onMessage_(message, w);
            return intptr_t(0);
        });
    }
    std::vector<uint32_t> TimerIds() const
    {
        std::vector<uint32_t> ids;
        for (const Seen& s : seen_)
            if (s.message == WM_TIMER)
                ids.push_back(TimerMessage::Unpack(s.wParam, 0).id);
        return ids;
    }

    // The loop is constructed from the clock and the backend, so both must stay declared before
    // it; they are then also destroyed after it.
    VirtualClock clock_ { 1000 };
    HeadlessBackend backend_;
    MessageLoop loop_;
    WindowHandle window_ = NoWindow;
    std::vector<Seen> seen_;
    std::function<void(uint32_t, uintptr_t)> onMessage_;
};

TEST_F(LoopTest, TimersTickAtTheirPeriodsInDueOrder)
{
    ASSERT_NE(window_, NoWindow);
    loop_.SetTimer(window_, 1029, 67);
    loop_.SetTimer(window_, 1031, 100);
    loop_.SetTimer(window_, 1034, 100); // same deadline as 1031, set later
    // The clock ends at 1210, yet each tick is recorded at its own due time, so the advance goes
    // from deadline to deadline. Timer 1029 falls due at 1067, 1134 and 1201; timers sharing a
    // deadline keep the order in which they were set.
    loop_.AdvanceAndPump(clock_, 210);
    const std::vector<Seen> expected = {
        { 1067, WM_TIMER, 1029 },
        { 1100, WM_TIMER, 1031 },
        { 1100, WM_TIMER, 1034 },
        { 1134, WM_TIMER, 1029 },
        { 1200, WM_TIMER, 1031 },
        { 1200, WM_TIMER, 1034 },
        { 1201, WM_TIMER, 1029 },
    };
    EXPECT_EQ(seen_, expected);
}

TEST_F(LoopTest, SettingARunningTimerRestartsItsPeriod)
{
    loop_.SetTimer(window_, 7, 100);
    loop_.AdvanceAndPump(clock_, 90);
    // The first setting was due at 1100. Restarting at 1090 moves that to 1190, so nothing has
    // fired when the clock reaches 1180.
    loop_.SetTimer(window_, 7, 100); // restart at 1090
    loop_.AdvanceAndPump(clock_, 90);
    EXPECT_TRUE(seen_.empty());
    loop_.AdvanceAndPump(clock_, 20);
    EXPECT_EQ(seen_, (std::vector<Seen> { { 1190, WM_TIMER, 7 } }));
    loop_.SetTimer(window_, 7, 30); // at 1200; a new period takes effect too
    loop_.AdvanceAndPump(clock_, 30);
    EXPECT_EQ(seen_.back(), (Seen { 1230, WM_TIMER, 7 }));
}

TEST_F(LoopTest, PeriodZeroRunsAtTheNextPassAndKillStopsIt)
{
    // A timer with period zero is due again at once, so the handler has to stop it during its
    // first tick.
    onMessage_ = [this](uint32_t message, uintptr_t id) {
        if (message == WM_TIMER && id == 1030)
            loop_.KillTimer(window_, 1030); // as QuitTimer does
    };
    loop_.SetTimer(window_, 1030, 0);
    EXPECT_EQ(loop_.PumpPending(), 1); // no time passes
    EXPECT_EQ(TimerIds(), std::vector<uint32_t> { 1030 });
    EXPECT_FALSE(loop_.TimerRunning(window_, 1030));
    loop_.AdvanceAndPump(clock_, 1000);
    EXPECT_EQ(seen_.size(), 1u);
    // The handler has already removed the timer, so a second kill reports false.
    EXPECT_FALSE(loop_.KillTimer(window_, 1030));
    EXPECT_FALSE(loop_.SetTimer(NoWindow, 1, 10));
}

TEST_F(LoopTest, PostedMessagesComeBeforeTimersAndAStallLeavesNoBacklog)
{
    loop_.SetTimer(window_, 1029, 67);
    clock_.Advance(1000); // the loop stalled for fifteen periods
    PostMessage(window_, WM_USER + 1, 1, 0);
    PostMessage(window_, WM_USER + 2, 2, 0);
    // The timer was due at 1067 but ticks once at 2000. The next deadline counts from that late
    // tick, 2000 + 67, and the periods missed in between are dropped.
    loop_.PumpPending();
    ASSERT_EQ(seen_.size(), 3u);
    EXPECT_EQ(seen_[0].message, WM_USER + 1u);
    EXPECT_EQ(seen_[1].message, WM_USER + 2u);
    EXPECT_EQ(seen_[2], (Seen { 2000, WM_TIMER, 1029 }));
    loop_.AdvanceAndPump(clock_, 66);
    EXPECT_EQ(seen_.size(), 3u); // next tick a period after the late one
    loop_.AdvanceAndPump(clock_, 1);
    EXPECT_EQ(seen_.back(), (Seen { 2067, WM_TIMER, 1029 }));
}

TEST_F(LoopTest, QuitComesAfterPostedMessagesAndBeforeTimers)
{
    // Already due when the pump starts, but the quit is taken first, so this timer never reaches
    // the window.
    loop_.SetTimer(window_, 5, 0);
    PostMessage(window_, WM_USER, 0, 0);
    loop_.PostQuitMessage(3);
    // Posted after the quit request and still delivered: the quit waits until the posted messages
    // have run out.
    PostMessage(window_, WM_USER + 1, 0, 0);
    loop_.PumpPending();
    EXPECT_TRUE(loop_.QuitReceived());
    EXPECT_EQ(loop_.ExitCode(), 3);
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[1].message, WM_USER + 1u);
}

TEST_F(LoopTest, DestroyedWindowGetsNothing)
{
    loop_.SetTimer(window_, 9, 10);
    loop_.DestroyWindow();
    EXPECT_FALSE(PostMessage(window_, WM_USER, 0, 0));
    EXPECT_FALSE(loop_.NextTimerDue().has_value());
    loop_.AdvanceAndPump(clock_, 100);
    // Also shows that the handler is not called for the destruction itself.
    EXPECT_TRUE(seen_.empty());
    EXPECT_FALSE(backend_.HasWindow());
}

TEST_F(LoopTest, PlayerLevelsAreCoalescedWithoutReordering)
{
    // This first level keeps its place ahead of the title. Each later level replaces its value, so
    // 1000 posts arrive as a single message carrying 1000.
    PostMessage(window_, WM_PLAYER_LEVELS, 1, 0);
    PostMessage(window_, WM_PLAYER_STREAMTITLE, 0, 0);
    for (uintptr_t level = 2; level <= 1000; ++level)
        PostMessage(window_, WM_PLAYER_LEVELS, level, 0);
    loop_.PumpPending();
    const std::vector<Seen> expected = { { 1000, WM_PLAYER_LEVELS, 1000 }, { 1000, WM_PLAYER_STREAMTITLE, 0 } };
    EXPECT_EQ(seen_, expected);
}

TEST(TickCount, WrapsAt32BitsAndSubtractsCleanly)
{
    // Five ticks below 2 to the 32nd, so advancing by 10 wraps the counter to 5. The unsigned
    // difference 5 - 0xFFFFFFFB is still 10, which is why elapsed time should be computed by
    // subtraction and not by comparing tick values.
    VirtualClock clock((int64_t(1) << 32) - 5);
    ScopedTickClock use(clock);
    const uint32_t before = GetTickCount();
    EXPECT_EQ(before, 0xFFFFFFFBu);
    clock.Advance(10);
    EXPECT_EQ(GetTickCount(), 5u);
    EXPECT_EQ(GetTickCount() - before, 10u);
}

// The real-time loop with posts and timer changes arriving from other threads.
TEST(LoopThreads, PostsFromOtherThreadsArriveInOrderPerSender)
{
    HeadlessBackend backend;
    MessageLoop loop(backend);
    constexpr int Senders = 4;
    constexpr int PerSender = 500;
    // The handler runs on the thread that dispatches, which is this one, so neither the lists nor
    // the tick count needs a lock.
    std::vector<std::vector<uintptr_t>> received(Senders);
    int timerTicks = 0;
    WindowHandle window
        = loop.CreateWindow(WindowOptions {}, [&](WindowHandle w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
              // lParam carries the sender's index and wParam its running number.
              if (message == WM_USER)
                  received[static_cast<size_t>(lParam)].push_back(wParam);
              if (message == WM_TIMER) {
                  ++timerTicks;
                  // Killing the timer in its first tick is what keeps the final count at exactly
                  // 1.
                  loop.KillTimer(w, TimerMessage::Unpack(wParam, lParam).id);
              }
              if (message == WM_CLOSE)
                  loop.PostQuitMessage(7);
              return intptr_t(0);
          });
    ASSERT_NE(window, NoWindow);
    std::vector<std::thread> senders;
    for (int s = 0; s < Senders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < PerSender; ++i)
                PostMessage(window, WM_USER, static_cast<uintptr_t>(i), s);
        });
    std::thread timerSetter([&] { loop.SetTimer(window, 1035, 0); });
    // Joining the senders first places the WM_USER + 5 message behind everything they posted.
    std::thread closer([&] {
        for (std::thread& t : senders)
            t.join();
        timerSetter.join();
        // Close only once the timer tick was seen, through a message of its own.
        PostMessage(window, WM_USER + 5, 0, 0);
    });
    Message message;
    bool closing = false;
    while (loop.GetMessage(message)) {
        loop.DispatchMessage(message);
        if (message.message == WM_USER + 5)
            closing = true;
        // The tick may come before or after the closing message, so the condition is tested after
        // every dispatch. Resetting the flag makes sure WM_CLOSE is posted only once.
        if (closing && timerTicks > 0 && !loop.TimerRunning(window, 1035)) {
            PostMessage(window, WM_CLOSE, 0, 0);
            closing = false;
        }
    }
    closer.join();
    // GetMessage ends the loop on the quit message and leaves it in message, so the exit code can
    // be read from there.
    EXPECT_EQ(PayloadOf<QuitMessage>(message).exitCode, 7);
    EXPECT_EQ(timerTicks, 1);
    // Only the order within one sender is guaranteed; how the senders interleave is not checked.
    for (int s = 0; s < Senders; ++s) {
        ASSERT_EQ(received[s].size(), static_cast<size_t>(PerSender));
        for (int i = 0; i < PerSender; ++i)
            ASSERT_EQ(received[s][i], static_cast<uintptr_t>(i));
    }
}

} // namespace
