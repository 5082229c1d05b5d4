#pragma once
// The choice of backends at start: the one place that knows every backend of
// each service (the SDL2 ones in platform/sdl, the device-less ones in
// platform/sim) and picks one by name or from the environment. Programs link
// this library; the services' callers see only the interfaces.

#include "platform/Display.h"
#include "platform/LoopBackend.h"
#include "platform/WaveOut.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo {

// The loop backend named by `name`: "memory" (headless, on a virtual clock)
// or anything else for SDL2's window and events. Null when SDL's video
// cannot start; `error` then says why.
std::unique_ptr<LoopBackend> CreateLoopBackend(std::string_view name, std::string& error);

// The wave-out backend named by `name`: "pulse" (the sound server's client
// library), "sdl", "wav:FILE" (a host path) or "sim". Null for an unknown
// name or when the backend cannot start (libpulse cannot be loaded, SDL audio
// does not initialise, the WAV file cannot be created).
std::unique_ptr<WaveOutDevice> CreateWaveOutDevice(std::string_view name);

// The wave-out backend named by TOLVO_AUDIO. When it is unset or empty, the
// sound server's when one answers, else SDL's; the choice is made when the
// device is first used (counted or opened), so a program that never plays
// contacts no server and loads neither library. Null only for a name
// CreateWaveOutDevice refuses.
std::unique_ptr<WaveOutDevice> CreateWaveOutDeviceFromEnvironment();

// The panel orientation of this machine: the setting (the text of
// TOLVO_ROTATION) when it is a valid one; else, without a desktop (onDesktop
// false: no X11 or Wayland display), the DRM panel orientation; else Angle0,
// as a desktop turns its picture for the panel itself.
uint8_t SystemDisplayAngle(std::string_view rotationSetting, bool onDesktop);

// The display service of this machine, configured from the environment:
//   TOLVO_VIDEO=sdl|memory   memory: the frame in memory, the only path that
//                            opens it (no other choice, fallback or model
//                            rule shows a frame nobody sees); sdl or unset:
//                            the screen;
//   TOLVO_SCREEN=WxH         the frame size of a desktop window (unset or 0:
//                            the display mode, full screen); a full-screen
//                            window always has the display mode;
//   TOLVO_ROTATION=0|90|180|270  the panel orientation (see SystemDisplayAngle);
//   TOLVO_FRAME_PNG=FILE     the memory path saves its last shown frame there
//                            when it is closed.
// The memory path gives a dense 5-6-5 frame of the same size (480 x 640
// without TOLVO_SCREEN).
std::unique_ptr<DisplayService> CreateSystemDisplayService();

// True for a name CreateWaveOutDevice knows ("pulse", "sdl", "sim", "wav:FILE").
bool IsWaveOutDeviceName(std::string_view name);

// One line for each of TOLVO_VIDEO, TOLVO_SCREEN, TOLVO_ROTATION and
// TOLVO_AUDIO that is set to a value the program cannot use ("TOLVO_SCREEN=
// big is not WIDTHxHEIGHT ...; ignored"), for the user's terminal.
std::vector<std::string> InvalidBackendSettings();

} // namespace tolvo
