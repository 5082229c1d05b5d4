// Hostile input through every reader of outside data: the ID3 reader, and for
// Ogg Vorbis the stream decoder, the file decoder and the comment reader by
// path. Nothing may crash, hang or allocate without bound; each row of the one
// table says which reader takes it and what must come out.
#include "engine/vorbis/OggStreamDecoder.h"
#include "engine/vorbis/VorbisDecoder.h"
#include "engine/vorbis/VorbisTags.h"
#include "metadata/Id3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <ogg/ogg.h>

#include "../metadata/id3_bytes.h"
#include "vorbis/vorbis_fake_client.h"
#include "vorbis/vorbis_fixture.h"

namespace tolvo {
namespace {

using id3test::Bytes;

// Writes the low byte first, the order Vorbis header integers use: 44100 (0xAC44) becomes 44 AC 00
// 00. ID3 sizes are the other way round, so the ID3 rows use BigEndian or Syncsafe instead.
void Put32(Bytes& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes PacketStart(uint8_t type) { return { type, 'v', 'o', 'r', 'b', 'i', 's' }; }

// Builds a whole 30-byte packet in which only the channel count and the rate vary. The other
// fields stay plausible, so a row that passes 3 channels or a rate of 0 is refused for that value
// alone.
Bytes IdentificationHeader(uint8_t channels, uint32_t rate)
{
    Bytes packet = PacketStart(1);
    Put32(packet, 0); // version
    packet.push_back(channels);
    Put32(packet, rate);
    // The three bitrates are maximum, nominal and minimum; 0 leaves the outer two unset.
    Put32(packet, 0);
    Put32(packet, 128000);
    Put32(packet, 0);
    // Each half of the byte is a power of two: the low 8 gives 256, the high 11 gives 2048.
    packet.push_back(0xB8); // block sizes 256 and 2048
    packet.push_back(1); // framing bit
    return packet;
}

// A comment header whose counts claim more than the packet holds.
Bytes CommentHeader(uint32_t vendorLength, uint32_t count)
{
    Bytes packet = PacketStart(3);
    // No vendor bytes are ever written, so only a length of 0 lets a reader arrive at the count
    // that follows. With 0x80000000 it has to stop at the vendor length itself.
    Put32(packet, vendorLength);
    Put32(packet, count);
    Put32(packet, 7);
    for (char c : std::string("TITLE=x"))
        packet.push_back(static_cast<uint8_t>(c));
    packet.push_back(1);
    return packet;
}

// Each packet on a page of its own, the first one beginning the stream.
Bytes Pages(const std::vector<Bytes>& packets, int serial = 77)
{
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);
    Bytes out;
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet packet {};
        packet.packet = const_cast<unsigned char*>(packets[i].data());
        packet.bytes = static_cast<long>(packets[i].size());
        packet.b_o_s = i == 0;
        packet.e_o_s = i + 1 == packets.size();
        packet.packetno = static_cast<ogg_int64_t>(i);
        // libogg copies the packet's bytes here and does not write to them, which is what makes
        // the const_cast above acceptable.
        ogg_stream_packetin(&stream, &packet);
        ogg_page page;
        // Flushing after each packet forces a page out even when it is nearly empty, so packets
        // never share one. The loop is needed because a page body holds at most 255 * 255 = 65025
        // bytes, and a longer packet spreads over several pages. The page points into the stream's
        // own buffers, so it is copied out before the next call.
        while (ogg_stream_flush(&stream, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    }
    ogg_stream_clear(&stream);
    return out;
}

std::vector<size_t> PageStarts(const Bytes& bytes)
{
    std::vector<size_t> starts;
    // Adding on the left keeps input shorter than four bytes out of the loop; size() - 4 would
    // wrap round to a huge unsigned value.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], "OggS", 4) == 0)
            starts.push_back(i);
    }
    return starts;
}

// Flips a byte in the body of page `index`, so that its checksum fails.
Bytes WithBadChecksum(Bytes bytes, size_t index)
{
    std::vector<size_t> starts = PageStarts(bytes);
    size_t page = starts.at(index);
    // A page header is 27 bytes, then a table with one byte per segment, whose count is byte 26.
    // With 30 segments the body starts 57 bytes into the page.
    size_t body = page + 27 + bytes.at(page + 26);
    // XOR with a non-zero value is certain to change the byte, while the checksum stored in the
    // header stays as it was.
    bytes.at(body + 10) ^= 0x55;
    return bytes;
}

// The identification header, then a comment packet that never ends: pages
// of `bytes` that all continue it.
Bytes EndlessPacket(size_t bytes)
{
    // The extra 65536 bytes are more than one page can carry, so the packet's final page starts
    // beyond `bytes` and is cut off below.
    Bytes packet(bytes + 65536, 'x');
    Bytes pages = Pages({ IdentificationHeader(2, 44100), packet });
    // Drop the last pages, which would complete the packet.
    std::vector<size_t> starts = PageStarts(pages);
    size_t keep = 0;
    for (size_t start : starts) {
        if (start > bytes)
            break;
        keep = start;
    }
    // The page starting at `keep` goes too. For 1500000, a full page takes 27 + 255 + 65025 =
    // 65307 bytes and the first page 58, so the cut falls at 58 + 22 * 65307 = 1436812, leaving 22
    // full pages of the unfinished packet.
    pages.resize(keep);
    return pages;
}

enum class Expect { Refused, Error, Clean };

struct StreamOutcome {
    bool started = false;
    int result = OggNeedInput;
    size_t pcmBytes = 0;
};

StreamOutcome FeedStream(const Bytes& bytes)
{
    StreamOutcome outcome;
    auto decoder = OggStreamDecoder::Create();
    vorbistest::StreamFeeder feeder(bytes);
    feeder.Feed(*decoder);
    outcome.started = decoder->Start();
    if (!outcome.started)
        return outcome;
    std::vector<uint8_t> output(8192);
    // The cap on calls ends the loop even if the decoder keeps asking for input or output without
    // getting anywhere.
    for (int calls = 0; calls < 100000 && feeder.FeedIfWanted(*decoder); ++calls) {
        int32_t written = 0;
        outcome.result = decoder->Decode(output.data(), static_cast<int32_t>(output.size()), written);
        outcome.pcmBytes += static_cast<size_t>(written);
        VorbisCommentFields fields;
        // Comments are read after every Decode call, including one that failed, so this reader
        // meets the stream in each state. Its return value is not checked: here it only has to
        // come back.
        ReadOggStreamComments(*decoder, fields);
        if (outcome.result == OggDecodeError)
            break;
    }
    return outcome;
}

enum class Reader { Id3, Ogg };

struct Row {
    const char* name = "";
    Reader reader = Reader::Ogg;
    Bytes bytes;
    // ID3 rows: what ReadId3Tags returns, and the title it gives.
    bool id3Found = false;
    std::string id3Title;
    // Ogg rows. stream: Refused, Start is false; Error, decoding ends with -2;
    // Clean, no error. fileOpens: the file decoder and the comment reader by
    // path accept it; fileLoop: the decode loop's result when it opens;
    // onlyTagsRead: the comment reader accepts a file the decoder does not.
    Expect stream = Expect::Refused;
    bool fileOpens = false;
    // Compared only when fileOpens is true; rows that do not open pass 0.
    int fileLoop = 0;
    bool onlyTagsRead = false;
};

// The ID3 rows: tag bytes as a file's first bytes (or whole file).
std::vector<Row> Id3Rows()
{
    using namespace id3test;
    const Bytes title = Frame3("TIT2", Latin("Kept"));
    const Bytes audio(400, 0x55);
    auto row = [](const char* name, Bytes bytes, bool found, std::string text) {
        Row made;
        made.name = name;
        made.reader = Reader::Id3;
        made.bytes = std::move(bytes);
        made.id3Found = found;
        made.id3Title = std::move(text);
        return made;
    };
    // A damaged frame does not make the tag unfound: such rows expect true with an empty title.
    // Sizes sit at arithmetic limits: 0x7FFFFFF6 plus a 10-byte frame header is exactly 2^31, and
    // 0x0FFFFFFF is the largest syncsafe value. The odd UTF-16 text loses its last half character
    // and gives "Od"; the lone surrogate becomes U+FFFD, EF BF BD in UTF-8.
    return {
        row("Id3v2Size200MBInASmallFile", TagDeclaring(3, 200u << 20, title) + audio, true, "Kept"),
        row("Id3FrameLargerThanItsTag",
            Tag(3, Frame3("TALB", Latin("x")) + Ascii("TIT2") + BigEndian(5000, 4) + Bytes { 0, 0 } + Latin("Trunc")),
            true, ""),
        row("Id3FrameSizeNear2Pow31", Tag(3, Ascii("TIT2") + BigEndian(0x7FFFFFF6, 4) + Bytes { 0, 0 } + Latin("Big")),
            true, ""),
        row("Id3v24FrameSizeWithTopBitsSet",
            Tag(4, Ascii("TIT2") + Bytes { 0xFF, 0xFF, 0xFF, 0xFF, 0, 0 } + Latin("Big")), true, ""),
        row("Id3TextFrameWithAnOddUtf16Length", Tag(3, Frame3("TIT2", Bytes { 1, 0xFF, 0xFE, 'O', 0, 'd', 0, 'd' })),
            true, "Od"),
        row("Id3LoneSurrogate", Tag(3, Frame3("TIT2", Bytes { 1, 0xFF, 0xFE, 0x00, 0xD8, 'x', 0 })), true,
            "\xEF\xBF\xBDx"),
        row("Id3ExtendedHeaderLargerThanTheTag", Tag(3, BigEndian(0xFFFFFFF0, 4) + title, 0x40), true, ""),
        row("Id3v24ExtendedHeaderLargerThanTheTag", Tag(4, Syncsafe(0x0FFFFFFF) + title, 0x40), true, ""),
        row("Id3UnsynchronisedTagEndingIn0xFF", Tag(3, title + Bytes { 0xFF }, 0x80), true, "Kept"),
        row("Id3v1TagInA100ByteFile", Ascii("TAG") + Bytes(97, 'a'), false, ""),
        row("Id3HeaderOnly", Ascii("ID3") + Bytes { 3, 0, 0 } + Syncsafe(100), false, ""),
        row("Id3HeaderCutShort", Ascii("ID3") + Bytes { 3, 0 }, false, ""),
    };
}

void CheckId3Reader(const Row& row, const std::u16string& device)
{
    TrackInfo info {};
    EXPECT_EQ(ReadId3Tags(device.c_str(), info), row.id3Found);
    EXPECT_EQ(ToUtf8(info.title), row.id3Title);
}

void CheckOggReaders(const Row& row, const std::u16string& device)
{
    StreamOutcome stream = FeedStream(row.bytes);
    EXPECT_EQ(stream.started, row.stream != Expect::Refused);
    if (row.stream == Expect::Error) {
        EXPECT_EQ(stream.result, OggDecodeError);
    } else if (row.stream == Expect::Clean) {
        // Only the error code is ruled out, since a stream cut short may well end still wanting
        // input.
        EXPECT_NE(stream.result, OggDecodeError);
    }

    VorbisCommentFields fields;
    VorbisDecoder decoder;
    OpenedItem item;
    EXPECT_EQ(ReadVorbisFileComments(device, fields), row.fileOpens || row.onlyTagsRead);
    if (!row.fileOpens) {
        EXPECT_FALSE(decoder.Open(device.c_str(), {}, item));
        return;
    }
    // A failed ASSERT leaves this function only, so the caller still goes on to the next row.
    ASSERT_TRUE(decoder.Open(device.c_str(), {}, item));
    vorbistest::RecordingClient client(8192);
    EXPECT_EQ(decoder.Loop(client), row.fileLoop);
    EXPECT_FALSE(client.livelocked);
    // Four bytes per frame are two channels of 16-bit samples. This is an upper bound because a
    // damaged file may give less than its announced length, but never more.
    EXPECT_LE(client.pcm.size(), static_cast<size_t>(item.totalFrames) * 4);
}

class HostileInputTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.Valid());
        std::string wav = folder_.File("long.wav");
        std::string ogg = folder_.File("long.ogg");
        ASSERT_TRUE(vorbistest::MakeTone(wav, 6.0, 44100, 2));
        ASSERT_TRUE(vorbistest::EncodeOgg(wav, ogg, 5));
        good_ = vorbistest::ReadBytes(ogg);
        // The rows damage page 4 and cut 500 bytes into it, so the file needs audio pages up to
        // there and beyond.
        ASSERT_GE(PageStarts(good_).size(), 6u);
    }

    vorbistest::TempFolder folder_;
    Bytes good_;
};

