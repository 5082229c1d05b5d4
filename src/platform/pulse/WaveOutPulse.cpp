#include "platform/pulse/WaveOutPulse.h"

#include "platform/Clock.h"
#include "platform/WaveOutCompletion.h"
#include "platform/pulse/PulseLibrary.h"
#include "platform/pulse/PulseLoop.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace tolvo {

using Guard = PulseLoop::Guard;

namespace {

int64_t NowMs() { return SystemClock().NowMs(); }

// Beyond the server's latency, before a stream given back counts as heard.
constexpr int64_t PlayOutMarginMs = 20;

// The server's software volume of a 16-bit gain (0xFFFF: unity). Its scale
// is cubic: the linear factor's cube root times the norm.
pa_volume_t ServerVolume(uint32_t gain)
{
    if (gain == 0)
        return PA_VOLUME_MUTED;
    const double linear = std::min(1.0, double(gain) / 0xFFFF);
    return static_cast<pa_volume_t>(std::lround(std::cbrt(linear) * PA_VOLUME_NORM));
}

bool Finished(pa_stream_state_t state) { return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED; }

} // namespace

// What a server stream asks of the wave-out stream attached to it, on the
// mainloop thread (its lock held).
class PulseFeed {
public:
    // The server has room for more audio.
    virtual void Requested(const Guard& guard) = 0;
    // The buffer target is about to grow to `bytes`: the server should hold
    // that much before the sink renders ahead by the new latency, or the
    // sink would render silence where the audio was not there yet.
    virtual void FillAhead(const Guard& guard, int64_t bytes) = 0;
    // The server stream failed (the server went away).
    virtual void Failed(const Guard& guard) = 0;

protected:
    ~PulseFeed() = default;
};

// One server playback stream for one PCM format, under the mainloop lock
// throughout (it is made, used and destroyed with the lock held).
class PulsePlayback {
public:
    static std::unique_ptr<PulsePlayback> Open(PulseWaveOutDevice& device, const Guard& guard, pa_context* context,
        const WaveFormat& format, std::atomic<int32_t>& alive)
    {
        std::unique_ptr<PulsePlayback> playback(new PulsePlayback(device, format, alive));
        return playback->Connect(guard, context) ? std::move(playback) : nullptr;
    }

    ~PulsePlayback()
    {
        const Guard guard = Guard::InCallback(loop_); // the owner holds the lock
        loop_.FreeTimer(guard, raiseTimer_);
        DropTimingRequest();
        if (stream_ != nullptr) {
            pa_.StreamSetStateCallback(stream_, nullptr, nullptr);
            pa_.StreamSetWriteCallback(stream_, nullptr, nullptr);
            pa_.StreamDisconnect(stream_);
            pa_.StreamUnref(stream_);
        }
        alive_.fetch_sub(1);
    }

    PulsePlayback(const PulsePlayback&) = delete;
    PulsePlayback& operator=(const PulsePlayback&) = delete;

    const WaveFormat& Format() const { return format_; }
    pa_stream* Stream() const { return stream_; }
    bool Alive(const Guard& /*guard*/) const { return pa_.StreamGetState(stream_) == PA_STREAM_READY; }
    bool Corked(const Guard& /*guard*/) const { return corked_; }

    void Attach(const Guard& guard, PulseFeed* feed)
    {
        feed_ = feed;
        if (feed_ != nullptr && !Alive(guard))
            feed_->Failed(guard);
    }

    void Cork(const Guard& guard, bool cork)
    {
        if (corked_ == cork || !Alive(guard))
            return;
        corked_ = cork;
        Done(pa_.StreamCork(stream_, cork ? 1 : 0, nullptr, nullptr));
        UpdateTiming(guard);
    }

    // Drops what the server holds and has not played.
    void Flush(const Guard& guard)
    {
        if (!Alive(guard))
            return;
        Done(pa_.StreamFlush(stream_, nullptr, nullptr));
        UpdateTiming(guard);
        holdsAudio_ = false;
    }

    // Audio was written since the stream was made or last flushed.
    bool HoldsAudio(const Guard& /*guard*/) const { return holdsAudio_; }

