/*
 * Drives HttpStream against small scripted servers on the loopback interface. A test gives the
 * server a script, connects a stream to it, and compares the audio, titles and return values with
 * what the script sent, and the recorded requests with what the client should have asked. The
 * received data is buffered ahead of the reader, so several tests first wait for the buffer or the
 * receiver to reach a known state. Servers, queues and flags are declared before the stream that
 * uses them, so the stream is destroyed first.
 */
#include "sources/HttpStream.h"

#include "platform/MessageQueue.h"

#include "../support/IcyStreamMaker.h"
#include "../support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolvo {
namespace {

using namespace std::chrono_literals;
using test::AudioPattern;
using test::IcyBody;
using test::LoopbackServer;
using test::MetadataBlock;
using test::StreamTitleText;

using Connection = LoopbackServer::Connection;

// Each header passed in must end with its own line break, since the break added here is the empty
// line that closes the header block.
std::string Ok(const std::string& headers = "")
{
    return "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n" + headers + "\r\n";
}

std::string Redirect(const std::string& location) { return "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n\r\n"; }

// Reads until Read returns false. That last call may still deliver bytes, so they are appended
// before the result is looked at; the other order would lose the tail of the stream. Both a normal
// end and a stalled server end the loop, and callers tell them apart with EndOfStream.
std::vector<uint8_t> ReadAll(HttpStream& stream)
{
    std::vector<uint8_t> bytes;
    uint8_t buffer[1000];
    uint32_t copied = 0;
    for (;;) {
        const bool whole = stream.Read(buffer, sizeof buffer, copied);
        bytes.insert(bytes.end(), buffer, buffer + copied);
        if (!whole)
            return bytes;
    }
}

// The path of a recorded request line ("GET /a HTTP/1.0" → "/a").
std::string RequestTarget(const std::string& request)
{
    // Without any space, npos + 1 wraps to 0 and the whole text is returned.
    const size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

// Returns the whole line, name included, or an empty string when the header is absent. The line
// break is part of the search, so a name matches just at the start of a line and not inside
// another header's value; the test of the user agent depends on this. The comparison is
// case-sensitive.
std::string HeaderLine(const std::string& request, const std::string& name)
{
    const size_t at = request.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return {};
    const size_t start = at + 2;
    return request.substr(start, request.find("\r\n", start) - start);
}

class HttpStreamTest : public testing::Test {
protected:
    std::unique_ptr<HttpStream> MakeStream(const std::u16string& url)
    {
        auto stream = std::make_unique<HttpStream>();
        // Short limits let a test fail when a server goes quiet, instead of hanging. Tests about
        // stalls and stops set their own.
        stream->SetTimeouts({ 2000, 2000 });
        EXPECT_TRUE(stream->SetUrl(url.c_str()));
        return stream;
    }
};

// Each case has its own server and stream, and checks both whether Connect succeeds and which
// targets were requested on the way. The second server is shared by the two cases that redirect to
// another port, and its requests are checked once after the loop.
TEST_F(HttpStreamTest, RedirectsAndStatusLines)
{
    // Second server for redirects to another port.
    LoopbackServer other([](Connection& c) {
        if (!c.ReadRequest().empty())
            c.Send(Ok());
    });
    struct Case {
        const char* name;
        std::function<std::string(const std::string& target)> answer;
        bool connects;
        std::vector<std::string> targets; // requests the main server sees
        bool holdsOpen = false; // the server keeps the connection after its answer
    };
    const std::string otherLive = other.Url("/live");
    // Relative locations resolve against the address that sent them: "c" from /b gives /c, and
    // "./x/../d?s=1" from /a gives /d?s=1. The scheme-relative case cuts the 5 characters of
    // "http:" and keeps "//" with host and port. The loop sees the first request plus MaxRedirects
    // followed ones before Connect gives up. A server that keeps the connection open shows that
    // the client acts on the headers without waiting for a close.
    const std::vector<Case> cases = {
        { "plain 200", [](const std::string&) { return Ok(); }, true, { "/a" } },
        { "ICY status line", [](const std::string&) { return std::string("ICY 200 OK\r\nicy-name: x\r\n\r\n"); }, true,
            { "/a" } },
        { "302 chain with relative locations",
            [](const std::string& t) { return t == "/a" ? Redirect("/b")
                                           : t == "/b"  ? Redirect("c")
                                                        : Ok(); }, true,
            { "/a", "/b", "/c" } },
        { "302 of a server that keeps the connection open",
            [](const std::string& t) { return t == "/a" ? "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n" : Ok(); }, true,
            { "/a", "/b" }, true },
        { "302 to dot segments and a query",
            [](const std::string& t) { return t == "/a" ? Redirect("./x/../d?s=1") : Ok(); }, true,
            { "/a", "/d?s=1" } },
        { "redirect to another port", [&](const std::string&) { return Redirect(otherLive); }, true, { "/a" } },
        { "scheme-relative redirect to another port", [&](const std::string&) { return Redirect(otherLive.substr(5)); },
            true, { "/a" } },
        { "redirect loop is bounded", [](const std::string& t) { return Redirect(t); }, false,
            std::vector<std::string>(1 + MaxRedirects, "/a") },
        { "302 without location", [](const std::string&) { return std::string("HTTP/1.0 302 Found\r\n\r\n"); }, false,
            { "/a" } },
        { "redirect to another scheme", [](const std::string&) { return Redirect("ftp://127.0.0.1/x"); }, false,
            { "/a" } },
        { "not found", [](const std::string&) { return std::string("HTTP/1.0 404 Not Found\r\n\r\n"); }, false,
            { "/a" } },
        { "headers longer than the buffer",
            [](const std::string&) { return Ok("X-Padding: " + std::string(MaxResponseHeader, 'p') + "\r\n"); }, false,
            { "/a" } },
        { "not http at all", [](const std::string&) { return std::string("SSH-2.0-OpenSSH\r\n\r\n"); }, false,
            { "/a" } },
    };
    for (const Case& c : cases) {
        LoopbackServer server([&](Connection& connection) {
            const std::string request = connection.ReadRequest();
            // The connection is held after the answer just for the case that asks for it;
            // otherwise the script returns at once.
            if (!request.empty() && connection.Send(c.answer(RequestTarget(request))) && c.holdsOpen)
                connection.Stall();
        });
        auto stream = MakeStream(server.WideUrl("/a"));
        EXPECT_EQ(stream->Connect(), c.connects) << c.name;
        std::vector<std::string> targets;
        for (const std::string& request : server.Requests())
            targets.push_back(RequestTarget(request));
        EXPECT_EQ(targets, c.targets) << c.name;
        stream->Disconnect();
    }
    // Two cases lead here. The check must stop the test on failure, because the lines below index
    // both requests.
    ASSERT_EQ(other.Requests().size(), 2u);
    EXPECT_EQ(RequestTarget(other.Requests()[0]), "/live");
    EXPECT_EQ(RequestTarget(other.Requests()[1]), "/live");
}

// Line breaks are dropped from the user agent, so what follows them stays part of the same
// header's value and cannot become a header of its own. That is why the expected line runs the two
// texts together and the search for X-Injected at the start of a line finds nothing.
TEST_F(HttpStreamTest, RequestAsksForMetadataWithACleanUserAgent)
{
    LoopbackServer server([](Connection& c) {
        if (!c.ReadRequest().empty())
            c.Send(Ok());
    });
    auto stream = MakeStream(server.WideUrl("/stream?x=1"));
    stream->SetUserAgent(u"Tolvo\r\nX-Injected: yes");
    ASSERT_TRUE(stream->Connect());
    const std::string request = server.Requests().at(0);
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /stream?x=1 HTTP/1.0");
    EXPECT_EQ(HeaderLine(request, "Icy-MetaData"), "Icy-MetaData:1");
    EXPECT_EQ(HeaderLine(request, "User-Agent"), "User-Agent: TolvoX-Injected: yes");
    EXPECT_EQ(HeaderLine(request, "X-Injected"), "");
}

TEST_F(HttpStreamTest, ProxyGetsTheWholeAddress)
{
    LoopbackServer proxy([](Connection& c) {
        if (!c.ReadRequest().empty())
            c.Send(Ok());
    });
    // This host is not contacted: the connection goes to the proxy, which learns the destination
    // from the full address in the request line.
    auto stream = MakeStream(u"http://radio.example:8000/live");
    // The address is plain ASCII, so widening it character by character is enough.
    const std::string address = "127.0.0.1:" + std::to_string(proxy.Port());
    ASSERT_TRUE(stream->SetProxy(true, std::u16string(address.begin(), address.end()).c_str()));
    ASSERT_TRUE(stream->Connect());
    const std::string request = proxy.Requests().at(0);
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET http://radio.example:8000/live HTTP/1.0");
}

TEST_F(HttpStreamTest, AddressesAreCheckedBeforeUse)
{
    HttpStream stream;
    const std::vector<std::pair<std::u16string, bool>> urls = {
        { u"http://radio.example/live", true },
        { u"https://radio.example:8443/live.mp3", true },
        { u"http://[::1]:8000/", true },
        { u"http://radio.example", true },
        { u"HTTP://radio.example/", false },
        { u"ftp://radio.example/", false },
        { u"radio.example/live", false },
        { u"http:///live", false },
        { u"http://radio.example:0/", false },
        { u"http://radio.example:65536/", false },
        { u"http://radio.example:80x/", false },
        { u"http://" + std::u16string(256, u'h') + u"/", false },
        { u"http://radio.example/a b", false },
        { u"http://radio.example/a\r\nX-Injected: 1", false },
        { u"http://radio.example/\x7F", false },
        { u"http://radio.example/\u4E2D", false },
        { u"http://radio.example/" + std::u16string(259 - 21, u'p'), true },
        { u"http://radio.example/" + std::u16string(260 - 21, u'p'), false },
    };
    for (const auto& [url, accepted] : urls) {
        // Narrowing the address may garble characters beyond ASCII, but it serves the failure
        // message alone.
        EXPECT_EQ(stream.SetUrl(url.c_str()), accepted) << std::string(url.begin(), url.end());
    }
    EXPECT_TRUE(stream.SetProxy(true, u"http://proxy.example:3128"));
    EXPECT_TRUE(stream.SetProxy(true, u"proxy.example"));
    EXPECT_FALSE(stream.SetProxy(true, u"proxy.example:99999"));
    EXPECT_FALSE(stream.SetProxy(true, u"proxy example"));
}

// The prebuffer may not exceed the capacity, or a wait for it could not be met. Lowering the
// capacity from above 64 to 8 therefore pulls the prebuffer of 64 down to 8, while asking for 9
// afterwards is refused. The two limits differ in kind: a capacity that is too small is refused
// and leaves the setting alone, one that is too large is accepted and cut to MaxChunkCapacity.
TEST_F(HttpStreamTest, ChunkSettingsKeepTheirBounds)
{
    HttpStream stream;
    EXPECT_FALSE(stream.SetCapacity(1));
    EXPECT_TRUE(stream.SetPrebuffer(64));
    EXPECT_TRUE(stream.SetCapacity(8));
    EXPECT_EQ(stream.Prebuffer(), 8); // lowered with the capacity
    EXPECT_FALSE(stream.SetPrebuffer(9));
    EXPECT_FALSE(stream.SetPrebuffer(1));
    EXPECT_TRUE(stream.SetCapacity(1 << 30));
    EXPECT_EQ(stream.Capacity(), MaxChunkCapacity);
}

TEST_F(HttpStreamTest, MetadataLeavesTheAudioAndTitlesArePosted)
{
    const std::vector<uint8_t> audio = AudioPattern(20000);
    // One block follows each 4000 bytes of audio, five in all for 20000. Empty blocks and the
    // repeated "First" are no change of title, so two notices are expected from five blocks.
    const std::vector<uint8_t> body = IcyBody(audio, 4000,
        { MetadataBlock(""), MetadataBlock(StreamTitleText("First")), MetadataBlock(""),
            MetadataBlock(StreamTitleText("First")), MetadataBlock(StreamTitleText("R\xC3\xB6yksopp - Second")) });
    // Sent in odd pieces so that blocks and length bytes are split across reads.
    LoopbackServer server([&](Connection& c) {
        if (c.ReadRequest().empty())
            return;
        c.Send(Ok("icy-metaint:4000\r\nicy-name: Test FM\r\nicy-genre: Tests\r\n"));
        for (size_t at = 0; at < body.size(); at += 997) {
            const size_t piece = std::min<size_t>(997, body.size() - at);
            if (!c.Send(std::vector<uint8_t>(body.begin() + static_cast<std::ptrdiff_t>(at),
                    body.begin() + static_cast<std::ptrdiff_t>(at + piece))))
                return;
        }
    });
    MessageQueue queue;
    const WindowHandle window = queue.RegisterWindow();
    auto stream = MakeStream(server.WideUrl("/"));
    // The window is set before Connect so that the notices have a receiver from the first title
    // on.
    stream->SetWindow(window);
    ASSERT_TRUE(stream->Connect());
    EXPECT_EQ(ReadAll(*stream), audio);
    EXPECT_TRUE(stream->EndOfStream());
    EXPECT_TRUE(stream->IsIcyServer());

    // The server sends no address header, so the old text in url must be replaced by an empty one,
    // not left standing.
    std::u16string name, genre, url = u"stale";
    EXPECT_TRUE(stream->GetStationInfo(&name, &genre, &url));
    EXPECT_EQ(name, u"Test FM");
    EXPECT_EQ(genre, u"Tests");
    EXPECT_EQ(url, u"");
    std::u16string title;
    ASSERT_TRUE(stream->GetStreamTitle(title));
    EXPECT_EQ(title, u"R\u00F6yksopp - Second");

    // One message per change of title, numbered in order; read only now,
    // after both changes, each still finds the title it told of.
    std::vector<uint32_t> sequence;
    std::vector<std::u16string> told;
    while (auto message = queue.Peek()) {
        EXPECT_EQ(message->message, WM_PLAYER_STREAMTITLE);
        EXPECT_EQ(message->lParam, 0);
        const uint32_t changed = PayloadOf<StreamTitleMessage>(*message).sequence;
        sequence.push_back(changed);
        if (stream->GetStreamTitle(changed, title))
            told.push_back(title);
    }
    EXPECT_EQ(sequence, (std::vector<uint32_t> { 1, 2 }));
    EXPECT_EQ(told, (std::vector<std::u16string> { u"First", u"R\u00F6yksopp - Second" }));
    EXPECT_EQ(stream->TitleSequence(), 2u);
    // Number 3 has not been given out yet, so asking for it fails instead of returning the latest
    // title.
    EXPECT_FALSE(stream->GetStreamTitle(3, title));

    // The texts stay readable after the end (a late notice still finds its
    // title), until Clear.
    stream->Disconnect();
    EXPECT_TRUE(stream->GetStreamTitle(title));
    EXPECT_TRUE(stream->GetStreamTitle(1, title));
    // A caller may pass null for the texts it does not want.
    EXPECT_TRUE(stream->GetStationInfo(&name, nullptr, nullptr));
    stream->Clear();
    EXPECT_FALSE(stream->GetStreamTitle(title));
    EXPECT_FALSE(stream->GetStreamTitle(1, title));
    EXPECT_FALSE(stream->GetStationInfo(&name, &genre, &url));
}

// A reader that falls behind finds each of the last TitleHistory titles by
// its notice's number; older ones are let go.
TEST_F(HttpStreamTest, EachOfTheLastTitlesIsKeptByItsNumber)
{
    HttpStream stream;
    // One title more than the history holds, so that exactly the first is pushed out. The titles
    // end in A, B and so on, as '@' is the character before 'A'.
    const uint32_t count = static_cast<uint32_t>(TitleHistory) + 1;
    for (uint32_t i = 1; i <= count; ++i)
        stream.PublishStreamTitle(u"Song " + std::u16string(1, char16_t(u'@' + i)));
    stream.PublishStreamTitle(u"Song " + std::u16string(1, char16_t(u'@' + count))); // no change, no number
    ASSERT_EQ(stream.TitleSequence(), count);
    std::u16string title;
    EXPECT_FALSE(stream.GetStreamTitle(1, title));
    for (uint32_t i = 2; i <= count; ++i) {
        ASSERT_TRUE(stream.GetStreamTitle(i, title)) << i;
        EXPECT_EQ(title, u"Song " + std::u16string(1, char16_t(u'@' + i)));
    }
}

// A title takes effect when the audio before it has been read, not when it
// arrives in the buffer ahead of the player.
TEST_F(HttpStreamTest, TitlesTakeEffectWithTheirAudio)
{
    const std::vector<uint8_t> audio = AudioPattern(12000);
    const std::vector<uint8_t> body = IcyBody(audio, 4000,
        { MetadataBlock(StreamTitleText("First")), MetadataBlock(StreamTitleText("Second")), MetadataBlock("") });
    LoopbackServer server([&](Connection& c) {
        if (!c.ReadRequest().empty() && c.Send(Ok("icy-metaint:4000\r\n")))
            c.Send(body);
    });
    MessageQueue queue;
    const WindowHandle window = queue.RegisterWindow();
    auto stream = MakeStream(server.WideUrl("/"));
    stream->SetWindow(window);
    ASSERT_TRUE(stream->Connect());
    ASSERT_EQ(stream->WaitForChunks(DefaultChunkCapacity), 1); // all of it is in
    // Reads exactly the given number of audio bytes and returns the title in effect right after
    // them.
    const auto titleAfterReading = [&](uint32_t bytes) {
        std::vector<uint8_t> buffer(bytes);
        uint32_t copied = 0;
        EXPECT_TRUE(stream->Read(buffer.data(), bytes, copied));
        std::u16string title;
        return stream->GetStreamTitle(title) ? title : u"(none)";
    };
    // The first block stands after audio byte 4000. After 3999 bytes there is no title and no
    // message, although the block is already in the buffer; one more byte brings it into effect.
    // The second title follows in the same way at byte 8000.
    EXPECT_EQ(titleAfterReading(3999), u"(none)");
    EXPECT_EQ(queue.Peek(), std::nullopt);
    EXPECT_EQ(titleAfterReading(1), u"First");
    EXPECT_EQ(titleAfterReading(3999), u"First");
    EXPECT_EQ(titleAfterReading(1), u"Second");
    EXPECT_EQ(titleAfterReading(4000), u"Second"); // a block of length 0 changes nothing
    std::vector<uint32_t> sequence;
    while (auto message = queue.Peek())
        sequence.push_back(PayloadOf<StreamTitleMessage>(*message).sequence);
    EXPECT_EQ(sequence, (std::vector<uint32_t> { 1, 2 }));
}

TEST_F(HttpStreamTest, ServerThatClosesMidStreamCanBeReconnected)
{
    const std::vector<uint8_t> first = AudioPattern(3000);
    const std::vector<uint8_t> second = AudioPattern(5000);
    LoopbackServer server([&](Connection& c) {
        if (c.ReadRequest().empty())
            return;
        c.Send(Ok("icy-name: Flaky\r\n"));
        // The connection's index selects the data, so the second Connect receives a different
        // length and leftovers of the first would show.
        c.Send(c.Index() == 0 ? first : second);
    });
    auto stream = MakeStream(server.WideUrl("/"));
    ASSERT_TRUE(stream->Connect());
    // A stream that ended normally satisfies the wait even with fewer chunks than asked for;
    // otherwise a short stream would never begin to play.
    ASSERT_EQ(stream->WaitForChunks(DefaultChunkPrebuffer), 1); // ended normally before the prebuffer
    uint8_t buffer[4096];
    uint32_t copied = 0;
    // The buffer is larger than the 3000 bytes, so Read returns false for the part it could not
    // fill and still hands over the rest.
    EXPECT_FALSE(stream->Read(buffer, sizeof buffer, copied));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + copied), first);
    EXPECT_TRUE(stream->EndOfStream());
    EXPECT_FALSE(stream->ReceiverRunning());

