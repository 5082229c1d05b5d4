#include "audio/WaveOutput.h"

#include "platform/Pcm.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace tolvo {

namespace {

constexpr int32_t UnityFade = 65536; // 1.0 in 16.16

bool ValidFormat(int32_t channels, int32_t rate, int32_t bits)
{
    return channels >= 1 && channels <= 2 && (bits == 8 || bits == 16) && rate >= WaveOutput::MinSampleRate
        && rate <= WaveOutput::MaxSampleRate;
}

} // namespace

// ---- PCM routines --------------------------------------------------------

void WaveOutput::ApplyGainTo(const WaveFormat& format, uint8_t* data, int32_t bytes, int32_t gain)
{
    if (gain == UnityGain || !data || bytes <= 0)
        return;
    ScaleSamples(data, static_cast<size_t>(bytes), format.bitsPerSample, format.channels, { gain, gain }, 8);
}

// Counts whole frames from one end up to the first that is not silent, and returns bytes. An 8-bit
// sample has to be exactly 128, while a 16-bit one may lie within 16 of zero. Ten silent stereo
// 16-bit frames give 40. Bytes after the last whole frame are left out.
int32_t WaveOutput::CountSilenceIn(const WaveFormat& format, bool fromStart, const uint8_t* data, int32_t bytes)
{
    const int32_t frameBytes = format.blockAlign;
    if (!data || bytes <= 0 || frameBytes <= 0 || (format.bitsPerSample != 8 && format.bitsPerSample != 16))
        return 0;
    const int32_t frames = bytes / frameBytes;
    auto silent = [&](int32_t frame) {
        const uint8_t* at = data + static_cast<int64_t>(frame) * frameBytes;
        if (format.bitsPerSample == 8)
            return std::all_of(at, at + frameBytes, [](uint8_t s) { return s == 128; });
        for (int32_t i = 0; i < frameBytes; i += 2) {
            const int32_t s = ReadSample16(at + i);
            if (s < -16 || s > 16)
                return false;
        }
        return true;
    };
    int32_t count = 0;
    while (count < frames && silent(fromStart ? count : frames - 1 - count))
        ++count;
    return count * frameBytes;
}

void WaveOutput::MeasurePeaksOf(
    const WaveFormat& format, const uint8_t* data, int32_t bytes, int32_t& left, int32_t& right)
{
    const int32_t channels = std::clamp<int32_t>(format.channels, 1, 2);
    if (format.bitsPerSample == 8) {
        int32_t largest[2] = { 128, 128 };
        for (int32_t i = 0; data && i < bytes; ++i)
            largest[i % channels] = std::max<int32_t>(largest[i % channels], data[i]);
        left = (largest[0] * 100 - 12800) / 127;
        right = channels == 2 ? (largest[1] * 100 - 12800) / 127 : left;
        return;
    }
    int32_t largest[2] = { 0, 0 };
    for (int32_t i = 0; data && i + 1 < bytes; i += 2) {
        const int32_t channel = (i / 2) % channels;
        largest[channel] = std::max(largest[channel], ReadSample16(data + i));
    }
    left = largest[0] * 100 / 32767;
    right = channels == 2 ? largest[1] * 100 / 32767 : left;
}

// Bytes in one ring buffer, doubled for each step up in format: 44100 Hz stereo at 16 bits gives
// 2048 x 2 x 2 x 2 = 16384, which is 4096 frames or about 93 ms.
int32_t WaveOutput::RingBufferSizeFor(int32_t channels, int32_t sampleRate, int32_t bits)
{
    int32_t size = sampleRate > 11025 ? 2048 : 1024;
    if (sampleRate > 22050)
        size *= 2;
    if (channels > 1)
        size *= 2;
    if (bits > 8)
        size *= 2;
    return size;
}

// Bytes in one device buffer of the feeder. At 44100 Hz stereo and 16 bits this is 8192, half a
// ring buffer of the same format.
int32_t WaveOutput::FeederBufferSizeFor(int32_t channels, int32_t sampleRate, int32_t bits)
{
    int32_t size = sampleRate < 11026 ? 512 : 1024;
    if (sampleRate > 22050)
        size *= 2;
    if (bits > 8)
        size *= 2;
    return size * std::max(1, channels);
}

