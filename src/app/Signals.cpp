/*
 * Turns quit signals into a window message; `BlockQuitSignals` must run before `Start`, since a
 * signalfd receives only signals that are not delivered the ordinary way.
 */
#include "app/Signals.h"

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tolvo {

namespace {

sigset_t QuitSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void BlockQuitSignals()
{
    const sigset_t set = QuitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool QuitSignalWatcher::Start(WindowHandle window)
{
    // Assigning to a `std::thread` that is still joinable would terminate the process, so an
    // earlier watcher is ended first.
    Stop();
    const sigset_t set = QuitSignals();
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd_ < 0 || !stop_.Open()) {
        Stop();
        return false;
    }
    thread_ = std::thread([this, window] {
        while (stop_.WaitReadable(signalFd_) == StopSignal::Wake::Readable) {
            signalfd_siginfo info {};
            if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                PostMessage(window, WM_CLOSE, 0, 0);
        }
    });
    return true;
}

void QuitSignalWatcher::Stop()
{
    // The thread waits on both descriptors, so it is joined before either is closed.
    if (thread_.joinable()) {
        stop_.Signal();
        thread_.join();
    }
    if (signalFd_ >= 0) {
        ::close(signalFd_);
        signalFd_ = -1;
    }
    stop_.Close();
}

} // namespace tolvo
