#pragma once
// A scripted TCP server on 127.0.0.1 with an ephemeral port, for tests of
// network clients. Each accepted connection runs the script on the server's
// own thread, one connection at a time: read the request, then send, stall,
// trickle or close as the test wants. Every wait of a script ends when the
// server is shut down, so a test never waits for a script that has nothing
// left to say.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvo::test {

class LoopbackServer {
public:
    class Connection {
    public:
        Connection(LoopbackServer& server, int fd, int index)
            : server_(server)
            , fd_(fd)
            , index_(index)
        {
        }
        int Index() const { return index_; }

        // Reads up to the blank line that ends the request header; the
        // request is also recorded for the test. Empty when the peer left.
        std::string ReadRequest()
        {
            std::string request;
            char byte = 0;
            while (request.find("\r\n\r\n") == std::string::npos) {
                if (!WaitReadable())
                    return {};
                if (recv(fd_, &byte, 1, 0) != 1)
                    return {};
                request.push_back(byte);
            }
            server_.Record(request);
            return request;
        }
        // False when the peer has gone.
        bool Send(std::string_view bytes)
        {
            while (!bytes.empty()) {
                const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent <= 0)
                    return false;
                bytes.remove_prefix(static_cast<size_t>(sent));
            }
            return true;
        }
        bool Send(const std::vector<uint8_t>& bytes)
        {
            return Send(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        // Sends `bytes` one byte each `interval` until done, the peer leaves
        // or the server shuts down.
        void Trickle(std::string_view bytes, std::chrono::milliseconds interval)
        {
            for (char c : bytes) {
                if (!Send(std::string_view(&c, 1)) || server_.WaitForShutdown(interval))
                    return;
            }
        }
        // Holds the connection open, silent, until the peer leaves or the
        // server shuts down.
        void Stall()
        {
            char byte = 0;
            while (!server_.shutdown_.load()) {
                if (WaitReadable() && recv(fd_, &byte, 1, MSG_PEEK) <= 0)
                    return;
            }
        }

    private:
        // Waits in short steps until readable; false on shutdown.
        bool WaitReadable()
        {
            pollfd entry { fd_, POLLIN, 0 };
            while (!server_.shutdown_.load()) {
                if (poll(&entry, 1, 20) > 0)
                    return true;
            }
            return false;
        }

        LoopbackServer& server_;
        int fd_;
        int index_;
    };

    using Script = std::function<void(Connection&)>;

    explicit LoopbackServer(Script script)
        : script_(std::move(script))
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t size = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackServer() { Shutdown(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Url(std::string_view path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    std::u16string WideUrl(std::string_view path = "/") const
    {
        const std::string url = Url(path);
        return std::u16string(url.begin(), url.end());
    }

    std::vector<std::string> Requests()
    {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    // Waits until `count` requests have arrived (or the server shut down).
    void WaitForRequests(size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return requests_.size() >= count || shutdown_.load(); });
    }

    void Shutdown()
    {
        {
            std::lock_guard guard(mutex_);
            shutdown_.store(true);
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            close(listener_);
        listener_ = -1;
    }

private:
    void Serve()
    {
        pollfd entry { listener_, POLLIN, 0 };
        for (int index = 0; !shutdown_.load();) {
            if (poll(&entry, 1, 20) <= 0)
                continue;
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Connection connection(*this, fd, index++);
            script_(connection);
            close(fd);
        }
    }
    void Record(const std::string& request)
    {
        {
            std::lock_guard guard(mutex_);
            requests_.push_back(request);
        }
        changed_.notify_all();
    }
    // True when the server shut down within `interval`.
    bool WaitForShutdown(std::chrono::milliseconds interval)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, interval, [&] { return shutdown_.load(); });
    }

    Script script_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> shutdown_ { false };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
};

} // namespace tolvo::test
