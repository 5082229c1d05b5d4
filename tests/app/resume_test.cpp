// Where the user stopped: stored with the file's identity, given back only
// while the file is what it was.

#include "app/Resume.h"
#include "app/Settings.h"
#include "platform/Paths.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace tolvo;

namespace {

namespace fs = std::filesystem;

TEST(ResumeTest, APointIsGivenBackOnlyForTheFileAsItWas)
{
    const struct {
        const char* what;
        std::function<void(const fs::path&)> change;
        bool resumes;
    } cases[] = {
        { "unchanged", [](const fs::path&) {}, true },
        { "grown", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "more"; }, false },
        { "touched",
            [](const fs::path& f) { fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(5)); },
            false },
        { "rewritten at the same size within the same second",
            [](const fs::path& f) {
                const fs::file_time_type was = fs::last_write_time(f);
                std::ofstream(f) << "AUDIO";
                fs::last_write_time(f, was + std::chrono::milliseconds(1));
            },
            false },
        { "removed", [](const fs::path& f) { fs::remove(f); }, false },
        { "replaced by a folder",
            [](const fs::path& f) {
                fs::remove(f);
                fs::create_directory(f);
            },
            false },
    };
    for (const auto& c : cases) {
        test::TempFolder folder("resume_test");
        const fs::path file = folder.Path() / "02 ö.mp3";
        std::ofstream(file) << "audio";
        // On a whole second, so that a change 1 ms later stays within it.
        fs::last_write_time(file, std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file)));
        std::u16string track;
        ASSERT_TRUE(HostToDevicePath(file.string(), track));
        const std::string settings = (folder.Path() / "settings.ini").string();
        {
            Registry registry;
            registry.Load(settings);
            ASSERT_TRUE(StoreResumePoint(registry, track, 12345)) << c.what;
        }
        c.change(file);
        Registry registry; // the next run's, from the file
        registry.Load(settings);
        ResumePoint point;
        EXPECT_EQ(LoadResumePoint(registry, point), c.resumes) << c.what;
        if (c.resumes) {
            EXPECT_EQ(point.track, track);
            EXPECT_EQ(point.positionMs, 12345);
        }
    }
}

TEST(ResumeTest, NothingOpenOrNoSuchFileClearsThePoint)
{
    test::TempFolder folder("resume_test_clear");
    const fs::path file = folder.Path() / "1.mp3";
    std::ofstream(file) << "audio";
    std::u16string track;
    ASSERT_TRUE(HostToDevicePath(file.string(), track));
    // Both rounds first store a good point at 500, so a failed load shows that the second store
    // wiped it. That store still returns true: an empty track or a missing file counts as
    // clearing, not as an error.
    for (const std::u16string& next : { std::u16string(), track + u"-gone" }) {
        Registry registry;
        registry.Load((folder.Path() / "settings.ini").string());
        ASSERT_TRUE(StoreResumePoint(registry, track, 500));
        ASSERT_TRUE(StoreResumePoint(registry, next, 700));
        ResumePoint point;
        EXPECT_FALSE(LoadResumePoint(registry, point)) << ToUtf8(next);
    }
}

// A name that is not UTF-8 (its bytes kept as escapes in the device path)
// survives the settings file and names the same file again.
TEST(ResumeTest, ATrackWhoseNameIsNotUtf8IsGivenBack)
{
    test::TempFolder folder("resume_test_latin1");
    const fs::path file = folder.Path() / "caf\xe9 \x81.mp3";
    std::ofstream(file) << "audio";
    std::u16string track;
    ASSERT_TRUE(HostToDevicePath(file.string(), track));
    const std::string settings = (folder.Path() / "settings.ini").string();
    {
        Registry registry;
        registry.Load(settings);
        ASSERT_TRUE(StoreResumePoint(registry, track, 4321));
    }
    Registry registry;
    registry.Load(settings);
    ResumePoint point;
    ASSERT_TRUE(LoadResumePoint(registry, point));
    EXPECT_EQ(point.track, track);
    EXPECT_EQ(point.positionMs, 4321);
}

// What a kill leaves on disk: the keeper stores on every change of track,
// on pausing and every 30 s of playing, and nothing in between.
TEST(ResumeTest, TheKeeperStoresWhatAKillWouldLose)
{
    test::TempFolder folder("resume_test_keeper");
    std::u16string tracks[2];
    for (int k = 0; k < 2; ++k) {
        const fs::path file = folder.Path() / (std::to_string(k) + ".mp3");
        std::ofstream(file) << "audio";
        ASSERT_TRUE(HostToDevicePath(file.string(), tracks[k]));
    }
    const std::string settings = (folder.Path() / "settings.ini").string();
    Registry registry;
    registry.Load(settings);
    ResumeKeeper keeper(registry);
    const auto onDisk = [&] {
        Registry after; // what the next start finds
        after.Load(settings);
        ResumePoint point;
        return LoadResumePoint(after, point)
            ? ToUtf8(point.track.substr(point.track.size() - 5)) + "@" + std::to_string(point.positionMs)
            : std::string("none");
    };
    const struct {
        int track; // -1: nothing open
        PlayerState state;
        int64_t nowMs;
        int32_t positionMs;
        const char* stored;
    } steps[] = {
        { -1, PlayerState::Stopped, 0, 0, "none" },
        { 0, PlayerState::Playing, 100, 0, "0.mp3@0" }, // a track opens
        { 0, PlayerState::Playing, 20000, 19900, "0.mp3@0" }, // not yet due
        { 0, PlayerState::Playing, 30100, 30000, "0.mp3@30000" }, // every 30 s
        { 0, PlayerState::Playing, 45000, 44900, "0.mp3@30000" },
        { 0, PlayerState::Paused, 46000, 45900, "0.mp3@45900" }, // paused
        { 0, PlayerState::Paused, 90000, 45900, "0.mp3@45900" },
        { 1, PlayerState::Playing, 91000, 0, "1.mp3@0" }, // the next track
        { -1, PlayerState::Stopped, 92000, 0, "1.mp3@0" }, // nothing open keeps the point
        { 1, PlayerState::Playing, 93000, 0, "1.mp3@0" },
    };
    for (const auto& step : steps) {
        const std::u16string track = step.track < 0 ? std::u16string() : tracks[step.track];
        keeper.Observe(track, step.state, step.nowMs, [&] { return step.positionMs; });
        EXPECT_EQ(onDisk(), step.stored) << step.nowMs;
    }
}

} // namespace
