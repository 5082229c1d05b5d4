#include "platform/sdl/WaveOutSdl.h"

#include "platform/Clock.h"
#include "platform/Pcm.h"
#include "platform/WaveOutCompletion.h"
#include "platform/sdl/SdlDevicePool.h"
#include "platform/sdl/SdlLibrary.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

namespace tolvo {

namespace {

// A lost device is noticed within the stall limit and one watchdog tick.
constexpr int64_t StallLimitMs = 2000;

int64_t NowMs() { return SystemClock().NowMs(); }

// Scales samples by the volume word, left gain in the low 16 bits and right
// in the high 16 (0xFFFF: unity, left alone).
void ApplyVolume(uint8_t* data, uint32_t bytes, const WaveFormat& format, uint32_t volume)
{
    const int32_t gains[2] = { static_cast<int32_t>(volume & 0xFFFF), static_cast<int32_t>(volume >> 16) };
    if (gains[0] == 0xFFFF && (format.channels == 1 || gains[1] == 0xFFFF))
        return;
    ScaleSamples(data, bytes, format.bitsPerSample, format.channels, gains, 16);
}

// Two locks. mutex_ guards the FIFO and the play state; SDL's audio thread
// takes it in Fill. deviceMutex_ guards which device the stream plays on: it
// may be held while taking the device's feed lock, the pool's lock or
// mutex_, never the other way round. Devices come from the pool and go back
// to it, so no call here waits for SDL to close one; only the first open
// (Start, on the output's opener thread) waits for SDL to open one: a device
// taken again (Discard, a Restart after a long pause) is opened on the
// pool's opener thread and handed over when it is there, while written audio waits
// in the FIFO and the position stands still. Write, Pause, Reset and the
// position never take deviceMutex_. New audio to play tells the device
// under mutex_ (its refill lock is the innermost of all).
class SdlStream final : public WaveOutStream, private SdlFeed, private SdlDeviceTaker {
    // Functions that run with a lock held take its guard.
    using DeviceGuard = std::unique_lock<std::mutex>; // deviceMutex_
    using StateGuard = std::lock_guard<std::mutex>; // mutex_

public:
    SdlStream(
        SdlDevicePool& pool, const WaveFormat& format, SdlWaveOutTiming timing, std::atomic<int64_t>& watchdogLooks)
        : pool_(pool)
        , format_(format)
        , timing_(timing)
        , watchdogLooks_(watchdogLooks)
    {
    }

    // Takes a running device and starts feeding it; a WaveResult.
    int32_t Start(WaveDoneCallback done)
    {
        completion_ = WaveOutCompletion::Create(
            std::move(done),
            [this] {
                watchdogLooks_.fetch_add(1, std::memory_order_relaxed);
                Watch();
            },
            timing_.watchdogMs);
        if (!completion_)
            return WaveNoMemory;
        DeviceGuard device(deviceMutex_);
        return OpenDevice(device) ? WaveOk : WaveError;
    }

    ~SdlStream() override
    {
        {
            DeviceGuard device(deviceMutex_);
            ended_ = true;
            GiveBackDevice(device);
        }
        pool_.CancelOpen(this); // a device on its way goes back to the pool
        if (!completion_)
            return;
        {
            std::lock_guard lock(mutex_);
            DropAll(lock);
        }
        // Delivers what was dropped and ends the watchdog before the members
        // it touches go away.
        completion_.reset();
    }

    int32_t Write(WaveBuffer* buffer) override
    {
        if (!buffer || buffer->bytesRecorded == 0)
            return WaveBadParam;
        std::lock_guard lock(mutex_);
        if (lost_)
            return WaveError;
        const bool wasEmpty = fifo_.empty();
        if (wasEmpty)
            stallSinceMs_ = NowMs(); // the watchdog measures from the first queued audio
        fifo_.push_back(buffer);
        if (wasEmpty && !paused_)
            Refilled(lock);
        return WaveOk;
    }

