#pragma once
// A client program on a private bus (support/PrivateBus.h): started with
// only that bus as its session bus, its standard output read by a thread of
// its own, ended by its pid when the test is done with it.
//
// Header-only; include as "../support/BusClient.h".

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvo::test {

// Real processes need real time: this bound only stops a hung run.
inline constexpr auto ClientPatience = std::chrono::seconds(20);

// A client process on the private bus, with its standard output read by a
// thread of its own.
class ClientProcess {
public:
    ClientProcess(const std::string& address, const std::vector<std::string>& args)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        std::vector<std::string> env = { "DBUS_SESSION_BUS_ADDRESS=" + address, "PATH=/usr/bin:/bin", "LANG=C.UTF-8" };
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argText = args;
        std::vector<char*> argv;
        for (std::string& a : argText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        reader_ = std::thread([this, fd = out[0]] { Read(fd); });
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;
    ~ClientProcess()
    {
        if (pid_ > 0 && !Ended())
            kill(pid_, SIGTERM);
        reader_.join();
    }

    bool Ended()
    {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    int Status()
    {
        std::lock_guard lock(mutex_);
        return status_;
    }
    std::string Output()
    {
        std::lock_guard lock(mutex_);
        return output_;
    }
    // Waits until the output holds every one of `texts`; false past the patience.
    bool WaitForOutput(const std::vector<std::string>& texts)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, ClientPatience, [&] {
            for (const std::string& text : texts)
                if (output_.find(text) == std::string::npos)
                    return false;
            return true;
        });
    }
    // Runs `serve` every few milliseconds until the client ends (a server's
    // turn on the test's thread); false when it does not end within the
    // patience (it is then ended).
    bool ServeUntilEnd(const std::function<void()>& serve)
    {
        const auto deadline = std::chrono::steady_clock::now() + ClientPatience;
        std::unique_lock lock(mutex_);
        while (!ended_) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            changed_.wait_for(lock, std::chrono::milliseconds(2), [&] { return ended_; });
            lock.unlock();
            serve();
            lock.lock();
        }
        return true;
    }

private:
    void Read(int fd)
    {
        char chunk[4096];
        ssize_t got = 0;
        while ((got = read(fd, chunk, sizeof chunk)) > 0) {
            std::lock_guard lock(mutex_);
            output_.append(chunk, static_cast<size_t>(got));
            changed_.notify_all();
        }
        close(fd);
        int status = 0;
        const bool waited = pid_ > 0 && waitpid(pid_, &status, 0) == pid_;
        std::lock_guard lock(mutex_);
        status_ = waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ended_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    int status_ = -1;
    bool ended_ = false;
};

} // namespace tolvo::test