    // Audio went to the server: the first time, the buffer target grows a
    // while later.
    void Wrote(const Guard& guard)
    {
        holdsAudio_ = true;
        if (raised_ || raiseTimer_ != nullptr)
            return;
        raiseTimer_ = loop_.Timer(
            guard, device_.Timing().raiseAfterMs, [](void* self) { static_cast<PulsePlayback*>(self)->Raise(); }, this);
    }

    // Frames the sink holds beyond the stream's buffer, by the server's last
    // report (0 before the first).
    int64_t SinkLatencyFrames(const Guard& /*guard*/) const
    {
        const pa_timing_info* timing = pa_.StreamGetTimingInfo(stream_);
        return timing != nullptr ? FramesFor(timing->sink_usec) : 0;
    }

    // The frames written and not yet heard, by the server's timing
    // (interpolated); false while the server has not reported it since the
    // last flush.
    bool Unheard(const Guard& /*guard*/, int64_t& frames) const
    {
        pa_usec_t latency = 0;
        int negative = 0;
        if (timingRequest_ != nullptr || pa_.StreamGetLatency(stream_, &latency, &negative) < 0)
            return false;
        frames = negative ? 0 : FramesFor(latency);
        return true;
    }

    void SetVolume(const Guard& guard, uint32_t word)
    {
        if (!Alive(guard))
            return;
        pa_cvolume volume {};
        volume.channels = static_cast<uint8_t>(format_.channels);
        volume.values[0] = ServerVolume(word & 0xFFFF);
        if (format_.channels > 1)
            volume.values[1] = ServerVolume(word >> 16);
        Done(pa_.ContextSetSinkInputVolume(
            pa_.StreamGetContext(stream_), pa_.StreamGetIndex(stream_), &volume, nullptr, nullptr));
    }

    // Milliseconds until what the server holds has been heard: the
    // stream's latency as the server reports it (interpolated).
    int64_t UnheardMs(const Guard& guard) const
    {
        int64_t frames = 0;
        if (!Alive(guard) || !Unheard(guard, frames))
            return 0;
        return frames * 1000 / format_.samplesPerSec;
    }

    // Asks the server for its timing now rather than at the next automatic
    // report (after a cork, an uncork or a flush).
    // Until its answer comes, the timing the library has is from before the
    // change (its interpolation would run on through a pause) and the
    // stream's latency counts as unknown.
    void UpdateTiming(const Guard& guard)
    {
        DropTimingRequest();
        if (!Alive(guard))
            return;
        timingRequest_ = pa_.StreamUpdateTimingInfo(
            stream_,
            [](pa_stream*, int, void* self) {
                auto* playback = static_cast<PulsePlayback*>(self);
                playback->DropTimingRequest();
            },
            this);
    }

private:
    PulsePlayback(PulseWaveOutDevice& device, const WaveFormat& format, std::atomic<int32_t>& alive)
        : device_(device)
        , pa_(device.Library())
        , loop_(device.Loop())
        , format_(format)
        , alive_(alive)
    {
        alive_.fetch_add(1);
    }

    int64_t FramesFor(pa_usec_t usec) const { return static_cast<int64_t>(usec * format_.samplesPerSec / 1000000); }

    uint32_t BytesFor(uint32_t ms) const
    {
        return static_cast<uint32_t>(uint64_t(format_.samplesPerSec) * ms / 1000) * format_.blockAlign;
    }

    // The server's buffer of `targetMs`, asked for again once a quarter of
    // it is free (0: as often as the server likes, every 20 ms); the stream
    // starts playing as soon as it holds a frame (a prebuffer of 0 would let
    // the server's read position run ahead of what is written on an
    // underrun, and the start of the next audio would be lost).
    pa_buffer_attr Attributes(uint32_t targetMs, bool quarterRequests) const
    {
        pa_buffer_attr attr {};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = BytesFor(targetMs);
        attr.prebuf = format_.blockAlign;
        attr.minreq = quarterRequests ? BytesFor(targetMs / 4) : static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        return attr;
    }

