#include "platform/sdl/SdlDevicePool.h"

#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tolvo {

namespace {

// SDL counts the users of its audio subsystem, but not under a lock; it is
// started and stopped from several threads (an open, the pool's closes, a
// device count).
std::mutex& SubsystemMutex()
{
    static std::mutex mutex;
    return mutex;
}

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

int64_t NowMs() { return SystemClock().NowMs(); }

// What the sound server itself adds before audio handed to it is heard (its
// mixing ahead, the sink's latency), which SDL does not report: a null sink
// renders 50 ms ahead, a sound card's sink somewhat more.
constexpr int64_t ServerLatencyMs = 100;

} // namespace

// ---- SdlAudio ---------------------------------------------------------------

SdlAudio::SdlAudio(const SdlLibrary& sdl)
    : sdl_(sdl)
    , started_([&sdl] {
        sdl.ReleaseThreadDataAtExit(); // every use of SDL's audio is within an SdlAudio's life
        std::lock_guard lock(SubsystemMutex());
        return sdl.InitSubSystem(SDL_INIT_AUDIO) == 0;
    }())
{
}

SdlAudio::~SdlAudio()
{
    if (!started_)
        return;
    std::lock_guard lock(SubsystemMutex());
    sdl_.QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudio::Running(const SdlLibrary& sdl)
{
    std::lock_guard lock(SubsystemMutex());
    return sdl.WasInit(SDL_INIT_AUDIO) != 0;
}

// ---- SdlPlayback ------------------------------------------------------------

SdlPlayback::SdlPlayback(
    const SdlLibrary& sdl, const WaveFormat& format, SdlPeriodWaits waits, std::atomic<int32_t>& openCount)
    : sdl_(sdl)
    , audio_(std::in_place, sdl)
    , format_(format)
    , silence_(format.bitsPerSample == 8 ? 0x80 : 0x00)
    , waits_(waits)
    , openCount_(openCount)
{
}

std::unique_ptr<SdlPlayback> SdlPlayback::Open(
    const SdlLibrary& sdl, const WaveFormat& format, SdlPeriodWaits waits, std::atomic<int32_t>& openCount)
{
    std::unique_ptr<SdlPlayback> device(new SdlPlayback(sdl, format, waits, openCount));
    if (!device->audio_->Started())
        return nullptr;
    SDL_AudioSpec want {};
    want.freq = static_cast<int>(format.samplesPerSec);
    want.format = format.bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(format.channels);
    want.samples = CallbackFrames(format.samplesPerSec);
    want.callback = &SdlPlayback::Callback;
    want.userdata = device.get();
    device->firstAudioBy_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(waits.firstAudioMs);
    device->periodFrames_ = want.samples;
    // No obtained spec: SDL converts to whatever the device takes.
    device->id_ = sdl.OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device->id_ == 0)
        return nullptr;
    openCount.fetch_add(1);
    sdl.PauseAudioDevice(device->id_, 0);
    return device;
}

SdlPlayback::~SdlPlayback()
{
    if (id_ == 0)
        return;
    {
        std::lock_guard lock(refillMutex_);
        closing_ = true;
    }
    refilled_.notify_all(); // SDL's close waits for the period under way
    sdl_.CloseAudioDevice(id_); // waits for SDL's audio thread
    audio_.reset(); // SDL's audio stops before the device counts as closed
    openCount_.fetch_sub(1);
}

bool SdlPlayback::Stopped() const { return sdl_.GetAudioDeviceStatus(id_) == SDL_AUDIO_STOPPED; }

void SdlPlayback::Attach(SdlFeed* feed)
{
    {
        std::lock_guard lock(feedMutex_);
        feed_ = feed;
    }
    Refilled();
}

void SdlPlayback::Detach()
{
    std::lock_guard lock(feedMutex_);
    feed_ = nullptr;
}

void SdlPlayback::Refilled()
{
    {
        std::lock_guard lock(refillMutex_);
        ++refills_;
    }
    refilled_.notify_all();
}

uint64_t SdlPlayback::Refills()
{
    std::lock_guard lock(refillMutex_);
    return refills_;
}

bool SdlPlayback::WaitForRefill(uint64_t& seen, Deadline deadline)
{
    std::unique_lock lock(refillMutex_);
    if (!refilled_.wait_until(lock, deadline, [&] { return refills_ != seen || closing_; }) || closing_)
        return false;
    seen = refills_;
    return true;
}

SdlFeed::Filled SdlPlayback::FillFromFeed(uint8_t* out, uint32_t length)
{
    std::lock_guard lock(feedMutex_);
    return feed_ != nullptr ? feed_->Fill(out, length) : SdlFeed::Filled {};
}

void SDLCALL SdlPlayback::Callback(void* user, Uint8* out, int length)
{
    static_cast<SdlPlayback*>(user)->Play(out, static_cast<uint32_t>(length));
}

