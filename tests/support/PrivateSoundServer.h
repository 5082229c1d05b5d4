#pragma once
// A private sound server for tests: its own PulseAudio daemon with a null
// sink ("test") and nothing else, no authentication, listening only on a Unix
// socket in a folder of the build tree (under /tmp when that path is too
// long for a socket), ended by its pid. Clients reach it through
// PULSE_SERVER=Address(); the machine's own sound server is never touched.
//
// Header-only; include as "../support/PrivateSoundServer.h".

#include "TestFolders.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace tolvo::test {

class PrivateSoundServer {
public:
    // True when the daemon can be found on PATH (tests skip otherwise).
    static bool Available() { return CaptureCommand("command -v pulseaudio").status == 0; }

    explicit PrivateSoundServer(const std::string& name)
        : folder_(name)
    {
        Start();
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;
    ~PrivateSoundServer() { Kill(SIGTERM); }

    // "unix:PATH", for PULSE_SERVER; the socket exists once this returns
    // (empty when the daemon did not start).
    const std::string& Address() const { return address_; }
    bool Running() const { return pid_ > 0; }

    // Stops the daemon where it stands (SIGSTOP: it keeps its socket and its
    // connections, and answers nothing) or lets it go on (SIGCONT).
    void Hold(bool on)
    {
        if (pid_ > 0)
            ::kill(pid_, on ? SIGSTOP : SIGCONT);
    }

    // Ends the daemon with `signal` (SIGKILL: as a crash) and waits for it.
    void Kill(int signal)
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, signal);
        ::kill(pid_, SIGCONT); // a held daemon takes the signal only once it runs
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    class Folder : public TempFolder {
    public:
        explicit Folder(const std::string& name)
            : TempFolder(Root(name), name, Start::Created)
        {
            std::filesystem::create_directories(*this / "runtime");
            ::chmod((*this / "runtime").c_str(), 0700);
        }

    private:
        static std::filesystem::path Root(const std::string& name)
        {
            const std::filesystem::path build = std::filesystem::path(TOLVO_BIN_DIR).parent_path() / "test-sockets";
            return build.string().size() + name.size() + 40 < sizeof(sockaddr_un {}.sun_path)
                ? build
                : SocketFolder::Root(name);
        }
    };

    void Start()
    {
        const std::string socket = (folder_ / "socket").string();
        const std::string home = "HOME=" + folder_.Path().string();
        const std::string runtime = "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string();
        std::vector<std::string> env = { home, runtime, "PATH=/usr/bin:/bin" };
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string native = "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
        const char* argv[]
            = { "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                  "--log-target=stderr", "-L", "module-null-sink sink_name=test", "-L", native.c_str(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Its messages go to its folder, not to the test's output.
        const std::string log = (folder_ / "daemon.log").string();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, const_cast<char**>(argv), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The socket appears once the daemon listens (a few hundred
        // milliseconds); a daemon that exits or never listens gives none.
        for (int i = 0; pid_ > 0 && i < 200 && !std::filesystem::exists(socket); ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid_ > 0 && std::filesystem::exists(socket))
            address_ = "unix:" + socket;
        else
            Kill(SIGKILL);
    }

    Folder folder_;
    pid_t pid_ = -1;
    std::string address_;
};

} // namespace tolvo::test
