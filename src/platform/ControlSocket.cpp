/*
 * Takes fixed-size records from local programs over a Unix-domain socket and posts the permitted
 * ones to a window. The thread started by Start runs Serve, which polls the stop signal, the
 * listening socket and the connected peers; AcceptPeer adds peers, and each peer's ControlStream
 * reassembles and posts its records. Start fills the shared fields before the thread exists and
 * Stop joins the thread before closing the descriptors, so they need no lock. ServeConnection does
 * the same exchange for a single socket on the caller's thread, and SendControlRecords is the
 * client side.
 */
#include "platform/ControlSocket.h"

#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tolvo {

namespace {

// How long accepting pauses when the system refuses a connection for want of
// memory or descriptors.
constexpr int64_t AcceptRetryMs = 100;

int OpenSpareDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path that would fill sun_path completely is refused too, so a zero byte from the memset
    // still ends the string: 108 bytes hold at most 107 characters.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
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
    const MessageWords words = record.Words();
    switch (record.message) {
    case WM_COMMAND: {
        const uintptr_t command = CommandMessage::Unpack(words.wParam, words.lParam).command;
        return command == CommandPlayPause || command == CommandNext || command == CommandPrevious;
    }
    case WM_BATTERY_STATUS:
    case WM_SIGNAL_STATUS:
    case WM_OPERATOR_CHANGED:
    case WM_PROFILE_CHANGED:
    case WM_BLUETOOTH_STATUS:
    case WM_WIFI_STATUS:
    case WM_CLOSE:
        return true;
    case WM_SHOWWINDOW:
        return words.wParam == ShowWindowMessage::Show;
    default:
        return false;
    }
}

