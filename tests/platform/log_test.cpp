/*
 * These tests cover the log from the building of one line up to the file on disk. BuildLogLine and
 * FormatWide are checked on plain buffers; the file tests go through OpenLog, Log and CloseLog,
 * which share one log per process, so a test must close it before reading the file back. Lines
 * then splits the UTF-16 text at CR LF and MessageOf strips the time and memory fields. CloseLog
 * adds a last "quit" line, which the expected line counts include.
 */
#include "platform/Log.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tolvo;

namespace {

using test::ReadUtf16;

// Collects the text before each CR LF. Anything left after the last one fails the test, so a
// half-written final line cannot go unnoticed.
std::vector<std::u16string> Lines(const std::u16string& text)
{
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

// The message starts after the second " \t": in "09:05:03 \t7 \thi" the separators are at 8 and
// 11, so it starts at 13. Without any separator npos + 2 wraps round to 1, the second search fails
// too, and the result is empty.
std::u16string MessageOf(const std::u16string& line)
{
    const size_t second = line.find(u" \t", line.find(u" \t") + 2);
    return second == std::u16string::npos ? std::u16string() : line.substr(second + 2);
}

TEST(LogLine, HasTheFixedFormat)
{
    // One unit more than the longest line, for the terminating null.
    char16_t line[MaxLogLine + 1];
    BuildLogLine(9, 5, 3, 123456, u"hello", line);
    EXPECT_EQ(std::u16string(line), u"09:05:03 \t123456 \thello\r\n");
}

// The free-memory figure is a 32-bit count printed signed: above 2 GiB it is
// negative, and from 4 GiB on it stays at the largest count instead of
// wrapping to what the low 32 bits say (0 for 4 GiB, positive for 5 GiB).
TEST(LogLine, FreeMemoryIsCappedAtThirtyTwoBitsAndPrintedSigned)
{
    constexpr uint64_t GiB = uint64_t { 1 } << 30;
    // 3000000000 - 4294967296 gives -1294967296. The largest 32-bit count, 4294967295, prints as
    // -1, so every row from 4 GiB - 1 upwards expects the same text.
    struct Case {
        uint64_t bytes;
        const char16_t* printed;
    } cases[] = {
        { 0, u"0" },
        { 2147483647, u"2147483647" },
        { 2147483648u, u"-2147483648" },
        { 3000000000u, u"-1294967296" },
        { 4 * GiB - 1, u"-1" },
        { 4 * GiB, u"-1" },
        { 5 * GiB, u"-1" },
        { 23 * GiB, u"-1" },
        { UINT64_MAX, u"-1" },
    };
    for (const Case& c : cases) {
        char16_t line[MaxLogLine + 1];
        BuildLogLine(1, 2, 3, c.bytes, u"m", line);
        EXPECT_EQ(std::u16string(line), u"01:02:03 \t" + std::u16string(c.printed) + u" \tm\r\n") << c.bytes;
    }
}

TEST(LogLine, LongMessagesAreCutToFitWithoutSplittingAPair)
{
    char16_t line[MaxLogLine + 1];
    // The returned length includes the CR LF but not the terminator, which is why it can be used
    // to build the string below.
    const size_t length = BuildLogLine(1, 2, 3, 4096ull * 1024 * 1024 - 1, std::u16string(300, u'x'), line);
    const std::u16string text(line, length);
    EXPECT_LE(length, MaxLogLine);
    EXPECT_EQ(text.substr(text.size() - 2), u"\r\n");
    EXPECT_EQ(MessageOf(text.substr(0, text.size() - 2)).find_first_not_of(u'x'), std::u16string::npos);

    // "01:02:03 \t7 \t" leaves 244 units for the message: a pair straddling
    // that cut is dropped whole.
    const std::u16string paired = std::u16string(243, u'a') + u"\U0001F3B5";
    // The 243 letters leave one unit of the 244, but the pair needs two, so the line ends one unit
    // short of its limit.
    BuildLogLine(1, 2, 3, 7, paired, line);
    // The line did not pass through Lines here, so its CR LF is still part of the message.
    EXPECT_EQ(MessageOf(std::u16string(line)), std::u16string(243, u'a') + u"\r\n");
}

TEST(LogFormat, FormatsLikePrintf)
{
    struct Case {
        std::u16string format;
        std::u16string expected;
    };
    char16_t out[64];
    FormatWide(out, u"sysWidth=%d sysHeight=%d A=%d", 480, 640, 1);
    EXPECT_EQ(std::u16string(out), u"sysWidth=480 sysHeight=640 A=1");
    // Here %s takes UTF-16 text, the width in %5d pads -12 to five places, and the precision in
    // %.3s cuts the string to three units.
    FormatWide(out, u"<%s> %5d|%-4u|%x|%c|%%|%.3s", u"\\Music", -12, 7u, 255u, u'Z', u"abcdef");
    EXPECT_EQ(std::u16string(out), u"<\\Music>   -12|7   |ff|Z|%|abc");
    FormatWide(out, u"%d %s", 1); // a missing argument prints nothing
    EXPECT_EQ(std::u16string(out), u"1 ");
    char16_t tiny[4];
    // Three letters and the terminator fill the buffer. The result is the number of units stored,
    // not the 6 that snprintf would report for the full text.
    EXPECT_EQ(FormatWide(tiny, u"%s", u"abcdef"), 3u);
    EXPECT_EQ(std::u16string(tiny), u"abc");
}

class LogFileTest : public ::testing::Test {
protected:
    // path_ is built from dir_, so dir_ has to stay declared before it.
    LogFileTest()
        : path_((dir_ / "state" / "tolvo.log").string())
    {
    }
    // Closes the log even when a failed ASSERT left the test early; otherwise the open log would
    // carry over into the next test.
    ~LogFileTest() override { CloseLog(); }
    test::TempFolder dir_ { "log_test", test::TempFolder::Start::Absent };
    std::string path_;
};

TEST_F(LogFileTest, WritesUtf16LinesAndQuitAtClose)
{
    // Nothing in the test creates the "state" folder, so OpenLog has to cope with its absence.
    ASSERT_TRUE(OpenLog(path_));
    Log(u" tolvo v0.12");
    Log(u"<%s>", u"\\K\u00f6ln");
    CloseLog();
    EXPECT_FALSE(LogIsOpen());
    Log(u"after close"); // does nothing
    const std::u16string text = ReadUtf16(path_);
    ASSERT_FALSE(text.empty());
    // The file starts directly with the first line, without a byte order mark.
    EXPECT_NE(text[0], u'\uFEFF');
    const std::vector<std::u16string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(MessageOf(lines[0]), u" tolvo v0.12");
    EXPECT_EQ(MessageOf(lines[1]), u"<\\K\u00f6ln>");
    EXPECT_EQ(MessageOf(lines[2]), u"quit");
    // The memory field may carry a minus sign. Narrowing each unit to char is good enough here, as
    // the only non-ASCII letter, U+00F6, fits in one byte.
    const std::regex shape(R"(^\d\d:\d\d:\d\d \t-?\d+ \t.*$)");
    for (const std::u16string& line : lines)
        EXPECT_TRUE(std::regex_match(std::string(line.begin(), line.end()), shape));
    // Only the owner may read and write the log, mode 0600.
    EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(LogFileTest, EveryRunStartsEmpty)
{
    ASSERT_TRUE(OpenLog(path_));
    Log(u"first run");
    CloseLog();
    ASSERT_TRUE(OpenLog(path_));
    Log(u"second run");
    CloseLog();
    const std::vector<std::u16string> lines = Lines(ReadUtf16(path_));
    // One message and "quit": nothing of the first run remains.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(MessageOf(lines[0]), u"second run");
}

TEST_F(LogFileTest, SecondProcessNeitherTruncatesNorWrites)
{
    // Both pipes must exist before the fork so that the two processes share them. "ready" tells
    // the parent that the log is held, and "done" tells the child that the parent has made its
    // attempt.
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t first = ::fork();
    if (first == 0) { // the first instance: holds the log until told to quit
        const bool opened = OpenLog(path_);
        Log(u"first instance");
        char c = opened ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        // Written after the parent's failed open, so a truncation by the second instance would
        // show up as a missing or damaged first line.
        Log(u"first instance again");
        // Has to be called explicitly, because _exit runs no destructors, neither the fixture's
        // nor those of its folder.
        CloseLog();
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has opened the log, so the OpenLog below is certain to meet a log in
    // use.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(OpenLog(path_)); // this process is the second instance
    Log(u"second instance");
    EXPECT_FALSE(LogIsOpen());
    (void)!::write(done[1], &c, 1);
    int status = 0;
    // Waiting for the child's exit guarantees that its last lines and "quit" are in the file
    // before it is read.
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    for (int fd : { ready[0], ready[1], done[0], done[1] })
        ::close(fd);
    const std::vector<std::u16string> lines = Lines(ReadUtf16(path_));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(MessageOf(lines[0]), u"first instance");
    EXPECT_EQ(MessageOf(lines[1]), u"first instance again");
    EXPECT_EQ(MessageOf(lines[2]), u"quit");
}

TEST_F(LogFileTest, LinesFromSeveralThreadsStayWhole)
{
    ASSERT_TRUE(OpenLog(path_));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                Log(u"thread %d line %03d %s", t, i, u"padding-padding-padding-padding");
        });
    for (std::thread& thread : threads)
        thread.join();
    CloseLog();
    const std::vector<std::u16string> lines = Lines(ReadUtf16(path_));
    // Four threads of 200 lines each, plus "quit".
    ASSERT_EQ(lines.size(), 801u);
    const std::regex shape(R"(^thread [0-3] line \d\d\d padding-padding-padding-padding$)");
    // Stops before the last line, since "quit" does not match the pattern. The order among threads
    // is left open; only the wholeness of each line is checked.
    for (size_t k = 0; k + 1 < lines.size(); ++k) {
        const std::u16string message = MessageOf(lines[k]);
        ASSERT_TRUE(std::regex_match(std::string(message.begin(), message.end()), shape)) << k;
    }
}

} // namespace
