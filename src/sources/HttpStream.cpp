#include "sources/HttpStream.h"

#include "platform/CodePage.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <new>
#include <string_view>

namespace tolvo {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Receiver wakes at least this often to look at the stop flags and time-outs.
constexpr int PollStepMs = 200;
// Read and WaitForChunks re-check the abort flag this often (RequestStop
// wakes them at once).
constexpr auto AbortCheckStep = std::chrono::milliseconds(100);

bool StartCurl()
{
    static const bool started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return started;
}

bool IsDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ValidPort(std::string_view port)
{
    if (!IsDigits(port) || port.size() > 5)
        return false;
    uint32_t value = 0;
    for (char c : port)
        value = value * 10 + static_cast<uint32_t>(c - '0');
    return value >= 1 && value <= 65535;
}

// host[:port] or [v6-address][:port], optionally after "user@": the host
// non-empty and at most 255 bytes, the port 1..65535.
bool ValidAuthority(std::string_view authority)
{
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return false;
            hasPort = true;
            port = rest.substr(1);
        }
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            hasPort = true;
        }
    }
    if (host.empty() || host.size() > 255)
        return false;
    return !hasPort || ValidPort(port);
}

std::string_view AuthorityOf(std::string_view rest)
{
    return rest.substr(0, rest.find_first_of("/?#"));
}

bool ValidStreamUrl(std::string_view url)
{
    for (std::string_view scheme : { "http://", "https://" }) {
        if (url.starts_with(scheme))
            return ValidAuthority(AuthorityOf(url.substr(scheme.size())));
    }
    return false;
}

bool ValidProxyAddress(std::string_view address)
{
    if (address.starts_with("http://"))
        address.remove_prefix(7);
    return ValidAuthority(AuthorityOf(address));
}

// Text that goes into a request line: converted to Windows-1252 without
// loss, shorter than a 260-character field, and without control bytes,
// spaces or DEL (which would change or split the request).
bool ToRequestText(const char16_t* text, std::string& out)
{
    if (text == nullptr)
        return false;
    char bytes[MaxUrlLength + 2];
    const AnsiConversion conversion = WideToAnsi(text, bytes, sizeof bytes);
    if (conversion.unmappable != 0 || conversion.truncated || conversion.length > MaxUrlLength)
        return false;
    const std::string_view view(bytes, conversion.length);
    if (std::any_of(view.begin(), view.end(), [](char c) {
            const auto byte = static_cast<uint8_t>(c);
            return byte < 0x21 || byte == 0x7F;
        }))
        return false;
    out.assign(view);
    return true;
}

bool IsStatusLine(std::string_view line)
{
    return line.starts_with("HTTP/") || line.starts_with("ICY ");
}

bool IsRedirect(long code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Redirect targets are held to the rules of a stream address: http or
// https, a valid host and port, no spaces or control bytes.
bool UsableRedirect(const std::string& url)
{
    return ValidStreamUrl(url) && std::none_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<uint8_t>(c);
        return byte < 0x21 || byte == 0x7F;
    });
}

// Failures of the network itself, after which a station is worth another
// try; anything else (a refused answer, a bad address) will not get better.
bool IsNetworkBreak(CURLcode result)
{
    switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
        return true;
    default:
        return false;
    }
}

// Longest redirect address followed.
constexpr size_t MaxRedirectLength = 2048;

// The value of the first header line of that name (case-insensitive), its
// surrounding spaces dropped.
std::string HeaderValue(std::string_view header, std::string_view name)
{
    for (size_t line = 0; line < header.size();) {
        const size_t end = std::min(header.find('\n', line), header.size());
        std::string_view text = header.substr(line, end - line);
        if (text.size() >= name.size()
            && std::equal(name.begin(), name.end(), text.begin(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); })) {
            text.remove_prefix(name.size());
            const size_t first = text.find_first_not_of(" \t");
            const size_t last = text.find_last_not_of(" \t\r");
            return first == std::string_view::npos ? std::string() : std::string(text.substr(first, last - first + 1));
        }
        line = end + 1;
    }
    return {};
}

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// `reference` (absolute, scheme-relative or relative) resolved against
// `base`, as a browser would; false when it gives no usable address.
bool ResolveAgainst(const std::string& base, const std::string& reference, std::string& resolved)
{
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url || reference.empty() || reference.size() > MaxRedirectLength
        || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), CURLU_URLENCODE) != CURLUE_OK)
        return false;
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr)
        return false;
    resolved = text;
    curl_free(text);
    return resolved.size() <= MaxRedirectLength;
}

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

