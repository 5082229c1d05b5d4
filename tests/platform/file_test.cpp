/*
 * These tests run the file functions against real files in a temporary folder. The fixture makes
 * that folder the path root, so a device path such as \ten.bin resolves inside it, and sets the
 * root back to "/" afterwards. A test opens a File, reads or seeks, and then checks the byte count
 * together with the last error, which later calls can overwrite and so must be read at once. The
 * read fault is set apart from any File object and has to be in place before the open. WriteAll is
 * tested on bare pipe descriptors, without the fixture.
 */
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Types.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace tolvo;

namespace {

class FileTest : public ::testing::Test {
protected:
    FileTest()
    {
        // Creates the missing parents as well as "dir" itself, so the two streams below have a
        // folder to write into.
        std::filesystem::create_directories(root_ / "dir");
        std::ofstream(root_ / "ten.bin", std::ios::binary) << "0123456789";
        std::ofstream(root_ / ".hidden") << "x";
        SetPathRoot(root_.Path().string());
    }
    // The body runs before root_ is destroyed, so the path root has already left the folder when
    // the folder object goes.
    ~FileTest() override { SetPathRoot("/"); }
    test::TempFolder root_ { "file_test" };
};

TEST_F(FileTest, ShortReadMeansEndOfFileWithCleanLastError)
{
    File file;
    ASSERT_TRUE(file.Open(u"\\ten.bin"));
    EXPECT_EQ(file.Size(), 10);
    char buffer[16] = {};
    uint32_t got = 0;
    ASSERT_TRUE(file.Read(buffer, 4, got));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // A stale value is planted here. The zero checked after the short read proves that Read resets
    // the last error itself, which is how a caller tells end of file from a failure.
    SetLastError(99);
    // Four of the ten bytes are consumed, so a request for 16 returns the remaining 6 and still
    // counts as success.
    ASSERT_TRUE(file.Read(buffer, 16, got));
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(GetLastError(), 0u);
    // At the very end a read still succeeds, with a count of 0.
    ASSERT_TRUE(file.Read(buffer, 16, got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(FileTest, SeeksWith64BitPositionsAndRefusesNegativeResults)
{
    File file;
    ASSERT_TRUE(file.Open(u"\\ten.bin"));
    EXPECT_EQ(file.Seek(-3, File::Origin::End), 7);
    char c = 0;
    uint32_t got = 0;
    ASSERT_TRUE(file.Read(&c, 1, got));
    EXPECT_EQ(c, '7');
    // Reading one byte at 7 moved the position to 8, and 8 - 2 gives 6.
    EXPECT_EQ(file.Seek(-2, File::Origin::Current), 6);
    // 10 - 11 would be position -1, which is refused with EINVAL.
    EXPECT_EQ(file.Seek(-11, File::Origin::End), NoPosition);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EINVAL));
    EXPECT_EQ(file.Position(), 6); // a refused seek leaves the position
    // A position beyond the end is accepted, and this one does not fit in 32 bits. The read there
    // reports end of file, not an error.
    EXPECT_EQ(file.Seek(int64_t(1) << 40, File::Origin::Begin), int64_t(1) << 40);
    ASSERT_TRUE(file.Read(&c, 1, got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(file.Seek(NoPosition - 1, File::Origin::Current), NoPosition);
}

TEST_F(FileTest, FailuresSetTheLastError)
{
    File file;
    EXPECT_FALSE(file.Open(u"\\missing"));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENOENT));
    EXPECT_FALSE(file.Open(u"\\dir"));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EISDIR));
    ASSERT_EQ(::mkfifo((root_ / "pipe.mp3").c_str(), 0600), 0);
    EXPECT_FALSE(file.Open(u"\\pipe.mp3")); // refused at once, not waiting for a writer
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EINVAL));
    EXPECT_FALSE(file.Open(u"bad"));
    EXPECT_FALSE(file.IsOpen());
    char c = 0;
    // Starts at 7 so that the 0 below shows Read sets the count even when no file is open.
    uint32_t got = 7;
    EXPECT_FALSE(file.Read(&c, 1, got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EBADF));
    EXPECT_EQ(file.Seek(0, File::Origin::Begin), NoPosition);
    EXPECT_EQ(file.Size(), NoPosition);
    EXPECT_FALSE(ErrorText(ENOENT).empty());
}

TEST_F(FileTest, MovedFileKeepsItsDescriptor)
{
    File first;
    ASSERT_TRUE(first.Open(u"\\ten.bin"));
    // Position 5 differs from that of a newly opened file, so the checks below show that the move
    // carried over the open descriptor and did not reopen the path.
    first.Seek(5, File::Origin::Begin);
    File second(std::move(first));
    EXPECT_FALSE(first.IsOpen()); // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move): what is checked
    EXPECT_EQ(second.Position(), 5);
    char c = 0;
    uint32_t got = 0;
    ASSERT_TRUE(second.Read(&c, 1, got));
    EXPECT_EQ(c, '5');
}

