/*
 * Looks on disk for a mounted removable medium and offers its folder as a machine registry value.
 * The installed provider builds the user's mount folders, scans them in order and returns the
 * first directory that converts to a device path. No state is kept between calls, so each one
 * scans afresh.
 */
#include "device/StorageCard.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolvo {

namespace {

std::string UserName()
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    // A user without an entry gives 0 with a null result, so both are checked; the returned string
    // copies the name out of buffer before that is freed.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr
        && result->pw_name != nullptr)
        return result->pw_name;
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
}

// The storage card's "Folder": the first medium under the user's
// removable-media folders.
bool FirstRemovableMedium(RegistryValue& value)
{
    const std::vector<std::string> bases = RemovableMediaBases();
    if (bases.empty())
        return false;
    std::u16string folder;
    if (!FirstMediumFolder(bases, folder))
        return false;
    value = RegistryValue::String(folder);
    return true;
}

} // namespace

std::vector<std::string> RemovableMediaBases()
{
    const std::string user = UserName();
    // A slash would change the depth of the path: "a/b" would give /media/a/b.
    if (user.empty() || user.find('/') != std::string::npos)
        return {};
    return { "/media/" + user, "/run/media/" + user };
}

bool FirstMediumFolder(std::span<const std::string> bases, std::u16string& folder)
{
    for (const std::string& base : bases) {
        std::vector<std::string> names;
        // A base that can't be opened leaves names empty, and the search moves on to the next.
        if (const std::unique_ptr<DIR, int (*)(DIR*)> dir { ::opendir(base.c_str()), ::closedir }; dir) {
            while (const dirent* entry = ::readdir(dir.get())) {
                const std::string name = entry->d_name;
                struct stat info {};
                if (name != "." && name != ".." && ::stat((base + "/" + name).c_str(), &info) == 0
                    && S_ISDIR(info.st_mode))
                    names.push_back(name);
            }
        }
        // readdir promises no order; sorting bytewise makes the choice repeatable, with "B" before
        // "a".
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            std::u16string device;
            if (HostToDevicePath(base + "/" + name, device) && device.size() > 1) {
                folder = device.substr(1);
                return true;
            }
        }
    }
    return false;
}

void InstallSystemProviders(Registry& registry)
{
    registry.SetMachineProvider(u"System\\StorageManager\\Profiles\\SDMemory", u"Folder", FirstRemovableMedium);
}

} // namespace tolvo
