#pragma once
// Ends the player cleanly on SIGINT, SIGTERM and SIGHUP: a watcher thread
// reads them through a signalfd and posts WM_CLOSE to the main window, so
// the normal shutdown runs on the main thread.

#include "platform/Messages.h"
#include "platform/StopSignal.h"

#include <string>
#include <thread>

namespace tolvo {

// Main thread, before any other thread starts: blocks the quit signals in
// this thread and so in every thread created afterwards.
void BlockQuitSignals();

// Main thread, when no watcher can run: gives the quit signals their default
// action again (ending the process at once) and unblocks them in this thread.
// The other threads keep them blocked, so they reach the main thread.
void RestoreQuitSignals();

class QuitSignalWatcher {
public:
    QuitSignalWatcher() = default;
    QuitSignalWatcher(const QuitSignalWatcher&) = delete;
    QuitSignalWatcher& operator=(const QuitSignalWatcher&) = delete;
    ~QuitSignalWatcher() { Stop(); }

    // Main thread. False when the signalfd, the stop descriptor or the thread
    // cannot be made (too few free descriptors, say); Failure() names why.
    // The signals then stay blocked until RestoreQuitSignals.
    bool Start(WindowHandle window);
    void Stop();
    const std::string& Failure() const { return failure_; }

private:
    void StartThread(WindowHandle window);

    int signalFd_ = -1;
    std::string failure_;
    StopSignal stop_;
    std::thread thread_;
};

} // namespace tolvo
