// The browse screens at work, in this process on the memory display (what the
// screens cost, not what a user waits for: the program's own start adds the
// process, the window and the sound device):
//   BM_StartUpToFirstFrame/W   the start-up with a 300-file album up to the
//                              first full draw (its fade-in included), W x 4W/3;
//                              BM_ColdStartUpToFirstFrame the first one of a process
//   BM_OpenAlbum               opening an album: scan, sort, list picture and
//                              the title thread's rows (TOLVO_ALBUM_FOLDER, else
//                              1,000 files made here)
//   BM_ComposeBrowseFrame      one album-screen frame at 480 x 640
//   BM_FlingFrame/W/H          one frame of a fling on the album screen at W x H
//   BM_SlideFrame              one step of the slide to the folder screen at
//                              480 x 640 (a folder list of three rows loaded per slide)

#include "app/HeadlessRun.h"
#include "platform/Paths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tolvo;

namespace {

// A temporary tree: root/Album with `count` empty music files, root/Other.
struct SampleAlbum {
    explicit SampleAlbum(int count)
    {
        fs::remove_all(root);
        fs::create_directories(root / "Album");
        fs::create_directories(root / "Other" / "Inner");
        for (int k = 0; k < count; ++k)
            std::ofstream(root / "Album" / ("Track " + std::to_string(10000 + k) + " of the sample album.mp3")) << "x";
    }
    ~SampleAlbum() { fs::remove_all(root); }
    fs::path root = fs::temp_directory_path() / ("tolvo-bench-" + std::to_string(::getpid()));
};

HeadlessRunConfig Config(const fs::path& folder, int32_t width, int32_t height, const fs::path& state)
{
    HeadlessRunConfig config;
    config.panelWidth = width;
    config.panelHeight = height;
    config.folder = folder.string();
    config.programFolder = ProgramFolder();
    config.stateFolder = state.string();
    return config;
}

// A started player on the sample album with its titles drawn; false (and the
// benchmark skipped) when it does not start.
bool StartOnAlbum(HeadlessRun& run, benchmark::State& state)
{
    if (!run.Start()) {
        state.SkipWithError("the player did not start");
        return false;
    }
    run.App().Titles().WaitUntilIdle();
    return true;
}

void BM_StartUpToFirstFrame(benchmark::State& state)
{
    const int32_t width = static_cast<int32_t>(state.range(0));
    SampleAlbum sample(300);
    for (auto _ : state) {
        auto run
            = std::make_unique<HeadlessRun>(Config(sample.root / "Album", width, width * 4 / 3, sample.root / "state"));
        if (!run->Start() || run->Frame().ShownCount() == 0)
            state.SkipWithError("the player did not start");
        state.PauseTiming(); // the shutdown is not part of it
        run.reset();
        state.ResumeTiming();
    }
    state.SetLabel("300 files");
}
BENCHMARK(BM_StartUpToFirstFrame)->Arg(240)->Arg(480)->Unit(benchmark::kMillisecond);
// The first start of a process, font set-up and skin files read cold; run it
// alone (--benchmark_filter=Cold) so that nothing has warmed them before.
BENCHMARK(BM_StartUpToFirstFrame)
    ->Name("BM_ColdStartUpToFirstFrame")
    ->Arg(480)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_OpenAlbum(benchmark::State& state)
{
    const char* given = std::getenv("TOLVO_ALBUM_FOLDER");
    SampleAlbum sample(given != nullptr ? 0 : 1000);
    const fs::path album = given != nullptr ? fs::path(given) : sample.root / "Album";
    HeadlessRun run(Config(sample.root / "Other", 480, 640, sample.root / "state"));
    if (!StartOnAlbum(run, state))
        return;
    std::u16string device;
    if (!HostToDevicePath(album.string(), device)) {
        state.SkipWithError("the album has no device path");
        return;
    }
    BrowseScreens& screens = run.Screens();
    for (auto _ : state) {
        Program().AlbumPath = device;
        screens.LoadAlbumList();
        screens.WakeTitles();
        run.App().Titles().WaitUntilIdle();
    }
    state.counters["files"] = screens.library.AlbumCount();
}
BENCHMARK(BM_OpenAlbum)->Unit(benchmark::kMillisecond);

void BM_ComposeBrowseFrame(benchmark::State& state)
{
    SampleAlbum sample(300);
    HeadlessRun run(Config(sample.root / "Album", 480, 640, sample.root / "state"));
    if (!StartOnAlbum(run, state))
        return;
    BrowseScreens& screens = run.Screens();
    for (auto _ : state)
        screens.ComposeFrame();
}
BENCHMARK(BM_ComposeBrowseFrame)->Unit(benchmark::kMicrosecond);

// One frame of a fling on the album screen at W x H: the list a few units
// further each frame (its picture's window following now and then, the
// title thread drawing the rows it exposes), composed and presented. The
// goal at 1080 x 2340 is 4 ms, a quarter of a 60 Hz frame.
void BM_FlingFrame(benchmark::State& state)
{
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t height = static_cast<int32_t>(state.range(1));
    SampleAlbum sample(300);
    HeadlessRun run(Config(sample.root / "Album", width, height, sample.root / "state"));
    if (!StartOnAlbum(run, state))
        return;
    BrowseScreens& screens = run.Screens();
    const int32_t limit = screens.library.ScrollLimit;
    int32_t offset = 0;
    for (auto _ : state) {
        offset = offset - 7 < limit ? 0 : offset - 7;
        screens.library.ScrollOffset = offset;
        screens.ComposeFrame();
    }
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}
BENCHMARK(BM_FlingFrame)->Args({ 480, 640 })->Args({ 1080, 2340 })->Unit(benchmark::kMicrosecond);

void BM_SlideFrame(benchmark::State& state)
{
    SampleAlbum sample(300);
    HeadlessRun run(Config(sample.root / "Album", 480, 640, sample.root / "state"));
    if (!StartOnAlbum(run, state))
        return;
    BrowseScreens& screens = run.Screens();
    int64_t frames = 0;
    screens.Hooks().presented = [&] { ++frames; };
    for (auto _ : state) {
        // Back from the album to its folder, again and again: a frame at
        // each of its 8 steps of 15 ms.
        screens.state = ScreenState::Album;
        Program().ReturnPath = Program().BrowsePath;
        screens.LeaveAlbum();
        while (screens.Sliding()) {
            run.TestClock().Advance(15);
            screens.ComposeFrame();
        }
    }
    state.SetItemsProcessed(frames);
    state.counters["us_per_frame"]
        = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SlideFrame)->Unit(benchmark::kMillisecond);

// The demo album's first track on the now-playing screen (its cover face).
bool StartPlaying(HeadlessRun& run, benchmark::State& state)
{
    if (!StartOnAlbum(run, state))
        return false;
    run.App().Navigator()->PlayFromAlbum(0);
    if (run.Screens().state != ScreenState::NowPlaying) {
        state.SkipWithError("the demo album did not play");
        return false;
    }
    return true;
}

void BM_ComposeNowPlayingFrame(benchmark::State& state)
{
    SampleAlbum sample(0);
    HeadlessRun run(Config(fs::path(ProgramFolder()) / "demo", 480, 640, sample.root / "state"));
    if (!StartPlaying(run, state))
        return;
    run.App().NowPlaying()->listFace = state.range(0) != 0;
    for (auto _ : state)
        run.Screens().ComposeFrame();
    state.SetLabel(state.range(0) != 0 ? "list face" : "cover face");
}
BENCHMARK(BM_ComposeNowPlayingFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FlipFrame(benchmark::State& state)
{
    SampleAlbum sample(0);
    HeadlessRun run(Config(fs::path(ProgramFolder()) / "demo", 480, 640, sample.root / "state"));
    if (!StartPlaying(run, state))
        return;
    NowPlayingScreen& panel = *run.App().NowPlaying();
    int64_t frames = 0;
    panel.Hooks().presented = [&] { ++frames; };
    for (auto _ : state) {
        panel.Flip(); // 18 frames of 15 ms, to the other face
        while (panel.Flipping()) {
            run.TestClock().Advance(15);
            run.Screens().ComposeFrame();
        }
    }
    state.counters["us_per_frame"]
        = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FlipFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