    // Connecting again needs no Disconnect in between once the receiver has ended, and it clears
    // the end-of-stream state.
    ASSERT_TRUE(stream->Connect());
    EXPECT_EQ(ReadAll(*stream), second);
    EXPECT_TRUE(stream->EndOfStream());
}

TEST_F(HttpStreamTest, StallAfterHeadersEndsTheReceiver)
{
    LoopbackServer server([](Connection& c) {
        if (c.ReadRequest().empty())
            return;
        c.Send(Ok());
        c.Send(std::string(2048 * 3 + 100, 'a'));
        c.Stall();
    });
    auto stream = MakeStream(server.WideUrl("/"));
    // The second limit is the one that ends the wait for more data after the headers; it is
    // lowered to keep the test short.
    stream->SetTimeouts({ 2000, 300 });
    ASSERT_TRUE(stream->Connect());
    const std::vector<uint8_t> bytes = ReadAll(*stream);
    EXPECT_EQ(bytes.size(), 2048u * 3 + 100); // everything received before the stall
    // A stall is not a normal end. This is how a player can tell a broken connection from a
    // finished stream, and the wait for chunks fails for the same reason.
    EXPECT_FALSE(stream->EndOfStream());
    EXPECT_EQ(stream->WaitForChunks(2), 0);
    // Both start at 1 so that the zeros must have been written by GetFill.
    uint32_t capacity = 1, filled = 1;
    stream->GetFill(capacity, filled);
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(filled, 0u);
}

