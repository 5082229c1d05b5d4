// What tolvo-play plays from what it is given: a folder plays its music in
// the album screen's order, a local playlist its entries (files, folders and
// streams); a playlist that is a folder, a FIFO or too large is refused with
// one line; and a second Ctrl-C ends the program within a second even while
// a decoder never returns.

#include "../support/LoopbackServer.h"
#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tolvo::test::CaptureCommand;
using tolvo::test::CommandOutput;

const std::string TolvoPlay = std::string(TOLVO_BIN_DIR) + "/tolvo-play";

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class TolvoPlayInputs : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(access(TolvoPlay.c_str(), X_OK), 0) << TolvoPlay << " is not built";
        // In a hidden folder, which no folder's music includes.
        const fs::path source = folder_ / ".source";
        fs::create_directories(source);
        tone_ = source / "tone.mp3";
        ASSERT_EQ(CaptureCommand("sox -n -r 8000 -c 1 -b 16 " + Quoted(source / "tone.wav")
                      + " synth 1 sine 440 gain -10 && lame --quiet -b 32 " + Quoted(source / "tone.wav") + " "
                      + Quoted(tone_) + " 2>&1")
                      .status,
            0)
            << "sox and lame make the test files";
    }

    // A copy of the tone at `relative` below the test's folder.
    fs::path Place(const fs::path& relative)
    {
        const fs::path path = folder_ / relative;
        fs::create_directories(path.parent_path());
        fs::copy_file(tone_, path, fs::copy_options::overwrite_existing);
        return path;
    }

    // tolvo-play's stdout and stderr together, run in the test's folder.
    CommandOutput Run(const std::string& arguments)
    {
        return CaptureCommand(
            "cd " + Quoted(folder_.Path()) + " && timeout -s KILL 30 '" + TolvoPlay + "' " + arguments + " 2>&1");
    }

    tolvo::test::TempFolder folder_ { "tolvo-play-inputs" };
    fs::path tone_;
};

// The "file: " lines of --info, in order.
std::vector<std::string> FileLines(const std::string& output)
{
    std::vector<std::string> files;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("file: ", 0) == 0)
            files.push_back(line.substr(6));
    }
    return files;
}

// The album screen's order: by path with '\' between folders, letters
// without case; so "Disc 10" comes before the folder "Disc 1" ('0' sorts
// before '\'), which a sort of host paths ('/') would turn round.
TEST_F(TolvoPlayInputs, AFolderPlaysItsMusicInTheAlbumOrder)
{
    for (const char* name :
        { "b.mp3", "A.mp3", "_u.mp3", "Disc 1/x.mp3", "Disc 10.mp3", "sub/c.mp3", ".hidden/h.mp3", "notes.txt" })
        Place(name);
    const CommandOutput info = Run("--info .");
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_EQ(FileLines(info.out),
        (std::vector<std::string> {
            "./_u.mp3", "./A.mp3", "./b.mp3", "./Disc 10.mp3", "./Disc 1/x.mp3", "./sub/c.mp3" }))
        << info.out;

    fs::create_directories(folder_ / "empty");
    const CommandOutput empty = Run("--info empty");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "tolvo-play: empty: no music in this folder (nor below it)\n");
}

