#include "engine/SourceDecoder.h"

#include <algorithm>

namespace tolvo {

namespace {

// While the output still plays, how long one wait for a source's input
// lasts before the loop looks again whether the output has run dry (or a
// stop came).
constexpr int32_t OutputCheckMs = 5;

// Handles a seek that a failed HoldBuffer() left pending.
void HandlePendingSeek(DecodeClient& client, SourceDecoder& decoder)
{
    LockGuard guard(client.DecodeLock());
    if (client.SeekPending()) {
        client.HandleSeek(guard);
        decoder.SeekHandled();
    }
}

// The source waits for input (step 8 of the contract). A slow peer while
// audio is still queued is only waited for; once the output has run dry,
// it is an underrun: the output waits paused for a prebuffer again, the
// state shows Starting while the source buffers anew, then goes back to
// what it was unless the user changed it meanwhile.
void WaitForSource(DecodeClient& client, SourceDecoder& decoder)
{
    while (client.QueuedBuffers() > 0) {
        if (client.StopRequested() || decoder.AwaitInput(OutputCheckMs))
            return;
    }
    if (client.StopRequested())
        return;
    const PlayerState before = client.State();
    client.ChangeState(PlayerState::Starting);
    client.RestartPrebuffer();
    decoder.Refill();
    if (client.State() == PlayerState::Starting)
        client.ChangeState(before);
}

} // namespace

int RunDecodeLoop(DecodeClient& client, SourceDecoder& decoder)
{
    const int32_t minimum = std::max(decoder.MinimumSpace(), 1);
    int32_t capacity = 0; // bytes of a fresh output buffer, learnt from the first one held
    for (;;) {
        if (client.StopRequested())
            return LoopStopped;
        const PcmSpace space = client.FreeSpace();
        const int32_t needed = capacity > 0 ? std::min(minimum, capacity) : minimum;
        if (space.data == nullptr || space.bytes < needed) {
            client.SubmitHeld();
            if (client.EndTrimmed())
                return LoopEnded;
            const bool held = client.HoldBuffer();
            capacity = std::max(capacity, client.FreeSpace().bytes);
            if (!held)
                HandlePendingSeek(client, decoder);
            continue;
        }

        LockGuard guard(client.DecodeLock());
        if (client.SeekPending()) {
            client.HandleSeek(guard);
            decoder.SeekHandled();
            continue;
        }
        int32_t written = 0;
        PlaybackFailure failure = PlaybackFailure::Decode;
        const Produced result = decoder.Produce(space, written, failure);
        written = std::clamp(written, 0, space.bytes);
        if (written > 0) {
            if (!decoder.OwnsPreamp())
                client.ApplyPreamp(space.data, written);
            client.Commit(written);
        }
        guard.Release();
        if (decoder.SubmitsEachPiece())
            client.SubmitHeld(); // also when empty: the buffer goes back to the output
        switch (result) {
        case Produced::More:
            break;
        case Produced::Ended:
            return LoopEnded;
        case Produced::Failed:
            if (client.StopRequested())
                return LoopStopped; // a read the stop broke off
            client.ReportFailure(failure);
            return LoopError;
        case Produced::Waiting:
            WaitForSource(client, decoder);
            break;
        }
        if (client.EndTrimmed())
            return LoopEnded;
    }
}

} // namespace tolvo
