// The built `tolvo` in an SDL window on Xvfb, with a private dbus-daemon as
// its system and session bus and python3-dbusmock's templates as the
// phone's services (oFono, UPower, logind, NetworkManager, BlueZ, a screen
// saver, and ModemManager built from its plain objects to its documented
// interfaces): what the services say is checked on the pixels of the
// window's status bar, and what the program does is checked on the
// services (the inhibitors logind holds, the calls the screen saver got)
// and on its media-player state.
//
// Set TOLVO_PHONE_SCREENS to a folder to keep frames of the status bar there
// (docs/screens has them).

#include "../support/PrivateBus.h"
#include "../support/TestFolders.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tolvo::test::PrivateBus;
using tolvo::test::XdgFolders;

// Real processes need real time: this bound only stops a hung run; every
// check waits for what the program does.
constexpr auto Patience = std::chrono::seconds(20);
constexpr char Python[] = "/usr/bin/python3"; // the interpreter Debian's dbusmock is installed for

bool Tool(const char* path) { return access(path, X_OK) == 0; }

// A child process ended by its pid.
class Child {
public:
    Child() = default;
    // Standard output and error go to `output`; descriptors without
    // close-on-exec are inherited.
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& output)
    {
        std::vector<std::string> argText = args;
        std::vector<char*> argv;
        for (std::string& a : argText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText = env;
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(Child&& other) noexcept
        : pid_(other.pid_)
    {
        other.pid_ = -1;
    }
    Child& operator=(Child&& other) noexcept
    {
        std::swap(pid_, other.pid_);
        return *this;
    }
    ~Child() { Stop(); }

    bool Started() const { return pid_ > 0; }
    void Stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // The exit status once it ended by itself in time, else -1.
    int Wait()
    {
        const auto end = std::chrono::steady_clock::now() + Patience;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

template <typename Done> bool WaitFor(Done done)
{
    const auto end = std::chrono::steady_clock::now() + Patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A client connection to the private bus.
class Client {
public:
    explicit Client(const std::string& address)
    {
        if (sd_bus_new(&bus_) < 0)
            return;
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        if (sd_bus_start(bus_) < 0) {
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
        }
    }
    ~Client()
    {
        if (bus_)
            sd_bus_flush_close_unref(bus_);
    }
    sd_bus* get() const { return bus_; }

    bool HasOwner(const char* name) const
    {
        sd_bus_message* reply = nullptr;
        int owned = 0;
        if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", nullptr, &reply, "s", name)
            >= 0)
            sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        return owned != 0;
    }
    // Calls a method; false (with the error in the test's output) when it fails.
    template <typename... Args>
    bool Call(const char* service, const char* path, const char* interface, const char* method, const char* types,
        Args... args) const
    {
        sd_bus_error error {}; // SD_BUS_ERROR_NULL, whose compound literal is C only
        sd_bus_message* reply = nullptr;
        const int result = sd_bus_call_method(bus_, service, path, interface, method, &error, &reply, types, args...);
        if (result < 0)
            ADD_FAILURE() << method << ": " << (error.message ? error.message : "failed");
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return result >= 0;
    }
    // How many of logind's inhibitors Tolvo holds.
    int TolvoInhibitors() const
    {
        sd_bus_message* reply = nullptr;
        int count = 0;
        if (sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, &reply, "")
                >= 0
            && sd_bus_message_enter_container(reply, 'a', "(ssssuu)") > 0) {
            const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
            uint32_t uid = 0, pid = 0;
            while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
                count += std::string(who) == "Tolvo" ? 1 : 0;
        }
        sd_bus_message_unref(reply);
        return count;
    }
    // The method names a dbusmock object was called with, in order, with
    // the first argument of SetActive as "SetActive(true)"/"SetActive(false)".
    std::vector<std::string> MockCalls(const char* service, const char* path) const
    {
        std::vector<std::string> calls;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus_, service, path, "org.freedesktop.DBus.Mock", "GetCalls", nullptr, &reply, "") >= 0
            && sd_bus_message_enter_container(reply, 'a', "(tsav)") > 0) {
            while (sd_bus_message_enter_container(reply, 'r', "tsav") > 0) {
                uint64_t when = 0;
                const char* name = nullptr;
                sd_bus_message_read(reply, "ts", &when, &name);
                std::string call = name;
                int flag = 0;
                if (call == "SetActive" && sd_bus_message_enter_container(reply, 'a', "v") > 0
                    && sd_bus_message_enter_container(reply, 'v', "b") > 0
                    && sd_bus_message_read(reply, "b", &flag) > 0) {
                    call += flag ? "(true)" : "(false)";
                    sd_bus_message_exit_container(reply);
                    sd_bus_message_exit_container(reply);
                } else {
                    sd_bus_message_skip(reply, "av");
                }
                sd_bus_message_exit_container(reply);
                calls.push_back(call);
            }
        }
        sd_bus_message_unref(reply);
        return calls;
    }
    std::string PlaybackStatus() const
    {
        char* text = nullptr;
        std::string status;
        if (sd_bus_get_property_string(bus_, "org.mpris.MediaPlayer2.tolvo", "/org/mpris/MediaPlayer2",
                "org.mpris.MediaPlayer2.Player", "PlaybackStatus", nullptr, &text)
            >= 0)
            status = text;
        free(text);
        return status;
    }

private:
    sd_bus* bus_ = nullptr;
};

