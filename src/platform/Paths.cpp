/*
 * Translates between backslash device paths and host paths under a configurable root, and works
 * out the folders the program uses from the environment, the password database and the system. The
 * root sits in one state guarded by a mutex; each translation copies it once, so a change of root
 * cannot mix into a half-built path. Config and state fall back to the home folder, and music
 * reads a file in the config folder before it tries home. Lookups report failure as an empty
 * string.
 */
#include "platform/Paths.h"

#include "platform/Types.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolvo {

namespace {

struct RootState {
    std::mutex mutex;
    std::string root = "/";
};

RootState& Root()
{
    static RootState state;
    return state;
}

// Unset, empty and relative values all give an empty string, so a caller needs one test to move to
// its fallback. "/a//" gives "/a", while "/" keeps its only slash.
std::string AbsoluteFromEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    std::string path = value;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool IsDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Reads XDG_MUSIC_DIR="$HOME/..." from user-dirs.dirs, as xdg-user-dir does.
std::string MusicFromUserDirs()
{
    const std::string config = ConfigHome();
    if (config.empty())
        return {};
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_MUSIC_DIR=";
    while (std::getline(file, line)) {
        // The key must start the line, so indented or commented lines are passed over. The first
        // match decides: if its value is malformed, the search ends empty.
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            return {};
        value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0)
            value = HomeFolder() + value.substr(5);
        if (value.empty() || value[0] != '/')
            return {};
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        return value;
    }
    return {};
}

} // namespace

void SetPathRoot(std::string root)
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root.empty())
        root.assign(1, '/');
    RootState& state = Root();
    std::lock_guard lock(state.mutex);
    state.root = std::move(root);
}

std::string PathRoot()
{
    RootState& state = Root();
    std::lock_guard lock(state.mutex);
    return state.root;
}

bool DeviceToHostPath(std::u16string_view device, std::string& host)
{
    host.clear();
    if (device.empty() || device.size() > static_cast<size_t>(MaxPath - 1) || device[0] != u'\\')
        return false;
    std::u16string_view rest = device.substr(1);
    // Just one trailing '\' goes: in "\a\\" a second one remains and yields an empty name, which
    // the loop refuses.
    if (!rest.empty() && rest.back() == u'\\')
        rest.remove_suffix(1);
    std::string result = PathRoot();
    if (rest.empty()) {
        host = std::move(result);
        return true;
    }
    // Each name brings its own '/', so a root of "/" is dropped here; "\a" becomes "/a", not
    // "//a".
    if (result == "/")
        result.clear();
    size_t start = 0;
    // The bound includes rest.size() so that an empty name after a final '\' is still seen and
    // refused.
    while (start <= rest.size()) {
        size_t end = rest.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = rest.size();
        std::u16string_view name = rest.substr(start, end - start);
        if (name.empty() || name == u"." || name == u"..")
            return false;
        // A '/' would split one name into two levels, and a NUL would cut the path short in C
        // calls.
        if (name.find(u'/') != std::u16string_view::npos || name.find(u'\0') != std::u16string_view::npos)
            return false;
        std::string bytes;
        if (!DeviceNameToHost(name, bytes))
            return false;
        result += '/';
        result += bytes;
        start = end + 1;
    }
    host = std::move(result);
    return true;
}

// Repeated and trailing slashes are skipped, unlike empty names in the other direction: under the
// root "/r", "/r/a//b/" gives "\a\b" and "/r" gives "\".
bool HostToDevicePath(std::string_view host, std::u16string& device)
{
    device.clear();
    if (host.empty() || host[0] != '/')
        return false;
    const std::string root = PathRoot();
    std::string_view rest = host;
    if (root != "/") {
        if (rest.compare(0, root.size(), root) != 0)
            return false;
        rest.remove_prefix(root.size());
        if (!rest.empty() && rest[0] != '/')
            return false; // "/rootx" is not under "/root"
    }
    std::u16string result;
    size_t start = 0;
    while (start < rest.size()) {
        if (rest[start] == '/') {
            ++start;
            continue;
        }
        size_t end = rest.find('/', start);
        if (end == std::string_view::npos)
            end = rest.size();
        std::string_view name = rest.substr(start, end - start);
        if (name == "." || name == "..")
            return false;
        result += u'\\';
        result += HostNameToDevice(name);
        start = end;
    }
    if (result.empty())
        result.assign(1, u'\\');
    if (result.size() > static_cast<size_t>(MaxPath - 1))
        return false;
    device = std::move(result);
    return true;
}

std::string ProgramFolder()
{
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long target without an error and adds no terminator, so a full buffer is
    // taken as a cut path.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
        return {};
    const std::string path(buffer.data(), static_cast<size_t>(length));
    return path[0] == '/' ? ParentFolder(path) : std::string();
}

std::string HomeFolder()
{
    std::string home = AbsoluteFromEnv("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    // An unknown user gives 0 with a null result, so both are tested. pw_dir points into the
    // buffer, and the return copies it out before the buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr
        && result->pw_dir != nullptr && result->pw_dir[0] == '/')
        return result->pw_dir;
    return {};
}

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the
// folder of that name under the home.
std::string XdgFolder(const char* variable, const char* underHome)
{
    std::string path = AbsoluteFromEnv(variable);
    if (!path.empty())
        return path;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + underHome;
}

} // namespace

std::string ConfigHome() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string StateHome() { return XdgFolder("XDG_STATE_HOME", "/.local/state"); }

std::string RuntimeDir()
{
    std::string path = AbsoluteFromEnv("XDG_RUNTIME_DIR");
    if (!path.empty())
        return path;
    const std::string perUser = "/run/user/" + std::to_string(::getuid());
    if (IsDirectory(perUser))
        return perUser;
    // A private folder of our own in /tmp, refused if someone else made it.
    const std::string fallback = "/tmp/runtime-" + std::to_string(::getuid());
    ::mkdir(fallback.c_str(), 0700);
    // The mkdir result is not looked at, because the folder may remain from an earlier run; this
    // check decides. lstat sees a link as a link, and mode 0755 fails since 0755 & 077 is 055.
    struct stat info {};
    if (::lstat(fallback.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()
        || (info.st_mode & 077) != 0)
        return {};
    return fallback;
}

std::string MusicFolder()
{
    std::string path = AbsoluteFromEnv("XDG_MUSIC_DIR");
    if (!path.empty())
        return path;
    path = MusicFromUserDirs();
    if (!path.empty())
        return path;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/Music";
}

bool MakeDirectories(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    // Starting at 1 steps over the leading '/'. For "/a/b" the prefixes are "/a" and then "/a/b".
    size_t position = 1;
    while (position <= path.size()) {
        size_t slash = path.find('/', position);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return false;
        position = slash + 1;
    }
    // EEXIST also comes back for a plain file, so the final path is checked to be a folder.
    return IsDirectory(path);
}

std::string ParentFolder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool MakePrivateDirectory(const std::string& path)
{
    if (path.empty())
        return false;
    // Parents are created only when the plain mkdir fails, and the second attempt tells whether
    // that helped.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        MakeDirectories(ParentFolder(path), 0700);
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    // Type and owner are checked before this because chmod follows links.
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

} // namespace tolvo