int32_t WaveOutput::RingCountFor(int32_t bufferLengthMs, uint32_t byteRate, int32_t bufferSize)
{
    if (bufferSize <= 0)
        return 2;
    // 64-bit: length x byte rate exceeds 32 bits from about 12 s at 192 kHz stereo.
    const int64_t count = static_cast<int64_t>(bufferLengthMs) * byteRate / bufferSize / 1000 + 1;
    return static_cast<int32_t>(std::clamp<int64_t>(count, 2, INT32_MAX));
}

uint32_t WaveOutput::VolumeWordFor(int32_t volume)
{
    const uint32_t level = static_cast<uint32_t>(std::clamp(volume, 0, MaxVolume)) * 65535u / MaxVolume;
    return level * 65537u; // the level in both halves
}

int32_t WaveOutput::VolumeFromWord(uint32_t word) { return static_cast<int32_t>((word & 0xFFFFu) / 257u); }

// ---- Life cycle ----------------------------------------------------------

std::unique_ptr<WaveOutput> WaveOutput::Create(WaveOutDevice& device)
{
    // Returns null when the memory cannot be had. The object keeps a reference to the device,
    // which therefore has to outlive it.
    return std::unique_ptr<WaveOutput>(new (std::nothrow) WaveOutput(device));
}

WaveOutput::WaveOutput(WaveOutDevice& device)
    : device_(device)
    , volumeWord_(VolumeWordFor(MaxVolume))
{
}

WaveOutput::~WaveOutput()
{
    CloseDevice();
    // An open given up by its waiter may still run: it closes what it brings.
    {
        std::lock_guard lock(openMutex_);
        openAbandoned_ = true;
    }
    opener_.Join();
}

int WaveOutput::Configure(int32_t bufferLengthMs, bool feederMode, bool fadeIn)
{
    LockGuard device(deviceLock_);
    // Refused while open, because reset, write and close choose their path by feederMode_ and the
    // ring was sized with the old length.
    if (open_.load(std::memory_order_relaxed) || bufferLengthMs < MinBufferLengthMs
        || bufferLengthMs > MaxBufferLengthMs)
        return 0;
    bufferLengthMs_ = bufferLengthMs;
    feederMode_ = feederMode;
    fadeIn_ = fadeIn;
    return 1;
}

int WaveOutput::OpenDevice(int32_t channels, int32_t sampleRate, int32_t bitsPerSample)
{
    const std::atomic<bool> never { false };
    return OpenDevice(channels, sampleRate, bitsPerSample, never);
}

int WaveOutput::OpenDevice(int32_t channels, int32_t sampleRate, int32_t bitsPerSample, const std::atomic<bool>& stop)
{
    if (!ValidFormat(channels, sampleRate, bitsPerSample)) {
        CloseDevice();
        return 0;
    }
    const WaveFormat format = WaveFormat::Pcm(
        static_cast<uint16_t>(channels), static_cast<uint32_t>(sampleRate), static_cast<uint16_t>(bitsPerSample));
    bool feederMode;
    {
        LockGuard device(deviceLock_);
        if (open_.load(std::memory_order_relaxed) && format_ == format && !lost_.load())
            return 1;
        feederMode = feederMode_;
    }
    // The feeder takes deviceLock_ in its loop, so it is stopped without it.
    CloseDevice();
    std::unique_ptr<WaveOutStream> stream;
    if (!OpenStream(format, feederMode, stop, stream))
        return 0;
    LockGuard device(deviceLock_);
    const int result = InstallStream(device, format, feederMode, std::move(stream));
    if (!result) {
        device.Release();
        CloseDevice();
    }
    return result;
}

// Has the opener open the device and waits for it (no lock of the output
// held), or for `stop`. False without a stream when the open failed or was
// given up.
bool WaveOutput::OpenStream(
    const WaveFormat& format, bool feederMode, const std::atomic<bool>& stop, std::unique_ptr<WaveOutStream>& stream)
{
    auto stopped = [&stop] { return stop.load(); };
    Thread previous;
    {
        std::unique_lock lock(openMutex_);
        // An open given up before may still run: its device comes and is
        // closed first, so the device is never opened twice at once.
        openChanged_.wait(lock, [&] { return !opening_ || stopped(); });
        if (stopped())
            return false;
        previous = std::move(opener_); // ended: joined below, outside the lock
        opening_ = true;
        openDone_ = false;
        openAbandoned_ = false;
        openResult_ = WaveError;
        openedStream_.reset();
    }
    previous.Join();
    try {
        Thread opener([this, format, feederMode] { RunOpener(format, feederMode); });
        std::lock_guard lock(openMutex_);
        opener_ = std::move(opener);
    } catch (const std::system_error&) {
        std::lock_guard lock(openMutex_);
        opening_ = false;
        return false;
    }
    std::unique_lock lock(openMutex_);
    openChanged_.wait(lock, [&] { return openDone_ || stopped(); });
    if (!openDone_) {
        openAbandoned_ = true;
        return false;
    }
    stream = std::move(openedStream_);
    const bool opened = openResult_ == WaveOk && stream != nullptr;
    // The opener ends right after its result (it has nothing to close): join
    // it now, so that no ended thread stays unjoined while the device plays.
    openChanged_.wait(lock, [&] { return !opening_; });
    Thread ended = std::move(opener_);
    lock.unlock();
    ended.Join();
    return opened;
}

