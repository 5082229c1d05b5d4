// tolvo-screens OUTPUT_FOLDER
//
// Runs the player in this process on the memory display with the skin beside
// the program, on sample folders it makes in a temporary folder, and saves
// what the screen shows in each situation of the README as a PNG:
//   album-240x320.png, album-480x640.png, folders.png, empty-album.png,
//   long-names-end.png, turned.png, quit-dialog.png

#include "app/HeadlessRun.h"
#include "platform/Paths.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace tolvo;

namespace {

const char* const AlbumTracks[] = {
    "01 Harbour Lights.mp3", "02 Slow Tide.mp3", "03 The Lighthouse Keeper.mp3", "04 North Wind.ogg",
    "05 Paper Boats.mp3", "06 Salt and Rope.mp3", "07 Evening Ferry.ogg", "08 Gulls.mp3",
    "09 Fog Horn.mp3", "10 Last Light.mp3",
};

const char* const CzechWords[] = { "Příliš žluťoučký kůň úpěl ďábelské ódy", "Večerní píseň pro dlouhou cestu domů",
                                   "Řeka, která teče pod mostem v Českém Krumlově" };
const char* const JapaneseWords[] = { "夜明けの海と静かな港の歌", "遠い山の向こうにある小さな町", "雨上がりの午後に聴く音楽" };

void Touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

void MakeSampleFolders(const fs::path& root)
{
    const fs::path music = root / "Music";
    for (const char* track : AlbumTracks)
        Touch(music / "Harbour Lights" / track);
    for (const char* album : { "Blue Hour", "Field Recordings", "Night Drive", "Winter Songs" })
        Touch(music / album / "01 Opening.mp3");
    Touch(music / "Live" / "2019" / "01 Intro.mp3");
    Touch(music / "Live" / "2021" / "01 Intro.mp3");
    fs::create_directories(music / "Empty");
    for (int k = 0; k < 300; ++k) {
        const std::string words = k % 2 ? CzechWords[k % 3] : JapaneseWords[k % 3];
        Touch(fs::u8path((music / "Long Names").string() + "/" + std::to_string(1000 + k) + " " + words + ".mp3"));
    }
}

struct Shot {
    const char* file;
    const char* folder;
    int32_t width, height, rotation;
    std::function<void(HeadlessRun&)> arrange;
};

bool TakeShot(const Shot& shot, const fs::path& root, const fs::path& output)
{
    HeadlessRunConfig config;
    config.panelWidth = shot.width;
    config.panelHeight = shot.height;
    config.rotation = shot.rotation;
    config.folder = (root / shot.folder).string();
    config.programFolder = ProgramFolder();
    config.stateFolder = (root / "state").string();
    HeadlessRun run(config);
    if (!run.Start())
        return false;
    run.App().Titles().WaitUntilIdle();
    run.RunFrames(4);
    if (shot.arrange)
        shot.arrange(run);
    run.App().Titles().WaitUntilIdle();
    run.RunFrames(4);
    return run.SaveScreen((output / shot.file).string()) != 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolvo-screens OUTPUT_FOLDER\n");
        return 2;
    }
    const fs::path output = argv[1];
    fs::create_directories(output);
    const fs::path root = fs::temp_directory_path() / ("tolvo-screens-" + std::to_string(::getpid()));
    fs::remove_all(root);
    MakeSampleFolders(root);
    SetPathRoot(root.string()); // the sample folders are the device's
    const auto toEnd = [](HeadlessRun& run) {
        run.Screens().library.ScrollOffset = run.Screens().library.ScrollLimit;
        run.RunFrames(1);
    };
    const Shot shots[] = {
        { "album-240x320.png", "Music/Harbour Lights", 240, 320, 0, {} },
        { "album-480x640.png", "Music/Harbour Lights", 480, 640, 0, {} },
        { "folders.png", "Music/Harbour Lights", 240, 320, 0, [](HeadlessRun& run) { run.Screens().LeaveAlbum(); } },
        { "empty-album.png", "Music/Empty", 240, 320, 0, {} },
        { "long-names-end.png", "Music/Long Names", 480, 640, 0, toEnd },
        { "turned.png", "Music/Harbour Lights", 240, 320, 90, {} },
        { "quit-dialog.png", "Music/Harbour Lights", 240, 320, 0,
          [](HeadlessRun& run) { run.Screens().quitDialog = QuitDialogShown; } },
    };
    int failures = 0;
    for (const Shot& shot : shots) {
        const bool taken = TakeShot(shot, root, output);
        std::printf("%s %s\n", taken ? "wrote" : "FAILED", (output / shot.file).c_str());
        failures += taken ? 0 : 1;
    }
    SetPathRoot({});
    fs::remove_all(root);
    return failures == 0 ? 0 : 1;
}
