/*
 * Carries a stream from a network transfer to a reader through a fixed set of chunks. Connect
 * allocates them, starts the receiver thread and waits for an accepted response. The transfer
 * calls back through ReceiverSink into AcceptResponse and StoreBody, which cut out metadata and
 * move chunks from free_ to filled_; Read drains them and gives them back. Both sides wait on
 * changed_ under chunkLock_. Titles are queued with their audio position and published once the
 * reader's byte count reaches it. The receiver fills current_ without a lock, so it must be joined
 * before the chunks are freed.
 */
#include "sources/HttpStream.h"

#include "platform/CodePage.h"
#include "sources/NetModule.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <new>
#include <string_view>

namespace tolvo {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Read and WaitForChunks re-check the abort flag this often (RequestStop
// wakes them at once).
constexpr auto AbortCheckStep = std::chrono::milliseconds(500);

bool IsDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ValidPort(std::string_view port)
{
    // Five digits at most keep the sum below 100000, so it cannot overflow: "65536" is computed in
    // full and fails the range, and a longer run of digits is refused before it is summed.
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
    // The last '@' ends the user part, so one that holds an '@' itself is skipped whole:
    // "a@b@host:80" leaves "host:80".
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    // Brackets keep the colons of a v6 address apart from the port's: "[::1]:8000" gives host
    // "::1" and rest ":8000". After the bracket only nothing or a port may follow.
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
        // The first colon splits, so a v6 address without brackets fails: "fe80::1" gives the port
        // ":1", which is not digits.
        const size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            hasPort = true;
        }
    }
    if (host.empty() || host.size() > 255)
        return false;
    // A colon with nothing after it is refused too, because ValidPort wants at least one digit.
    return !hasPort || ValidPort(port);
}

// With none of the three characters present, find_first_of gives npos and the whole text is the
// authority. "host:80/live?x=1" gives "host:80".
std::string_view AuthorityOf(std::string_view rest) { return rest.substr(0, rest.find_first_of("/?#")); }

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
    // Each of these would make the bytes differ from the text that was given, or too long, so the
    // text is refused rather than altered. `out` is written only on success.
    if (conversion.unmappable != 0 || conversion.truncated || conversion.length > MaxUrlLength)
        return false;
    const std::string_view view(bytes, conversion.length);
    if (std::any_of(view.begin(), view.end(), [](char c) {
            // Where char is signed, bytes from 0x80 up are negative and would count as below 0x21;
            // the cast keeps accented characters acceptable.
            const auto byte = static_cast<uint8_t>(c);
            return byte < 0x21 || byte == 0x7F;
        }))
        return false;
    out.assign(view);
    return true;
}

// Redirect targets are held to the rules of a stream address: http or
// https, a valid host and port, no spaces or control bytes.
bool UsableRedirect(const std::string& url)
{
    // The target comes from the server as bytes and never passes ToRequestText, so the byte check
    // is made here again.
    return ValidStreamUrl(url) && std::none_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<uint8_t>(c);
        return byte < 0x21 || byte == 0x7F;
    });
}

} // namespace

// What one connection uses, copied from the client when it starts.
struct HttpStream::Settings {
    // Stays empty when the stored address does not convert; Connect refuses to start then.
    std::string url;
    std::string proxy; // empty: no proxy
    std::string userAgent;
    StreamTimeouts timeouts;
};

// What a transfer of the network module hands to the client.
class ReceiverSink final : public net::TransferSink {
public:
    explicit ReceiverSink(HttpStream& stream)
        : stream_(stream)
    {
    }
    bool Stopping() const override { return stream_.Stopping(); }
    void Accept(const char* header, size_t length) override { stream_.AcceptResponse(header, length); }
    // False comes only from a stop: a full buffer makes StoreBody wait, not fail.
    bool Body(const uint8_t* data, size_t length) override { return stream_.StoreBody(data, length); }

private:
    HttpStream& stream_;
};

HttpStream::HttpStream()
{
    // The handler runs inside stripper_.Strip, so on the receiver thread and in the middle of
    // StoreBody. It captures `this`, which holds because the client cannot be copied.
    stripper_.SetBlockHandler([this](const uint8_t* block, size_t length) { OnMetadataBlock(block, length); });
}

HttpStream::~HttpStream()
{
    // Must come first: the receiver runs its transfers on the session and is joined here before
    // the session is deleted.
    Disconnect();
    delete session_.load();
}

