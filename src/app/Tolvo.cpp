// tolvo: the player, or with --send the client of a running one.

#include "app/Application.h"
#include "app/Options.h"
#include "app/Send.h"
#include "platform/ControlSocket.h"

#include "TolvoVersion.h"

#include <cstdio>
#include <string>
#include <vector>

// The exit code is 2 for bad arguments, 0 after help or version, and otherwise what `RunSend` or
// `RunPlayer` returns.
int main(int argc, char** argv)
{
    using namespace tolvo;
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    if (!ParseOptions(args, options, error)) {
        // Usage goes to stderr here but to stdout when asked for, so an error does not mix with
        // piped output.
        std::fprintf(stderr, "tolvo: %s\n%s", error.c_str(), UsageText);
        return 2;
    }
    switch (options.mode) {
    case Options::Mode::Help:
        std::fputs(UsageText, stdout);
        return 0;
    case Options::Mode::Version:
        std::puts("tolvo " TOLVO_VERSION);
        return 0;
    case Options::Mode::Send:
        return RunSend(options.sendWords, ControlSocketPath());
    case Options::Mode::Run:
        break;
    }
    return RunPlayer(options);
}
