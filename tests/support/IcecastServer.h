#pragma once
// A private streaming server for tests: Icecast on 127.0.0.1 with its own
// configuration and passwords made for the run, fed by ezstream from files
// the test provides. Both programs are started and ended here, by pid.
//
// Missing binaries are reported by Available(), and a root that cannot drop
// to another user (Icecast will not run as root) by CanRunHere(), so a test
// can skip with a clear message; everything else that fails shows in
// Start()/Feed().

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

// POSIX has programs declare this themselves. Spawn() passes it on so that the children inherit
// the test's environment.
extern char** environ;

namespace tolvo::test {

class IcecastServer {
public:
    // Full paths are needed, since posix_spawn does not search PATH.
    static constexpr const char* IcecastBinary = "/usr/bin/icecast2";
    static constexpr const char* EzstreamBinary = "/usr/bin/ezstream";

    static bool Available() { return access(IcecastBinary, X_OK) == 0 && access(EzstreamBinary, X_OK) == 0; }

    // Root runs Icecast as nobody; in a user namespace that maps one uid (a
    // build sandbox) there is no nobody to become.
    static constexpr const char* CannotRunHere
        = "root cannot become nobody for icecast2 (a user namespace mapping one uid)";
    static bool CanRunHere()
    {
        if (getuid() != 0)
            return true;
        const pid_t child = fork();
        if (child == 0)
            _exit(setgid(65534) == 0 && setuid(65534) == 0 ? 0 : 1);
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    IcecastServer()
    {
        char pattern[] = "/tmp/tolvo-icecast-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            dir_ = pattern;
        sourcePassword_ = RandomSecret();
        adminPassword_ = RandomSecret();
    }
    ~IcecastServer()
    {
        for (pid_t& feed : feeds_)
            EndProcess(feed);
        EndProcess(icecast_);
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    const std::filesystem::path& Folder() const { return dir_; }
    uint16_t Port() const { return port_; }
    std::string Url(const std::string& mount) const { return "http://127.0.0.1:" + std::to_string(port_) + mount; }
    std::string Log() const
    {
        // Holds what the server has written so far, over all attempts of Start(). The output of
        // ezstream goes to ezstream.log and is not part of it.
        std::ifstream in(dir_ / "icecast.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Starts the server and waits until it answers. False when it does not
    // come up (see Log()).
    bool Start()
    {
        if (dir_.empty())
            return false;
        for (int attempt = 0; attempt < 5 && icecast_ <= 0; ++attempt) {
            port_ = FreePort();
            WriteText(dir_ / "icecast.xml", IcecastConfig());
            icecast_ = Spawn({ IcecastBinary, "-c", (dir_ / "icecast.xml").string() }, dir_ / "icecast.log");
            // Another server may have taken the port meanwhile: only ours
            // names our folder as its location, and ours keeps running.
            if (icecast_ > 0
                && !WaitFor([this] { return Running(icecast_) && Answers("/status-json.xsl", "200", Location()); })) {
                EndProcess(icecast_);
            }
        }
        return icecast_ > 0;
    }

    // Streams `files` once, in order, to `mount` ("MP3" or "Ogg" format),
    // and waits until the mount is live. Titles come from the files' tags,
    // or from their names when they have none. Each mount has its own feed.
    bool Feed(const std::string& mount, const std::string& format, const std::vector<std::filesystem::path>& files,
        const std::string& stationName)
    {
        return StartFeed(mount, format, files, stationName, true);
    }
    // As Feed, but the files play again and again: a station that stays on
    // the air until the server ends.
    bool FeedForever(const std::string& mount, const std::string& format,
        const std::vector<std::filesystem::path>& files, const std::string& stationName)
    {
        return StartFeed(mount, format, files, stationName, false);
    }

    // Waits until every feed has sent everything and ended.
    void WaitForFeedEnd()
    {
        for (pid_t& feed : feeds_) {
            int status = 0;
            waitpid(feed, &status, 0);
            feed = 0;
        }
    }

private:
    bool StartFeed(const std::string& mount, const std::string& format, const std::vector<std::filesystem::path>& files,
        const std::string& stationName, bool once)
    {
        std::string list;
        for (const auto& file : files)
            list += file.string() + "\n";
        const std::string stem = "feed" + std::to_string(feeds_.size());
        const std::filesystem::path playlist = dir_ / (stem + ".m3u");
        const std::filesystem::path config = dir_ / (stem + ".xml");
        WriteText(playlist, list);
        WriteText(config, EzstreamConfig(mount, format, stationName, playlist, once));
        chmod(config.c_str(), 0600);
        const pid_t feed = Spawn({ EzstreamBinary, "-c", config.string() }, dir_ / (stem + ".log"));
        if (feed <= 0)
            return false;
        feeds_.push_back(feed);
        return WaitFor([&] { return Answers(mount, "200"); });
    }

    static std::string RandomSecret()
    {
        std::random_device device;
        std::string secret;
        static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        // Taking the remainder by 36 keeps the index off the string's closing null. Letters and
        // digits alone can go into the XML configurations without escaping.
        for (int i = 0; i < 24; ++i)
            secret.push_back(digits[device() % 36]);
        return secret;
    }

    static uint16_t FreePort()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        uint16_t port = 0;
        // The port in the zeroed address is 0, which asks the kernel for a free one; getsockname
        // then tells which it chose. The result is 0 if either call fails.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        close(fd);
        return port;
    }

    static void WriteText(const std::filesystem::path& path, const std::string& text)
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a process is spawned to read it. An existing file is replaced.
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string IcecastConfig() const
    {
        // Icecast refuses to run as root; it then drops to nobody after
        // reading this file and opening its socket. Logs go to its stderr.
        const std::string owner
            = getuid() == 0 ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "";
        return "<icecast><location>" + Location()
            + "</location><admin>test@localhost</admin>"
              "<limits><clients>16</clients><sources>4</sources><queue-size>1048576</queue-size>"
              "<burst-size>262144</burst-size><source-timeout>10</source-timeout></limits>"
              "<authentication><source-password>"
            + sourcePassword_
            + "</source-password>"
              "<admin-user>admin</admin-user><admin-password>"
            + adminPassword_
            + "</admin-password></authentication>"
              "<hostname>127.0.0.1</hostname>"
              "<listen-socket><port>"
            + std::to_string(port_)
            + "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
              "<fileserve>0</fileserve>"
              "<paths><basedir>/usr/share/icecast2</basedir><logdir>"
            + dir_.string()
            + "</logdir>"
              "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
              "<logging><accesslog>-</accesslog><errorlog>-</errorlog><loglevel>2</loglevel></logging>"
              "<security><chroot>0</chroot>"
            + owner + "</security></icecast>\n";
    }

    std::string EzstreamConfig(const std::string& mount, const std::string& format, const std::string& stationName,
        const std::filesystem::path& playlist, bool once) const
    {
        return "<ezstream><servers><server><hostname>127.0.0.1</hostname><port>" + std::to_string(port_)
            + "</port>"
              "<password>"
            + sourcePassword_
            + "</password><tls>None</tls></server></servers>"
              "<streams><stream><mountpoint>"
            + mount + "</mountpoint><format>" + format
            + "</format>"
              "<stream_name>"
            + stationName
            + "</stream_name><stream_genre>Tests</stream_genre></stream></streams>"
              "<intakes><intake><filename>"
            + playlist.string() + "</filename><stream_once>" + std::string(once ? "Yes" : "No")
            + "</stream_once>"
              "</intake></intakes></ezstream>\n";
    }

    static pid_t Spawn(const std::vector<std::string>& arguments, const std::filesystem::path& log)
    {
        std::vector<char*> argv;
        // The pointers refer to the caller's strings, which outlive the call. The cast is there
        // because posix_spawn takes non-const pointers, though it does not change the text.
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in this order in the child: output must be open on the log before 2 is
        // made a copy of 1. O_APPEND keeps the log of an earlier attempt.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns an error number instead of setting errno. A failure becomes 0, which
        // stands for "no process" throughout the class.
        return result == 0 ? pid : 0;
    }

    // Unique to this server: its folder's name.
    std::string Location() const { return dir_.filename().string(); }

    static bool Running(pid_t pid)
    {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) == 0;
    }

    static void EndProcess(pid_t& pid)
    {
        // The guard matters because kill() with 0 signals the caller's whole process group and
        // with -1 every process it may signal.
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        int status = 0;
        // Waits for the child to be gone, so that it leaves no zombie and no longer uses the
        // folder.
        waitpid(pid, &status, 0);
        pid = 0;
    }

    // Polls `ready` for up to 20 s; start-up, not a measurement.
    template <typename Ready> bool WaitFor(Ready ready)
    {
        for (int i = 0; i < 400; ++i) {
            if (ready())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // True when GET `path` answers with a status line holding `code` and,
    // when `body` is given, a response holding it.
    bool Answers(const std::string& path, const std::string& code, const std::string& body = "") const
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        std::string answer;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
            if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
                // The status line only, or the whole response when its
                // body is looked at (the server closes after it).
                char buffer[4096];
                pollfd entry { fd, POLLIN, 0 };
                while (poll(&entry, 1, 2000) > 0 && answer.size() < 65536) {
                    const ssize_t got = recv(fd, buffer, body.empty() ? 64 : sizeof buffer, 0);
                    if (got <= 0)
                        break;
                    answer.append(buffer, static_cast<size_t>(got));
                    if (body.empty())
                        break;
                }
            }
        }
        close(fd);
        const std::string line = answer.substr(0, answer.find("\r\n"));
        return line.find(" " + code + " ") != std::string::npos
            && (body.empty() || answer.find(body) != std::string::npos);
    }

    std::filesystem::path dir_;
    std::string sourcePassword_;
    std::string adminPassword_;
    uint16_t port_ = 0;
    pid_t icecast_ = 0;
    std::vector<pid_t> feeds_;
};

} // namespace tolvo::test
