/*
 * Turns SDL's events into the program's own window messages and carries out its window, cursor and
 * message-box requests through SDL. WaitEvents sleeps until SDL has an event, then empties the
 * queue through Handle, which tries the finger translation first and the general one second and
 * posts whatever message results. The translators and key maps are free functions that work from
 * their arguments, while SdlBackend holds the window, the cursors and the finger being followed.
 * The video subsystem must have started before a window can be made, and Wake ends a wait by
 * pushing an event of a type registered at start.
 */
#include "platform/sdl/SdlBackend.h"

#include "platform/Keys.h"
#include "platform/Paths.h"
#include "platform/sdl/DisplaySdl.h"
#include "platform/sdl/SdlEvents.h"

#include <algorithm>
#include <cstdio>

namespace tolvo {

// Gives the virtual-key code for an SDL key, or 0 for a key with no mapping, which
// TranslateSdlEvent drops. Media keys that stand for commands go through MapSdlMediaKey, which is
// asked first.
uint32_t MapSdlKey(SDL_Keycode key)
{
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return VK_RETURN;
    case SDLK_LEFT:
        return VK_LEFT;
    case SDLK_UP:
        return VK_UP;
    case SDLK_RIGHT:
        return VK_RIGHT;
    case SDLK_DOWN:
        return VK_DOWN;
    case SDLK_F1:
        return VK_F1;
    case SDLK_F2:
        return VK_F2;
    case SDLK_F3:
        return VK_F3;
    case SDLK_F4:
        return VK_F4;
    case SDLK_F6:
    case SDLK_VOLUMEUP:
        return VK_F6;
    case SDLK_F7:
    case SDLK_VOLUMEDOWN:
        return VK_F7;
    case SDLK_F8:
        return VK_APP3; // the display on/off key
    case SDLK_AC_BACK: // a phone's back key
        return VK_BACK;
    case SDLK_AUDIOSTOP:
        return VK_MEDIA_STOP;
    case SDLK_BACKSPACE:
    case SDLK_TAB:
    case SDLK_ESCAPE:
    case SDLK_SPACE:
        return static_cast<uint32_t>(key); // SDL's codes for these are the virtual keys' own
    default:
        break;
    }
    // Letters and digits have no action, but like every key they count as
    // user activity (they restart the display-off countdown), so they are
    // delivered with their virtual-key codes: 'A'..'Z', '0'..'9'.
    if (key >= SDLK_a && key <= SDLK_z)
        return static_cast<uint32_t>(key - SDLK_a + 'A');
    // SDL's key codes for digits are their character codes, so '7' (55) passes unchanged, while
    // the letters above move from lower to upper case: 'c' is 99 - 97 + 65 = 67, 'C'.
    if (key >= SDLK_0 && key <= SDLK_9)
        return static_cast<uint32_t>(key);
    return 0;
}

// A result of 0 means the key is no command, and TranslateSdlEvent then goes on to MapSdlKey.
uintptr_t MapSdlMediaKey(SDL_Keycode key)
{
    switch (key) {
    case SDLK_AUDIOPLAY:
        return CommandPlayPause;
    case SDLK_AUDIONEXT:
        return CommandNext;
    case SDLK_AUDIOPREV:
        return CommandPrevious;
    default:
        return 0;
    }
}

