/*
 * Simulates a wave-out device whose playback moves only when a caller advances it. A stream queues
 * buffer pointers in a state block it shares with the device; Advance consumes frames from the
 * front of that queue and hands finished buffers to a completion object, which delivers the done
 * callbacks. Stream and device calls meet in this state under its one mutex, and every wait for a
 * delivery happens after the mutex is released. Destroying the stream frees the device for the
 * next open.
 */
#include "platform/sim/WaveOutSim.h"

#include "platform/WaveOutCompletion.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tolvo {

// Owned jointly by the device and its stream through shared_ptr, so the stream can still lock the
// mutex in its destructor. Each field below is read and written with the mutex held.
struct SimWaveOutDevice::State {
    mutable std::mutex mutex;
    int32_t deviceCount = 1;
    std::deque<int32_t> openScript;
    int32_t openCalls = 0;
    bool holdOpens = false;
    bool holdRestarts = false;
    bool ended = false; // EndWaits: opens fail, held ones at once
    // Held opens and held restarts both wait here, each with its own condition, so a change has to
    // notify all waiters and not just one.
    std::condition_variable released; // the holds changed
    int32_t opensUnderWay = 0;
    int32_t restartsUnderWay = 0;
    int32_t retryPauses = 0;
    uint32_t retryPausedMs = 0;

    // The open stream, if any.
    bool open = false;
    WaveFormat format {};
    std::shared_ptr<WaveOutCompletion> completion;
    std::deque<WaveBuffer*> fifo;
    uint32_t headOffset = 0; // bytes of fifo.front() already played
    bool paused = false;
    bool lost = false;
    int64_t position = 0;
    uint32_t volume = 0xFFFFFFFFu;
    int32_t writeCount = 0;
    int32_t pauseCount = 0;
    bool capture = false;
    std::vector<uint8_t> captured;

    // Hands every queued buffer to the completion thread; returns the ticket
    // to wait for (0: nothing to wait for). That is the last ticket queued at
    // all, so a buffer that finished playing just before, whose callback is
    // still on its way, is reported before a reset returns too: a late
    // report would otherwise free the buffer after the owner wrote it again.
    uint64_t DropAll(const std::lock_guard<std::mutex>& /*stateLock*/)
    {
        // Queues through completion, which therefore has to be set: the stream's destructor calls
        // this before it resets the pointer, and LoseDevice returns early when no stream is open.
        for (WaveBuffer* buffer : fifo)
            completion->Queue(buffer);
        fifo.clear();
        headOffset = 0;
        return completion->LastTicket();
    }
};

namespace {

class SimStream final : public WaveOutStream {
public:
    SimStream(std::shared_ptr<SimWaveOutDevice::State> state, std::shared_ptr<WaveOutCompletion> completion)
        : state_(std::move(state))
        , completion_(std::move(completion))
    {
    }

    ~SimStream() override
    {
        uint64_t ticket;
        {
            // Dropping, closing and resetting happen under one lock, so Advance sees either the
            // open stream or none. The stream's own completion_ keeps the object alive for the
            // wait below.
            std::lock_guard lock(state_->mutex);
            ticket = state_->DropAll(lock);
            state_->open = false;
            state_->completion.reset();
        }
        // Waits without the mutex: a done callback that calls back into the stream needs that
        // mutex, and holding it here would deadlock.
        if (ticket)
            completion_->WaitDelivered(ticket);
    }

    int32_t Write(WaveBuffer* buffer) override
    {
        std::lock_guard lock(state_->mutex);
        if (state_->lost)
            return WaveError;
        if (!buffer || buffer->bytesRecorded == 0)
            return WaveBadParam;
        // Only the pointer is stored, so the buffer and its data must stay valid until it is
        // reported done. A paused stream accepts writes too; they play after Restart.
        state_->fifo.push_back(buffer);
        ++state_->writeCount;
        return WaveOk;
    }

