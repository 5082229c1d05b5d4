#pragma once
// Ends a helper thread that blocks in poll(): the thread waits on its own
// descriptor and on this eventfd together, and the owner signals the eventfd
// before joining. Used by the control socket's server and the quit-signal
// watcher.

namespace tolvo {

class StopSignal {
public:
    enum class Wake { Readable, Stopped, Failed };

    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    ~StopSignal() { Close(); }

    // Owner thread. Makes the eventfd (cleared); false when the system gives none.
    bool Open();
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The eventfd, readable once signalled, for a thread that polls several
    // descriptors itself.
    int Descriptor() const { return fd_; }

    // Any thread. Every WaitReadable from now on returns Stopped.
    void Signal();

    // The helper thread. Blocks until `fd` is readable (or has hung up) or
    // the signal is given; a signal wins when both happened. Failed when
    // poll fails for another reason than an interruption, or `fd` is in error.
    Wake WaitReadable(int fd) const;

private:
    int fd_ = -1;
};

} // namespace tolvo
