#include "app/Application.h"

#include "app/Signals.h"
#include "platform/Display.h"
#include "platform/HeadlessBackend.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ProgramState.h"
#include "platform/SdlBackend.h"
#include "platform/Settings.h"
#include "platform/SystemInfo.h"
#include "platform/Types.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

namespace tolvo {

namespace {

constexpr int DeviceWidth = 480;
constexpr int DeviceHeight = 640;

// How long a second instance keeps trying to reach a first one that holds
// the lock but is still starting (it binds its socket right after its window).
constexpr int ShowAttempts = 50;
constexpr auto ShowRetryDelay = std::chrono::milliseconds(100);

std::string_view Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

bool HasDesktop() { return !Env("DISPLAY").empty() || !Env("WAYLAND_DISPLAY").empty(); }

void BringRunningInstanceForward(const std::string& socketPath)
{
    const ControlRecord show[] = { { WM_SHOWWINDOW, 1, 0 } };
    for (int attempt = 0; attempt < ShowAttempts; ++attempt) {
        if (SendControlRecords(socketPath, show))
            return;
        std::this_thread::sleep_for(ShowRetryDelay);
    }
}

std::unique_ptr<LoopBackend> CreateLoopBackend()
{
    if (Env("TOLVO_VIDEO") == "memory")
        return std::make_unique<HeadlessBackend>();
    auto sdl = std::make_unique<SdlBackend>();
    if (!sdl->Started()) {
        std::fprintf(stderr, "tolvo: cannot start the video system: %s\n", SDL_GetError());
        return nullptr;
    }
    return sdl;
}

} // namespace

DisplayMode ReadDisplayMode(bool fullScreenRequested)
{
    DisplayMode mode;
    int32_t width = 0;
    int32_t height = 0;
    if (ParseScreenSize(Env("TOLVO_SCREEN"), width, height)) {
        mode.ScreenWidth = width;
        mode.ScreenHeight = height;
    } else {
        mode.ScreenWidth = DeviceWidth;
        mode.ScreenHeight = DeviceHeight;
        mode.fullScreen = !HasDesktop();
    }
    mode.fullScreen = mode.fullScreen || fullScreenRequested || Env("TOLVO_FULLSCREEN") == "1";
    mode.DisplayAngle = ParseDisplayAngle(Env("TOLVO_ROTATION"));
    if (mode.DisplayAngle == Angle90 || mode.DisplayAngle == Angle270)
        std::swap(mode.ScreenWidth, mode.ScreenHeight);
    return mode;
}

void SplitStartFolder(std::u16string& browsePath, std::u16string& albumPath, std::u16string& returnPath)
{
    if (browsePath.empty() || browsePath[0] != u'\\') {
        browsePath.insert(browsePath.begin(), u'\\');
        if (browsePath.size() > static_cast<size_t>(MaxPath - 1))
            browsePath.resize(MaxPath - 1);
    }
    AssignPath(albumPath, browsePath);
    const size_t slash = browsePath.rfind(u'\\');
    browsePath.resize(slash == 0 ? 1 : slash);
    AssignPath(returnPath, browsePath);
}

Application::Application(LoopBackend& backend, Clock& clock, Registry& registry, ProgramFiles files)
    : backend_(backend)
    , registry_(registry)
    , files_(std::move(files))
    , loop_(backend, clock)
{
}

Application::~Application() { Shutdown(); }

bool Application::InitInstance(const Options& options)
{
    mode_ = ReadDisplayMode(options.fullScreen); // step 3
    DisplayMetrics& metrics = Program().Metrics;
    metrics.ScreenWidth = mode_.ScreenWidth;
    metrics.ScreenHeight = mode_.ScreenHeight;
    metrics.DisplayAngle = mode_.DisplayAngle;
    if (!CreateMainWindow())                     // step 4
        return false;
    StartControlSocket();
    LoadProgramSettings(); // step 5: DebugOn is known from here on
    LogStartBanner();      // steps 6 to 8
    // Step 9 (the display output) comes with the display.
    backend_.SetCursor(CursorKind::Wait); // step 10
    // Step 11: FillDisplayMetrics with the display output's frame, once the
    // display comes.
    SetStartFolder(options); // steps 12 to 14
    // Steps 15 to 23 (skin, language, layout, status, album list) come with
    // their subsystems.
    backend_.SetCursor(CursorKind::Arrow); // step 24
    // Step 25 (the two players) and the power and phone set-up of step 26
    // come with their subsystems.
    loop_.SetTimer(MainWindow(), ShowTimer, 0); // step 26: the first full draw follows at once
    return true;
}

bool Application::CreateMainWindow()
{
    WindowOptions options;
    options.title = std::u16string(WindowTitle);
    options.width = mode_.ScreenWidth;
    options.height = mode_.ScreenHeight;
    options.fullScreen = mode_.fullScreen;
    const WindowHandle window = loop_.CreateWindow(options, [this](WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
        return WindowProcedure(w, m, wp, lp);
    });
    Program().MainWindow = window;
    return window != NoWindow;
}

void Application::StartControlSocket()
{
    if (!files_.controlSocketPath.empty() && control_.Start(files_.controlSocketPath, MainWindow()))
        return;
    Log(u"control socket unavailable: %s", FromUtf8(files_.controlSocketPath));
}

void Application::LoadProgramSettings()
{
    if (!files_.registryPath.empty())
        OpenSettingsFile(registry_, files_.registryPath);
    InstallSystemProviders(registry_);
    LoadSettings(registry_, ProgramSettings(), Program().BrowsePath);
}

void Application::LogStartBanner()
{
    Log(u"%s", VersionBanner);
    Log(u"%s", FromUtf8(OemText()));
    if (ProgramSettings().DebugOn)
        Log(u"sysWidth=%d sysHeight=%d A=%d", mode_.ScreenWidth, mode_.ScreenHeight, mode_.DisplayAngle);
}

void Application::SetStartFolder(const Options& options)
{
    ProgramState& program = Program();
    if (!options.folder.empty())
        AssignPath(program.BrowsePath, options.folder);
    if (ProgramSettings().DebugOn)
        Log(u"<%s>", program.BrowsePath);
    SplitStartFolder(program.BrowsePath, program.AlbumPath, program.ReturnPath);
}

int Application::Run() { return loop_.Run(); }

void Application::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    loop_.KillTimer(MainWindow(), ShowTimer);
    // The other timers, the power requests, the telephony lines and the
    // display output are given back here by their subsystems.
    control_.Stop();
}