// A frame of the top of the window, grabbed from the X server.
struct Grab {
    int width = 0;
    int height = 0;
    int scale = 1;
    std::vector<uint8_t> rgb;

    // At logical coordinates; (0, 0, 0) outside.
    const uint8_t* At(int x, int y) const
    {
        static const uint8_t none[3] = {};
        const int px = x * scale + scale / 2;
        const int py = y * scale + scale / 2;
        if (px < 0 || py < 0 || px >= width || py >= height)
            return none;
        return &rgb[(static_cast<size_t>(py) * width + px) * 3];
    }
    // The status bar's band is dark grey over the list; its bars, texts and
    // icons are light.
    bool Light(int x, int y) const
    {
        const uint8_t* p = At(x, y);
        return p[0] > 170 && p[1] > 170 && p[2] > 170;
    }
    bool Dark(int x, int y) const
    {
        const uint8_t* p = At(x, y);
        return p[0] < 140 && p[1] < 140 && p[2] < 140;
    }
    bool Red(int x, int y) const
    {
        const uint8_t* p = At(x, y);
        return p[0] > 170 && p[1] < 90 && p[2] < 90;
    }
    bool Green(int x, int y) const
    {
        const uint8_t* p = At(x, y);
        return p[1] > 150 && p[0] < 90;
    }
    // Whether any pixel of the logical box [x0, x1) × [y0, y1) is light
    // (every device pixel of it is looked at).
    bool Ink(int x0, int y0, int x1, int y1) const { return RightmostInk(x0, y0, x1, y1) >= 0; }
    int RightmostInk(int x0, int y0, int x1, int y1) const
    {
        for (int px = x1 * scale - 1; px >= x0 * scale; --px)
            for (int py = y0 * scale; py < y1 * scale && py < height; ++py) {
                const uint8_t* p = &rgb[(static_cast<size_t>(py) * width + px) * 3];
                if (p[0] > 170 && p[1] > 170 && p[2] > 170)
                    return px / scale;
            }
        return -1;
    }
};

