/*
 * Checks how SDL events become the program's window messages, first through the translation
 * functions alone and then through a real backend and message loop. The translation tests build an
 * SDL_Event by hand, pass it with a window handle and an SDL window id, and read the Message when
 * the call reports the event as taken. Finger translation also carries a FingerTracker from call
 * to call, so the order of calls in that test is part of what it checks. The loop tests push
 * events into SDL's own queue, pump the loop and record what the window's handler receives; they
 * are skipped when the backend does not start.
 */
#include "platform/Keys.h"
#include "platform/MessageLoop.h"
#include "platform/sdl/SdlBackend.h"
#include "platform/sdl/SdlEvents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <tuple>
#include <vector>

using namespace tolvo;

namespace {

// An arbitrary handle: the translators are expected to copy it into the message, and no window is
// created for it.
constexpr WindowHandle Window = 7;

// Builds a key event with no window id, which suits the calls that pass 0 as the SDL window; the
// loop test fills the id in before pushing. A nonzero repeat marks the key-downs SDL sends while a
// key is held.
SDL_Event Key(uint32_t type, SDL_Keycode key, uint8_t repeat = 0)
{
    SDL_Event e {};
    e.type = type;
    e.key.keysym.sym = key;
    e.key.repeat = repeat;
    return e;
}

TEST(SdlEvents, KeysMapToTheProgramsCodes)
{
    struct Case {
        SDL_Keycode key;
        uint32_t code;
    };
    // Several keys may share a code, as both Enter keys do, and letters map to capitals: SDLK_a is
    // 97 but gives 'A', 65. Code 0 means the program has no use for the key.
    const Case cases[] = {
        { SDLK_UP, VK_UP },
        { SDLK_DOWN, VK_DOWN },
        { SDLK_LEFT, VK_LEFT },
        { SDLK_RIGHT, VK_RIGHT },
        { SDLK_RETURN, VK_RETURN },
        { SDLK_KP_ENTER, VK_RETURN },
        { SDLK_F1, VK_F1 },
        { SDLK_F2, VK_F2 },
        { SDLK_F3, VK_F3 },
        { SDLK_F4, VK_F4 },
        { SDLK_F6, VK_F6 },
        { SDLK_VOLUMEUP, VK_F6 },
        { SDLK_F7, VK_F7 },
        { SDLK_VOLUMEDOWN, VK_F7 },
        { SDLK_F8, VK_APP3 },
        { SDLK_a, 'A' },
        { SDLK_z, 'Z' },
        { SDLK_0, '0' },
        { SDLK_9, '9' },
        { SDLK_SPACE, 0x20 },
        { SDLK_ESCAPE, 0x1B },
        { SDLK_F5, 0 },
        { SDLK_LSHIFT, 0 },
        { SDLK_BACKSPACE, VK_BACK },
        { SDLK_AC_BACK, VK_BACK },
        { SDLK_AUDIOSTOP, VK_MEDIA_STOP },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapSdlKey(c.key), c.code) << c.key;
        // Sent as a repeat, so the loop proves both the mapping and that holding an ordinary key
        // goes on producing key-downs. A key with code 0 must be refused, and the message is then
        // not looked at.
        Message m;
        const bool taken = TranslateSdlEvent(Key(SDL_KEYDOWN, c.key, 1), Window, 0, m);
        EXPECT_EQ(taken, c.code != 0);
        if (taken) {
            EXPECT_EQ(m.message, WM_KEYDOWN); // repeats arrive as key-downs
            EXPECT_EQ(m.wParam, c.code);
            EXPECT_EQ(m.window, Window);
        }
    }
    Message m;
    ASSERT_TRUE(TranslateSdlEvent(Key(SDL_KEYUP, SDLK_F8), Window, 0, m));
    EXPECT_EQ(m.message, WM_KEYUP);
    EXPECT_EQ(m.wParam, VK_APP3);
}

