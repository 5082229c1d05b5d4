/*
 * Turns finger movement into list scrolling with momentum and a spring back from either end. A
 * drag collects signed distance, time and recent speeds; the release turns these into a fling,
 * which is then played out one step at a time through the same scrolling routine the finger uses.
 * Offsets run from a negative limit up to 0, and a shared rebound flag marks a list that is past
 * an end.
 */
#include "ui/Kinetic.h"

#include <algorithm>
#include <cmath>

namespace tolvo {

void StartDrag(Drag& drag, int32_t x, int32_t y, int64_t now)
{
    drag.active = true;
    drag.pressX = drag.lastX = x;
    drag.pressY = drag.lastY = y;
    drag.pressTime = drag.lastMoveTime = now;
    drag.moveInterval = 0;
    drag.vertical = {};
    drag.horizontal = {};
}

namespace {

void TrackAxis(DragAxis& axis, int32_t step, uint32_t interval)
{
    axis.previousSpeed = axis.speed;
    // Speed is unsigned and per second: 12 units in 16 ms give 750. A zero interval counts as
    // speed 0, avoiding a division by zero.
    axis.speed = interval != 0 ? std::fabs(double(step) * 1000.0 / interval) : 0;
    axis.sum.distance += step;
    axis.sum.time += static_cast<int32_t>(interval);
}

} // namespace

int32_t TrackDrag(Drag& drag, int32_t x, int32_t y, int64_t now)
{
    drag.moveInterval = static_cast<uint32_t>(std::max<int64_t>(0, now - drag.lastMoveTime));
    // Positive when the finger moves up, which lowers the offset in ScrollBy.
    const int32_t dy = drag.lastY - y;
    TrackAxis(drag.vertical, dy, drag.moveInterval);
    TrackAxis(drag.horizontal, drag.lastX - x, drag.moveInterval);
    drag.lastMoveTime = now;
    drag.lastX = x;
    drag.lastY = y;
    return dy;
}

void ScrollBy(ScrollList& list, Fling& fling, int32_t delta, bool fingerDown)
{
    if (list.limit == 0)
        return;
    list.offset -= delta;
    const bool outside = list.offset < list.limit || list.offset > 0;
    if (fingerDown || !list.rebound) {
        if (outside) {
            list.rebound = true;
            if (!fingerDown)
                fling.distance = -fling.distance; // a fling past an end turns back
        } else {
            list.rebound = false;
        }
        return;
    }
    // While springing back, the first step that crosses the end stops exactly on it and clears the
    // fling.
    if (fling.distance < 0 && list.offset > list.limit) {
        list.offset = list.limit;
        fling = {};
        list.rebound = false;
    } else if (fling.distance > 0 && list.offset < 0) {
        list.offset = 0;
        fling = {};
        list.rebound = false;
    }
}

bool ReleaseFlings(const DragAxis& axis, uint32_t moveInterval)
{
    // One slow sample is not enough to cancel a fling; both of the last two must be slow.
    const bool slow = axis.speed < FlingMinimumSpeed && axis.previousSpeed < FlingMinimumSpeed;
    return !slow && moveInterval <= FlingLongestPauseMs;
}

void SetUpRelease(ScrollList& list, Fling& fling, const Drag& drag, int32_t frameHeight)
{
    if (list.rebound) {
        const int32_t o = list.offset;
        const int32_t m = list.limit;
        // The pull becomes the spring's distance: with a frame of 400 and an offset of 100,
        // distance is 100 and time 300, so a longer pull returns faster.
        if (o >= 1) {
            fling = { double(o), frameHeight - o };
        } else if (o < m) {
            fling = { double(o - m), frameHeight + (o - m) };
        } else {
            list.rebound = false;
            fling = drag.vertical.sum;
            return;
        }
        if (fling.time <= 0) { // pulled a whole frame or more: straight back to the end
            list.offset = o >= 1 ? 0 : m;
            fling = {};
            list.rebound = false;
        }
        return;
    }
    fling = ReleaseFlings(drag.vertical, drag.moveInterval) ? drag.vertical.sum : Fling {};
}

bool FlingStep(ScrollList& list, Fling& fling, bool dragging, int32_t frameHeight)
{
    if (dragging || fling.distance == 0)
        return false;
    if (list.limit == 0) { // a list that cannot scroll has no momentum
        fling = {};
        return false;
    }
    const double raw = fling.time > 0 ? std::trunc(FlingStepFactor * fling.distance / fling.time) : 0;
    // Clamped before the cast, so a step never exceeds one frame height.
    const int32_t step = static_cast<int32_t>(std::clamp<double>(raw, -frameHeight, frameHeight));
    if (step == 0) {
        // A spring-back that has slowed to nothing short of its end lands
        // on it: a list never rests past an end.
        const int32_t before = list.offset;
        if (list.rebound)
            list.offset = std::clamp(list.offset, list.limit, 0);
        fling = {};
        list.rebound = false;
        return list.offset != before;
    }
    ScrollBy(list, fling, step, false);
    // Only distance decays while time stays, so steps shrink until they truncate to 0 and end the
    // fling.
    fling.distance *= FlingDecay;
    return true;
}

} // namespace tolvo
