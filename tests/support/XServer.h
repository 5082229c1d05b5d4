#pragma once
// An X server (Xvfb) for tests that show the real SDL window: one screen of
// the given size for the object's lifetime, on a free display number, on its
// local socket only. Running() is false where Xvfb cannot start.
//
// Header-only; include as "support/XServer.h".

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace tolvo::test {

class XServer {
public:
    XServer(int width, int height)
    {
        for (display_ = 90 + getpid() % 50; display_ < 190; ++display_)
            if (!std::filesystem::exists("/tmp/.X" + std::to_string(display_) + "-lock")
                && !std::filesystem::exists(Socket()))
                break;
        const std::string name = ":" + std::to_string(display_);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr);
            _exit(127);
        }
        // Ready once its socket exists (or never, when it could not start).
        for (int i = 0; i < 100 && pid_ > 0 && !std::filesystem::exists(Socket()); ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~XServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Running() const { return pid_ > 0 && std::filesystem::exists(Socket()); }
    std::string Name() const { return ":" + std::to_string(display_); }

private:
    std::string Socket() const { return "/tmp/.X11-unix/X" + std::to_string(display_); }
    int display_ = 0;
    pid_t pid_ = -1;
};

} // namespace tolvo::test
