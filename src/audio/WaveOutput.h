#pragma once
// WaveOutput: the player's sound device. It opens a wave-out stream for the
// item's PCM format, owns the ring of output buffers the decode thread fills,
// hands audio to the device, counts what was written and played, pauses,
// resumes and resets, applies the device volume, and offers the small PCM
// routines of the decode side (gain, silence counting, peaks, fade-in).
//
// Two modes (Configure):
//   - direct (default): each filled ring buffer is written straight to the
//     device; its done callback frees it. The device is closed after every
//     item (EndItem).
//   - feeder: ring buffers are only queued; a feeder thread copies queued
//     audio into eight small device buffers and writes those, sending silence
//     when nothing is queued or while paused, so the device never starves and
//     stays open from item to item while the format stays the same. Audio
//     counts as played once the device has played it, not when it is copied:
//     each device buffer remembers where it starts on the device's clock and
//     how many ring frames it carries.
//
// Locks: deviceLock_ (the stream and every call on it) before streamLock_
// (the stream pointer for the calls that answer at once: the position, the
// volume, the loss) before bufferLock_ (the ring, its counters, the fade and
// the feeder's copy), never the reverse. The played count, the volume and
// the loss take only streamLock_, so they answer while another thread is in
// a device call that may take long (a sound server asked to start again). The
// done callback takes only bufferLock_ (direct) or the feeder's own mutex
// (feeder). queued, written, the in-device flags and freeEvent_ change only
// under bufferLock_; a done callback for a buffer that is not in the device
// (already dropped by a reset) is ignored.
//
// Threads: the decode thread takes and writes buffers and queries the counts;
// the main thread resets, pauses, sets the volume and closes; the stream's
// completion thread runs the done callbacks; in feeder mode the feeder thread
// fills device buffers. Every method below may be called from any of these
// unless its comment says otherwise.

#include "platform/Event.h"
#include "platform/Lock.h"
#include "platform/Thread.h"
#include "platform/WaveOut.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvo {

struct OutputDefaults {
    int32_t bufferLengthMs = 500;
    bool feederMode = false;
    bool fadeIn = false;
};

// The device volume's scale: 0 silent .. MaxVolume, the samples as they are.
inline constexpr int32_t MaxVolume = 255;

class WaveOutput {
public:
    static constexpr int32_t MinBufferLengthMs = 10;
    static constexpr int32_t MaxBufferLengthMs = 10000;
    static constexpr int32_t FeederBufferCount = 8;
    static constexpr int32_t OpenAttempts = 10; // for a busy device
    static constexpr uint32_t RetryDelayMs = 100;
    static constexpr int32_t FadeInMs = 750;
    // Accepted formats.
    static constexpr int32_t MinSampleRate = 1000;
    static constexpr int32_t MaxSampleRate = 192000;
    static constexpr int32_t UnityGain = 256;

    // Null only when memory is short. `device` must outlive the output.
    static std::unique_ptr<WaveOutput> Create(WaveOutDevice& device);
    ~WaveOutput(); // CloseDevice
    WaveOutput(const WaveOutput&) = delete;
    WaveOutput& operator=(const WaveOutput&) = delete;

    // Stores buffer length, mode and fade-in for the next open. 0 (nothing
    // changed) while a device is open or for a length outside 10..10000 ms.
    int Configure(int32_t bufferLengthMs, bool feederMode, bool fadeIn);
    // The values of a new output.
    static OutputDefaults Defaults() { return {}; }

    // Opens the device for the format, keeps it when it is open with the same
    // format already. 1 ready; 0, everything closed, when the format is not
    // 1-2 channels, 8/16 bits at 1000..192000 Hz, when the system has no
    // device, refuses the format, stays busy through 10 attempts 100 ms apart,
    // or memory is short. In feeder mode raises the calling thread to the
    // real-time priority (the caller lowers it again).
    //
    // Opening a device may take long (a sound server slow to answer, a busy
    // device retried), so the open runs on a thread of its own (the opener)
    // holding none of the output's locks: resets, pauses, the volume and
    // every query answer meanwhile. One caller at a time (the decode
    // thread).
    int OpenDevice(int32_t channels, int32_t sampleRate, int32_t bitsPerSample);
    // The same, given up once `stop` is true: Reset wakes the wait, which
    // then returns 0 at once. The open goes on without a waiter and the
    // device it brings is closed on the opener; a later open waits for that
    // one to end first, so the device is never opened twice at once.
    int OpenDevice(int32_t channels, int32_t sampleRate, int32_t bitsPerSample, const std::atomic<bool>& stop);
    // Stops the feeder, drops everything queued, closes the device and frees
    // the ring. Harmless when closed. Never from the done callback or the
    // feeder thread.
    void CloseDevice();
    // The item has ended: feeder mode resets (the device plays silence and
    // stays open); direct mode closes the device.
    void EndItem();
    // Drops every queued buffer (all ring buffers free again, freeEvent set,
    // so a decode thread waiting in TakeFreeBuffer is released), sets written
    // and played to 0, leaves the output paused until SetPaused(false), and
    // re-arms the fade-in when it is on. Nothing when closed. Returns after
    // the device reported every dropped buffer. Also wakes an OpenDevice
    // waiting for its device, which looks at its stop flag again.
    void Reset();
    // Pauses (true) or resumes (false) playback. Nothing when closed.
    void SetPaused(bool paused);

