/*
 * Draws file names into the list surface on a worker thread, one pass at a time. Wake marks a pass
 * as due, Loop takes it, and RunPass draws row after row until none is left or ShouldEnd says so.
 * One condition variable serves both the worker waiting for work and callers waiting for a pass to
 * end, which is why notify_all is used.
 */
#include "ui/TitleThread.h"

#include "graphics/Text.h"
#include "platform/Log.h"

#include <system_error>

namespace tolvo {

TitleThread::TitleThread(std::atomic<uint32_t>& quitRequested)
    : quitRequested_(quitRequested)
{
}

TitleThread::~TitleThread() { Stop(); }

bool TitleThread::Start()
{
    if (worker_.joinable())
        return true;
    stop_.store(false);
    try {
        worker_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void TitleThread::Stop()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex: otherwise the worker could test its condition, miss the stop and
        // the notification, and sleep on while join waits.
        stop_.store(true);
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void TitleThread::Wake()
{
    {
        std::lock_guard lock(mutex_);
        startPending_ = true;
    }
    changed_.notify_all();
}

// Raised under the mutex: a pass taken just before still sees it (the pass
// clears the flag as it is taken, under the same mutex).
void TitleThread::AbortPass()
{
    std::lock_guard lock(mutex_);
    quitRequested_.store(1, std::memory_order_relaxed);
}

void TitleThread::WaitForPassEnd()
{
    std::unique_lock lock(mutex_);
    quitRequested_.store(1, std::memory_order_relaxed);
    startPending_ = false;
    changed_.wait(lock, [this] { return !passRunning_; });
}

void TitleThread::WaitUntilIdle()
{
    std::unique_lock lock(mutex_);
    // Without a live worker nothing would clear a pending wake, so a missing or stopping thread
    // also ends the wait.
    changed_.wait(lock, [this] { return (!passRunning_ && !startPending_) || !worker_.joinable() || stop_.load(); });
}

void TitleThread::SetRows(const TitleRows& rows)
{
    std::unique_lock lock(mutex_);
    startPending_ = false;
    // This does not raise quitRequested_; unless AbortPass came first, the wait may last for the
    // whole pass.
    changed_.wait(lock, [this] { return !passRunning_; });
    rows_ = rows;
}

bool TitleThread::Busy() const
{
    std::lock_guard lock(mutex_);
    return passRunning_ || startPending_;
}

uint64_t TitleThread::PassesFinished() const
{
    std::lock_guard lock(mutex_);
    return passesFinished_;
}

void TitleThread::Loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return startPending_ || stop_.load(); });
        if (stop_.load())
            return;
        startPending_ = false; // the wake-up is taken
        passRunning_ = true;
        // Forgets an abort meant for an earlier pass; one raised from here on ends this pass.
        quitRequested_.store(0, std::memory_order_relaxed);
        // Unlocked so that Wake and AbortPass can get in during the pass. RunPass may read rows_
        // without the mutex because SetRows waits for passRunning_ to fall.
        lock.unlock();
        RunPass();
        lock.lock();
        passRunning_ = false;
        ++passesFinished_;
        changed_.notify_all();
    }
}

bool TitleThread::ShouldEnd() const
{
    return quitRequested_.load(std::memory_order_relaxed) != 0 || stop_.load(std::memory_order_relaxed);
}

// The rows are those SetRows installed; they do not change while the pass
// runs. Each row's text is rendered outside the surface's lock; only the
// blit holds it.
void TitleThread::RunPass()
{
    const TitleRows rows = rows_;
    if (rows.paths == nullptr || rows.surface == nullptr)
        return;
    Surface text;
    // The text is centred in the upper half of its row: with rowHeight 28 and a text 10 high it
    // starts at (14 - 10) / 2 = 2.
    const int32_t half = rows.rowHeight / 2;
    for (int32_t next = 0;;) {
        int32_t row = -1;
        {
            std::lock_guard lock(rows.surface->Mutex());
            row = rows.surface->NextRowToDraw(next);
        }
        if (row < 0 || row >= static_cast<int32_t>(rows.paths->size()))
            return;
        const std::u16string& path = (*rows.paths)[static_cast<size_t>(row)];
        RenderTextInBox(text, rows.textHeight, RowTextWeight, ListTextColour, FileNameOf(path), DT_SINGLELINE,
            rows.textWidth, 1, ListBackColour);
        if (ShouldEnd())
            return;
        {
            std::lock_guard lock(rows.surface->Mutex());
            rows.surface->DrawRow(row, text, rows.display, rows.x, (half - text.Height()) / 2);
        }
        if (debug_.load(std::memory_order_relaxed))
            Log(u"%s", path);
        next = row + 1;
    }
}

} // namespace tolvo