// A local playlist plays its entries in order: files relative to it or
// absolute, a folder's music, a stream; what it cannot play is named.
TEST_F(TolvoPlayInputs, ALocalPlaylistPlaysItsEntries)
{
    Place("lists/near.mp3");
    Place("far/one.mp3");
    Place("far/two.mp3");
    const std::string body = tolvo::test::ReadAll(tone_);
    tolvo::test::LoopbackServer server([&](tolvo::test::LoopbackServer::Connection& connection) {
        if (!connection.ReadRequest().empty() && connection.Send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n"))
            connection.Send(body);
    });
    std::ofstream(folder_ / "lists/mix.m3u") << "#EXTM3U\nnear.mp3\n"
                                             << tone_.string() << "\n../far\nmissing.mp3\n"
                                             << server.Url("/live") << "\n";
    std::ofstream(folder_ / "lists/mix.pls") << "[playlist]\nFile2=../far/two.mp3\nFile1=near.mp3\nNumberOfEntries=2\n";

    const CommandOutput info = Run("--info lists/mix.pls");
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_EQ(FileLines(info.out), (std::vector<std::string> { "lists/near.mp3", "lists/../far/two.mp3" })) << info.out;

    const fs::path wav = folder_ / "mix.wav";
    const CommandOutput played = Run("--output " + Quoted(wav) + " lists/mix.m3u");
    EXPECT_EQ(played.status, 1) << played.out; // the missing entry
    EXPECT_NE(played.out.find("lists/missing.mp3: No such file or directory"), std::string::npos) << played.out;
    EXPECT_EQ(server.Requests().size(), 1u) << played.out;
    // An entry's name is outside text: it reaches the terminal as text.
    std::ofstream(folder_ / "lists/hostile.m3u") << "\x1b]0;owned\x07\x1b[2J.mp3\n";
    const CommandOutput hostile = Run("lists/hostile.m3u");
    EXPECT_EQ(hostile.status, 1);
    EXPECT_EQ(hostile.out, "tolvo-play: lists/\\x1B]0;owned\\x07\\x1B[2J.mp3: No such file or directory\n");

    // Four files and the stream, each the tone's second at 8 kHz (the
    // stream keeps the encoder's delay and padding).
    const auto bytes = fs::file_size(wav) - 44;
    EXPECT_GE(bytes, 5u * 8000 * 2) << played.out;
    EXPECT_LT(bytes, 5u * 8000 * 2 + 3 * 1152 * 2) << played.out;
}

// Playlists that are no playlist files: one line each, status 1, no hang
// (a FIFO is never opened for reading) and no crash.
TEST_F(TolvoPlayInputs, APlaylistThatIsNoFileIsRefusedInOneLine)
{
    fs::create_directories(folder_ / "x.pls");
    ASSERT_EQ(mkfifo((folder_ / "f.m3u").c_str(), 0600), 0);
    std::ofstream(folder_ / "big.m3u") << std::string(65 * 1024, '#');
    struct Case {
        const char* input;
        const char* line;
    };
    const Case cases[] = {
        { "x.pls", "tolvo-play: x.pls: a folder, not a playlist file\n" },
        { "f.m3u", "tolvo-play: f.m3u: not a regular file (a FIFO or a device): not read as a playlist\n" },
        { "big.m3u", "tolvo-play: big.m3u: larger than 64 KiB, too large for a playlist\n" },
    };
    for (const Case& c : cases) {
        const CommandOutput run = Run(c.input);
        EXPECT_EQ(run.status, 1) << c.input;
        EXPECT_EQ(run.out, c.line) << c.input;
    }
}

// A plug-in whose Decode never returns holds the decode thread for good:
// the first Ctrl-C cannot stop it, the second ends the program within a
// second all the same.
TEST_F(TolvoPlayInputs, ASecondCtrlCEndsTheProgramWhateverADecoderDoes)
{
    // tolvo-play loads the plug-ins beside it: a copy of it with the
    // blocking plug-in.
    const fs::path program = folder_ / "bin/tolvo-play";
    fs::create_directories(folder_ / "bin/plugins");
    fs::copy_file(TolvoPlay, program);
    fs::copy_file(BLOCKING_PLUGIN, folder_ / "bin/plugins/blocking.so");
    std::ofstream(folder_ / "stuck.tst") << "any";

    const std::string output = (folder_ / "stuck.wav").string();
    const std::string input = (folder_ / "stuck.tst").string();
    std::vector<char*> argv = { const_cast<char*>(program.c_str()), const_cast<char*>("--output"),
        const_cast<char*>(output.c_str()), const_cast<char*>(input.c_str()), nullptr };
    // The plug-in makes the mark once its Decode holds the decode thread.
    const fs::path mark = folder_ / "decoding";
    std::vector<std::string> variables = { "TOLVO_TEST_DECODING_MARK=" + mark.string() };
    for (char** v = environ; *v != nullptr; ++v)
        variables.emplace_back(*v);
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    for (int i = 0; i < 6000 && !fs::exists(mark); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(mark)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "the plug-in never started decoding";
    }
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the first Ctrl-C cannot end a decoder that never returns";
    kill(pid, SIGINT);
    const auto second = std::chrono::steady_clock::now();
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0
        && std::chrono::steady_clock::now() - second < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto took = std::chrono::steady_clock::now() - second;
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_EQ(ended, pid) << "the program did not end";
    EXPECT_LT(took, std::chrono::seconds(1));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
}

} // namespace