    int32_t Pause() override { return SetPaused(true); }
    int32_t Restart() override
    {
        {
            std::unique_lock lock(state_->mutex);
            // Counted before the wait, so a test can poll RestartsUnderWay to learn that the call
            // has arrived and is being held.
            ++state_->restartsUnderWay;
            state_->released.wait(lock, [this] { return !state_->holdRestarts; });
        }
        // SetPaused locks the mutex itself and std::mutex is not recursive, so the lock above has
        // to be gone by now.
        const int32_t result = SetPaused(false);
        std::lock_guard lock(state_->mutex);
        --state_->restartsUnderWay;
        return result;
    }

    int32_t Reset() override
    {
        uint64_t ticket;
        {
            std::lock_guard lock(state_->mutex);
            ticket = state_->DropAll(lock);
            state_->position = 0;
            // The stream stays paused after a reset: buffers written next wait in the queue, and
            // Advance returns 0 until Restart is called.
            state_->paused = true;
        }
        if (ticket)
            completion_->WaitDelivered(ticket);
        return WaveOk;
    }

    int64_t Position() override
    {
        std::lock_guard lock(state_->mutex);
        return state_->position;
    }

    int32_t SetVolume(uint32_t volume) override
    {
        std::lock_guard lock(state_->mutex);
        // The level is only stored. Advance captures the bytes exactly as they were written,
        // whatever the volume.
        state_->volume = volume;
        return WaveOk;
    }

    uint32_t GetVolume() override
    {
        std::lock_guard lock(state_->mutex);
        return state_->volume;
    }

    bool Lost() override
    {
        std::lock_guard lock(state_->mutex);
        return state_->lost;
    }

private:
    int32_t SetPaused(bool paused)
    {
        std::lock_guard lock(state_->mutex);
        if (state_->lost)
            return WaveError;
        state_->paused = paused;
        // Repeated pauses count each time, but a pause refused because the device is lost does
        // not.
        state_->pauseCount += paused ? 1 : 0;
        return WaveOk;
    }

    std::shared_ptr<SimWaveOutDevice::State> state_;
    std::shared_ptr<WaveOutCompletion> completion_;
};

} // namespace

SimWaveOutDevice::SimWaveOutDevice()
    : state_(std::make_shared<State>())
{
}

SimWaveOutDevice::~SimWaveOutDevice() = default;

int32_t SimWaveOutDevice::DeviceCount()
{
    std::lock_guard lock(state_->mutex);
    return state_->deviceCount;
}

int32_t SimWaveOutDevice::Open(const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream)
{
    {
        std::unique_lock lock(state_->mutex);
        ++state_->openCalls;
        ++state_->opensUnderWay;
        // The wait lets go of the mutex, so tests can still query the counters and turn the hold
        // off while an open is blocked.
        state_->released.wait(lock, [this] { return !state_->holdOpens || state_->ended; });
    }
    // Checked after the wait, so an open that was held when EndWaits came fails here without using
    // up a scripted result.
    const int32_t result = Ended() ? int32_t(WaveError) : OpenStream(format, std::move(done), stream);
    std::lock_guard lock(state_->mutex);
    --state_->opensUnderWay;
    return result;
}

int32_t SimWaveOutDevice::OpenStream(
    const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream)
{
    {
        std::lock_guard lock(state_->mutex);
        // Without a device the script is left alone. With the script { WaveBusy, WaveOk }, the
        // first open returns WaveBusy and the second goes on to the check for a stream already
        // open, which can still refuse it.
        if (state_->deviceCount <= 0)
            return WaveBadDevice;
        if (!state_->openScript.empty()) {
            const int32_t result = state_->openScript.front();
            state_->openScript.pop_front();
            if (result != WaveOk)
                return result;
        }
        if (state_->open)
            return WaveBusy;
    }
    // Created before any stream field changes, so a failure here leaves those fields as they were.
    std::shared_ptr<WaveOutCompletion> completion = WaveOutCompletion::Create(std::move(done));
    if (!completion)
        return WaveNoMemory;
    std::lock_guard lock(state_->mutex);
    // Only what belongs to one stream starts afresh. The volume, the write and pause counts, the
    // capture switch and the captured bytes carry over from the stream before.
    state_->open = true;
    state_->format = format;
    state_->completion = completion;
    state_->fifo.clear();
    state_->headOffset = 0;
    state_->paused = false;
    state_->lost = false;
    state_->position = 0;
    stream = std::make_unique<SimStream>(state_, std::move(completion));
    return WaveOk;
}

