// tolvo-play as a terminal player, driven through a pseudo-terminal: the
// status line, the keys, Ctrl-C, the terminal mode it leaves behind, and
// "-" for stdin, and outside text (tags, station names, stream titles)
// that must reach the terminal as text, never as control codes. The simulated sound device plays nothing until told to,
// so the positions shown are exactly the seeks; the WAV backend plays items to their end as fast as they decode. Every
// wait is for output, with a wide bound that only a hang reaches.

#include "../support/IcyStreamMaker.h"
#include "../support/LoopbackServer.h"
#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string TolvoPlay = std::string(TOLVO_BIN_DIR) + "/tolvo-play";
constexpr int OutputBoundMs = 30000;

const tolvo::test::TempFolder& Folder()
{
    static const tolvo::test::TempFolder folder("tolvo-play-terminal");
    return folder;
}

bool RunQuietly(const std::string& command)
{
    return tolvo::test::CaptureCommand(command + " >/dev/null 2>&1").status == 0;
}

// A 30 s tone at 8 kHz (quick to decode), with lame's extra options.
std::string MakeTone(const std::string& name, const std::string& lameOptions)
{
    const std::string wav = (Folder().Path() / (name + ".wav")).string();
    const std::string mp3 = (Folder().Path() / (name + ".mp3")).string();
    if (!fs::exists(mp3)) {
        EXPECT_TRUE(RunQuietly("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 30 sine 440 gain -10"));
        EXPECT_TRUE(RunQuietly("lame --quiet -b 32 " + lameOptions + " '" + wav + "' '" + mp3 + "'"));
    }
    return mp3;
}

// tolvo-play on the slave side of a pseudo-terminal (its stdin, stdout and
// controlling terminal), with TOLVO_AUDIO set to `audio`.
class PtyRun {
public:
    PtyRun(const std::string& audio, const std::vector<std::string>& inputs)
    {
        std::vector<std::string> args { TolvoPlay };
        args.insert(args.end(), inputs.begin(), inputs.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const std::string environment = "TOLVO_AUDIO=" + audio;
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            putenv(const_cast<char*>(environment.c_str()));
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~PtyRun()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    bool Started() const { return pid_ > 0 && master_ >= 0; }
    pid_t Pid() const { return pid_; }

    // Reads until `text` appears after what earlier waits consumed; true
    // once it has (the output up to it is consumed then).
    bool WaitFor(const std::string& text)
    {
        for (int waited = 0;;) {
            const size_t at = output_.find(text, consumed_);
            if (at != std::string::npos) {
                consumed_ = at + text.size();
                return true;
            }
            if (waited >= OutputBoundMs || !ReadSome(100))
                return false;
            waited += 100;
        }
    }
    void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
    // The terminal's mode as tolvo-play left it.
    tcflag_t LocalModes() const
    {
        termios mode {};
        tcgetattr(master_, &mode);
        return mode.c_lflag;
    }
    // Waits for the exit; the exit status, or 128 + the signal.
    int Finish()
    {
        int status = 0;
        while (ReadSome(100) || waitpid(pid_, &status, WNOHANG) == 0) {}
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& Output() const { return output_; }
    std::string Rest() const { return output_.substr(consumed_); }

private:
    // False when the terminal has nothing more (the program ended) or the
    // wait ran out.
    bool ReadSome(int ms)
    {
        pollfd fd { master_, POLLIN, 0 };
        if (poll(&fd, 1, ms) <= 0)
            return ms > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
        char bytes[4096];
        const ssize_t got = read(master_, bytes, sizeof bytes);
        if (got <= 0)
            return false;
        output_.append(bytes, size_t(got));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    std::string output_;
    size_t consumed_ = 0;
};

constexpr tcflag_t LineMode = ICANON | ECHO;

class TolvoPlayTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(access(TolvoPlay.c_str(), X_OK), 0) << TolvoPlay << " is not built";
        tagged_ = MakeTone("tagged", "--tt Song --ta Singer");
        plain_ = MakeTone("plain", "");
        ASSERT_TRUE(fs::exists(tagged_) && fs::exists(plain_)) << "sox and lame make the test files";
    }
    std::string tagged_;
    std::string plain_;
};

// Every key acts on what plays and shows on the status line: the sim device
// plays nothing, so elapsed time is exactly what the seeks made it.
TEST_F(TolvoPlayTerminal, KeysDriveThePlayback)
{
    PtyRun run("sim", { tagged_, plain_ });
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitFor("Song - Singer  1 of 2  0:00 / 0:30")) << run.Output();
    EXPECT_EQ(run.LocalModes() & LineMode, 0u) << "keys are read one by one, not echoed";

    struct Step {
        const char* keys;
        const char* shows;
    };
    const Step steps[] = {
        { "\x1b[C", "1 of 2  0:10 / 0:30\x1b[K" },
        { "\x1bOC", "1 of 2  0:20 / 0:30\x1b[K" },
        { "\x1b[D", "1 of 2  0:10 / 0:30\x1b[K" },
        { " ", "0:10 / 0:30  [paused]\x1b[K" },
        { " ", "0:10 / 0:30\x1b[K" },
        { "+", "0:10 / 0:30  vol 100%\x1b[K" },
        { "--", "0:10 / 0:30  vol 90%\x1b[K" },
        { "n", "plain.mp3  2 of 2  0:00 / 0:30" },
        { "p", "Song - Singer  1 of 2  0:00 / 0:30" },
    };
    for (const Step& step : steps) {
        run.Type(step.keys);
        EXPECT_TRUE(run.WaitFor(step.shows)) << "after " << step.keys << ": " << run.Rest();
    }
    run.Type("q");
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_EQ(run.LocalModes() & LineMode, LineMode) << "the terminal is restored";
    EXPECT_EQ(run.Rest().find("2 of 2"), std::string::npos) << "q quits, it does not go on";
}

// Ctrl-C goes on with the next input; a second one soon after quits, in
// order, with status 0 and the terminal restored.
TEST_F(TolvoPlayTerminal, CtrlCSkipsOnceAndQuitsTwice)
{
    PtyRun run("sim", { tagged_, plain_, tagged_ });
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitFor("1 of 3")) << run.Output();
    run.Type("\x03");
    ASSERT_TRUE(run.WaitFor("plain.mp3  2 of 3")) << run.Rest();
    run.Type("\x03");
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_EQ(run.Rest().find("3 of 3"), std::string::npos) << run.Rest();
    EXPECT_EQ(run.LocalModes() & LineMode, LineMode);
}