// The opener thread: the device's open with its retries, and the close of a
// device nobody waits for any more.
void WaveOutput::RunOpener(WaveFormat format, bool feederMode)
{
    std::unique_ptr<WaveOutStream> stream;
    const int32_t result
        = device_.DeviceCount() > 0 ? OpenStreamWithRetries(format, feederMode, stream) : int32_t(WaveBadDevice);
    std::unique_ptr<WaveOutStream> unwanted;
    {
        std::lock_guard lock(openMutex_);
        openDone_ = true;
        openResult_ = result;
        if (openAbandoned_)
            unwanted = std::move(stream);
        else
            openedStream_ = std::move(stream);
    }
    openChanged_.notify_all();
    unwanted.reset(); // closes the device that came too late
    {
        std::lock_guard lock(openMutex_);
        opening_ = false;
    }
    openChanged_.notify_all();
}

bool WaveOutput::OpenAbandoned()
{
    std::lock_guard lock(openMutex_);
    return openAbandoned_;
}

void WaveOutput::WakeOpenWaiter()
{
    {
        std::lock_guard lock(openMutex_);
    }
    openChanged_.notify_all();
}

// Everything closed; `stream` just opened for `format`.
int WaveOutput::InstallStream(
    const LockGuard& /*device*/, const WaveFormat& format, bool feederMode, std::unique_ptr<WaveOutStream> stream)
{
    if (feederMode != feederMode_)
        return 0; // configured anew while it opened: its callbacks are of the other mode
    {
        LockGuard buffers(bufferLock_);
        format_ = format;
        bufferSize_
            = RingBufferSizeFor(format.channels, static_cast<int32_t>(format.samplesPerSec), format.bitsPerSample);
    }
    if (!AllocateRing())
        return 0;
    {
        LockGuard queries(streamLock_);
        stream_ = std::move(stream);
        stream_->SetVolume(volumeWord_.load(std::memory_order_relaxed));
    }
    lost_.store(false);
    feederPaused_.store(false, std::memory_order_relaxed);
    paused_.store(false, std::memory_order_relaxed);
    open_.store(true, std::memory_order_relaxed);
    if (feederMode_ && !StartFeeder())
        return 0;
    leftPeak_.store(0, std::memory_order_relaxed);
    rightPeak_.store(0, std::memory_order_relaxed);
    if (fadeIn_) {
        LockGuard buffers(bufferLock_);
        ArmFade(buffers);
    }
    return 1;
}

// The opener thread, no lock held.
int32_t WaveOutput::OpenStreamWithRetries(
    const WaveFormat& format, bool feederMode, std::unique_ptr<WaveOutStream>& stream)
{
    WaveDoneCallback done;
    if (feederMode)
        done = [this](WaveBuffer* buffer) { OnFeederDone(buffer); };
    else
        done = [this](WaveBuffer* buffer) { OnDirectDone(buffer); };
    int32_t result = WaveBusy;
    for (int32_t attempt = 1; attempt <= OpenAttempts && !OpenAbandoned(); ++attempt) {
        result = device_.Open(format, done, stream);
        if (result != WaveBusy)
            break;
        if (attempt < OpenAttempts)
            device_.PauseBeforeRetry(RetryDelayMs);
    }
    if (result != WaveOk)
        stream.reset();
    return result;
}