// The network module is loaded, and this client's session made, with the
// first address: a program that plays no stream never loads it.
bool HttpStream::StartSession()
{
    if (session_.load() != nullptr)
        return true;
    const net::Module* module = net::LoadModule();
    net::Session* made = module != nullptr ? module->createSession() : nullptr;
    if (made == nullptr)
        return false;
    net::Session* none = nullptr;
    // Two threads may both find no session and make one. Only the first exchange from null
    // succeeds, and the pointer then stays the same until the destructor, so other threads can
    // load it without a lock.
    if (!session_.compare_exchange_strong(none, made))
        delete made; // another thread was first
    return true;
}

// stop_ belongs to this client and is cleared between connections; the abort flag belongs to its
// owner and is only read here. Nothing notifies changed_ when the abort flag is set, hence the
// timed waits below.
bool HttpStream::Stopping() const { return stop_.load() || (abort_ != nullptr && abort_->load()); }

bool HttpStream::SetUrl(const char16_t* url)
{
    std::string bytes;
    // The session comes last, so an address that fails the checks does not load the network
    // module. The old address stays in place until all three have succeeded.
    if (!ToRequestText(url, bytes) || !ValidStreamUrl(bytes) || !StartSession())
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
    // Null or empty text passes unchecked and clears the address. A refused address leaves both
    // the switch and the old address as they were.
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
        // A line break in the agent would end its header line and begin another. Dropped
        // characters do not count towards the limit.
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

// All values are copied under one hold of the lock, so they belong together. The receiver works
// from this copy alone: an address set during a stream is used from the next Connect.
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
    // Existing chunks mean a connection is up, and its chunk count is fixed until they are freed.
    if (chunks_ != nullptr || chunks < MinChunkCount)
        return false;
    chunks = std::min(chunks, MaxChunkCapacity);
    capacity_.store(chunks);
    // Keeps the prebuffer within the capacity, or a reader would wait for more chunks than there
    // are: a capacity of 16 lowers a prebuffer of 32 to 16.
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
    // chunks_ owns the memory; the two lists only hold pointers into it. The default 64 chunks
    // hold 131072 bytes.
    for (int32_t i = 0; i < count; ++i)
        free_.push_back(&chunks_[static_cast<size_t>(i)]);
    changed_.notify_all();
    return true;
}

void HttpStream::FreeChunks()
{
    LockGuard guard(chunkLock_);
    // The lists and current_ point into the array, so they are emptied together with it. Resetting
    // current_ from this thread is right only because no receiver is running.
    free_.clear();
    filled_.clear();
    chunks_.reset();
    chunkCount_ = 0;
    current_ = nullptr;
    changed_.notify_all();
}

bool HttpStream::Connect()
{
    if (session_.load() == nullptr)
        return false;
    LockGuard connection(connectionLock_);
    CloseConnection(connection);
    // Cleared only here, under the connection lock; a stop that arrives from
    // now on is seen by the receiver, one that came before by the abort flag.
    stop_.store(false);
    if (Stopping())
        return false;
    std::shared_ptr<const Settings> settings = SnapshotSettings();
    if (settings->url.empty() || !AllocateChunks())
        return false;
    {
        // Has to be done before the thread starts: CloseConnection left receiverEnded_ true, and
        // the wait below would take that for a failed connection.
        LockGuard guard(chunkLock_);
        receiverEnded_ = false;
        connected_ = false;
    }
    splice_.Reset(); // a new stream: nothing of the last one is looked for
    // Restarts together with readAudio_, which CloseConnection set to 0; title positions compare
    // the two counts. No receiver exists yet, so its own fields can be written from here.
    storedAudio_ = 0;
    {
        std::lock_guard guard(textLock_);
        // PublishStreamTitle ignores a title equal to the current one; emptying it lets the new
        // stream announce the same title again.
        title_.clear();
    }
    receiver_ = Thread([this, settings] { ReceiverMain(settings); });
    bool connected = false;
    {
        std::unique_lock lock(chunkLock_);
        // Needs no time limit here: AcceptResponse sets the one flag, and every way out of
        // ReceiverMain passes FinishReceiver, which sets the other. A short stream may have set
        // both by now and still counts as connected.
        changed_.wait(lock, [this] { return connected_ || receiverEnded_; });
        connected = connected_;
    }
    if (!connected)
        CloseConnection(connection);
    return connected;
}

void HttpStream::RequestStop()
{
    // The flag is set before anyone is woken, since each woken wait looks at it again.
    stop_.store(true);
    if (net::Session* session = session_.load())
        session->Wake();
    // Taking the lock closes the gap in which a waiter has checked Stopping() but does not wait
    // yet; it would miss the notification.
    LockGuard guard(chunkLock_);
    changed_.notify_all();
}

void HttpStream::Disconnect()
{
    LockGuard connection(connectionLock_);
    CloseConnection(connection);
}

