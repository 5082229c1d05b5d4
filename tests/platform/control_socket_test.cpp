#include "platform/ControlSocket.h"
#include "platform/MessageQueue.h"

#include "../support/TestFolders.h"
#include "../support/UnixSocket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tolvo;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<ControlRecord> records)
{
    std::vector<uint8_t> bytes;
    for (const ControlRecord& r : records) {
        uint8_t one[ControlRecordSize];
        EncodeControlRecord(r, one);
        bytes.insert(bytes.end(), one, one + ControlRecordSize);
    }
    return bytes;
}

std::vector<ControlRecord> Drain(MessageQueue& queue)
{
    std::vector<ControlRecord> seen;
    while (auto m = queue.Peek())
        seen.push_back(ControlRecord::Of(m->message, { m->wParam, m->lParam }));
    return seen;
}

TEST(ControlRecords, OnlyTheExternalMessagesAreAccepted)
{
    struct Case {
        ControlRecord record;
        bool accepted;
    };
    const Case cases[] = {
        { { WM_COMMAND, 101, 0 }, true },
        { { WM_COMMAND, 102, 0 }, true },
        { { WM_COMMAND, 103, 0 }, true },
        { { WM_COMMAND, 100, 0 }, false },
        { { WM_COMMAND, 104, 0 }, false },
        { { 0x8003, 80, 1 }, true },
        { { 0x800A, 3, 0 }, true },
        { { 0x8013, 0, 0 }, true },
        { { 0x801E, 0, 0 }, true },
        { { 0x801F, 1, 0 }, true },
        { { 0x8020, 2, 0 }, true },
        { { WM_SHOWWINDOW, 1, 0 }, true },
        { { WM_SHOWWINDOW, 0, 0 }, false },
        { { WM_CLOSE, 0, 0 }, true },
        { { WM_QUIT, 0, 0 }, false },
        { { WM_DESTROY, 0, 0 }, false },
        { { 0x8004, 0, 0 }, false },
        { { 0x2B11, 0, 0 }, false }, // the player's state
        { { WM_KEYDOWN, 0x73, 0 }, false },
        { { 0x8028, 0, 0 }, false },
        { { 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF }, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAcceptedControlRecord(c.record), c.accepted)
            << std::hex << c.record.message << " " << c.record.wParam;
    uint8_t bytes[ControlRecordSize];
    EncodeControlRecord({ 0x8003, 0x11223344, 0xAABBCCDD }, bytes);
    EXPECT_EQ(bytes[0], 0x03);
    EXPECT_EQ(bytes[1], 0x80);
    EXPECT_EQ(bytes[4], 0x44);
    EXPECT_EQ(DecodeControlRecord(bytes), (ControlRecord { 0x8003, 0x11223344, 0xAABBCCDD }));
}

TEST(ControlRecords, StreamLimitAndShortTail)
{
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 100; ++k) {
        const auto one = Bytes({ { WM_COMMAND, 102, 0 } });
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    EXPECT_EQ(ParseControlStream(bytes, nullptr), MaxRecordsPerConnection);
    const std::vector<uint8_t> tail = { 0x11, 0x01, 0, 0, 0x66 };
    EXPECT_EQ(ParseControlStream(tail, nullptr), 0u);
}

// A socket pair stands in for a peer connection.
TEST(ControlConnection, PostsAcceptedRecordsInOrderAndDropsTheRest)
{
    MessageQueue queue;
    const WindowHandle window = queue.RegisterWindow();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::vector<uint8_t> bytes = Bytes(
        { { WM_COMMAND, 101, 0 }, { WM_QUIT, 0, 0 }, { 0x8003, 55, 1 }, { WM_COMMAND, 7, 0 }, { 0x800A, 4, 0 } });
    bytes.insert(bytes.end(), { 0x20, 0x80, 0, 0, 2, 0 }); // a short record at the end
    ASSERT_EQ(::write(pair[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(pair[1]);
    EXPECT_EQ(ControlServer::ServeConnection(pair[0], window), 3u);
    const std::vector<ControlRecord> expected = { { WM_COMMAND, 101, 0 }, { 0x8003, 55, 1 }, { 0x800A, 4, 0 } };
    EXPECT_EQ(Drain(queue), expected);
}

// A listening socket of our own at `path` (a peer's end for the tests), or -1.
int Listen(const std::string& path, int flags = 0)
{
    sockaddr_un address {};
    if (!test::FillSocketAddress(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd >= 0
        && (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class ControlServerTest : public ::testing::Test {
protected:
    ControlServerTest()
        : socket_((dir_ / "tolvo" / "ctl").string())
    {
        window_ = queue_.RegisterWindow();
    }
    ~ControlServerTest() override { server_.Stop(); }
    test::SocketFolder dir_ { "control_test" };
    std::string socket_;
    MessageQueue queue_;
    WindowHandle window_ = NoWindow;
    ControlServer server_;
};

TEST_F(ControlServerTest, PrivateSocketDeliversMessages)
{
    ASSERT_TRUE(server_.Start(socket_, window_));
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "tolvo").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(socket_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const ControlRecord records[] = { { 0x12345, 0, 0 }, { WM_SHOWWINDOW, 1, 0 } };
    ASSERT_TRUE(SendControlRecords(socket_, records));
    const std::optional<Message> got = queue_.Wait(10000); // arrival, not timing, is checked
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->message, WM_SHOWWINDOW);
    EXPECT_EQ(got->window, window_);
    server_.Stop();
    EXPECT_FALSE(std::filesystem::exists(socket_));
    EXPECT_FALSE(SendControlRecords(socket_, records)); // nobody listens
}

// A client that sees the socket's path may connect at once (the system test
// and `--send` right after a start do): the path must never name a socket
// that is not listening yet, or the client is told no player runs.
TEST_F(ControlServerTest, TheSocketAppearsOnlyOnceItListens)
{
    for (int k = 0; k < 200; ++k) {
        bool connected = false;
        std::thread client([&] {
            while (!std::filesystem::exists(socket_))
                std::this_thread::yield();
            connected = SendControlRecords(socket_, {}); // connects, sends nothing
        });
        const bool started = server_.Start(socket_, window_);
        if (!started) { // ends the client's wait
            std::filesystem::create_directories(dir_ / "tolvo");
            std::ofstream(socket_).put('x');
        }
        client.join();
        ASSERT_TRUE(started);
        EXPECT_TRUE(connected) << "refused on start " << k;
        server_.Stop();
    }
    EXPECT_TRUE(queue_.Empty());
}

// The exit status of a child that root could not turn into another user:
// in a user namespace that maps one uid (a build sandbox), there is none.
constexpr int CannotSwitchUser = 2;
constexpr const char* NoOtherUser
    = "no other user to act as: setuid(65534) is refused (a user namespace mapping one uid)";

TEST_F(ControlServerTest, AnotherUserCannotConnect)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(server_.Start(socket_, window_));
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(CannotSwitchUser);
        const ControlRecord quit[] = { { WM_CLOSE, 0, 0 } };
        ::_exit(SendControlRecords(socket_, quit) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WEXITSTATUS(status) == CannotSwitchUser)
        GTEST_SKIP() << NoOtherUser;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user reached the socket";
    EXPECT_TRUE(queue_.Empty());
}

// Even where the file modes would let another user in (a socket made
// elsewhere, open to all), the peer's credentials keep them out.
TEST_F(ControlServerTest, AnotherUsersConnectionIsRefusedByItsCredentials)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string open = (dir_ / "open.sock").string();
    const int listener = Listen(open, SOCK_NONBLOCK); // accept never hangs
    ASSERT_GE(listener, 0);
    std::filesystem::permissions(dir_.Path(), std::filesystem::perms::all);
    std::filesystem::permissions(open, std::filesystem::perms::all);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(CannotSwitchUser);
        // The connection and its record wait in the backlog until accepted.
        const ControlRecord next[] = { { WM_COMMAND, CommandNext, 0 } };
        ::_exit(SendControlRecords(open, next) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WEXITSTATUS(status) == CannotSwitchUser)
        GTEST_SKIP() << NoOtherUser;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not connect";
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(ControlServer::ServeConnection(peer, window_), 0u);
    ::close(listener);
    EXPECT_TRUE(queue_.Empty());
}

// A path longer than a socket's address holds is refused before anything is
// made, and the failure says so; it is never cut into another path.
TEST_F(ControlServerTest, APathTooLongForTheAddressIsRefusedAndNamed)
{
    const std::filesystem::path folder = dir_ / std::string(sizeof(sockaddr_un {}.sun_path), 'x');
    const std::string tooLong = (folder / "ctl").string();
    EXPECT_FALSE(FitsSocketAddress(tooLong));
    EXPECT_TRUE(FitsSocketAddress(socket_));
    EXPECT_FALSE(server_.Start(tooLong, window_));
    EXPECT_EQ(server_.Failure(), "path too long");
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(SendControlRecords(tooLong, std::vector<ControlRecord> { { WM_CLOSE, 0, 0 } }));
    ASSERT_TRUE(server_.Start(socket_, window_));
    EXPECT_EQ(server_.Failure(), "");
}

TEST_F(ControlServerTest, RefusesAFolderThatIsNotPrivate)
{
    std::filesystem::create_directories(dir_ / "real");
    std::filesystem::create_symlink(dir_ / "real", dir_ / "tolvo");
    EXPECT_FALSE(server_.Start(socket_, window_));
    EXPECT_EQ(server_.Failure(), "folder not private");
    std::filesystem::remove(dir_ / "tolvo");
    std::filesystem::create_directories(dir_ / "tolvo");
    std::filesystem::permissions(dir_ / "tolvo", std::filesystem::perms::all);
    std::ofstream(socket_) << "stale";
    ASSERT_TRUE(server_.Start(socket_, window_)); // tightened to 0700, stale file replaced
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "tolvo").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A raw client connection to `path`, or -1.
int Connect(const std::string& path)
{
    sockaddr_un address {};
    if (!test::FillSocketAddress(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendBytes(int fd, const std::vector<uint8_t>& bytes, size_t begin, size_t end)
{
    return ::send(fd, bytes.data() + begin, end - begin, MSG_NOSIGNAL) == static_cast<ssize_t>(end - begin);
}

// Idle peers must not hold the server: with a record deadline far longer
// than the test, a server that serves one peer at a time would never reach
// the client behind them.
TEST_F(ControlServerTest, IdleConnectionsDoNotDelayOthers)
{
    ASSERT_TRUE(server_.Start(socket_, window_, 3600 * 1000));
    std::vector<int> idle;
    for (int k = 0; k < 10; ++k) {
        idle.push_back(Connect(socket_));
        ASSERT_GE(idle.back(), 0);
    }
    const ControlRecord show[] = { { WM_SHOWWINDOW, 1, 0 } };
    ASSERT_TRUE(SendControlRecords(socket_, show));
    const std::optional<Message> got = queue_.Wait(20000); // arrival, not timing, is checked
    ASSERT_TRUE(got.has_value()) << "the record waited behind idle connections";
    EXPECT_EQ(got->message, WM_SHOWWINDOW);
    for (int fd : idle)
        ::close(fd);
}

// Records cut across sends are each posted once, when complete.
TEST_F(ControlServerTest, RecordsArrivingInPiecesArePostedExactlyOnce)
{
    ASSERT_TRUE(server_.Start(socket_, window_, 3600 * 1000));
    const std::vector<ControlRecord> records = { { WM_COMMAND, CommandNext, 0 }, { WM_BATTERY_STATUS, 40, 1 },
        { WM_SIGNAL_STATUS, 7, 0 }, { WM_SHOWWINDOW, 1, 0 } };
    std::vector<uint8_t> bytes;
    for (const ControlRecord& r : records) {
        uint8_t one[ControlRecordSize];
        EncodeControlRecord(r, one);
        bytes.insert(bytes.end(), one, one + ControlRecordSize);
    }
    const int fd = Connect(socket_);
    ASSERT_GE(fd, 0);
    // Each piece completes the record named beside it; the next piece is
    // sent only once that record has arrived, so the server reads them apart.
    struct Piece {
        size_t end;
        size_t completes;
    };
    const Piece pieces[] = { { 5, 0 }, { 12, 1 }, { 30, 2 }, { 40, 3 }, { 48, 4 } };
    size_t sent = 0;
    size_t received = 0;
    for (const Piece& piece : pieces) {
        ASSERT_TRUE(SendBytes(fd, bytes, sent, piece.end));
        sent = piece.end;
        for (; received < piece.completes; ++received) {
            const std::optional<Message> got = queue_.Wait(20000);
            ASSERT_TRUE(got.has_value()) << "record " << received;
            EXPECT_EQ(got->message, records[received].message);
            EXPECT_EQ(got->wParam, records[received].wParam);
        }
    }
    // A duplicate would have been posted before this last record.
    const ControlRecord close[] = { { WM_CLOSE, 0, 0 } };
    std::vector<uint8_t> last(ControlRecordSize);
    EncodeControlRecord(close[0], *reinterpret_cast<uint8_t(*)[ControlRecordSize]>(last.data()));
    ASSERT_TRUE(SendBytes(fd, last, 0, last.size()));
    const std::optional<Message> got = queue_.Wait(20000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->message, WM_CLOSE);
    EXPECT_TRUE(queue_.Empty());
    ::close(fd);
}

// Out of descriptors, accept fails with EMFILE and the waiting connection
// keeps the socket readable: the server must take it off the queue (and
// close it) instead of polling it again at once for ever.
TEST_F(ControlServerTest, RunningOutOfDescriptorsDropsTheWaitingPeer)
{
    ASSERT_TRUE(server_.Start(socket_, window_));
    sockaddr_un address {};
    ASSERT_TRUE(test::FillSocketAddress(socket_, address));
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree); // no descriptor can be made now
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const bool connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    pollfd wait { client, POLLIN, 0 };
    const int ready = connected ? ::poll(&wait, 1, 20000) : -1; // arrival of the close, not timing
    char byte = 0;
    const ssize_t got = ready > 0 ? ::recv(client, &byte, 1, 0) : -1;
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ::close(client);
    ASSERT_TRUE(connected);
    EXPECT_EQ(ready, 1) << "the server never took the connection";
    EXPECT_EQ(got, 0);
    // With descriptors back the server serves again.
    const ControlRecord show[] = { { WM_SHOWWINDOW, 1, 0 } };
    ASSERT_TRUE(SendControlRecords(socket_, show));
    const std::optional<Message> message = queue_.Wait(20000);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->message, WM_SHOWWINDOW);
}

} // namespace