// SDL's audio thread. The feed lock is let go while the period waits, so the
// feed can be detached and the next one attached meanwhile.
void SdlPlayback::Play(uint8_t* out, uint32_t length)
{
    uint64_t seen = Refills(); // before the fill: a refill after it ends the wait
    SdlFeed::Filled first = FillFromFeed(out, length);
    if (first.bytes == 0 && !playedAudio_)
        first = WaitForFirstAudio(out, length, seen);
    const int64_t calledAt = NowMs();
    if (first.bytes > 0 && !playedAudio_)
        firstAudioMs_ = calledAt;
    playedAudio_ = playedAudio_ || first.bytes > 0;
    if (playedAudio_)
        ++periods_;
    uint32_t filled = std::min(first.bytes, length);
    if (filled < length && first.starved && waits_.refillMs > 0) {
        const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waits_.refillMs);
        while (filled < length && WaitForRefill(seen, deadline))
            filled += std::min(FillFromFeed(out + filled, length - filled).bytes, length - filled);
    }
    if (filled > 0)
        NoteAudioHeardAt(calledAt, filled / format_.blockAlign);
    std::memset(out + filled, silence_, length - filled);
}

// SDL's audio thread: the period called for at `calledAt` begins with
// `frames` of audio.
void SdlPlayback::NoteAudioHeardAt(int64_t calledAt, int64_t frames)
{
    const int64_t rate = format_.samplesPerSec;
    const auto ms = [rate](int64_t count) { return (count * 1000 + rate - 1) / rate; };
    const int64_t inTurn = firstAudioMs_ + ms((periods_ - 1) * periodFrames_ + frames);
    heardAtMs_.store(std::max(inTurn, calledAt + ms(frames)) + ServerLatencyMs, std::memory_order_relaxed);
}

void SdlPlayback::PlayOut()
{
    const int64_t heardAt = heardAtMs_.load(std::memory_order_relaxed);
    if (heardAt == 0)
        return;
    const int64_t until = std::min<int64_t>(heardAt, NowMs() + 1000);
    const int64_t left = until - NowMs();
    if (left > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(left));
}

// SDL's audio thread, the device has played nothing yet: the period waits
// until the feed gives audio (attached and unpaused, with audio queued), the
// time for it is up or the device closes.
SdlFeed::Filled SdlPlayback::WaitForFirstAudio(uint8_t* out, uint32_t length, uint64_t& seen)
{
    SdlFeed::Filled filled {};
    while (filled.bytes == 0 && WaitForRefill(seen, firstAudioBy_))
        filled = FillFromFeed(out, length);
    return filled;
}

// ---- SdlDevicePool ----------------------------------------------------------

SdlDevicePool::SdlDevicePool(const SdlLibrary& sdl, uint32_t keepMs, SdlPeriodWaits waits)
    : sdl_(sdl)
    , keepMs_(keepMs)
    , waits_(waits)
{
}

SdlDevicePool::~SdlDevicePool()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        wake_.notify_all();
        openWake_.notify_all();
    }
    if (opener_.joinable())
        opener_.join();
    if (thread_.joinable()) // a device was given back: the thread closes the rest
        thread_.join();
}

std::unique_ptr<SdlPlayback> SdlDevicePool::Take(const WaveFormat& format)
{
    std::unique_lock lock(mutex_);
    std::unique_ptr<SdlPlayback> kept = std::move(kept_);
    if (kept && kept->Format() == format && !kept->Stopped())
        return kept;
    if (kept) {
        // The last item's audio is heard out first: two devices would sound
        // at once, the new one's start over the old one's end.
        lock.unlock();
        if (!kept->Stopped())
            kept->PlayOut();
        lock.lock();
        CloseLater(std::move(kept), lock);
    }
    // SDL opens a handful of devices at once (16), and each close takes two
    // periods: quick changes between formats wait here for closes under way
    // rather than be refused. Not for ever: a device held elsewhere stays.
    settled_.wait_for(lock, std::chrono::seconds(2), [this] { return open_.load() < MaxOpenDevices; });
    lock.unlock();
    std::unique_ptr<SdlPlayback> opened = SdlPlayback::Open(sdl_, format, waits_, open_);
    if (opened)
        opens_.fetch_add(1);
    return opened;
}

void SdlDevicePool::OpenLater(const WaveFormat& format, SdlDeviceTaker* taker)
{
    std::unique_lock lock(mutex_);
    openRequests_.push_back({ format, taker });
    if (!opener_.joinable())
        opener_ = std::thread([this] { RunOpener(); });
    openWake_.notify_all();
}

void SdlDevicePool::CancelOpen(SdlDeviceTaker* taker)
{
    std::unique_lock lock(mutex_);
    std::erase_if(openRequests_, [taker](const OpenRequest& request) { return request.taker == taker; });
    if (openingFor_ == taker)
        openingFor_ = nullptr;
    handedOver_.wait(lock, [this, taker] { return handingTo_ != taker; });
}