// The parameter is not used; it makes callers show that they hold connectionLock_, which guards
// receiver_.
void HttpStream::CloseConnection(const LockGuard&)
{
    if (receiver_.Running()) {
        RequestStop();
        // The join comes before FreeChunks because the receiver may be copying into current_
        // without a lock, and before stop_ is cleared so that it cannot miss the stop.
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
    // titleSequence_ is not reset, so a notification still on its way finds nothing here and
    // cannot match a later title.
    postedTitles_.clear();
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
        net::TransferRequest request { url, settings->proxy, settings->userAgent, settings->timeouts.connectMs,
            settings->timeouts.idleMs, MaxResponseHeader };
        ReceiverSink sink(*this);
        std::string redirect;
        const net::TransferEnd end = session_.load()->Run(request, sink, redirect);
        if (end == net::TransferEnd::Redirected) {
            // The count is raised first, so five redirects are followed and the sixth ends the
            // receiver.
            if (++redirects > MaxRedirects || !UsableRedirect(redirect)) {
                FinishReceiver(false);
                return;
            }
            url = redirect;
            continue;
        }
        // A reconnection asks the address the listener gave again.
        url = settings->url;
        redirects = 0;
        // Audio that Finish passes on is stored and counted before connectionAudio_ is judged
        // below.
        splice_.Finish([this](const uint8_t* audio, size_t length) { StoreAudio(audio, length); });
        // Only a broken transfer is tried again. Any other end finishes the receiver, and only one
        // closed by the server counts as the end of the stream.
        if (end != net::TransferEnd::Broken || !ReconnectAfterBreak(reconnects, connectionAudio_, settings->timeouts)) {
            FinishReceiver(end == net::TransferEnd::Closed);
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
    // Only a server that sent station headers is asked again.
    if (!icyServer_.load())
        return false;
    if (audioBytes >= WorthwhileConnectionBytes)
        reconnects = 0;
    if (++reconnects > MaxReconnects)
        return false;
    // The default pause of 1000 ms gives 1000, 2000 and 4000 ms for the three attempts. The shift
    // is done in 64 bits and cut to INT32_MAX, so a long configured pause cannot overflow.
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
        // Read also notifies changed_ for each chunk it empties, so waking up does not mean that
        // the pause is over; only the clock decides. The step bounds how late the abort flag is
        // noticed.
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
        // A response without a text keeps the earlier one, so a reconnection with fewer headers
        // does not blank the station's name.
        if (!icy.name.empty())
            stationName_ = icy.name;
        if (!icy.genre.empty())
            genre_ = icy.genre;
        if (!icy.url.empty())
            stationUrl_ = icy.url;
    }
    LockGuard guard(chunkLock_);
    // Set last, because Connect returns on it and its caller may read the station texts and the
    // ICY flag at once.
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
        // StoreAudio stands before the && so that it runs for every piece; one failure still makes
        // the result false.
        splice_.Feed(scratch_.data(), audio, SteadyClock::now(),
            [&](const uint8_t* bytes, size_t count) { stored = StoreAudio(bytes, count) && stored; });
        return stored;
    }
    // The usual way: received bytes go straight into the chunk and lose
    // their metadata there.
    while (length > 0) {
        // With no free chunk this waits for the reader, and the transfer's callback waits with it;
        // that is how a full buffer slows the download.
        if (current_ == nullptr && !TakeFreeChunk())
            return false;
        const size_t piece = std::min<size_t>(StreamChunkBytes - current_->filled, length);
        uint8_t* at = current_->data + current_->filled;
        std::memcpy(at, data, piece);
        // Stripping in place can leave room in the chunk, which the next round fills. With 1948
        // bytes filled and 300 received, the piece is 100; if 20 of them are metadata, filled
        // becomes 2028 and the next piece is 20.
        const size_t audio = stripper_.Strip(at, piece);
        splice_.Remember(at, audio);
        current_->filled += static_cast<uint32_t>(audio);
        connectionAudio_ += audio;
        // Raised only after Strip: OnMetadataBlock runs inside it and needs the count from before
        // this piece.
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
    // The chunk is now in neither list, so the receiver alone can reach it and fills it without
    // the lock.
    current_ = free_.front();
    free_.pop_front();
    current_->filled = 0;
    current_->readPosition = 0;
    return true;
}

void HttpStream::PublishFilledChunk()
{
    LockGuard guard(chunkLock_);
    // From here the chunk is the reader's. It may be read, returned and reused at once, so the
    // receiver gives up its pointer under the same lock.
    filled_.push_back(current_);
    current_ = nullptr;
    // A reader that waits for many chunks (a prebuffer) is woken once.
    if (static_cast<int32_t>(filled_.size()) >= readerWants_)
        changed_.notify_all();
}

void HttpStream::FinishReceiver(bool closedByServer)
{
    LockGuard guard(chunkLock_);
    // The last chunk is seldom full; Read goes by `filled`, so the tail is still played. After a
    // stop it is dropped.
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
    // Where the title belongs in the audio: with 10000 bytes stored and 300 kept from this piece
    // before the block, it takes effect at 10300.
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
        // Called with textLock_ released, because PublishStreamTitle takes it and a std::mutex
        // cannot be locked twice by one thread. Titles that one Read passed are published one by
        // one, in order.
        PublishStreamTitle(text);
    }
}

