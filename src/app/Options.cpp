/*
 * Turns the command line into an Options value, reading the arguments from left to right. --send,
 * --help and --version end the reading at once, so nothing after them is checked; --fullscreen and
 * one folder are gathered until the arguments run out. A folder passes through FolderToDevicePath,
 * which leaves it as a device path. On failure the error text is set and options may be partly
 * filled.
 */
#include "app/Options.h"

#include "platform/Paths.h"
#include "platform/Types.h"

#include <climits>
#include <sys/stat.h>

namespace tolvo {

const char* const UsageText = "usage: tolvo [--fullscreen] [FOLDER]\n"
                              "       tolvo --send play-pause|next|previous|quit|show\n"
                              "       tolvo --send battery PERCENT [ac|battery] | signal RAW | operator | profile\n"
                              "       tolvo --send bluetooth on|off | wifi on|off\n"
                              "       tolvo --help | --version\n";

namespace {

bool FolderToDevicePath(const std::string& text, std::u16string& device, std::string& error)
{
    if (!text.empty() && text[0] == '\\') {
        std::string host;
        // Kept as typed; the host path is worked out only to prove that the text can be mapped,
        // then dropped.
        if (!TryFromUtf8(text, device) || !DeviceToHostPath(device, host)) {
            error = "not a usable folder path: " + text;
            return false;
        }
        return true;
    }
    char resolved[PATH_MAX];
    struct stat info {};
    // An empty text fails here too, since realpath resolves no empty path.
    if (::realpath(text.c_str(), resolved) == nullptr || ::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "no such folder: " + text;
        return false;
    }
    if (!HostToDevicePath(resolved, device)) {
        error = "folder path too long or outside the root: " + text;
        return false;
    }
    return true;
}

} // namespace

bool ParseOptions(std::span<const std::string> args, Options& options, std::string& error)
{
    options = Options {};
    bool haveFolder = false;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& arg = args[k];
        if (arg == "--send") {
            options.mode = Options::Mode::Send;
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
        // A lone dash is let through as a folder name.
        if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            error = "unknown option " + arg;
            return false;
        }
        if (arg == "--") {
            // The argument after -- is a folder even when it starts with a dash, so -- -x opens
            // -x; later ones are read as options again. A -- at the end is ignored.
            if (k + 1 >= args.size())
                continue;
            ++k;
        }
        if (haveFolder) {
            error = "only one folder can be opened";
            return false;
        }
        // A trailing space (as some launchers add) is not part of the folder.
        std::string folder = args[k];
        if (!folder.empty() && folder.back() == ' ')
            folder.pop_back();
        if (!FolderToDevicePath(folder, options.folder, error))
            return false;
        haveFolder = true;
    }
    return true;
}

} // namespace tolvo
