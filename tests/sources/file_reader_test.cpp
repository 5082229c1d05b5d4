/*
 * Runs FileReader against real files in a temporary folder. Each test writes its bytes with the
 * fixture, turns the host path into a device path and opens that. The byte values follow from
 * their offsets, so a value read back tells where in the file it came from. Reaching the end of
 * the file counts as success with fewer bytes, and a failed seek gives NoPosition.
 */
#include "sources/FileReader.h"

#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Types.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

namespace tolvo {
namespace {

namespace fs = std::filesystem;

// The process id in the folder's name keeps test processes running at the same time apart, so the
// removal in TearDown takes away this process's files alone.
class FileReaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("tolvo_file_reader_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes `bytes` to a new file and returns its device path.
    std::u16string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path host = dir_ / name;
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before a test opens it.
        std::ofstream(host, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return DevicePath(host);
    }
    static std::u16string DevicePath(const fs::path& host)
    {
        std::u16string device;
        // EXPECT is used because ASSERT returns without a value and so cannot stand in a function
        // that returns a string.
        EXPECT_TRUE(HostToDevicePath(host.string(), device));
        return device;
    }

    fs::path dir_;
};

TEST_F(FileReaderTest, ClosedReaderFailsQuietly)
{
    FileReader reader;
    uint8_t byte = 0;
    // Starts at 7 so that the 0 expected below must have been written by Read.
    uint32_t got = 7;
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.Seek(0, File::Origin::Current), NoPosition);
    EXPECT_FALSE(reader.Read(&byte, 1, got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(GetLastError(), 0u); // not mistaken for a read error
    EXPECT_EQ(reader.Size(), 0);
    reader.Close();
    reader.Close();
    EXPECT_FALSE(reader.Open(DevicePath(dir_ / "missing.mp3").c_str()));
    EXPECT_FALSE(reader.IsOpen());
}

TEST_F(FileReaderTest, ReadSeekAndSize)
{
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    FileReader reader;
    ASSERT_TRUE(reader.Open(Write("plain.bin", bytes).c_str()));
    EXPECT_EQ(reader.Size(), 1000);
    EXPECT_EQ(reader.Seek(10, File::Origin::Begin), 10);
    EXPECT_EQ(reader.Seek(0, File::Origin::Current), 10);
    EXPECT_EQ(reader.Seek(-1, File::Origin::End), 999);
    // From 999 this would land at -1001, before the start of the file.
    EXPECT_EQ(reader.Seek(-2000, File::Origin::Current), NoPosition);

    uint8_t buffer[16] {};
    uint32_t got = 0;
    ASSERT_EQ(reader.Seek(995, File::Origin::Begin), 995);
    EXPECT_TRUE(reader.Read(buffer, sizeof buffer, got));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(buffer[0], 995 % 256);
    EXPECT_TRUE(reader.Read(buffer, sizeof buffer, got)); // end of file is success
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(GetLastError(), 0u);
}

// A test's short reads: each Read gives at most the bytes the rule allows,
// ReadFull gathers whole structures across them, and readers opened once the
// rule is gone read whole again.
TEST_F(FileReaderTest, ShortReadsAreGatheredByReadFull)
{
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    const std::u16string path = Write("short.bin", bytes);
    // The rule is set before Open; with it a Read gives 3 bytes at most.
    InjectShortReads(path, 3);
    FileReader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    uint8_t buffer[128] {};
    uint32_t got = 0;
    EXPECT_TRUE(reader.Read(buffer, 10, got));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(buffer[2], 2);
    // Goes on at offset 3 where the short Read stopped, so the 50 bytes are those of offsets 3 to
    // 52. The next call finds 100 - 53 = 47 left.
    EXPECT_TRUE(reader.ReadFull(buffer, 50, got));
    EXPECT_EQ(got, 50u);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(buffer[49], 52);
    EXPECT_TRUE(reader.ReadFull(buffer, sizeof buffer, got)) << "the end of the file ends a full read";
    EXPECT_EQ(got, 47u);
    EXPECT_EQ(buffer[46], 99);
    // At 3 bytes a time the three calls above need at least 1 + 17 + 16 = 34 reads, well over this
    // bound.
    EXPECT_GE(ShortenedReads(path), 18u);

    // A limit of 0 takes the rule away and sets its count back to 0.
    InjectShortReads(path, 0);
    EXPECT_EQ(ShortenedReads(path), 0u);
    FileReader whole;
    ASSERT_TRUE(whole.Open(path.c_str()));
    EXPECT_TRUE(whole.Read(buffer, sizeof buffer, got));
    EXPECT_EQ(got, 100u);
}

} // namespace
} // namespace tolvo