class PhoneRun : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        for (const char* tool : { "/usr/bin/Xvfb", "/usr/bin/ffmpeg", "/usr/bin/dbus-daemon", Python })
            ASSERT_TRUE(Tool(tool)) << tool << " is missing: scripts/install-deps.sh --test installs it";
        ASSERT_TRUE(fs::exists("/usr/lib/python3/dist-packages/dbusmock"))
            << "python3-dbusmock is missing: scripts/install-deps.sh --test installs it";
        ASSERT_FALSE(bus_.Address().empty()) << "no dbus-daemon";
        StartX();
        ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
        client_ = std::make_unique<Client>(bus_.Address());
        ASSERT_NE(client_->get(), nullptr);
        fs::create_directories(folders_.Config() / "tolvo");
        std::ofstream(folders_.Config() / "tolvo" / "settings.ini")
            << "[Software\\Drelm\\Tolvo]\nOffLCD=dword:" << OffLcdSeconds << "\n";
        const fs::path album = folders_.Music() / "Album";
        fs::create_directories(album);
        for (const char* track : { "01 Morning Light.mp3", "02 Harbour.mp3" })
            fs::copy_file(fs::path(TOLVO_BIN_DIR) / "demo" / track, album / track);
    }
    void TearDown() override
    {
        tolvo_.Stop();
        mocks_.clear();
        x_.Stop();
    }

    int Scale() const { return GetParam(); }
    int Width() const { return 240 * Scale(); }
    int Height() const { return 320 * Scale(); }
    std::string Log(const char* name) const { return (folders_.Root() / name).string(); }

    // Xvfb on a free display of the window's size, so the window fills it.
    void StartX()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string screen = std::to_string(Width()) + "x" + std::to_string(Height()) + "x24";
        x_ = Child({ "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp" },
            { "PATH=/usr/bin:/bin" }, Log("xvfb.log"));
        close(fds[1]);
        char c = 0;
        std::string number;
        while (x_.Started() && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }

    // A dbusmock template on the system bus, or a plain mock object on the
    // session bus; ready once its name is owned.
    void Mock(const std::vector<std::string>& args, const char* name)
    {
        std::vector<std::string> argv = { Python, "-m", "dbusmock" };
        argv.insert(argv.end(), args.begin(), args.end());
        mocks_.emplace_back(argv,
            std::vector<std::string> { "DBUS_SYSTEM_BUS_ADDRESS=" + bus_.Address(),
                "DBUS_SESSION_BUS_ADDRESS=" + bus_.Address(), "PATH=/usr/bin:/bin" },
            Log("mocks.log"));
        ASSERT_TRUE(WaitFor([&] { return client_->HasOwner(name); })) << name;
    }

    // The phone: a registered modem, a battery at 80 % on battery, logind,
    // Wi-Fi and a powered Bluetooth adapter, a screen saver.
    void StartPhoneServices()
    {
        Mock({ "--system", "--template", "ofono" }, "org.ofono");
        Mock({ "--system", "--template", "upower" }, "org.freedesktop.UPower");
        Mock({ "--system", "--template", "logind" }, "org.freedesktop.login1");
        Mock({ "--system", "--template", "networkmanager" }, "org.freedesktop.NetworkManager");
        Mock({ "--system", "--template", "bluez5" }, "org.bluez");
        Mock({ "--session", ScreenSaver, ScreenSaverPath, ScreenSaver }, ScreenSaver);
        ASSERT_TRUE(client_->Call(ScreenSaver, ScreenSaverPath, "org.freedesktop.DBus.Mock", "AddMethods", "sa(ssss)",
            ScreenSaver, 3, "SetActive", "b", "b", "ret = True", "SimulateUserActivity", "", "", "", "GetActive", "",
            "b", "ret = False"));
        SetBattery(80.0, UpowerDischarging);
        ASSERT_TRUE(client_->Call("org.bluez", "/", "org.bluez.Mock", "AddAdapter", "ss", "hci0", "tolvo-test"));
        SetStrength(80);
    }
    void SetBattery(double percent, uint32_t state)
    {
        ASSERT_TRUE(client_->Call("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock",
            "SetupDisplayDevice", "uuddddxxbsu", 2u, state, percent, 40.0, 50.0, 10.0, int64_t(3600), int64_t(0), 1,
            "battery", 1u));
    }
    void SetNetwork(const char* name, const char* type, auto value)
    {
        ASSERT_TRUE(client_->Call(
            "org.ofono", "/ril_0", "org.ofono.NetworkRegistration", "SetProperty", "sv", name, type, value));
    }
    void SetStrength(uint8_t percent) { SetNetwork("Strength", "y", percent); }

    void StartTolvo()
    {
        std::vector<std::string> env = folders_.Environment();
        env.insert(env.end(),
            { "DISPLAY=" + display_, "DBUS_SYSTEM_BUS_ADDRESS=" + bus_.Address(),
                "DBUS_SESSION_BUS_ADDRESS=" + bus_.Address(), "TOLVO_AUDIO=sim",
                "TOLVO_SCREEN=" + std::to_string(Width()) + "x" + std::to_string(Height()), "SDL_AUDIODRIVER=dummy",
                "PATH=/usr/bin:/bin" });
        for (char** e = environ; *e != nullptr; ++e) // keep the sanitizer settings of the run
            for (const char* prefix : { "ASAN_", "UBSAN_", "TSAN_" })
                if (std::string(*e).rfind(prefix, 0) == 0)
                    env.push_back(*e);
        tolvo_ = Child(
            { std::string(TOLVO_BIN_DIR) + "/tolvo", (folders_.Music() / "Album").string() }, env, Log("tolvo.log"));
        ASSERT_TRUE(tolvo_.Started());
        ASSERT_TRUE(WaitFor([&] { return client_->HasOwner("org.mpris.MediaPlayer2.tolvo"); }));
    }

    // The top of the window as the X server shows it now.
    Grab TakeGrab() const
    {
        Grab grab;
        grab.scale = Scale();
        grab.width = Width();
        grab.height = 16 * Scale();
        const std::string command = "ffmpeg -loglevel error -f x11grab -video_size " + std::to_string(grab.width) + "x"
            + std::to_string(grab.height) + " -i " + display_ + "+0,0 -frames:v 1 -f rawvideo -pix_fmt rgb24 -";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return grab;
        grab.rgb.resize(static_cast<size_t>(grab.width) * grab.height * 3);
        const size_t read = fread(grab.rgb.data(), 1, grab.rgb.size(), pipe);
        pclose(pipe);
        if (read != grab.rgb.size())
            grab.rgb.assign(grab.rgb.size(), 0);
        return grab;
    }
    // Waits until the status bar shows what `shows` looks for, once its band
    // has faded in (dark where nothing is drawn on it); the last frame is
    // kept for the failure's message.
    bool BarShows(const std::function<bool(const Grab&)>& shows)
    {
        return WaitFor([&] {
            last_ = TakeGrab();
            return last_.Dark(95, 15) && last_.Dark(165, 15) && shows(last_);
        });
    }
    void KeepFrame(const std::string& name) const
    {
        const char* folder = std::getenv("TOLVO_PHONE_SCREENS");
        if (!folder || !*folder)
            return;
        const std::string command = "ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(Width()) + "x"
            + std::to_string(16 * Scale()) + " -i " + display_ + "+0,0 -frames:v 1 " + folder + "/" + name + "-"
            + std::to_string(Width()) + "x" + std::to_string(Height()) + ".png";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    static constexpr char ScreenSaver[] = "org.freedesktop.ScreenSaver";
    static constexpr char ScreenSaverPath[] = "/org/freedesktop/ScreenSaver";
    static constexpr uint32_t UpowerCharging = 1;
    static constexpr uint32_t UpowerDischarging = 2;
    static constexpr int OffLcdSeconds = 2;
    // The logical places of the bar (a 240-unit-wide design).
    static constexpr int BatteryBarX = 240 - 19;
    static constexpr int BatteryIconX = 240 - 22;

    XdgFolders folders_ { "phone_test" };
    PrivateBus bus_ { "phone_test_bus" };
    Child x_;
    std::string display_;
    std::unique_ptr<Client> client_;
    std::vector<Child> mocks_;
    Child tolvo_;
    Grab last_;
};

