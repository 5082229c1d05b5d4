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

namespace tolvo {

namespace {

// A lost device is noticed within the stall limit and one tick; the tick is
// the one wake-up of a paused stream's completion thread, so it is sparse.
constexpr uint32_t WatchdogTickMs = 500;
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

// SDL's audio subsystem, started for as long as the object lives (SDL
// counts). It runs only while a stream is open: started, SDL's ALSA backend
// looks for new devices ten times a second, which an idle player must not pay.
class SdlAudio {
public:
    explicit SdlAudio(const SdlLibrary& sdl)
        : sdl_(sdl)
        , started_(sdl.InitSubSystem(SDL_INIT_AUDIO) == 0)
    {
    }
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;
    ~SdlAudio()
    {
        if (started_)
            sdl_.QuitSubSystem(SDL_INIT_AUDIO);
    }
    bool Started() const { return started_; }

private:
    const SdlLibrary& sdl_;
    const bool started_;
};

class SdlStream final : public WaveOutStream {
public:
    SdlStream(const SdlLibrary& sdl, const WaveFormat& format)
        : audio_(sdl)
        , sdl_(sdl)
        , format_(format)
    {
    }

    // Opens SDL's device and starts its callback; a WaveResult.
    int32_t Start(WaveDoneCallback done)
    {
        if (!audio_.Started())
            return WaveError;
        completion_ = WaveOutCompletion::Create(std::move(done), [this] { Watch(); }, WatchdogTickMs);
        if (!completion_)
            return WaveNoMemory;
        SDL_AudioSpec want {};
        want.freq = static_cast<int>(format_.samplesPerSec);
        want.format = format_.bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = static_cast<Uint8>(format_.channels);
        want.samples = CallbackFrames(format_.samplesPerSec);
        want.callback = &SdlStream::AudioCallback;
        want.userdata = this;
        SDL_AudioSpec have {};
        const SDL_AudioDeviceID device = sdl_.OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device == 0)
            return WaveError;
        device_.store(device);
        silence_ = have.silence;
        lastCallbackMs_.store(NowMs(), std::memory_order_relaxed);
        sdl_.PauseAudioDevice(device, 0);
        return WaveOk;
    }

    ~SdlStream() override
    {
        const SDL_AudioDeviceID device = device_.exchange(0);
        if (device != 0)
            sdl_.CloseAudioDevice(device); // waits for SDL's audio thread
        if (!completion_)
            return;
        {
            std::lock_guard lock(mutex_);
            DropAllLocked();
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

    int32_t Pause() override { return SetPaused(true); }
    int32_t Restart() override { return SetPaused(false); }

    int32_t Reset() override
    {
        uint64_t ticket;
        {
            std::lock_guard lock(mutex_);
            ticket = DropAllLocked();
            position_ = 0;
            paused_ = true;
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
    int32_t SetPaused(bool paused)
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
        stallSinceMs_ = NowMs();
        return lost_ ? WaveError : WaveOk;
    }

    // Mutex held. Every queued buffer goes to the completion thread; returns
    // the ticket to wait for (0: none). That is the last ticket queued at all,
    // so a buffer the audio callback finished just before, whose report is
    // still on its way, is reported before a reset returns too.
    uint64_t DropAllLocked()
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

    // Completion thread, about every WatchdogTickMs.
    void Watch()
    {
        const SDL_AudioDeviceID device = device_.load();
        const bool stopped = device != 0 && sdl_.GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED;
        const int64_t now = NowMs();
        std::lock_guard lock(mutex_);
        if (lost_)
            return;
        const bool waiting = !paused_ && !fifo_.empty();
        const bool silentTooLong = waiting
            && now - lastCallbackMs_.load(std::memory_order_relaxed) > StallLimitMs
            && now - stallSinceMs_ > StallLimitMs;
        if (stopped || silentTooLong) {
            lost_ = true;
            DropAllLocked();
        }
    }

    SdlAudio audio_; // first in, last out: the device closes before audio stops
    const SdlLibrary& sdl_;
    const WaveFormat format_;
    std::atomic<SDL_AudioDeviceID> device_ { 0 };
    uint8_t silence_ = 0;
    std::unique_ptr<WaveOutCompletion> completion_;
    std::atomic<uint32_t> volume_ { 0xFFFFFFFFu };
    std::atomic<int64_t> lastCallbackMs_ { 0 };

    std::mutex mutex_;
    // mutex_:
    std::deque<WaveBuffer*> fifo_;
    uint32_t headOffset_ = 0;
    bool paused_ = false;
    bool lost_ = false;
    int64_t position_ = 0;
    int64_t stallSinceMs_ = 0; // last progress, write into an empty FIFO or pause change
};

} // namespace

std::unique_ptr<SdlWaveOutDevice> SdlWaveOutDevice::Create()
{
    const SdlLibrary* sdl = SdlLibrary::Shared();
    if (sdl == nullptr || !SdlAudio(*sdl).Started())
        return nullptr;
    return std::unique_ptr<SdlWaveOutDevice>(new SdlWaveOutDevice(*sdl));
}

SdlWaveOutDevice::~SdlWaveOutDevice() = default;

int32_t SdlWaveOutDevice::DeviceCount()
{
    const SdlAudio audio(sdl_);
    const int count = audio.Started() ? sdl_.GetNumAudioDevices(0) : -1;
    return count < 0 ? 1 : count;
}

int32_t SdlWaveOutDevice::Open(const WaveFormat& format, WaveDoneCallback done,
                               std::unique_ptr<WaveOutStream>& stream)
{
    if ((format.bitsPerSample != 8 && format.bitsPerSample != 16) || format.channels < 1
        || format.channels > 2 || format.blockAlign == 0 || format.samplesPerSec == 0)
        return WaveBadFormat;
    auto opened = std::make_unique<SdlStream>(sdl_, format);
    const int32_t result = opened->Start(std::move(done));
    if (result != WaveOk)
        return result;
    stream = std::move(opened);
    return WaveOk;
}

} // namespace tolvo