void SimWaveOutDevice::PauseBeforeRetry(uint32_t ms)
{
    std::lock_guard lock(state_->mutex);
    ++state_->retryPauses;
    state_->retryPausedMs += ms;
}

void SimWaveOutDevice::SetDeviceCount(int32_t count)
{
    // Affects later opens only; a stream that is already open keeps playing even when the count
    // drops to 0.
    std::lock_guard lock(state_->mutex);
    state_->deviceCount = count;
}

void SimWaveOutDevice::ScriptOpenResults(std::vector<int32_t> results)
{
    std::lock_guard lock(state_->mutex);
    // Replaces whatever was left of an earlier script instead of adding to it.
    state_->openScript.assign(results.begin(), results.end());
}

int32_t SimWaveOutDevice::OpenCalls() const
{
    std::lock_guard lock(state_->mutex);
    return state_->openCalls;
}

void SimWaveOutDevice::HoldOpens(bool on)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->holdOpens = on;
    }
    state_->released.notify_all();
}

void SimWaveOutDevice::EndWaits()
{
    {
        std::lock_guard lock(state_->mutex);
        // Nothing sets this back, so the device refuses opens for the rest of its life.
        state_->ended = true;
    }
    state_->released.notify_all();
}

bool SimWaveOutDevice::Ended() const
{
    std::lock_guard lock(state_->mutex);
    return state_->ended;
}

void SimWaveOutDevice::HoldRestarts(bool on)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->holdRestarts = on;
    }
    state_->released.notify_all();
}

int32_t SimWaveOutDevice::RestartsUnderWay() const
{
    std::lock_guard lock(state_->mutex);
    return state_->restartsUnderWay;
}

int32_t SimWaveOutDevice::OpensUnderWay() const
{
    std::lock_guard lock(state_->mutex);
    return state_->opensUnderWay;
}

int32_t SimWaveOutDevice::RetryPauses() const
{
    std::lock_guard lock(state_->mutex);
    return state_->retryPauses;
}

uint32_t SimWaveOutDevice::RetryPausedMs() const
{
    std::lock_guard lock(state_->mutex);
    return state_->retryPausedMs;
}

// Plays across buffer borders in one call. With 4-byte frames and buffers of 400 and 200 bytes
// queued, Advance(120) takes 100 frames from the first and reports it, then 20 from the second,
// whose headOffset becomes 80. It returns fewer frames than asked when the queue runs dry.
int64_t SimWaveOutDevice::Advance(int64_t frames)
{
    std::shared_ptr<WaveOutCompletion> completion;
    uint64_t ticket = 0;
    int64_t played = 0;
    {
        std::lock_guard lock(state_->mutex);
        State& s = *state_;
        if (!s.open || s.paused || s.lost || frames <= 0)
            return 0;
        // At least 1, so a format with a blockAlign of 0 cannot cause a division by zero below.
        const uint32_t frameBytes = std::max<uint32_t>(1, s.format.blockAlign);
        while (played < frames && !s.fifo.empty()) {
            WaveBuffer* head = s.fifo.front();
            const uint32_t leftFrames = (head->bytesRecorded - s.headOffset) / frameBytes;
            const uint32_t take = static_cast<uint32_t>(std::min<int64_t>(leftFrames, frames - played));
            if (s.capture)
                s.captured.insert(
                    s.captured.end(), head->data + s.headOffset, head->data + s.headOffset + take * frameBytes);
            s.headOffset += take * frameBytes;
            played += take;
            // With 4-byte frames, a 10-byte buffer is finished at offset 8, because 8 + 4 > 10. A
            // buffer shorter than one frame plays nothing but is still removed here, so the loop
            // always makes progress.
            if (s.headOffset + frameBytes > head->bytesRecorded) { // a partial frame left is dropped
                s.fifo.pop_front();
                s.headOffset = 0;
                // Only the newest ticket is kept, since waiting for it covers the buffers queued
                // before it. It stays 0 when no buffer was finished, and then there is no wait.
                ticket = s.completion->Queue(head);
            }
        }
        s.position += played;
        // A copy, so the object survives the wait even if the stream is destroyed once the lock is
        // gone.
        completion = s.completion;
    }
    if (ticket)
        completion->WaitDelivered(ticket);
    return played;
}

