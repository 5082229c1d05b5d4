#pragma once
// The process-wide state the program's start-up creates and several
// subsystems read: the main window, the three folder paths and the flags
// shared with the title-drawing thread.
//
// Threads: MainWindow, Metrics and the paths belong to the main thread (written at
// start-up and by the library screens, read without locks on it).
// QuitRequested is written by the main thread and the title thread;
// FirstShowPending by the main thread; both are atomics.

#include "platform/Messages.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvo {

// Screen and frame sizes and the sizes derived from them; computed at
// start-up (the screen at the display-mode step, the rest once the display
// output's frame is known) and again whenever the display is reset (turned or
// resized); read by layout, drawing and touch code on the main thread.
//
// Every pixel size is the 240 x 320 design's size times PixelScale, the
// largest whole number of pixels per logical unit at which the screen holds
// the design (240 x 320 upright, 320 x 240 on its side); the logical size is
// the screen's divided by it, so a tall screen gets a tall logical frame.
struct DisplayMetrics {
    int32_t ScreenWidth = 0; // pixels, exchanged for a turned display
    int32_t ScreenHeight = 0;
    uint8_t DisplayAngle = 0; // 0, 1 (90), 2 (180) or 4 (270)
    int32_t FrameWidth = 0;
    int32_t FrameHeight = 0;
    int32_t HighResolution = 0; // PixelScale above 1
    uint8_t PixelScale = 1; // pixels per logical unit, 1..MaxPixelScale
    int32_t LogicalWidth = 0;
    int32_t LogicalHeight = 0;
    int32_t SmallTextHeight = 13;
    int32_t LargeTextHeight = 15;
    int32_t RowHeight = 28;
    int32_t FolderRowHeight = 28;
    int32_t CoverSize = 0;
    int32_t ThumbnailSize = 33;
    int32_t HeaderHeight = 43; // pixels: the now-playing header strip
    int32_t SquareScreen = 0; // a frame of exactly 320 x 320
};

inline constexpr uint8_t MaxPixelScale = 8;

// The largest scale s (at least 1) at which a screen of width x height
// pixels holds the design: width >= 240 s and height >= 320 s upright
// (width < height), width >= 320 s and height >= 240 s on its side.
uint8_t PixelScaleForScreen(int32_t width, int32_t height);

// A scale setting (TOLVO_SCALE): "1" .. "8"; 0 for anything else.
uint8_t ParsePixelScale(std::string_view text);

// Fills every field from the screen size already in `metrics` and the frame
// size: PixelScale by PixelScaleForScreen, or `scaleOverride` when it is
// 1..MaxPixelScale; a 320 x 320 frame is a square screen with a logical size
// of 320 x 320.
void FillDisplayMetrics(DisplayMetrics& metrics, int32_t frameWidth, int32_t frameHeight, uint8_t scaleOverride = 0);

struct ProgramState {
    WindowHandle MainWindow = NoWindow;
    DisplayMetrics Metrics;
    // Device paths of at most MaxPath - 1 units (writers keep to that).
    std::u16string BrowsePath; // folder whose subfolders the folder screen lists
    std::u16string AlbumPath; // folder whose music the album screen lists
    std::u16string ReturnPath; // folder shown again when leaving the album screen
    std::atomic<uint32_t> QuitRequested { 0 };
    std::atomic<uint32_t> FirstShowPending { 1 };
};

// The one instance of the process.
ProgramState& Program();

// Stores `path` into `target` when it fits in MaxPath - 1 units; otherwise
// leaves `target` as it was and returns false.
bool AssignPath(std::u16string& target, std::u16string_view path);

} // namespace tolvo
