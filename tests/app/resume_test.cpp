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

// Each case stores a point for a fresh five-byte file, changes the file and asks for the point as
// the next run would. Size, time and kind of the file are varied in turn, and a single difference
// must be enough to withhold the point.
TEST(ResumeTest, APointIsGivenBackOnlyForTheFileAsItWas)
{
    const struct {
        const char* what;
        std::function<void(const fs::path&)> change;
        bool resumes;
    } cases[] = {
        { "unchanged", [](const fs::path&) {}, true },
        { "grown", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "more"; }, false },
        { "touched", [](const fs::path& f) {
             // The content stays as it was, so the modification time alone has to give this change
             // away.
             fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(5)); }, false },
        { "removed", [](const fs::path& f) { fs::remove(f); }, false },
        { "replaced by a folder", [](const fs::path& f) { fs::remove(f); fs::create_directory(f); }, false },
    };
    for (const auto& c : cases) {
        test::TempFolder folder("resume_test");
        // The name has a letter outside ASCII, so the track must also survive the way into the
        // settings file and back.
        const fs::path file = folder.Path() / "02 ö.mp3";
        std::ofstream(file) << "audio";
        std::u16string track;
        ASSERT_TRUE(HostToDevicePath(file.string(), track));
        const std::string settings = (folder.Path() / "settings.ini").string();
        {
            // This registry is gone before the file changes; the point can reach the second one
            // through settings.ini alone.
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

} // namespace
