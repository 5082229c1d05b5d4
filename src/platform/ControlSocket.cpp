#include "platform/ControlSocket.h"

#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tolvo {

namespace {

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

std::string ParentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool PeerIsTrusted(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return false;
    return credentials.uid == ::getuid() || credentials.uid == 0;
}

} // namespace

void EncodeControlRecord(const ControlRecord& record, uint8_t (&bytes)[ControlRecordSize])
{
    WriteLittleEndian32(bytes, record.message);
    WriteLittleEndian32(bytes + 4, record.wParam);
    WriteLittleEndian32(bytes + 8, record.lParam);
}

ControlRecord DecodeControlRecord(const uint8_t* bytes)
{
    return ControlRecord { ReadLittleEndian32(bytes), ReadLittleEndian32(bytes + 4), ReadLittleEndian32(bytes + 8) };
}

bool IsAcceptedControlRecord(const ControlRecord& record)
{
    switch (record.message) {
    case WM_COMMAND:
        return record.wParam == CommandPlayPause || record.wParam == CommandNext || record.wParam == CommandPrevious;
    case WM_BATTERY_STATUS:
    case WM_SIGNAL_STATUS:
    case WM_OPERATOR_CHANGED:
    case WM_PROFILE_CHANGED:
    case WM_BLUETOOTH_STATUS:
    case WM_WIFI_STATUS:
    case WM_CLOSE:
        return true;
    case WM_SHOWWINDOW:
        return record.wParam == 1;
    default:
        return false;
    }
}

size_t ParseControlStream(std::span<const uint8_t> bytes, const std::function<void(const ControlRecord&)>& accept)
{
    size_t accepted = 0;
    size_t records = 0;
    for (size_t offset = 0; offset + ControlRecordSize <= bytes.size() && records < MaxRecordsPerConnection;
         offset += ControlRecordSize, ++records) {
        const ControlRecord record = DecodeControlRecord(bytes.data() + offset);
        if (!IsAcceptedControlRecord(record))
            continue;
        ++accepted;
        if (accept)
            accept(record);
    }
    return accepted;
}

std::string ControlDirectory()
{
    const std::string runtime = RuntimeDir();
    return runtime.empty() ? std::string() : runtime + "/tolvo";
}

std::string ControlSocketPath()
{
    const std::string dir = ControlDirectory();
    return dir.empty() ? std::string() : dir + "/ctl";
}

std::string InstanceLockPath()
{
    const std::string dir = ControlDirectory();
    return dir.empty() ? std::string() : dir + "/lock";
}

bool MakePrivateDirectory(const std::string& path)
{
    if (path.empty())
        return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        MakeDirectories(ParentOf(path), 0700);
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

bool ControlServer::Start(const std::string& socketPath, WindowHandle window)
{
    Stop();
    sockaddr_un address {};
    if (!FillAddress(socketPath, address) || !MakePrivateDirectory(ParentOf(socketPath)))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ::unlink(socketPath.c_str()); // a socket left by a crashed run
    // The socket is bound under a neighbouring name of the same length (so it
    // fits the address too) and renamed to its path only once it listens: a
    // client that finds the path can always connect, never refused by a
    // socket that is not listening yet.
    std::string making = socketPath;
    making.back() = making.back() == '~' ? '#' : '~';
    sockaddr_un makingAddress {};
    FillAddress(making, makingAddress);
    ::unlink(making.c_str());
    // The folder is private (0700), so nobody else can reach the socket in
    // the moment between bind and chmod; the process-wide umask is left alone.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&makingAddress), sizeof makingAddress) == 0;
    const bool listening = bound && ::chmod(making.c_str(), 0600) == 0 && ::listen(fd, 8) == 0;
    const bool placed = listening && ::rename(making.c_str(), socketPath.c_str()) == 0;
    if (!placed || !stop_.Open()) {
        ::close(fd);
        if (bound)
            ::unlink((placed ? socketPath : making).c_str());
        return false;
    }
    listenFd_ = fd;
    window_ = window;
    socketPath_ = socketPath;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void ControlServer::Stop()
{
    if (thread_.joinable()) {
        stop_.Signal();
        thread_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
        listenFd_ = -1;
    }
    stop_.Close();
}

void ControlServer::Serve()
{
    while (stop_.WaitReadable(listenFd_) == StopSignal::Wake::Readable) {
        const int peer = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0)
            ServeConnection(peer, window_);
    }
}

size_t ControlServer::ServeConnection(int fd, WindowHandle window)
{
    if (!PeerIsTrusted(fd)) {
        ::close(fd);
        return 0;
    }
    const int64_t deadline = SystemClock().NowMs() + ConnectionTimeoutMs;
    uint8_t buffer[MaxRecordsPerConnection * ControlRecordSize];
    size_t used = 0;
    size_t posted = 0;
    auto post = [&](const ControlRecord& r) {
        PostMessage(window, r.message, r.wParam, static_cast<intptr_t>(r.lParam));
        ++posted;
    };
    while (used < sizeof buffer) {
        const int64_t left = deadline - SystemClock().NowMs();
        pollfd pfd { fd, POLLIN, 0 };
        if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer + used, sizeof buffer - used, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Whole records are handled as soon as they arrive.
        const size_t before = used / ControlRecordSize;
        used += static_cast<size_t>(n);
        const size_t after = used / ControlRecordSize;
        ParseControlStream(std::span<const uint8_t>(buffer + before * ControlRecordSize, (after - before) * ControlRecordSize), post);
    }
    ::close(fd);
    return posted;
}

bool SendControlRecords(const std::string& socketPath, std::span<const ControlRecord> records)
{
    sockaddr_un address {};
    if (!FillAddress(socketPath, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    timeval timeout { ConnectionTimeoutMs / 1000, (ConnectionTimeoutMs % 1000) * 1000 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    for (const ControlRecord& record : records) {
        if (!sent)
            break;
        uint8_t bytes[ControlRecordSize];
        EncodeControlRecord(record, bytes);
        sent = ::send(fd, bytes, sizeof bytes, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof bytes);
    }
    ::close(fd);
    return sent;
}

bool InstanceLock::Acquire(const std::string& lockPath)
{
    Release();
    heldElsewhere_ = false;
    if (lockPath.empty() || !MakePrivateDirectory(ParentOf(lockPath)))
        return false;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        heldElsewhere_ = errno == EWOULDBLOCK;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void InstanceLock::Release()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace tolvo