    // Decode thread. Waits until a ring buffer is free and returns it; the
    // caller fills data and sets bytesRecorded. Null when no device is open
    // (also when the device was closed while waiting) and once the device is
    // lost.
    WaveBuffer* TakeFreeBuffer();
    // Decode thread. Writes the buffer taken last (bytesRecorded set, whole
    // frames). bytesRecorded 0 gives it back: the next TakeFreeBuffer returns
    // it again. Runs the fade-in ramp over the data first. 1 written (or
    // given back); 0 when no device is open, the buffer is not the one
    // TakeFreeBuffer returned, or the device refused it (lost): the buffer
    // is then free again.
    int WriteBuffer(WaveBuffer* buffer);

    // Sample frames played by the device since the last reset (feeder mode:
    // ring audio the device has played, silence not counted; audio still in
    // the device at a reset never counts); 0 when closed.
    int64_t PlayedFrames();
    // Frames written since the last reset.
    int64_t WrittenFrames();
    // Written minus played, at least 0.
    int64_t QueuedFrames();
    // Everything written has been played by the device (feeder mode: not
    // merely copied to device buffers), or, on a device that plays out its
    // last audio after its close (DrainSlackFrames), every buffer was handed
    // over and no more than that is left to hear; also true once the device
    // is lost (nothing more will play), so a drain never waits for ever.
    bool IsDrained();
    // True once the open device has gone away (unplugged, server stopped):
    // the item should end with an error. False when closed.
    bool DeviceLost();

    bool IsOpen();
    // Paused by SetPaused or a reset, not resumed since.
    bool IsPaused();
    // Bytes per ring buffer and ring buffers; 0 when closed.
    int32_t BufferSize();
    int32_t BufferCount();
    // Ring buffers written and not yet finished.
    int32_t QueuedBuffers();
    // Capacity (count x size) and queued (queued x size) bytes; both 0
    // without a ring.
    void GetBufferStatus(int32_t& capacityBytes, int32_t& queuedBytes);

    // Device volume 0..255 (clamped). Stored, and applied at once when a
    // device is open and at every open.
    void SetDeviceVolume(int32_t volume);
    // Read back from the device when one is open, else the stored volume.
    int32_t GetDeviceVolume();
    // The stored 32-bit volume word (left low, right high).
    uint32_t VolumeWord() const { return volumeWord_.load(std::memory_order_relaxed); }

    // When on, every finished device buffer is measured for the peaks.
    void SetLevelMeter(bool on) { levelMeter_.store(on, std::memory_order_relaxed); }
    bool LevelMeter() const { return levelMeter_.load(std::memory_order_relaxed); }
    // Last measured peaks, percent 0..100 (mono: both the same).
    int32_t LeftPeak() const { return leftPeak_.load(std::memory_order_relaxed); }
    int32_t RightPeak() const { return rightPeak_.load(std::memory_order_relaxed); }

    // Decode thread. Ends a running fade-in at once (the start of an item
    // never fades in).
    void CancelFadeIn();

    // Decode thread. Scales the open format's PCM by gain / 256 with
    // clamping; nothing for 256 or when closed.
    void ApplyGain(uint8_t* data, int32_t bytes, int32_t gain);
    // Silent bytes (whole frames) at the start (fromStart) or the end of the
    // block in the open format: 8-bit samples exactly 128, 16-bit within
    // -16..16. 0 when closed.
    int32_t CountSilence(bool fromStart, const uint8_t* data, int32_t bytes);

    // The format of the open device (all 0 when closed).
    WaveFormat Format();

    // The PCM routines on an explicit format, for callers without a device
    // and for tests.
    static void ApplyGainTo(const WaveFormat& format, uint8_t* data, int32_t bytes, int32_t gain);
    static int32_t CountSilenceIn(const WaveFormat& format, bool fromStart, const uint8_t* data, int32_t bytes);
    // Peaks of one block as percent: left, right (mono: both the same).
    static void MeasurePeaksOf(
        const WaveFormat& format, const uint8_t* data, int32_t bytes, int32_t& left, int32_t& right);
    // Bytes per ring buffer and per feeder device buffer for a format.
    static int32_t RingBufferSizeFor(int32_t channels, int32_t sampleRate, int32_t bits);
    static int32_t FeederBufferSizeFor(int32_t channels, int32_t sampleRate, int32_t bits);
    // Ring buffers for a length: (ms x byte rate / size) / 1000 + 1, at least 2.
    static int32_t RingCountFor(int32_t bufferLengthMs, uint32_t byteRate, int32_t bufferSize);
    // The 32-bit word for a volume 0..255 (both channels), and back.
    static uint32_t VolumeWordFor(int32_t volume);
    static int32_t VolumeFromWord(uint32_t word);

private:
    explicit WaveOutput(WaveOutDevice& device);