// Fills in one message and returns true, or returns false when the event calls for none; the
// message has been overwritten by then, so its content counts only on true. Pointer positions come
// out in SDL's window points, and Handle converts them afterwards.
bool TranslateSdlEvent(const SDL_Event& event, WindowHandle window, uint32_t windowId, Message& message)
{
    // An id of 0 accepts events from any window.
    auto ours = [windowId](uint32_t id) { return windowId == 0 || id == windowId; };
    message = Message { window, 0, 0, 0 };
    switch (event.type) {
    case SDL_QUIT:
        message.message = WM_CLOSE;
        return true;
    case SDL_WINDOWEVENT:
        if (!ours(event.window.windowID))
            return false;
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            message.message = WM_CLOSE;
            return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            message.message = WM_SETFOCUS;
            return true;
        case SDL_WINDOWEVENT_FOCUS_LOST:
        // Minimising or hiding is reported as a loss of focus, and the restore case below pairs
        // with it by reporting focus again.
        case SDL_WINDOWEVENT_MINIMIZED: // in the background: nothing to draw
        case SDL_WINDOWEVENT_HIDDEN:
            message.message = WM_KILLFOCUS;
            return true;
        case SDL_WINDOWEVENT_RESTORED:
            message.message = WM_SETFOCUS;
            return true;
        case SDL_WINDOWEVENT_EXPOSED:
            message.message = WM_PAINT;
            return true;
        case SDL_WINDOWEVENT_SIZE_CHANGED: // resized or maximised: a new screen size
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: // moved to another display, maybe of another scale
            message = MakeMessage(window, WM_SETTINGCHANGE, SettingChangeMessage { DisplayResetSetting }.Pack());
            return true;
        default:
            return false;
        }
    // SDL also makes mouse events out of touches, marked SDL_TOUCH_MOUSEID. They are dropped here
    // and in the motion case because TranslateSdlFinger already delivers the touch itself; without
    // the test one tap would press twice.
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (!ours(event.button.windowID) || event.button.button != SDL_BUTTON_LEFT
            || event.button.which == SDL_TOUCH_MOUSEID)
            return false;
        message = MakeMessage(window, event.type == SDL_MOUSEBUTTONDOWN ? WM_LBUTTONDOWN : WM_LBUTTONUP,
            PointerMessage { event.type == SDL_MOUSEBUTTONDOWN, event.button.x, event.button.y }.Pack());
        return true;
    case SDL_MOUSEMOTION:
        // A finger only moves while it touches: a hovering mouse is not a drag.
        if (!ours(event.motion.windowID) || (event.motion.state & SDL_BUTTON_LMASK) == 0
            || event.motion.which == SDL_TOUCH_MOUSEID)
            return false;
        message = MakeMessage(window, WM_MOUSEMOVE, PointerMessage { true, event.motion.x, event.motion.y }.Pack());
        return true;
    case SDL_MOUSEWHEEL: {
        if (!ours(event.wheel.windowID) || event.wheel.y == 0)
            return false;
        // With a flipped ("natural") wheel SDL reports the opposite sign, so it is turned back and
        // a given direction always has the same sign.
        const int32_t notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        // The product is formed in 64 bits and then held to the 32-bit range, so a huge notch
        // count saturates instead of overflowing.
        const int64_t turn = std::clamp<int64_t>(int64_t { notches } * WheelNotch, INT32_MIN, INT32_MAX);
        message = MakeMessage(window, WM_MOUSEWHEEL, WheelMessage { static_cast<int32_t>(turn) }.Pack());
        return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        if (!ours(event.key.windowID))
            return false;
        // A command runs once per press: the auto-repeats and the release of a media key give no
        // message. Ordinary keys below keep their repeats, each as another WM_KEYDOWN.
        if (const uintptr_t command = MapSdlMediaKey(event.key.keysym.sym)) {
            if (event.type != SDL_KEYDOWN || event.key.repeat != 0)
                return false;
            message = MakeMessage(window, WM_COMMAND, CommandMessage { command }.Pack());
            return true;
        }
        const uint32_t key = MapSdlKey(event.key.keysym.sym);
        if (key == 0)
            return false;
        message = MakeMessage(window, event.type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP, KeyMessage { key }.Pack());
        return true;
    }
    // This event names a display, not a window, so there is no window id to check. A turned
    // display is announced like a changed screen size.
    case SDL_DISPLAYEVENT:
        if (event.display.event != SDL_DISPLAYEVENT_ORIENTATION)
            return false;
        message = MakeMessage(window, WM_SETTINGCHANGE, SettingChangeMessage { DisplayResetSetting }.Pack());
        return true;
    default:
        return false;
    }
}

