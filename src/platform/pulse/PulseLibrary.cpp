/*
 * Loads libpulse at run time and fills a table of pointers to its functions, through which the
 * sound code calls it. Load opens a file and resolves every function, so a caller gets a complete
 * table or null. Shared and SharedError read one result kept for the whole process: the first call
 * to either does the load, and a failure is kept like a success, so it is not tried again.
 */
#include "platform/pulse/PulseLibrary.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#if defined(__SANITIZE_THREAD__)
#define TOLVO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Asked in a nested #if, because a preprocessor without __has_feature could not parse the call.
#define TOLVO_THREAD_SANITIZER 1
#endif
#endif

#ifdef TOLVO_THREAD_SANITIZER
// libpulse is not built with ThreadSanitizer: it hands memory between its
// own threads through atomics the sanitizer cannot see (its lazily made
// mutexes among them), which then reads as races inside the library. Only
// races with a frame of the library are passed over; ours are still found.
extern "C" const char* __tsan_default_suppressions()
{
    // One pattern per line; the sanitizer's runtime finds this function by its name, hence the C
    // linkage.
    return "race:libpulsecommon\n"
           "race:libpulse.so\n";
}
#endif

namespace tolvo {

namespace {

struct SharedLibrary {
    std::unique_ptr<PulseLibrary> library;
    std::string error;
};

const SharedLibrary& Loaded()
{
    // Initialising a local static is thread-safe: callers that arrive during the load wait for it
    // and then share its result.
    static const SharedLibrary loaded = [] {
        SharedLibrary result;
        result.library = PulseLibrary::Load(PulseLibrary::DefaultFile, result.error);
        if (!result.library)
            Log(u"sound: the sound server's library is unavailable: %s", FromUtf8(result.error));
        return result;
    }();
    return loaded;
}

} // namespace

std::unique_ptr<PulseLibrary> PulseLibrary::Load(const char* file, std::string& error)
{
    void* handle = OpenSharedLibrary(file, error);
    if (handle == nullptr)
        return nullptr;
    // From here the object owns the handle, so a failed lookup below closes it through the
    // destructor. The constructor is private, which rules out make_unique.
    std::unique_ptr<PulseLibrary> library(new PulseLibrary(handle));
    if (!library->FindFunctions(file, error))
        return nullptr;
    return library;
}

const PulseLibrary* PulseLibrary::Shared() { return Loaded().library.get(); }

const std::string& PulseLibrary::SharedError() { return Loaded().error; }

// The handle is never null here, since Load makes the object only after a successful open.
PulseLibrary::~PulseLibrary() { dlclose(handle_); }

bool PulseLibrary::FindFunctions(const char* file, std::string& error)
{
    // Each slot has its own function type, so the lambda is generic and takes the slot by
    // reference.
    auto find = [&](const char* name, auto& slot) { return FindFunction(handle_, file, name, slot, error); };
    // The chain stops at the first missing name; pointers found before it stay set, but Load then
    // discards the whole object.
    return find("pa_threaded_mainloop_new", ThreadedMainloopNew)
        && find("pa_threaded_mainloop_free", ThreadedMainloopFree)
        && find("pa_threaded_mainloop_start", ThreadedMainloopStart)
        && find("pa_threaded_mainloop_stop", ThreadedMainloopStop)
        && find("pa_threaded_mainloop_lock", ThreadedMainloopLock)
        && find("pa_threaded_mainloop_unlock", ThreadedMainloopUnlock)
        && find("pa_threaded_mainloop_wait", ThreadedMainloopWait)
        && find("pa_threaded_mainloop_signal", ThreadedMainloopSignal)
        && find("pa_threaded_mainloop_get_api", ThreadedMainloopGetApi) && find("pa_context_new", ContextNew)
        && find("pa_context_unref", ContextUnref) && find("pa_context_connect", ContextConnect)
        && find("pa_context_disconnect", ContextDisconnect) && find("pa_context_get_state", ContextGetState)
        && find("pa_context_set_state_callback", ContextSetStateCallback) && find("pa_context_errno", ContextErrno)
        && find("pa_context_rttime_new", ContextRttimeNew)
        && find("pa_context_set_sink_input_volume", ContextSetSinkInputVolume) && find("pa_stream_new", StreamNew)
        && find("pa_stream_unref", StreamUnref) && find("pa_stream_connect_playback", StreamConnectPlayback)
        && find("pa_stream_disconnect", StreamDisconnect) && find("pa_stream_get_state", StreamGetState)
        && find("pa_stream_get_index", StreamGetIndex) && find("pa_stream_get_context", StreamGetContext)
        && find("pa_stream_set_state_callback", StreamSetStateCallback)
        && find("pa_stream_set_write_callback", StreamSetWriteCallback)
        && find("pa_stream_writable_size", StreamWritableSize) && find("pa_stream_write", StreamWrite)
        && find("pa_stream_cork", StreamCork) && find("pa_stream_flush", StreamFlush)
        && find("pa_stream_get_latency", StreamGetLatency) && find("pa_stream_get_timing_info", StreamGetTimingInfo)
        && find("pa_stream_set_buffer_attr", StreamSetBufferAttr) && find("pa_operation_unref", OperationUnref)
        && find("pa_operation_cancel", OperationCancel) && find("pa_stream_update_timing_info", StreamUpdateTimingInfo)
        && find("pa_strerror", StrError) && find("pa_rtclock_now", RtclockNow);
}

} // namespace tolvo