// deviceLock_ held: the ring and, in feeder mode, the device buffers.
bool WaveOutput::AllocateRing()
{
    LockGuard buffers(bufferLock_);
    const int32_t count = RingCountFor(bufferLengthMs_, format_.avgBytesPerSec, bufferSize_);
    const size_t ringBytes = static_cast<size_t>(count) * static_cast<size_t>(bufferSize_);
    ringMemory_.reset(new (std::nothrow) uint8_t[ringBytes]);
    if (!ringMemory_)
        return false;
    std::memset(ringMemory_.get(), SilenceByte(), ringBytes);
    ring_.assign(static_cast<size_t>(count), WaveBuffer {});
    for (int32_t i = 0; i < count; ++i) {
        ring_[i].data = ringMemory_.get() + static_cast<size_t>(i) * bufferSize_;
        ring_[i].bufferLength = static_cast<uint32_t>(bufferSize_);
    }
    queued_ = 0;
    nextIndex_ = 0;
    readIndex_ = 0;
    written_ = 0;
    freeEvent_.Set();
    if (!feederMode_)
        return true;

    deviceBufferSize_
        = FeederBufferSizeFor(format_.channels, static_cast<int32_t>(format_.samplesPerSec), format_.bitsPerSample);
    const size_t deviceBytes = static_cast<size_t>(FeederBufferCount) * deviceBufferSize_;
    deviceMemory_.reset(new (std::nothrow) uint8_t[deviceBytes]);
    if (!deviceMemory_)
        return false;
    std::memset(deviceMemory_.get(), SilenceByte(), deviceBytes);
    deviceBuffers_.assign(FeederBufferCount, WaveBuffer {});
    silent_.assign(FeederBufferCount, true);
    {
        std::lock_guard lock(feederMutex_);
        slots_.assign(FeederBufferCount, DeviceSlot {});
        heardFrames_ = 0;
    }
    for (int32_t i = 0; i < FeederBufferCount; ++i) {
        deviceBuffers_[i].data = deviceMemory_.get() + static_cast<size_t>(i) * deviceBufferSize_;
        deviceBuffers_[i].bufferLength = static_cast<uint32_t>(deviceBufferSize_);
        deviceBuffers_[i].bytesRecorded = static_cast<uint32_t>(deviceBufferSize_);
    }
    deviceIndex_ = 0;
    return true;
}