    bool Connect(const Guard& guard, pa_context* context)
    {
        pa_sample_spec spec {};
        spec.format = format_.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        spec.rate = format_.samplesPerSec;
        spec.channels = static_cast<uint8_t>(format_.channels);
        stream_ = pa_.StreamNew(context, "Music", &spec, nullptr);
        if (stream_ == nullptr)
            return false;
        pa_.StreamSetStateCallback(stream_, &PulsePlayback::OnState, this);
        pa_.StreamSetWriteCallback(stream_, &PulsePlayback::OnRequest, this);
        const pa_buffer_attr attr = Attributes(device_.Timing().startTargetMs, false);
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        if (pa_.StreamConnectPlayback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
            return false;
        loop_.WaitUntil(
            guard, [&] { return Alive(guard) || Finished(pa_.StreamGetState(stream_)) || loop_.Ended(); },
            device_.Timing().serverWaitMs);
        return Alive(guard);
    }

    // Mainloop thread: the target the stream plays with from now on.
    void Raise()
    {
        const Guard guard = Guard::InCallback(loop_);
        loop_.FreeTimer(guard, raiseTimer_);
        raised_ = true;
        if (!Alive(guard))
            return;
        if (feed_ != nullptr)
            feed_->FillAhead(guard, BytesFor(device_.Timing().playTargetMs));
        const pa_buffer_attr attr = Attributes(device_.Timing().playTargetMs, true);
        Done(pa_.StreamSetBufferAttr(stream_, &attr, nullptr, nullptr));
    }

    // No answer is awaited any more (it came, or the stream goes).
    void DropTimingRequest()
    {
        if (timingRequest_ == nullptr)
            return;
        pa_.OperationCancel(timingRequest_);
        pa_.OperationUnref(timingRequest_);
        timingRequest_ = nullptr;
    }

    void Done(pa_operation* operation) const
    {
        if (operation != nullptr)
            pa_.OperationUnref(operation);
    }

    static void OnState(pa_stream* stream, void* user)
    {
        auto* self = static_cast<PulsePlayback*>(user);
        const Guard guard = Guard::InCallback(self->loop_);
        if (Finished(self->pa_.StreamGetState(stream)) && self->feed_ != nullptr)
            self->feed_->Failed(guard);
        self->loop_.Signal();
    }

    static void OnRequest(pa_stream* /*stream*/, size_t /*bytes*/, void* user)
    {
        auto* self = static_cast<PulsePlayback*>(user);
        const Guard guard = Guard::InCallback(self->loop_);
        if (self->feed_ != nullptr)
            self->feed_->Requested(guard);
    }

    PulseWaveOutDevice& device_;
    const PulseLibrary& pa_;
    PulseLoop& loop_;
    const WaveFormat format_;
    std::atomic<int32_t>& alive_;
    pa_stream* stream_ = nullptr;
    PulseFeed* feed_ = nullptr;
    bool corked_ = false;
    bool raised_ = false;
    bool holdsAudio_ = false;
    pa_time_event* raiseTimer_ = nullptr;
    pa_operation* timingRequest_ = nullptr; // the timing asked for after a change
};

namespace {

// One open wave-out stream on a server stream. Everything below is under
// the mainloop lock; the done callbacks run on the completion thread.
class PulseStream final : public WaveOutStream, private PulseFeed {
public:
    PulseStream(PulseWaveOutDevice& device, const WaveFormat& format)
        : device_(device)
        , pa_(device.Library())
        , loop_(device.Loop())
        , format_(format)
        , timing_(device.Timing())
    {
    }

    // A WaveResult.
    int32_t Start(WaveDoneCallback done)
    {
        completion_ = WaveOutCompletion::Create(
            std::move(done), [this] { Watch(); }, timing_.watchdogMs);
        if (!completion_)
            return WaveNoMemory;
        Guard guard(loop_);
        playback_ = device_.TakePlayback(format_);
        if (!playback_)
            return WaveError;
        playback_->Attach(guard, this);
        return lost_ ? WaveError : WaveOk;
    }

