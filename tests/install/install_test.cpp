// `cmake --install` into a staging folder (DESTDIR) under the prefix /usr:
// exactly the expected files, each accepted by the validator its desktop
// uses, and an installed player that finds its skin and demo album in
// share/tolvo.

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tolvo::test::CaptureCommand;
using tolvo::test::CommandOutput;
using tolvo::test::ReadAll;
using tolvo::test::TempFolder;
using tolvo::test::XdgFolders;

// Installs the build once into a staging folder and examines the result from outside: the list of
// files, the validators' verdict, what the programs print and a complete run of the player. The
// suite's set-up stores the install's exit status and output in static members, and SetUp checks
// them before each test. ExpectedFiles builds the wanted list largely from the source tree,
// FilesBelow reads the real one, and both give paths relative to the prefix so they can be
// compared. The source, build and cmake paths are macros that the build has to define as string
// literals.
const fs::path Source = TOLVO_SOURCE_DIR;

// The names of the files of `folder` that end in one of `suffixes`.
std::vector<std::string> FileNames(const fs::path& folder, std::initializer_list<const char*> suffixes)
{
    std::vector<std::string> names;
    // directory_iterator throws on a missing folder; this gives an empty list instead. The names
    // come in no particular order, which does not matter to ExpectedFiles, as it puts them into a
    // set.
    if (!fs::is_directory(folder))
        return names;
    // Does not descend into subfolders, so a search of skin/gfx leaves out the images in 2x, 3x
    // and 4x.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The comparison is case-sensitive: \"a.png\" matches \".png\", \"a.PNG\" does not.
        if (entry.is_regular_file()
            && std::any_of(suffixes.begin(), suffixes.end(), [&](const char* s) { return name.ends_with(s); }))
            names.push_back(name);
    }
    return names;
}

// Every file an install must lay out below the prefix, from what the source
// tree holds.
std::set<std::string> ExpectedFiles()
{
    // Listed by hand: a new program, manual or desktop file has to be added here, or
    // LaysOutExactlyTheExpectedFiles reports it as not expected.
    std::set<std::string> files = {
        "bin/tolvo",
        "bin/tolvo-play",
        "share/tolvo/lang.ini",
        "share/applications/tolvo.desktop",
        "share/metainfo/org.tolvo.Tolvo.metainfo.xml",
        "share/icons/hicolor/scalable/apps/tolvo.svg",
        "share/man/man1/tolvo.1",
        "share/man/man1/tolvo-play.1",
    };
    // Images, demo files and headers follow the source tree, so adding one needs no change here as
    // long as its suffix is in the list.
    for (const std::string& name : FileNames(Source / "skin/gfx", { ".png" }))
        files.insert("share/tolvo/gfx/" + name);
    // Each scale keeps its folder: skin/gfx/2x/a.png is expected as share/tolvo/gfx/2x/a.png.
    for (const char* set : { "2x", "3x", "4x" })
        for (const std::string& name : FileNames(Source / "skin/gfx" / set, { ".png" }))
            files.insert("share/tolvo/gfx/" + std::string(set) + "/" + name);
    for (const std::string& name : FileNames(Source / "demo", { ".mp3", ".ogg", ".jpg" }))
        files.insert("share/tolvo/demo/" + name);
    // The folder's name is the icon size: data/icons/48x48 would ask for
    // share/icons/hicolor/48x48/apps/tolvo.png. Loose files beside the folders are ignored.
    for (const fs::directory_entry& size : fs::directory_iterator(Source / "data/icons"))
        if (size.is_directory())
            files.insert("share/icons/hicolor/" + size.path().filename().string() + "/apps/tolvo.png");
    for (const std::string& name : FileNames(Source / "include/tolvo", { ".h" }))
        files.insert("include/tolvo/" + name);
    files.insert("lib/tolvo/tolvo-net.so"); // the stream client's network module
    for (const char* plugin : { "tolvo-flac.so", "tolvo-m4a.so", "tolvo-opus.so" })
        files.insert(std::string("lib/tolvo/plugins/") + plugin);
    return files;
}

