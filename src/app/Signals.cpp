#include "app/Signals.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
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
    Stop();
    const sigset_t set = QuitSignals();
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signalFd_ < 0 || stopFd_ < 0) {
        Stop();
        return false;
    }
    thread_ = std::thread([this, window] {
        for (;;) {
            pollfd fds[2] = { { signalFd_, POLLIN, 0 }, { stopFd_, POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            signalfd_siginfo info {};
            if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                PostMessage(window, WM_CLOSE, 0, 0);
        }
    });
    return true;
}

void QuitSignalWatcher::Stop()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    for (int* fd : { &signalFd_, &stopFd_ }) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

} // namespace tolvo
