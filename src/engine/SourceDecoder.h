#pragma once
// The contract between one format and the rest of the engine.
//
// A format plugs in through two narrow interfaces:
//   - SourceDecoder: what the Player and the decode thread call on a format
//     (open, per-item begin and end, seek, producing PCM, rewind, close). A
//     format only opens, produces PCM into the space it is given (or says
//     that its input is still on its way, a network stream), seeks to a
//     sample and closes: it holds no lock and runs no thread of its own, so
//     it can be tested as a function of its bytes;
//   - DecodeClient: the decode thread as the one decode loop (RunDecodeLoop)
//     sees it: flags, the decode lock, the output buffer being filled,
//     submitting, the preamp, the output's queue and the player's state for
//     a source that waits. Tests drive the loop with a recording fake.
// Formats are listed, in the order every path is offered to them, in the
// table of engine/Formats.h; that header says how to add one.
//
// The decode loop (RunDecodeLoop, the only one of the engine):
//   1. Loop until StopRequested(); then return LoopStopped.
//   2. When the held buffer has less free space than the format's
//      MinimumSpace(), SubmitHeld() it (ending the item if EndTrimmed()),
//      then HoldBuffer() (blocks until the output has a free buffer; a reset
//      by Stop or a seek releases it). When that returns false, handle a
//      pending seek (step 3) and go to 1: retrying HoldBuffer() alone would
//      spin while the seek waits.
//   3. Take DecodeLock(). If SeekPending(): HandleSeek(guard), then the
//      format's SeekHandled() (decoder flush, dropped input), release, go to 1.
//   4. Otherwise the format's Produce() puts PCM into FreeSpace() under the
//      lock (so a seek never interleaves with it); the loop runs the preamp
//      on it unless the format owns it, and Commit()s it.
//   5. Formats whose unit of work is one Produce() (plug-ins) have it
//      submitted at once; the others fill whole buffers.
//   6. If EndTrimmed() or Produce() said Ended, return LoopEnded, possibly
//      holding a partly filled buffer: FinishPlayback submits it.
//   7. Produce() said Failed: ReportFailure() and return LoopError; a failure
//      while StopRequested() is the stop's doing (an interrupted read):
//      LoopStopped.
//   8. Produce() said Waiting (a network source lacks input): with the lock
//      released, while the output still has QueuedBuffers() (a slow peer),
//      the format's AwaitInput() waits a few milliseconds at a time for it,
//      until it is there or a stop; once nothing is queued (an underrun:
//      the listener hears silence), ChangeState(Starting), RestartPrebuffer()
//      (the output waits paused for a prebuffer again), the format's Refill()
//      buffers anew, and the state from before comes back unless the user
//      changed it meanwhile. Then go to 1.
// The loop never calls FinishPlayback itself.
//
// Lock convention of the engine: a function of the engine's own that must
// run with a lock held takes that lock's guard as a parameter (const
// LockGuard&, or the std::lock_guard of a plain mutex), never a "Locked"
// name suffix; the SourceDecoder calls below, which every format implements,
// say instead which locks their caller holds.

#include "engine/SourceKind.h"
#include "metadata/TrackInfo.h"
#include "platform/Lock.h"

#include <cstdint>

namespace tolvo {

// Results of a decode loop.
inline constexpr int LoopEnded = 0; // the item's data is exhausted (or its end was trimmed)
inline constexpr int LoopStopped = 1; // StopRequested() was seen
inline constexpr int LoopError = 2; // a read, decode or conversion failure

// The free part of the output buffer a loop holds.
struct PcmSpace {
    uint8_t* data = nullptr;
    int32_t bytes = 0;
};

// The player as a decode loop sees it. Every method is called on the decode
// thread only (or the thread that runs the loop in a test).
class DecodeClient {
public:
    virtual ~DecodeClient() = default;

    // Set by Stop, and when the output device went away mid-item (the item
    // then ends with an error); polled once per loop pass.
    virtual bool StopRequested() const = 0;
    // Set by a seek that repositioned the source; handled under DecodeLock().
    virtual bool SeekPending() const = 0;
    // Trailing silence was cut (skip-silence on): the rest of the item is dropped.
    virtual bool EndTrimmed() const = 0;