    int32_t Pause() override
    {
        std::lock_guard lock(mutex_);
        Hold(lock);
        stallSinceMs_ = NowMs();
        return lost_ ? WaveError : WaveOk;
    }

    int32_t Restart() override
    {
        DeviceGuard device(deviceMutex_);
        {
            std::lock_guard lock(mutex_);
            if (lost_)
                return WaveError;
        }
        if (!playback_)
            AskForDevice(device); // let go during a long pause: it plays once one comes
        std::lock_guard lock(mutex_);
        paused_ = false;
        stallSinceMs_ = NowMs();
        if (!fifo_.empty())
            Refilled(lock);
        return lost_ ? WaveError : WaveOk;
    }

    int32_t Reset() override
    {
        uint64_t ticket;
        {
            std::lock_guard lock(mutex_);
            ticket = DropAll(lock);
            position_ = 0;
            Hold(lock);
        }
        if (ticket)
            completion_->WaitDelivered(ticket);
        return WaveOk;
    }

    // SDL plays on what it handed to the sound server (up to two periods)
    // after a reset, and has no call to drop it: the device is given up (its
    // close drops that audio) and a fresh one, opened on the pool's opener thread,
    // takes its place; its first period waits for the new audio. Only when
    // audio was handed since the last reset, so a stop after a seek costs no
    // second device.
    void Discard() override
    {
        DeviceGuard device(deviceMutex_);
        {
            std::lock_guard lock(mutex_);
            if (!handed_ || lost_ || ended_ || !playback_)
                return;
            handed_ = false;
            playing_ = nullptr;
        }
        playback_->Detach();
        pool_.Close(std::move(playback_));
        AskForDevice(device);
    }

    int64_t Position() override
    {
        std::lock_guard lock(mutex_);
        return position_;
    }

    int32_t SetVolume(uint32_t volume) override
    {
        volume_.store(volume, std::memory_order_relaxed);
        return WaveOk;
    }

    uint32_t GetVolume() override { return volume_.load(std::memory_order_relaxed); }

    bool Lost() override
    {
        std::lock_guard lock(mutex_);
        return lost_;
    }

private:
    // No device. Takes a running device for the stream's format from the
    // pool and starts feeding it; false when SDL has none.
    bool OpenDevice(const DeviceGuard& device)
    {
        playback_ = pool_.Take(format_);
        if (!playback_)
            return false;
        Feed(device);
        return true;
    }

    // playback_ just taken: it plays the stream from now on.
    void Feed(const DeviceGuard& /*device*/)
    {
        lastCallbackMs_.store(NowMs(), std::memory_order_relaxed);
        {
            std::lock_guard lock(mutex_);
            playing_ = playback_.get();
        }
        playback_->Attach(this);
    }

    // No device: asks the pool for one, opened on its thread
    // (DeviceOpened), unless it was asked already.
    void AskForDevice(const DeviceGuard& /*device*/)
    {
        if (deviceAsked_)
            return;
        deviceAsked_ = true;
        pool_.OpenLater(format_, this);
    }

    // The pool's opener thread: the device asked for is there (null: SDL gave
    // none, as when the sound server went away meanwhile; the stream is
    // then lost as the watchdog would find it). The FIFO, the position and
    // the volume carry on as they stood.
    void DeviceOpened(std::unique_ptr<SdlPlayback> opened) override
    {
        DeviceGuard device(deviceMutex_);
        deviceAsked_ = false;
        bool lost;
        {
            std::lock_guard lock(mutex_);
            lost = lost_;
            if (!opened && !lost && !ended_)
                Lose(device, lock);
        }
        if (!opened)
            return;
        if (lost || ended_ || playback_) {
            pool_.Keep(std::move(opened));
            return;
        }
        playback_ = std::move(opened);
        Feed(device);
        completion_->ResumeTicks();
    }

