#pragma once
// The sound server's client library (libpulse; PipeWire serves the same
// protocol), reached through the library loaded at run time rather than
// linked: a program that links the wave-out layer maps libpulse and the
// libraries it depends on only when it first uses this backend.
//
// The library is opened with RTLD_NODELETE: closing the handle never unmaps
// it, so nothing it left behind (thread-local destructors of its mainloop
// thread) can outlive its code.

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

namespace tolvo {

class PulseLibrary {
public:
    // libpulse's run-time file name.
    static constexpr const char* DefaultFile = "libpulse.so.0";

    // Opens `file` and looks up every function below; null when either
    // fails, with the reason in `error`.
    static std::unique_ptr<PulseLibrary> Load(const char* file, std::string& error);

    // The process's libpulse (DefaultFile), loaded by the first call from
    // any thread and kept until exit; null for good when it cannot be loaded
    // (the reason goes to the log once and stays in SharedError()).
    static const PulseLibrary* Shared();
    static const std::string& SharedError();

    ~PulseLibrary();
    PulseLibrary(const PulseLibrary&) = delete;
    PulseLibrary& operator=(const PulseLibrary&) = delete;

    // Never null once loaded.
    decltype(&::pa_threaded_mainloop_new) ThreadedMainloopNew = nullptr;
    decltype(&::pa_threaded_mainloop_free) ThreadedMainloopFree = nullptr;
    decltype(&::pa_threaded_mainloop_start) ThreadedMainloopStart = nullptr;
    decltype(&::pa_threaded_mainloop_stop) ThreadedMainloopStop = nullptr;
    decltype(&::pa_threaded_mainloop_lock) ThreadedMainloopLock = nullptr;
    decltype(&::pa_threaded_mainloop_unlock) ThreadedMainloopUnlock = nullptr;
    decltype(&::pa_threaded_mainloop_wait) ThreadedMainloopWait = nullptr;
    decltype(&::pa_threaded_mainloop_signal) ThreadedMainloopSignal = nullptr;
    decltype(&::pa_threaded_mainloop_get_api) ThreadedMainloopGetApi = nullptr;
    decltype(&::pa_context_new) ContextNew = nullptr;
    decltype(&::pa_context_unref) ContextUnref = nullptr;
    decltype(&::pa_context_connect) ContextConnect = nullptr;
    decltype(&::pa_context_disconnect) ContextDisconnect = nullptr;
    decltype(&::pa_context_get_state) ContextGetState = nullptr;
    decltype(&::pa_context_set_state_callback) ContextSetStateCallback = nullptr;
    decltype(&::pa_context_errno) ContextErrno = nullptr;
    decltype(&::pa_context_rttime_new) ContextRttimeNew = nullptr;
    decltype(&::pa_context_set_sink_input_volume) ContextSetSinkInputVolume = nullptr;
    decltype(&::pa_stream_new) StreamNew = nullptr;
    decltype(&::pa_stream_unref) StreamUnref = nullptr;
    decltype(&::pa_stream_connect_playback) StreamConnectPlayback = nullptr;
    decltype(&::pa_stream_disconnect) StreamDisconnect = nullptr;
    decltype(&::pa_stream_get_state) StreamGetState = nullptr;
    decltype(&::pa_stream_get_index) StreamGetIndex = nullptr;
    decltype(&::pa_stream_get_context) StreamGetContext = nullptr;
    decltype(&::pa_stream_set_state_callback) StreamSetStateCallback = nullptr;
    decltype(&::pa_stream_set_write_callback) StreamSetWriteCallback = nullptr;
    decltype(&::pa_stream_writable_size) StreamWritableSize = nullptr;
    decltype(&::pa_stream_write) StreamWrite = nullptr;
    decltype(&::pa_stream_cork) StreamCork = nullptr;
    decltype(&::pa_stream_flush) StreamFlush = nullptr;
    decltype(&::pa_stream_get_latency) StreamGetLatency = nullptr;
    decltype(&::pa_stream_get_timing_info) StreamGetTimingInfo = nullptr;
    decltype(&::pa_stream_set_buffer_attr) StreamSetBufferAttr = nullptr;
    decltype(&::pa_operation_unref) OperationUnref = nullptr;
    decltype(&::pa_operation_cancel) OperationCancel = nullptr;
    decltype(&::pa_stream_update_timing_info) StreamUpdateTimingInfo = nullptr;
    decltype(&::pa_strerror) StrError = nullptr;
    decltype(&::pa_rtclock_now) RtclockNow = nullptr;

private:
    explicit PulseLibrary(void* handle)
        : handle_(handle)
    {
    }

    // Fills every function pointer; false with `error` set at the first one
    // missing.
    bool FindFunctions(const char* file, std::string& error);

    void* const handle_;
};

} // namespace tolvo
