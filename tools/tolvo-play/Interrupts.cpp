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
// complete). One more while that stop runs, or SIGTERM or SIGHUP, ends the
// program at once, whatever it is doing (the WAV file's header is valid at
// every moment); the terminal is restored and the copy of stdin removed on
// that path too.
std::atomic<bool> skipRequested { false };
std::atomic<bool> quitRequested { false };
std::atomic<int64_t> lastInterruptNs { 0 };
// Set by a Ctrl-C that asked for a skip, until the next input has started.
std::atomic<bool> interruptSkipPending { false };
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);
constexpr int64_t DoubleInterruptNs = 1'000'000'000;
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
    std::signal(SIGXFSZ, SIG_IGN);
}

bool QuitRequested()
{
    return quitRequested.load(std::memory_order_relaxed);
}

bool TakeSkipRequest()
{
    return skipRequested.exchange(false, std::memory_order_relaxed);
}

const std::atomic<bool>& SkipRequest()
{
    return skipRequested;
}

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