// What one connection uses, copied from the client when it starts.
struct HttpStream::Settings {
    std::string url;
    std::string proxy; // empty: no proxy
    std::string userAgent;
    StreamTimeouts timeouts;
};

// How one transfer ended.
enum class TransferEnd {
    Closed,  // the server closed an accepted stream
    Broken,  // the network failed, or the peer fell silent
    Refused, // the answer was not a stream to play
    Stopped, // a stop was asked for
    Redirected, // the answer named another address (Redirect())
};


// One HTTP transfer on the receiver thread: libcurl's handle, the callbacks
// that hand headers and body to the client, and the time-out of a silent peer.
class StreamTransfer {
public:
    StreamTransfer(HttpStream& stream, const HttpStream::Settings& settings, const std::string& url)
        : stream_(stream)
        , settings_(settings)
        , url_(url)
    {
    }

    // The address a redirect named, resolved against the one asked for.
    const std::string& Redirect() const { return redirect_; }

    // Runs the transfer to its end.
    TransferEnd Run()
    {
        std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
        std::unique_ptr<curl_slist, CurlListDeleter> headers(curl_slist_append(nullptr, "Icy-MetaData:1"));
        std::unique_ptr<curl_slist, CurlListDeleter> aliases(curl_slist_append(nullptr, "ICY 200 OK"));
        if (!easy || !headers || !aliases)
            return TransferEnd::Refused;
        easy_ = easy.get();
        if (!Configure(headers.get(), aliases.get()))
            return TransferEnd::Refused;
        auto* multi = static_cast<CURLM*>(stream_.multi_);
        if (curl_multi_add_handle(multi, easy_) != CURLM_OK)
            return TransferEnd::Refused;
        const TransferEnd end = Pump(multi);
        curl_multi_remove_handle(multi, easy_);
        if (stream_.Stopping())
            return TransferEnd::Stopped;
        if (!redirect_.empty())
            return TransferEnd::Redirected;
        if (failed_)
            return TransferEnd::Refused;
        if (end == TransferEnd::Closed && !accepted_)
            return TransferEnd::Refused;
        return end;
    }

private:
    bool Configure(curl_slist* headers, curl_slist* aliases)
    {
        const auto& t = settings_.timeouts;
        bool ok = true;
        auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy_, option, value) == CURLE_OK; };
        set(CURLOPT_URL, url_.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed by the receiver, as soon as their header
        // is in: a server that keeps the connection open after its answer
        // is not waited for.
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connectMs));
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
        set(CURLOPT_HTTPHEADER, headers);
        set(CURLOPT_HTTP200ALIASES, aliases);
        set(CURLOPT_USERAGENT, settings_.userAgent.c_str());
        // An empty proxy also keeps the environment's proxy variables out:
        // the client's own setting is the one that counts.
        set(CURLOPT_PROXY, settings_.proxy.c_str());
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_HEADERFUNCTION, &StreamTransfer::HeaderCallback);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &StreamTransfer::WriteCallback);
        set(CURLOPT_WRITEDATA, this);
        set(CURLOPT_PREREQFUNCTION, &StreamTransfer::PrereqCallback);
        set(CURLOPT_PREREQDATA, this);
        return ok;
    }

    // Drives the transfer until it ends, fails, stalls or is stopped.
    TransferEnd Pump(CURLM* multi)
    {
        for (;;) {
            if (stream_.Stopping())
                return TransferEnd::Stopped;
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                return TransferEnd::Refused;
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE) {
                    const CURLcode result = message->data.result;
                    // A body cut short of its announced length is a close too.
                    if (result == CURLE_OK || result == CURLE_PARTIAL_FILE)
                        return TransferEnd::Closed;
                    return IsNetworkBreak(result) ? TransferEnd::Broken : TransferEnd::Refused;
                }
            }
            if (running == 0)
                return TransferEnd::Refused;
            if (Silent())
                return TransferEnd::Broken;
            curl_multi_poll(multi, nullptr, 0, PollStepMs, nullptr);
        }
    }

    // Once connected, no byte for the idle time ends the transfer.
    bool Silent() const
    {
        return waitingForPeer_
            && SteadyClock::now() - lastActivity_ > std::chrono::milliseconds(settings_.timeouts.idleMs);
    }

    void Heard() { lastActivity_ = SteadyClock::now(); }

    static int PrereqCallback(void* self, char*, char*, int, int)
    {
        auto* transfer = static_cast<StreamTransfer*>(self);
        transfer->waitingForPeer_ = true;
        transfer->Heard();
        return CURL_PREREQFUNC_OK;
    }

    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self)
    {
        return static_cast<StreamTransfer*>(self)->OnHeader(std::string_view(data, size * count));
    }

    static size_t WriteCallback(char* data, size_t size, size_t count, void* self)
    {
        return static_cast<StreamTransfer*>(self)->OnBody(reinterpret_cast<const uint8_t*>(data), size * count);
    }

    // Collects one response's header; at its end either lets libcurl follow
    // a redirect or accepts a 200 answer. Returning less than the line's
    // length aborts the transfer.
    size_t OnHeader(std::string_view line)
    {
        Heard();
        if (IsStatusLine(line)) {
            header_.clear();
            bodyAllowed_ = false;
        }
        if (header_.size() + line.size() > MaxResponseHeader) {
            failed_ = true;
            return 0;
        }
        header_.append(line);
        if (line != "\r\n" && line != "\n")
            return line.size();
        long code = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        const std::string location = IsRedirect(code) ? HeaderValue(header_, "location:") : std::string();
        if (!location.empty()) {
            if (!ResolveAgainst(url_, location, redirect_))
                failed_ = true;
            return 0; // this answer has said all it had to
        }
        if (code != 200 || accepted_) {
            failed_ = true;
            return 0;
        }
        accepted_ = true;
        bodyAllowed_ = true;
        stream_.AcceptResponse(header_.data(), header_.size());
        return line.size();
    }

    size_t OnBody(const uint8_t* data, size_t length)
    {
        if (!bodyAllowed_)
            return length; // the body of a redirect
        if (!stream_.StoreBody(data, length))
            return 0;
        Heard(); // a wait for a free chunk is not the peer's silence
        return length;
    }

    HttpStream& stream_;
    const HttpStream::Settings& settings_;
    const std::string& url_;
    CURL* easy_ = nullptr;
    std::string header_;
    std::string redirect_;
    bool bodyAllowed_ = false;
    bool accepted_ = false;
    bool failed_ = false;
    bool waitingForPeer_ = false;
    SteadyClock::time_point lastActivity_ = SteadyClock::now();
};

