// The network module (sources/NetModule.h): libcurl's transfers for the
// stream client and the playlist fetch, loaded on the first stream address.

#include "sources/NetModule.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>

namespace tolvo::net {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest a transfer waits without looking at its sink's stop flag.
constexpr int MaxPollMs = 1000;

constexpr long FetchConnectTimeoutMs = 15000;
// A station list that takes longer than this is not worth waiting for.
constexpr long FetchTotalTimeoutMs = 30000;
constexpr long FetchMaxRedirects = 5;

bool IsStatusLine(std::string_view line) { return line.starts_with("HTTP/") || line.starts_with("ICY "); }

bool IsRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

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
        if (text.size() >= name.size() && std::equal(name.begin(), name.end(), text.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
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

struct FetchState {
    std::string* text;
    size_t maxBytes;
    const std::atomic<bool>* abort;
    bool tooLong = false;
};

size_t CollectBody(char* data, size_t size, size_t count, void* user)
{
    auto* state = static_cast<FetchState*>(user);
    const size_t length = size * count;
    if (state->text->size() + length > state->maxBytes) {
        state->tooLong = true;
        return 0;
    }
    state->text->append(data, length);
    return length;
}

int CheckAbort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* state = static_cast<FetchState*>(user);
    return state->abort != nullptr && state->abort->load() ? 1 : 0;
}

// One HTTP transfer on the receiver thread: libcurl's handle, the callbacks
// that hand headers and body to the client, and the time-out of a silent peer.
class StreamTransfer {
public:
    StreamTransfer(CURLM* multi, const TransferRequest& request, TransferSink& sink)
        : multi_(multi)
        , request_(request)
        , sink_(sink)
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
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
            return TransferEnd::Refused;
        const TransferEnd end = Pump();
        curl_multi_remove_handle(multi_, easy_);
        if (sink_.Stopping())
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
        bool ok = true;
        auto set
            = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy_, option, value) == CURLE_OK; };
        set(CURLOPT_URL, request_.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed by the receiver, as soon as their header
        // is in: a server that keeps the connection open after its answer
        // is not waited for.
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.connectMs));
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
        set(CURLOPT_HTTPHEADER, headers);
        set(CURLOPT_HTTP200ALIASES, aliases);
        set(CURLOPT_USERAGENT, request_.userAgent.c_str());
        // An empty proxy also keeps the environment's proxy variables out:
        // the client's own setting is the one that counts.
        set(CURLOPT_PROXY, request_.proxy.c_str());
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
    TransferEnd Pump()
    {
        for (;;) {
            if (sink_.Stopping())
                return TransferEnd::Stopped;
            int running = 0;
            if (curl_multi_perform(multi_, &running) != CURLM_OK)
                return TransferEnd::Refused;
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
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
            curl_multi_poll(multi_, nullptr, 0, PollTimeoutMs(), nullptr);
        }
    }

    // Until the peer's idle time runs out, and at least once a second (a
    // stop wakes the poll at once).
    int PollTimeoutMs() const
    {
        if (!waitingForPeer_)
            return MaxPollMs;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            lastActivity_ + std::chrono::milliseconds(request_.idleMs) - SteadyClock::now());
        return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 1, MaxPollMs));
    }

    // Once connected, no byte for the idle time ends the transfer.
    bool Silent() const
    {
        return waitingForPeer_ && SteadyClock::now() - lastActivity_ > std::chrono::milliseconds(request_.idleMs);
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
        if (header_.size() + line.size() > request_.maxHeader) {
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
            if (!ResolveAgainst(request_.url, location, redirect_))
                failed_ = true;
            return 0; // this answer has said all it had to
        }
        if (code != 200 || accepted_) {
            failed_ = true;
            return 0;
        }
        accepted_ = true;
        bodyAllowed_ = true;
        sink_.Accept(header_.data(), header_.size());
        return line.size();
    }

    size_t OnBody(const uint8_t* data, size_t length)
    {
        if (!bodyAllowed_)
            return length; // the body of a redirect
        if (!sink_.Body(data, length))
            return 0;
        Heard(); // a wait for a free chunk is not the peer's silence
        return length;
    }

    CURLM* multi_;
    const TransferRequest& request_;
    TransferSink& sink_;
    CURL* easy_ = nullptr;
    std::string header_;
    std::string redirect_;
    bool bodyAllowed_ = false;
    bool accepted_ = false;
    bool failed_ = false;
    bool waitingForPeer_ = false;
    SteadyClock::time_point lastActivity_ = SteadyClock::now();
};

// One stream client's libcurl multi handle, which a stop can wake.
class CurlSession final : public Session {
public:
    explicit CurlSession(CURLM* multi)
        : multi_(multi)
    {
    }
    ~CurlSession() override { curl_multi_cleanup(multi_); }

    TransferEnd Run(const TransferRequest& request, TransferSink& sink, std::string& redirect) override
    {
        StreamTransfer transfer(multi_, request, sink);
        const TransferEnd end = transfer.Run();
        redirect = transfer.Redirect();
        return end;
    }
    void Wake() override { curl_multi_wakeup(multi_); }

private:
    CURLM* multi_;
};

bool StartCurl()
{
    static const bool started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return started;
}

Session* CreateSession()
{
    if (!StartCurl())
        return nullptr;
    CURLM* multi = curl_multi_init();
    return multi != nullptr ? new CurlSession(multi) : nullptr;
}

bool Fetch(const char* url, size_t maxBytes, const std::atomic<bool>* abort, std::string& text)
{
    text.clear();
    if (!StartCurl())
        return false;
    std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    if (!easy)
        return false;
    FetchState state { &text, maxBytes, abort };
    bool ok = true;
    auto set
        = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy.get(), option, value) == CURLE_OK; };
    set(CURLOPT_URL, url);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, FetchMaxRedirects);
    set(CURLOPT_CONNECTTIMEOUT_MS, FetchConnectTimeoutMs);
    set(CURLOPT_TIMEOUT_MS, FetchTotalTimeoutMs);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_WRITEFUNCTION, &CollectBody);
    set(CURLOPT_WRITEDATA, &state);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &CheckAbort);
    set(CURLOPT_XFERINFODATA, &state);
    if (!ok || curl_easy_perform(easy.get()) != CURLE_OK)
        return false;
    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    return code == 200 && !state.tooLong;
}

const Module TheModule = { ModuleVersion, sizeof(Module), CreateSession, Fetch };

} // namespace

} // namespace tolvo::net

extern "C" __attribute__((visibility("default"))) const tolvo::net::Module* tolvoNetModule()
{
    return &tolvo::net::TheModule;
}