    // Serialises a decode step with the command side's seeks. Take it (through
    // a LockGuard) around every read of the source and around a pending seek's
    // handling; never hold it while blocking in HoldBuffer().
    virtual CountedLock& DecodeLock() = 0;

    // The shared part of a pending seek's handling (the guard proves that
    // DecodeLock() is held): prebuffer again when playing, clear the effects'
    // history, reset the output, clear the seek flag and drop the held buffer
    // (the reset made every buffer free). The format does its own reset after
    // this, under the same guard.
    virtual void HandleSeek(const LockGuard& decodeGuard) = 0;

    // Makes sure an output buffer is held: without one, takes the next free
    // buffer (blocks until the output has one; Stop and seeks reset the
    // output, which releases the wait). Returns false when a stop or a seek
    // is pending on return, or no buffer could be had (the device went away:
    // StopRequested() is then true); the loop then goes back to its step 1.
    virtual bool HoldBuffer() = 0;
    // The free part of the held buffer; {nullptr, 0} while none is held.
    virtual PcmSpace FreeSpace() = 0;
    // Marks the first `bytes` of FreeSpace() as filled. `bytes` is at most
    // FreeSpace().bytes and a whole number of sample frames.
    virtual void Commit(int32_t bytes) = 0;
    // Hands the held buffer's filled bytes to the output (silence trimming,
    // effects, levels, write, prebuffer control) and drops it. Nothing when no
    // buffer is held.
    virtual void SubmitHeld() = 0;

    // Scales fresh PCM by the equaliser's preamp when the equaliser is on
    // (formats whose decoder applies the equaliser itself, like MP3, skip it).
    virtual void ApplyPreamp(uint8_t* pcm, int32_t bytes) = 0;

    // Tells why the loop is about to return LoopError (Read, Decode or
    // FormatChange; front ends name it). Without a report a LoopError counts
    // as Decode.
    virtual void ReportFailure(PlaybackFailure /*failure*/) {}

    // For the loop's wait on a source that arrives over a network (step 8),
    // which tells an underrun from a slow peer: output buffers queued and not
    // yet played;
    virtual int32_t QueuedBuffers() { return 0; }
    // holds the output paused until the prebuffer is queued again;
    virtual void RestartPrebuffer() {}
    // the player's state, and a change of it (posted to the window).
    virtual PlayerState State() { return PlayerState::Playing; }
    virtual void ChangeState(PlayerState /*state*/) {}
};

// What SourceDecoder::Produce made of the space it was given.
enum class Produced {
    More, // call again (with new space once this is full)
    Ended, // the item's data is exhausted; what was written is its last
    Failed, // a read or decode failure after what was written
    // The source's input has not arrived yet (a network stream): what was
    // written stands; the loop waits through AwaitInput() or, once the
    // output has run dry, Refill(), and asks again.
    Waiting,
};

// What the Player asks of one format for the item it has open.
struct OpenOptions {
    bool fullMp3Scan = false; // measure MP3 files by walking every frame
    // MP3 files whose tag records the encoder's delay and padding play
    // exactly the samples that were encoded: both are cut away.
    bool gapless = false;
};

// One format's side of an item. The Player creates one per format of the
// table for its whole life and offers every path to them in the table's order.
class SourceDecoder {
public:
    virtual ~SourceDecoder() = default;

    // Command thread, commandLock held, every format closed before. Opens
    // `path` when it is of this format and fills `item` (at least channels and
    // sample rate; totalFrames 0 when the length cannot be told). Returns
    // false, leaving nothing open, for any other file. Accepts exactly the
    // files the format's probe in the table accepts (and can open).
    virtual bool Open(const char16_t* path, const OpenOptions& options, OpenedItem& item) = 0;

    // Command thread, right after a successful Open: the tags the format read
    // while opening (Vorbis comments). False when it reads none there; the
    // Player then asks the ID3 reader on the item's path when tags are wanted.
    virtual bool OpenedTags(TrackInfo& /*info*/) { return false; }