// Unlike the ordinary keys, these give WM_COMMAND with the command number in wParam, and both
// repeats and releases are refused. Otherwise holding the play key would send command 101 again
// and again.
TEST(SdlEvents, MediaKeysBecomeCommandsOncePerPress)
{
    Message m;
    ASSERT_TRUE(TranslateSdlEvent(Key(SDL_KEYDOWN, SDLK_AUDIOPLAY), Window, 0, m));
    EXPECT_EQ(m.message, WM_COMMAND);
    EXPECT_EQ(m.wParam, 101u);
    ASSERT_TRUE(TranslateSdlEvent(Key(SDL_KEYDOWN, SDLK_AUDIONEXT), Window, 0, m));
    EXPECT_EQ(m.wParam, 102u);
    ASSERT_TRUE(TranslateSdlEvent(Key(SDL_KEYDOWN, SDLK_AUDIOPREV), Window, 0, m));
    EXPECT_EQ(m.wParam, 103u);
    EXPECT_FALSE(TranslateSdlEvent(Key(SDL_KEYDOWN, SDLK_AUDIOPLAY, 1), Window, 0, m));
    EXPECT_FALSE(TranslateSdlEvent(Key(SDL_KEYUP, SDLK_AUDIOPLAY), Window, 0, m));
}

