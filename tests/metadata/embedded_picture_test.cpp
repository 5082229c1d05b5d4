// Pictures embedded in tags: which one is chosen, what a damaged frame or
// block gives, and the pictures of files other programs wrote
// (picture_fixtures/make_fixtures.py).

#include "metadata/EmbeddedPicture.h"

#include "id3_bytes.h"
#include "platform/ByteOrder.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tolvo {
namespace {

using namespace id3test;
namespace fs = std::filesystem;

// Gives hand-made tags, FLAC picture blocks and Vorbis comment packets to the picture readers,
// then has ReadEmbeddedPicture open real files. The builders work from the inside out: Apic or Pic
// makes a frame's body, a Frame function wraps it and Tag adds the header, while FlacPictureBlock
// goes through Base64 into CommentPacket. Front and Other serve as picture data, so the readers
// are judged by which bytes they return, not by decoding an image. In the tables of the ID3 and
// Vorbis tests an empty expected value means that the reader must return false.
const fs::path Fixtures = fs::path(TOLVO_SOURCE_DIR) / "tests/metadata/picture_fixtures";

// A file that cannot be opened gives empty Bytes and no error.
Bytes FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// APIC: encoding, MIME, type, description, data.
Bytes Apic(uint8_t type, const Bytes& data, const std::string& mime = "image/jpeg")
{
    // The leading 0 selects Latin-1, so one zero byte ends the description; the MIME type always
    // ends with one, here the 0 in front of the type.
    return Bytes { 0 } + Ascii(mime) + Bytes { 0, type } + Ascii("description") + Bytes { 0 } + data;
}

// The ID3v2.2 form: a three-character format with no terminator in place of the MIME type. The 0
// after the type ends an empty description.
Bytes Pic(const char* format, uint8_t type, const Bytes& data)
{
    return Bytes { 0 } + Ascii(format) + Bytes { type, 0 } + data;
}

Bytes FlacPictureBlock(uint32_t type, const Bytes& data, const std::string& mime = "image/png")
{
    // Lengths and numbers are big-endian. After the description come width, height, colour depth
    // and number of colours, then the data's length. That length is the last four bytes before the
    // data, which the tests below rely on to falsify it from the end of the block.
    return BigEndian(type, 4) + BigEndian(static_cast<uint32_t>(mime.size()), 4) + Ascii(mime) + BigEndian(4, 4)
        + Ascii("desc") + BigEndian(1, 4) + BigEndian(1, 4) + BigEndian(24, 4) + BigEndian(0, 4)
        + BigEndian(static_cast<uint32_t>(data.size()), 4) + data;
}

std::string Base64(const Bytes& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t k = 0; k < bytes.size(); k += 3) {
        // Packs three bytes into 24 bits, with zeros for those past the end, and reads them back
        // as four 6-bit indexes. \"fo\" gives 0x666F00, indexes 25, 38 and 60, and so \"Zm8\"; the
        // fourth place has no byte behind it and becomes '='.
        const uint32_t n = static_cast<uint32_t>(bytes[k]) << 16
            | (k + 1 < bytes.size() ? static_cast<uint32_t>(bytes[k + 1]) << 8 : 0)
            | (k + 2 < bytes.size() ? bytes[k + 2] : 0);
        text += alphabet[n >> 18 & 63];
        text += alphabet[n >> 12 & 63];
        text += k + 1 < bytes.size() ? alphabet[n >> 6 & 63] : '=';
        text += k + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return text;
}

// Vorbis comments store their lengths with the low byte first, unlike the big-endian FLAC block
// inside them: 6 becomes 06 00 00 00.
Bytes LittleEndian32(uint32_t value)
{
    return { static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
        static_cast<uint8_t>(value >> 24) };
}

Bytes CommentPacket(const std::vector<std::string>& comments, uint32_t declaredCount = 0)
{
    // Packet type 3 and \"vorbis\", the vendor string with its length, the number of comments,
    // then each comment behind its own length. A declaredCount of 0 writes the true number;
    // another value lets a test declare more comments than follow.
    Bytes packet = Bytes { 3 } + Ascii("vorbis") + LittleEndian32(6) + Ascii("vendor")
        + LittleEndian32(declaredCount ? declaredCount : static_cast<uint32_t>(comments.size()));
    for (const std::string& comment : comments)
        packet = packet + LittleEndian32(static_cast<uint32_t>(comment.size())) + Ascii(comment);
    return packet;
}

const Bytes Front = { 0xFF, 0xD8, 'f', 'r', 'o', 'n', 't' };
const Bytes Other = { 0x89, 'P', 'N', 'G', 'o', 't', 'h' };

TEST(EmbeddedPicture, Id3FramesChooseTheFrontCoverElseTheFirstPicture)
{
    // Type 3 is the front cover, 0 any other picture and 4 the back cover. In the UTF-16 case the
    // bytes after the byte order mark are 61 00, 00 00, 00 01 02. The terminator must be sought in
    // whole units: the first two zeros in a row straddle two units, and stopping there would
    // return 00 00 01 02 instead of 00 01 02.
    const struct {
        const char* name;
        // May hold fewer bytes than its header declares. A tag that claims 5000 bytes still yields
        // its picture if the frame lies within the buffer, whereas a frame that claims 5000 in a
        // tag of 40 yields nothing.
        Bytes tag;
        Bytes expected; // empty: no picture
    } cases[] = {
        { "front after another", Tag(3, Frame3("APIC", Apic(0, Other)) + Frame3("APIC", Apic(3, Front))), Front },
        { "first of two non-front", Tag(3, Frame3("APIC", Apic(4, Other)) + Frame3("APIC", Apic(0, Front))), Other },
        { "2.4 front first", Tag(4, Frame4("APIC", Apic(3, Front)) + Frame4("APIC", Apic(0, Other))), Front },
        { "2.2 PIC", Tag(2, Frame2("TT2", Latin("t")) + Frame2("PIC", Pic("JPG", 3, Front))), Front },
        { "2.2 link", Tag(2, Frame2("PIC", Pic("-->", 3, Ascii("http://x/a.jpg")))), {} },
        { "2.3 link", Tag(3, Frame3("APIC", Apic(3, Ascii("http://x/a.jpg"), "-->"))), {} },
        { "UTF-16 description ends on a unit",
            Tag(3,
                Frame3("APIC",
                    Bytes { 1 } + Ascii("image/png") + Bytes { 0, 3 } + Bytes { 0xFF, 0xFE, 'a', 0, 0, 0 }
                        + Bytes { 0, 1, 2 })),
            Bytes { 0, 1, 2 } },
        { "UTF-8 description",
            Tag(4,
                Frame4("APIC",
                    Bytes { 3 } + Ascii("image/png") + Bytes { 0, 3 } + Ascii("\xC3\xA4") + Bytes { 0 } + Front)),
            Front },
        { "2.4 frame unsynchronised", Tag(4, Frame4("APIC", Unsynchronise(Apic(3, Front)), 0x02)), Front },
        { "2.3 tag unsynchronised", Tag(3, Unsynchronise(Frame3("APIC", Apic(3, Front))), 0x80), Front },
        { "compressed frame passed over", Tag(3, Frame3("APIC", Apic(3, Front), 0x80) + Frame3("APIC", Apic(0, Other))),
            Other },
        { "description unterminated",
            Tag(3, Frame3("APIC", Bytes { 0 } + Ascii("image/png") + Bytes { 0, 3, 'a', 'b' })), {} },
        { "MIME unterminated", Tag(3, Frame3("APIC", Bytes { 0 } + Ascii("image/png"))), {} },
        { "no data", Tag(3, Frame3("APIC", Apic(3, {}))), {} },
        { "frame longer than the tag",
            TagDeclaring(3, 40, Ascii("APIC") + BigEndian(5000, 4) + Bytes { 0, 0 } + Apic(3, Front)), {} },
        { "frame size past the block",
            Ascii("ID3") + Bytes { 3, 0, 0 } + Syncsafe(5000) + Frame3("APIC", Apic(3, Front)) + Bytes(10, 0), Front },
        { "no picture frame", Tag(3, Frame3("TIT2", Latin("title"))), {} },
        { "not a tag", Ascii("OggS") + Bytes(40, 0), {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with content, so a reader that appended to the picture instead of replacing it
        // would fail the comparison.
        Bytes picture = { 9, 9 };
        EXPECT_EQ(FindId3v2Picture(c.tag.data(), c.tag.size(), picture), !c.expected.empty());
        if (!c.expected.empty()) {
            EXPECT_EQ(picture, c.expected);
        }
    }
}

TEST(EmbeddedPicture, FlacPictureBlocksAreReadWithinTheirLengths)
{
    const Bytes block = FlacPictureBlock(3, Front);
    FlacPicture picture;
    ASSERT_TRUE(ParseFlacPicture(block.data(), block.size(), picture));
    EXPECT_EQ(picture.type, 3u);
    EXPECT_EQ(picture.mime, "image/png");
    EXPECT_EQ(Bytes(picture.data, picture.data + picture.length), Front);

    // Position of the four-byte data length: the block has 52 bytes, less 7 of data and 4 for the
    // field itself, which gives 41. Its lowest byte is the last one, at + 3, so adding 1 there
    // declares 8 bytes where 7 follow.
    const size_t dataLengthAt = block.size() - Front.size() - 4;
    Bytes longer = block;
    longer[dataLengthAt + 3] += 1; // one byte more than the block holds
    Bytes hugeMime = block;
    // Byte 4 is the top byte of the MIME length, right after the type. The length becomes
    // 0x7F000009, far beyond the block.
    hugeMime[4] = 0x7F;
    // Besides the two false lengths, the block is cut inside its data length, then inside its MIME
    // length, and finally is empty, where data() may be null.
    const Bytes cases[] = {
        longer,
        hugeMime,
        Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(dataLengthAt + 2)),
        Bytes(block.begin(), block.begin() + 6),
        {},
    };
    for (const Bytes& bad : cases)
        EXPECT_FALSE(ParseFlacPicture(bad.data(), bad.size(), picture)) << bad.size();
}

TEST(EmbeddedPicture, Base64)
{
    // Padding may be left out: six characters hold 36 bits, enough for four bytes. Five leave a
    // single character over, whose 6 bits cannot make a byte, so that is invalid. Spaces and line
    // breaks are refused, not skipped.
    const struct {
        const char* text;
        bool valid;
        const char* bytes;
    } cases[] = {
        { "", true, "" },
        { "Zg==", true, "f" },
        { "Zm8=", true, "fo" },
        { "Zm9v", true, "foo" },
        { "Zm9vYg", true, "foob" },
        { "+/+/", true, "\xFB\xFF\xBF" },
        { "Zm9vY", false, "" },
        { "Zm9v!A==", false, "" },
        { "Zm 9v", false, "" },
        { "Zm\n9v", false, "" },
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(DecodeBase64(c.text, bytes), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.text;
        }
    }
}

TEST(EmbeddedPicture, VorbisCommentsChooseTheFrontCover)
{
    const std::string back = "METADATA_BLOCK_PICTURE=" + Base64(FlacPictureBlock(4, Other));
    // The key is in lower case here, as Vorbis field names are compared without regard to case.
    const std::string front = "metadata_block_picture=" + Base64(FlacPictureBlock(3, Front));
    Bytes lyingBlock = FlacPictureBlock(3, Front);
    // The last byte of the data length, just before the data: the block now declares 8 bytes and
    // holds 7.
    lyingBlock[lyingBlock.size() - Front.size() - 1] += 1;
    const std::string lying = "METADATA_BLOCK_PICTURE=" + Base64(lyingBlock);
    // A block that fails to parse must not end the search, since the picture after it is still
    // expected. The key counts only at the start of a comment, not inside the value of TITLE. The
    // last case has packet type 1, which is not a comment header.
    const struct {
        const char* name;
        Bytes packet;
        Bytes expected;
    } cases[] = {
        { "front after back", CommentPacket({ "TITLE=x", back, front }), Front },
        { "back only", CommentPacket({ back }), Other },
        { "lying block passed over", CommentPacket({ lying, back }), Other },
        { "link", CommentPacket({ "METADATA_BLOCK_PICTURE=" + Base64(FlacPictureBlock(3, Front, "-->")) }), {} },
        { "not base64", CommentPacket({ "METADATA_BLOCK_PICTURE=***" }), {} },
        { "more comments declared than held", CommentPacket({ back }, 1000), Other },
        { "no picture", CommentPacket({ "TITLE=METADATA_BLOCK_PICTURE=" }), {} },
        { "identification header", Bytes { 1 } + Ascii("vorbis") + Bytes(30, 0), {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes picture;
        EXPECT_EQ(FindVorbisCommentPicture(c.packet.data(), c.packet.size(), picture), !c.expected.empty());
        if (!c.expected.empty()) {
            EXPECT_EQ(picture, c.expected);
        }
    }
    // A comment whose length runs past the packet ends the list.
    Bytes cut = CommentPacket({ front });
    // The comment's length is now one more than the bytes left, so even a front cover must not be
    // returned.
    cut.resize(cut.size() - 1);
    Bytes picture;
    EXPECT_FALSE(FindVorbisCommentPicture(cut.data(), cut.size(), picture));
}

// The metadata blocks of a FLAC file: "fLaC", then blocks of a 1-byte
// last-flag and type, a 24-bit length and the data.
bool FindFlacPictureBlock(const Bytes& file, Bytes& block)
{
    if (file.size() < 4 || std::string(file.begin(), file.begin() + 4) != "fLaC")
        return false;
    // The condition leaves room for a whole 4-byte header, so the type and length can be read
    // before the block's own size is checked.
    for (size_t at = 4; at + 4 <= file.size();) {
        // The top bit is the last-block flag and has to be masked off, or a picture in the last
        // block would read as type 134 and not 6.
        const uint8_t type = file[at] & 0x7F;
        const size_t length = ReadBigEndian24(file.data() + at + 1);
        if (at + 4 + length > file.size())
            return false;
        if (type == 6) {
            block.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                file.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
            return true;
        }
        // Tested after the type, so a picture in the last block is still found.
        if (file[at] & 0x80)
            return false;
        at += 4 + length;
    }
    return false;
}

TEST(EmbeddedPicture, PicturesOtherProgramsWrote)
{
    // metaflac's PICTURE block: the layout an Ogg comment carries in base64.
    Bytes block;
    ASSERT_TRUE(FindFlacPictureBlock(FileBytes(Fixtures / "metaflac_front.flac"), block));
    FlacPicture parsed;
    ASSERT_TRUE(ParseFlacPicture(block.data(), block.size(), parsed));
    EXPECT_EQ(parsed.type, PictureTypeFrontCover);
    EXPECT_EQ(parsed.mime, "image/jpeg");
    EXPECT_EQ(Bytes(parsed.data, parsed.data + parsed.length), FileBytes(Fixtures / "front.jpg"));

    // What eyeD3 and mutagen stored, byte for byte, or nothing for a frame
    // or block that lies about its size.
    SetPathRoot(Fixtures.string());
    const struct {
        const char* file;
        const char* picture; // nullptr: none
    } cases[] = {
        { "eyed3_front_second.mp3", "front.jpg" },
        { "eyed3_back_only.mp3", "back.jpg" },
        { "mutagen_v23_utf16.mp3", "other.png" },
        { "mutagen_v24_two_fronts.mp3", "back.jpg" },
        { "mutagen_vorbis.ogg", "front.jpg" },
        { "lying_frame_size.mp3", nullptr },
        { "lying_block_picture.ogg", nullptr },
        { "metaflac_front.flac", nullptr }, // neither ID3 nor Ogg
        { "no such file.mp3", nullptr },
    };
    // The result is compared with the whole image file, so one byte too many or too few at either
    // end fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> picture;
        EXPECT_EQ(ReadEmbeddedPicture(u"\\" + FromUtf8(c.file), picture), c.picture != nullptr);
        if (c.picture != nullptr) {
            EXPECT_EQ(picture, FileBytes(Fixtures / c.picture));
        }
    }
    SetPathRoot("");
}

} // namespace
} // namespace tolvo