std::set<std::string> FilesBelow(const fs::path& root)
{
    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// Single quotes keep the shell from splitting or expanding the path. The path itself must not
// contain a single quote, which would end the quoting early.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// One install for the whole suite: every test looks at the same tree.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Held by a static pointer because the tree must outlive the fixture objects, of which
        // each test gets a new one.
        stage_ = new TempFolder("install_test");
        // DESTDIR is put in front of the prefix, so /usr/bin/tolvo lands in usr/bin/tolvo below
        // the stage. Error output is merged in to make the log complete for SetUp's message.
        const CommandOutput install = CaptureCommand("DESTDIR=" + Quoted(stage_->Path())
            + " " TOLVO_CMAKE_COMMAND " --install " + Quoted(TOLVO_BUILD_DIR) + " --prefix /usr 2>&1");
        installStatus_ = install.status;
        installOutput_ = install.out;
    }
    static void TearDownTestSuite()
    {
        delete stage_;
        stage_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test's body from running, so a failed install is reported
    // with its log and not as a row of missing files.
    void SetUp() override { ASSERT_EQ(installStatus_, 0) << installOutput_; }

    // Valid only between the suite's set-up and tear-down, as it dereferences stage_.
    static fs::path Prefix() { return stage_->Path() / "usr"; }

    static inline TempFolder* stage_ = nullptr;
    // Starts at -1 so that SetUp cannot take an install that never ran for a success.
    static inline int installStatus_ = -1;
    static inline std::string installOutput_;
};

TEST_F(Installed, LaysOutExactlyTheExpectedFiles)
{
    const std::set<std::string> expected = ExpectedFiles();
    const std::set<std::string> found = FilesBelow(Prefix());
    std::vector<std::string> missing, extra;
    // set_difference needs sorted input, which std::set provides. Expected minus found is what is
    // missing; the reverse order below gives what is extra.
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(), std::back_inserter(missing));
    std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "missing: " << testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "not expected: " << testing::PrintToString(extra);
    // The prefix lies inside the stage, so equal counts mean that nothing was put beside it. One
    // file in etc, say, would make the first count larger by one.
    EXPECT_EQ(FilesBelow(stage_->Path()).size(), found.size()) << "files outside the prefix";
    // The list of names says nothing about permissions; this asks whether the current user may
    // execute the programs.
    for (const char* program : { "bin/tolvo", "bin/tolvo-play" })
        EXPECT_EQ(::access((Prefix() / program).c_str(), X_OK), 0) << program;
}

TEST_F(Installed, TheDesktopsValidatorsAcceptTheFiles)
{
    struct Check {
        const char* what;
        std::string command; // must exit 0 and print nothing on stderr
    };
    const fs::path man = Prefix() / "share/man/man1";
    // The --no-net option keeps appstreamcli from checking web addresses, so the result does not
    // depend on a connection. With -z groff formats the page without printing it, and -ww turns on
    // all its warnings. The fixed LC_ALL makes man independent of the locale of whoever runs the
    // test.
    const std::vector<Check> checks = {
        { "desktop entry", "desktop-file-validate " + Quoted(Prefix() / "share/applications/tolvo.desktop") },
        { "metainfo",
            "appstreamcli validate --no-net " + Quoted(Prefix() / "share/metainfo/org.tolvo.Tolvo.metainfo.xml")
                + " >/dev/null" },
        { "tolvo(1) with groff", "groff -ww -z -man -Tutf8 " + Quoted(man / "tolvo.1") },
        { "tolvo-play(1) with groff", "groff -ww -z -man -Tutf8 " + Quoted(man / "tolvo-play.1") },
        { "tolvo(1) with man",
            "LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -l " + Quoted(man / "tolvo.1") + " >/dev/null" },
        { "tolvo-play(1) with man",
            "LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -l " + Quoted(man / "tolvo-play.1") + " >/dev/null" },
    };
    for (const Check& check : checks) {
        // stderr is what the command says; stdout (a desktop-file-validate
        // complaint, a rendered page) is left out above or kept here.
        const CommandOutput result = CaptureCommand(check.command + " 2>&1");
        EXPECT_EQ(result.status, 0) << check.what << ": " << result.out;
        EXPECT_EQ(result.out, "") << check.what;
    }
}

TEST_F(Installed, BothProgramsAndTheManualsCarryTheProjectVersion)
{
    const CommandOutput player = CaptureCommand(Quoted(Prefix() / "bin/tolvo") + " --version");
    const CommandOutput engine = CaptureCommand(Quoted(Prefix() / "bin/tolvo-play") + " --version");
    ASSERT_EQ(player.status, 0);
    ASSERT_EQ(engine.status, 0);
    // Must hold before the substr below: it guarantees at least 7 characters, so the start is in
    // range and size - 7 cannot wrap around.
    ASSERT_TRUE(player.out.starts_with("tolvo ") && player.out.ends_with("\n")) << player.out;
    // Cuts off the 6 characters of \"tolvo \" and the newline: \"tolvo 0.12\\n\" has 11
    // characters, which leaves 11 - 7 = 4 for \"0.12\".
    const std::string version = player.out.substr(6, player.out.size() - 7);
    // A literal, so raising the project's version needs a change here too; the checks that follow
    // use the version the player printed.
    EXPECT_EQ(version, "0.12");
    EXPECT_EQ(engine.out, "tolvo-play " + version + "\n");
    for (const char* page : { "tolvo.1", "tolvo-play.1" }) {
        const std::string text = ReadAll(Prefix() / "share/man/man1" / page);
        // Searches the page's source, where name and version must stand together inside double
        // quotes.
        EXPECT_NE(text.find("\"tolvo " + version + "\""), std::string::npos) << page;
        // CMake's placeholders have the form @NAME@. The check is for any @ at all, so the pages
        // cannot use that character for something else either.
        EXPECT_EQ(text.find('@'), std::string::npos) << page << ": a placeholder left in";
    }
    for (const char* program : { "tolvo", "tolvo-play" }) {
        const CommandOutput help = CaptureCommand(Quoted(Prefix() / "bin" / program) + " --help");
        EXPECT_EQ(help.status, 0) << program;
        EXPECT_TRUE(help.out.starts_with(std::string("usage: ") + program)) << help.out;
    }
}

