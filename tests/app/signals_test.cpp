#include "app/Signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvo;

namespace {

// Child exit codes of the case below, to tell a failed step from the end
// the signal should bring.
enum ChildStep : int { WatcherStarted = 10, NoReason = 11, SignalIgnored = 12 };

// With no descriptor left the watcher cannot run: it says why, and once the
// signals are restored SIGTERM ends the process instead of staying blocked.
TEST(QuitSignals, WithoutFreeDescriptorsTheyKeepTheirDefaultAction)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        BlockQuitSignals();
        const rlimit few { 32, 32 };
        setrlimit(RLIMIT_NOFILE, &few);
        while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {}
        QuitSignalWatcher watcher;
        if (watcher.Start(NoWindow))
            _exit(WatcherStarted);
        if (watcher.Failure().empty())
            _exit(NoReason);
        RestoreQuitSignals();
        raise(SIGTERM);
        _exit(SignalIgnored);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

} // namespace
