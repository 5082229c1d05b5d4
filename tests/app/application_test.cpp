#include "app/Application.h"
#include "platform/HeadlessBackend.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ProgramState.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace tolvo;

namespace {

// The whole content of a file (empty when it cannot be read).
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::string LogText(const std::string& path)
{
    const std::string bytes = ReadAll(path);
    std::u16string text;
    for (size_t k = 0; k + 1 < bytes.size(); k += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) | (static_cast<unsigned char>(bytes[k + 1]) << 8));
    return ToUtf8(text);
}

class ApplicationTest : public ::testing::Test {
protected:
    ApplicationTest()
        : dir_(std::filesystem::temp_directory_path() / ("application_test_" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ::setenv("XDG_MUSIC_DIR", "/srv/music", 1);
        ::setenv("TOLVO_SCREEN", "240x320", 1);
        ::unsetenv("TOLVO_ROTATION");
        files_.registryPath = (dir_ / "settings.ini").string();
        files_.controlSocketPath = (dir_ / "run" / "ctl").string();
        logPath_ = (dir_ / "tolvo.log").string();
    }
    ~ApplicationTest() override
    {
        CloseLog();
        ::unsetenv("TOLVO_SCREEN");
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    ProgramFiles files_;
    std::string logPath_;
    VirtualClock clock_;
    HeadlessBackend backend_;
    Registry registry_;
};

TEST_F(ApplicationTest, StartsWithWindowSettingsBannerAndFirstDraw)
{
    ASSERT_TRUE(OpenLog(logPath_));
    Program().FirstShowPending.store(1);
    Application app(backend_, clock_, registry_, files_);
    ASSERT_TRUE(app.InitInstance(Options {}));
    EXPECT_TRUE(backend_.HasWindow());
    EXPECT_EQ(backend_.Options().title, u"Tolvo");
    EXPECT_EQ(backend_.Options().width, 240);
    EXPECT_EQ(backend_.Options().height, 320);
    EXPECT_EQ(Program().MainWindow, app.MainWindow());
    EXPECT_EQ(Program().AlbumPath, u"\\srv\\music");
    EXPECT_EQ(Program().BrowsePath, u"\\srv");
    EXPECT_TRUE(std::filesystem::exists(files_.registryPath)); // first-run defaults written

    app.Loop().PumpPending(); // ShowTimer has period 0: it runs at the next pass
    EXPECT_EQ(Program().FirstShowPending.load(), 0u);
    EXPECT_FALSE(app.Loop().TimerRunning(app.MainWindow(), ShowTimer));

    app.Shutdown();
    CloseLog();
    const std::string log = LogText(logPath_);
    EXPECT_NE(log.find(" \t tolvo v0.12\r\n"), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log; // banner, OEM text, quit
}

TEST_F(ApplicationTest, QuitAndShowArriveThroughTheControlSocket)
{
    Application app(backend_, clock_, registry_, files_);
    ASSERT_TRUE(app.InitInstance(Options {}));
    backend_.ShowWindow(ShowCommand::Minimize);
    const ControlRecord show[] = { { WM_SHOWWINDOW, 1, 0 }, { 0x4242, 0, 0 }, { WM_CLOSE, 0, 0 } };
    ASSERT_TRUE(SendControlRecords(files_.controlSocketPath, show));
    // The records cross a real socket and a server thread: run the loop until
    // it ends (it blocks until the posts arrive; nothing here is timed).
    Message message;
    while (app.Loop().GetMessage(message))
        app.Loop().DispatchMessage(message);
    EXPECT_FALSE(backend_.Minimized());
    EXPECT_TRUE(backend_.IsForeground());
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_FALSE(std::filesystem::exists(files_.controlSocketPath)); // shut down
}

TEST_F(ApplicationTest, CommandLineFolderAndDisplayMode)
{
    ::setenv("TOLVO_ROTATION", "90", 1);
    Options options;
    options.folder = u"\\Storage Card\\Music\\Album";
    Application app(backend_, clock_, registry_, files_);
    ASSERT_TRUE(app.InitInstance(options));
    EXPECT_EQ(app.Mode().ScreenWidth, 320); // turned: the sides are exchanged
    EXPECT_EQ(app.Mode().ScreenHeight, 240);
    EXPECT_EQ(app.Mode().DisplayAngle, 1);
    EXPECT_EQ(Program().AlbumPath, u"\\Storage Card\\Music\\Album");
    EXPECT_EQ(Program().BrowsePath, u"\\Storage Card\\Music");
    EXPECT_EQ(Program().ReturnPath, u"\\Storage Card\\Music");
    ::unsetenv("TOLVO_ROTATION");
}

TEST(StartFolder, SplitsIntoAlbumAndParent)
{
    struct Case {
        std::u16string start, browse, album;
    };
    const Case cases[] = {
        { u"\\Storage Card\\Music\\Album", u"\\Storage Card\\Music", u"\\Storage Card\\Music\\Album" },
        { u"\\Album", u"\\", u"\\Album" },
        { u"\\", u"\\", u"\\" },
        { u"Album", u"\\", u"\\Album" }, // no backslash: taken under the root
    };
    for (const Case& c : cases) {
        std::u16string browse = c.start;
        std::u16string album;
        std::u16string back;
        SplitStartFolder(browse, album, back);
        EXPECT_EQ(browse, c.browse) << ToUtf8(c.start);
        EXPECT_EQ(album, c.album) << ToUtf8(c.start);
        EXPECT_EQ(back, c.browse);
    }
}

} // namespace