// Makes one finger act as the left button. The tracker remembers the first finger down, and others
// are ignored until that one lifts. Touches that SDL makes out of mouse events are refused, since
// TranslateSdlEvent delivers the mouse.
bool TranslateSdlFinger(const SDL_Event& event, WindowHandle window, uint32_t windowId, int32_t width, int32_t height,
    FingerTracker& tracker, Message& message)
{
    if (event.type != SDL_FINGERDOWN && event.type != SDL_FINGERMOTION && event.type != SDL_FINGERUP)
        return false;
    const SDL_TouchFingerEvent& touch = event.tfinger;
    // A window id of 0: a backend that does not say which window was touched.
    if (touch.touchId == SDL_MOUSE_TOUCHID || (windowId != 0 && touch.windowID != 0 && touch.windowID != windowId))
        return false;
    const bool same = tracker.down && touch.touchId == tracker.touch && touch.fingerId == tracker.finger;
    if (event.type == SDL_FINGERDOWN) {
        if (tracker.down)
            return false; // a second finger
        tracker = FingerTracker { true, touch.touchId, touch.fingerId };
    } else if (!same) {
        return false;
    }
    // SDL gives a finger's place as a fraction from 0 to 1. On a width of 480, 0.5 becomes pixel
    // 240, and 1.0 would be 480, one past the edge, so it is held to 479. A size of 0 gives 0.
    const auto pixel = [](float at, int32_t size) {
        return std::clamp(static_cast<int32_t>(at * static_cast<float>(size)), 0, std::max(size - 1, 0));
    };
    const PointerMessage pointer { event.type != SDL_FINGERUP, pixel(touch.x, width), pixel(touch.y, height) };
    switch (event.type) {
    case SDL_FINGERDOWN:
        message = MakeMessage(window, WM_LBUTTONDOWN, pointer.Pack());
        break;
    case SDL_FINGERMOTION:
        message = MakeMessage(window, WM_MOUSEMOVE, pointer.Pack());
        break;
    default:
        message = MakeMessage(window, WM_LBUTTONUP, pointer.Pack());
        // Only the followed finger gets this far, so its release frees the tracker for the next
        // touch.
        tracker.down = false;
        break;
    }
    return true;
}

SdlBackend::SdlBackend()
{
    // The screen saver and display power management stay the system's: the
    // program switches the display off itself and must not keep it on.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    ChooseSdlVideoDriver();
    // The hint and the driver choice above have to come first, because SDL reads them while its
    // video starts.
    started_ = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    if (started_)
        wakeEvent_ = SDL_RegisterEvents(1);
    else
        startError_ = SDL_GetError();
}

SdlBackend::~SdlBackend()
{
    // The window and the cursors belong to SDL's video, so they go before the subsystem is shut
    // down.
    DestroyWindow();
    if (arrow_ != nullptr)
        SDL_FreeCursor(arrow_);
    if (wait_ != nullptr)
        SDL_FreeCursor(wait_);
    if (started_)
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

// Fails when SDL did not start or a window already exists: one backend has at most one window at a
// time.
bool SdlBackend::CreateWindow(const WindowOptions& options, WindowHandle window)
{
    if (!started_ || sdlWindow_ != nullptr)
        return false;
    // Pixels, not the desktop's scaled points: the frame is drawn at the
    // output's own density. A desktop window can be resized and maximised.
    Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI;
    flags |= options.fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE;
    sdlWindow_ = SDL_CreateWindow(ToUtf8(options.title).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
        options.width, options.height, flags);
    if (sdlWindow_ == nullptr)
        return false;
    // Set only on success. While it is NoWindow, Handle discards everything but the wake event.
    window_ = window;
    return true;
}

// Can be called with no window, as the destructor may do.
void SdlBackend::DestroyWindow()
{
    if (sdlWindow_ != nullptr) {
        SDL_DestroyWindow(sdlWindow_);
        sdlWindow_ = nullptr;
    }
    window_ = NoWindow;
}

// Scales by pixels / points: in a window 800 points and 1200 pixels wide, x = 300 becomes 450.
// Unknown sizes (0 or less) leave the pointer as it is, and the result is kept within signed 16
// bits.
PointerMessage PointerInPixels(PointerMessage pointer, int points, int pixels)
{
    if (points <= 0 || pixels <= 0 || points == pixels)
        return pointer;
    const auto scaled = [&](int32_t at) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t { at } * pixels / points, -32768, 32767));
    };
    return { pointer.leftDown, scaled(pointer.x), scaled(pointer.y) };
}

// SDL gives pointer positions in the window's points; on a scaled output
// (Wayland) a point is several of the frame's pixels.
PointerMessage SdlBackend::InPixels(PointerMessage pointer) const
{
    // Only the widths are compared; their ratio serves both axes.
    int points = 0, pixels = 0, unused = 0;
    SDL_GetWindowSize(sdlWindow_, &points, &unused);
    SDL_GetWindowSizeInPixels(sdlWindow_, &pixels, &unused);
    return PointerInPixels(pointer, points, pixels);
}

uint32_t SdlBackend::SdlWindowId() const { return sdlWindow_ != nullptr ? SDL_GetWindowID(sdlWindow_) : 0; }

