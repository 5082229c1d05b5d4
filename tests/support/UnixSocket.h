#pragma once
// Unix socket addresses for the tests' own peers. A path that does not fit
// sun_path fails the test, naming the cause, rather than being cut into
// another path.
//
// Header-only; include as "../support/UnixSocket.h".

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace tolvo::test {

inline bool FillSocketAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        ADD_FAILURE() << "socket path too long (" << path.size() << " bytes, at most " << sizeof address.sun_path - 1
                      << "): " << path;
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

} // namespace tolvo::test
