/*
 * Opens SDL at run time and fills a table of function pointers from it by symbol name. A single
 * load attempt, made on first use, serves the whole process, and both its library and its error
 * text are read from that one result. Threads that call SDL register a thread-local object here,
 * whose destructor hands SDL's data back.
 */
#include "platform/sdl/SdlLibrary.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace tolvo {

namespace {

struct SharedLibrary {
    std::unique_ptr<SdlLibrary> library;
    std::string error;
};

const SharedLibrary& Loaded()
{
    // The language runs this initializer once, and threads arriving meanwhile wait for it. A
    // failed load is kept like a good one, so it is neither retried nor logged again.
    static const SharedLibrary loaded = [] {
        SharedLibrary result;
        result.library = SdlLibrary::Load(SdlLibrary::DefaultFile, result.error);
        if (!result.library)
            Log(u"sound: SDL audio unavailable: %s", FromUtf8(result.error));
        return result;
    }();
    return loaded;
}

// Hands the thread's SDL data back when the thread that holds it ends.
struct ThreadDataRelease {
    decltype(&::SDL_TLSCleanup) cleanup = nullptr;
    ~ThreadDataRelease()
    {
        if (cleanup != nullptr)
            cleanup();
    }
};

} // namespace

std::unique_ptr<SdlLibrary> SdlLibrary::Load(const char* file, std::string& error)
{
    void* handle = OpenSharedLibrary(file, error);
    if (handle == nullptr)
        return nullptr;
    // The object owns the handle from here on: when a lookup fails below, destroying it closes the
    // handle.
    std::unique_ptr<SdlLibrary> library(new SdlLibrary(handle));
    if (!library->FindFunctions(file, error))
        return nullptr;
    return library;
}

const SdlLibrary* SdlLibrary::Shared() { return Loaded().library.get(); }

const std::string& SdlLibrary::SharedError() { return Loaded().error; }

SdlLibrary::~SdlLibrary() { dlclose(handle_); }

void SdlLibrary::ReleaseThreadDataAtExit() const
{
    // One object per thread, built on the thread's first call; later calls only store the same
    // pointer again.
    thread_local ThreadDataRelease release;
    release.cleanup = TLSCleanup;
}

bool SdlLibrary::FindFunctions(const char* file, std::string& error)
{
    // Looked up directly, outside the chain below, so its absence leaves a null pointer and does
    // not fail the load.
    TLSCleanup = reinterpret_cast<decltype(TLSCleanup)>(dlsym(handle_, "SDL_TLSCleanup"));
    return FindFunction(handle_, file, "SDL_InitSubSystem", InitSubSystem, error)
        && FindFunction(handle_, file, "SDL_QuitSubSystem", QuitSubSystem, error)
        && FindFunction(handle_, file, "SDL_WasInit", WasInit, error)
        && FindFunction(handle_, file, "SDL_GetNumAudioDevices", GetNumAudioDevices, error)
        && FindFunction(handle_, file, "SDL_OpenAudioDevice", OpenAudioDevice, error)
        && FindFunction(handle_, file, "SDL_PauseAudioDevice", PauseAudioDevice, error)
        && FindFunction(handle_, file, "SDL_CloseAudioDevice", CloseAudioDevice, error)
        && FindFunction(handle_, file, "SDL_GetAudioDeviceStatus", GetAudioDeviceStatus, error);
}

} // namespace tolvo