// Bar i of the signal spans x 4i..4i+2; sampled low, where every bar is.
bool Bars(const Grab& g, int count)
{
    for (int i = 0; i < 5; ++i)
        if (g.Light(4 * i + 1, 12) != (i < count))
            return false;
    return true;
}

// The Bluetooth icon (15 wide) and the Wi-Fi icon (22 wide) right to left
// from the battery's bar, 2 apart; looked for left of the battery's outline.
bool Icons(const Grab& g, bool bluetooth, bool wifi)
{
    constexpr int right = 240 - 19;
    constexpr int edge = 240 - 23;
    if (bluetooth && wifi)
        return g.Ink(right - 17, 0, edge, 16) && g.Ink(right - 41, 0, right - 19, 16) && !g.Ink(170, 0, right - 42, 16);
    if (wifi)
        return g.Ink(right - 24, 0, edge, 16) && !g.Ink(170, 0, right - 25, 16);
    if (bluetooth)
        return g.Ink(right - 17, 0, edge, 16) && !g.Ink(170, 0, right - 18, 16);
    return !g.Ink(170, 0, edge, 16);
}

TEST_P(PhoneRun, TheStatusBarShowsThePhoneAndTheProgramLetsItSleep)
{
    StartPhoneServices();
    StartTolvo();

    // The operator's name right of four bars (80 %), the battery at 80 %
    // (a long light fill in its outline), Bluetooth and Wi-Fi.
    ASSERT_TRUE(BarShows([](const Grab& g) {
        return Bars(g, 4) && g.Ink(21, 1, 100, 15) && g.Ink(BatteryIconX, 0, 240, 16) && g.Light(BatteryBarX + 8, 8)
            && Icons(g, true, true);
    }));
    const int nameEnd = last_.RightmostInk(21, 1, 100, 15);
    KeepFrame("status-bar-phone");

    // Another operator with a longer name, a weaker signal.
    SetNetwork("Name", "s", "Tolvo Mobile Net");
    SetStrength(40);
    ASSERT_TRUE(
        BarShows([nameEnd](const Grab& g) { return Bars(g, 2) && g.RightmostInk(21, 1, 100, 15) > nameEnd + 10; }));

    // Flight mode: the text moves to x 1 and the bars go; back online they return.
    ASSERT_TRUE(client_->Call("org.ofono", "/ril_0", "org.ofono.Modem", "SetProperty", "sv", "Online", "b", 0));
    ASSERT_TRUE(BarShows([](const Grab& g) { return g.Dark(0, 12) && g.Dark(0, 11) && g.Ink(1, 1, 20, 15); }));
    ASSERT_TRUE(client_->Call("org.ofono", "/ril_0", "org.ofono.Modem", "SetProperty", "sv", "Online", "b", 1));
    ASSERT_TRUE(BarShows([](const Grab& g) { return Bars(g, 2); }));

    // The battery runs low: a short red fill; on the charger it is green.
    SetBattery(15.0, UpowerDischarging);
    ASSERT_TRUE(BarShows([](const Grab& g) { return g.Red(BatteryBarX + 1, 8) && !g.Light(BatteryBarX + 8, 8); }));
    SetBattery(16.0, UpowerCharging);
    ASSERT_TRUE(BarShows([](const Grab& g) { return g.Green(BatteryBarX + 1, 8); }));

    // Bluetooth off, then Wi-Fi off.
    ASSERT_TRUE(client_->Call("org.bluez", "/org/bluez/hci0", "org.freedesktop.DBus.Properties", "Set", "ssv",
        "org.bluez.Adapter1", "Powered", "b", 0));
    ASSERT_TRUE(BarShows([](const Grab& g) { return Icons(g, false, true); }));
    ASSERT_TRUE(client_->Call("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
        "org.freedesktop.DBus.Mock", "SetProperty", "sssv", "/org/freedesktop/NetworkManager",
        "org.freedesktop.NetworkManager", "WirelessEnabled", "b", 0));
    ASSERT_TRUE(BarShows([](const Grab& g) { return Icons(g, false, false); }));

    // Nothing plays: the system may sleep. Playing holds it awake, on battery
    // the display goes off OffLCD seconds later and stays off.
    SetBattery(60.0, UpowerDischarging);
    EXPECT_EQ(client_->TolvoInhibitors(), 0);
    ASSERT_TRUE(client_->Call(
        "org.mpris.MediaPlayer2.tolvo", "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "PlayPause", ""));
    ASSERT_TRUE(WaitFor([&] { return client_->PlaybackStatus() == "Playing" && client_->TolvoInhibitors() == 1; }));
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<std::string> calls = client_->MockCalls(ScreenSaver, ScreenSaverPath);
        return std::find(calls.begin(), calls.end(), "SetActive(true)") != calls.end();
    }));

    // A call pauses the music and lets the system sleep; 3 s after it ends
    // the music plays again.
    ASSERT_TRUE(client_->Call("org.ofono", "/ril_0", "org.ofono.VoiceCallManager", "Dial", "ss", "5550100", ""));
    ASSERT_TRUE(WaitFor([&] { return client_->PlaybackStatus() == "Paused" && client_->TolvoInhibitors() == 0; }));
    // The call ends as oFono tells it: the call's state, then its removal
    // (the template's own Hangup drops the object before it can say so).
    ASSERT_TRUE(client_->Call("org.ofono", "/ril_0/voicecall01", "org.freedesktop.DBus.Mock", "EmitSignal", "sssav",
        "org.ofono.VoiceCall", "PropertyChanged", "sv", 2, "s", "State", "s", "disconnected"));
    ASSERT_TRUE(client_->Call("org.ofono", "/ril_0/voicecall01", "org.ofono.VoiceCall", "Hangup", ""));
    ASSERT_TRUE(WaitFor([&] { return client_->PlaybackStatus() == "Playing" && client_->TolvoInhibitors() == 1; }));

    // Paused by the user: the inhibitor goes at once.
    ASSERT_TRUE(client_->Call(
        "org.mpris.MediaPlayer2.tolvo", "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Pause", ""));
    ASSERT_TRUE(WaitFor([&] { return client_->PlaybackStatus() == "Paused" && client_->TolvoInhibitors() == 0; }));

    // The screen saver was switched on and never told the user was active.
    const std::vector<std::string> calls = client_->MockCalls(ScreenSaver, ScreenSaverPath);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SimulateUserActivity"), 0);

    ASSERT_TRUE(
        client_->Call("org.mpris.MediaPlayer2.tolvo", "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2", "Quit", ""));
    EXPECT_EQ(tolvo_.Wait(), 0);
}

