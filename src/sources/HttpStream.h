#pragma once
// HttpStream: the client that fetches an internet radio stream.
//
// It asks an HTTP or HTTPS server for the stream with in-band ICY metadata,
// reads the station's name, genre and web address from the response headers,
// removes the metadata blocks from the audio and posts each new stream title
// to its window. A receiver thread does all network work (libcurl underneath,
// in the network module that the first address loads, sources/NetModule.h:
// name lookup, IPv4 and IPv6, TLS, proxies, at most five redirects) and fills
// a ring of 2048-byte chunks; the playback thread takes bytes out with Read.
//
// How a stream ends: when the server closes it, the stream has ended once
// its chunks are read (EndOfStream). When a station's connection breaks
// (a network error, or silence for the idle time), the receiver connects
// again by itself, a few times at most with a growing pause, and joins the
// new connection's audio to the old one's (StreamSplice) so that nothing
// heard is heard again; the reader only sees a delay. A plain HTTP server's
// broken stream just ends there.
//
// Threads: the main thread sets the address and the configuration and reads
// the station texts and the title; the playback thread calls Connect, Read,
// WaitForChunks and Disconnect; RequestStop may come from any thread at any
// time, without a lock, and ends every wait of the client promptly.
//
// Locks: connectionLock_ (Connect, Disconnect) before chunkLock_ (the chunk
// lists and the receiver's state); textLock_ guards the address, the
// configuration, the station texts and the title, and is taken alone.

#include "platform/Lock.h"
#include "platform/Messages.h"
#include "platform/Thread.h"
#include "sources/IcyMetadata.h"
#include "sources/StreamSplice.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvo {

namespace net {
class Session;
}

inline constexpr uint32_t StreamChunkBytes = 2048;
inline constexpr int32_t DefaultChunkCapacity = 64;
inline constexpr int32_t DefaultChunkPrebuffer = 32;
inline constexpr int32_t MinChunkCount = 2;
// 8 MiB of chunks at most.
inline constexpr int32_t MaxChunkCapacity = 4096;
// Longest address accepted, in characters (shorter than the 260 of a field).
inline constexpr size_t MaxUrlLength = 259;
// Redirects followed within one Connect.
inline constexpr int32_t MaxRedirects = 5;
// Response headers longer than this fail the connection.
inline constexpr size_t MaxResponseHeader = 2047;

struct StreamTimeouts {
    int32_t connectMs = 15000; // name lookup and TCP (and TLS) connection, per attempt
    int32_t idleMs = 5000; // no byte received for this long while waiting for one
    int32_t reconnectPauseMs = 1000; // before the first reconnection; doubled for each next one
};

// Reconnections in a row after broken connections before a station is
// given up; a connection that brought WorthwhileConnectionBytes of audio
// starts the count again.
inline constexpr int32_t MaxReconnects = 3;
inline constexpr uint64_t WorthwhileConnectionBytes = 256 * 1024;
// How many of the last title changes GetStreamTitle(sequence, ...) keeps.
inline constexpr size_t TitleHistory = 16;

struct StreamChunk {
    uint8_t data[StreamChunkBytes];
    uint32_t filled = 0;
    uint32_t readPosition = 0;
};

class HttpStream {
public:
    HttpStream();
    ~HttpStream(); // Disconnect
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    // Notification target of WM_PLAYER_STREAMTITLE (a StreamTitleMessage:
    // the title's sequence number; the text is read with GetStreamTitle).
    void SetWindow(WindowHandle window) { window_.store(window, std::memory_order_relaxed); }
    // A flag that, while set, refuses Connect and ends the receiver (the
    // player's stop request). Set once, before the first Connect; it must
    // outlive the client.
    void SetAbortFlag(const std::atomic<bool>* flag) { abort_ = flag; }

