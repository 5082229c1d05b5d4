// The system display's rotation: the DRM panel's orientation names, and the
// setting before whatever the panel reports.

#include "platform/Display.h"
#include "platform/backends/Backends.h"
#include "platform/sdl/DisplayDrm.h"

#include <gtest/gtest.h>

namespace tolvo {
namespace {

TEST(PanelOrientation, DrmNamesAndTheSettingFirst)
{
    struct Case {
        const char* name;
        uint8_t angle;
    } names[] = { { "Normal", Angle0 }, { "Left Side Up", Angle90 }, { "Upside Down", Angle180 },
        { "Right Side Up", Angle270 }, { "left side up", Angle0 }, { "", Angle0 } };
    for (const Case& c : names)
        EXPECT_EQ(PanelOrientationAngle(c.name), c.angle) << '"' << c.name << '"';

    // A valid setting wins over whatever the panel reports; without one the
    // panel is asked, unless a desktop turns the picture itself.
    for (bool desktop : { false, true }) {
        EXPECT_EQ(SystemDisplayAngle("0", desktop), Angle0);
        EXPECT_EQ(SystemDisplayAngle("90", desktop), Angle90);
        EXPECT_EQ(SystemDisplayAngle("4", desktop), Angle270);
    }
    EXPECT_EQ(SystemDisplayAngle("", false), DrmPanelOrientation());
    EXPECT_EQ(SystemDisplayAngle("sideways", false), DrmPanelOrientation());
    EXPECT_EQ(SystemDisplayAngle("", true), Angle0);
}

} // namespace
} // namespace tolvo
