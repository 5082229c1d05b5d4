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

namespace tolvo {

// Screen and frame sizes and the sizes derived from them; computed once at
// start-up (the screen at the display-mode step, the rest once the display
// output's frame is known) and read by layout, drawing and touch code on the
// main thread.
struct DisplayMetrics {
    int32_t ScreenWidth = 0; // pixels, exchanged for a turned display
    int32_t ScreenHeight = 0;
    uint8_t DisplayAngle = 0; // 0, 1 (90), 2 (180) or 4 (270)
    int32_t FrameWidth = 0;
    int32_t FrameHeight = 0;
    int32_t HighResolution = 0; // FrameWidth > 320
    uint8_t PixelScale = 1;     // pixels per logical unit
    int32_t LogicalWidth = 0;
    int32_t LogicalHeight = 0;
    uint8_t SmallTextHeight = 13;
    uint8_t LargeTextHeight = 15;
    uint8_t RowHeight = 28;
    uint8_t FolderRowHeight = 28;
    int32_t CoverSize = 0;
    uint8_t ThumbnailSize = 33;
    int32_t SquareScreen = 0; // a frame of exactly 320 x 320
};

// Fills every field from the screen size already in `metrics` and the frame
// size: the high-resolution column when the frame is wider than 320 pixels,
// else the low-resolution one; a 320 x 320 frame is a square screen with a
// logical size of 320 x 320.
void FillDisplayMetrics(DisplayMetrics& metrics, int32_t frameWidth, int32_t frameHeight);

struct ProgramState {
    WindowHandle MainWindow = NoWindow;
    DisplayMetrics Metrics;
    // Device paths of at most MaxPath - 1 units (writers keep to that).
    std::u16string BrowsePath; // folder whose subfolders the folder screen lists
    std::u16string AlbumPath;  // folder whose music the album screen lists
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
