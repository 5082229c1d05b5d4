/*
 * Tests turning a device path with backslashes into the text the user reads, and cutting that text
 * down by folders. DisplayPath puts ~ for the home folder, and ShortenDisplayPath takes such a
 * text with the number of folders to give up.
 */
#include "ui/PathDisplay.h"

#include <gtest/gtest.h>

using namespace tolvo;

namespace {

TEST(PathDisplayTest, DevicePathsReadAsTheUserWritesThem)
{
    const struct {
        std::u16string_view path, home, shown;
    } cases[] = {
        { u"\\home\\me\\Music\\Harbour Lights", u"\\home\\me", u"~/Music/Harbour Lights" },
        { u"\\home\\me", u"\\home\\me", u"~" }, { u"\\home\\me\\", u"\\home\\me\\", u"~/" },
        { u"\\home\\meadow\\Music", u"\\home\\me", u"/home/meadow/Music" }, // not under the home
        { u"\\media\\me\\CARD", u"\\home\\me", u"/media/me/CARD" }, { u"\\", u"\\home\\me", u"/" },
        { u"\\Music", u"", u"/Music" }, { u"\\Music", u"\\", u"/Music" }, // a home at the root is no home to shorten
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayPath(c.path, c.home), c.shown) << std::string(c.path.begin(), c.path.end());
}

TEST(PathDisplayTest, ALongPathGivesUpItsFirstFolders)
{
    std::u16string shorter;
    ASSERT_TRUE(ShortenDisplayPath(u"~/Music/Live/2019", 0, shorter));
    EXPECT_EQ(shorter, u"~/Music/Live/2019");
    ASSERT_TRUE(ShortenDisplayPath(u"~/Music/Live/2019", 1, shorter));
    EXPECT_EQ(shorter, u"~/\u2026/Live/2019");
    ASSERT_TRUE(ShortenDisplayPath(u"~/Music/Live/2019", 2, shorter));
    EXPECT_EQ(shorter, u"~/\u2026/2019");
    // Of Music, Live and 2019 only the first two can go, so 3 is refused and the string keeps what
    // the call before it wrote.
    EXPECT_FALSE(ShortenDisplayPath(u"~/Music/Live/2019", 3, shorter)); // the last name stays
    EXPECT_EQ(shorter, u"~/\u2026/2019");
    // The leading / is kept as ~/ is: media and me together make way for one ellipsis.
    ASSERT_TRUE(ShortenDisplayPath(u"/media/me/CARD", 2, shorter));
    EXPECT_EQ(shorter, u"/\u2026/CARD");
}

} // namespace
