/*
 * Turns quit signals into a WM_CLOSE message through a signalfd read on a watcher thread.
 * BlockQuitSignals has to run before Start, because a signal that is not blocked takes its normal
 * action instead of waiting in the descriptor.
 */
#include "app/Signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/signalfd.h>
#include <system_error>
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

// The default action is set before unblocking, so a signal already pending ends the process as
// soon as it is let through.
void RestoreQuitSignals()
{
    const sigset_t set = QuitSignals();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction(signal, &action, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool QuitSignalWatcher::Start(WindowHandle window)
{
    Stop();
    failure_.clear();
    const sigset_t set = QuitSignals();
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd_ < 0 || !stop_.Open()) {
        // Taken before Stop, whose own system calls could overwrite errno.
        failure_ = std::strerror(errno);
        Stop();
        return false;
    }
    try {
        StartThread(window);
    } catch (const std::system_error& error) {
        failure_ = error.what();
        Stop();
        return false;
    }
    return true;
}

void QuitSignalWatcher::StartThread(WindowHandle window)
{
    thread_ = std::thread([this, window] {
        while (stop_.WaitReadable(signalFd_) == StopSignal::Wake::Readable) {
            signalfd_siginfo info {};
            if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                PostMessage(window, WM_CLOSE, 0, 0);
        }
    });
}

// Can be called repeatedly and after a partly failed Start. The thread is joined before the
// descriptors close, so it never waits on a closed or reused one.
void QuitSignalWatcher::Stop()
{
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