HttpStream::HttpStream()
    : ready_(StartCurl())
{
    if (ready_)
        multi_ = curl_multi_init();
    stripper_.SetBlockHandler([this](const uint8_t* block, size_t length) { OnMetadataBlock(block, length); });
}

HttpStream::~HttpStream()
{
    Disconnect();
    if (multi_ != nullptr)
        curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

bool HttpStream::Stopping() const
{
    return stop_.load() || (abort_ != nullptr && abort_->load());
}

bool HttpStream::SetUrl(const char16_t* url)
{
    std::string bytes;
    if (!ready_ || multi_ == nullptr || !ToRequestText(url, bytes) || !ValidStreamUrl(bytes))
        return false;
    std::lock_guard guard(textLock_);
    url_ = url;
    return true;
}

std::u16string HttpStream::Url() const
{
    std::lock_guard guard(textLock_);
    return url_;
}

bool HttpStream::SetProxy(bool on, const char16_t* address)
{
    std::string bytes;
    const std::u16string_view text = address == nullptr ? u"" : address;
    if (!text.empty() && (!ToRequestText(address, bytes) || !ValidProxyAddress(bytes)))
        return false;
    std::lock_guard guard(textLock_);
    proxyOn_ = on;
    proxy_ = text;
    return true;
}

void HttpStream::GetProxy(bool& on, std::u16string& address) const
{
    std::lock_guard guard(textLock_);
    on = proxyOn_;
    address = proxy_;
}

void HttpStream::SetUserAgent(const char16_t* agent)
{
    std::u16string cleaned;
    for (const char16_t* c = agent; c != nullptr && *c != u'\0' && cleaned.size() < MaxUrlLength; ++c) {
        if (*c != u'\r' && *c != u'\n')
            cleaned.push_back(*c);
    }
    std::lock_guard guard(textLock_);
    userAgent_ = cleaned;
}

std::u16string HttpStream::UserAgent() const
{
    std::lock_guard guard(textLock_);
    return userAgent_;
}

void HttpStream::SetTimeouts(const StreamTimeouts& timeouts)
{
    std::lock_guard guard(textLock_);
    timeouts_ = timeouts;
}

std::shared_ptr<const HttpStream::Settings> HttpStream::SnapshotSettings() const
{
    auto settings = std::make_shared<Settings>();
    std::lock_guard guard(textLock_);
    std::string bytes;
    if (ToRequestText(url_.c_str(), bytes))
        settings->url = bytes;
    if (proxyOn_ && ToRequestText(proxy_.c_str(), bytes))
        settings->proxy = bytes;
    char agent[MaxUrlLength + 1];
    // Characters the code page lacks become '?'; the header stays one line.
    settings->userAgent.assign(agent, WideToAnsi(userAgent_.c_str(), agent, sizeof agent).length);
    settings->timeouts = timeouts_;
    return settings;
}

bool HttpStream::SetCapacity(int32_t chunks)
{
    LockGuard guard(chunkLock_);
    if (chunks_ != nullptr || chunks < MinChunkCount)
        return false;
    chunks = std::min(chunks, MaxChunkCapacity);
    capacity_.store(chunks);
    if (prebuffer_.load() > chunks)
        prebuffer_.store(chunks);
    return true;
}

bool HttpStream::SetPrebuffer(int32_t chunks)
{
    if (chunks < MinChunkCount || chunks > capacity_.load())
        return false;
    prebuffer_.store(chunks);
    return true;
}

bool HttpStream::AllocateChunks()
{
    LockGuard guard(chunkLock_);
    const int32_t count = capacity_.load();
    chunks_.reset(new (std::nothrow) StreamChunk[static_cast<size_t>(count)]);
    if (chunks_ == nullptr)
        return false;
    chunkCount_ = count;
    free_.clear();
    filled_.clear();
    for (int32_t i = 0; i < count; ++i)
        free_.push_back(&chunks_[static_cast<size_t>(i)]);
    changed_.notify_all();
    return true;
}

void HttpStream::FreeChunks()
{
    LockGuard guard(chunkLock_);
    free_.clear();
    filled_.clear();
    chunks_.reset();
    chunkCount_ = 0;
    current_ = nullptr;
    changed_.notify_all();
}

bool HttpStream::Connect()
{
    if (!ready_ || multi_ == nullptr)
        return false;
    LockGuard connection(connectionLock_);
    DisconnectLocked();
    // Cleared only here, under the connection lock; a stop that arrives from
    // now on is seen by the receiver, one that came before by the abort flag.
    stop_.store(false);
    if (Stopping())
        return false;
    std::shared_ptr<const Settings> settings = SnapshotSettings();
    if (settings->url.empty() || !AllocateChunks())
        return false;
    {
        LockGuard guard(chunkLock_);
        receiverEnded_ = false;
        connected_ = false;
    }
    splice_.Reset(); // a new stream: nothing of the last one is looked for
    storedAudio_ = 0;
    {
        std::lock_guard guard(textLock_);
        title_.clear();
    }
    receiver_ = Thread([this, settings] { ReceiverMain(settings); });
    bool connected = false;
    {
        std::unique_lock lock(chunkLock_);
        changed_.wait(lock, [this] { return connected_ || receiverEnded_; });
        connected = connected_;
    }
    if (!connected)
        DisconnectLocked();
    return connected;
}

void HttpStream::RequestStop()
{
    stop_.store(true);
    if (multi_ != nullptr)
        curl_multi_wakeup(static_cast<CURLM*>(multi_));
    LockGuard guard(chunkLock_);
    changed_.notify_all();
}

void HttpStream::Disconnect()
{
    LockGuard connection(connectionLock_);
    DisconnectLocked();
}

void HttpStream::DisconnectLocked()
{
    if (receiver_.Running()) {
        RequestStop();
        receiver_.Join();
        receiver_ = Thread();
    }
    FreeChunks();
    {
        LockGuard guard(chunkLock_);
        receiverEnded_ = true;
        connected_ = false;
        readAudio_ = 0;
    }
    icyServer_.store(false);
    stop_.store(false);
    endOfStream_.store(false);
    // The last title stays until the next connection: the window may read
    // it after the stream has ended, when its notification comes.
    std::lock_guard guard(textLock_);
    pendingTitles_.clear();
}

void HttpStream::Clear()
{
    Disconnect();
    std::lock_guard guard(textLock_);
    title_.clear();
    url_.clear();
    stationName_.clear();
    genre_.clear();
    stationUrl_.clear();
}

void HttpStream::ReceiverMain(std::shared_ptr<const Settings> settings)
{
    int32_t reconnects = 0;
    int32_t redirects = 0;
    std::string url = settings->url;
    for (;;) {
        connectionAudio_ = 0;
        StreamTransfer transfer(*this, *settings, url);
        const TransferEnd end = transfer.Run();
        if (end == TransferEnd::Redirected) {
            if (++redirects > MaxRedirects || !UsableRedirect(transfer.Redirect())) {
                FinishReceiver(false);
                return;
            }
            url = transfer.Redirect();
            continue;
        }
        // A reconnection asks the address the listener gave again.
        url = settings->url;
        redirects = 0;
        splice_.Finish([this](const uint8_t* audio, size_t length) { StoreAudio(audio, length); });
        if (end != TransferEnd::Broken || !ReconnectAfterBreak(reconnects, connectionAudio_, settings->timeouts)) {
            FinishReceiver(end == TransferEnd::Closed);
            return;
        }
    }
}

// A station's connection broke: true once it is worth connecting again
// (after the pause), false when the stream is given up or stopped.
bool HttpStream::ReconnectAfterBreak(int32_t& reconnects, uint64_t audioBytes, const StreamTimeouts& timeouts)
{
    {
        LockGuard guard(chunkLock_);
        if (!connected_)
            return false; // the first connection never answered: Connect fails
    }
    if (!icyServer_.load())
        return false;
    if (audioBytes >= WorthwhileConnectionBytes)
        reconnects = 0;
    if (++reconnects > MaxReconnects)
        return false;
    const int64_t pause = int64_t(timeouts.reconnectPauseMs) << (reconnects - 1);
    if (!PauseUnlessStopped(static_cast<int32_t>(std::min<int64_t>(pause, INT32_MAX))))
        return false;
    splice_.StartSearch(SteadyClock::now());
    return true;
}

// Waits `ms`; false when a stop came first.
bool HttpStream::PauseUnlessStopped(int32_t ms)
{
    std::unique_lock lock(chunkLock_);
    const auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (!Stopping()) {
        if (changed_.wait_until(lock, std::min(until, SteadyClock::now() + AbortCheckStep)) == std::cv_status::timeout
            && SteadyClock::now() >= until)
            return true;
    }
    return false;
}

void HttpStream::AcceptResponse(const char* header, size_t length)
{
    IcyHeaders icy = ParseIcyHeaders(header, length);
    stripper_.Reset(icy.metaint);
    icyServer_.store(icy.icyServer);
    {
        std::lock_guard guard(textLock_);
        if (!icy.name.empty())
            stationName_ = icy.name;
        if (!icy.genre.empty())
            genre_ = icy.genre;
        if (!icy.url.empty())
            stationUrl_ = icy.url;
    }
    LockGuard guard(chunkLock_);
    connected_ = true;
    changed_.notify_all();
}

bool HttpStream::StoreBody(const uint8_t* data, size_t length)
{
    if (splice_.Searching()) {
        // A reconnection's first bytes: stripped aside, then joined.
        scratch_.assign(data, data + length);
        const size_t audio = stripper_.Strip(scratch_.data(), scratch_.size());
        bool stored = true;
        splice_.Feed(scratch_.data(), audio, SteadyClock::now(),
                     [&](const uint8_t* bytes, size_t count) { stored = StoreAudio(bytes, count) && stored; });
        return stored;
    }
    // The usual way: received bytes go straight into the chunk and lose
    // their metadata there.
    while (length > 0) {
        if (current_ == nullptr && !TakeFreeChunk())
            return false;
        const size_t piece = std::min<size_t>(StreamChunkBytes - current_->filled, length);
        uint8_t* at = current_->data + current_->filled;
        std::memcpy(at, data, piece);
        const size_t audio = stripper_.Strip(at, piece);
        splice_.Remember(at, audio);
        current_->filled += static_cast<uint32_t>(audio);
        connectionAudio_ += audio;
        storedAudio_ += audio;
        data += piece;
        length -= piece;
        if (current_->filled == StreamChunkBytes)
            PublishFilledChunk();
    }
    return true;
}

// Audio bytes (metadata already removed) into the chunks.
bool HttpStream::StoreAudio(const uint8_t* audio, size_t length)
{
    connectionAudio_ += length;
    storedAudio_ += length;
    while (length > 0) {
        if (current_ == nullptr && !TakeFreeChunk())
            return false;
        const size_t piece = std::min<size_t>(StreamChunkBytes - current_->filled, length);
        std::memcpy(current_->data + current_->filled, audio, piece);
        current_->filled += static_cast<uint32_t>(piece);
        audio += piece;
        length -= piece;
        if (current_->filled == StreamChunkBytes)
            PublishFilledChunk();
    }
    return true;
}

// Waits for a free chunk to fill; false on a stop.
bool HttpStream::TakeFreeChunk()
{
    std::unique_lock lock(chunkLock_);
    while (free_.empty() && !Stopping())
        changed_.wait_for(lock, AbortCheckStep);
    if (Stopping())
        return false;
    current_ = free_.front();
    free_.pop_front();
    current_->filled = 0;
    current_->readPosition = 0;
    return true;
}

void HttpStream::PublishFilledChunk()
{
    LockGuard guard(chunkLock_);
    filled_.push_back(current_);
    current_ = nullptr;
    changed_.notify_all();
}

void HttpStream::FinishReceiver(bool closedByServer)
{
    LockGuard guard(chunkLock_);
    if (current_ != nullptr && current_->filled > 0 && !Stopping())
        filled_.push_back(current_);
    current_ = nullptr;
    endOfStream_.store(closedByServer && !Stopping());
    receiverEnded_ = true;
    changed_.notify_all();
}

void HttpStream::OnMetadataBlock(const uint8_t* block, size_t length)
{
    std::u16string title;
    ExtractStreamTitle(block, length, title);
    const uint64_t position = storedAudio_ + stripper_.KeptBeforeBlock();
    {
        std::lock_guard guard(textLock_);
        pendingTitles_.push_back({ position, std::move(title) });
    }
    // Audio that was read already (none was held back) gives it at once.
    uint64_t read = 0;
    {
        LockGuard chunks(chunkLock_);
        read = readAudio_;
    }
    TakeEffect(read);
}

void HttpStream::TakeEffect(uint64_t readAudio)
{
    for (;;) {
        std::u16string text;
        {
            std::lock_guard guard(textLock_);
            if (pendingTitles_.empty() || pendingTitles_.front().position > readAudio)
                return;
            text = std::move(pendingTitles_.front().text);
            pendingTitles_.pop_front();
        }
        PublishStreamTitle(text);
    }
}

void HttpStream::PublishStreamTitle(const std::u16string& title)
{
    const std::u16string kept = title.substr(0, StationTextLimit - 1);
    uint32_t sequence = 0;
    {
        std::lock_guard guard(textLock_);
        if (kept == title_)
            return;
        title_ = kept;
        if (title_.empty())
            return;
        sequence = ++titleSequence_;
    }
    const WindowHandle window = window_.load(std::memory_order_relaxed);
    if (window != NoWindow)
        PostMessage(window, WM_PLAYER_STREAMTITLE, sequence, 0);
}

bool HttpStream::Read(void* destination, uint32_t count, uint32_t& copied)
{
    copied = 0;
    auto* out = static_cast<uint8_t*>(destination);
    std::unique_lock lock(chunkLock_);
    const auto handOn = [&] {
        readAudio_ += copied;
        const uint64_t read = readAudio_;
        lock.unlock();
        TakeEffect(read);
    };
    while (copied < count) {
        while (filled_.empty() && !receiverEnded_ && !Stopping())
            changed_.wait_for(lock, AbortCheckStep);
        if (filled_.empty()) {
            handOn();
            return false;
        }
        StreamChunk* chunk = filled_.front();
        const uint32_t piece = std::min(chunk->filled - chunk->readPosition, count - copied);
        std::memcpy(out + copied, chunk->data + chunk->readPosition, piece);
        chunk->readPosition += piece;
        copied += piece;
        if (chunk->readPosition == chunk->filled) {
            filled_.pop_front();
            free_.push_back(chunk);
            changed_.notify_all();
        }
    }
    handOn();
    return true;
}

int HttpStream::WaitForChunks(int32_t count)
{
    std::unique_lock lock(chunkLock_);
    for (;;) {
        if (Stopping())
            return 0;
        if (receiverEnded_)
            return endOfStream_.load() ? 1 : 0;
        if (static_cast<int32_t>(filled_.size()) >= count)
            return 1;
        changed_.wait_for(lock, AbortCheckStep);
    }
}

int32_t HttpStream::FilledChunks()
{
    LockGuard guard(chunkLock_);
    return static_cast<int32_t>(filled_.size());
}

uint32_t HttpStream::BufferedBytes()
{
    std::unique_lock lock(chunkLock_);
    return BufferedBytes(lock);
}

uint32_t HttpStream::BufferedBytes(const std::unique_lock<CountedLock>& /*chunkGuard*/) const
{
    uint32_t bytes = 0;
    for (const StreamChunk* chunk : filled_)
        bytes += chunk->filled - chunk->readPosition;
    return bytes;
}

bool HttpStream::WaitForBytes(uint32_t bytes, uint32_t timeoutMs)
{
    std::unique_lock lock(chunkLock_);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (BufferedBytes(lock) >= bytes)
            return true;
        if (receiverEnded_ || Stopping() || changed_.wait_until(lock, deadline) == std::cv_status::timeout)
            return BufferedBytes(lock) >= bytes;
    }
}

