/*
 * Plays the companion's side of the hello notification: a listening Unix stream socket takes the
 * connection, and the bytes read from it must decode to a single control record. The notification
 * is tried before the listener exists and again once it does; the default socket path is compared
 * last, with the runtime folder pointed at the test's own.
 */
#include "device/Companion.h"
#include "platform/ControlSocket.h"
#include "platform/Paths.h"

#include "../support/TestFolders.h"
#include "../support/UnixSocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace tolvo;

namespace {

int Listen(const std::string& path)
{
    sockaddr_un address {};
    if (!test::FillSocketAddress(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed bind or listen closes the socket, so the caller owns a descriptor only when the
    // result is not negative.
    if (fd >= 0
        && (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A fake companion: a listening socket that the notification reaches even
// before it accepts (the connection waits in its backlog).
TEST(Companion, GetsOneHelloRecordWhenItListens)
{
    test::SocketFolder dir { "companion_test" };
    const std::string companion = (dir / "ferrow" / "ctl").string();
    EXPECT_FALSE(NotifyCompanionProgram(companion)); // not running: nothing happens
    ASSERT_TRUE(MakePrivateDirectory((dir / "ferrow").string()));
    const int listener = Listen(companion);
    ASSERT_GE(listener, 0);

    EXPECT_TRUE(NotifyCompanionProgram(companion));
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // Room for two records, so a surplus one would raise the count instead of being cut off.
    std::vector<uint8_t> received(2 * ControlRecordSize);
    size_t used = 0;
    for (ssize_t n; (n = ::read(peer, received.data() + used, received.size() - used)) > 0;)
        used += static_cast<size_t>(n);
    ::close(peer);
    ::close(listener);
    ASSERT_EQ(used, ControlRecordSize);
    EXPECT_EQ(DecodeControlRecord(received.data()), (ControlRecord { WM_COMPANION_HELLO, 0, 0 }));

    test::ScopedEnvironment environment;
    environment.Set("XDG_RUNTIME_DIR", dir.Path().string());
    EXPECT_EQ(CompanionSocketPath(), companion);
}

} // namespace
