// The window procedure: every message, key and timer of the main window,
// and the wiring of the now-playing screen, navigation and touch.

#include "app/Application.h"

#include "app/Settings.h"
#include "audio/WaveOutput.h"
#include "device/DeviceMessages.h"
#include "graphics/Blit.h"
#include "platform/ControlSocket.h"
#include "platform/Keys.h"
#include "platform/Log.h"
#include "platform/Unicode.h"
#include "ui/ProgramState.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <thread>

namespace tolvo {

namespace {

// The main window's timers share one table of ids: a clash would hand one
// timer's ticks to the other's case below.
constexpr bool AllDistinct(std::initializer_list<uint32_t> ids)
{
    for (auto a = ids.begin(); a != ids.end(); ++a)
        for (auto b = a + 1; b != ids.end(); ++b)
            if (*a == *b)
                return false;
    return true;
}
static_assert(
    AllDistinct({ AnimationTimer, QuitTimer, ClockTimer, ShowTimer, PositionTimer, NoticeTimer, KeepAwakeTimer,
        BatteryLcdOffTimer, AcLcdOffTimer, LineResetTimer, ResumeAfterCallTimer, LineRetryTimer }),
    "two timers of the main window share an id");

bool Debug() { return ProgramSettings().DebugOn != 0; }

} // namespace

void Application::CreatePlayingScreens()
{
    const Settings& settings = ProgramSettings();
    NowPlayingHooks panelHooks;
    panelHooks.now = [this] { return clock_.NowMs(); };
    panelHooks.motionStarted = [this] { StartMotion(); };
    nowPlaying_ = std::make_unique<NowPlayingScreen>(NowPlayingScreen::Context {
        display_, Program().Metrics, skin_, layout_, screens_->library, std::move(panelHooks) });
    PlaybackView& view = nowPlaying_->view;
    view.volume = settings.MusicVolume & 0xFF;
    view.repeatAlbum = settings.RepeatAlbum != 0;
    view.playShuffle = settings.PlayShuffle != 0;

    NavigationHooks navigationHooks;
    navigationHooks.positionTimer = [this](bool run) {
        if (run)
            loop_.SetTimer(MainWindow(), PositionTimer, PositionPeriodMs);
        else
            loop_.KillTimer(MainWindow(), PositionTimer);
    };
    navigationHooks.noticeTimer = [this](bool run) {
        if (run)
            loop_.SetTimer(MainWindow(), NoticeTimer, NoticeMs);
        else
            loop_.KillTimer(MainWindow(), NoticeTimer);
    };
    navigationHooks.problem = [](const std::u16string& text) {
        // A file's name reaches the terminal as text, never as control codes.
        std::u16string shown = ShownText(text);
        std::replace_if(
            shown.begin(), shown.end(), [](char16_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }, u'?');
        std::fprintf(stderr, "tolvo: %s\n", ToUtf8(shown).c_str());
    };
    navigationHooks.stopMotion = [this] {
        if (touch_)
            touch_->StopMotion();
    };
    navigationHooks.lastFolder = [this](std::u16string_view folder) { WriteLastFolder(registry_, folder); };
    navigation_ = std::make_unique<Navigation>(Navigation::Context { *screens_, *nowPlaying_, mainPlayer_.get(),
        tagReader_.get(), MainWindow(), std::move(navigationHooks), Debug() });

    TouchHooks touchHooks;
    touchHooks.now = [this] { return clock_.NowMs(); };
    touchHooks.requestQuit = [this] { RequestQuit(); };
    touchHooks.storeSetting = [this](std::u16string_view name, uint32_t value) { StoreSetting(name, value); };
    device_.SetPlayPause([this] { TogglePlayPause(); }); // a call pauses and resumes through it
    touch_ = std::make_unique<TouchInput>(TouchInput::Context { *screens_, *nowPlaying_, *navigation_,
        Program().Metrics, layout_, skin_, mainPlayer_.get(), std::move(touchHooks) });
}

void Application::StoreSetting(std::u16string_view name, uint32_t value)
{
    Settings& settings = ProgramSettings();
    if (name == u"MusicVolume")
        settings.MusicVolume = value;
    else if (name == u"RepeatAlbum")
        settings.RepeatAlbum = static_cast<uint8_t>(value);
    else if (name == u"PlayShuffle")
        settings.PlayShuffle = static_cast<uint8_t>(value);
    if (mainPlayer_)
        mainPlayer_->SetReplayGainMode(EffectiveReplayGainMode(settings)); // from the next track on
    WriteSettingDword(registry_, name, value);
}

// ---- Timers ----------------------------------------------------------------

// The timer starts at the step's period; the frames decide whether motion
// needs the display's rate.
void Application::StartAnimationTimer()
{
    framePeriodMs_ = AnimationPeriodMs;
    loop_.SetTimer(MainWindow(), AnimationTimer, AnimationPeriodMs);
}

void Application::RequestQuit()
{
    if (touch_)
        touch_->ClearDrag();
    keyInputBlocked_ = true;
    loop_.SetTimer(MainWindow(), QuitTimer, 0);
}

// Before the first track the album shown starts from its first track.
void Application::TogglePlayPause()
{
    if (navigation_ && mainPlayer_)
        navigation_->TogglePlayPause();
}

// While the drawing timer rests, a timer whose work changes the picture
// (the time texts, the clock, a call's pause) draws that one frame instead
// of waking the frame cycle: a playing or paused screen then costs a frame
// a second, not fifteen.
void Application::ComposeOnce()
{
    if (animationResting_ && !display_.Suspended())
        ComposeScreens();
}

// The position timer changes the picture only where the time texts show; a
// new track wakes the frame cycle with the player's own message.
bool Application::PlayingTimesShown()
{
    return screens_ && nowPlaying_ && screens_->state == ScreenState::NowPlaying && nowPlaying_->TimesShown();
}

void Application::OnTimer(uint32_t id)
{
    switch (id) {
    case AnimationTimer:
        OnAnimationTick();
        break;
    case QuitTimer:
        loop_.KillTimer(MainWindow(), QuitTimer);
        PostMessage(MainWindow(), WM_CLOSE, 0, 0);
        break;
    case ClockTimer:
        if (RefreshStatusClock())
            ComposeOnce();
        break;
    case ShowTimer:
        ShowFirstFrame();
        break;
    case PositionTimer:
        if (navigation_)
            navigation_->CheckPosition();
        if (PlayingTimesShown())
            ComposeOnce();
        break;
    case NoticeTimer:
        if (navigation_)
            navigation_->HideNotice();
        ComposeOnce();
        break;
    default: // keep-awake, LCD-off, the telephony timers
        if (device_.OnTimer(id))
            ComposeOnce();
        break;
    }
}

// ---- Keys ------------------------------------------------------------------

void Application::StepVolume(int32_t step)
{
    if (!mainPlayer_)
        return;
    const int32_t volume = std::clamp(mainPlayer_->GetVolume() + step, 0, MaxVolume);
    mainPlayer_->SetVolume(volume);
    if (nowPlaying_)
        nowPlaying_->view.volume = static_cast<uint32_t>(volume);
    StoreSetting(u"MusicVolume", static_cast<uint32_t>(volume));
}

// Back: the now-playing screen slides back to the album, the album screen
// goes up to the folders, the folder screen one folder up.
void Application::GoBack()
{
    if (!screens_ || screens_->quitDialog == QuitDialogShown) {
        if (screens_)
            screens_->quitDialog = 0;
        return;
    }
    switch (screens_->state) {
    case ScreenState::NowPlaying:
        touch_->StopMotion();
        screens_->BackFromNowPlaying();
        break;
    case ScreenState::Album:
        screens_->LeaveAlbum();
        break;
    case ScreenState::Folders:
        screens_->GoUp();
        break;
    }
}

void Application::OnKeyDown(uint32_t key)
{
    if (!screens_ || !touch_)
        return;
    const ScreenState state = screens_->state;
    const bool playing = state == ScreenState::NowPlaying;
    MusicLibrary& library = screens_->library;
    switch (key) {
    case VK_F6:
        StepVolume(VolumeKeyStep);
        return;
    case VK_F7:
        StepVolume(-VolumeKeyStep);
        return;
    case VK_F4:
        if (Debug()) {
            Shutdown();
            loop_.PostQuitMessage(0);
        } else {
            display_.Suspend();
            backend_.ShowWindow(ShowCommand::Minimize);
        }
        return;
    case VK_F3:
        if (Debug()) {
            display_.Suspend();
            backend_.ShowWindow(ShowCommand::Minimize);
        }
        return;
    case VK_UP:
        if (state == ScreenState::Album && !keyInputBlocked_ && library.ScrollOffset < 0) {
            keyScroll_ = true;
            touch_->ScrollBrowseList(-KeyScrollStep);
        } else if (playing && nowPlaying_->trackListOffset < 0) {
            keyScroll_ = true;
            touch_->ScrollTrackList(-KeyScrollStep);
        }
        return;
    case VK_DOWN:
        if (state == ScreenState::Album && !keyInputBlocked_ && library.ScrollOffset >= library.ScrollLimit) {
            keyScroll_ = true;
            touch_->ScrollBrowseList(KeyScrollStep);
        } else if (playing && nowPlaying_->trackListOffset >= library.TrackListLimit) {
            keyScroll_ = true;
            touch_->ScrollTrackList(KeyScrollStep);
        }
        return;
    case VK_LEFT:
        if (playing)
            navigation_->PreviousTrack();
        return;
    case VK_RIGHT:
        if (playing)
            navigation_->Next();
        return;
    case VK_RETURN:
        if (playing)
            TogglePlayPause();
        return;
    case VK_F1:
        if (playing)
            navigation_->PreviousAlbum();
        return;
    case VK_F2:
        if (playing)
            navigation_->NextAlbum();
        return;
    case VK_SPACE: // a desktop's play/pause, on every screen (before the first track: the album shown)
        TogglePlayPause();
        return;
    case VK_MEDIA_STOP:
        if (mainPlayer_ && mainPlayer_->GetState() == PlayerState::Playing)
            TogglePlayPause();
        return;
    case VK_BACK:
    case VK_ESCAPE:
        GoBack();
        return;
    default:
        return;
    }
}

void Application::OnKeyUp(uint32_t key)
{
    if (key == VK_APP3) {
        if (lcdOffByKey_) {
            lcdOffByKey_ = false;
            return;
        }
        if (DeviceIntegration* device = device_.Device())
            device->Power().SwitchDisplay(true);
        lcdOffByKey_ = true;
        return;
    }
    DeviceIntegration* device = device_.Device();
    if (device == nullptr || !device->Power().LcdOff())
        lcdOffByKey_ = false;
    if (keyScroll_) {
        if (touch_)
            touch_->ClearDrag();
        keyScroll_ = false;
    }
}

void Application::OnCommand(uintptr_t command)
{
    if (Debug())
        Log(u"WM_COMMAND %d", static_cast<int32_t>(command));
    if (!navigation_)
        return;
    switch (command) {
    case CommandPlayPause:
        TogglePlayPause();
        break;
    case CommandNext:
        navigation_->Next();
        break;
    case CommandPrevious:
        navigation_->PreviousTrack();
        break;
    default:
        break;
    }
}

// ---- Touch -----------------------------------------------------------------

// The backends give window pixels (on a turned panel's whole screen, in the
// panel's orientation); touch works in logical units of the screen the user sees.
void Application::OnPointer(uint32_t message, const PointerMessage& pointer)
{
    if (!touch_)
        return;
    int32_t px = pointer.x;
    int32_t py = pointer.y;
    if (DisplayBackend* backend = display_.Backend())
        ScreenPointOfFrame(backend->InputAngle(), display_.FrameWidth(), display_.FrameHeight(), px, py);
    const int32_t scale = std::max<int32_t>(1, Program().Metrics.PixelScale);
    const int32_t x = px / scale;
    const int32_t y = py / scale;
    switch (message) {
    case WM_LBUTTONDOWN:
        touch_->OnPress(x, y);
        break;
    case WM_MOUSEMOVE:
        touch_->OnMove(x, y);
        break;
    case WM_LBUTTONUP: // the device integration has restarted the LCD-off countdown
        touch_->OnRelease(x, y);
        break;
    default:
        break;
    }
}

// ---- Focus and the display -------------------------------------------------

void Application::OnSetFocus()
{
    if (Debug())
        Log(u"WM_SETFOCUS %d", static_cast<int32_t>(Program().FirstShowPending.load()));
    if (Program().FirstShowPending.load(std::memory_order_relaxed) != 0)
        return;
    display_.Resume();
    backend_.ShowWindow(ShowCommand::Show);
    backend_.SetForeground();
    RefreshStatusClock();
    loop_.SetTimer(MainWindow(), ShowTimer, ShowAgainDelayMs);
}

// The window in the background draws nothing; playback goes on. A device's
// full screen gives way; a desktop window stays where the user left it.
void Application::OnKillFocus()
{
    if (Debug())
        Log(u"WM_KILLFOCUS");
    display_.Suspend();
    StopAllTimers();
    if (mode_.fullScreen)
        backend_.ShowWindow(ShowCommand::Minimize);
}

// The display was turned, resized or moved: the program follows it and goes
// on where it was (FollowDisplay).
void Application::OnDisplayReset()
{
    if (Debug())
        Log(u"WM_KILLFOCUS: Angle=%d", Program().Metrics.DisplayAngle);
    FollowDisplay();
}

namespace {

// Messages that may change the picture start the drawing timer. Timers draw
// what they change themselves (ComposeOnce); the player's peak levels and
// stream titles, posted many times a second while music plays, change
// nothing on screen but a new title, which draws its one frame.
bool WakesTheScreen(uint32_t message)
{
    return message != WM_TIMER && message != WM_PLAYER_LEVELS && message != WM_PLAYER_STREAMTITLE;
}

} // namespace

intptr_t Application::WindowProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    (void)window;
    if (WakesTheScreen(message))
        WakeAnimation();
    // Power, calls and phone status take their messages (the status bar then
    // shows what they changed); input passes on.
    if (message != WM_TIMER && device_.OnMessage(message, wParam, lParam)) {
        ShowDeviceStatus();
        return 0;
    }
    switch (message) {
    case WM_CLOSE:
    case WM_DESTROY:
        Shutdown();
        loop_.PostQuitMessage(0);
        return 0;
    case WM_SETFOCUS:
        OnSetFocus();
        return 0;
    case WM_KILLFOCUS:
        OnKillFocus();
        return 0;
    case WM_SHOWWINDOW: // a second instance asks us to come forward
        backend_.ShowWindow(ShowCommand::Show);
        backend_.SetForeground();
        return 0;
    case WM_PAINT: // the window lost its picture: show the last frame again
        display_.Repaint();
        return 0;
    case WM_SETTINGCHANGE:
        if (SettingChangeMessage::Unpack(wParam, lParam).IsDisplayReset())
            OnDisplayReset();
        return 0;
    case WM_TIMER:
        OnTimer(TimerMessage::Unpack(wParam, lParam).id);
        return 0;
    case WM_KEYDOWN:
        OnKeyDown(KeyMessage::Unpack(wParam, lParam).key);
        return 0;
    case WM_KEYUP:
        OnKeyUp(KeyMessage::Unpack(wParam, lParam).key);
        return 0;
    case WM_COMMAND:
        OnCommand(CommandMessage::Unpack(wParam, lParam).command);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
        OnPointer(message, PointerMessage::Unpack(wParam, lParam));
        return 0;
    case WM_MOUSEWHEEL:
        if (touch_)
            touch_->Wheel(-WheelMessage::Unpack(wParam, lParam).turn * KeyScrollStep / WheelNotch);
        return 0;
    case WM_PLAYER_STATE:
        if (navigation_)
            navigation_->OnPlayerState(PlayerStateMessage::Unpack(wParam, lParam));
        return 0;
    case WM_PLAYER_STREAMTITLE:
        if (navigation_ && navigation_->OnStreamTitle() && screens_ && screens_->state == ScreenState::NowPlaying)
            ComposeOnce();
        return 0;
    case WM_NAVIGATION_SKIP:
        if (navigation_)
            navigation_->SkipUnplayable(NavigationSkipMessage::Unpack(wParam, lParam));
        return 0;
    default:
        return 0;
    }
}

} // namespace tolvo