    // Stores the address: "http://" or "https://" (exact case), a host of at
    // most 255 bytes, an optional port 1..65535, then the path. Refused
    // (false, nothing stored) otherwise, or when it is 260 characters or
    // longer, holds a byte below 0x21 or 0x7F, or a character that
    // Windows-1252 cannot represent, or when the network module cannot be
    // loaded.
    bool SetUrl(const char16_t* url);
    std::u16string Url() const;

    // Playback thread. Connects from scratch: new chunks, a new receiver,
    // new headers. True once a server answered 200 (after redirects) with
    // headers of at most 2047 bytes; false on any failure, on RequestStop and
    // while the abort flag is set.
    bool Connect();
    // Any thread. Stops the receiver, frees the chunks, clears the ICY
    // server, stop and end-of-stream flags. The last stream title stays
    // readable until the next Connect (its notification may be read late).
    void Disconnect();
    // Disconnect, then empty the address, the station texts and the title.
    void Clear();
    // Any thread, no lock: asks a Connect in progress, the receiver, Read and
    // WaitForChunks to give up now.
    void RequestStop();

    // Playback thread. Copies `count` bytes; true when all were copied.
    // Waits while the receiver runs; fails once the filled chunks are used up
    // after the receiver ended, and on RequestStop.
    bool Read(void* destination, uint32_t count, uint32_t& copied);
    // Waits until `count` chunks are filled (1), or the receiver ended (1
    // after the server closed the stream, 0 otherwise), or a stop (0).
    int WaitForChunks(int32_t count);

    int32_t FilledChunks();
    // Bytes Read can copy now without waiting.
    uint32_t BufferedBytes();
    // Waits up to `timeoutMs` until that many bytes are buffered; returns
    // early (false) when the receiver has ended or on a stop.
    bool WaitForBytes(uint32_t bytes, uint32_t timeoutMs);
    // capacity × 2048 and filled × 2048 bytes; both 0 while no receiver runs.
    void GetFill(uint32_t& capacityBytes, uint32_t& filledBytes);
    bool ReceiverRunning();
    // The server closed the stream (not a failure or a stop).
    bool EndOfStream() const { return endOfStream_.load(std::memory_order_relaxed); }
    // The last response carried station headers.
    bool IsIcyServer() const { return icyServer_.load(std::memory_order_relaxed); }

    // Refused while connected and below 2; values above 4096 are lowered to
    // it. A prebuffer above the new capacity is lowered to it.
    bool SetCapacity(int32_t chunks);
    // Refused above the capacity or below 2.
    bool SetPrebuffer(int32_t chunks);
    int32_t Capacity() const { return capacity_.load(std::memory_order_relaxed); }
    int32_t Prebuffer() const { return prebuffer_.load(std::memory_order_relaxed); }

    // The proxy: host[:port], with or without "http://". An address with a
    // byte below 0x21, 0x7F, or a character Windows-1252 lacks is refused.
    bool SetProxy(bool on, const char16_t* address);
    void GetProxy(bool& on, std::u16string& address) const;
    // CR, LF and NUL are removed; at most 259 characters are kept.
    void SetUserAgent(const char16_t* agent);
    std::u16string UserAgent() const;
    void SetTimeouts(const StreamTimeouts& timeouts);

    // Copies the non-empty station texts (absent pointers are skipped, the
    // others emptied first); false when all three are empty.
    bool GetStationInfo(std::u16string* name, std::u16string* genre, std::u16string* url) const;
    // The title of the audio being read: an in-band title takes effect once
    // Read has handed on the audio that came before it (so that a player
    // shows it with its song, not when it arrived in the buffer ahead).
    // False when there is none.
    bool GetStreamTitle(std::u16string& title) const;
    // The title that change `sequence` (a StreamTitleMessage's)
    // brought, while it is among the last TitleHistory changes: a reader
    // that handles its notices late still sees every title in turn. False
    // when it is no longer kept.
    bool GetStreamTitle(uint32_t sequence, std::u16string& title) const;
    // Any thread: a title found in the stream itself (the comments of an Ogg
    // stream) replaces the current one; a change is posted like an in-band
    // title. Cut to 259 characters.
    void PublishStreamTitle(const std::u16string& title);
    // Counts the title changes since the client was made (the sequence posted).
    uint32_t TitleSequence() const;
    // Stores `name` as the station name when the server sent none.
    void SetStationNameIfEmpty(const char16_t* name);

private:
    friend class ReceiverSink;
    struct Settings;

