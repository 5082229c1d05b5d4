#include "engine/SourceDecoder.h"

#include <algorithm>

namespace tolvo {

namespace {

// Handles a seek that a failed HoldBuffer() left pending.
void HandlePendingSeek(DecodeClient& client, SourceDecoder& decoder)
{
    LockGuard guard(client.DecodeLock());
    if (client.SeekPending()) {
        client.HandleSeek(guard);
        decoder.SeekHandled();
    }
}

} // namespace

int SourceDecoder::Loop(DecodeClient& client) { return RunDecodeLoop(client, *this); }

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
        if (result == Produced::Failed) {
            client.ReportFailure(failure);
            return LoopError;
        }
        if (result == Produced::Ended || client.EndTrimmed())
            return LoopEnded;
    }
}

} // namespace tolvo
