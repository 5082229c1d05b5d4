#pragma once
// SDL2's audio functions, reached through the library loaded at run time
// rather than linked: a program that links the wave-out layer maps SDL and
// its many dependent libraries only when it opens the SDL audio backend.
// In a program that also links SDL (for its window), loading finds that same
// copy, so both share one SDL state.
//
// The library is opened with RTLD_NODELETE: closing the handle never unmaps
// SDL, so nothing SDL left running (threads, thread-local destructors, the
// sound-server libraries it loads itself) can outlive its code.

#include <SDL.h>

#include <memory>
#include <string>

namespace tolvo {

class SdlLibrary {
public:
    // SDL2's run-time file name.
    static constexpr const char* DefaultFile = "libSDL2-2.0.so.0";

    // Opens `file` and looks up every function below; null when either
    // fails, with the reason in `error`.
    static std::unique_ptr<SdlLibrary> Load(const char* file, std::string& error);

    // The process's SDL2 (DefaultFile), loaded by the first call from any
    // thread and kept until exit; null for good when it cannot be loaded
    // (the reason goes to the log once and stays in SharedError()).
    static const SdlLibrary* Shared();
    static const std::string& SharedError();

    ~SdlLibrary();
    SdlLibrary(const SdlLibrary&) = delete;
    SdlLibrary& operator=(const SdlLibrary&) = delete;

    // Never null once loaded.
    decltype(&::SDL_InitSubSystem) InitSubSystem = nullptr;
    decltype(&::SDL_QuitSubSystem) QuitSubSystem = nullptr;
    decltype(&::SDL_WasInit) WasInit = nullptr;
    decltype(&::SDL_GetNumAudioDevices) GetNumAudioDevices = nullptr;
    decltype(&::SDL_OpenAudioDevice) OpenAudioDevice = nullptr;
    decltype(&::SDL_PauseAudioDevice) PauseAudioDevice = nullptr;
    decltype(&::SDL_CloseAudioDevice) CloseAudioDevice = nullptr;
    decltype(&::SDL_GetAudioDeviceStatus) GetAudioDeviceStatus = nullptr;
    // Null in an SDL older than 2.0.16.
    decltype(&::SDL_TLSCleanup) TLSCleanup = nullptr;

    // SDL keeps data for every thread that calls it (its error text) and
    // frees it only for the threads it started itself: after this call the
    // calling thread gives its data back when it ends. Every thread of ours
    // calls it before SDL: a player starts a decode thread for every track.
    void ReleaseThreadDataAtExit() const;

private:
    explicit SdlLibrary(void* handle)
        : handle_(handle)
    {
    }

    // Fills every function pointer; false with `error` set at the first one
    // missing.
    bool FindFunctions(const char* file, std::string& error);

    void* const handle_;
};

} // namespace tolvo
