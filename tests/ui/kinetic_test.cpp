// Kinetic scrolling on synthetic timestamps: where a fling stops, the
// rebound at both ends, drags past an end, slow releases and lists that
// cannot scroll.

#include "ui/Kinetic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace tolvo;

namespace {

constexpr int32_t FrameHeight = 320;

struct Move {
    int32_t dy; // finger travel upward (content moves up)
    int64_t afterMs; // since the previous event
};

struct Gesture {
    ScrollList list;
    Drag drag;
    Fling fling;
    std::vector<int32_t> steps; // offsets after each frame of momentum
};

// Press at y 200, the moves, release; then frames until the motion ends.
Gesture Play(int32_t offset, int32_t limit, const std::vector<Move>& moves)
{
    Gesture g;
    g.list = { offset, limit, false };
    int64_t now = 1000;
    int32_t y = 200;
    StartDrag(g.drag, 120, y, now);
    for (const Move& m : moves) {
        now += m.afterMs;
        y -= m.dy;
        ScrollBy(g.list, g.fling, TrackDrag(g.drag, 120, y, now), true);
    }
    g.drag.active = false;
    SetUpRelease(g.list, g.fling, g.drag, FrameHeight);
    for (int frame = 0; frame < 200 && FlingStep(g.list, g.fling, false, FrameHeight); ++frame)
        g.steps.push_back(g.list.offset);
    return g;
}

std::vector<Move> Repeat(int32_t dy, int64_t ms, int count)
{
    return std::vector<Move>(static_cast<size_t>(count), { dy, ms });
}

TEST(Kinetic, WhereAFlingStops)
{
    struct Case {
        const char* what;
        int32_t offset, limit;
        std::vector<Move> moves;
        int32_t stopsAt;
        size_t frames;
    };
    const Case cases[] = {
        // 1000 units/s for 100 ms: 100 units dragged, then 90, 67, 50 ... 1 (350 in all).
        { "fast flick up", -500, -2000, Repeat(20, 20, 5), -500 - 100 - 350, 16 },
        { "fast flick down", -1000, -2000, Repeat(-20, 20, 5), -1000 + 100 + 350, 16 },
        // Both last speeds under 60 units/s: the list stays where the drag left it.
        { "slow drag", -500, -2000, Repeat(1, 20, 30), -530, 0 },
        // Fast at first, slow at the end: the last two speeds decide.
        { "slowed before release", -500, -2000, { { 30, 20 }, { 30, 20 }, { 1, 50 }, { 1, 50 } }, -562, 0 },
        // A pause of more than 150 ms before the last move: no fling.
        { "paused before release", -500, -2000, { { 20, 20 }, { 20, 20 }, { 20, 200 } }, -560, 0 },
        // A list that cannot scroll does not move under a drag or a fling.
        { "limit 0", 0, 0, Repeat(20, 20, 5), 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Gesture g = Play(c.offset, c.limit, c.moves);
        EXPECT_EQ(g.list.offset, c.stopsAt);
        EXPECT_EQ(g.steps.size(), c.frames);
        EXPECT_EQ(g.fling.distance, 0);
        EXPECT_FALSE(g.list.rebound);
    }
}

TEST(Kinetic, ReboundAtBothEnds)
{
    struct Case {
        const char* what;
        int32_t offset, limit;
        std::vector<Move> moves;
        int32_t end; // where the list comes to rest
        int32_t firstStep; // offset after the first frame
        bool wentPast; // the list was beyond the end on the way
    };
    const Case cases[] = {
        // A fast flick toward the top runs past it, turns back and snaps to 0.
        { "flick down at the top", -150, -2000, Repeat(-20, 20, 5), 0, -150 + 100 + 90, true },
        { "flick up at the end", -1850, -2000, Repeat(20, 20, 5), -2000, -1850 - 100 - 90, true },
        // Dragged 40 below the top and let go slowly: 90 * 40 / (320 - 40) = 12 first.
        { "pulled 40 past the top", 0, -2000, Repeat(-1, 30, 40), 0, 40 - 12, true },
        { "pulled 40 past the end", -2000, -2000, Repeat(1, 30, 40), -2000, -2040 + 12, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Gesture g = Play(c.offset, c.limit, c.moves);
        ASSERT_FALSE(g.steps.empty());
        EXPECT_EQ(g.steps.front(), c.firstStep);
        EXPECT_EQ(g.list.offset, c.end);
        EXPECT_FALSE(g.list.rebound);
        EXPECT_EQ(g.fling.distance, 0);
        bool past = false;
        for (const int32_t offset : g.steps)
            past = past || offset > 0 || offset < c.limit;
        EXPECT_EQ(past, c.wentPast);
        // Every step on the way back moves toward the end it returns to.
        for (size_t k = 1; k + 1 < g.steps.size(); ++k) {
            if (g.steps[k] > 0 || g.steps[k] < c.limit) {
                EXPECT_LT(std::abs(g.steps[k + 1] - c.end), std::abs(g.steps[k] - c.end)) << k;
            }
        }
    }
}

TEST(Kinetic, ADragFollowsTheFingerPastTheEndsAndAFrameOfOvershootSnapsBack)
{
    struct Case {
        int32_t pulled; // units below the top
        size_t frames; // of spring-back
    };
    // Pulled a whole frame or more, the spring-back would divide by a time
    // of 0 or less: the list is put back at once. A step is never longer
    // than a frame.
    const Case cases[] = { { 100, 4 }, { FrameHeight - 1, 1 }, { FrameHeight, 0 }, { FrameHeight + 200, 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pulled);
        ScrollList list { 0, -2000, false };
        Fling fling;
        Drag drag;
        StartDrag(drag, 120, 100, 0);
        ScrollBy(list, fling, TrackDrag(drag, 120, 100 + c.pulled, 400), true);
        EXPECT_EQ(list.offset, c.pulled); // one to one, no resistance
        EXPECT_TRUE(list.rebound);
        SetUpRelease(list, fling, drag, FrameHeight);
        size_t frames = 0;
        while (frames < 100 && FlingStep(list, fling, false, FrameHeight))
            ++frames;
        EXPECT_EQ(list.offset, 0);
        EXPECT_FALSE(list.rebound);
        EXPECT_EQ(frames, c.frames);
    }
}

// However small the pull and however tall the frame, the spring-back ends
// on the end: its shrinking steps that truncate to nothing short of it put
// the list there.
TEST(Kinetic, ASpringBackNeverRestsPastTheEnd)
{
    for (const auto& [pulled, frameHeight] :
        { std::pair { 1, 320 }, std::pair { 3, 320 }, std::pair { 100, 640 }, std::pair { -60, 1170 } }) {
        SCOPED_TRACE(testing::Message() << pulled << " in " << frameHeight);
        ScrollList list { 0, -500, false };
        if (pulled < 0)
            list.offset = list.limit;
        Fling fling;
        Drag drag;
        StartDrag(drag, 120, 100, 0);
        ScrollBy(list, fling, TrackDrag(drag, 120, 100 + pulled, 400), true);
        SetUpRelease(list, fling, drag, frameHeight);
        for (int frame = 0; frame < 100 && FlingStep(list, fling, false, frameHeight); ++frame) {}
        EXPECT_EQ(list.offset, pulled > 0 ? 0 : list.limit);
        EXPECT_FALSE(list.rebound);
    }
}

TEST(Kinetic, MomentumWaitsWhileTheFingerIsDownAndNeverDividesByZero)
{
    ScrollList list { -500, -2000, false };
    Fling fling { 80, 40 };
    EXPECT_FALSE(FlingStep(list, fling, true, FrameHeight)); // dragging: the finger rules
    EXPECT_EQ(list.offset, -500);
    fling = { 50, 0 }; // distance without time: nothing to divide by
    EXPECT_FALSE(FlingStep(list, fling, false, FrameHeight));
    EXPECT_EQ(list.offset, -500);
    EXPECT_EQ(fling.distance, 0);
    fling = { 1e9, 1 }; // a step is never longer than a frame
    EXPECT_TRUE(FlingStep(list, fling, false, FrameHeight));
    EXPECT_EQ(list.offset, -500 - FrameHeight);
}

TEST(Kinetic, TheSpeedsOfADrag)
{
    Drag drag;
    StartDrag(drag, 100, 100, 0);
    const struct {
        int32_t x, y;
        int64_t at;
        double speed, previous, horizontal;
    } moves[] = {
        { 100, 90, 20, 500, 0, 0 },
        { 110, 90, 20, 0, 500, 0 }, // no time between the events: no speed
        { 130, 100, 40, 500, 0, 1000 },
    };
    for (const auto& m : moves) {
        TrackDrag(drag, m.x, m.y, m.at);
        EXPECT_DOUBLE_EQ(drag.vertical.speed, m.speed) << m.at;
        EXPECT_DOUBLE_EQ(drag.vertical.previousSpeed, m.previous) << m.at;
        EXPECT_DOUBLE_EQ(drag.horizontal.speed, m.horizontal) << m.at;
    }
    EXPECT_EQ(drag.vertical.sum.distance, 0); // up 10, down 10
    EXPECT_EQ(drag.horizontal.sum.distance, -30); // 30 to the right
    EXPECT_EQ(drag.vertical.sum.time, 40);
}

} // namespace