size_t ParseControlStream(std::span<const uint8_t> bytes, const std::function<void(const ControlRecord&)>& accept)
{
    size_t accepted = 0;
    size_t records = 0;
    // Refused records count toward the limit too, and a short tail is not decoded: 30 bytes give
    // two records and leave 6 unread.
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

size_t ControlStream::Feed(std::span<const uint8_t> bytes)
{
    size_t completed = 0;
    while (!bytes.empty() && !Full()) {
        // Takes no more than the current record still lacks. Starting empty with 20 bytes, the
        // first pass completes a record from 12 and the second keeps 8, so the next call needs 4
        // more.
        const size_t take = std::min(bytes.size(), ControlRecordSize - partialBytes_);
        std::memcpy(partial_ + partialBytes_, bytes.data(), take);
        partialBytes_ += take;
        bytes = bytes.subspan(take);
        if (partialBytes_ < ControlRecordSize)
            break;
        partialBytes_ = 0;
        ++records_;
        ++completed;
        const ControlRecord record = DecodeControlRecord(partial_);
        if (IsAcceptedControlRecord(record)) {
            PostMessage(window_, record.message, record.Words());
            ++posted_;
        }
    }
    return completed;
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

bool ControlServer::Start(const std::string& socketPath, WindowHandle window, int recordTimeoutMs)
{
    Stop();
    failure_.clear();
    sockaddr_un address {};
    if (!FillAddress(socketPath, address)) {
        failure_ = socketPath.empty() ? "no path" : "path too long";
        return false;
    }
    if (!MakePrivateDirectory(ParentFolder(socketPath))) {
        failure_ = "folder not private";
        return false;
    }
    // Each later step succeeds or names itself with the system's reason.
    const auto step = [this](const char* name, bool succeeded) {
        if (!succeeded)
            failure_ = std::string(name) + ": " + std::strerror(errno);
        return succeeded;
    };
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!step("socket", fd >= 0))
        return false;
    ::unlink(socketPath.c_str()); // a socket left by a crashed run
    // The socket is bound under a neighbouring name of the same length (so it
    // fits the address too) and renamed to its path only once it listens: a
    // client that finds the path can always connect, never refused by a
    // socket that is not listening yet.
    std::string making = socketPath;
    // A path ending in ctl gives ct~ here; one already ending in ~ takes # instead, so the two
    // names differ.
    making.back() = making.back() == '~' ? '#' : '~';
    sockaddr_un makingAddress {};
    FillAddress(making, makingAddress);
    ::unlink(making.c_str());
    // The folder is private (0700), so nobody else can reach the socket in
    // the moment between bind and chmod; the process-wide umask is left alone.
    const bool bound
        = step("bind", ::bind(fd, reinterpret_cast<const sockaddr*>(&makingAddress), sizeof makingAddress) == 0);
    // The chain stops at the first failure, so failure_ keeps that step's reason and the later
    // steps don't run. The mode is set before listen, so no client can connect until it is in
    // force.
    const bool placed = bound && step("chmod", ::chmod(making.c_str(), 0600) == 0)
        && step("listen", ::listen(fd, 8) == 0) && step("rename", ::rename(making.c_str(), socketPath.c_str()) == 0);
    if (!placed || !step("stop signal", stop_.Open())) {
        ::close(fd);
        // The socket has its final name only after the rename; until then the temporary name is
        // the one to remove, and without a bind there is nothing to remove.
        if (bound)
            ::unlink((placed ? socketPath : making).c_str());
        return false;
    }
    listenFd_ = fd;
    spareFd_ = OpenSpareDescriptor();
    recordTimeoutMs_ = recordTimeoutMs;
    acceptPausedUntilMs_ = 0;
    window_ = window;
    socketPath_ = socketPath;
    // Started last, because Serve reads the fields set above without a lock.
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void ControlServer::Stop()
{
    // The thread must have ended before its descriptors close, or it could poll a number the
    // system has already given to another file.
    if (thread_.joinable()) {
        stop_.Signal();
        thread_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
        listenFd_ = -1;
    }
    if (spareFd_ >= 0) {
        ::close(spareFd_);
        spareFd_ = -1;
    }
    stop_.Close();
}

// One connection of the server thread. It has no destructor that closes fd, so the code that drops
// a peer closes it first; an fd of -1 marks the peer for erasure.
struct ControlServer::Peer {
    int fd = -1;
    int64_t deadlineMs = 0;
    ControlStream stream;
};

void ControlServer::Serve()
{
    std::vector<Peer> peers;
    std::vector<pollfd> watched;
    for (;;) {
        const int64_t now = MonotonicNowMs();
        const bool accepting = now >= acceptPausedUntilMs_;
        // Slot 0 is the stop signal, slot 1 the listener, and slot k + 2 belongs to peers[k]. poll
        // skips a negative descriptor, so a paused listener keeps its slot without waking the
        // loop.
        watched.assign({ { stop_.Descriptor(), POLLIN, 0 }, { accepting ? listenFd_ : -1, POLLIN, 0 } });
        int64_t wake = accepting ? INT64_MAX : acceptPausedUntilMs_;
        for (const Peer& peer : peers) {
            watched.push_back({ peer.fd, POLLIN, 0 });
            wake = std::min(wake, peer.deadlineMs);
        }
        // The earliest deadline sets the wait: at now 1000 with deadlines 1250 and 1100 it is 100
        // ms, a passed deadline gives 0, and with no deadline at all -1 sleeps until an event.
        const int timeout = wake == INT64_MAX ? -1 : static_cast<int>(std::clamp<int64_t>(wake - now, 0, INT32_MAX));
        if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR)
            break;
        if (watched[0].revents != 0)
            break;
        const int64_t after = MonotonicNowMs();
        for (size_t k = 0; k < peers.size(); ++k) {
            Peer& peer = peers[k];
            const short events = watched[k + 2].revents;
            bool open = true;
            if (events != 0) {
                uint8_t buffer[MaxRecordsPerConnection * ControlRecordSize];
                const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                // Only a completed record moves the deadline, so a peer that trickles single bytes
                // can't hold its connection open with them.
                if (n > 0 && peer.stream.Feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n))) > 0)
                    peer.deadlineMs = after + recordTimeoutMs_;
                // A result of 0 is the peer's end of stream and closes it; EINTR and EAGAIN only
                // mean that the read is tried again in a later round.
                open = (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN))) && !peer.stream.Full();
            }
            if (!open || after >= peer.deadlineMs) {
                ::close(peer.fd);
                peer.fd = -1;
            }
        }
        // Peers are erased and accepted only after the loop, as either would shift peers against
        // the slots in watched.
        std::erase_if(peers, [](const Peer& peer) { return peer.fd < 0; });
        if ((watched[1].revents & POLLIN) != 0)
            AcceptPeer(peers, after);
    }
    for (const Peer& peer : peers)
        ::close(peer.fd);
}

