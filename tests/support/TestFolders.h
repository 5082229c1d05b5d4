#pragma once
// The set-up the file, settings and whole-program tests share: a private
// temporary folder per test, environment variables put back afterwards, the
// XDG folders of a program run, and reading back what was written.
//
// Header-only; include as "support/TestFolders.h".

#include <sys/un.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tolvo::test {

// The whole content of a file (empty when it cannot be read).
inline std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The program's log (UTF-16 LE) as 8-bit text: the low byte of each unit,
// enough for the ASCII lines the tests look for.
inline std::string ReadLogText(const std::filesystem::path& path)
{
    const std::string bytes = ReadAll(path);
    std::string text;
    for (size_t k = 0; k < bytes.size(); k += 2)
        text += bytes[k];
    return text;
}

// What a shell command wrote to its standard output, and its exit status
// (-1 when it could not be started or did not exit normally).
struct CommandOutput {
    std::string out;
    int status = -1;
};

inline CommandOutput CaptureCommand(const std::string& command)
{
    CommandOutput result;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.out.append(chunk, got);
    const int status = pclose(pipe);
    result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A file of UTF-16 LE units, as the log is written; an odd last byte is dropped.
inline std::u16string ReadUtf16(const std::filesystem::path& path)
{
    const std::string bytes = ReadAll(path);
    std::u16string text;
    for (size_t k = 0; k + 1 < bytes.size(); k += 2)
        text += static_cast<char16_t>(
            static_cast<unsigned char>(bytes[k]) | (static_cast<unsigned char>(bytes[k + 1]) << 8));
    return text;
}

// <temp>/<name>_<pid>, emptied at the start (and created, unless asked not
// to) and removed with everything in it at the end.
class TempFolder {
public:
    enum class Start { Created, Absent };

    explicit TempFolder(const std::string& name, Start start = Start::Created)
        : TempFolder(std::filesystem::temp_directory_path(), name, start)
    {
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& sub) const { return path_ / sub; }

protected:
    TempFolder(const std::filesystem::path& root, const std::string& name, Start start)
        : path_(root / (name + "_" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(path_);
        if (start == Start::Created)
            std::filesystem::create_directories(path_);
    }

private:
    std::filesystem::path path_;
};

// A TempFolder for Unix sockets. A socket's address holds at most 107 bytes
// of path (sun_path), so a long TMPDIR would leave no room for the sockets
// below the folder: the folder then goes under /tmp instead. Everything else
// stays in the temporary folder.
class SocketFolder : public TempFolder {
public:
    // The longest name a test puts below the folder ("tolvo/ctl~", "bus").
    static constexpr size_t NameRoom = 32;

    explicit SocketFolder(const std::string& name)
        : TempFolder(Root(name), name, Start::Created)
    {
    }

    static std::filesystem::path Root(const std::string& name)
    {
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        const size_t folder = temp.string().size() + 1 + name.size() + 1 + std::to_string(::getpid()).size();
        return folder + NameRoom < sizeof(sockaddr_un {}.sun_path) ? temp : std::filesystem::path("/tmp");
    }
};

// Sets and removes environment variables of this process; each one gets its
// earlier value (or absence) back when the object ends, the last change first.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

    void Set(const std::string& name, const std::string& value)
    {
        Save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name)
    {
        Save(name);
        ::unsetenv(name.c_str());
    }

private:
    void Save(const std::string& name)
    {
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The folders a program run keeps its files in: config, state, home and
// music below one temporary folder, and the runtime folder (0700), which
// holds the program's sockets, as a SocketFolder of its own.
class XdgFolders {
public:
    explicit XdgFolders(const std::string& name)
        : root_(name)
        , runtime_(name + "_run")
    {
        for (const char* sub : { "config", "state", "home", "music" })
            std::filesystem::create_directories(root_ / sub);
        std::filesystem::permissions(runtime_.Path(), std::filesystem::perms::owner_all);
    }

    const std::filesystem::path& Root() const { return root_.Path(); }
    const std::filesystem::path& Runtime() const { return runtime_.Path(); }
    std::filesystem::path Config() const { return root_ / "config"; }
    std::filesystem::path State() const { return root_ / "state"; }
    std::filesystem::path Home() const { return root_ / "home"; }
    std::filesystem::path Music() const { return root_ / "music"; }

    // The variables that point a program at these folders, as NAME=value.
    std::vector<std::string> Environment() const
    {
        std::vector<std::string> lines;
        for (const auto& [name, value] : Variables())
            lines.push_back(name + "=" + value);
        return lines;
    }
    // The same variables set in this process for the scope of `environment`.
    void Apply(ScopedEnvironment& environment) const
    {
        for (const auto& [name, value] : Variables())
            environment.Set(name, value);
    }

private:
    std::vector<std::pair<std::string, std::string>> Variables() const
    {
        return {
            { "XDG_RUNTIME_DIR", Runtime().string() },
            { "XDG_CONFIG_HOME", Config().string() },
            { "XDG_STATE_HOME", State().string() },
            { "XDG_MUSIC_DIR", Music().string() },
            { "HOME", Home().string() },
        };
    }

    TempFolder root_;
    SocketFolder runtime_;
};

} // namespace tolvo::test
