#pragma once
// The panel orientation a KMS/DRM driver reports for its connector, read
// through the kernel's mode-setting interface (no desktop turns the picture
// there, so the program must).

#include <cstdint>
#include <string_view>

namespace tolvo {

// The code of a DRM "panel orientation" value: "Left Side Up" (the panel's
// left side at the top of the device) Angle90, "Upside Down" Angle180,
// "Right Side Up" Angle270; "Normal" and anything else Angle0.
uint8_t PanelOrientationAngle(std::string_view name);

// The "panel orientation" of the first DRM connector that has one, on
// /dev/dri/card0..7; Angle0 when none can be read.
uint8_t DrmPanelOrientation();

} // namespace tolvo
