#include "platform/sdl/WaveOutSdl.h"

#include "platform/Clock.h"
#include "platform/Pcm.h"
#include "platform/WaveOutCompletion.h"
#include "platform/sdl/SdlLibrary.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

namespace tolvo {

namespace {

// A lost device is noticed within the stall limit and one watchdog tick.
constexpr int64_t StallLimitMs = 2000;

int64_t NowMs() { return SystemClock().NowMs(); }

// Device frames per SDL callback: the smallest power of two of at least
// 100 ms (so at most about 200 ms). Large device buffers let the sound server
// and this process sleep between callbacks; the output's ring holds more.
Uint16 CallbackFrames(uint32_t rate)
{
    uint32_t frames = 256;
    while (frames < 32768 && frames * 10 < rate)
        frames *= 2;
    return static_cast<Uint16>(frames);
}

// Scales samples by the volume word, left gain in the low 16 bits and right
// in the high 16 (0xFFFF: unity, left alone).
void ApplyVolume(uint8_t* data, uint32_t bytes, const WaveFormat& format, uint32_t volume)
{
    const int32_t gains[2] = { static_cast<int32_t>(volume & 0xFFFF), static_cast<int32_t>(volume >> 16) };
    if (gains[0] == 0xFFFF && (format.channels == 1 || gains[1] == 0xFFFF))
        return;
    ScaleSamples(data, bytes, format.bitsPerSample, format.channels, gains, 16);
}

// SDL counts the users of its audio subsystem, but not under a lock; streams
// start and stop it from several threads (an open, the close of a paused
// stream on its completion thread, a device count).
std::mutex& SubsystemMutex()
{
    static std::mutex mutex;
    return mutex;
}

// SDL's audio subsystem, started for as long as the object lives (SDL
// counts). It runs only while a device is open: started, SDL's ALSA backend
// looks for new devices ten times a second, which an idle player must not pay.
class SdlAudio {
public:
    explicit SdlAudio(const SdlLibrary& sdl)
        : sdl_(sdl)
        , started_(Start(sdl))
    {
    }
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;
    ~SdlAudio()
    {
        if (!started_)
            return;
        std::lock_guard lock(SubsystemMutex());
        sdl_.QuitSubSystem(SDL_INIT_AUDIO);
    }
    bool Started() const { return started_; }

private:
    static bool Start(const SdlLibrary& sdl)
    {
        std::lock_guard lock(SubsystemMutex());
        return sdl.InitSubSystem(SDL_INIT_AUDIO) == 0;
    }

    const SdlLibrary& sdl_;
    const bool started_;
};

// Two locks. mutex_ guards the FIFO and the play state; SDL's audio thread
// takes it in Fill. deviceMutex_ guards the SDL device and the subsystem: it
// is held across every open and close, and may be held while taking mutex_,
// never the other way round. SDL_CloseAudioDevice waits for the audio
// thread, which may be waiting for mutex_, so a close holds deviceMutex_
// alone. Write, Pause, Reset and the position never take deviceMutex_, so
// they never wait for a close.
class SdlStream final : public WaveOutStream {
    // Functions that run with a lock held take its guard.
    using DeviceGuard = std::unique_lock<std::mutex>; // deviceMutex_
    using StateGuard = std::lock_guard<std::mutex>;   // mutex_

public:
    // The device counts the SDL devices open now and the opens so far.
    SdlStream(const SdlLibrary& sdl, const WaveFormat& format, SdlWaveOutTiming timing,
              std::atomic<int32_t>& devicesOpen, std::atomic<int32_t>& deviceOpens)
        : sdl_(sdl)
        , format_(format)
        , timing_(timing)
        , silence_(format.bitsPerSample == 8 ? 0x80 : 0x00)
        , devicesOpen_(devicesOpen)
        , deviceOpens_(deviceOpens)
    {
    }

