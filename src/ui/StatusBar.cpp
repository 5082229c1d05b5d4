/*
 * Keeps the drawn parts of the status bar up to date: the battery brush is remade at each
 * SetBattery, while the clock surface is rendered only when its text changes.
 */
#include "ui/StatusBar.h"

#include "graphics/Text.h"

namespace tolvo {

namespace {

constexpr uint32_t White = 0xFFFFFF;
constexpr int32_t StatusTextWeight = 400;

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool SameNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (LowerAscii(a[k]) != LowerAscii(b[k]))
            return false;
    return true;
}

} // namespace

void SetBattery(StatusBarState& status, uint8_t percent, uint8_t powerFlag)
{
    status.batteryPercent = percent;
    status.powerSource = powerFlag;
    // The limit belongs to red: 20 gives red, 21 light grey. External power then replaces either
    // with green.
    Pixel colour = percent > 20 ? PackRgb(230, 230, 230) : PackRgb(230, 0, 0);
    if (powerFlag == 1) {
        colour = PackRgb(0, 230, 20);
        status.batteryPulse = 32;
        // Only exactly 100 on external power counts as full; 99 stays at 1.
        if (percent == 100)
            status.powerSource = 2;
    } else {
        status.batteryPulse = 28;
    }
    MakeColour(status.batteryBrush, 1, colour, 1);
}

bool RefreshClock(StatusBarState& status, const DisplayOutput* display, const DisplayMetrics& metrics,
    std::u16string_view picture, const LocalTime& time)
{
    std::u16string text;
    FormatTimePicture(picture, time, MaxClockText, text);
    // An empty surface is rendered even when the text matches, so the first call draws the clock.
    // Otherwise "9:05" after "9:05" costs no rendering.
    if (!status.clockText.Empty() && SameNoCase(text, status.clock))
        return false;
    status.clock = text;
    RenderText(
        status.clockText, display, metrics.SmallTextHeight, StatusTextWeight, White, text, DT_SINGLELINE, false, 0, 0);
    return true;
}

void RenderOperatorText(StatusBarState& status, const DisplayOutput* display, const DisplayMetrics& metrics,
    std::u16string_view text, int32_t x)
{
    status.operatorX = x;
    RenderText(status.operatorText, display, metrics.SmallTextHeight, StatusTextWeight, White, text, DT_SINGLELINE,
        false, 0, 0);
}

} // namespace tolvo
