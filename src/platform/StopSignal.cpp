/*
 * Wakes a thread blocked in poll through an eventfd that Signal writes and nothing here reads, so
 * one signal holds for later waits until Close.
 */
#include "platform/StopSignal.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tolvo {

bool StopSignal::Open()
{
    Close();
    fd_ = ::eventfd(0, EFD_CLOEXEC);
    return fd_ >= 0;
}

void StopSignal::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void StopSignal::Signal()
{
    // An eventfd write needs eight bytes, hence the 64-bit type.
    const uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
}

StopSignal::Wake StopSignal::WaitReadable(int fd) const
{
    for (;;) {
        pollfd fds[2] = { { fd, POLLIN, 0 }, { fd_, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return Wake::Failed;
        }
        if (fds[1].revents != 0)
            return Wake::Stopped;
        // A hang-up can leave unread data, so it is tested before the error case.
        if ((fds[0].revents & (POLLIN | POLLHUP)) != 0)
            return Wake::Readable;
        if (fds[0].revents != 0)
            return Wake::Failed; // an error or a closed descriptor: waiting again would spin
    }
}

} // namespace tolvo