void SdlDevicePool::Keep(std::unique_ptr<SdlPlayback> device)
{
    if (!device)
        return;
    std::unique_lock lock(mutex_);
    KeepDevice(std::move(device), lock);
}

// mutex_ held through `lock`.
void SdlDevicePool::KeepDevice(std::unique_ptr<SdlPlayback> device, std::unique_lock<std::mutex>& lock)
{
    if (kept_)
        CloseLater(std::move(kept_), lock);
    if (keepMs_ == 0 || quit_) {
        CloseLater(std::move(device), lock);
        return;
    }
    kept_ = std::move(device);
    keptUntilMs_ = NowMs() + keepMs_;
    CloseLater(nullptr, lock); // starts the thread, which closes it in time
}

void SdlDevicePool::Close(std::unique_ptr<SdlPlayback> device)
{
    if (!device)
        return;
    std::unique_lock lock(mutex_);
    CloseLater(std::move(device), lock);
}

void SdlDevicePool::CloseUnused()
{
    std::unique_lock lock(mutex_);
    if (kept_)
        CloseLater(std::move(kept_), lock);
    settled_.wait(lock, [this] { return closing_.empty() && closesUnderWay_ == 0; });
}

// mutex_ held through `lock`. Queues `device` (may be null) for the thread,
// started here the first time.
void SdlDevicePool::CloseLater(std::unique_ptr<SdlPlayback> device, std::unique_lock<std::mutex>& /*lock*/)
{
    if (device)
        closing_.push_back(std::move(device));
    if (!thread_.joinable())
        thread_ = std::thread([this] { Run(); });
    wake_.notify_all();
}

// Each close waits for SDL's audio thread, which lets the device's last two
// periods play out first (up to 400 ms): the devices close side by side, so
// closes never fall behind the opens of quick track changes.
void SdlDevicePool::CloseSideBySide(std::vector<std::unique_ptr<SdlPlayback>> devices)
{
    std::vector<std::thread> closers;
    closers.reserve(devices.size());
    for (std::unique_ptr<SdlPlayback>& device : devices) {
        closers.emplace_back([this, device = std::move(device)]() mutable {
            sdl_.ReleaseThreadDataAtExit();
            device.reset();
        });
    }
    for (std::thread& closer : closers)
        closer.join();
}

// The opener thread: the requests of OpenLater, in order, apart from the
// closes (which may take seconds each). It sleeps while there is none.
void SdlDevicePool::RunOpener()
{
    sdl_.ReleaseThreadDataAtExit();
    std::unique_lock lock(mutex_);
    for (;;) {
        openWake_.wait(lock, [this] { return !openRequests_.empty() || quit_; });
        if (quit_)
            return;
        OpenRequested(lock);
    }
}

// The opener thread, mutex_ held through `lock` (let go while SDL opens and
// while the taker takes the device): the first request of OpenLater.
void SdlDevicePool::OpenRequested(std::unique_lock<std::mutex>& lock)
{
    const OpenRequest request = openRequests_.front();
    openRequests_.pop_front();
    openingFor_ = request.taker;
    lock.unlock();
    std::unique_ptr<SdlPlayback> device = Take(request.format);
    lock.lock();
    SdlDeviceTaker* const taker = openingFor_;
    openingFor_ = nullptr;
    if (taker == nullptr) { // cancelled while it opened
        if (device)
            KeepDevice(std::move(device), lock);
        return;
    }
    handingTo_ = taker;
    lock.unlock();
    taker->DeviceOpened(std::move(device));
    lock.lock();
    handingTo_ = nullptr;
    handedOver_.notify_all();
}

// The pool's thread: closes what is queued, and the kept device once its
// time is up (or the pool ends). It sleeps while there is nothing to do.
void SdlDevicePool::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (kept_ && quit_) {
            // The program ends: the end of its last item is still on its
            // way through the sound server.
            std::unique_ptr<SdlPlayback> last = std::move(kept_);
            lock.unlock();
            last->PlayOut();
            lock.lock();
            closing_.push_back(std::move(last));
        } else if (kept_ && NowMs() >= keptUntilMs_) {
            closing_.push_back(std::move(kept_));
        }
        if (!closing_.empty()) {
            std::vector<std::unique_ptr<SdlPlayback>> batch = std::move(closing_);
            closing_.clear();
            closesUnderWay_ = static_cast<int32_t>(batch.size());
            lock.unlock();
            CloseSideBySide(std::move(batch));
            lock.lock();
            closesUnderWay_ = 0;
            settled_.notify_all();
            continue;
        }
        if (quit_)
            return;
        if (kept_)
            wake_.wait_for(lock, std::chrono::milliseconds(keptUntilMs_ - NowMs()));
        else
            wake_.wait(lock);
    }
}

} // namespace tolvo