    ~PulseStream() override
    {
        {
            Guard guard(loop_);
            if (playback_) {
                playback_->Attach(guard, nullptr);
                if (playback_->Corked(guard)) {
                    // Held by a pause: what it holds is not for the next item.
                    playback_->Flush(guard);
                    playback_->Cork(guard, false);
                }
                if (lost_)
                    playback_.reset();
                else
                    device_.GiveBack(std::move(playback_));
            }
            if (completion_)
                DropAll(guard);
        }
        completion_.reset(); // delivers what was dropped, ends the watchdog
    }

    int32_t Write(WaveBuffer* buffer) override
    {
        if (!buffer || buffer->bytesRecorded == 0)
            return WaveBadParam;
        Guard guard(loop_);
        if (lost_)
            return WaveError;
        if (fifo_.empty())
            progressMs_ = NowMs();
        fifo_.push_back(buffer);
        Push(guard);
        return WaveOk;
    }

    int32_t Pause() override
    {
        Guard guard(loop_);
        Hold(guard);
        // Only audio of this stream is held: the end of the last item, still
        // in the server when this one took the stream over, plays on.
        if (ownAudio_ && !lost_) {
            UpdatePosition(guard); // where the cork stops it
            playback_->Cork(guard, true);
        }
        return lost_ ? WaveError : WaveOk;
    }

    int32_t Restart() override
    {
        Guard guard(loop_);
        if (lost_)
            return WaveError;
        held_ = false;
        progressMs_ = NowMs();
        playback_->Cork(guard, false);
        Push(guard);
        completion_->ResumeTicks();
        return WaveOk;
    }

    int32_t Reset() override
    {
        uint64_t ticket;
        {
            Guard guard(loop_);
            ticket = DropAll(guard);
            writtenBytes_ = 0;
            position_ = 0;
            Hold(guard);
        }
        if (ticket)
            completion_->WaitDelivered(ticket);
        return WaveOk;
    }

    void Discard() override
    {
        Guard guard(loop_);
        if (lost_)
            return;
        playback_->Flush(guard);
        ownAudio_ = false;
    }

    int64_t Position() override
    {
        Guard guard(loop_);
        UpdatePosition(guard);
        return position_;
    }

    int64_t DrainSlackFrames() override
    {
        Guard guard(loop_);
        if (lost_)
            return 0;
        return playback_->SinkLatencyFrames(guard) + int64_t(format_.samplesPerSec) * timing_.drainSlackMs / 1000;
    }

    int32_t SetVolume(uint32_t volume) override
    {
        Guard guard(loop_);
        volume_ = volume;
        if (!lost_)
            playback_->SetVolume(guard, volume);
        return WaveOk;
    }

    uint32_t GetVolume() override
    {
        Guard guard(loop_);
        return volume_;
    }

    bool Lost() override
    {
        Guard guard(loop_);
        return lost_;
    }

private:
    // What the server has played of what was written since the last Reset:
    // never less than before, never more than written; held while corked.
    void UpdatePosition(const Guard& guard)
    {
        if (lost_ || playback_->Corked(guard))
            return;
        int64_t unheard = 0;
        if (!playback_->Unheard(guard, unheard))
            return;
        const int64_t written = writtenBytes_ / format_.blockAlign;
        position_ = std::clamp(written - unheard, position_, written);
    }

    // No more audio goes to the server until Restart, and the watchdog
    // rests meanwhile.
    void Hold(const Guard& /*guard*/)
    {
        held_ = true;
        if (completion_)
            completion_->RestTicks();
    }

