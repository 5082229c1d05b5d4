// tolvo-screens [--window] OUTPUT_FOLDER [WxH[@DEGREES]...]
//
// Runs the player in this process on the memory display with the skin beside
// the program, on sample folders it makes in a temporary folder, and saves
// what the screen shows in each situation of the README as a PNG:
//   album-240x320.png, album-480x640.png, folders.png, empty-album.png,
//   long-names-end.png, turned.png, quit-dialog.png, and of the demo album
//   playing: now-playing-cover.png, now-playing-overlay.png,
//   now-playing-seek.png, now-playing-list.png, now-playing-flip.png,
//   now-playing-volume.png
//
// With panel sizes (the panel as it is built, turned by DEGREES: 0, 90, 180
// or 270), every screen at each of them instead, named SIZE-SCREEN.png
// (720x1440-album.png, 480x640@90-now-playing-list.png): album, folders,
// quit-dialog, slide (the middle frame of the slide to the now-playing
// screen), now-playing-cover, now-playing-overlay, now-playing-list.
//
// With --window the player draws on the real SDL window of the desktop it
// runs on (X11, or Wayland when WAYLAND_DISPLAY is set) instead of the
// memory display, and each picture is what the window shows; with --grab
// COMMAND, what the desktop shows, as COMMAND FILE saves it (grim on a
// Wayland compositor).

#include "app/HeadlessRun.h"
#include "platform/Paths.h"
#include "ui/ProgramState.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace tolvo;

namespace {

const char* const AlbumTracks[] = {
    "01 Harbour Lights.mp3",
    "02 Slow Tide.mp3",
    "03 The Lighthouse Keeper.mp3",
    "04 North Wind.ogg",
    "05 Paper Boats.mp3",
    "06 Salt and Rope.mp3",
    "07 Evening Ferry.ogg",
    "08 Gulls.mp3",
    "09 Fog Horn.mp3",
    "10 Last Light.mp3",
};

const char* const CzechWords[] = { "Příliš žluťoučký kůň úpěl ďábelské ódy", "Večerní píseň pro dlouhou cestu domů",
    "Řeka, která teče pod mostem v Českém Krumlově" };
const char* const JapaneseWords[]
    = { "夜明けの海と静かな港の歌", "遠い山の向こうにある小さな町", "雨上がりの午後に聴く音楽" };

// One byte is enough for a file to appear in a folder list, but there is nothing in it to play, so
// the playing shots use the demo album.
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
    std::error_code error;
    // The copy creates Demo but not its parent, so Music has to exist by now. A failure lands in
    // error instead of being thrown, and the other sample folders are still made.
    fs::copy(fs::path(ProgramFolder()) / "demo", music / "Demo", fs::copy_options::recursive, error);
    for (int k = 0; k < 300; ++k) {
        // Odd numbers take a Czech text and even ones a Japanese, so 1000 gets the first Japanese
        // text and 1001 the second Czech one. The six texts take turns, 50 times each, and the
        // number in front keeps the names apart.
        const std::string words = k % 2 ? CzechWords[k % 3] : JapaneseWords[k % 3];
        Touch(fs::u8path((music / "Long Names").string() + "/" + std::to_string(1000 + k) + " " + words + ".mp3"));
    }
}

// An arrangement returns false when the screen did not come to show what the
// picture is meant to show; nothing is saved then.
struct Shot {
    const char* file;
    const char* folder;
    int32_t width, height, rotation;
    std::function<bool(HeadlessRun&, const std::string& file)> arrange;
};

