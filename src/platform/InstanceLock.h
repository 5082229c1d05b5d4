#pragma once
// The single-instance rule: the first program takes an flock on
// $XDG_RUNTIME_DIR/tolvo/lock and holds it for its life; a second one fails
// to, brings the first forward through the control socket and exits.

#include <string>

namespace tolvo {

// RuntimeDir()/tolvo/lock, beside the control socket.
std::string InstanceLockPath();

// The lock, held for the object's life.
class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock() { Release(); }

    // False when another process holds it (HeldElsewhere() then tells so)
    // or when the lock file cannot be made in a private folder.
    bool Acquire(const std::string& lockPath);
    void Release();
    bool Held() const { return fd_ >= 0; }
    bool HeldElsewhere() const { return heldElsewhere_; }

private:
    int fd_ = -1;
    bool heldElsewhere_ = false;
};

} // namespace tolvo