    // Those taking a guard run with that lock held: `device` for deviceLock_,
    // `buffers` for bufferLock_.
    int InstallStream(
        const LockGuard& device, const WaveFormat& format, bool feederMode, std::unique_ptr<WaveOutStream> stream);
    bool OpenStream(const WaveFormat& format, bool feederMode, const std::atomic<bool>& stop,
        std::unique_ptr<WaveOutStream>& stream);
    void RunOpener(WaveFormat format, bool feederMode);
    int32_t OpenStreamWithRetries(const WaveFormat& format, bool feederMode, std::unique_ptr<WaveOutStream>& stream);
    bool OpenAbandoned();
    void WakeOpenWaiter();
    bool AllocateRing();
    bool StartFeeder();
    void StopFeeder();
    void CloseStream(const LockGuard& device);
    // hold: the device is paused around the reset and after it.
    void Reset(const LockGuard& device, bool hold = true);
    void ArmFade(const LockGuard& buffers);
    void RampVolume(const LockGuard& buffers, uint8_t* data, int32_t bytes);
    void MeasurePeaks(const uint8_t* data, int32_t bytes);
    void OnDirectDone(WaveBuffer* buffer);
    void OnFeederDone(WaveBuffer* buffer);
    void FeederLoop();
    int64_t FillDeviceBuffer(int32_t index);
    int64_t FeederPlayed(const LockGuard& queries);
    uint8_t SilenceByte() const;

    WaveOutDevice& device_;

    // Settings, changed by Configure only while closed (deviceLock_).
    int32_t bufferLengthMs_ = 500;
    bool feederMode_ = false;
    bool fadeIn_ = false;

    std::atomic<uint32_t> volumeWord_;
    std::atomic<bool> levelMeter_ { false };
    std::atomic<int32_t> leftPeak_ { 0 };
    std::atomic<int32_t> rightPeak_ { 0 };

    CountedLock deviceLock_;
    CountedLock streamLock_;
    // deviceLock_; stream_ changes under streamLock_ too, and the quick
    // calls (Position, the volume, Lost) go through streamLock_ alone:
    std::unique_ptr<WaveOutStream> stream_;
    WaveFormat format_ {};
    std::atomic<bool> open_ { false };
    std::atomic<bool> paused_ { false }; // as last set by SetPaused / Reset
    std::atomic<bool> lost_ { false }; // a write to the device failed

    // The opener: one device open at a time, off every other lock. The
    // waiter (OpenDevice) and the opener thread meet under openMutex_, which
    // is held only to read and write these; Reset takes it alone to wake
    // the waiter. The opener's Thread handle belongs to OpenDevice and the
    // destructor.
    std::mutex openMutex_;
    std::condition_variable openChanged_;
    bool opening_ = false; // an opener runs (until the device it brought, if unwanted, is closed)
    bool openDone_ = false; // the opener's result is in
    bool openAbandoned_ = false; // the waiter gave up: the opener closes what it brings
    int32_t openResult_ = WaveError;
    std::unique_ptr<WaveOutStream> openedStream_;
    Thread opener_;

    CountedLock bufferLock_;
    // bufferLock_ (ring set up and torn down under both locks):
    std::vector<WaveBuffer> ring_;
    std::unique_ptr<uint8_t[]> ringMemory_;
    int32_t bufferSize_ = 0;
    int32_t queued_ = 0;
    int32_t nextIndex_ = 0;
    int32_t readIndex_ = 0; // feeder: ring buffer being copied
    int64_t written_ = 0;
    int32_t fadeStep_ = 0;
    int32_t fadeGain_ = 0;
    int32_t fadeFramesLeft_ = 0;
    // Signalled while at least one ring buffer is free (and while closed, so
    // no waiter stays blocked). Lives as long as the output.
    Event freeEvent_ { Event::Reset::Manual, true };

    // Feeder mode. The device buffers and their silent flags belong to the
    // feeder thread (and to open/close, under both locks, while it is not
    // running); doneCount_, quit_, the feeder_ handle, the in-device flags,
    // slots_ and heardFrames_ are under feederMutex_, which the done callback
    // also takes. feederMutex_ is the innermost lock.
    struct DeviceSlot {
        int64_t start = 0; // device frame at which the buffer begins
        int64_t audioFrames = 0; // ring frames at its front that still count
    };
    std::vector<WaveBuffer> deviceBuffers_;
    std::vector<DeviceSlot> slots_;
    int64_t heardFrames_ = 0; // ring frames in device buffers done since the reset
    int64_t deviceFrames_ = 0; // frames written to the stream (deviceLock_)
    std::vector<bool> silent_;
    std::unique_ptr<uint8_t[]> deviceMemory_;
    int32_t deviceBufferSize_ = 0;
    int32_t deviceIndex_ = 0;
    std::mutex feederMutex_;
    std::condition_variable feederWake_;
    int32_t doneCount_ = 0;
    bool quit_ = false;
    std::atomic<bool> feederPaused_ { false };
    Thread feeder_;
};

} // namespace tolvo