    // Stops feeding the device and gives it back: kept for the next stream
    // while it works, closed otherwise.
    void GiveBackDevice(const DeviceGuard& /*device*/)
    {
        if (!playback_)
            return;
        bool lost;
        {
            std::lock_guard lock(mutex_);
            lost = lost_;
            playing_ = nullptr;
        }
        playback_->Detach();
        if (lost || playback_->Stopped())
            pool_.Close(std::move(playback_));
        else
            pool_.Keep(std::move(playback_));
    }

    // New audio to play: a period of the device waiting for it takes it.
    void Refilled(const StateGuard& /*lock*/)
    {
        if (playing_ != nullptr)
            playing_->Refilled();
    }

    // Holds playback; the pause counts from the first hold.
    void Hold(const StateGuard& /*lock*/)
    {
        if (!paused_)
            pausedSinceMs_ = NowMs();
        paused_ = true;
    }

    // The device is gone: everything queued is reported done and writes
    // fail from now on. Nothing is left to watch and no Restart resumes the
    // ticks of a lost stream, so its completion thread sleeps until the
    // stream ends. The ticks rest and resume under deviceMutex_ only.
    void Lose(const DeviceGuard& /*device*/, const StateGuard& lock)
    {
        lost_ = true;
        DropAll(lock);
        completion_->RestTicks();
    }

    // Every queued buffer goes to the completion thread; returns
    // the ticket to wait for (0: none). That is the last ticket queued at all,
    // so a buffer the audio callback finished just before, whose report is
    // still on its way, is reported before a reset returns too.
    uint64_t DropAll(const StateGuard& /*lock*/)
    {
        for (WaveBuffer* buffer : fifo_)
            completion_->Queue(buffer);
        fifo_.clear();
        headOffset_ = 0;
        return completion_->LastTicket();
    }

    // SDL's audio thread, inside SDL's audio lock: never runs the program's
    // callback here, only queues finished buffers. The device pads the rest.
    Filled Fill(uint8_t* out, uint32_t length) override
    {
        lastCallbackMs_.store(NowMs(), std::memory_order_relaxed);
        uint32_t copied = 0;
        bool starved = false;
        {
            std::lock_guard lock(mutex_);
            if (!paused_ && !lost_) {
                while (copied < length && !fifo_.empty()) {
                    WaveBuffer* head = fifo_.front();
                    const uint32_t n = std::min(length - copied, head->bytesRecorded - headOffset_);
                    std::memcpy(out + copied, head->data + headOffset_, n);
                    copied += n;
                    headOffset_ += n;
                    if (headOffset_ >= head->bytesRecorded) {
                        fifo_.pop_front();
                        headOffset_ = 0;
                        completion_->Queue(head);
                    }
                }
                position_ += copied / format_.blockAlign;
                handed_ = handed_ || copied > 0;
                stallSinceMs_ = NowMs();
                starved = copied < length;
            }
        }
        ApplyVolume(out, copied, format_, volume_.load(std::memory_order_relaxed));
        return { copied, starved };
    }

    // The completion thread, every watchdog tick while the stream has a
    // device and is not lost. It also stops feeding the device of a stream
    // paused past the limit and has the pool close it: SDL cannot rest its
    // audio thread otherwise, and the thread is awake for the tick anyway.
    void Watch()
    {
        DeviceGuard device(deviceMutex_, std::try_to_lock);
        if (!device.owns_lock() || ended_ || !playback_)
            return; // a Restart under way: the next tick looks again
        const bool stopped = playback_->Stopped();
        const int64_t now = NowMs();
        {
            std::lock_guard lock(mutex_);
            if (lost_)
                return;
            const bool waiting = !paused_ && !fifo_.empty();
            const bool silentTooLong = waiting && now - lastCallbackMs_.load(std::memory_order_relaxed) > StallLimitMs
                && now - stallSinceMs_ > StallLimitMs;
            if (stopped || silentTooLong) {
                Lose(device, lock);
                return;
            }
            if (!paused_ || now - pausedSinceMs_ < timing_.pausedCloseMs)
                return;
            playing_ = nullptr;
        }
        playback_->Detach();
        pool_.Close(std::move(playback_));
        completion_->RestTicks(); // nothing to watch until Restart reopens
    }