TEST(SdlEvents, PointerFocusAndWindowEvents)
{
    SDL_Event e {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 100;
    e.button.y = 300;
    e.button.windowID = 3;
    Message m;
    ASSERT_TRUE(TranslateSdlEvent(e, Window, 3, m));
    EXPECT_EQ(m.message, WM_LBUTTONDOWN);
    EXPECT_EQ(PayloadOf<PointerMessage>(m).x, 100);
    EXPECT_EQ(PayloadOf<PointerMessage>(m).y, 300);
    // The event is unchanged since it was taken above; only the window id asked for differs, so
    // the refusal comes from the id alone.
    EXPECT_FALSE(TranslateSdlEvent(e, Window, 4, m)); // another window's
    e.button.button = SDL_BUTTON_RIGHT;
    EXPECT_FALSE(TranslateSdlEvent(e, Window, 3, m));

    SDL_Event move {};
    move.type = SDL_MOUSEMOTION;
    move.motion.x = 5;
    move.motion.y = 6;
    EXPECT_FALSE(TranslateSdlEvent(move, Window, 0, m)); // hovering is not a drag
    move.motion.state = SDL_BUTTON_LMASK;
    ASSERT_TRUE(TranslateSdlEvent(move, Window, 0, m));
    EXPECT_EQ(m.message, WM_MOUSEMOVE);
    EXPECT_EQ(PayloadOf<PointerMessage>(m).x, 5);

    struct Wheel {
        int32_t y;
        uint32_t direction;
        int32_t turn; // 0: not taken
    };
    // A flipped wheel reports its turn with the sign reversed, so y 1 must come out as minus one
    // notch. With y 0 there is no vertical turn and no message.
    for (const Wheel& w :
        { Wheel { 1, SDL_MOUSEWHEEL_NORMAL, WheelNotch }, Wheel { -2, SDL_MOUSEWHEEL_NORMAL, -2 * WheelNotch },
            Wheel { 1, SDL_MOUSEWHEEL_FLIPPED, -WheelNotch }, Wheel { 0, SDL_MOUSEWHEEL_NORMAL, 0 } }) {
        SDL_Event wheel {};
        wheel.type = SDL_MOUSEWHEEL;
        wheel.wheel.y = w.y;
        wheel.wheel.direction = w.direction;
        ASSERT_EQ(TranslateSdlEvent(wheel, Window, 0, m), w.turn != 0) << w.y;
        if (w.turn != 0) {
            EXPECT_EQ(m.message, WM_MOUSEWHEEL);
            // The turn sits in the upper half of wParam as a signed 16-bit value. Without the cast
            // a turn of -1 would read as 65535.
            EXPECT_EQ(static_cast<int16_t>(m.wParam >> 16), w.turn) << w.y;
        }
    }

    struct Case {
        uint8_t windowEvent;
        uint32_t message;
    };
    // Minimising or hiding the window counts as losing the focus and restoring it as gaining it,
    // whether or not SDL also reports a focus change.
    for (const Case& c :
        { Case { SDL_WINDOWEVENT_FOCUS_GAINED, WM_SETFOCUS }, Case { SDL_WINDOWEVENT_FOCUS_LOST, WM_KILLFOCUS },
            Case { SDL_WINDOWEVENT_CLOSE, WM_CLOSE }, Case { SDL_WINDOWEVENT_MINIMIZED, WM_KILLFOCUS },
            Case { SDL_WINDOWEVENT_HIDDEN, WM_KILLFOCUS }, Case { SDL_WINDOWEVENT_RESTORED, WM_SETFOCUS } }) {
        SDL_Event w {};
        w.type = SDL_WINDOWEVENT;
        w.window.event = c.windowEvent;
        ASSERT_TRUE(TranslateSdlEvent(w, Window, 0, m));
        EXPECT_EQ(m.message, c.message);
    }
    // Quit names no window, yet it is delivered to the given one as an ordinary close request.
    SDL_Event quit {};
    quit.type = SDL_QUIT;
    ASSERT_TRUE(TranslateSdlEvent(quit, Window, 0, m));
    EXPECT_EQ(m.message, WM_CLOSE);
    SDL_Event turn {};
    turn.type = SDL_DISPLAYEVENT;
    turn.display.event = SDL_DISPLAYEVENT_ORIENTATION;
    ASSERT_TRUE(TranslateSdlEvent(turn, Window, 0, m));
    EXPECT_EQ(m.message, WM_SETTINGCHANGE);
    EXPECT_EQ(m.wParam, DisplayResetSetting);
    // A window resized, maximised or moved to another display is a new screen too.
    for (const uint8_t event : { SDL_WINDOWEVENT_SIZE_CHANGED, SDL_WINDOWEVENT_DISPLAY_CHANGED }) {
        SDL_Event resized {};
        resized.type = SDL_WINDOWEVENT;
        resized.window.event = event;
        ASSERT_TRUE(TranslateSdlEvent(resized, Window, 0, m)) << int(event);
        EXPECT_EQ(m.message, WM_SETTINGCHANGE);
        EXPECT_EQ(m.wParam, DisplayResetSetting);
    }
}

// On an output of scale 2 a window of 360 points is 720 pixels wide: a
// pointer at point (100, 50) is at pixel (200, 100); at scale 1 nothing moves.
TEST(SdlEvents, PointerPositionsAreInTheWindowsPixels)
{
    const PointerMessage at { true, 100, 50 };
    // The two numbers are the window's width in points and in pixels. Their ratio, here 720 / 360
    // = 2, scales y as well as x.
    EXPECT_EQ(PointerInPixels(at, 360, 720).x, 200);
    EXPECT_EQ(PointerInPixels(at, 360, 720).y, 100);
    EXPECT_TRUE(PointerInPixels(at, 360, 720).leftDown);
    // Comparing the packed form checks the position and the button state together.
    EXPECT_EQ(PointerInPixels(at, 360, 360).Pack(), at.Pack());
    EXPECT_EQ(PointerInPixels(at, 0, 0).Pack(), at.Pack()); // no window size to go by
    // 3 * 3 / 2 is 4.5, which becomes 4.
    EXPECT_EQ(PointerInPixels({ false, 3, 1 }, 2, 3).x, 4); // fractional scales round down
    // -20000 doubled is -40000, below the signed 16-bit minimum of -32768. Cut to 16 bits without
    // the limit it would wrap round to 25536, far on the other side.
    EXPECT_EQ(PointerInPixels({ false, 20000, -20000 }, 1, 2).y, -32768); // held to what the message carries
}

// SDL gives finger positions as fractions of the window, so 0.5 is the middle. The default touch
// id only has to differ from SDL_MOUSE_TOUCHID, which marks touches made from the mouse.
SDL_Event Finger(uint32_t type, float x, float y, SDL_FingerID finger = 1, SDL_TouchID touch = 9)
{
    SDL_Event e {};
    e.type = type;
    e.tfinger.touchId = touch;
    e.tfinger.fingerId = finger;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
}

// A finger is the pointer: down, moves and up at window coordinates; a
// second finger is ignored until the first is lifted; the mouse events SDL
// makes up from a touch, and the touches it makes up from the mouse, are
// not taken twice.
TEST(SdlEvents, TheFirstFingerIsThePointer)
{
    // Remembers the leading finger between calls, so each step below depends on the ones before
    // it.
    FingerTracker tracker;
    Message m;
    const auto translate
        = [&tracker, &m](const SDL_Event& e) { return TranslateSdlFinger(e, Window, 0, 480, 640, tracker, m); };
    ASSERT_TRUE(translate(Finger(SDL_FINGERDOWN, 0.5f, 0.25f)));
    EXPECT_EQ(m.message, WM_LBUTTONDOWN);
    EXPECT_EQ(m.window, Window);
    EXPECT_EQ(PayloadOf<PointerMessage>(m).x, 240);
    EXPECT_EQ(PayloadOf<PointerMessage>(m).y, 160);
    EXPECT_FALSE(translate(Finger(SDL_FINGERDOWN, 0.1f, 0.1f, 2))); // a second finger
    EXPECT_FALSE(translate(Finger(SDL_FINGERMOTION, 0.1f, 0.1f, 2)));
    // 1.0 * 480 is 480 and 1.2 * 640 is 768, both past the last pixel, so they are held to 479 and
    // 639.
    ASSERT_TRUE(translate(Finger(SDL_FINGERMOTION, 1.0f, 1.2f)));
    EXPECT_EQ(m.message, WM_MOUSEMOVE);
    EXPECT_EQ(PayloadOf<PointerMessage>(m).x, 479); // kept inside the window
    EXPECT_EQ(PayloadOf<PointerMessage>(m).y, 639);
    EXPECT_FALSE(translate(Finger(SDL_FINGERUP, 0.1f, 0.1f, 2)));
    ASSERT_TRUE(translate(Finger(SDL_FINGERUP, 0.0f, -0.5f)));
    EXPECT_EQ(m.message, WM_LBUTTONUP);
    EXPECT_EQ(PayloadOf<PointerMessage>(m).x, 0);
    EXPECT_EQ(PayloadOf<PointerMessage>(m).y, 0);
    EXPECT_FALSE(translate(Finger(SDL_FINGERMOTION, 0.2f, 0.2f))); // lifted: no drag
    // No finger leads at this point, so it is the touch id that gets this one refused. The next
    // line shows that it did not become the leader either.
    EXPECT_FALSE(translate(Finger(SDL_FINGERDOWN, 0.2f, 0.2f, 1, SDL_MOUSE_TOUCHID)));
    ASSERT_TRUE(translate(Finger(SDL_FINGERDOWN, 0.2f, 0.2f, 2))); // now the other finger leads
    EXPECT_EQ(PayloadOf<PointerMessage>(m).x, 96);

    SDL_Event fromTouch {};
    fromTouch.type = SDL_MOUSEBUTTONDOWN;
    fromTouch.button.button = SDL_BUTTON_LEFT;
    fromTouch.button.which = SDL_TOUCH_MOUSEID;
    EXPECT_FALSE(TranslateSdlEvent(fromTouch, Window, 0, m));
    // Button and motion events share storage in SDL_Event, so the motion fields are set anew. The
    // left button must be marked as held, or the move would be refused as hovering and prove
    // nothing about touch.
    fromTouch.type = SDL_MOUSEMOTION;
    fromTouch.motion.state = SDL_BUTTON_LMASK;
    fromTouch.motion.which = SDL_TOUCH_MOUSEID;
    EXPECT_FALSE(TranslateSdlEvent(fromTouch, Window, 0, m));
    SDL_Event other = Finger(SDL_FINGERDOWN, 0.5f, 0.5f, 3);
    other.tfinger.windowID = 4;
    // The first tracker still follows finger 2 and would refuse finger 3 for that reason, hiding
    // the window check.
    FingerTracker fresh;
    EXPECT_FALSE(TranslateSdlFinger(other, Window, 3, 480, 640, fresh, m)); // another window's
}

// The real backend on SDL's offscreen driver: a window, events from SDL's
// queue as messages, and posts from another thread waking the wait.
TEST(SdlLoop, RunsOnTheOffscreenDriver)
{
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    // SDL reads the driver's name when video starts, so the environment has to be set before this.
    SdlBackend backend;
    if (!backend.Started())
        GTEST_SKIP() << "no SDL video driver: " << SDL_GetError();
    MessageLoop loop(backend);
    std::vector<uint32_t> seen;
    WindowOptions options;
    options.width = 240;
    options.height = 320;
    const WindowHandle window = loop.CreateWindow(options, [&](WindowHandle, uint32_t message, uintptr_t, intptr_t) {
        // Leaves out messages that come with creating and showing the window, so that seen holds
        // just the three whose order is checked.
        if (message != WM_CREATE && message != WM_PAINT && message != WM_SETFOCUS)
            seen.push_back(message);
        // Ends Run below, and the 0 is the value Run returns.
        if (message == WM_CLOSE)
            loop.PostQuitMessage(0);
        return intptr_t(0);
    });
    ASSERT_NE(window, NoWindow);
    EXPECT_NE(backend.SdlWindowId(), 0u);
    EXPECT_TRUE(SDL_IsScreenSaverEnabled()); // the system's screen saver and power saving stay on
    SDL_Event key = Key(SDL_KEYDOWN, SDLK_RIGHT);
    key.key.windowID = backend.SdlWindowId();
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    loop.PumpPending(); // the key first, then what the other thread posts
    // Started only after the key has been pumped, since the order between SDL's queue and posts
    // from another thread would otherwise be open. WM_CLOSE goes last because it ends the loop.
    std::thread poster([window] {
        PostMessage(window, WM_USER, 0, 0);
        PostMessage(window, WM_CLOSE, 0, 0);
    });
    // An EXPECT, so that a wrong result still reaches the join; destroying a thread that has not
    // been joined ends the whole program.
    EXPECT_EQ(loop.Run(), 0);
    poster.join();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], WM_KEYDOWN);
    EXPECT_EQ(seen[1], WM_USER);
    EXPECT_EQ(seen[2], WM_CLOSE);
}