// SIGTERM ends the program at once, and the terminal is restored even so.
TEST_F(TolvoPlayTerminal, TerminateRestoresTheTerminal)
{
    PtyRun run("sim", { tagged_ });
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitFor("1 of 1")) << run.Output();
    ASSERT_EQ(run.LocalModes() & LineMode, 0u);
    ASSERT_EQ(kill(run.Pid(), SIGTERM), 0);
    EXPECT_EQ(run.Finish(), 128 + SIGTERM);
    EXPECT_EQ(run.LocalModes() & LineMode, LineMode);
}

// Items that play to their end keep their final position on their line.
TEST_F(TolvoPlayTerminal, AnItemThatEndsKeepsItsFinalPosition)
{
    const std::string sink = (Folder().Path() / "played.wav").string();
    PtyRun run("wav:" + sink, { tagged_, plain_ });
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Finish(), 0);
    const std::string& out = run.Output();
    EXPECT_NE(out.find("Song - Singer  1 of 2  0:30 / 0:30\x1b[K\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("plain.mp3  2 of 2  0:30 / 0:30\x1b[K\r\n"), std::string::npos) << out;
}

// "-" plays what arrives on stdin, exactly as the file itself, and leaves
// no copy behind.
TEST(TolvoPlayStdin, DashPlaysStdinAndLeavesNoCopy)
{
    ASSERT_EQ(access(TolvoPlay.c_str(), X_OK), 0);
    const std::string mp3 = MakeTone("plain", "");
    const fs::path spool = Folder().Path() / "spool";
    fs::create_directories(spool);
    const std::string fromFile = (Folder().Path() / "file.wav").string();
    const std::string fromStdin = (Folder().Path() / "stdin.wav").string();
    ASSERT_TRUE(RunQuietly(TolvoPlay + " --output '" + fromFile + "' '" + mp3 + "'"));
    ASSERT_TRUE(
        RunQuietly("TMPDIR='" + spool.string() + "' " + TolvoPlay + " --output '" + fromStdin + "' - < '" + mp3 + "'"));
    EXPECT_EQ(tolvo::test::ReadAll(fromStdin), tolvo::test::ReadAll(fromFile));
    EXPECT_TRUE(fs::is_empty(spool));
    const tolvo::test::CommandOutput info
        = tolvo::test::CaptureCommand("cat '" + mp3 + "' | " + TolvoPlay + " --info -");
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("kind: mp3\n"), std::string::npos) << info.out;
    // Nothing on stdin that plays: an error, not a hang.
    const tolvo::test::CommandOutput empty
        = tolvo::test::CaptureCommand(TolvoPlay + " --output '" + fromStdin + "' - < /dev/null 2>&1");
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.out.find("-: empty file"), std::string::npos) << empty.out;
}

