// The picture loader on arbitrary bytes: at the natural size and fitted into
// a small box. A load either fails with an empty surface or gives a picture
// whose size and opacities obey the rules.
#include <cstdint>
#include <cstdlib>

#include "graphics/Image.h"

namespace {

constexpr int32_t Box = 48;

void CheckLoaded(const tolvo::Surface& s, int result)
{
    if (result != 1) {
        if (!s.Empty() || s.HasAlpha())
            std::abort();
        return;
    }
    if (s.Empty() || s.Pixels() == nullptr)
        std::abort();
    if (s.HasAlpha()) {
        for (size_t i = 0; i < s.PixelCount(); ++i) {
            if (s.Alpha()[i] > 31)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tolvo::Surface natural;
    CheckLoaded(natural, tolvo::LoadSurfaceFromMemory(natural, data, size, tolvo::LoadNaturalSize, 0, 0));

    tolvo::Surface fitted;
    const int result = tolvo::LoadSurfaceFromMemory(fitted, data, size, tolvo::LoadFitToBox, Box, Box);
    CheckLoaded(fitted, result);
    if (result == 1
        && (fitted.Width() > Box || fitted.Height() > Box || (fitted.Width() != Box && fitted.Height() != Box)))
        std::abort();
    return 0;
}