int64_t SimWaveOutDevice::AdvanceMs(int64_t ms)
{
    int64_t rate;
    {
        std::lock_guard lock(state_->mutex);
        rate = state_->format.samplesPerSec;
    }
    // Rounds down and carries nothing over: at 44100 Hz one call of 10 ms plays 441 frames, while
    // ten calls of 1 ms play 44 each, 440 together.
    return Advance(ms * rate / 1000);
}

void SimWaveOutDevice::LoseDevice()
{
    std::shared_ptr<WaveOutCompletion> completion;
    uint64_t ticket = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->open)
            return;
        // Set under the same lock that empties the queue, so no write can slip in behind the drop.
        // The stream still counts as open, and a new Open gets WaveBusy until it is destroyed.
        state_->lost = true;
        ticket = state_->DropAll(lock);
        completion = state_->completion;
    }
    if (ticket)
        completion->WaitDelivered(ticket);
}

bool SimWaveOutDevice::IsOpen() const
{
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

WaveFormat SimWaveOutDevice::OpenFormat() const
{
    std::lock_guard lock(state_->mutex);
    return state_->format;
}

bool SimWaveOutDevice::IsPaused() const
{
    std::lock_guard lock(state_->mutex);
    return state_->paused;
}

uint32_t SimWaveOutDevice::Volume() const
{
    std::lock_guard lock(state_->mutex);
    return state_->volume;
}

int64_t SimWaveOutDevice::Position() const
{
    std::lock_guard lock(state_->mutex);
    return state_->position;
}

int32_t SimWaveOutDevice::QueuedBuffers() const
{
    std::lock_guard lock(state_->mutex);
    return static_cast<int32_t>(state_->fifo.size());
}

int64_t SimWaveOutDevice::QueuedBytes() const
{
    std::lock_guard lock(state_->mutex);
    // Only the front buffer can be partly played, so its offset is taken off once. Buffers of 400
    // and 200 bytes with 80 bytes played give 520; an empty queue has offset 0 and gives 0.
    int64_t bytes = -static_cast<int64_t>(state_->headOffset);
    for (const WaveBuffer* buffer : state_->fifo)
        bytes += buffer->bytesRecorded;
    return bytes;
}

int32_t SimWaveOutDevice::WriteCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->writeCount;
}

int32_t SimWaveOutDevice::PauseCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->pauseCount;
}

void SimWaveOutDevice::SetCapture(bool on)
{
    std::lock_guard lock(state_->mutex);
    state_->capture = on;
}

std::vector<uint8_t> SimWaveOutDevice::TakeCaptured()
{
    std::lock_guard lock(state_->mutex);
    std::vector<uint8_t> out;
    // The swap leaves the store empty, so each call returns just the bytes played since the one
    // before. Turning capture off does not discard what was kept.
    out.swap(state_->captured);
    return out;
}

} // namespace tolvo