    // Decode thread, at the start of every playback, before the output
    // opens: a source whose format is only known once it is reached (a
    // network stream) connects and finds it out here, filling `item`'s format
    // and bits per sample. False fails the start (Stopped with an error; the
    // source reports why). Files know their format from Open: true. What
    // Prepare set up is released by Rewind, which every run ends with.
    virtual bool Prepare(DecodeClient& /*client*/, OpenedItem& /*item*/) { return true; }

    // Decode thread, at the start of every playback of the open item (before
    // the first Loop): creates what decoding needs for this run (a decoder
    // instance). False fails the start (Stopped with an error).
    virtual bool Begin() { return true; }
    // Decode thread, in the teardown after the last Loop of the run: releases
    // what Begin created. Harmless when Begin failed or was not called.
    virtual void End() {}

    // Command thread, commandLock and decodeLock held, so no decode step runs
    // meanwhile; 0 <= ms < the item's duration. Positions the source at the
    // frame for `ms` and stores that sample frame in `frameReached`. Returns
    // false when no position for it exists (the source is left at a valid
    // place). The Player then sets the position base, the seek flag and
    // resets the output.
    virtual bool Seek(int64_t ms, int64_t& frameReached) = 0;

    // Decode thread, after Begin, decodeLock held (no seek runs meanwhile):
    // puts the next PCM of the item into `space` (at least MinimumSpace()
    // bytes unless a buffer is smaller) and stores in `written` how many
    // bytes it wrote, a whole number of sample frames (0 is allowed: the
    // format then moved on in its input). On Failed, `failure` says why (Read
    // or Decode); it starts as Decode. Never blocks on a peer: a source
    // whose input is still on its way says Waiting instead.
    virtual Produced Produce(PcmSpace space, int32_t& written, PlaybackFailure& failure) = 0;
    // The least free space Produce() is called with (whole sample frames); a
    // buffer with less free is submitted first. Buffers smaller than this are
    // given whole.
    virtual int32_t MinimumSpace() const { return 1; }
    // Decode thread, decodeLock held, after the loop handled a pending seek:
    // drops what the format holds from before the seek (decoder state, input).
    virtual void SeekHandled() {}
    // The format applies the equaliser's preamp itself (MP3's equaliser, a
    // plug-in's own); the loop then leaves the PCM alone.
    virtual bool OwnsPreamp() const { return false; }
    // Each Produce() is a unit of work that goes to the output at once (a
    // plug-in's decode call); otherwise whole buffers are filled first.
    virtual bool SubmitsEachPiece() const { return false; }

    // Decode thread, no lock held, after Produce() said Waiting while the
    // output still plays: waits at most `timeoutMs` for the input the source
    // lacks. True once it is there or will never come (the peer has ended:
    // the next Produce() says how); false when the time ran out, and at once
    // on a stop. Sources that never wait need not override it.
    virtual bool AwaitInput(int32_t /*timeoutMs*/) { return true; }
    // Decode thread, no lock held, after Produce() said Waiting and the
    // output ran dry: buffers again as at the start, until the source holds
    // its prebuffer, its peer has ended, or a stop.
    virtual void Refill() {}

    // Decode thread, after Begin: the decode loop over this format
    // (RunDecodeLoop). Returns LoopEnded, LoopStopped or LoopError.
    int Loop(DecodeClient& client);

    // Decode thread, decodeLock held, at the end of the teardown: puts the
    // source back at the item's start so that Play plays it again.
    virtual void Rewind() = 0;

    // Command thread, commandLock held. Closes what Open left; harmless when
    // nothing is open.
    virtual void Close() = 0;

    // Any thread: new equaliser settings, for formats that apply the
    // equaliser in their decoder (they then skip ApplyPreamp).
    virtual void SetEqualizer(const EqualizerSettings& /*settings*/) {}
};

// The one decode loop of the contract above, over `decoder` for `client`.
int RunDecodeLoop(DecodeClient& client, SourceDecoder& decoder);

inline int SourceDecoder::Loop(DecodeClient& client) { return RunDecodeLoop(client, *this); }

} // namespace tolvo
