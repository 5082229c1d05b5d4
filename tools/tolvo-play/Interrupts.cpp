#include "Interrupts.h"

#include "Terminal.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace tolvo::play {
namespace {

// Ctrl-C once ends the input playing and goes on with the next; twice within
// a second stops playback and ends the run in order (exit 0, the WAV file
// complete). When that stop has not ended the program a second later (a
// decoder that does not return), or at one more Ctrl-C, or at SIGTERM or
// SIGHUP, the program ends at once, whatever it is doing (the WAV file's
// header is valid at every moment); the terminal is restored and the copy
// of stdin removed on that path too.
std::atomic<bool> skipRequested { false };
std::atomic<bool> quitRequested { false };
std::atomic<int64_t> lastInterruptNs { 0 };
// Set by a Ctrl-C that asked for a skip, until the next input has started.
std::atomic<bool> interruptSkipPending { false };
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);
constexpr int64_t DoubleInterruptNs = 1'000'000'000;
// How long the orderly end after a double Ctrl-C may take: the program is
// gone well within a second of the key, however busy the machine.
constexpr long QuitGraceNs = 500'000'000;
// Raises SIGALRM once armed; made before any signal can arm it.
timer_t quitTimer {};
std::atomic<bool> quitTimerMade { false };
// The file that holds what "-" read from stdin, for the signal handler.
char spoolPath[PATH_MAX] {};

[[noreturn]] void EndAtOnce(int signal)
{
    RestoreTerminalFromSignal();
    if (spoolPath[0] != 0)
        unlink(spoolPath);
    _exit(128 + signal);
}

int64_t MonotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Async-signal-safe (timer_settime is): the orderly end has QuitGraceNs.
void ArmQuitTimer()
{
    if (!quitTimerMade.load(std::memory_order_relaxed))
        return;
    itimerspec once {};
    once.it_value.tv_nsec = QuitGraceNs;
    timer_settime(quitTimer, 0, &once, nullptr);
}

// The orderly end a double Ctrl-C asked for did not come in time.
extern "C" void OnQuitOverdue(int) { EndAtOnce(SIGINT); }

// A second Ctrl-C quits when it comes while the first one's skip is still
// under way, or within a second of the next input starting (however long the
// skip took): that is what "twice" means to the person pressing it.
extern "C" void OnSignal(int signal)
{
    if (signal != SIGINT || quitRequested.load(std::memory_order_relaxed))
        EndAtOnce(signal);
    const int64_t ns = MonotonicNs();
    const int64_t last = lastInterruptNs.exchange(ns, std::memory_order_relaxed);
    if (interruptSkipPending.load(std::memory_order_relaxed) || (last != 0 && ns - last < DoubleInterruptNs)) {
        quitRequested.store(true, std::memory_order_relaxed);
        ArmQuitTimer();
    } else {
        interruptSkipPending.store(true, std::memory_order_relaxed);
        skipRequested.store(true, std::memory_order_relaxed);
    }
    InputWatcher::WakeFromSignal();
}

// Copies `from` to `to` until `from` ends. False with `error` set.
bool CopyToEnd(int from, int to, std::string& error)
{
    char block[65536];
    for (;;) {
        const ssize_t got = read(from, block, sizeof block);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR && !quitRequested.load(std::memory_order_relaxed))
                continue;
            error = std::string("-: stdin cannot be read: ") + std::strerror(errno);
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, block + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                error = std::string("-: the copy of stdin cannot be written: ") + std::strerror(errno);
                return false;
            }
            done += put;
        }
    }
}

} // namespace

void HandleSignals()
{
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    std::signal(SIGALRM, OnQuitOverdue);
    sigevent event {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    quitTimerMade.store(timer_create(CLOCK_MONOTONIC, &event, &quitTimer) == 0, std::memory_order_relaxed);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool QuitRequested() { return quitRequested.load(std::memory_order_relaxed); }

bool TakeSkipRequest() { return skipRequested.exchange(false, std::memory_order_relaxed); }

const std::atomic<bool>& SkipRequest() { return skipRequested; }

void RestartInterruptWindow()
{
    if (interruptSkipPending.exchange(false, std::memory_order_relaxed))
        lastInterruptNs.store(MonotonicNs(), std::memory_order_relaxed);
}

StdinSpool::~StdinSpool()
{
    if (!path_.empty()) {
        spoolPath[0] = 0;
        unlink(path_.c_str());
    }
}

bool StdinSpool::Fill(std::string& error)
{
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") + "/tolvo-play-XXXXXX";
    if (pattern.size() >= sizeof spoolPath) {
        error = "-: TMPDIR is too long a path for the copy of stdin";
        return false;
    }
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = "-: stdin cannot be copied to " + pattern + ": " + std::strerror(errno);
        return false;
    }
    path_ = pattern;
    std::memcpy(spoolPath, path_.c_str(), path_.size() + 1);
    const bool copied = CopyToEnd(STDIN_FILENO, fd, error);
    close(fd);
    return copied;
}

} // namespace tolvo::play
