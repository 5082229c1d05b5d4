/*
 * Uses a non-blocking exclusive flock on an open descriptor to admit one holder at a time. Acquire
 * drops any lock this object already has before trying the given path, and the lock then lasts as
 * long as the descriptor stays open.
 */
#include "platform/InstanceLock.h"

#include "platform/ControlSocket.h"
#include "platform/Paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tolvo {

std::string InstanceLockPath()
{
    const std::string dir = ControlDirectory();
    return dir.empty() ? std::string() : dir + "/lock";
}

bool InstanceLock::Acquire(const std::string& lockPath)
{
    Release();
    heldElsewhere_ = false;
    if (lockPath.empty() || !MakePrivateDirectory(ParentFolder(lockPath)))
        return false;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close, which may overwrite errno.
        heldElsewhere_ = errno == EWOULDBLOCK;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void InstanceLock::Release()
{
    // Closing the descriptor drops the flock; the file itself stays.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace tolvo