// ModemManager, built from dbusmock's plain objects to its documented
// interfaces: its operator and signal on the bar, its flight mode, and an
// incoming call that pauses the music until 3 s after it ended.
TEST_P(PhoneRun, ModemManagerGivesTheOperatorAndItsCallsPauseTheMusic)
{
    constexpr char Mm[] = "org.freedesktop.ModemManager1";
    constexpr char MmPath[] = "/org/freedesktop/ModemManager1";
    constexpr char Modem[] = "/org/freedesktop/ModemManager1/Modem/0";
    constexpr char Call[] = "/org/freedesktop/ModemManager1/Modem/0/Call/1";
    Mock({ "--system", "--is-object-manager", Mm, MmPath, Mm }, Mm);
    ASSERT_TRUE(client_->Call(Mm, MmPath, "org.freedesktop.DBus.Mock", "AddObject", "ssa{sv}a(ssss)", Modem,
        "org.freedesktop.ModemManager1.Modem", 2, "SignalQuality", "(ub)", 60u, 1, "PowerState", "u", 3u, 0));
    ASSERT_TRUE(client_->Call(Mm, Modem, "org.freedesktop.DBus.Mock", "AddProperties", "sa{sv}",
        "org.freedesktop.ModemManager1.Modem.Modem3gpp", 2, "OperatorName", "s", "Tolvo MM", "RegistrationState", "u",
        1u));
    ASSERT_TRUE(client_->Call(Mm, Modem, "org.freedesktop.DBus.Mock", "AddProperties", "sa{sv}",
        "org.freedesktop.ModemManager1.Modem.Voice", 1, "Calls", "ao", 0));
    StartTolvo();
    ASSERT_TRUE(BarShows([](const Grab& g) { return Bars(g, 3) && g.Ink(21, 1, 100, 15); }));

    ASSERT_TRUE(client_->Call(Mm, Modem, "org.freedesktop.DBus.Properties", "Set", "ssv",
        "org.freedesktop.ModemManager1.Modem", "PowerState", "u", 2u)); // low power: flight mode
    ASSERT_TRUE(BarShows([](const Grab& g) { return g.Dark(0, 12) && g.Ink(1, 1, 20, 15); }));

    ASSERT_TRUE(client_->Call(
        "org.mpris.MediaPlayer2.tolvo", "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "PlayPause", ""));
    ASSERT_TRUE(WaitFor([&] { return client_->PlaybackStatus() == "Playing"; }));
    ASSERT_TRUE(client_->Call(Mm, MmPath, "org.freedesktop.DBus.Mock", "AddObject", "ssa{sv}a(ssss)", Call,
        "org.freedesktop.ModemManager1.Call", 2, "State", "i", 3, "Direction", "i", 1, 0)); // ringing in
    ASSERT_TRUE(client_->Call(Mm, Modem, "org.freedesktop.DBus.Mock", "EmitSignal", "sssav",
        "org.freedesktop.ModemManager1.Modem.Voice", "CallAdded", "o", 1, "o", Call));
    ASSERT_TRUE(WaitFor([&] { return client_->PlaybackStatus() == "Paused"; }));
    ASSERT_TRUE(client_->Call(Mm, Call, "org.freedesktop.DBus.Mock", "EmitSignal", "sssav",
        "org.freedesktop.ModemManager1.Call", "StateChanged", "iiu", 3, "i", 3, "i", 7, "u", 0u)); // terminated
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return client_->PlaybackStatus() == "Playing"; }));
    EXPECT_GE(std::chrono::steady_clock::now() - ended, std::chrono::milliseconds(2900));
    ASSERT_TRUE(
        client_->Call("org.mpris.MediaPlayer2.tolvo", "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2", "Quit", ""));
    EXPECT_EQ(tolvo_.Wait(), 0);
}

// A desktop with none of the services: no operator, no bars, no battery;
// the program plays and quits as ever.
TEST_P(PhoneRun, ADesktopWithoutServicesShowsNoPhone)
{
    StartTolvo();
    ASSERT_TRUE(BarShows([](const Grab& g) { return g.Ink(100, 0, 140, 16); })); // the clock is there
    EXPECT_FALSE(last_.Ink(0, 0, 100, 16)) << "operator or bars";
    EXPECT_FALSE(last_.Ink(140, 0, 240, 16)) << "battery or icons";
    KeepFrame("status-bar-desktop");
    ASSERT_TRUE(client_->Call(
        "org.mpris.MediaPlayer2.tolvo", "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "PlayPause", ""));
    ASSERT_TRUE(WaitFor([&] { return client_->PlaybackStatus() == "Playing"; }));
    ASSERT_TRUE(
        client_->Call("org.mpris.MediaPlayer2.tolvo", "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2", "Quit", ""));
    EXPECT_EQ(tolvo_.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, PhoneRun, ::testing::Values(1, 2), [](const ::testing::TestParamInfo<int>& scale) {
    return scale.param == 1 ? std::string("At240x320") : std::string("At480x640");
});

} // namespace
