/*
 * Checks how a picture such as HH:mm turns a time of day into text, and how that time is taken
 * from Unix seconds. The first two tests pass hours, minutes and seconds directly, so no clock or
 * time zone affects them. The last one sets TZ itself.
 */
#include "ui/TimeFormat.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace tolvo;

namespace {

TEST(TimePicture, FormatsLikeTheSystemClock)
{
    struct Case {
        std::u16string picture;
        LocalTime time;
        std::u16string expected;
    };
    const Case cases[] = {
        { u"H':'mm", { 9, 5, 7 }, u"9:05" }, // the default picture
        { u"HH:mm:ss", { 9, 5, 7 }, u"09:05:07" },
        { u"h:mm tt", { 0, 30, 0 }, u"12:30 AM" }, // midnight is 12 on a 12-hour clock
        { u"hh:mm t", { 13, 0, 0 }, u"01:00 P" },
        { u"h:m:s", { 12, 1, 2 }, u"12:1:2" },
        { u"HHH.mmmm", { 7, 8, 0 }, u"07.08" }, // longer runs count as two
        { u"'at' H 'o''clock'", { 23, 0, 0 }, u"at 23 o'clock" },
        { u"H 'unterminated", { 4, 0, 0 }, u"4 unterminated" },
        { u"", { 4, 0, 0 }, u"" },
    };
    for (const Case& c : cases) {
        // Old text proves that the result replaces it, even for the empty picture.
        std::u16string text = u"stale";
        ASSERT_TRUE(FormatTimePicture(c.picture, c.time, 29, text)) << std::string(c.picture.begin(), c.picture.end());
        EXPECT_EQ(text, c.expected) << std::string(c.picture.begin(), c.picture.end());
    }
}

TEST(TimePicture, ResultLongerThanTheFieldIsRefused)
{
    std::u16string text;
    EXPECT_TRUE(FormatTimePicture(u"HH:mm", { 10, 20, 0 }, 5, text));
    EXPECT_EQ(text, u"10:20");
    // 10:20:00 needs eight characters against a limit of 5, and the 10:20 left by the call above
    // must go too.
    EXPECT_FALSE(FormatTimePicture(u"HH:mm:ss", { 10, 20, 0 }, 5, text));
    EXPECT_TRUE(text.empty());
}

TEST(TimePicture, LocalTimeFollowsTheTimeZone)
{
    test::ScopedEnvironment environment;
    environment.Set("TZ", "UTC0");
    ::tzset();
    const LocalTime utc = LocalTimeOf(86400 + 3 * 3600 + 4 * 60 + 5);
    EXPECT_EQ(utc.hour, 3);
    EXPECT_EQ(utc.minute, 4);
    EXPECT_EQ(utc.second, 5);
    // A POSIX offset is what local time needs to reach UTC, so minus means east: 03:00 UTC reads
    // as 5.
    environment.Set("TZ", "XXX-2"); // two hours east of UTC
    ::tzset();
    EXPECT_EQ(LocalTimeOf(86400 + 3 * 3600).hour, 5);
}

} // namespace