    // Opens SDL's device and starts its callback; a WaveResult.
    int32_t Start(WaveDoneCallback done)
    {
        completion_ = WaveOutCompletion::Create(std::move(done), [this] { Watch(); }, timing_.watchdogMs);
        if (!completion_)
            return WaveNoMemory;
        DeviceGuard device(deviceMutex_);
        return OpenDevice(device) ? WaveOk : WaveError;
    }

    ~SdlStream() override
    {
        {
            DeviceGuard device(deviceMutex_); // waits for a close under way
            ended_ = true;
            CloseDevice(device);
        }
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
        if (fifo_.empty())
            stallSinceMs_ = NowMs(); // the watchdog measures from the first queued audio
        fifo_.push_back(buffer);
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
        DeviceGuard device(deviceMutex_); // a close under way finishes first
        if (device_ == 0 && !Reopen(device))
            return WaveError;
        std::lock_guard lock(mutex_);
        paused_ = false;
        stallSinceMs_ = NowMs();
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
    // No device open. Starts SDL's audio and opens its
    // device for the stream's format, running; false when either fails, with
    // nothing left started.
    bool OpenDevice(const DeviceGuard& /*device*/)
    {
        audio_.emplace(sdl_);
        if (!audio_->Started()) {
            audio_.reset();
            return false;
        }
        SDL_AudioSpec want {};
        want.freq = static_cast<int>(format_.samplesPerSec);
        want.format = format_.bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = static_cast<Uint8>(format_.channels);
        want.samples = CallbackFrames(format_.samplesPerSec);
        want.callback = &SdlStream::AudioCallback;
        want.userdata = this;
        // No obtained spec: SDL converts to whatever the device takes.
        device_ = sdl_.OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (device_ == 0) {
            audio_.reset();
            return false;
        }
        devicesOpen_.fetch_add(1);
        deviceOpens_.fetch_add(1);
        lastCallbackMs_.store(NowMs(), std::memory_order_relaxed);
        sdl_.PauseAudioDevice(device_, 0);
        return true;
    }

    // mutex_ not held (SDL waits for its audio thread, which
    // may be waiting for mutex_ in Fill). Closes the device if open, then
    // lets SDL's audio stop unless something else holds it.
    void CloseDevice(const DeviceGuard& /*device*/)
    {
        if (device_ == 0)
            return;
        sdl_.CloseAudioDevice(device_);
        device_ = 0;
        audio_.reset();
        devicesOpen_.fetch_sub(1);
    }

    // The device closed while paused. Opens it again with
    // the same format and callback; the FIFO, the position and the volume
    // carry on as they stood. A device that cannot be opened (the sound
    // server went away meanwhile) is lost as the watchdog would find it.
    bool Reopen(const DeviceGuard& device)
    {
        {
            std::lock_guard lock(mutex_);
            if (lost_)
                return false;
        }
        if (!OpenDevice(device)) {
            std::lock_guard lock(mutex_);
            Lose(lock);
            return false;
        }
        completion_->ResumeTicks();
        return true;
    }

    // Holds playback; the pause counts from the first hold.
    void Hold(const StateGuard& /*lock*/)
    {
        if (!paused_)
            pausedSinceMs_ = NowMs();
        paused_ = true;
    }

    // The device is gone: everything queued is reported done
    // and writes fail from now on.
    void Lose(const StateGuard& lock)
    {
        lost_ = true;
        DropAll(lock);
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

    static void SDLCALL AudioCallback(void* user, Uint8* out, int length)
    {
        static_cast<SdlStream*>(user)->Fill(out, static_cast<uint32_t>(length));
    }

    // SDL's audio thread, inside SDL's audio lock: never runs the program's
    // callback here, only queues finished buffers.
    void Fill(uint8_t* out, uint32_t length)
    {
        lastCallbackMs_.store(NowMs(), std::memory_order_relaxed);
        uint32_t copied = 0;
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
                stallSinceMs_ = NowMs();
            }
        }
        ApplyVolume(out, copied, format_, volume_.load(std::memory_order_relaxed));
        std::memset(out + copied, silence_, length - copied);
    }

