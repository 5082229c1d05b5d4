#pragma once
// The network module: the part of the stream client that links libcurl (and
// with it TLS, name lookup and the rest of its chain). It is a module of our
// own, loaded with dlopen when the first stream address is used, so that a
// process that opens no URL maps none of those libraries.
//
// The module runs one HTTP(S) transfer at a time for a stream client and
// fetches playlists; everything the stream client does with the bytes (the
// ICY stripping, the chunks, the reconnections) stays in sources/.
//
// Threads: a Session's Run on the receiver thread, its Wake from any thread;
// Fetch on any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvo::net {

// How one transfer ended.
enum class TransferEnd {
    Closed, // the server closed an accepted stream
    Broken, // the network failed, or the peer fell silent for the idle time
    Refused, // the answer was not a stream to play
    Stopped, // the sink asked to stop
    Redirected, // the answer named another address
};

struct TransferRequest {
    std::string url;
    std::string proxy; // empty: no proxy (the environment's are ignored too)
    std::string userAgent;
    int32_t connectMs = 15000; // name lookup and connection
    int32_t idleMs = 5000; // no byte received for this long, once connected
    size_t maxHeader = 2047; // a longer response header refuses the answer
};

// What a transfer hands on, on the receiver thread.
class TransferSink {
public:
    // Polled while the transfer waits (Session::Wake makes it look at once).
    virtual bool Stopping() const = 0;
    // The header of a 200 answer, status line to blank line.
    virtual void Accept(const char* header, size_t length) = 0;
    // Body bytes of the accepted answer; false stops the transfer.
    virtual bool Body(const uint8_t* data, size_t length) = 0;

protected:
    ~TransferSink() = default;
};

// The connection machinery of one stream client.
class Session {
public:
    virtual ~Session() = default;
    // Runs one transfer to its end. A redirect is not followed: its target,
    // resolved against the request's address, goes to `redirect`.
    virtual TransferEnd Run(const TransferRequest& request, TransferSink& sink, std::string& redirect) = 0;
    // Any thread: ends the transfer's current wait at once.
    virtual void Wake() = 0;
};

inline constexpr uint32_t ModuleVersion = 1;

// The record the module's one export gives.
struct Module {
    uint32_t version; // ModuleVersion
    uint32_t size; // sizeof(Module)
    // A new session; null when the network library cannot start.
    Session* (*createSession)();
    // GET `url` (http or https, five redirects at most, the usual time-outs)
    // into `text`: true for a 200 answer of at most `maxBytes`. `abort`, when
    // given, ends the fetch when set.
    bool (*fetch)(const char* url, size_t maxBytes, const std::atomic<bool>* abort, std::string& text);
};

// The module's export.
inline constexpr const char* ModuleSymbol = "tolvoNetModule";
// Its file: beside the program (a build folder), else in the installed
// library folder relative to the program.
inline constexpr const char* ModuleFile = "tolvo-net.so";

// The module, loaded on the first call (any thread) and kept for the life
// of the process; null when it cannot be loaded (the reason is logged).
const Module* LoadModule();

} // namespace tolvo::net