void ControlServer::AcceptPeer(std::vector<Peer>& peers, int64_t now)
{
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE)
            DropPeerWhenOutOfDescriptors();
        else if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
            acceptPausedUntilMs_ = now + AcceptRetryMs; // ENOBUFS, ENOMEM: the system needs a moment
        return;
    }
    // Checked before the connection limit below, so a refused connection can't push out a peer.
    if (!PeerIsTrusted(fd)) {
        ::close(fd);
        return;
    }
    if (peers.size() >= MaxControlConnections) {
        auto nearest = std::min_element(
            peers.begin(), peers.end(), [](const Peer& a, const Peer& b) { return a.deadlineMs < b.deadlineMs; });
        ::close(nearest->fd);
        peers.erase(nearest);
    }
    peers.push_back(Peer { fd, now + recordTimeoutMs_, ControlStream(window_) });
}

// Out of descriptors, the waiting connection would keep the listening socket
// readable and the server spinning: the spare descriptor makes room to take
// the connection and close it. Without a spare, accepting pauses a moment.
void ControlServer::DropPeerWhenOutOfDescriptors()
{
    // Closing the spare frees one descriptor for accept4, and closing that connection frees it
    // again for the new spare. If something else takes it in between, spareFd_ becomes -1 and
    // accepting pauses for 100 ms.
    if (spareFd_ >= 0) {
        ::close(spareFd_);
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        spareFd_ = OpenSpareDescriptor();
    }
    if (spareFd_ < 0)
        acceptPausedUntilMs_ = MonotonicNowMs() + AcceptRetryMs;
}

size_t ControlServer::ServeConnection(int fd, WindowHandle window, int recordTimeoutMs)
{
    if (!PeerIsTrusted(fd)) {
        ::close(fd);
        return 0;
    }
    ControlStream stream(window);
    int64_t deadline = MonotonicNowMs() + recordTimeoutMs;
    while (!stream.Full()) {
        const int64_t left = deadline - MonotonicNowMs();
        pollfd pfd { fd, POLLIN, 0 };
        if (left <= 0)
            break;
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        uint8_t buffer[MaxRecordsPerConnection * ControlRecordSize];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        if (stream.Feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n))) > 0)
            deadline = MonotonicNowMs() + recordTimeoutMs;
    }
    ::close(fd);
    return stream.Posted();
}

bool FitsSocketAddress(const std::string& socketPath)
{
    sockaddr_un address {};
    return FillAddress(socketPath, address);
}

bool SendControlRecords(const std::string& socketPath, std::span<const ControlRecord> records)
{
    sockaddr_un address {};
    if (!FillAddress(socketPath, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // 1000 ms becomes 1 second and 0 microseconds. On Linux the send timeout also bounds connect,
    // which can wait while the server's backlog is full.
    timeval timeout { ConnectionTimeoutMs / 1000, (ConnectionTimeoutMs % 1000) * 1000 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    for (const ControlRecord& record : records) {
        if (!sent)
            break;
        uint8_t bytes[ControlRecordSize];
        EncodeControlRecord(record, bytes);
        // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE, which by
        // default ends the process. A partial write counts as failure; success means the socket
        // took the bytes, not that the server accepted the record.
        sent = ::send(fd, bytes, sizeof bytes, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof bytes);
    }
    ::close(fd);
    return sent;
}

} // namespace tolvo