    // The completion thread, every watchdog tick while the device is open.
    // It also closes the device of a stream paused past the limit: the
    // thread is awake for the tick anyway and holds no lock of the output's,
    // so the close's wait for SDL's audio thread (two callback periods)
    // holds up no call of the output's except a Restart meanwhile, and
    // delays only the reports of a paused stream, which has none to make
    // unless a Reset drops buffers at that moment.
    void Watch()
    {
        DeviceGuard device(deviceMutex_, std::try_to_lock);
        if (!device.owns_lock() || ended_ || device_ == 0)
            return; // an open or close under way: the next tick looks again
        const bool stopped = sdl_.GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
        const int64_t now = NowMs();
        {
            std::lock_guard lock(mutex_);
            if (lost_)
                return;
            const bool waiting = !paused_ && !fifo_.empty();
            const bool silentTooLong = waiting
                && now - lastCallbackMs_.load(std::memory_order_relaxed) > StallLimitMs
                && now - stallSinceMs_ > StallLimitMs;
            if (stopped || silentTooLong) {
                Lose(lock);
                return;
            }
            if (!paused_ || now - pausedSinceMs_ < timing_.pausedCloseMs)
                return;
        }
        CloseDevice(device);
        completion_->RestTicks(); // nothing to watch until Restart reopens
    }

    const SdlLibrary& sdl_;
    const WaveFormat format_;
    const SdlWaveOutTiming timing_;
    const uint8_t silence_;
    std::atomic<int32_t>& devicesOpen_;
    std::atomic<int32_t>& deviceOpens_;
    std::unique_ptr<WaveOutCompletion> completion_;
    std::atomic<uint32_t> volume_ { 0xFFFFFFFFu };
    std::atomic<int64_t> lastCallbackMs_ { 0 };

    std::mutex deviceMutex_;
    // deviceMutex_:
    std::optional<SdlAudio> audio_; // started while device_ is open
    SDL_AudioDeviceID device_ = 0;  // 0: closed
    bool ended_ = false;            // the destructor runs: the watchdog stays out

    std::mutex mutex_;
    // mutex_:
    std::deque<WaveBuffer*> fifo_;
    uint32_t headOffset_ = 0;
    bool paused_ = false;
    bool lost_ = false;
    int64_t position_ = 0;
    int64_t pausedSinceMs_ = 0; // the first hold of the current pause
    int64_t stallSinceMs_ = 0;  // last progress, write into an empty FIFO or pause change
};

} // namespace

std::unique_ptr<SdlWaveOutDevice> SdlWaveOutDevice::Create(SdlWaveOutTiming timing)
{
    const SdlLibrary* sdl = SdlLibrary::Shared();
    if (sdl == nullptr || !SdlAudio(*sdl).Started())
        return nullptr;
    return std::unique_ptr<SdlWaveOutDevice>(new SdlWaveOutDevice(*sdl, timing));
}

SdlWaveOutDevice::~SdlWaveOutDevice() = default;

int32_t SdlWaveOutDevice::DeviceCount()
{
    const SdlAudio audio(sdl_);
    const int count = audio.Started() ? sdl_.GetNumAudioDevices(0) : -1;
    return count < 0 ? 1 : count;
}

bool SdlWaveOutDevice::AudioRunning() const
{
    std::lock_guard lock(SubsystemMutex());
    return sdl_.WasInit(SDL_INIT_AUDIO) != 0;
}

int32_t SdlWaveOutDevice::Open(const WaveFormat& format, WaveDoneCallback done,
                               std::unique_ptr<WaveOutStream>& stream)
{
    if ((format.bitsPerSample != 8 && format.bitsPerSample != 16) || format.channels < 1
        || format.channels > 2 || format.blockAlign == 0 || format.samplesPerSec == 0)
        return WaveBadFormat;
    auto opened = std::make_unique<SdlStream>(sdl_, format, timing_, devicesOpen_, deviceOpens_);
    const int32_t result = opened->Start(std::move(done));
    if (result != WaveOk)
        return result;
    stream = std::move(opened);
    return WaveOk;
}

} // namespace tolvo