    // Hands the FIFO's audio to the server while it has room (at least
    // `ahead` bytes beyond what it holds unheard) and the stream is not held.
    void Push(const Guard& guard, int64_t ahead = 0)
    {
        if (held_ || lost_ || !playback_)
            return;
        pa_stream* stream = playback_->Stream();
        size_t room = pa_.StreamWritableSize(stream);
        if (room == static_cast<size_t>(-1))
            return;
        int64_t unheard = 0;
        if (ahead > 0 && playback_->Unheard(guard, unheard))
            room = std::max<size_t>(
                room, static_cast<size_t>(std::max<int64_t>(0, ahead - unheard * format_.blockAlign)));
        room -= room % format_.blockAlign;
        bool wrote = false;
        while (room > 0 && !fifo_.empty()) {
            WaveBuffer* head = fifo_.front();
            const size_t n = std::min<size_t>(room, head->bytesRecorded - headOffset_);
            if (pa_.StreamWrite(stream, head->data + headOffset_, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                break;
            wrote = true;
            room -= n;
            headOffset_ += static_cast<uint32_t>(n);
            writtenBytes_ += static_cast<int64_t>(n);
            if (headOffset_ >= head->bytesRecorded) {
                fifo_.pop_front();
                headOffset_ = 0;
                completion_->Queue(head);
            }
        }
        if (wrote) {
            ownAudio_ = true;
            progressMs_ = NowMs();
            playback_->Wrote(guard);
        }
    }

    void Requested(const Guard& guard) override
    {
        progressMs_ = NowMs();
        Push(guard);
    }

    void FillAhead(const Guard& guard, int64_t bytes) override { Push(guard, bytes); }

    // The server went away: everything queued is reported done, writes
    // fail from now on and nothing is left to watch.
    void Failed(const Guard& guard) override
    {
        if (lost_)
            return;
        lost_ = true;
        DropAll(guard);
        completion_->RestTicks();
    }

    // Every queued buffer goes to the completion thread; returns the ticket
    // to wait for (0: none), the last queued at all, so a buffer handed to
    // the server just before is reported before a reset returns too.
    uint64_t DropAll(const Guard& /*guard*/)
    {
        for (WaveBuffer* buffer : fifo_)
            completion_->Queue(buffer);
        fifo_.clear();
        headOffset_ = 0;
        return completion_->LastTicket();
    }

    // The completion thread, every watchdog tick while audio plays: a server
    // that has asked for nothing for far longer than its buffer lasts has
    // stopped answering.
    void Watch()
    {
        Guard guard(loop_);
        if (lost_ || held_ || fifo_.empty() || playback_->Corked(guard))
            return;
        if (NowMs() - progressMs_ > int64_t(timing_.playTargetMs) + timing_.stallLimitMs)
            Failed(guard);
    }

    PulseWaveOutDevice& device_;
    const PulseLibrary& pa_;
    PulseLoop& loop_;
    const WaveFormat format_;
    const PulseWaveOutTiming timing_;
    std::unique_ptr<WaveOutCompletion> completion_;

    // The mainloop lock:
    std::unique_ptr<PulsePlayback> playback_; // set from Start on unless lost
    std::deque<WaveBuffer*> fifo_;
    uint32_t headOffset_ = 0;
    int64_t writtenBytes_ = 0; // handed to the server since open or the last Reset
    int64_t position_ = 0;
    bool held_ = false;
    bool ownAudio_ = false; // the server holds audio of this stream (not flushed)
    bool lost_ = false;
    uint32_t volume_ = 0xFFFFFFFFu;
    int64_t progressMs_ = 0; // the last request, write or restart
};

} // namespace

// ---- PulseWaveOutDevice -----------------------------------------------------

std::unique_ptr<PulseWaveOutDevice> PulseWaveOutDevice::Create(PulseWaveOutTiming timing)
{
    const PulseLibrary* pa = PulseLibrary::Shared();
    if (pa == nullptr)
        return nullptr;
    auto loop = PulseLoop::Start(*pa);
    if (!loop)
        return nullptr;
    return std::unique_ptr<PulseWaveOutDevice>(new PulseWaveOutDevice(*pa, timing, std::move(loop)));
}

PulseWaveOutDevice::PulseWaveOutDevice(
    const PulseLibrary& pa, PulseWaveOutTiming timing, std::unique_ptr<PulseLoop> loop)
    : pa_(pa)
    , timing_(timing)
    , loop_(std::move(loop))
{
}

PulseWaveOutDevice::~PulseWaveOutDevice()
{
    {
        Guard guard(*loop_);
        // The end of the last item: a stream closed drops what the sink
        // still holds of it.
        const int64_t left = std::min<int64_t>(keptHeardAtMs_ - NowMs(), timing_.serverWaitMs);
        if (kept_ && left > 0)
            loop_->WaitUntil(
                guard, [] { return false; }, static_cast<uint32_t>(left));
        CloseKept();
    }
    loop_.reset();
}

int32_t PulseWaveOutDevice::DeviceCount()
{
    Guard guard(*loop_);
    return loop_->Connect(guard, timing_.serverWaitMs, connections_) != nullptr ? 1 : 0;
}

void PulseWaveOutDevice::EndWaits() { loop_->EndWaits(); }

PulseServer PulseWaveOutDevice::Probe()
{
    Guard guard(*loop_);
    if (loop_->Connect(guard, timing_.serverWaitMs, connections_) != nullptr)
        return PulseServer::Answers;
    return loop_->Unanswered(guard) ? PulseServer::Silent : PulseServer::Absent;
}

int32_t PulseWaveOutDevice::Open(
    const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream)
{
    if ((format.bitsPerSample != 8 && format.bitsPerSample != 16) || format.channels < 1 || format.channels > 2
        || format.blockAlign == 0 || format.samplesPerSec == 0 || format.samplesPerSec > PA_RATE_MAX)
        return WaveBadFormat;
    auto opened = std::make_unique<PulseStream>(*this, format);
    const int32_t result = opened->Start(std::move(done));
    if (result != WaveOk)
        return result;
    stream = std::move(opened);
    return WaveOk;
}

// The mainloop lock held (by the opening stream).
std::unique_ptr<PulsePlayback> PulseWaveOutDevice::TakePlayback(const WaveFormat& format)
{
    const Guard guard = Guard::InCallback(*loop_);
    if (kept_ && kept_->Format() == format && kept_->Alive(guard)) {
        loop_->FreeTimer(guard, keptTimer_);
        return std::move(kept_);
    }
    // Another format: the new stream starts once the end of the last item,
    // which closing the kept stream would cut, has been heard.
    const int64_t tailMs = keptHeardAtMs_ - NowMs();
    if (kept_ && kept_->Alive(guard) && tailMs > 0)
        loop_->WaitUntil(
            guard, [this] { return loop_->Ended(); },
            static_cast<uint32_t>(std::min<int64_t>(tailMs, timing_.serverWaitMs)));
    CloseKept();
    pa_context* context = loop_->Connect(guard, timing_.serverWaitMs, connections_);
    if (context == nullptr)
        return nullptr;
    auto playback = PulsePlayback::Open(*this, guard, context, format, alive_);
    if (playback)
        made_.fetch_add(1);
    return playback;
}

// The mainloop lock held. Keeps the stream for the next item; the one kept
// before is closed.
void PulseWaveOutDevice::GiveBack(std::unique_ptr<PulsePlayback> playback)
{
    CloseKept();
    const Guard guard = Guard::InCallback(*loop_);
    if (!playback || !playback->Alive(guard) || timing_.keptMs == 0)
        return;
    // Closing the stream would drop what the sink still holds of it: it is
    // kept at least until that has been heard.
    const int64_t unheardMs = playback->HoldsAudio(guard) ? playback->UnheardMs(guard) + PlayOutMarginMs : 0;
    keptHeardAtMs_ = NowMs() + unheardMs;
    kept_ = std::move(playback);
    keptTimer_ = loop_->Timer(
        guard, static_cast<uint32_t>(std::max<int64_t>(timing_.keptMs, unheardMs)),
        [](void* self) {
            auto* device = static_cast<PulseWaveOutDevice*>(self);
            device->CloseKept();
        },
        this);
}

void PulseWaveOutDevice::CloseKeptStream()
{
    Guard guard(*loop_);
    CloseKept();
}

// The mainloop lock held.
void PulseWaveOutDevice::CloseKept()
{
    const Guard guard = Guard::InCallback(*loop_);
    loop_->FreeTimer(guard, keptTimer_);
    kept_.reset();
}

} // namespace tolvo
