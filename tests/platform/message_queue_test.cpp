#include "platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tolvo;

namespace {

struct Posted {
    WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    bool operator==(const Posted&) const = default;
};

std::vector<Posted> Drain(MessageQueue& queue)
{
    std::vector<Posted> seen;
    while (auto m = queue.Peek())
        seen.push_back({ m->window, m->message, m->wParam });
    return seen;
}

// Each window keeps its own pending levels message: the newest levels of one
// window never replace or reorder another's, nor any other message.
TEST(MessageQueue, LevelsAreCoalescedPerWindow)
{
    MessageQueue queue;
    const WindowHandle a = queue.RegisterWindow();
    const WindowHandle b = queue.RegisterWindow();
    PostMessage(a, WM_PLAYER_LEVELS, 1, 0);
    PostMessage(b, WM_PLAYER_LEVELS, 100, 0);
    PostMessage(a, WM_PLAYER_STREAMTITLE, 0, 0);
    for (uintptr_t level = 2; level <= 50; ++level) {
        PostMessage(a, WM_PLAYER_LEVELS, level, 0);
        PostMessage(b, WM_PLAYER_LEVELS, 100 + level, 0);
    }
    PostMessage(b, WM_USER, 7, 0);
    const std::vector<Posted> expected = {
        { a, WM_PLAYER_LEVELS, 50 },
        { b, WM_PLAYER_LEVELS, 150 },
        { a, WM_PLAYER_STREAMTITLE, 0 },
        { b, WM_USER, 7 },
    };
    EXPECT_EQ(Drain(queue), expected);

    // Once taken, the next levels message queues anew behind what came since.
    PostMessage(a, WM_USER, 1, 0);
    PostMessage(a, WM_PLAYER_LEVELS, 3, 0);
    PostMessage(b, WM_PLAYER_LEVELS, 4, 0);
    PostMessage(a, WM_PLAYER_LEVELS, 5, 0);
    const std::vector<Posted> again = { { a, WM_USER, 1 }, { a, WM_PLAYER_LEVELS, 5 }, { b, WM_PLAYER_LEVELS, 4 } };
    EXPECT_EQ(Drain(queue), again);
}

} // namespace
