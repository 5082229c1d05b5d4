#include "platform/sdl/SdlLibrary.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <dlfcn.h>

namespace tolvo {

namespace {

// Points `slot` at the library's `name`; false with `error` set when absent.
template <typename Function>
bool Find(void* handle, const char* file, const char* name, Function& slot, std::string& error)
{
    slot = reinterpret_cast<Function>(dlsym(handle, name));
    if (slot == nullptr)
        error = std::string(file) + " has no " + name;
    return slot != nullptr;
}

struct SharedLibrary {
    std::unique_ptr<SdlLibrary> library;
    std::string error;
};

const SharedLibrary& Loaded()
{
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
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : std::string(file) + " cannot be loaded";
        return nullptr;
    }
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
    thread_local ThreadDataRelease release;
    release.cleanup = TLSCleanup;
}

bool SdlLibrary::FindFunctions(const char* file, std::string& error)
{
    TLSCleanup = reinterpret_cast<decltype(TLSCleanup)>(dlsym(handle_, "SDL_TLSCleanup"));
    return Find(handle_, file, "SDL_InitSubSystem", InitSubSystem, error)
        && Find(handle_, file, "SDL_QuitSubSystem", QuitSubSystem, error)
        && Find(handle_, file, "SDL_WasInit", WasInit, error)
        && Find(handle_, file, "SDL_GetNumAudioDevices", GetNumAudioDevices, error)
        && Find(handle_, file, "SDL_OpenAudioDevice", OpenAudioDevice, error)
        && Find(handle_, file, "SDL_PauseAudioDevice", PauseAudioDevice, error)
        && Find(handle_, file, "SDL_CloseAudioDevice", CloseAudioDevice, error)
        && Find(handle_, file, "SDL_GetAudioDeviceStatus", GetAudioDeviceStatus, error);
}

} // namespace tolvo