TEST_F(FileTest, ListsEntriesWithKindAndHiddenFlag)
{
    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(ListDirectory(u"\\", entries));
    // Sorting makes the indexes below independent of the listing order; '.' sorts before the
    // letters, so ".hidden" comes first.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
    // Exactly the three entries made by the fixture: "." and ".." are not reported.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, u".hidden");
    EXPECT_TRUE(entries[0].isHidden);
    EXPECT_FALSE(entries[0].isDirectory);
    EXPECT_EQ(entries[1].name, u"dir");
    EXPECT_TRUE(entries[1].isDirectory);
    EXPECT_FALSE(entries[1].isHidden);
    EXPECT_EQ(entries[2].name, u"ten.bin");
    EXPECT_TRUE(IsDirectoryPath(u"\\dir"));
    EXPECT_TRUE(IsFilePath(u"\\ten.bin"));
    EXPECT_FALSE(IsFilePath(u"\\dir"));
    EXPECT_FALSE(ListDirectory(u"\\missing", entries));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENOENT));
}

// Every name is listed, and the device path of one that is not UTF-8 (or
// holds the device separator) opens that very file.
TEST_F(FileTest, ListingKeepsEveryNameAndItsPathOpensTheFile)
{
    // A byte that is not valid UTF-8, or a backslash, becomes the unit 0xDC00 plus the byte: 0xFF
    // gives DCFF and 0x5C gives DC5C. The cut sequence E2 82 becomes two such units, while the
    // complete C3 A9 decodes normally to U+00E9.
    const struct {
        const char* host;
        std::u16string device;
    } names[] = {
        { "bad\xff", u"bad\xDCFF" },
        { "back\\slash", u"back\xDC5Cslash" },
        { "Caf\xe9 cut\xe2\x82", u"Caf\xDCE9 cut\xDCE2\xDC82" },
        { "ok \xc3\xa9", u"ok \u00E9" },
    };
    // Each file holds its own host name, so the content read back later proves which file was
    // opened.
    for (const auto& name : names)
        std::ofstream(root_ / "dir" / name.host) << name.host;
    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(ListDirectory(u"\\dir", entries));
    EXPECT_EQ(entries.size(), std::size(names));
    for (const auto& name : names) {
        SCOPED_TRACE(name.host);
        EXPECT_TRUE(std::any_of(
            entries.begin(), entries.end(), [&](const DirectoryEntry& e) { return e.name == name.device; }));
        File file;
        ASSERT_TRUE(file.Open(u"\\dir\\" + name.device));
        char text[32] = {};
        uint32_t got = 0;
        ASSERT_TRUE(file.Read(text, sizeof text - 1, got));
        EXPECT_EQ(std::string(text, got), name.host);
    }
}

} // namespace

namespace {

TEST_F(FileTest, InjectedReadErrorTellsErrorFromEndOfFile)
{
    // The fault sits at offset 6 of the ten bytes, so a read from the start delivers 6 and then
    // fails with EIO.
    InjectReadFault((root_ / "ten.bin").string(), 6);
    File file;
    ASSERT_TRUE(file.Open(u"\\ten.bin"));
    char buffer[16] = {};
    uint32_t got = 0;
    EXPECT_FALSE(file.Read(buffer, 16, got));
    EXPECT_EQ(got, 6u); // what lay before the fault
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EIO));
    EXPECT_EQ(file.Seek(2, File::Origin::Begin), 2);
    // Reads offsets 2 to 4 and stops at 5, one byte short of the fault, hence the count of 1 in
    // the next failing read.
    EXPECT_TRUE(file.Read(buffer, 3, got)); // before the fault reads work
    File moved(std::move(file)); // the fault travels with the descriptor
    EXPECT_FALSE(moved.Read(buffer, 16, got));
    EXPECT_EQ(got, 1u);
    InjectReadFault("", 0);
    File clean;
    ASSERT_TRUE(clean.Open(u"\\ten.bin"));
    EXPECT_TRUE(clean.Read(buffer, 16, got));
    EXPECT_EQ(got, 10u);
}

// A pipe takes a large write in several short pieces; all of them arrive in
// order. A descriptor that cannot be written reports the error.
TEST(WriteAllTest, WritesEverythingThroughShortWritesAndReportsErrors)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // One MiB is more than a pipe normally buffers, so the reader thread has to drain it while
    // WriteAll is running; without it the write would block.
    std::vector<uint8_t> data(1 << 20);
    // The shift adds one for each 4096-byte block, so blocks that were swapped or repeated would
    // not compare equal.
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = static_cast<uint8_t>(k * 7 + (k >> 12));
    std::vector<uint8_t> received;
    std::thread reader([&] {
        uint8_t chunk[4096];
        ssize_t n = 0;
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
            received.insert(received.end(), chunk, chunk + n);
    });
    const bool written = WriteAll(fds[1], data.data(), data.size());
    ::close(fds[1]);
    // The reader stops only when read returns 0, which needs the write end closed first. The join
    // also makes received ready to be compared on this thread.
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(written);
    EXPECT_TRUE(received == data);

    EXPECT_TRUE(WriteAll(-1, data.data(), 0)); // nothing to write
    // Cleared so that EBADF can only come from the call below.
    errno = 0;
    EXPECT_FALSE(WriteAll(-1, data.data(), 1));
    EXPECT_EQ(errno, EBADF);
}

} // namespace