// Stop ends every wait of the client: a stop request is made once the server
// has seen the request, and the blocked call must come back with false.
TEST_F(HttpStreamTest, StopReturnsInEveryState)
{
    // A case pairs a server script with the call that is to block on it. inState tells when the
    // stream has reached the state to be stopped in; by default the arrival of the request is
    // enough.
    struct Case {
        const char* name;
        LoopbackServer::Script script;
        std::function<bool(HttpStream&)> blocked; // returns what the blocked call returned
        std::function<bool(HttpStream&)> inState = [](HttpStream&) { return true; };
    };
    auto connectOnly = [](HttpStream& s) { return s.Connect(); };
    auto connectThenPrebuffer = [](HttpStream& s) { return s.Connect() && s.WaitForChunks(32) == 1; };
    auto connectThenRead = [](HttpStream& s) {
        uint8_t buffer[4096];
        uint32_t copied = 0;
        return s.Connect() && s.Read(buffer, sizeof buffer, copied);
    };
    // In the last case the server sends until its connection breaks, and the client waits for 1000
    // chunks with a capacity of 4. The receiver fills all four and then has no free chunk, so both
    // threads are waiting when the stop comes.
    const std::vector<Case> cases = {
        { "connecting, no answer",
            [](Connection& c) {
                c.ReadRequest();
                c.Stall();
            },
            connectOnly },
        { "headers trickling a byte a second",
            [](Connection& c) {
                c.ReadRequest();
                c.Trickle("HTTP/1.0 200 OK\r\nicy-name: slow\r\n\r\n", 1000ms);
            },
            connectOnly },
        { "prebuffering",
            [](Connection& c) {
                c.ReadRequest();
                c.Send(Ok());
                c.Stall();
            },
            connectThenPrebuffer },
        { "reading a stalled stream",
            [](Connection& c) {
                c.ReadRequest();
                c.Send(Ok());
                c.Stall();
            },
            connectThenRead },
        { "receiver waiting for a free chunk",
            [](Connection& c) {
                c.ReadRequest();
                c.Send(Ok());
                while (c.Send(std::string(65536, 'x'))) {}
            },
            [](HttpStream& s) { return s.Connect() && s.WaitForChunks(1000) == 1; },
            [](HttpStream& s) { return s.FilledChunks() == 4; } },
    };
    for (const Case& c : cases) {
        LoopbackServer server(c.script);
        auto stream = MakeStream(server.WideUrl("/"));
        stream->SetTimeouts({ 600000, 600000 }); // only the stop can end these waits
        ASSERT_TRUE(stream->SetCapacity(4));
        // The blocked call runs on a thread of its own so that this one can make the stop. The
        // future is declared after the stream and its destructor waits for the call, so the stream
        // outlives the thread that uses it.
        auto blocked = std::async(std::launch::async, [&] { return c.blocked(*stream); });
        // This shows that the request arrived, not that Connect has returned. A stop may thus
        // still meet Connect in the cases that go on to wait or read, and the result must be false
        // either way.
        server.WaitForRequests(1);
        while (!c.inState(*stream))
            std::this_thread::sleep_for(1ms);
        stream->RequestStop();
        EXPECT_FALSE(blocked.get()) << c.name;
        stream->Disconnect();
        EXPECT_FALSE(stream->ReceiverRunning()) << c.name;
    }
}

TEST_F(HttpStreamTest, AbortFlagRefusesConnect)
{
    LoopbackServer server([](Connection& c) {
        if (!c.ReadRequest().empty())
            c.Send(Ok());
    });
    // The stream is given the flag's address, so the flag has to outlive it and a later change is
    // seen without setting it again.
    std::atomic<bool> stopRequested { true };
    auto stream = MakeStream(server.WideUrl("/"));
    stream->SetAbortFlag(&stopRequested);
    // A stop that came before Connect is not lost when Connect begins.
    stream->RequestStop();
    EXPECT_FALSE(stream->Connect());
    // Connect gave up before a request was sent, not after the answer.
    EXPECT_TRUE(server.Requests().empty());
    // Once the flag is lowered the same stream connects, so the earlier RequestStop does not bar
    // later attempts.
    stopRequested = false;
    EXPECT_TRUE(stream->Connect());
}

} // namespace
} // namespace tolvo
