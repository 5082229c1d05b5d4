// Hostile Ogg Vorbis input through every reader that takes it: the stream
// decoder, the file decoder and the comment reader by path. Nothing may
// crash, hang or allocate without bound; each row says what must come out.
#include "engine/OggStreamDecoder.h"
#include "engine/VorbisDecoder.h"
#include "engine/VorbisTags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <ogg/ogg.h>

#include "vorbis_fake_client.h"
#include "vorbis_fixture.h"

namespace tolvo {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the value with its lowest byte first, as Vorbis header fields are stored: 128000
// (0x0001F400) becomes 00 F4 01 00.
void Put32(Bytes& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The seven bytes that open a Vorbis header packet: type 1 for identification, 3 for comments,
// then the codec name.
Bytes PacketStart(uint8_t type)
{
    return { type, 'v', 'o', 'r', 'b', 'i', 's' };
}

Bytes IdentificationHeader(uint8_t channels, uint32_t rate)
{
    Bytes packet = PacketStart(1);
    Put32(packet, 0); // version
    packet.push_back(channels);
    Put32(packet, rate);
    // Three bitrates follow, maximum, nominal and minimum; zero leaves one unset.
    Put32(packet, 0);
    Put32(packet, 128000);
    Put32(packet, 0);
    // The low four bits are the exponent of the short block and the high four that of the long
    // one: 8 gives 256, 11 gives 2048.
    packet.push_back(0xB8); // block sizes 256 and 2048
    packet.push_back(1);    // framing bit
    return packet;
}

// A comment header whose counts claim more than the packet holds.
Bytes CommentHeader(uint32_t vendorLength, uint32_t count)
{
    // No vendor text is written, whatever vendorLength says, and just one entry follows, whatever
    // count says. Only that entry's own length, 7 for "TITLE=x", is true.
    Bytes packet = PacketStart(3);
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
        // The libogg field is not const, but ogg_stream_packetin copies the bytes and does not
        // write to them.
        packet.packet = const_cast<unsigned char*>(packets[i].data());
        packet.bytes = static_cast<long>(packets[i].size());
        packet.b_o_s = i == 0;
        packet.e_o_s = i + 1 == packets.size();
        packet.packetno = static_cast<ogg_int64_t>(i);
        ogg_stream_packetin(&stream, &packet);
        ogg_page page;
        // Flushing after each packet forces it out instead of letting several share a page. The
        // loop is needed for long packets, since a page body holds at most 255 * 255 = 65025
        // bytes.
        while (ogg_stream_flush(&stream, &page)) {
            // The page points into memory of the stream, so it is copied before the next call on
            // the stream.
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
    // The bound keeps the four-byte comparison inside the buffer; input shorter than four bytes
    // gives an empty list.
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
    // A page header has 27 fixed bytes, the last of which counts the segment table entries after
    // it. With one segment the body starts at page + 28.
    size_t body = page + 27 + bytes.at(page + 26);
    bytes.at(body + 10) ^= 0x55;
    return bytes;
}

// The identification header, then a comment packet that never ends: pages
// of `bytes` that all continue it.
Bytes EndlessPacket(size_t bytes)
{
    // The extra 65536 bytes exceed the largest page body, so the page that completes the packet
    // begins beyond `bytes` and is cut off below.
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
    // Cutting at a page start leaves whole pages with valid checksums, so it is the missing end of
    // the packet that is tested and not a damaged page.
    pages.resize(keep);
    return pages;
}

enum class Expect { Refused, Error, Clean };

struct StreamOutcome {
    bool started = false;
    int result = OggNeedInput;
    size_t pcmBytes = 0;
};

// Plays the part of the caller: it hands over the input block by block, decodes until the input is
// used up or an error comes, and records the last result and the bytes written.
StreamOutcome FeedStream(const Bytes& bytes)
{
    StreamOutcome outcome;
    auto decoder = OggStreamDecoder::Create();
    size_t at = 0;
    auto feed = [&] {
        size_t count = std::min<size_t>(OggStreamDecoder::BlockBytes, bytes.size() - at);
        // Empty input may have a null data pointer, which memcpy must not get even for zero bytes.
        if (count != 0)
            std::memcpy(decoder->InputArea(), bytes.data() + at, count);
        decoder->SetInputSize(static_cast<int32_t>(count));
        at += count;
    };
    // The first block has to be in the input area before Start, which decides from it whether to
    // accept the stream.
    feed();
    outcome.started = decoder->Start();
    if (!outcome.started)
        return outcome;
    std::vector<uint8_t> output(8192);
    bool ended = false;
    // The limit ends the test even if the decoder neither asks for input nor fails.
    for (int calls = 0; calls < 100000; ++calls) {
        if (decoder->InputSize() != 0) {
            if (ended)
                break;
            // Set before feeding, so the last partial block is still delivered. The request after
            // it gets one empty block, and the one after that ends the loop.
            ended = at >= bytes.size();
            feed();
        }
        int32_t written = 0;
        outcome.result = decoder->Decode(output.data(), static_cast<int32_t>(output.size()), written);
        outcome.pcmBytes += static_cast<size_t>(written);
        VorbisCommentFields fields;
        // Called after each Decode, also one that failed, so the comment reader meets the decoder
        // in its error state too.
        ReadOggStreamComments(*decoder, fields);
        if (outcome.result == OggDecodeError)
            break;
    }
    return outcome;
}

struct Row {
    const char* name;
    Bytes bytes;
    Expect stream;     // Refused: Start false; Error: decoding ends with -2; Clean: no error
    bool fileOpens;    // the file decoder and the comment reader accept it
    int fileLoop;      // the loop's result when it opens
};

class OggHostileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the rows are not built
        // from an empty good_.
        ASSERT_TRUE(folder_.Valid());
        std::string wav = folder_.File("long.wav");
        std::string ogg = folder_.File("long.ogg");
        ASSERT_TRUE(vorbistest::MakeTone(wav, 6.0, 44100, 2));
        ASSERT_TRUE(vorbistest::EncodeOgg(wav, ogg, 5));
        good_ = vorbistest::ReadBytes(ogg);
        // The rows index pages up to 4, so a shorter encoding has to fail here.
        ASSERT_GE(PageStarts(good_).size(), 6u);
    }

    vorbistest::TempFolder folder_;
    Bytes good_;
};

TEST_F(OggHostileTest, EveryReaderSurvivesHostileInput)
{
    const Bytes id = IdentificationHeader(2, 44100);
    std::vector<size_t> starts = PageStarts(good_);
    // Everything before the third page, taken to be the identification, comment and setup headers.
    Bytes headersOnly(good_.begin(), good_.begin() + static_cast<long>(starts[2]));
    Bytes garbageAfterHeaders = headersOnly;
    // A fixed pattern instead of random bytes, so that a failure repeats.
    for (int i = 0; i < 20000; ++i)
        garbageAfterHeaders.push_back(static_cast<uint8_t>((i * 7919) >> 3));
    // A page header that claims 255 segments of 255 bytes and then ends.
    Bytes claimsHugePage = headersOnly;
    // The 27th byte claims 255 segments and the table gives each 255 bytes, so 65025 bytes of body
    // are promised and none follow.
    const uint8_t pageHeader[] = { 'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 255 };
    claimsHugePage.insert(claimsHugePage.end(), std::begin(pageHeader), std::end(pageHeader));
    claimsHugePage.insert(claimsHugePage.end(), 255, 255);

    // The two readers may differ on the same bytes. Headers without audio are no error for the
    // stream decoder, which simply runs out of input, while the file decoder refuses them. A cut
    // inside page 4 leaves an incomplete page, and both finish normally with what came before it.
    const Row rows[] = {
        { "GoodFile", good_, Expect::Clean, true, LoopEnded },
        { "BadChecksumInAnAudioPage", WithBadChecksum(good_, 4), Expect::Error, true, LoopError },
        { "BadChecksumInTheCommentPage", WithBadChecksum(good_, 1), Expect::Refused, false, 0 },
        { "CommentCount2Pow31", Pages({ id, CommentHeader(0, 0x80000000u) }), Expect::Refused, false, 0 },
        { "CommentCount2Pow31Minus1", Pages({ id, CommentHeader(0, 0x7FFFFFFFu) }), Expect::Refused, false, 0 },
        { "VendorLength2Pow31", Pages({ id, CommentHeader(0x80000000u, 1) }), Expect::Refused, false, 0 },
        { "ThreeChannels", Pages({ IdentificationHeader(3, 44100) }), Expect::Refused, false, 0 },
        { "RateZero", Pages({ IdentificationHeader(2, 0) }), Expect::Refused, false, 0 },
        { "Rate400kHz", Pages({ IdentificationHeader(1, 400000) }), Expect::Refused, false, 0 },
        { "HeadersWithoutAudio", headersOnly, Expect::Clean, false, 0 },
        { "GarbageAfterTheHeaders", garbageAfterHeaders, Expect::Error, false, 0 },
        { "TruncatedPageClaim", claimsHugePage, Expect::Clean, false, 0 },
        { "CutInAPage", Bytes(good_.begin(), good_.begin() + static_cast<long>(starts[4] + 500)), Expect::Clean,
            true, LoopEnded },
        { "NotOgg", Bytes(9000, 0x42), Expect::Refused, false, 0 },
        { "PacketThatNeverEnds", EndlessPacket(1500000), Expect::Error, false, 0 },
        { "Empty", Bytes {}, Expect::Refused, false, 0 },
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StreamOutcome stream = FeedStream(row.bytes);
        // For a refused row this is the whole stream check, as FeedStream returns before decoding
        // anything.
        EXPECT_EQ(stream.started, row.stream != Expect::Refused);
        if (row.stream == Expect::Error) {
            EXPECT_EQ(stream.result, OggDecodeError);
        } else if (row.stream == Expect::Clean) {
            EXPECT_NE(stream.result, OggDecodeError);
        }

        std::string path = folder_.File(std::string(row.name) + ".ogg");
        ASSERT_TRUE(vorbistest::WriteBytes(path, row.bytes));
        std::u16string device = vorbistest::DevicePath(path);
        VorbisCommentFields fields;
        if (!row.fileOpens) {
            VorbisDecoder decoder;
            OpenedItem item;
            EXPECT_FALSE(decoder.Open(device.c_str(), {}, item));
            // Without an opened file there is no loop to run and no length to compare with.
            continue;
        }
        EXPECT_TRUE(ReadVorbisFileComments(device, fields));
        VorbisDecoder decoder;
        OpenedItem item;
        ASSERT_TRUE(decoder.Open(device.c_str(), {}, item));
        vorbistest::RecordingClient client(8192);
        EXPECT_EQ(decoder.Loop(client), row.fileLoop);
        EXPECT_FALSE(client.livelocked);
        // Four bytes per frame, as rows that open all come from the stereo tone in 16-bit samples:
        // six seconds at 44100 Hz are 264600 frames or 1058400 bytes. It is an upper bound because
        // a damaged file may yield less.
        EXPECT_LE(client.pcm.size(), static_cast<size_t>(item.totalFrames) * 4);
    }
}

} // namespace
} // namespace tolvo
