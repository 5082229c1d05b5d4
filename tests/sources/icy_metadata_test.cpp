/*
 * Checks ICY handling from the response header down to the single title. Header text is parsed
 * into station texts and a metadata interval, a stripper set to an interval takes the metadata
 * blocks out of the audio, and a title is read from each block it hands over. The stream tests
 * build a body from known audio and blocks, feed it in pieces of several sizes and expect the same
 * result each time. Interval 0 links the two ends: the parser gives it for a missing or unusable
 * value, and the stripper then passes everything through.
 */
#include "sources/IcyMetadata.h"

#include "../support/IcyStreamMaker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvo {
namespace {

using test::AudioPattern;
using test::IcyBody;
using test::MetadataBlock;
using test::StreamTitleText;

struct Stripped {
    std::vector<uint8_t> audio;
    std::vector<std::u16string> titles; // one per complete block with a title
    // Counts handler calls with or without a title, so a test can tell "no block seen" from "a
    // block without a title".
    size_t blocks = 0;
};

// Feeds `body` to a stripper in pieces of `piece` bytes.
Stripped StripInPieces(std::vector<uint8_t> body, uint32_t metaint, size_t piece)
{
    Stripped result;
    // One stripper serves the whole body, because an interval or a block begun in one piece has to
    // be carried on in the next.
    IcyStripper stripper;
    stripper.Reset(metaint);
    stripper.SetBlockHandler([&](const uint8_t* block, size_t length) {
        ++result.blocks;
        std::u16string title;
        if (ExtractStreamTitle(block, length, title))
            result.titles.push_back(title);
    });
    for (size_t at = 0; at < body.size(); at += piece) {
        const size_t length = std::min(piece, body.size() - at);
        // Strip works in place: the audio of the piece is moved to its front and the count of
        // those bytes returned. That is why the body is taken by value and only the first `kept`
        // bytes are copied out.
        const size_t kept = stripper.Strip(body.data() + at, length);
        result.audio.insert(result.audio.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
            body.begin() + static_cast<std::ptrdiff_t>(at + kept));
    }
    return result;
}

TEST(IcyStripperTest, RemovesEveryBlockWhateverThePieces)
{
    // 4080 is 255 units of 16 bytes, the most that one length byte can announce. Taking off the
    // size of the empty title's text leaves exactly the room for the x's.
    const std::string longTitle(4080 - StreamTitleText("").size(), 'x');
    ASSERT_EQ(MetadataBlock(StreamTitleText(longTitle)).size(), MaxMetadataBlock);
    struct Case {
        const char* name;
        uint32_t metaint;
        size_t audioBytes;
        std::vector<std::vector<uint8_t>> blocks;
        std::vector<std::u16string> titles;
    };
    // The blocks are used in turn and start over at the end of the list: 300 audio bytes with an
    // interval of 1 take 300 blocks, every second one titled, hence 150 titles. A block also
    // follows the last full interval, so 6000 bytes at 3000 give two titles, while the 100 bytes
    // left over in the first case are followed by none.
    const std::vector<Case> cases = {
        { "titles every interval", 16000, 16000 * 4 + 100,
            { MetadataBlock(StreamTitleText("A - B")), MetadataBlock(StreamTitleText("C - D")) },
            { u"A - B", u"C - D", u"A - B", u"C - D" } },
        { "zero-length blocks only", 100, 1000, { MetadataBlock("") }, {} },
        { "title between empty blocks", 64, 64 * 3,
            { MetadataBlock(""), MetadataBlock(StreamTitleText("Song")), MetadataBlock("") }, { u"Song" } },
        { "length byte 255", 3000, 3000 * 2, { MetadataBlock(StreamTitleText(longTitle)) },
            { std::u16string(StationTextLimit - 1, u'x'), std::u16string(StationTextLimit - 1, u'x') } },
        { "interval of one byte", 1, 300, { MetadataBlock(""), MetadataBlock(StreamTitleText("T")) },
            std::vector<std::u16string>(150, u"T") },
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> audio = AudioPattern(c.audioBytes);
        const std::vector<uint8_t> body = IcyBody(audio, c.metaint, c.blocks);
        // Pieces of 1 and 7 bytes split blocks in the middle. With the interval of 16000, the
        // first piece of 16001 ends right after a length byte, so the block's text starts the next
        // piece.
        for (size_t piece : { size_t(1), size_t(7), size_t(2048), size_t(16001), body.size() }) {
            const Stripped out = StripInPieces(body, c.metaint, piece);
            EXPECT_EQ(out.audio, audio) << c.name << ", pieces of " << piece;
            EXPECT_EQ(out.titles, c.titles) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(IcyStripperTest, IntervalZeroKeepsEverything)
{
    std::vector<uint8_t> body = AudioPattern(500);
    body[10] = 3; // would be a length byte with any interval
    const Stripped out = StripInPieces(body, 0, 64);
    EXPECT_EQ(out.audio, body);
    EXPECT_EQ(out.blocks, 0u);
}

TEST(IcyTitleTest, ExtractsAsTheServerMeantIt)
{
    struct Case {
        const char* name;
        std::string text;
        bool found;
        std::u16string title;
    };
    // The title starts 13 bytes after the start of the key, the length of "StreamTitle='", whether
    // or not a quote is there. It ends at a quote and semicolon followed by another key, or else
    // at the last such pair, so "'a';b';c" gives "a';b". Bytes that are not valid UTF-8 are read
    // as Windows-1252, which turns 0x96 into an en dash. References to zero, surrogates or values
    // above 0x10FFFF stay as text.
    const std::vector<Case> cases = {
        { "quoted with url", "StreamTitle='A - B';StreamUrl='http://x';", true, u"A - B" },
        { "unquoted loses 13 bytes", "StreamTitle=Song;", true, u"ong" },
        { "empty", "StreamTitle='';", true, u"" },
        { "no key", "StreamUrl='x';", false, u"" },
        { "no semicolon", "StreamTitle='Open", false, u"" },
        { "start past the end", "StreamTitle=", false, u"" },
        { "semicolon before start", "StreamTitle=;x", false, u"" },
        { "utf-8", "StreamTitle='Sigur R\xC3\xB3s \xE2\x80\x93 Hopp\xC3\xADpolla';", true,
            u"Sigur R\u00F3s \u2013 Hopp\u00EDpolla" },
        { "emoji beyond the basic plane", "StreamTitle='\xF0\x9F\x8E\xB5';", true, u"\U0001F3B5" },
        { "windows-1252", "StreamTitle='Caf\xE9 \x96 Bar';", true, u"Caf\u00E9 \u2013 Bar" },
        { "overlong utf-8 is not utf-8", "StreamTitle='\xC0\xAF';", true, u"\u00C0\u00AF" },
        { "a semicolon inside the quotes is text",
            "StreamTitle='Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m - &#381;ivot';StreamUrl='';", true,
            u"Zo\u00EB \u00C5ngstr\u00F6m - \u017Divot" },
        { "so is a quote and a semicolon", "StreamTitle='Rock 'n';roll';", true, u"Rock 'n';roll" },
        { "the last closing quote when no key follows", "StreamTitle='a';b';c", true, u"a';b" },
        { "character references", "StreamTitle='Tom &amp; Jerry &#x17d; &lt;3&gt; &#128512;';", true,
            u"Tom & Jerry \u017D <3> \U0001F600" },
        { "what is no reference stays", "StreamTitle='&bogus; &#0; &#xD800; &#x110000; & ; &#;';", true,
            u"&bogus; &#0; &#xD800; &#x110000; & ; &#;" },
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> block = MetadataBlock(c.text);
        // The marker shows that a failed extraction leaves the caller's title alone, while an
        // empty title is found and does overwrite it.
        std::u16string title = u"unchanged";
        EXPECT_EQ(ExtractStreamTitle(block.data(), block.size(), title), c.found) << c.name;
        EXPECT_EQ(title, c.found ? c.title : u"unchanged") << c.name;
    }
}

TEST(IcyTitleTest, OnlyCompleteBlocksCount)
{
    const std::vector<uint8_t> block = MetadataBlock(StreamTitleText("Whole"));
    std::u16string title;
    // The length byte says how long the block must be, so one missing byte is enough to refuse it.
    EXPECT_FALSE(ExtractStreamTitle(block.data(), block.size() - 1, title));
    EXPECT_FALSE(ExtractStreamTitle(block.data(), 1, title));
    // The search stays inside the block: a title whose ';' lies past its end.
    std::vector<uint8_t> cut = MetadataBlock("StreamTitle='0123");
    // The text has 17 bytes and is padded to 32, so the added semicolon lies just behind the
    // block. The length passed below leaves it out.
    cut.push_back(';');
    EXPECT_FALSE(ExtractStreamTitle(cut.data(), cut.size() - 1, title));
}

TEST(IcyTitleTest, LongTitlesAreCutAtTheField)
{
    const std::vector<uint8_t> block = MetadataBlock(StreamTitleText(std::string(1000, 'a')));
    std::u16string title;
    // A title that is too long is still found; it is shortened, not refused.
    ASSERT_TRUE(ExtractStreamTitle(block.data(), block.size(), title));
    EXPECT_EQ(title, std::u16string(StationTextLimit - 1, u'a'));
}

TEST(IcyHeadersTest, ReadsStationTextsAndInterval)
{
    struct Case {
        const char* name;
        std::string header;
        IcyHeaders expected;
    };
    // An ice- name wins even when it comes after the icy- one. A server counts as ICY without
    // sending an interval, as metaint 0 beside icyServer true shows. In the last case the space
    // after the colon uses up one of the 256 bytes, leaving 255 g's.
    const std::vector<Case> cases = {
        { "icecast",
            "HTTP/1.0 200 OK\r\nicy-name: Radio One\r\nicy-genre:Jazz\r\nicy-url: "
            "http://r1\r\nicy-metaint:16000\r\n\r\n",
            { u"Radio One", u"Jazz", u"http://r1", true, 16000 } },
        { "ice- names win", "ICY 200 OK\r\nicy-name:A\r\nice-name: B\r\n\r\n", { u"B", u"", u"", true, 0 } },
        { "plain http", "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n", { u"", u"", u"", false, 0 } },
        { "names are case-exact", "HTTP/1.0 200 OK\r\nIcy-Name: A\r\n\r\n", { u"", u"", u"", false, 0 } },
        { "utf-8 name", "HTTP/1.0 200 OK\r\nicy-name: K\xC3\xB6ln\r\n\r\n", { u"K\u00F6ln", u"", u"", true, 0 } },
        { "value cut at 256 bytes with its space",
            "HTTP/1.0 200 OK\r\nicy-genre: " + std::string(300, 'g') + "\r\n\r\n",
            { u"", std::u16string(255, u'g'), u"", true, 0 } },
    };
    for (const Case& c : cases) {
        const IcyHeaders got = ParseIcyHeaders(c.header.data(), c.header.size());
        EXPECT_EQ(got.name, c.expected.name) << c.name;
        EXPECT_EQ(got.genre, c.expected.genre) << c.name;
        EXPECT_EQ(got.url, c.expected.url) << c.name;
        EXPECT_EQ(got.icyServer, c.expected.icyServer) << c.name;
        EXPECT_EQ(got.metaint, c.expected.metaint) << c.name;
    }
}

TEST(IcyHeadersTest, MetaintOutsideItsRangeMeansNoMetadata)
{
    // Valid values run from 1 to 2147483647, the largest signed 32-bit number. Surrounding blanks
    // and a carriage return are accepted.
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        { "16000", 16000 },
        { "  8192\r", 8192 },
        { "1", 1 },
        { "2147483647", 2147483647u },
        { "2147483648", 0 },
        { "99999999999999999999", 0 },
        { "-1", 0 },
        { "0", 0 },
        { "", 0 },
        { "abc", 0 },
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ParseMetaInt(text.data(), text.size()), value) << text;
}

} // namespace
} // namespace tolvo
