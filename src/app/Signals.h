#pragma once
// Ends the player cleanly on SIGINT, SIGTERM and SIGHUP: a watcher thread
// reads them through a signalfd and posts WM_CLOSE to the main window, so
// the normal shutdown runs on the main thread.

#include "platform/Messages.h"
#include "platform/StopSignal.h"

#include <thread>

namespace tolvo {

// Main thread, before any other thread starts: blocks the quit signals in
// this thread and so in every thread created afterwards.
void BlockQuitSignals();

class QuitSignalWatcher {
public:
    QuitSignalWatcher() = default;
    QuitSignalWatcher(const QuitSignalWatcher&) = delete;
    QuitSignalWatcher& operator=(const QuitSignalWatcher&) = delete;
    ~QuitSignalWatcher() { Stop(); }

    // Main thread. False when the signalfd cannot be made (signals then keep
    // their blocked state and are ignored).
    bool Start(WindowHandle window);
    void Stop();

private:
    int signalFd_ = -1;
    StopSignal stop_;
    std::thread thread_;
};

} // namespace tolvo