// Finger events pushed into SDL's queue reach the window as the left
// button's messages at window coordinates, one pointer at a time, and the
// mouse goes on working beside them.
TEST(SdlLoop, FingersAndTheMouseDriveThePointer)
{
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    SdlBackend backend;
    if (!backend.Started())
        GTEST_SKIP() << "no SDL video driver: " << SDL_GetError();
    MessageLoop loop(backend);
    std::vector<std::tuple<uint32_t, int32_t, int32_t>> seen;
    WindowOptions options;
    options.width = 240;
    options.height = 320;
    const WindowHandle window
        = loop.CreateWindow(options, [&](WindowHandle, uint32_t message, uintptr_t w, intptr_t l) {
              if (message == WM_LBUTTONDOWN || message == WM_MOUSEMOVE || message == WM_LBUTTONUP) {
                  const PointerMessage pointer = PointerMessage::Unpack(w, l);
                  seen.emplace_back(message, pointer.x, pointer.y);
              }
              return intptr_t(0);
          });
    ASSERT_NE(window, NoWindow);
    const uint32_t id = backend.SdlWindowId();
    // Takes the event by value and addresses it to the backend's window.
    const auto push = [id](SDL_Event e) {
        e.tfinger.windowID = id;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    };
    push(Finger(SDL_FINGERDOWN, 0.5f, 0.5f));
    push(Finger(SDL_FINGERDOWN, 0.9f, 0.9f, 2)); // a second finger
    push(Finger(SDL_FINGERMOTION, 0.25f, 0.5f));
    // The release carries its own position: 0.75 * 320 gives y 240, although the last move was at
    // 160.
    push(Finger(SDL_FINGERUP, 0.25f, 0.75f));
    push(Finger(SDL_FINGERUP, 0.9f, 0.9f, 2));
    SDL_Event press {};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_LEFT;
    press.button.windowID = id;
    press.button.x = 10;
    press.button.y = 20;
    ASSERT_EQ(SDL_PushEvent(&press), 1);
    // Only the type changes; the button, position and window id of the press are kept for the
    // release.
    press.type = SDL_MOUSEBUTTONUP;
    ASSERT_EQ(SDL_PushEvent(&press), 1);
    loop.PumpPending();
    // Seven events went in and five come out: the second finger's down and up are dropped. The
    // mouse press after them shows that no finger still holds the pointer.
    const std::vector<std::tuple<uint32_t, int32_t, int32_t>> expected = {
        { WM_LBUTTONDOWN, 120, 160 },
        { WM_MOUSEMOVE, 60, 160 },
        { WM_LBUTTONUP, 60, 240 },
        { WM_LBUTTONDOWN, 10, 20 },
        { WM_LBUTTONUP, 10, 20 },
    };
    EXPECT_EQ(seen, expected);
}

} // namespace