// deviceLock_ held, stream open.
bool WaveOutput::StartFeeder()
{
    {
        std::lock_guard lock(feederMutex_);
        doneCount_ = FeederBufferCount; // all eight device buffers are free
        quit_ = false;
    }
    deviceFrames_ = 0; // the stream was just opened: its clock is at 0
    Thread feeder;
    try {
        // The new thread stops at deviceLock_ until the opening thread releases it, so the peaks
        // and the fade that OpenLocked sets afterwards are in place before the first fill.
        feeder = Thread([this] { FeederLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    {
        std::lock_guard lock(feederMutex_);
        feeder_ = std::move(feeder);
    }
    // The opening thread runs at real-time priority while the open completes,
    // so the first buffers are ready in time; the decode thread lowers itself
    // afterwards.
    SetCurrentThreadPriority(ThreadPriority::RealTime160);
    return true;
}

// Taken out under the mutex, so two closes never join the same thread.
void WaveOutput::StopFeeder()
{
    Thread feeder;
    {
        std::lock_guard lock(feederMutex_);
        // Set under the mutex that the feeder's wait uses, so the feeder cannot miss it between
        // its test and its sleep. It stays true until the next StartFeeder.
        quit_ = true;
        feeder = std::move(feeder_);
    }
    feederWake_.notify_all();
    feeder.Join();
}

void WaveOutput::CloseDevice()
{
    StopFeeder();
    LockGuard device(deviceLock_);
    CloseStream(device);
}

// The feeder stopped.
void WaveOutput::CloseStream(const LockGuard& device)
{
    if (stream_) {
        // A drained item's end, which the device may still be playing for
        // the next item to follow, is not held.
        Reset(device, QueuedBuffers() > 0);
        if (feederMode_) {
            feederPaused_.store(true, std::memory_order_relaxed);
            stream_->Reset(); // the eight device buffers come back
        }
        std::unique_ptr<WaveOutStream> closing;
        {
            LockGuard queries(streamLock_);
            closing = std::move(stream_);
        }
        closing.reset(); // no query waits for the close
    }
    LockGuard buffers(bufferLock_);
    ring_.clear();
    ringMemory_.reset();
    deviceBuffers_.clear();
    silent_.clear();
    {
        std::lock_guard lock(feederMutex_);
        slots_.clear();
        heardFrames_ = 0;
    }
    deviceMemory_.reset();
    bufferSize_ = 0;
    deviceBufferSize_ = 0;
    queued_ = 0;
    nextIndex_ = 0;
    readIndex_ = 0;
    deviceIndex_ = 0;
    written_ = 0;
    fadeFramesLeft_ = 0;
    format_ = WaveFormat {};
    format_.formatTag = 0;
    open_.store(false, std::memory_order_relaxed);
    paused_.store(false, std::memory_order_relaxed);
    lost_.store(false);
    freeEvent_.Set(); // TakeFreeBuffer sees no ring and returns null
}

void WaveOutput::EndItem()
{
    {
        LockGuard device(deviceLock_);
        if (feederMode_) {
            Reset(device);
            return;
        }
    }
    CloseDevice();
}

void WaveOutput::Reset()
{
    WakeOpenWaiter(); // a stop ends the wait for a device that opens
    LockGuard device(deviceLock_);
    Reset(device);
    if (stream_)
        stream_->Discard(); // a seek or a stop is heard at once
}

void WaveOutput::Reset(const LockGuard& /*device*/, bool hold)
{
    if (!open_.load(std::memory_order_relaxed) || !stream_)
        return;
    if (!feederMode_) {
        if (hold)
            stream_->Pause();
        stream_->Reset(); // returns after every dropped buffer was reported
    }
    {
        LockGuard buffers(bufferLock_);
        for (WaveBuffer& buffer : ring_) {
            buffer.inDevice = false;
            buffer.user = 0;
        }
        queued_ = 0;
        written_ = 0;
        nextIndex_ = 0;
        readIndex_ = 0;
        feederPaused_.store(true, std::memory_order_relaxed);
        freeEvent_.Set();
        leftPeak_.store(0, std::memory_order_relaxed);
        rightPeak_.store(0, std::memory_order_relaxed);
        if (fadeIn_)
            ArmFade(buffers);
    }
    if (feederMode_) {
        // The device keeps playing what the feeder gave it; that audio is from
        // before the reset and no longer counts.
        std::lock_guard lock(feederMutex_);
        heardFrames_ = 0;
        for (DeviceSlot& slot : slots_)
            slot.audioFrames = 0;
    } else if (hold) {
        stream_->Pause(); // stays paused until SetPaused(false)
    }
    paused_.store(true, std::memory_order_relaxed);
}

void WaveOutput::ArmFade(const LockGuard& /*buffers*/)
{
    const int32_t frames = static_cast<int32_t>(static_cast<int64_t>(format_.samplesPerSec) * FadeInMs / 1000);
    if (frames <= 0) {
        fadeFramesLeft_ = 0;
        return;
    }
    fadeGain_ = 0;
    fadeFramesLeft_ = frames;
    fadeStep_ = static_cast<int32_t>(1.0 / frames * 65536.0) + 1;
}

void WaveOutput::SetPaused(bool paused)
{
    LockGuard device(deviceLock_);
    if (!open_.load(std::memory_order_relaxed) || !stream_)
        return;
    // In feeder mode the stream keeps running and the feeder sends silence instead of the ring, so
    // device buffers already filled are still heard. In direct mode the stream itself stops and
    // starts.
    if (feederMode_)
        feederPaused_.store(paused, std::memory_order_relaxed);
    else if (paused)
        stream_->Pause();
    else
        stream_->Restart();
    paused_.store(paused, std::memory_order_relaxed);
}

// ---- The ring ------------------------------------------------------------

WaveBuffer* WaveOutput::TakeFreeBuffer()
{
    for (;;) {
        // No lock is held during the wait, since the threads that free a buffer need them. The
        // event is only a hint, so the state is tested again under the locks.
        freeEvent_.Wait(WaitInfinite);
        LockGuard device(deviceLock_);
        if (DeviceLost())
            return nullptr;
        LockGuard buffers(bufferLock_);
        if (ring_.empty())
            return nullptr;
        if (queued_ < static_cast<int32_t>(ring_.size()))
            return &ring_[static_cast<size_t>(nextIndex_)];
        freeEvent_.Reset(); // set and filled again meanwhile: wait for the next done
    }
}

int WaveOutput::WriteBuffer(WaveBuffer* buffer)
{
    if (!buffer)
        return 0;
    LockGuard device(deviceLock_);
    LockGuard buffers(bufferLock_);
    if (!stream_ || ring_.empty() || buffer != &ring_[static_cast<size_t>(nextIndex_)] || buffer->inDevice)
        return 0;
    const uint32_t frameBytes = format_.blockAlign;
    const uint32_t bytes = std::min(buffer->bytesRecorded, buffer->bufferLength) / frameBytes * frameBytes;
    buffer->bytesRecorded = bytes;
    if (bytes == 0) { // given back unfilled: it stays the next free one
        freeEvent_.Set();
        return 1;
    }
    if (lost_.load()) {
        freeEvent_.Set();
        return 0;
    }
    RampVolume(buffers, buffer->data, static_cast<int32_t>(bytes));
    const int32_t index = nextIndex_;
    const int64_t frames = bytes / frameBytes;
    buffer->inDevice = true;
    buffer->user = 0; // feeder: read position
    ++queued_;
    if (queued_ >= static_cast<int32_t>(ring_.size()))
        freeEvent_.Reset();
    nextIndex_ = (nextIndex_ + 1) % static_cast<int32_t>(ring_.size());
    written_ += frames;
    if (feederMode_)
        return 1;
    buffers.Release();
    if (stream_->Write(buffer) == WaveOk)
        return 1;
    // The device is gone: no done will come for this buffer.
    LockGuard again(bufferLock_);
    if (buffer->inDevice) {
        buffer->inDevice = false;
        --queued_;
        written_ -= frames;
        nextIndex_ = index;
    }
    lost_.store(true);
    freeEvent_.Set();
    return 0;
}

void WaveOutput::RampVolume(const LockGuard& /*buffers*/, uint8_t* data, int32_t bytes)
{
    const int32_t frameBytes = format_.blockAlign;
    if (fadeFramesLeft_ <= 0 || frameBytes <= 0)
        return;
    for (int32_t offset = 0; offset + frameBytes <= bytes && fadeFramesLeft_ > 0; offset += frameBytes) {
        ScaleSamples(data + offset, static_cast<size_t>(frameBytes), format_.bitsPerSample, format_.channels,
            { fadeGain_, fadeGain_ }, 16);
        fadeGain_ += fadeStep_;
        --fadeFramesLeft_;
        if (fadeGain_ >= UnityFade)
            fadeFramesLeft_ = 0;
    }
}

void WaveOutput::CancelFadeIn()
{
    // Buffers already written keep their ramp; those written from now on are at full level.
    LockGuard buffers(bufferLock_);
    fadeFramesLeft_ = 0;
}

// Done callback (direct mode), on the stream's completion thread.
void WaveOutput::OnDirectDone(WaveBuffer* buffer)
{
    LockGuard buffers(bufferLock_);
    if (!buffer->inDevice)
        return; // dropped by a reset that already freed it
    buffer->inDevice = false;
    // Measured before the lock is released, as the decode thread may refill the buffer once it
    // counts as free.
    if (levelMeter_.load(std::memory_order_relaxed))
        MeasurePeaks(buffer->data, static_cast<int32_t>(buffer->bytesRecorded));
    --queued_;
    freeEvent_.Set();
}

// Done callback (feeder mode), on the stream's completion thread.
void WaveOutput::OnFeederDone(WaveBuffer* buffer)
{
    {
        std::lock_guard lock(feederMutex_);
        if (!buffer->inDevice)
            return;
        // Measured before the feeder may refill it.
        if (levelMeter_.load(std::memory_order_relaxed))
            MeasurePeaks(buffer->data, static_cast<int32_t>(buffer->bytesRecorded));
        buffer->inDevice = false;
        // Relies on the buffer being an element of deviceBuffers_, so that vector must not be
        // resized while the stream holds its buffers.
        const size_t index = static_cast<size_t>(buffer - deviceBuffers_.data());
        if (index < slots_.size()) { // its ring audio has now been played
            heardFrames_ += slots_[index].audioFrames;
            slots_[index].audioFrames = 0;
        }
        ++doneCount_;
    }
    feederWake_.notify_one();
}

void WaveOutput::MeasurePeaks(const uint8_t* data, int32_t bytes)
{
    int32_t left = 0;
    int32_t right = 0;
    MeasurePeaksOf(format_, data, bytes, left, right);
    leftPeak_.store(left, std::memory_order_relaxed);
    rightPeak_.store(right, std::memory_order_relaxed);
}

uint8_t WaveOutput::SilenceByte() const { return format_.bitsPerSample == 8 ? 0x80 : 0x00; }

// ---- The feeder ----------------------------------------------------------

void WaveOutput::FeederLoop()
{
    SetCurrentThreadPriority(ThreadPriority::TimeCritical);
    for (;;) {
        {
            // The count and the wait share one mutex, so a done that arrives
            // between the test and the wait cannot be lost.
            std::unique_lock lock(feederMutex_);
            feederWake_.wait(lock, [this] { return doneCount_ > 0 || quit_; });
            if (quit_)
                return;
            --doneCount_;
        }
        LockGuard device(deviceLock_);
        // The count taken above is not given back. After a loss the feeder therefore uses up the
        // remaining counts and then sleeps until it is told to quit, instead of spinning.
        if (!stream_ || lost_.load())
            continue;
        if (stream_->Lost()) { // keep the ring as it is: nothing will play it
            lost_.store(true);
            freeEvent_.Set(); // a decode thread waiting for a buffer sees the loss
            continue;
        }
        // Buffers are filled in a fixed circle, so the one due next is the one handed over longest
        // ago.
        const int32_t index = deviceIndex_;
        const int64_t audioFrames = FillDeviceBuffer(index);
        WaveBuffer& buffer = deviceBuffers_[static_cast<size_t>(index)];
        const int64_t frames = buffer.bytesRecorded / format_.blockAlign;
        {
            // Set before the write: a sink may report the buffer done inside it.
            std::lock_guard lock(feederMutex_);
            buffer.inDevice = true;
            // Notes where on the stream's clock this buffer begins and how much of it is ring
            // audio. With 2048 frames a buffer the third one starts at 4096.
            slots_[static_cast<size_t>(index)] = DeviceSlot { deviceFrames_, audioFrames };
        }
        // Counts silence as well, because the stream's clock runs through it too.
        deviceFrames_ += frames;
        if (stream_->Write(&buffer) != WaveOk) {
            {
                std::lock_guard lock(feederMutex_);
                buffer.inDevice = false;
                slots_[static_cast<size_t>(index)].audioFrames = 0;
            }
            deviceFrames_ -= frames;
            lost_.store(true);
            freeEvent_.Set(); // a decode thread waiting for a buffer sees the loss
        }
        deviceIndex_ = (index + 1) % FeederBufferCount;
    }
}

// Feeder thread, deviceLock_ held. Fills device buffer `index` from the ring,
// or with silence when nothing is queued or while paused. Returns the ring
// frames copied, which sit at the front of the buffer (silence only follows).
int64_t WaveOutput::FillDeviceBuffer(int32_t index)
{
    WaveBuffer& target = deviceBuffers_[static_cast<size_t>(index)];
    const uint32_t size = target.bufferLength;
    uint32_t filled = 0;
    LockGuard buffers(bufferLock_);
    while (filled < size) {
        if (queued_ == 0 || feederPaused_.load(std::memory_order_relaxed)) {
            // A buffer still silent from its last use needs no work. One that got some audio in
            // this call has the flag cleared, so only its tail is filled and it stays marked as
            // not silent.
            if (!silent_[static_cast<size_t>(index)]) {
                if (filled == 0)
                    silent_[static_cast<size_t>(index)] = true;
                std::memset(target.data + filled, SilenceByte(), size - filled);
            } // else: it holds silence already
            break;
        }
        WaveBuffer& source = ring_[static_cast<size_t>(readIndex_)];
        // A ring buffer may be spread over several device buffers. One of 16384 bytes fills two of
        // 8192, read first from 0 and then from 8192.
        const uint32_t position = static_cast<uint32_t>(source.user);
        const uint32_t n = std::min(size - filled, source.bytesRecorded - std::min(position, source.bytesRecorded));
        std::memcpy(target.data + filled, source.data + position, n);
        source.user = position + n;
        filled += n;
        silent_[static_cast<size_t>(index)] = false;
        // Copied to its end, so the decode thread may refill it although the audio has not been
        // heard yet. What was heard is counted through the slots instead.
        if (source.user >= source.bytesRecorded) {
            source.user = 0;
            source.inDevice = false;
            readIndex_ = (readIndex_ + 1) % static_cast<int32_t>(ring_.size());
            --queued_;
            freeEvent_.Set();
        }
    }
    target.bytesRecorded = size;
    return filled / format_.blockAlign;
}

// ---- Queries -------------------------------------------------------------

int64_t WaveOutput::PlayedFrames()
{
    LockGuard queries(streamLock_);
    if (!open_.load(std::memory_order_relaxed) || !stream_)
        return 0;
    if (feederMode_)
        return FeederPlayed(queries);
    return stream_->Position();
}

// Stream open, feeder mode. The frames of done buffers,
// plus the part of each buffer still in the device that the device's clock
// has passed. The clock is read first: a done that comes meanwhile moves a
// buffer's frames into heardFrames_, which never counts less.
int64_t WaveOutput::FeederPlayed(const LockGuard& /*queries*/)
{
    const int64_t position = stream_->Position();
    std::lock_guard lock(feederMutex_);
    int64_t played = heardFrames_;
    for (size_t i = 0; i < slots_.size() && i < deviceBuffers_.size(); ++i) {
        if (deviceBuffers_[i].inDevice)
            played += std::clamp<int64_t>(position - slots_[i].start, 0, slots_[i].audioFrames);
    }
    return played;
}

int64_t WaveOutput::WrittenFrames()
{
    LockGuard buffers(bufferLock_);
    return written_;
}

int64_t WaveOutput::QueuedFrames()
{
    // Held over both reads so that no write or reset falls between them. PlayedFrames takes the
    // same lock again, so it has to allow nested use by one thread.
    LockGuard device(deviceLock_);
    const int64_t played = PlayedFrames();
    return std::max<int64_t>(0, WrittenFrames() - played);
}

bool WaveOutput::IsDrained()
{
    LockGuard device(deviceLock_);
    if (DeviceLost())
        return true; // nothing more will play
    const int64_t played = PlayedFrames();
    const int64_t slack = feederMode_ || !stream_ ? 0 : stream_->DrainSlackFrames();
    if (slack > 0) // the device plays the rest after its close
        return QueuedBuffers() == 0 && played + slack >= WrittenFrames();
    return played >= WrittenFrames();
}

bool WaveOutput::DeviceLost()
{
    LockGuard queries(streamLock_);
    if (!open_.load(std::memory_order_relaxed) || !stream_)
        return false;
    return lost_.load() || stream_->Lost();
}

bool WaveOutput::IsOpen() { return open_.load(std::memory_order_relaxed); }

bool WaveOutput::IsPaused() { return paused_.load(std::memory_order_relaxed); }

int32_t WaveOutput::BufferSize()
{
    LockGuard buffers(bufferLock_);
    // bufferSize_ is set before the ring is allocated, so the ring decides whether there is a size
    // to report.
    return ring_.empty() ? 0 : bufferSize_;
}

int32_t WaveOutput::BufferCount()
{
    LockGuard buffers(bufferLock_);
    return static_cast<int32_t>(ring_.size());
}

int32_t WaveOutput::QueuedBuffers()
{
    LockGuard buffers(bufferLock_);
    return queued_;
}

void WaveOutput::GetBufferStatus(int32_t& capacityBytes, int32_t& queuedBytes)
{
    LockGuard buffers(bufferLock_);
    if (ring_.empty()) {
        capacityBytes = 0;
        queuedBytes = 0;
        return;
    }
    capacityBytes = static_cast<int32_t>(ring_.size()) * bufferSize_;
    // Counts whole buffers, also one that is partly filled or partly read: three queued buffers of
    // 16384 bytes give 49152.
    queuedBytes = queued_ * bufferSize_;
}

WaveFormat WaveOutput::Format()
{
    LockGuard buffers(bufferLock_);
    return format_;
}

// ---- Volume and PCM on the open format -----------------------------------

void WaveOutput::SetDeviceVolume(int32_t volume)
{
    const uint32_t word = VolumeWordFor(volume);
    LockGuard queries(streamLock_);
    volumeWord_.store(word, std::memory_order_relaxed);
    if (stream_)
        stream_->SetVolume(word);
}

int32_t WaveOutput::GetDeviceVolume()
{
    LockGuard queries(streamLock_);
    if (stream_)
        volumeWord_.store(stream_->GetVolume(), std::memory_order_relaxed);
    return VolumeFromWord(volumeWord_.load(std::memory_order_relaxed));
}

void WaveOutput::ApplyGain(uint8_t* data, int32_t bytes, int32_t gain) { ApplyGainTo(Format(), data, bytes, gain); }

int32_t WaveOutput::CountSilence(bool fromStart, const uint8_t* data, int32_t bytes)
{
    return CountSilenceIn(Format(), fromStart, data, bytes);
}

} // namespace tolvo
