#pragma once
// Where the user stopped listening: the track that was open when the program
// ended, its position and what the file was then (size and modification
// time), kept in the settings. The next start opens that track again,
// paused at that position, unless the file has changed since.
//
// The point is kept on disk while the program runs (ResumeKeeper), so that
// a kill, an out-of-memory end or a pulled battery loses at most the last
// ResumeIntervalMs of listening.
//
//   user key Software\Drelm\Tolvo: ResumeTrack (REG_SZ, a device path),
//        ResumePosition (REG_DWORD, ms), ResumeFile (REG_SZ, "size:mtime")
//
// Main thread only.

#include "engine/SourceKind.h"
#include "platform/Registry.h"

#include <cstdint>
#include <functional>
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

// While playing, the point is stored again after this long.
inline constexpr int64_t ResumeIntervalMs = 30000;

// Stores the resume point whenever it moved in a way a kill would lose:
// when another track is open, when playback pauses, and every
// ResumeIntervalMs while it plays. A run that has nothing open stores
// nothing (the last point stays); the orderly exit stores what is open then.
class ResumeKeeper {
public:
    explicit ResumeKeeper(Registry& registry)
        : registry_(registry)
    {
    }

    // A look at the main player (after each message): `track` is the open
    // item's path, `position` is asked only when the point is stored.
    void Observe(std::u16string_view track, PlayerState state, int64_t nowMs, const std::function<int32_t()>& position);

private:
    Registry& registry_;
    std::u16string track_;
    PlayerState state_ = PlayerState::Stopped;
    int64_t storedAtMs_ = 0;
};

} // namespace tolvo
