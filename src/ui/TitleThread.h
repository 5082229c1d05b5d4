#pragma once
// The title drawing thread: the album screen shows at once with its heading,
// and this worker then renders the file names into the album-list surface
// row after row, top to bottom, while the user already sees and scrolls it.
//
// Wake() asks for one pass over the current album rows; a wake-up that comes
// while a pass runs, or before the thread waits, stays pending and gives
// another pass (the list surface asks for one when it exposes new rows).
// A pass ends after the last row, or at the first check between rows after
// QuitRequested or the stop was raised. Stop() raises a stop that stays
// raised, and joins the thread: there is no forced termination.
//
// Threads: Wake, AbortPass, SetRows, WaitForPassEnd and Stop on the main
// thread (Wake also from the list surface's exposed hook); the pass on the
// worker. The rows (their paths and surface) must not change while a pass
// runs: SetRows waits for the running pass to end and drops a pending wake.

#include "graphics/DisplayOutput.h"
#include "graphics/Text.h"
#include "ui/ListSurface.h"
#include "ui/MusicLibrary.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tolvo {

// What one pass draws: a row per path, its text keyed at (x, row top + (half
// - text height) / 2) in the surface.
struct TitleRows {
    const PathList* paths = nullptr;
    ListSurface* surface = nullptr;
    const DisplayOutput* display = nullptr;
    int32_t x = 0; // pixels
    int32_t textHeight = 14; // font cell height, pixels
    int32_t rowHeight = 28;
    int32_t textWidth = MaxTextWidth; // pixels a name may take; a longer one ends in an ellipsis
};

class TitleThread {
public:
    // quitRequested: the program's flag, which the thread clears at the start
    // of every pass.
    explicit TitleThread(std::atomic<uint32_t>& quitRequested);
    TitleThread(const TitleThread&) = delete;
    TitleThread& operator=(const TitleThread&) = delete;
    ~TitleThread(); // Stop

    // Starts the worker; false when it cannot be started.
    bool Start();
    void Stop();
    bool Running() const { return worker_.joinable(); }

    void Wake();
    // Ends a running pass at the next row (sets QuitRequested).
    void AbortPass();
    // Waits until no pass runs, forgets a pending wake, then installs the rows.
    void SetRows(const TitleRows& rows);
    // Raises QuitRequested, forgets a pending wake and waits until no pass runs.
    void WaitForPassEnd();
    // Waits until no pass runs and none is pending (the rows are all drawn).
    void WaitUntilIdle();

    // Logs each row's path ("%s") from now on.
    void SetDebugLines(bool on) { debug_.store(on, std::memory_order_relaxed); }

    // True while a pass runs or is due: rows may still arrive on screen.
    bool Busy() const;

    // For tests: passes run so far.
    uint64_t PassesFinished() const;

private:
    void Loop();
    void RunPass();
    bool ShouldEnd() const;

    std::atomic<uint32_t>& quitRequested_;
    std::atomic<bool> debug_ { false };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool startPending_ = false;
    std::atomic<bool> stop_ { false };
    bool passRunning_ = false;
    uint64_t passesFinished_ = 0;
    TitleRows rows_;
    std::thread worker_;
};

} // namespace tolvo