    bool StartSession();
    bool Stopping() const;
    uint32_t BufferedBytes(const std::unique_lock<CountedLock>& chunkGuard) const;
    bool AllocateChunks();
    void FreeChunks();
    void CloseConnection(const LockGuard& connectionHeld);
    void ReceiverMain(std::shared_ptr<const Settings> settings);
    std::shared_ptr<const Settings> SnapshotSettings() const;

    // Receiver thread, from the transfer's callbacks.
    void AcceptResponse(const char* header, size_t length);
    bool StoreBody(const uint8_t* data, size_t length);
    bool StoreAudio(const uint8_t* audio, size_t length);
    bool TakeFreeChunk();
    void PublishFilledChunk();
    // Receiver thread, between connections.
    bool ReconnectAfterBreak(int32_t& reconnects, uint64_t audioBytes, const StreamTimeouts& timeouts);
    bool PauseUnlessStopped(int32_t ms);
    void FinishReceiver(bool closedByServer);
    void OnMetadataBlock(const uint8_t* block, size_t length);
    // Reader: the titles whose audio position `readAudio` has reached.
    void TakeEffect(uint64_t readAudio);

    // Made by the first SetUrl and kept; RequestStop wakes its transfer.
    std::atomic<net::Session*> session_ { nullptr };
    std::atomic<WindowHandle> window_ { NoWindow };
    const std::atomic<bool>* abort_ = nullptr;
    std::atomic<bool> stop_ { false };
    std::atomic<bool> endOfStream_ { false };
    std::atomic<bool> icyServer_ { false };
    std::atomic<int32_t> capacity_ { DefaultChunkCapacity };
    std::atomic<int32_t> prebuffer_ { DefaultChunkPrebuffer };

    CountedLock connectionLock_;
    Thread receiver_; // under connectionLock_

    // Under chunkLock_.
    CountedLock chunkLock_;
    std::condition_variable_any changed_; // any change of the lists or the receiver's state
    std::unique_ptr<StreamChunk[]> chunks_;
    int32_t chunkCount_ = 0;
    std::deque<StreamChunk*> free_;
    std::deque<StreamChunk*> filled_;
    bool receiverEnded_ = true;
    bool connected_ = false;
    int32_t readerWants_ = 1; // filled chunks a waiting reader needs before it is woken

    // Receiver thread only.
    StreamChunk* current_ = nullptr;
    IcyStripper stripper_;
    StreamSplice splice_;
    std::vector<uint8_t> scratch_; // a received piece while a splice searches
    uint64_t connectionAudio_ = 0; // audio bytes of the current connection
    uint64_t storedAudio_ = 0; // audio bytes stored since Connect

    // Under chunkLock_: audio bytes Read has handed on since Connect.
    uint64_t readAudio_ = 0;

    // Under textLock_.
    mutable std::mutex textLock_;
    std::u16string url_;
    std::u16string proxy_;
    bool proxyOn_ = false;
    std::u16string userAgent_ = u"Unknown";
    StreamTimeouts timeouts_;
    std::u16string stationName_;
    std::u16string genre_;
    std::u16string stationUrl_;
    std::u16string title_;
    uint32_t titleSequence_ = 0;
    // The last TitleHistory titles posted, oldest first.
    struct PostedTitle {
        uint32_t sequence;
        std::u16string text;
    };
    std::deque<PostedTitle> postedTitles_;
    // In-band titles that wait for their audio: where they stood in the
    // audio (bytes since Connect), oldest first. An empty text clears.
    struct PendingTitle {
        uint64_t position;
        std::u16string text;
    };
    std::deque<PendingTitle> pendingTitles_;
};

} // namespace tolvo
