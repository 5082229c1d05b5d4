// The completion thread's watchdog tick: it rests when told and resumes.

#include "platform/WaveOutCompletion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvo {
namespace {

template <typename Predicate> bool Eventually(Predicate predicate)
{
    for (int i = 0; i < 10000 && !predicate(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return predicate();
}

TEST(WaveOutCompletion, RestingTicksLeaveDeliveriesAloneAndResumeWhenTold)
{
    std::atomic<int> ticks { 0 };
    std::atomic<int> delivered { 0 };
    WaveOutCompletion* raw = nullptr;
    std::atomic<bool> ready { false };
    // The first tick rests the ticks, as a backend with nothing to watch does.
    auto completion = WaveOutCompletion::Create([&](WaveBuffer*) { delivered.fetch_add(1); },
        [&] {
            if (!ready.load())
                return;
            if (ticks.fetch_add(1) == 0)
                raw->RestTicks();
        },
        1);
    ASSERT_NE(completion, nullptr);
    raw = completion.get();
    ready.store(true);
    ASSERT_TRUE(Eventually([&] { return ticks.load() == 1; }));

    // Each delivery wakes the thread; none of them brings a tick back. The
    // pauses between them outlast a tick period, so a thread that went back
    // to ticking would show it; a resting one passes however long they are.
    WaveBuffer buffers[10];
    for (WaveBuffer& buffer : buffers) {
        completion->WaitDelivered(completion->Queue(&buffer));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_EQ(delivered.load(), 10);
    EXPECT_EQ(ticks.load(), 1);

    completion->ResumeTicks();
    EXPECT_TRUE(Eventually([&] { return ticks.load() >= 2; }));
}

TEST(WaveOutCompletion, AThreadWhoseTicksRestEndsWithEverythingDelivered)
{
    std::atomic<int> delivered { 0 };
    WaveBuffer buffers[3];
    {
        auto completion = WaveOutCompletion::Create([&](WaveBuffer*) { delivered.fetch_add(1); }, [] {}, 1);
        ASSERT_NE(completion, nullptr);
        completion->RestTicks();
        for (WaveBuffer& buffer : buffers)
            completion->Queue(&buffer);
    }
    EXPECT_EQ(delivered.load(), 3);
}

} // namespace
} // namespace tolvo
