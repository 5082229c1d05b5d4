#pragma once
// The command line of `tolvo`:
//   tolvo [--fullscreen] [FOLDER]   run the player, opening FOLDER as the album
//                                   (a music file, or several of one folder,
//                                   open the folder they are in)
//   tolvo --send COMMAND [VALUES]   send a command to the running player (Send.h)
//   tolvo --help | --version

#include <span>
#include <string>
#include <vector>

namespace tolvo {

struct Options {
    enum class Mode { Run, Send, Help, Version };
    Mode mode = Mode::Run;
    // The album folder as a device path ("\a\b"); empty when none was given.
    // A host path is made absolute and mapped; a text starting with '\' is
    // taken as a device path. One trailing space is removed first.
    std::u16string folder;
    bool fullScreen = false;
    std::vector<std::string> sendWords;
};

// False, with a one-line reason, for an unknown option, two folders, a path
// that is neither a folder nor a music file, or a folder that does not exist
// or cannot be named as a device path.
bool ParseOptions(std::span<const std::string> args, Options& options, std::string& error);

extern const char* const UsageText;

} // namespace tolvo
