#pragma once
// The process-wide state the program's start-up creates and several
// subsystems read: the main window, the three folder paths and the flags
// shared with the title-drawing thread.
//
// Threads: MainWindow and the paths belong to the main thread (written at
// start-up and by the library screens, read without locks on it).
// QuitRequested is written by the main thread and the title thread;
// FirstShowPending by the main thread; both are atomics.

#include "platform/Messages.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace tolvo {

struct ProgramState {
    WindowHandle MainWindow = NoWindow;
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
