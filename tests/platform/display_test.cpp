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
    } cases[] = { { "0", 0 }, { "90", 1 }, { "180", 2 }, { "270", 4 }, { "1", 1 }, { "2", 2 }, { "4", 4 }, { "", 0 },
        { "45", 0 }, { "3", 0 }, { "-90", 0 }, { "90x", 0 }, { " 90", 0 }, { "360", 0 } };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDisplayAngle(c.text), c.angle) << '"' << c.text << '"';
}

// A 4 x 6 frame on a panel turned a quarter: every frame pixel is one screen
// pixel of the 6 x 4 screen, the corners where the drawing puts them.
TEST(ScreenPointOfFrame, TurnsInputBackTheWayTheDrawingTurns)
{
    struct Case {
        uint8_t angle;
        int32_t fx, fy, sx, sy;
    } cases[] = {
        { Angle90, 0, 5, 0, 0 },
        { Angle90, 3, 5, 0, 3 },
        { Angle90, 0, 0, 5, 0 },
        { Angle90, 2, 1, 4, 2 },
        { Angle270, 3, 0, 0, 0 },
        { Angle270, 0, 0, 0, 3 },
        { Angle270, 3, 5, 5, 0 },
        { Angle270, 1, 2, 2, 2 },
        { Angle0, 1, 2, 1, 2 },
        { Angle180, 1, 2, 1, 2 },
    };
    for (const Case& c : cases) {
        int32_t x = c.fx, y = c.fy;
        ScreenPointOfFrame(c.angle, 4, 6, x, y);
        EXPECT_EQ(x, c.sx) << int(c.angle) << " " << c.fx << "," << c.fy;
        EXPECT_EQ(y, c.sy) << int(c.angle) << " " << c.fx << "," << c.fy;
    }
}

TEST(ParseScreenSize, WidthByHeight)
{
    struct Case {
        const char* text;
        int ok;
        int32_t w, h;
    } cases[] = { { "480x640", 1, 480, 640 }, { "240X320", 1, 240, 320 }, { "1x1", 1, 1, 1 },
        { "16384x16384", 1, 16384, 16384 }, { "16385x10", 0, 0, 0 }, { "0x10", 0, 0, 0 }, { "-4x10", 0, 0, 0 },
        { "480", 0, 0, 0 }, { "x640", 0, 0, 0 }, { "480x", 0, 0, 0 }, { "480x640x2", 0, 0, 0 },
        { "99999999999x1", 0, 0, 0 }, { "", 0, 0, 0 } };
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
