/*
 * Remembers in the registry which track was playing and where, and gives that point back only
 * while the file is still the same. ResumeKeeper::Observe decides when a point is worth storing,
 * StoreResumePoint writes it together with the file's identity, and LoadResumePoint compares that
 * identity with the file as it is now.
 */
#include "app/Resume.h"

#include "app/Settings.h"
#include "platform/Paths.h"
#include "platform/Types.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

namespace tolvo {

namespace {

constexpr std::u16string_view TrackValue = u"ResumeTrack";
constexpr std::u16string_view PositionValue = u"ResumePosition";
constexpr std::u16string_view FileValue = u"ResumeFile";

bool ReadString(const RegistryKey& key, std::u16string_view name, std::u16string& text)
{
    std::array<char16_t, MaxPath> buffer {};
    uint32_t type = 0;
    uint32_t size = sizeof buffer;
    if (!key.QueryValue(name, &type, buffer.data(), size) || type != REG_SZ)
        return false;
    const size_t units = size / sizeof(char16_t);
    // The size counts bytes, so it is halved into units first. The text ends at the first zero, or
    // at the end of the value when there is none.
    text.assign(buffer.data(), std::find(buffer.data(), buffer.data() + units, u'\0'));
    return true;
}

} // namespace

std::string FileIdentity(std::u16string_view devicePath)
{
    std::string host;
    struct stat info {};
    if (devicePath.empty() || !DeviceToHostPath(devicePath, host) || ::stat(host.c_str(), &info) != 0
        || !S_ISREG(info.st_mode))
        return {};
    // Size and modification time in nanoseconds stand for the file; its contents are not read.
    // 1000 bytes changed at 2 s and 5 ns give "1000:2000000005".
    const int64_t mtime = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return std::to_string(static_cast<uint64_t>(info.st_size)) + ":" + std::to_string(mtime);
}

bool StoreResumePoint(Registry& registry, std::u16string_view track, int32_t positionMs)
{
    RegistryKey key;
    if (!key.Create(registry, RegistryRoot::CurrentUser, ProgramKey))
        return false;
    // A track too long for ReadString's buffer, or one that is no regular file, gets an empty
    // identity. The track is then stored as empty, which replaces the former point with one that
    // LoadResumePoint refuses.
    const std::string file = track.size() < static_cast<size_t>(MaxPath) ? FileIdentity(track) : std::string();
    const bool stored = key.SetString(TrackValue, file.empty() ? std::u16string_view() : track)
        && key.SetDword(PositionValue, static_cast<uint32_t>(std::max(positionMs, 0)))
        && key.SetString(FileValue, FromUtf8(file));
    // Flush stands first so that it runs even when one of the values could not be set.
    return key.Flush() && stored;
}

bool LoadResumePoint(Registry& registry, ResumePoint& point)
{
    RegistryKey key;
    if (!key.Open(registry, RegistryRoot::CurrentUser, ProgramKey, RegistryAccess::Read))
        return false;
    std::u16string file;
    uint32_t position = 0;
    if (!ReadString(key, TrackValue, point.track) || point.track.empty() || !key.QueryDword(PositionValue, position)
        || !ReadString(key, FileValue, file))
        return false;
    point.positionMs = static_cast<int32_t>(std::min<uint32_t>(position, INT32_MAX));
    point.file = ToUtf8(file);
    // By now point is already filled in, so its contents count only when the result is true. A
    // changed, moved or deleted file gives false.
    return !point.file.empty() && point.file == FileIdentity(point.track);
}

void ResumeKeeper::Observe(
    std::u16string_view track, PlayerState state, int64_t nowMs, const std::function<int32_t()>& position)
{
    const bool otherTrack = track != track_;
    // Only the step into Paused counts: the first look after a pause stores, further looks in the
    // same pause do not.
    const bool paused = state == PlayerState::Paused && state_ != PlayerState::Paused;
    const bool due = state == PlayerState::Playing && nowMs - storedAtMs_ >= ResumeIntervalMs;
    // Updated before the early return, so that the next look compares with this state even when
    // nothing is stored.
    state_ = state;
    if (track.empty() || !(otherTrack || paused || due))
        return;
    track_.assign(track);
    // Any store restarts the interval, whatever caused it. The position is asked for only here, so
    // looks that store nothing do not call the function.
    storedAtMs_ = nowMs;
    StoreResumePoint(registry_, track, position ? position() : 0);
}

} // namespace tolvo