void SdlBackend::Handle(const SDL_Event& event)
{
    if (event.type == wakeEvent_) {
        // Cleared as the event is taken from the queue, so the next Wake pushes a new one. Ending
        // the wait was its whole purpose, and nothing is posted.
        wakePending_.store(false, std::memory_order_relaxed);
        return;
    }
    if (window_ == NoWindow)
        return;
    Message message;
    // A finger's place is a fraction of the window: in its pixels at once.
    int width = 0;
    int height = 0;
    if (sdlWindow_ != nullptr)
        SDL_GetWindowSizeInPixels(sdlWindow_, &width, &height);
    if (TranslateSdlFinger(event, window_, SdlWindowId(), width, height, finger_, message)) {
        PostMessage(message.window, message.message, message.wParam, message.lParam);
        return;
    }
    if (!TranslateSdlEvent(event, window_, SdlWindowId(), message))
        return;
    // Mouse positions are still in points here and are unpacked, scaled and packed again. Finger
    // messages returned above, already in pixels, and so are not scaled twice.
    if (message.message == WM_LBUTTONDOWN || message.message == WM_LBUTTONUP || message.message == WM_MOUSEMOVE)
        message = MakeMessage(message.window, message.message, InPixels(PayloadOf<PointerMessage>(message)).Pack());
    PostMessage(message.window, message.message, message.wParam, message.lParam);
}

// A timeout of 0 only looks, a negative one waits without limit, and a positive one waits at most
// that many milliseconds. After the first event, the rest of the queue is handled without waiting.
void SdlBackend::WaitEvents(int timeoutMs)
{
    if (!started_)
        return;
    SDL_Event event;
    bool got = false;
    if (timeoutMs == 0)
        got = SDL_PollEvent(&event) != 0;
    else if (timeoutMs < 0)
        got = SDL_WaitEvent(&event) != 0;
    else
        got = SDL_WaitEventTimeout(&event, timeoutMs) != 0;
    while (got) {
        Handle(event);
        got = SDL_PollEvent(&event) != 0;
    }
}

void SdlBackend::Wake()
{
    // SDL_RegisterEvents returns this value when it has no event type left to give; there is then
    // nothing to push.
    if (!started_ || wakeEvent_ == static_cast<uint32_t>(-1))
        return;
    // One wake event in SDL's queue is enough, however many posts there are.
    if (wakePending_.exchange(true, std::memory_order_relaxed))
        return;
    SDL_Event event {};
    event.type = wakeEvent_;
    // If the push fails the flag is taken back; left set, it would make every later Wake return
    // early with no event in the queue.
    if (SDL_PushEvent(&event) != 1)
        wakePending_.store(false, std::memory_order_relaxed);
}

void SdlBackend::ShowWindow(ShowCommand command)
{
    if (sdlWindow_ == nullptr)
        return;
    if (command == ShowCommand::Minimize) {
        SDL_MinimizeWindow(sdlWindow_);
    } else {
        // Showing undoes hiding and restoring undoes minimising, so both are needed to bring the
        // window back from either state.
        SDL_ShowWindow(sdlWindow_);
        SDL_RestoreWindow(sdlWindow_);
    }
}

void SdlBackend::SetForeground()
{
    if (sdlWindow_ != nullptr)
        SDL_RaiseWindow(sdlWindow_);
}

bool SdlBackend::IsForeground() const
{
    return sdlWindow_ != nullptr && (SDL_GetWindowFlags(sdlWindow_) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

// The size is in SDL's window points, not pixels.
void SdlBackend::ResizeWindow(int width, int height)
{
    if (sdlWindow_ != nullptr && width > 0 && height > 0)
        SDL_SetWindowSize(sdlWindow_, width, height);
}

void SdlBackend::SetCursor(CursorKind cursor)
{
    if (!started_)
        return;
    // A reference to the member, so a cursor made below is kept for later calls and freed by the
    // destructor. If making it fails, the slot stays null, the current cursor remains and the next
    // call tries again.
    SDL_Cursor*& slot = cursor == CursorKind::Wait ? wait_ : arrow_;
    if (slot == nullptr)
        slot = SDL_CreateSystemCursor(cursor == CursorKind::Wait ? SDL_SYSTEM_CURSOR_WAIT : SDL_SYSTEM_CURSOR_ARROW);
    if (slot != nullptr)
        SDL_SetCursor(slot);
}

void SdlBackend::ShowMessageBox(const std::u16string& caption, const std::u16string& text)
{
    const std::string title = ToUtf8(caption);
    const std::string body = ToUtf8(text);
    // Written to stderr first, so the text is out even when no box can be shown. The box's parent
    // may be null, which SDL accepts.
    std::fprintf(stderr, "%s: %s\n", title.c_str(), body.c_str());
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), body.c_str(), sdlWindow_);
}

} // namespace tolvo