intptr_t Application::WindowProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    (void)lParam;
    switch (message) {
    case WM_CLOSE:
    case WM_DESTROY:
        Shutdown();
        loop_.PostQuitMessage(0);
        return 0;
    case WM_SHOWWINDOW: // a second instance asks us to come forward
        backend_.ShowWindow(ShowCommand::Show);
        backend_.SetForeground();
        return 0;
    case WM_TIMER:
        if (wParam == ShowTimer) {
            loop_.KillTimer(window, ShowTimer);
            Program().FirstShowPending.store(0, std::memory_order_relaxed);
        }
        return 0;
    default:
        return 0;
    }
}

int RunPlayer(const Options& options)
{
    BlockQuitSignals();
    if (const std::string_view root = Env("TOLVO_ROOT"); !root.empty())
        SetPathRoot(std::string(root));

    // Step 1: one player per user. A second one brings the first forward and
    // leaves, before it opens (and could truncate) the log.
    InstanceLock instance;
    if (!instance.Acquire(InstanceLockPath()) && instance.HeldElsewhere()) {
        BringRunningInstanceForward(ControlSocketPath());
        return 0;
    }

    LogSession log(DefaultLogPath());
    if (!instance.Held())
        Log(u"single-instance lock unavailable: %s", FromUtf8(InstanceLockPath()));
    std::unique_ptr<LoopBackend> backend = CreateLoopBackend();
    if (!backend)
        return 1;
    Application application(*backend, SystemClock(), SystemRegistry(),
        ProgramFiles { DefaultRegistryPath(), instance.Held() ? ControlSocketPath() : std::string() });
    int exitCode = 1;
    if (application.InitInstance(options)) {
        QuitSignalWatcher signals;
        signals.Start(application.MainWindow());
        exitCode = application.Run();
    }
    Program().QuitRequested.store(1, std::memory_order_relaxed); // step 28
    application.Shutdown();
    SystemRegistry().Flush();
    return exitCode;
}

} // namespace tolvo
