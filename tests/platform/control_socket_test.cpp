#include "platform/ControlSocket.h"
#include "platform/MessageQueue.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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
        seen.push_back({ m->message, static_cast<uint32_t>(m->wParam), static_cast<uint32_t>(m->lParam) });
    return seen;
}

TEST(ControlRecords, OnlyTheExternalMessagesAreAccepted)
{
    struct Case {
        ControlRecord record;
        bool accepted;
    };
    const Case cases[] = {
        { { WM_COMMAND, 101, 0 }, true }, { { WM_COMMAND, 102, 0 }, true }, { { WM_COMMAND, 103, 0 }, true },
        { { WM_COMMAND, 100, 0 }, false }, { { WM_COMMAND, 104, 0 }, false },
        { { 0x8003, 80, 1 }, true }, { { 0x800A, 3, 0 }, true }, { { 0x8013, 0, 0 }, true },
        { { 0x801E, 0, 0 }, true }, { { 0x801F, 1, 0 }, true }, { { 0x8020, 2, 0 }, true },
        { { WM_SHOWWINDOW, 1, 0 }, true }, { { WM_SHOWWINDOW, 0, 0 }, false }, { { WM_CLOSE, 0, 0 }, true },
        { { WM_QUIT, 0, 0 }, false }, { { WM_DESTROY, 0, 0 }, false }, { { 0x8004, 0, 0 }, false },
        { { WM_PLAYER_STATE, 0, 0 }, false }, { { WM_KEYDOWN, 0x73, 0 }, false }, { { 0x8028, 0, 0 }, false },
        { { 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF }, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAcceptedControlRecord(c.record), c.accepted) << std::hex << c.record.message << " " << c.record.wParam;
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
    std::vector<uint8_t> bytes = Bytes({ { WM_COMMAND, 101, 0 }, { WM_QUIT, 0, 0 }, { 0x8003, 55, 1 },
        { WM_COMMAND, 7, 0 }, { 0x800A, 4, 0 } });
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
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd >= 0 && (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)) {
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
    test::TempFolder dir_ { "control_test" };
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

TEST_F(ControlServerTest, AnotherUserCannotConnect)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(server_.Start(socket_, window_));
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const ControlRecord quit[] = { { WM_CLOSE, 0, 0 } };
        ::_exit(SendControlRecords(socket_, quit) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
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
            ::_exit(2);
        // The connection and its record wait in the backlog until accepted.
        const ControlRecord next[] = { { WM_COMMAND, CommandNext, 0 } };
        ::_exit(SendControlRecords(open, next) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not connect";
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(ControlServer::ServeConnection(peer, window_), 0u);
    ::close(listener);
    EXPECT_TRUE(queue_.Empty());
}

TEST_F(ControlServerTest, RefusesAFolderThatIsNotPrivate)
{
    std::filesystem::create_directories(dir_ / "real");
    std::filesystem::create_symlink(dir_ / "real", dir_ / "tolvo");
    EXPECT_FALSE(server_.Start(socket_, window_));
    std::filesystem::remove(dir_ / "tolvo");
    std::filesystem::create_directories(dir_ / "tolvo");
    std::filesystem::permissions(dir_ / "tolvo", std::filesystem::perms::all);
    std::ofstream(socket_) << "stale";
    ASSERT_TRUE(server_.Start(socket_, window_)); // tightened to 0700, stale file replaced
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "tolvo").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ControlServerTest, InstanceLockIsExclusive)
{
    const std::string lock = (dir_ / "tolvo" / "lock").string();
    InstanceLock first;
    ASSERT_TRUE(first.Acquire(lock));
    InstanceLock second;
    EXPECT_FALSE(second.Acquire(lock));
    EXPECT_TRUE(second.HeldElsewhere());
    first.Release();
    EXPECT_TRUE(second.Acquire(lock));
}

} // namespace
