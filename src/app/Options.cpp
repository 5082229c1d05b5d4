/*
 * Turns the command line into an Options value, reading the arguments from left to right. Send,
 * help and version end the reading at once, while a folder or file argument goes through
 * FolderToDevicePath, which checks it and gives its device path. The first problem stops the
 * parsing with a one-line reason in error.
 */
#include "app/Options.h"

#include "platform/Paths.h"
#include "platform/Types.h"
#include "platform/Unicode.h"
#include "ui/MusicLibrary.h"

#include <climits>
#include <sys/stat.h>

namespace tolvo {

const char* const UsageText = "usage: tolvo [--fullscreen] [FOLDER]\n"
                              "       tolvo --send play-pause|next|previous|quit|show\n"
                              "       tolvo --send battery PERCENT [ac|battery] | signal RAW | operator | profile\n"
                              "       tolvo --send bluetooth on|off | wifi on|off\n"
                              "       tolvo --help | --version\n";

namespace {

// A music file stands for the folder it is in: a file manager's "Open with"
// passes the files, and the player opens their album.
bool IsOpenableMusicFile(const std::string& path, const struct stat& info)
{
    std::u16string name;
    const size_t slash = path.rfind('/');
    // The tests run from left to right: only a regular file whose name is valid UTF-8 gets its
    // name checked. A path without a slash is taken whole as the name.
    return S_ISREG(info.st_mode) && TryFromUtf8(path.substr(slash == std::string::npos ? 0 : slash + 1), name)
        && IsMusicFile(name);
}

bool FolderToDevicePath(const std::string& text, std::u16string& device, std::string& error)
{
    // A device path is checked only for whether it maps to a host path; whether the folder exists
    // is not looked at here. The host path itself is not kept.
    if (!text.empty() && text[0] == '\\') {
        std::string host;
        if (!TryFromUtf8(text, device) || !DeviceToHostPath(device, host)) {
            error = "not a usable folder path: " + text;
            return false;
        }
        return true;
    }
    char resolved[PATH_MAX];
    struct stat info {};
    // Links are resolved before the parent is taken, so a linked file opens the folder where its
    // target lies, not the one holding the link.
    if (::realpath(text.c_str(), resolved) == nullptr || ::stat(resolved, &info) != 0) {
        error = "no such folder: " + text;
        return false;
    }
    std::string folder = resolved;
    if (IsOpenableMusicFile(folder, info)) {
        // The resolved path is absolute, so a slash is always found. "/m/a/1.mp3" becomes "/m/a",
        // while "/1.mp3" becomes empty and is set back to the root.
        folder.erase(folder.rfind('/'));
        if (folder.empty())
            folder = "/";
    } else if (!S_ISDIR(info.st_mode)) {
        error = "neither a folder nor a music file: " + text;
        return false;
    }
    if (!HostToDevicePath(folder, device)) {
        error = "folder path too long or outside the root: " + text;
        return false;
    }
    return true;
}

} // namespace

bool ParseOptions(std::span<const std::string> args, Options& options, std::string& error)
{
    // Nothing from an earlier call survives. When the result is false, options may already hold
    // what was read before the error.
    options = Options {};
    bool haveFolder = false;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& arg = args[k];
        if (arg == "--send") {
            options.mode = Options::Mode::Send;
            // Everything behind --send is taken as it stands, even words that look like options:
            // "--send --help" sends the word "--help".
            options.sendWords.assign(args.begin() + static_cast<std::ptrdiff_t>(k) + 1, args.end());
            return true;
        }
        if (arg == "--help" || arg == "-h") {
            options.mode = Options::Mode::Help;
            return true;
        }
        if (arg == "--version") {
            options.mode = Options::Mode::Version;
            return true;
        }
        if (arg == "--fullscreen") {
            options.fullScreen = true;
            continue;
        }
        // A single "-" has size 1 and so is treated as a path, not as an unknown option.
        if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            error = "unknown option " + arg;
            return false;
        }
        if (arg == "--") {
            // With nothing behind it, "--" is simply passed over; otherwise the next argument is a
            // path even with a leading dash, as in "-- -live".
            if (k + 1 >= args.size())
                continue;
            ++k;
        }
        // A trailing space (as some launchers add) is not part of the folder.
        std::string folder = args[k];
        if (!folder.empty() && folder.back() == ' ')
            folder.pop_back();
        std::u16string device;
        if (!FolderToDevicePath(folder, device, error))
            return false;
        // Several files of one album (a selection opened together) name one folder.
        if (haveFolder && device != options.folder) {
            error = "only one folder can be opened";
            return false;
        }
        options.folder = device;
        haveFolder = true;
    }
    return true;
}

} // namespace tolvo
