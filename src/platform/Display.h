#pragma once
// The display service: a W x H frame of 16-bit pixels that the program fills by
// copying, reached through one of two backends:
//
//   path 1, memory: a frame in memory with configurable size and raw steps,
//           for tests and runs without a screen (platform/sim/DisplayMemory.h);
//   path 2, SDL:    a window, or the whole screen (also on KMS/DRM without a
//           desktop), showing the frame through the window's own surface
//           (platform/sdl/DisplaySdl.h).
//
// A backend describes its frame each time it is locked, through the frame's own
// address and steps, so a pitch that changes between locks is followed. When
// it is unlocked it is told which part of the frame was written, and shows
// only that part; nothing written, nothing shown.
// Everything here runs on the main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tolvo {

inline constexpr int DisplayPathMemory = 1;
inline constexpr int DisplayPathSdl = 2;

// The largest frame side, in pixels, that any path accepts.
inline constexpr int32_t MaxFrameSide = 16384;

// The device's screen, the frame of a window or a memory display that is
// given no size: the 240 x 320 design at scale 2.
inline constexpr int32_t DeviceScreenWidth = 480;
inline constexpr int32_t DeviceScreenHeight = 640;

// Raw pixel formats a backend can report; only these two are accepted.
inline constexpr int32_t RawFormat565 = 1;
inline constexpr int32_t RawFormat555 = 2;

// Orientation codes of the panel as the user holds the device.
inline constexpr uint8_t Angle0 = 0;
inline constexpr uint8_t Angle90 = 1;
inline constexpr uint8_t Angle180 = 2;
inline constexpr uint8_t Angle270 = 4;

// A locked frame as the backend sees it: pixel (x, y) of the raw frame is at
// origin + x * xStep + y * yStep bytes. Steps may be negative.
struct RawFrame {
    uint8_t* origin = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t xStep = 0;
    int32_t yStep = 0;
    int32_t bitsPerPixel = 0;
    int32_t format = 0; // RawFormat565 or RawFormat555; anything else is refused
};

// A rectangle of the raw frame, in raw pixels; empty when a side is 0.
struct FrameRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
    bool operator==(const FrameRect&) const = default;
};

class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;
    // Gives access to the frame memory until Unlock. Returns 0 when the frame
    // cannot be reached now.
    virtual int Lock(RawFrame& frame) = 0;
    // Ends the access begun by a successful Lock. written: the part of the
    // frame that was written and is to be shown now; empty: nothing was.
    virtual void Unlock(const FrameRect& written) = 0;
    // Takes the hardware keys for the program (while it is active) or gives them back.
    virtual void GrabKeys(bool grab) = 0;
    // The window's id for routing input events; 0 when there is no window.
    virtual uint32_t WindowId() const { return 0; }
    // How the positions of input events are turned against the screen the
    // user sees: Angle0 when they arrive as the user sees the screen (a
    // desktop window, which shows the frame upright), else the panel's angle
    // (the whole screen of a turned panel, whose input comes in the frame's
    // own orientation; ScreenPointOfFrame turns it).
    virtual uint8_t InputAngle() const { return Angle0; }
    // Saves what the backend shows (the window's content, or the memory
    // frame) as a PNG file. Returns 0 when it cannot.
    virtual int SaveShownPng(const std::string& path) = 0;
    // The size of the frame the path would open with now (a window resized
    // or a display mode changed since), in raw pixels. 0 when the backend
    // cannot tell; then only opening the path again finds out.
    virtual int CurrentSize(int32_t& width, int32_t& height) const
    {
        (void)width;
        (void)height;
        return 0;
    }
};

class DisplayService {
public:
    virtual ~DisplayService() = default;
    // Opens the backend of a path, or null when it is not available.
    // windowId: the program's window when it already has one (0: none); the
    // SDL path then draws into it instead of making its own.
    virtual std::unique_ptr<DisplayBackend> OpenPath(int path, uint32_t windowId) = 0;
    // The device's model text (what its maker calls it), at most 255
    // characters; the system service gives OemText() of SystemInfo.h.
    virtual std::string OemText() const = 0;
    // The panel orientation code: Angle0, Angle90, Angle180 or Angle270.
    virtual uint8_t Angle() const = 0;
    // The path to try first when the caller asks for requestedPath.
    virtual int PreferredPath(int requestedPath) const { return requestedPath; }
    // The size of the display's current mode as the panel has it (not
    // turned by Angle()), what a full-screen frame gets. 0 when there is no
    // display to ask (the memory path is the one to be used, or none answers).
    virtual int ModeSize(int32_t& width, int32_t& height) const
    {
        (void)width;
        (void)height;
        return 0;
    }
};

// The order in which the paths are tried: order[0] first, then order[1].
// Devices whose model text is one of a few known names (ignoring case) always
// start with path 1. Returns 0 for a path value other than 1 or 2. The order
// only says what to try: a service opens the memory path only where it is
// what the user asked to see (the system service: TOLVO_VIDEO=memory).
int DisplayPathOrder(int preferredPath, std::string_view oemText, int order[2]);

// Orientation from text: "0", "90", "180", "270" (degrees) or the codes "1",
// "2", "4". Returns 0 for anything else, including an empty text.
uint8_t ParseDisplayAngle(std::string_view text);

// The screen point (as the user sees it) of frame pixel (x, y) of a
// frameWidth x frameHeight frame drawn at the angle: at Angle90 screen pixel
// (sx, sy) is frame pixel (sy, frameHeight - 1 - sx), at Angle270 frame pixel
// (frameWidth - 1 - sy, sx); any other angle leaves the point as it is.
void ScreenPointOfFrame(uint8_t angle, int32_t frameWidth, int32_t frameHeight, int32_t& x, int32_t& y);

// "WxH" with both values 1..16384; returns 0 when the text is not that.
int ParseScreenSize(std::string_view text, int32_t& width, int32_t& height);

} // namespace tolvo
