// The MPEG frame-header test and the frame searches over a FileReader.
#include "engine/mp3/Mp3Frame.h"
#include "engine/mp3/Mp3Scan.h"
#include "sources/FileReader.h"

#include "../EngineFixtures.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tolvo {
namespace {

namespace fs = std::filesystem;

// Checks that MPEG frame headers are recognised from their bytes and then found at the right
// offset in a file. The header tests pass bytes straight to the parsing functions. The fixture
// tests write a file whose contents are known, open it with a FileReader and compare the absolute
// offset a search returns. The reader's position is the state that links the calls: a search
// starts there and moves it, so a test that searches the same reader again seeks first.
class FrameSyncTest : public testing::Test {
protected:
    // Writes `bytes` to a new file and returns its device path.
    std::u16string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        return DevicePath(test::WriteBytes(folder_, name, bytes));
    }
    static std::u16string DevicePath(const fs::path& host) { return test::DevicePath(host); }

    // Must stay above dir_, which binds to this member's path while the fixture is constructed.
    test::TempFolder folder_ { "tolvo_frame_sync" };
    const fs::path& dir_ = folder_.Path();
};

// Zero bytes with the given header bytes placed at `offset`.
std::vector<uint8_t> WithHeader(size_t size, size_t offset, std::vector<uint8_t> header)
{
    // Zeros cannot start a header, since its first byte must be 0xFF, so only the bytes placed
    // here can match.
    std::vector<uint8_t> bytes(size, 0);
    // A header that would run past the end is cut off there instead of growing the file.
    for (size_t i = 0; i < header.size() && offset + i < size; ++i)
        bytes[offset + i] = header[i];
    return bytes;
}

