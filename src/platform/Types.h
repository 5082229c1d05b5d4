#pragma once
// Small values shared by every subsystem.

#include <cstdint>
#include <limits>

namespace tolvo {

// Returned by seeks and frame searches that have no position to give; callers
// test for exactly this value.
inline constexpr int64_t NoPosition = std::numeric_limits<int64_t>::max();

// Device paths, file names and most fixed text fields hold this many UTF-16
// units including the terminator.
inline constexpr int MaxPath = 260;

} // namespace tolvo