// The decoder starts on a thread of its own, so real time (not the run's
// clock) brings the player to Playing; false when it does not within 5 s.
bool WaitUntilPlaying(HeadlessRun& run)
{
    for (int k = 0; k < 5000 && run.App().MainPlayer()->GetState() != PlayerState::Playing; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return run.App().MainPlayer()->GetState() == PlayerState::Playing;
}

bool OnWindow = false;
std::string GrabCommand; // --grab: the program that saves what the desktop shows

// The picture of what the screen shows now: the run's own (the memory frame,
// or the window's content), or the desktop's, taken by the grab command
// with the file's path after it.
bool SavePicture(HeadlessRun& run, const std::string& file)
{
    if (GrabCommand.empty())
        return run.SaveScreen(file) != 0;
    const std::string command = GrabCommand + " '" + file + "' </dev/null";
    return std::system(command.c_str()) == 0 && fs::exists(file);
}

// On a desktop the window system places and sizes the window in its own
// time (a tiling compositor makes it fill the output): the run follows
// for a while before the arrangement starts.
void LetTheWindowSettle(HeadlessRun& run)
{
    for (int k = 0; k < 40; ++k) {
        run.App().Loop().PumpPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.App().Titles().WaitUntilIdle();
    run.RunFrames(4);
}

bool TakeShot(const Shot& shot, const fs::path& root, const fs::path& output)
{
    HeadlessRunConfig config;
    config.window = OnWindow;
    config.panelWidth = shot.width;
    config.panelHeight = shot.height;
    config.rotation = shot.rotation;
    config.folder = (root / "home" / "me" / shot.folder).string();
    config.programFolder = ProgramFolder();
    // Each picture on a player that has not run before: the settings file of
    // the run before would resume its track, and this one would open on the
    // now-playing screen, paused, instead of the album.
    config.stateFolder = (root / "state" / fs::path(shot.file).stem()).string();
    HeadlessRun run(config);
    if (!run.Start())
        return false;
    run.App().Titles().WaitUntilIdle();
    run.RunFrames(4);
    if (OnWindow)
        LetTheWindowSettle(run);
    const std::string file = (output / shot.file).string();
    std::error_code error;
    fs::remove(file, error);
    if (shot.arrange && !shot.arrange(run, file))
        return false;
    if (fs::exists(file)) // the arrangement saved the moment itself
        return true;
    run.App().Titles().WaitUntilIdle();
    run.RunFrames(4);
    return SavePicture(run, file);
}

// A panel size of the command line: "WxH" or "WxH@DEGREES".
struct PanelSize {
    std::string name;
    int32_t width = 0, height = 0, rotation = 0;
};

bool ParsePanelSize(const std::string& text, PanelSize& size)
{
    size.name = text;
    unsigned width = 0, height = 0, degrees = 0;
    char extra = 0;
    const int read = std::sscanf(text.c_str(), "%ux%u@%u%c", &width, &height, &degrees, &extra);
    if (read != 2 && read != 3)
        return false;
    size.width = static_cast<int32_t>(width);
    size.height = static_cast<int32_t>(height);
    size.rotation = static_cast<int32_t>(degrees);
    return width >= 1 && height >= 1 && width <= 16384 && height <= 16384
        && (degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270);
}

// A point of the design in logical units, as the screen pixel a finger touches.
int32_t Px(int32_t logical) { return logical * Program().Metrics.PixelScale + Program().Metrics.PixelScale / 2; }

// The first row of the album screen tapped: the track plays on the
// now-playing screen. `onSlideStep` sees every frame of the slide (one at
// each 16 ms of its 120).
bool PlayFirstRow(HeadlessRun& run, const std::function<void(int step)>& onSlideStep = {})
{
    if (run.Screens().state != ScreenState::Album)
        return false;
    int step = 0;
    if (onSlideStep)
        run.Screens().Hooks().presented = [&] { onSlideStep(++step); };
    run.Tap(Px(Program().Metrics.LogicalWidth / 2), Px(64));
    for (int frame = 0; frame < 30 && run.Screens().Sliding(); ++frame)
        run.Advance(FramePeriodMs);
    run.Screens().Hooks().presented = {};
    if (run.Screens().state != ScreenState::NowPlaying || !WaitUntilPlaying(run))
        return false;
    run.RunFrames(4);
    return true;
}

// Every screen at one panel size.
int TakeScreensAt(const PanelSize& size, const fs::path& root, const fs::path& output)
{
    struct Named {
        std::string file;
        Shot shot;
    };
    std::vector<Named> shots;
    // The arrangement is given the file name, for a moment it saves itself.
    const auto add
        = [&](const char* screen, const char* folder, std::function<bool(HeadlessRun&, const std::string&)> arrange) {
              const std::string file = size.name + "-" + screen + ".png";
              shots.push_back({ file,
                  Shot { nullptr, folder, size.width, size.height, size.rotation,
                      [file, arrange](HeadlessRun& run, const std::string&) { return arrange(run, file); } } });
          };
    const auto none = [](HeadlessRun&, const std::string&) { return true; };
    add("album", "Music/Harbour Lights", none);
    add("folders", "Music/Harbour Lights", [](HeadlessRun& run, const std::string&) {
        run.Screens().LeaveAlbum();
        return true;
    });
    add("quit-dialog", "Music/Harbour Lights", [](HeadlessRun& run, const std::string&) {
        run.Screens().quitDialog = QuitDialogShown;
        return true;
    });
    add("slide", "Music/Demo", [&output](HeadlessRun& run, const std::string& file) {
        bool saved = false;
        const std::string path = (output / file).string();
        const bool played = PlayFirstRow(run, [&](int step) {
            if (step == 4)
                saved = SavePicture(run, path);
        });
        return played && saved;
    });
    add("now-playing-cover", "Music/Demo", [](HeadlessRun& run, const std::string&) { return PlayFirstRow(run); });
    add("now-playing-overlay", "Music/Demo", [](HeadlessRun& run, const std::string&) {
        if (!PlayFirstRow(run))
            return false;
        run.Tap(Px(Program().Metrics.LogicalWidth / 2), Px(Program().Metrics.LogicalHeight / 2));
        run.RunFrames(8); // the overlay fades in
        return run.App().NowPlaying()->overlayWanted;
    });
    add("now-playing-list", "Music/Demo", [](HeadlessRun& run, const std::string&) {
        if (!PlayFirstRow(run))
            return false;
        run.Tap(Px(Program().Metrics.LogicalWidth - 20), Px(25));
        return run.App().NowPlaying()->listFace;
    });
    int failures = 0;
    for (Named& named : shots) {
        named.shot.file = named.file.c_str();
        const bool taken = TakeShot(named.shot, root, output);
        std::printf("%s %s\n", taken ? "wrote" : "FAILED", (output / named.file).c_str());
        failures += taken ? 0 : 1;
    }
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    for (; first < argc && std::string(argv[first]).starts_with("--"); ++first) {
        const std::string option = argv[first];
        if (option == "--window") {
            OnWindow = true;
        } else if (option == "--grab" && first + 1 < argc) {
            GrabCommand = argv[++first];
        } else {
            first = argc;
            break;
        }
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: tolvo-screens [--window [--grab COMMAND]] OUTPUT_FOLDER [WxH[@DEGREES]...]\n");
        return 2;
    }
    std::vector<PanelSize> sizes;
    for (int k = first + 1; k < argc; ++k) {
        PanelSize size;
        if (!ParsePanelSize(argv[k], size)) {
            std::fprintf(stderr, "tolvo-screens: %s is not WIDTHxHEIGHT or WIDTHxHEIGHT@DEGREES\n", argv[k]);
            return 2;
        }
        sizes.push_back(size);
    }
    const fs::path output = argv[first];
    fs::create_directories(output);
    const fs::path root = fs::temp_directory_path() / ("tolvo-screens-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path home = root / "home" / "me";
    MakeSampleFolders(home);
    SetPathRoot(root.string()); // the sample folders are the device's
    // ... and its user's, whose home holds them.
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_MUSIC_DIR", (home / "Music").c_str(), 1);
    if (!sizes.empty()) {
        int failures = 0;
        for (const PanelSize& size : sizes)
            failures += TakeScreensAt(size, root, output);
        SetPathRoot({});
        fs::remove_all(root);
        return failures == 0 ? 0 : 1;
    }
    const auto toEnd = [](HeadlessRun& run, const std::string&) {
        run.Screens().library.ScrollOffset = run.Screens().library.ScrollLimit;
        run.RunFrames(1);
        return true;
    };
    // The demo album's first track tapped on the album screen, playing on the
    // now-playing screen.
    const auto playFirst = [](HeadlessRun& run, const std::string&) {
        if (run.Screens().state != ScreenState::Album)
            return false;
        const int32_t scale = run.ScreenWidth() / 240;
        run.Tap(120 * scale, 64 * scale);
        if (run.Screens().state != ScreenState::NowPlaying || !WaitUntilPlaying(run))
            return false;
        run.RunFrames(4);
        return true;
    };
    const Shot shots[] = {
        { "album-240x320.png", "Music/Harbour Lights", 240, 320, 0, {} },
        { "album-480x640.png", "Music/Harbour Lights", 480, 640, 0, {} },
        { "folders.png", "Music/Harbour Lights", 240, 320, 0,
            [](HeadlessRun& run, const std::string&) {
                run.Screens().LeaveAlbum();
                return true;
            } },
        { "empty-album.png", "Music/Empty", 240, 320, 0, {} },
        { "long-names-end.png", "Music/Long Names", 480, 640, 0, toEnd },
        { "turned.png", "Music/Harbour Lights", 240, 320, 90, {} },
        { "quit-dialog.png", "Music/Harbour Lights", 240, 320, 0,
            [](HeadlessRun& run, const std::string&) {
                run.Screens().quitDialog = QuitDialogShown;
                return true;
            } },
        { "now-playing-cover.png", "Music/Demo", 240, 320, 0, playFirst },
        { "now-playing-overlay.png", "Music/Demo", 240, 320, 0,
            [&](HeadlessRun& run, const std::string& file) {
                if (!playFirst(run, file))
                    return false;
                run.Tap(120, 150);
                run.RunFrames(8); // the overlay fades in
                return run.App().NowPlaying()->overlayWanted;
            } },
        { "now-playing-seek.png", "Music/Demo", 480, 640, 0,
            [&](HeadlessRun& run, const std::string& file) {
                if (!playFirst(run, file))
                    return false;
                run.Tap(2 * 120, 2 * 150);
                run.RunFrames(8); // the overlay fades in
                const Layout& layout = run.App().ScreenLayout();
                const int32_t y = 2 * layout.progressBarY + 2;
                run.Press(2 * layout.progressBarX + 20, y);
                run.MoveTo(2 * layout.progressBarX + 150, y);
                run.RunFrames(2);
                const bool held = run.App().NowPlaying()->SeekPreviewShown();
                run.SaveScreen(file);
                run.Release(2 * layout.progressBarX + 150, y);
                return held;
            } },
        { "now-playing-list.png", "Music/Demo", 480, 640, 0,
            [&](HeadlessRun& run, const std::string& file) {
                if (!playFirst(run, file))
                    return false;
                run.Tap(2 * 220, 2 * 25);
                return run.App().NowPlaying()->listFace;
            } },
        { "now-playing-flip.png", "Music/Demo", 240, 320, 0,
            [&](HeadlessRun& run, const std::string& file) {
                if (!playFirst(run, file))
                    return false;
                int frame = 0;
                run.App().NowPlaying()->Hooks().presented = [&] {
                    if (++frame == 7)
                        SavePicture(run, file);
                };
                run.Tap(220, 25);
                for (int k = 0; k < 40 && run.App().NowPlaying()->Flipping(); ++k)
                    run.Advance(FramePeriodMs);
                run.App().NowPlaying()->Hooks().presented = {};
                return frame >= 7;
            } },
        { "now-playing-volume.png", "Music/Demo", 240, 320, 0,
            [&](HeadlessRun& run, const std::string& file) {
                if (!playFirst(run, file))
                    return false;
                const int32_t knob = run.App().NowPlaying()->KnobX() + 4;
                const int32_t y = run.App().ScreenLayout().volumeKnobY + 3;
                run.Press(knob, y);
                for (int32_t x = knob; x > 60; x -= 8) {
                    run.MoveTo(x, y);
                    run.RunFrames(1);
                }
                const bool dragged = run.App().NowPlaying()->pressed.knob;
                SavePicture(run, file);
                run.Release(60, y);
                return dragged;
            } },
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