TEST(FrameHeaderTest, QuickTestAcceptsOnlyUsableHeaders)
{
    struct Case {
        uint8_t b0, b1, b2;
        bool passes;
        const char* why;
    };
    // The high four bits of b2 are the bitrate index and the next two the sample-rate index: 0x90
    // gives 9 and 0, 0xF0 gives 15. In b1 the top three bits belong to the sync, so 0xDB
    // (11011011) fails on its third bit.
    const Case cases[] = {
        { 0xFF, 0xFB, 0x90, true, "MPEG-1 layer III 128k 44.1k" },
        { 0xFF, 0xF3, 0x90, true, "MPEG-2 layer III" },
        { 0xFF, 0xE3, 0x90, true, "MPEG-2.5 layer III" },
        { 0xFF, 0xFB, 0xF0, false, "bitrate index 15" },
        { 0xFF, 0xFB, 0x0C, false, "sample-rate index 3" },
        { 0xFF, 0xFB, 0x00, false, "bitrate index 0 (free format)" },
        { 0xFF, 0xF9, 0x90, false, "layer bits 00" },
        { 0xFF, 0xDB, 0x90, false, "sync bits incomplete" },
        { 0xFE, 0xFB, 0x90, false, "first byte not 0xFF" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(LooksLikeFrameHeader(c.b0, c.b1, c.b2), c.passes) << c.why;
}

TEST(FrameHeaderTest, VersionAndLayerFromSecondByte)
{
    // Bits 4 and 3 hold the version, bits 2 and 1 the layer. 0xFB is 11111011: version bits 11
    // give index 1, layer bits 01 give layer 3.
    EXPECT_EQ(FrameVersionIndex(0xFB), 1);
    EXPECT_EQ(FrameVersionIndex(0xF3), 2);
    EXPECT_EQ(FrameVersionIndex(0xE3), 3);
    EXPECT_EQ(FrameVersionIndex(0xEB), 3); // reserved version 01 counts as 2.5
    EXPECT_EQ(FrameLayer(0xFB), 3);
    EXPECT_EQ(FrameLayer(0xFD), 2);
    EXPECT_EQ(FrameLayer(0xFF), 1);
}

TEST_F(FrameSyncTest, TinyFilesHaveNoFrame)
{
    for (size_t size : { 0u, 1u, 3u }) {
        FileReader reader;
        ASSERT_TRUE(reader.Open(Write("tiny.bin", std::vector<uint8_t>(size, 0xFF)).c_str()));
        EXPECT_EQ(FindFrameSync(reader), NoPosition) << size;
        EXPECT_EQ(reader.Seek(0, File::Origin::Begin), 0);
        EXPECT_EQ(FindFrameSyncOf(reader, 1, 3), NoPosition) << size;
    }
}

// Headers on and around the 512-byte window edges are found, and the search
// leaves the file at the header, also when every read gives only a byte or a
// few.
TEST_F(FrameSyncTest, FindsHeaderAtEveryWindowPosition)
{
    for (const uint32_t readLimit : { 0u, 1u, 5u }) {
        // A four-byte header at 508 just fits the first 512 bytes; at 509, 510 or 511 it straddles
        // the edge, and 1021 and 1023 do the same at 1024.
        for (size_t offset : { 0u, 1u, 508u, 509u, 510u, 511u, 512u, 1021u, 1023u, 1500u }) {
            SCOPED_TRACE(testing::Message() << "reads of at most " << readLimit << " bytes, header at " << offset);
            FileReader reader;
            const auto path = Write("sync.bin", WithHeader(2048, offset, { 0xFF, 0xFB, 0x90, 0x64 }));
            InjectShortReads(path, readLimit);
            ASSERT_TRUE(reader.Open(path.c_str()));
            EXPECT_EQ(FindFrameSync(reader), static_cast<int64_t>(offset));
            uint8_t header[4] {};
            uint32_t got = 0;
            // Reads from where the search left the reader, so the sync bytes come back only if it
            // stopped exactly on the header.
            ASSERT_TRUE(reader.ReadFull(header, 4, got));
            EXPECT_EQ(header[0], 0xFF);
            EXPECT_EQ(header[1], 0xFB);
        }
    }
    // Write is called for the path it returns, the same one the loop used; the 0 replaces the
    // limit of 5 left by the last round.
    InjectShortReads(Write("sync.bin", {}), 0);
}

TEST_F(FrameSyncTest, HeaderNeedsFourBytesBeforeTheEnd)
{
    FileReader reader;
    // The last three bytes look like a header start but no fourth byte follows.
    ASSERT_TRUE(reader.Open(Write("end.bin", WithHeader(600, 597, { 0xFF, 0xFB, 0x90 })).c_str()));
    EXPECT_EQ(FindFrameSync(reader), NoPosition);
    EXPECT_EQ(reader.Seek(0, File::Origin::Current), 600); // left at the end
}

TEST_F(FrameSyncTest, SearchStartsAtCurrentPosition)
{
    auto bytes = WithHeader(3000, 100, { 0xFF, 0xFB, 0x90, 0x64 });
    bytes[2000] = 0xFF;
    bytes[2001] = 0xFB;
    bytes[2002] = 0x90;
    FileReader reader;
    ASSERT_TRUE(reader.Open(Write("two.bin", bytes).c_str()));
    // One byte past the header at 100, so that one can no longer match. The result is still
    // counted from the start of the file: 2000, not 1899.
    ASSERT_EQ(reader.Seek(101, File::Origin::Begin), 101);
    EXPECT_EQ(FindFrameSync(reader), 2000);
}

TEST_F(FrameSyncTest, FindFrameSyncOfSkipsOtherVersionsAndLayers)
{
    auto bytes = WithHeader(4000, 300, { 0xFF, 0xF3, 0x90, 0x64 }); // MPEG-2 layer III
    bytes[700] = 0xFF; // MPEG-1 layer II
    bytes[701] = 0xFD;
    bytes[702] = 0x90;
    bytes[1700] = 0xFF; // MPEG-1 layer III
    bytes[1701] = 0xFB;
    bytes[1702] = 0x90;
    FileReader reader;
    ASSERT_TRUE(reader.Open(Write("mixed.bin", bytes).c_str()));
    // The arguments are version index and layer, numbered as FrameVersionIndex and FrameLayer
    // return them. This search has to pass valid headers at 300 and 700.
    EXPECT_EQ(FindFrameSyncOf(reader, 1, 3), 1700);
    ASSERT_EQ(reader.Seek(0, File::Origin::Begin), 0);
    EXPECT_EQ(FindFrameSyncOf(reader, 2, 3), 300);
    ASSERT_EQ(reader.Seek(0, File::Origin::Begin), 0);
    EXPECT_EQ(FindFrameSyncOf(reader, 1, 2), 700);
    ASSERT_EQ(reader.Seek(0, File::Origin::Begin), 0);
    EXPECT_EQ(FindFrameSyncOf(reader, 3, 3), NoPosition);
}

// Positions beyond 4 GiB (a sparse file, so nothing is written to disk).
TEST_F(FrameSyncTest, PositionsBeyondFourGigabytes)
{
    const fs::path host = dir_ / "large.bin";
    // The cast comes before the shift because 5 << 30 does not fit a 32-bit int. An offset cut to
    // 32 bits would show up as 1073741947 instead of 5368709243.
    const int64_t headerAt = (int64_t(5) << 30) + 123;
    {
        const int fd = ::open(host.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const uint8_t header[4] = { 0xFF, 0xFB, 0x90, 0x64 };
        ASSERT_EQ(::pwrite(fd, header, 4, headerAt), 4);
        ASSERT_EQ(::ftruncate(fd, headerAt + 1000), 0);
        ::close(fd);
    }
    FileReader reader;
    ASSERT_TRUE(reader.Open(DevicePath(host).c_str()));
    EXPECT_EQ(reader.Size(), headerAt + 1000);
    // Starting 700 bytes ahead avoids reading 5 GiB of zeros, yet puts the header beyond the first
    // 512-byte window.
    EXPECT_EQ(reader.Seek(headerAt - 700, File::Origin::Begin), headerAt - 700);
    EXPECT_EQ(FindFrameSync(reader), headerAt);
    EXPECT_EQ(reader.Seek(0, File::Origin::Current), headerAt);
    EXPECT_EQ(reader.Seek(-10, File::Origin::End), headerAt + 990);
}

// Size, reads and searches race with Close and Open from another thread
// (run under ThreadSanitizer in CI): the reader's lock holds a search whole.
TEST_F(FrameSyncTest, SearchesRaceSafelyWithClose)
{
    const auto path = Write("race.bin", WithHeader(8192, 4000, { 0xFF, 0xFB, 0x90, 0x64 }));
    FileReader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    std::atomic<bool> done { false };
    std::thread closer([&] {
        // Each round ends with Open, so the reader is open once the thread has finished.
        for (int i = 0; i < 300; ++i) {
            reader.Close();
            reader.Open(path.c_str());
        }
        done = true;
    });
    while (!done) {
        const int64_t size = reader.Size();
        EXPECT_TRUE(size == 0 || size == 8192);
        reader.Seek(0, File::Origin::Begin);
        const int64_t at = FindFrameSync(reader);
        // The lock is released between calls, so a Close can fall between the seek and the search,
        // which then finds nothing. If the file was also reopened, the search starts at 0 again
        // and still meets the header at 4000.
        EXPECT_TRUE(at == NoPosition || at == 4000) << at;
        uint8_t buffer[64];
        uint32_t got = 0;
        reader.Read(buffer, sizeof buffer, got);
        EXPECT_LE(got, sizeof buffer);
    }
    // Joined before the last check, and before the reader and path that the thread uses by
    // reference go out of scope.
    closer.join();
    EXPECT_TRUE(reader.IsOpen());
}

} // namespace
} // namespace tolvo