void HttpStream::PublishStreamTitle(const std::u16string& title)
{
    // Cut before the comparison, so that a long title sent again equals its stored form and is not
    // posted twice.
    const std::u16string kept = title.substr(0, StationTextLimit - 1);
    uint32_t sequence = 0;
    {
        std::lock_guard guard(textLock_);
        if (kept == title_)
            return;
        title_ = kept;
        // An empty title clears the current one without a number or a message.
        if (title_.empty())
            return;
        sequence = ++titleSequence_;
        postedTitles_.push_back({ sequence, title_ });
        if (postedTitles_.size() > TitleHistory)
            postedTitles_.pop_front();
    }
    const WindowHandle window = window_.load(std::memory_order_relaxed);
    // Posted outside the lock. The message carries only the number, and the text is already in
    // postedTitles_ when it arrives.
    if (window != NoWindow)
        PostMessage(window, StreamTitleMessage { sequence });
}

bool HttpStream::Read(void* destination, uint32_t count, uint32_t& copied)
{
    copied = 0;
    auto* out = static_cast<uint8_t*>(destination);
    std::unique_lock lock(chunkLock_);
    // Ends every Read: it adds the bytes to the total and unlocks before titles are published,
    // since textLock_ is taken alone. The lists must not be touched after it.
    const auto handOn = [&] {
        readAudio_ += copied;
        const uint64_t read = readAudio_;
        lock.unlock();
        TakeEffect(read);
    };
    while (copied < count) {
        // filled_ is looked at first, so chunks left when the receiver ended are still read out.
        // The bytes copied before a failure are reported in `copied`.
        while (filled_.empty() && !receiverEnded_ && !Stopping())
            changed_.wait_for(lock, AbortCheckStep);
        if (filled_.empty()) {
            handOn();
            return false;
        }
        StreamChunk* chunk = filled_.front();
        // A read may span chunks: 100 bytes from a full chunk read up to 2000 take 48 here and 52
        // from the next.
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
        // Checked before the count, because no more chunks will come: a stream the server closed
        // gives 1 even with fewer chunks than asked.
        if (receiverEnded_)
            return endOfStream_.load() ? 1 : 0;
        if (static_cast<int32_t>(filled_.size()) >= count)
            return 1;
        // Tells PublishFilledChunk to hold its notification until that many are filled. It goes
        // back to 1 after each wait, so that Read is again woken for every chunk.
        readerWants_ = count;
        changed_.wait_for(lock, AbortCheckStep);
        readerWants_ = 1;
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

// The unnamed parameter shows that the caller holds chunkLock_. The chunk being filled is not
// counted: one full chunk read up to 2000 and one unread give 48 + 2048 = 2096.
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
    // Fixed once, so that wake-ups by other changes do not lengthen the wait.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (BufferedBytes(lock) >= bytes)
            return true;
        // Counted again on the way out, because the receiver's end may just have added its last,
        // partly filled chunk.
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
    // Counts whole chunks, also one that is partly read: three give 6144. At most 4096 × 2048 =
    // 8388608, which fits 32 bits.
    filledBytes = open ? static_cast<uint32_t>(filled_.size()) * StreamChunkBytes : 0;
}

bool HttpStream::GetStationInfo(std::u16string* name, std::u16string* genre, std::u16string* url) const
{
    std::lock_guard guard(textLock_);
    if (stationName_.empty() && genre_.empty() && stationUrl_.empty())
        return false;
    bool copied = false;
    // An empty text is copied as well, so the caller's old content does not stay. Only requested
    // texts count for the result: with just a genre known, asking for the name alone empties it
    // and gives false.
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

bool HttpStream::GetStreamTitle(uint32_t sequence, std::u16string& title) const
{
    std::lock_guard guard(textLock_);
    const auto posted = std::find_if(postedTitles_.begin(), postedTitles_.end(),
        [sequence](const PostedTitle& entry) { return entry.sequence == sequence; });
    if (posted == postedTitles_.end())
        return false;
    title = posted->text;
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
    // A name from the server is never replaced here, while a later response that carries a name
    // replaces this one.
    if (stationName_.empty())
        stationName_ = std::u16string(name).substr(0, StationTextLimit - 1);
}

} // namespace tolvo
