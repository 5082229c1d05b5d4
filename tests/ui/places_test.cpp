/*
 * Tests which folders are offered as starting places and where going up from a folder leads. The
 * fixture builds a small tree of folders and makes it the path root, so that host paths below it
 * become device paths; ListPlaces takes the host paths, while FolderAbove works on device paths
 * alone.
 */
#include "ui/Places.h"

#include "platform/Paths.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tolvo;
namespace fs = std::filesystem;

namespace {

class PlacesTest : public ::testing::Test {
protected:
    PlacesTest()
    {
        for (const char* folder : { "home/me/Music/Album", "media/me/CARD/Music", "media/me/USB STICK",
                 "run/media/me/Stick", "media/me/.hidden" })
            fs::create_directories(root_ / folder);
        SetPathRoot(root_.Path().string());
    }
    // The root is set through a free function and outlives the fixture, so it is put back for the
    // tests that follow.
    ~PlacesTest() override { SetPathRoot({}); }

    std::string Host(const char* path) const { return (root_ / path).string(); }

    test::TempFolder root_ { "places_test" };
};

TEST_F(PlacesTest, TheMusicFolderTheMediaAndHome)
{
    const PlaceSources sources { Host("home/me/Music"), { Host("media/me"), Host("run/media/me"), Host("nowhere") },
        Host("home/me") };
    // The order is the music folder, then the folders in each media folder by turn, then home. The
    // .hidden folder and the missing "nowhere" add nothing.
    EXPECT_EQ(ListPlaces(sources),
        (std::vector<std::u16string> { u"\\home\\me\\Music", u"\\media\\me\\CARD", u"\\media\\me\\USB STICK",
            u"\\run\\media\\me\\Stick", u"\\home\\me" }));
    // A music folder that does not exist is left out; one that is home is listed once.
    EXPECT_EQ(
        ListPlaces({ Host("home/me/Nothing"), {}, Host("home/me") }), (std::vector<std::u16string> { u"\\home\\me" }));
    EXPECT_EQ(ListPlaces({ Host("home/me"), {}, Host("home/me") }), (std::vector<std::u16string> { u"\\home\\me" }));
    EXPECT_TRUE(ListPlaces({ "/outside/the/root", {}, "" }).empty());
}

TEST_F(PlacesTest, UpEndsAtThePlaces)
{
    // Music is a place inside another place, home. Going up from it still ends at the root and not
    // at home, while Documents, which is no place itself, goes up to home.
    const std::vector<std::u16string> places { u"\\home\\me\\Music", u"\\media\\me\\CARD", u"\\home\\me" };
    const struct {
        std::u16string_view folder, above;
    } cases[] = {
        { u"\\home\\me\\Music\\Album", u"\\home\\me\\Music" }, { u"\\home\\me\\Music", u"\\" }, // a place
        { u"\\home\\me\\Documents", u"\\home\\me" }, // inside home
        { u"\\home\\me", u"\\" }, { u"\\media\\me\\CARD\\Music", u"\\media\\me\\CARD" },
        { u"\\media\\me\\CARD", u"\\" }, { u"\\srv\\music\\Album", u"\\" }, // in no place
        { u"\\", u"\\" }, { u"\\home\\meadow", u"\\" }, // a sibling of home is not inside it
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderAbove(c.folder, places), c.above) << std::string(c.folder.begin(), c.folder.end());
}

} // namespace