// The decoder plug-ins are installed apart from the programs; tolvo-play
// finds them there and plays a FLAC file that flac wrote.
TEST_F(Installed, TolvoPlayFindsTheInstalledPlugins)
{
    TempFolder work("install_flac");
    const fs::path wav = work.Path() / "tone.wav";
    const fs::path flac = work.Path() / "tone.flac";
    // Half a second of a 440 Hz tone, 16-bit stereo. The rate of 22050 is what the info check
    // looks for, and a fixed 44100 would not pass. Without sox or flac the test fails; it does not
    // skip.
    ASSERT_EQ(CaptureCommand("sox -n -r 22050 -c 2 -b 16 " + Quoted(wav) + " synth 0.5 sine 440 2>&1").status, 0);
    ASSERT_EQ(CaptureCommand("flac -s -f -o " + Quoted(flac) + " " + Quoted(wav) + " 2>&1").status, 0);
    const CommandOutput info
        = CaptureCommand(Quoted(Prefix() / "bin/tolvo-play") + " --info " + Quoted(flac) + " 2>&1");
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("samplerate: 22050"), std::string::npos) << info.out;
}

TEST_F(Installed, ThePlayerRunsFromThereOnTheDemoAlbum)
{
    XdgFolders folders("install_test_run");
    fs::remove_all(folders.Music()); // nothing else to open: the demo album
    fs::create_directories(folders.Config() / "tolvo");
    // The stream is a temporary, destroyed at the end of the statement, so the settings are
    // flushed and closed before the player starts.
    std::ofstream(folders.Config() / "tolvo" / "settings.ini") << "[Software\\Drelm\\Tolvo]\nDebugOn=dword:1\n";
    // env -i starts from an empty environment, so nothing from the session of the person running
    // the test reaches the player; whatever it needs has to be listed here.
    std::string environment = "env -i PATH=/usr/bin:/bin TOLVO_VIDEO=memory TOLVO_SCREEN=240x320 TOLVO_AUDIO=sim";
    for (const std::string& variable : folders.Environment())
        environment += " '" + variable + "'";
    // env -i would also drop the sanitizers' options, so those that are set are handed on by name.
    for (const char* name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS" })
        if (const char* value = std::getenv(name))
            environment += std::string(" ") + name + "='" + value + "'";
    const std::string tolvo = Quoted(Prefix() / "bin/tolvo");
    const std::string socket = Quoted(folders.Runtime() / "tolvo/ctl");
    // The loops only bound a hung run (30 s); the result is the exit codes.
    const CommandOutput run = CaptureCommand(environment + " " + tolvo
        + " & player=$!; "
          "n=0; while [ ! -S "
        + socket + " ] && [ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done; " + environment + " " + tolvo
        + " --send quit; echo sent=$?; "
          "wait $player; echo ended=$?");
    EXPECT_NE(run.out.find("sent=0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ended=0\n"), std::string::npos) << run.out;

    std::string demo = (Prefix() / "share/tolvo/demo").string();
    // The log is searched for paths written with backslashes, so /a/b has to become \\a\\b first.
    std::replace(demo.begin(), demo.end(), '/', '\\');
    std::string log;
    // The log is UTF-16; units outside ASCII become '?', which is enough as long as the staging
    // path itself is plain ASCII.
    for (char16_t unit : tolvo::test::ReadUtf16(folders.State() / "tolvo" / "tolvo.log"))
        log += unit < 0x80 ? static_cast<char>(unit) : '?';
    // The demo album is the one beside the skin the player chose.
    EXPECT_NE(log.find("<" + demo + ">"), std::string::npos) << log;
    EXPECT_NE(log.find("f:" + demo + "\\01 Morning Light.mp3"), std::string::npos) << log;
}

} // namespace