TEST_F(HostileInputTest, NoReaderCrashesHangsOrGrowsWithoutBound)
{
    const Bytes id = IdentificationHeader(2, 44100);
    std::vector<size_t> starts = PageStarts(good_);
    // Pages 0 and 1 are taken to hold all the headers, so cutting where page 2 starts leaves no
    // audio.
    Bytes headersOnly(good_.begin(), good_.begin() + static_cast<long>(starts[2]));
    Bytes garbageAfterHeaders = headersOnly;
    for (int i = 0; i < 20000; ++i)
        garbageAfterHeaders.push_back(static_cast<uint8_t>((i * 7919) >> 3));
    // A page header that claims 255 segments of 255 bytes and then ends.
    Bytes claimsHugePage = headersOnly;
    const uint8_t pageHeader[]
        = { 'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 255 };
    claimsHugePage.insert(claimsHugePage.end(), std::begin(pageHeader), std::end(pageHeader));
    // These are 255 table entries of 255, which promise 65025 body bytes, none of which follow.
    claimsHugePage.insert(claimsHugePage.end(), 255, 255);

    auto ogg = [](const char* name, Bytes bytes, Expect stream, bool fileOpens, int fileLoop, bool onlyTags = false) {
        Row made;
        made.name = name;
        made.reader = Reader::Ogg;
        made.bytes = std::move(bytes);
        made.stream = stream;
        made.fileOpens = fileOpens;
        made.fileLoop = fileLoop;
        made.onlyTagsRead = onlyTags;
        return made;
    };
    std::vector<Row> rows = Id3Rows();
    // Missing data and wrong data are told apart. A file that stops early, even inside a page,
    // decodes as Clean, while a bad checksum in the middle or garbage in place of pages is an
    // Error. Damage to the comment page is Refused, because decoding cannot start without the
    // headers.
    const Row oggRows[] = {
        ogg("OggGoodFile", good_, Expect::Clean, true, LoopEnded),
        ogg("OggBadChecksumInAnAudioPage", WithBadChecksum(good_, 4), Expect::Error, true, LoopError),
        ogg("OggBadChecksumInTheCommentPage", WithBadChecksum(good_, 1), Expect::Refused, false, 0),
        ogg("OggCommentCount2Pow31", Pages({ id, CommentHeader(0, 0x80000000u) }), Expect::Refused, false, 0),
        ogg("OggCommentCount2Pow31Minus1", Pages({ id, CommentHeader(0, 0x7FFFFFFFu) }), Expect::Refused, false, 0),
        ogg("OggVendorLength2Pow31", Pages({ id, CommentHeader(0x80000000u, 1) }), Expect::Refused, false, 0),
        ogg("OggThreeChannels", Pages({ IdentificationHeader(3, 44100) }), Expect::Refused, false, 0),
        ogg("OggRateZero", Pages({ IdentificationHeader(2, 0) }), Expect::Refused, false, 0),
        ogg("OggRate400kHz", Pages({ IdentificationHeader(1, 400000) }), Expect::Refused, false, 0),
        ogg("OggHeadersWithoutAudio", headersOnly, Expect::Clean, false, 0, true),
        ogg("OggGarbageAfterTheHeaders", garbageAfterHeaders, Expect::Error, false, 0, true),
        ogg("OggTruncatedPageClaim", claimsHugePage, Expect::Clean, false, 0, true),
        ogg("OggCutInAPage", Bytes(good_.begin(), good_.begin() + static_cast<long>(starts[4] + 500)), Expect::Clean,
            true, LoopEnded),
        ogg("OggNoPageStructure", Bytes(9000, 0x42), Expect::Refused, false, 0),
        ogg("OggPacketThatNeverEnds", EndlessPacket(1500000), Expect::Error, false, 0),
        ogg("OggEmpty", Bytes {}, Expect::Refused, false, 0),
    };
    rows.insert(rows.end(), std::begin(oggRows), std::end(oggRows));

    for (const Row& row : rows) {
        // Adds the row's name to each failure reported below, as the checks themselves do not say
        // which input they had.
        SCOPED_TRACE(row.name);
        std::string path = folder_.File(std::string(row.name) + (row.reader == Reader::Id3 ? ".mp3" : ".ogg"));
        ASSERT_TRUE(vorbistest::WriteBytes(path, row.bytes));
        const std::u16string device = vorbistest::DevicePath(path);
        if (row.reader == Reader::Id3)
            CheckId3Reader(row, device);
        else
            CheckOggReaders(row, device);
    }
}

} // namespace
} // namespace tolvo
