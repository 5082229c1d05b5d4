#pragma once
// Kinetic scrolling of a list under the finger: the list follows a drag one
// to one (past its ends too), keeps moving after a quick flick, slowing by a
// quarter every frame, turns back when a fling runs past an end, and springs
// back to the end it was pulled past.
//
// Units: logical units for offsets and distances, milliseconds for times.
// An offset runs from 0 (the top) down to the limit (negative, or 0 for a
// list that cannot scroll). The fling is the pair (distance D, time T): the
// first step of a fling is 90 * D / T units and each later one 3/4 of the
// one before. Pure functions on plain values; main thread only.

#include <cstdint>

namespace tolvo {

struct ScrollList {
    int32_t offset = 0;
    int32_t limit = 0;
    bool rebound = false; // out of range at the last step: spring back on release
};

struct Fling {
    double distance = 0; // D
    int32_t time = 0; // T
};

// One drag along an axis: the sums of the moves and the last two speeds.
struct DragAxis {
    Fling sum;
    double speed = 0; // units per second at the last move
    double previousSpeed = 0; // at the one before
};

struct Drag {
    bool active = false;
    int32_t pressX = 0, pressY = 0;
    int64_t pressTime = 0;
    int32_t lastX = 0, lastY = 0;
    int64_t lastMoveTime = 0;
    uint32_t moveInterval = 0;
    DragAxis vertical, horizontal;
};

// The speed below which a release leaves the list where it is (units/s), the
// longest pause before a release that still flings (ms), a fling's first
// step per unit of mean speed (units per ms), and the factor per frame.
inline constexpr double FlingMinimumSpeed = 60;
inline constexpr uint32_t FlingLongestPauseMs = 150;
inline constexpr double FlingStepFactor = 90;
inline constexpr double FlingDecay = 0.75;

// A press starts a drag at (x, y) at time now.
void StartDrag(Drag& drag, int32_t x, int32_t y, int64_t now);
// A move to (x, y) at time now: the interval, the speeds and the sums. Returns
// the vertical step (last y - y: positive moves the content up).
int32_t TrackDrag(Drag& drag, int32_t x, int32_t y, int64_t now);

// Moves the list by delta (positive moves the content up) with the rebound
// rules; fingerDown while the drag goes on. A list whose limit is 0 stays.
void ScrollBy(ScrollList& list, Fling& fling, int32_t delta, bool fingerDown);

// At release: a list pulled past an end gets the spring-back fling (distance
// the overshoot, time frameHeight - overshoot; when that time is not above 0
// the list snaps to the end at once); a slow or paused drag gets none;
// otherwise the drag's sums fling it.
void SetUpRelease(ScrollList& list, Fling& fling, const Drag& drag, int32_t frameHeight);
// Whether the release of a drag on this axis flings at all.
bool ReleaseFlings(const DragAxis& axis, uint32_t moveInterval);

// One frame of momentum; nothing while dragging or without a fling. A step
// is never longer than frameHeight. A list past an end whose step has
// truncated to 0 is put on that end. Returns true when the list moved.
bool FlingStep(ScrollList& list, Fling& fling, bool dragging, int32_t frameHeight);

} // namespace tolvo
