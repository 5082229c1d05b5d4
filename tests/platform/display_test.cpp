// The platform's display settings as the environment gives them: the
// rotation and the screen size.

#include "platform/Display.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tolvo {
namespace {

TEST(ParseDisplayAngle, DegreesAndCodes)
{
    struct Case {
        const char* text;
        uint8_t angle;
    } cases[] = { { "0", 0 },   { "90", 1 }, { "180", 2 }, { "270", 4 }, { "1", 1 },  { "2", 2 },   { "4", 4 },
                  { "", 0 },    { "45", 0 }, { "3", 0 },   { "-90", 0 }, { "90x", 0 }, { " 90", 0 }, { "360", 0 } };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDisplayAngle(c.text), c.angle) << '"' << c.text << '"';
}

TEST(ParseScreenSize, WidthByHeight)
{
    struct Case {
        const char* text;
        int ok;
        int32_t w, h;
    } cases[] = { { "480x640", 1, 480, 640 }, { "240X320", 1, 240, 320 }, { "1x1", 1, 1, 1 },
                  { "16384x16384", 1, 16384, 16384 }, { "16385x10", 0, 0, 0 }, { "0x10", 0, 0, 0 },
                  { "-4x10", 0, 0, 0 }, { "480", 0, 0, 0 }, { "x640", 0, 0, 0 }, { "480x", 0, 0, 0 },
                  { "480x640x2", 0, 0, 0 }, { "99999999999x1", 0, 0, 0 }, { "", 0, 0, 0 } };
    for (const Case& c : cases) {
        int32_t w = -7, h = -7;
        EXPECT_EQ(ParseScreenSize(c.text, w, h), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        } else {
            EXPECT_EQ(w, -7) << "unchanged on refusal";
        }
    }
}

} // namespace
} // namespace tolvo
