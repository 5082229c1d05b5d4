// Feeds arbitrary bytes to the control socket's record parser, through a
// socket pair to the connection server and in pieces to a connection's
// record stream, checking that only accepted records ever reach the window,
// the same ones each way, and that nothing crashes or hangs.

#include "platform/ControlSocket.h"
#include "platform/MessageQueue.h"

#include <algorithm>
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
        const ControlRecord record = ControlRecord::Of(message->message, { message->wParam, message->lParam });
        if (!IsAcceptedControlRecord(record))
            std::abort();
    }

    // The same bytes fed in pieces, as separate sends arrive: the pieces'
    // sizes come from the bytes themselves. The records posted must not
    // depend on where the stream was cut.
    ControlStream stream(window);
    size_t at = 0;
    while (at < size) {
        const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 29);
        stream.Feed(std::span<const uint8_t>(data + at, piece));
        at += piece;
    }
    if (stream.Posted() != accepted)
        std::abort();
    while (queue.Peek()) {}
    return 0;
}