// The bytes of terminal output that a terminal would obey, other than the
// status line's own: its carriage return, its "clear to the end of the line"
// and the line ends. Each as its offset and value.
std::vector<std::string> ObeyedBytes(const std::string& output)
{
    std::vector<std::string> found;
    for (size_t at = 0; at < output.size(); ++at) {
        const auto byte = static_cast<unsigned char>(output[at]);
        if (output.compare(at, 3, "\x1b[K") == 0) {
            at += 2;
            continue;
        }
        const bool c1 = byte == 0xC2 && at + 1 < output.size() && static_cast<unsigned char>(output[at + 1]) >= 0x80
            && static_cast<unsigned char>(output[at + 1]) <= 0x9F;
        if ((byte < 0x20 && byte != '\r' && byte != '\n') || byte == 0x7F || c1)
            found.push_back(std::to_string(at) + ": " + std::to_string(byte));
    }
    return found;
}

// What a hostile station or a hostile tag would send: a window title, a
// cleared screen, a carriage return and backspaces over earlier text, and
// 200 random bytes.
std::vector<std::string> HostileTexts()
{
    std::mt19937 random(20270103);
    std::string noise;
    while (noise.size() < 200) {
        const char byte = static_cast<char>(random() & 0xFF);
        if (byte != 0 && byte != '\'' && byte != ';')
            noise.push_back(byte);
    }
    return { "\x1b]0;owned\x07\x1b[2J\x1b[H",
        "fine\rforged\b\b\b\x1b[1A\x9b"
        "2J",
        noise };
}

// Hostile tags of a local file reach the status line as escapes.
TEST_F(TolvoPlayTerminal, HostileTagsReachTheStatusLineAsText)
{
    const std::string mp3 = MakeTone(
        "hostile", "--tt \"$(printf '\\033]0;owned\\007\\033[2J\\010\\rX')\" --ta \"$(printf 'A\\033[1AB')\"");
    const std::string sink = (Folder().Path() / "hostile.wav").string();
    PtyRun run("wav:" + sink, { mp3 });
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_NE(run.Output().find("\\x1B]0;owned\\x07\\x1B[2J\\x08\\rX - A\\x1B[1AB  1 of 1"), std::string::npos)
        << run.Output();
    EXPECT_EQ(ObeyedBytes(run.Output()), std::vector<std::string>()) << run.Output();
}

// A station whose name and titles are hostile: on the status line and as
// "station:"/"title:" lines on stderr, nothing a terminal would obey.
TEST_F(TolvoPlayTerminal, HostileStationTextsReachTheTerminalAsText)
{
    const std::string audio = tolvo::test::ReadAll(MakeTone("station", ""));
    const std::vector<std::string> hostile = HostileTexts();
    std::vector<std::vector<uint8_t>> blocks;
    for (const std::string& text : hostile)
        blocks.push_back(tolvo::test::MetadataBlock(tolvo::test::StreamTitleText(text)));
    const std::vector<uint8_t> body
        = tolvo::test::IcyBody(std::vector<uint8_t>(audio.begin(), audio.end()), 8192, blocks);
    tolvo::test::LoopbackServer server([&](tolvo::test::LoopbackServer::Connection& connection) {
        if (connection.ReadRequest().empty())
            return;
        connection.Send("ICY 200 OK\r\nicy-name: \x1b]0;owned\x07Station\x1b[2J\b\b\r\nicy-metaint: 8192\r\n\r\n");
        connection.Send(body);
    });

    const std::string sink = (Folder().Path() / "station.wav").string();
    PtyRun run("wav:" + sink, { server.Url("/live") });
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Finish(), 0) << run.Output();
    EXPECT_NE(run.Output().find("\\x1B]0;owned\\x07Station\\x1B[2J\\x08\\x08"), std::string::npos) << run.Output();
    EXPECT_EQ(ObeyedBytes(run.Output()), std::vector<std::string>()) << run.Output();

    const tolvo::test::CommandOutput lines = tolvo::test::CaptureCommand(
        "'" + TolvoPlay + "' --output '" + sink + "' '" + server.Url("/live") + "' 2>&1 >/dev/null");
    EXPECT_EQ(lines.status, 0) << lines.out;
    EXPECT_NE(lines.out.find("station: \\x1B]0;owned\\x07Station\\x1B[2J\\x08\\x08\n"), std::string::npos) << lines.out;
    EXPECT_NE(lines.out.find("title: fine\\rforged\\x08\\x08\\x08\\x1B[1A"), std::string::npos) << lines.out;
    EXPECT_EQ(ObeyedBytes(lines.out), std::vector<std::string>()) << lines.out;
}

} // namespace
