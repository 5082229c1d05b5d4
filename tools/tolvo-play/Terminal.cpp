/*
 * Turns typed keys and signals into messages on a window. Switching the terminal to key mode
 * leaves its old settings in `shared`, where a signal handler can reach them. The watcher's thread
 * polls a stop pipe that its destructor writes to, a wake pipe that the handler writes to, and the
 * key descriptor; typed bytes pass through the decoder before they are posted. The window's queue
 * must outlive the watcher, which may post until its thread is joined.
 */
#include "Terminal.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tolvo {

namespace {

// What a signal handler needs to restore the terminal and wake the
// watcher. Constant-initialised (no guard a handler could meet half-set);
// `saved` is written before terminalFd publishes it.
struct SignalShared {
    std::atomic<int> terminalFd { -1 };
    termios saved {};
    std::atomic<int> wakeRead { -1 };
    std::atomic<int> wakeWrite { -1 };
};

constinit SignalShared shared;

bool OpenPipe(int (&ends)[2])
{
    // Non-blocking ends let Drain stop at an empty pipe and keep a write in a signal handler from
    // hanging on a full one.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0)
        return true;
    ends[0] = ends[1] = -1;
    return false;
}

void ClosePipe(int (&ends)[2])
{
    for (int& end : ends) {
        if (end >= 0)
            close(end);
        end = -1;
    }
}

void Drain(int fd)
{
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {}
}

} // namespace

void KeyDecoder::Feed(const char* bytes, size_t length, std::vector<Key>& keys)
{
    pending_.append(bytes, length);
    size_t at = 0;
    while (at < pending_.size()) {
        const char c = pending_[at];
        if (c == '\x1b') {
            // With ESC [ in one read and C in the next, the two bytes wait in pending_ and then
            // give SeekForward.
            if (pending_.size() - at < 3)
                break; // the rest of the sequence comes with the next read
            const char kind = pending_[at + 1];
            const char final = pending_[at + 2];
            if (kind == '[' || kind == 'O') {
                if (final == 'C')
                    keys.push_back(Key::SeekForward);
                else if (final == 'D')
                    keys.push_back(Key::SeekBackward);
                // Other finals, such as the A of ESC [ A, are dropped with their sequence, so
                // their letters are not taken for keys.
                at += 3;
            } else {
                at += 1; // a lone escape
            }
            continue;
        }
        switch (c) {
        case ' ':
            keys.push_back(Key::Pause);
            break;
        case 'q':
        case 'Q':
            keys.push_back(Key::Quit);
            break;
        case 'n':
            keys.push_back(Key::Next);
            break;
        case 'p':
            keys.push_back(Key::Previous);
            break;
        case '+':
        case '=':
            keys.push_back(Key::VolumeUp);
            break;
        case '-':
            keys.push_back(Key::VolumeDown);
            break;
        default:
            break;
        }
        ++at;
    }
    pending_.erase(0, at);
}

KeyTerminal::KeyTerminal(int fd)
    : fd_(fd)
{
    if (!isatty(fd) || tcgetattr(fd, &saved_) != 0)
        return;
    shared.saved = saved_;
    // Published before the mode changes, so a signal that comes right after tcsetattr already
    // finds settings to restore.
    shared.terminalFd.store(fd);
    termios keys = saved_;
    keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    active_ = tcsetattr(fd, TCSANOW, &keys) == 0;
    if (!active_)
        shared.terminalFd.store(-1);
}

KeyTerminal::~KeyTerminal()
{
    if (!active_)
        return;
    shared.terminalFd.store(-1);
    tcsetattr(fd_, TCSANOW, &saved_);
}

void RestoreTerminalFromSignal()
{
    const int fd = shared.terminalFd.load();
    if (fd >= 0)
        tcsetattr(fd, TCSANOW, &shared.saved);
}

InputWatcher::~InputWatcher()
{
    if (thread_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t written = write(stop_[1], &stop, 1);
        thread_.join();
    }
    // The thread is joined by now; taking the ends out of `shared` before closing them leaves a
    // later WakeFromSignal nothing to write to.
    int wake[2] = { shared.wakeRead.exchange(-1), shared.wakeWrite.exchange(-1) };
    ClosePipe(wake);
    ClosePipe(stop_);
}

bool InputWatcher::Start(WindowHandle window, int keyFd)
{
    // Both are set before the thread exists, because it reads them without a lock.
    window_ = window;
    keyFd_ = keyFd;
    int wake[2];
    if (!OpenPipe(stop_) || !OpenPipe(wake))
        return false;
    shared.wakeRead.store(wake[0]);
    shared.wakeWrite.store(wake[1]);
    thread_ = std::thread([this] { Run(); });
    return true;
}

void InputWatcher::WakeFromSignal()
{
    const int saved = errno;
    const int fd = shared.wakeWrite.load();
    if (fd >= 0) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t written = write(fd, &wake, 1);
    }
    // The interrupted code may be about to read errno, which write can change.
    errno = saved;
}

void InputWatcher::Run()
{
    KeyDecoder decoder;
    std::vector<Key> keys;
    for (;;) {
        pollfd fds[3] = { { stop_[0], POLLIN, 0 }, { shared.wakeRead.load(), POLLIN, 0 }, { keyFd_, POLLIN, 0 } };
        const nfds_t count = keyFd_ >= 0 ? 3 : 2;
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0)
            return;
        if (fds[1].revents & POLLIN) {
            // Several wakes waiting in the pipe become one message.
            Drain(fds[1].fd);
            PostMessage(window_, WM_PLAY_SIGNAL, 0, 0);
        }
        if (count == 3 && fds[2].revents != 0) {
            char bytes[64];
            const ssize_t got = read(keyFd_, bytes, sizeof bytes);
            // At end of input poll would report the descriptor ready every time, so dropping it
            // keeps the loop from spinning.
            if (got <= 0) {
                keyFd_ = -1; // the terminal went away: signals only from now on
                continue;
            }
            keys.clear();
            decoder.Feed(bytes, size_t(got), keys);
            for (Key key : keys)
                PostMessage(window_, PlayKeyMessage { key });
        }
    }
}

} // namespace tolvo
