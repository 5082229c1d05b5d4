// Feeds arbitrary bytes to the control socket's record parser, and through a
// socket pair to the connection server, checking that only accepted records
// ever reach the window and that nothing crashes or hangs.

#include "platform/ControlSocket.h"
#include "platform/MessageQueue.h"

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

using namespace tolvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t seen = 0;
    const size_t accepted = ParseControlStream(std::span<const uint8_t>(data, size), [&](const ControlRecord& record) {
        if (!IsAcceptedControlRecord(record))
            std::abort();
        ++seen;
    });
    if (accepted != seen || accepted > MaxRecordsPerConnection || accepted > size / ControlRecordSize)
        std::abort();

    // The same bytes as a peer would send them (bounded so a write never blocks).
    static MessageQueue queue;
    static const WindowHandle window = queue.RegisterWindow();
    int pair[2];
    if (size > 4096 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    if (size > 0 && ::write(pair[1], data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(pair[1]);
    const size_t posted = ControlServer::ServeConnection(pair[0], window);
    if (posted != accepted)
        std::abort();
    while (auto message = queue.Peek()) {
        const ControlRecord record { message->message, static_cast<uint32_t>(message->wParam), static_cast<uint32_t>(message->lParam) };
        if (!IsAcceptedControlRecord(record))
            std::abort();
    }
    return 0;
}