    SdlDevicePool& pool_;
    const WaveFormat format_;
    const SdlWaveOutTiming timing_;
    std::atomic<int64_t>& watchdogLooks_; // the device's count, for tests
    std::unique_ptr<WaveOutCompletion> completion_;
    std::atomic<uint32_t> volume_ { 0xFFFFFFFFu };
    std::atomic<int64_t> lastCallbackMs_ { 0 };

    std::mutex deviceMutex_;
    // deviceMutex_:
    std::unique_ptr<SdlPlayback> playback_; // null while paused long or lost
    bool ended_ = false; // the destructor runs: the watchdog stays out
    bool deviceAsked_ = false; // the pool opens a device for the stream

    std::mutex mutex_;
    // mutex_:
    std::deque<WaveBuffer*> fifo_;
    uint32_t headOffset_ = 0;
    SdlPlayback* playing_ = nullptr; // playback_ while attached, for Refilled
    bool paused_ = false;
    bool lost_ = false;
    int64_t position_ = 0;
    bool handed_ = false; // audio went to the device since the last Discard
    int64_t pausedSinceMs_ = 0; // the first hold of the current pause
    int64_t stallSinceMs_ = 0; // last progress, write into an empty FIFO or pause change
};

} // namespace

std::unique_ptr<SdlWaveOutDevice> SdlWaveOutDevice::Create(SdlWaveOutTiming timing)
{
    const SdlLibrary* sdl = SdlLibrary::Shared();
    if (sdl == nullptr || !SdlAudio(*sdl).Started())
        return nullptr;
    return std::unique_ptr<SdlWaveOutDevice>(new SdlWaveOutDevice(*sdl, timing));
}

SdlWaveOutDevice::SdlWaveOutDevice(const SdlLibrary& sdl, SdlWaveOutTiming timing)
    : sdl_(sdl)
    , timing_(timing)
    , pool_(std::make_unique<SdlDevicePool>(
          sdl, timing.keptMs, SdlPeriodWaits { timing.refillWaitMs, timing.firstAudioWaitMs }))
{
}

SdlWaveOutDevice::~SdlWaveOutDevice() = default;

int32_t SdlWaveOutDevice::DeviceCount()
{
    const SdlAudio audio(sdl_);
    const int count = audio.Started() ? sdl_.GetNumAudioDevices(0) : -1;
    return count < 0 ? 1 : count;
}

int32_t SdlWaveOutDevice::DevicesOpen() const { return pool_->DevicesOpen(); }

int32_t SdlWaveOutDevice::DeviceOpens() const { return pool_->DeviceOpens(); }

int64_t SdlWaveOutDevice::WatchdogLooks() const { return watchdogLooks_.load(std::memory_order_relaxed); }

bool SdlWaveOutDevice::AudioRunning() const { return SdlAudio::Running(sdl_); }

void SdlWaveOutDevice::CloseUnusedDevices() { pool_->CloseUnused(); }

int32_t SdlWaveOutDevice::Open(const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream)
{
    if ((format.bitsPerSample != 8 && format.bitsPerSample != 16) || format.channels < 1 || format.channels > 2
        || format.blockAlign == 0 || format.samplesPerSec == 0)
        return WaveBadFormat;
    auto opened = std::make_unique<SdlStream>(*pool_, format, timing_, watchdogLooks_);
    const int32_t result = opened->Start(std::move(done));
    if (result != WaveOk)
        return result;
    stream = std::move(opened);
    return WaveOk;
}

} // namespace tolvo
