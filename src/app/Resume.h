#pragma once
// Where the user stopped listening: the track that was open when the program
// ended, its position and what the file was then (size and modification
// time), kept in the settings. The next start opens that track again,
// paused at that position, unless the file has changed since.
//
//   HKCU Software\Drelm\Tolvo: ResumeTrack (REG_SZ, a device path),
//        ResumePosition (REG_DWORD, ms), ResumeFile (REG_SZ, "size:mtime")
//
// Main thread only.

#include "platform/Registry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvo {

struct ResumePoint {
    std::u16string track;
    int32_t positionMs = 0;
    std::string file; // the file's size and modification time
};

// "size:mtime" of a device path's file in nanoseconds; empty when it is
// not a readable regular file.
std::string FileIdentity(std::u16string_view devicePath);

// Stores the track and position with the file's identity now; an empty
// track (nothing open) clears the point. False when nothing could be stored.
bool StoreResumePoint(Registry& registry, std::u16string_view track, int32_t positionMs);
// The stored point, when there is one for a file that is still what it was.
bool LoadResumePoint(Registry& registry, ResumePoint& point);

} // namespace tolvo
