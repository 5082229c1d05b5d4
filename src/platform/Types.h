#pragma once
// Small values shared by every subsystem.

#include <cstdint>
#include <limits>
#include <string_view>

namespace tolvo {

// Returned by seeks and frame searches that have no position to give; callers
// test for exactly this value.
inline constexpr int64_t NoPosition = std::numeric_limits<int64_t>::max();

// The program's name as the system sees it: the window's title, the name it
// gives the telephony, power and media-player services. Both spellings.
inline constexpr std::u16string_view ProgramName = u"Tolvo";
inline constexpr std::string_view ProgramNameUtf8 = "Tolvo";

constexpr bool SameAsciiText(std::u16string_view wide, std::string_view narrow)
{
    if (wide.size() != narrow.size())
        return false;
    for (size_t i = 0; i < wide.size(); ++i)
        if (wide[i] != static_cast<char16_t>(narrow[i]) || wide[i] > 0x7F)
            return false;
    return true;
}
static_assert(SameAsciiText(ProgramName, ProgramNameUtf8), "the program's two names differ");

// Device paths, file names and most fixed text fields hold this many UTF-16
// units including the terminator.
inline constexpr int MaxPath = 260;

} // namespace tolvo