bool HttpStream::ReceiverRunning()
{
    LockGuard guard(chunkLock_);
    return !receiverEnded_;
}

void HttpStream::GetFill(uint32_t& capacityBytes, uint32_t& filledBytes)
{
    LockGuard guard(chunkLock_);
    const bool open = !receiverEnded_;
    capacityBytes = open ? static_cast<uint32_t>(chunkCount_) * StreamChunkBytes : 0;
    filledBytes = open ? static_cast<uint32_t>(filled_.size()) * StreamChunkBytes : 0;
}

bool HttpStream::GetStationInfo(std::u16string* name, std::u16string* genre, std::u16string* url) const
{
    std::lock_guard guard(textLock_);
    if (stationName_.empty() && genre_.empty() && stationUrl_.empty())
        return false;
    bool copied = false;
    auto give = [&copied](std::u16string* out, const std::u16string& text) {
        if (out == nullptr)
            return;
        *out = text;
        copied = copied || !text.empty();
    };
    give(name, stationName_);
    give(genre, genre_);
    give(url, stationUrl_);
    return copied;
}

bool HttpStream::GetStreamTitle(std::u16string& title) const
{
    std::lock_guard guard(textLock_);
    if (title_.empty())
        return false;
    title = title_;
    return true;
}

uint32_t HttpStream::TitleSequence() const
{
    std::lock_guard guard(textLock_);
    return titleSequence_;
}

void HttpStream::SetStationNameIfEmpty(const char16_t* name)
{
    if (name == nullptr)
        return;
    std::lock_guard guard(textLock_);
    if (stationName_.empty())
        stationName_ = std::u16string(name).substr(0, StationTextLimit - 1);
}

} // namespace tolvo
