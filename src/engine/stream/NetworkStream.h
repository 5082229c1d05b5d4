#pragma once
// The network stream format of the Player: internet radio over HTTP(S).
//
// Opening only stores the address. When the item plays, Prepare (before the
// output opens) connects the stream client, waits for its prebuffer and
// finds out from the first 4096-byte blocks whether the stream is MP3 or Ogg
// Vorbis, or else whether a decoder plug-in takes it. Then the one decode
// loop runs over it like over a file: Produce decodes what has arrived into
// the space it is given, and says Waiting when the next block is still on
// its way; the loop then waits through AwaitInput while the output plays,
// and after an underrun (the output ran dry) holds the output, shows
// Starting and has Refill buffer again. A stream ends when its server closes
// it (a station's broken connection is made again by the stream client
// itself). Ogg streams announce the title of each new logical stream; ICY
// titles come from the stream client itself.
//
// Threads: OpenUrl, Close and the queries on the command side; Prepare,
// Begin, Produce, AwaitInput, Refill and End on the decode thread;
// RequestStop from any thread (it ends every wait on the network at once).

#include "engine/SourceDecoder.h"
#include "engine/mp3/Mp3Decoder.h"
#include "sources/HttpStream.h"

#include <tremor/ivorbiscodec.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvo {

class LoadedPlugin;
class OggStreamDecoder;
class PluginSet;

// streamStatus values.
inline constexpr int32_t StreamClosed = 0;
inline constexpr int32_t StreamIdle = 1;
inline constexpr int32_t StreamConnecting = 2;
inline constexpr int32_t StreamBuffering = 3;
inline constexpr int32_t StreamPlaying = 4;

enum class StreamCodec : int32_t { None = 0, Mp3 = 1, Vorbis = 2, Plugin = 3 };

// Bytes of one detection and decode block.
inline constexpr size_t StreamBlockBytes = 4096;

// Finds the first MPEG frame in `block` whose successor header follows it
// inside the block; fills `format` from it and gives its offset. False when
// there is none.
bool DetectMp3Stream(const uint8_t* block, size_t length, StreamFormat& format, size_t& offset);

// The station name an ID3v2 tag at the start of a stream offers: "artist -
// title", or the title alone; empty when the block holds no such tag.
std::u16string Id3StationName(const uint8_t* block, size_t length);

// The title an Ogg stream's comments give: "ARTIST - TITLE", or TITLE; empty
// without a TITLE.
std::u16string OggStreamTitle(const vorbis_comment& comments);

class NetworkStream final : public SourceDecoder {
public:
    NetworkStream();
    // Offering streams to `plugins` in place of the program's own.
    explicit NetworkStream(std::shared_ptr<PluginSet> plugins);
    ~NetworkStream() override;

    // Command thread: stores the address for the next playback; false (and
    // nothing open) when the stream client refuses it.
    bool OpenUrl(const char16_t* url);
    // Any thread, no lock: ends a connection attempt, a prebuffer wait or a
    // blocked read at once.
    void RequestStop() { client_.RequestStop(); }
    // Command thread, before Prepare. Tests: each read the decoders make of
    // the stream takes at most `bytes` (0, the default: whole blocks), so that
    // a test can feed them a stream a byte at a time. Detection still reads
    // its first blocks whole.
    void SetReadLimit(uint32_t bytes) { readLimit_ = bytes; }
    // The stream client, for the station texts, the title and its settings.
    HttpStream& Client() { return client_; }
    int32_t Status() const { return status_.load(std::memory_order_relaxed); }
    StreamCodec Codec() const { return codec_.load(std::memory_order_relaxed); }

    // SourceDecoder. Streams are opened by address only, and cannot seek.
    bool Open(const char16_t* path, const OpenOptions& options, OpenedItem& item) override;
    bool Prepare(DecodeClient& client, OpenedItem& item) override;
    bool Begin() override;
    void End() override;
    bool Seek(int64_t ms, int64_t& frameReached) override;
    // Decodes what has arrived; Waiting when the next block has not; Ended
    // once the server closed the stream and all of it is decoded; Failed
    // (Read) when a station's broken connection could not be made again.
    Produced Produce(PcmSpace space, int32_t& written, PlaybackFailure& failure) override;
    int32_t MinimumSpace() const override;
    bool OwnsPreamp() const override;
    bool SubmitsEachPiece() const override { return codec_.load() == StreamCodec::Plugin; }
    bool AwaitInput(int32_t timeoutMs) override;
    void Refill() override;
    void Rewind() override;
    void Close() override;
    void SetEqualizer(const EqualizerSettings& settings) override;

private:
    // What the connection has for the next read.
    enum class Input { Read, Waiting, Ended, Failed };

    // Connects and waits for the prebuffer, with the status shown meanwhile.
    bool ConnectAndBuffer(DecodeClient& client);
    bool Detect(DecodeClient& client, OpenedItem& item);
    bool StartOgg(const uint8_t* block, size_t length);
    // Reads `wanted` bytes when they have arrived (fewer at the end of the
    // connection); Waiting, with nothing read, while they are on their way.
    Input ReadInput(uint8_t* to, uint32_t wanted, uint32_t& copied);
    Produced ProduceMp3(PcmSpace space, int32_t& written, PlaybackFailure& failure);
    Produced ProduceOgg(PcmSpace space, int32_t& written, PlaybackFailure& failure);
    Produced ProducePlugin(PcmSpace space, int32_t& written, PlaybackFailure& failure);
    // What the plug-in still holds decoded once the stream has ended.
    Produced FlushPlugin(PcmSpace space, int32_t& written);
    // The first stream plug-in whose OpenStream takes the block with a
    // format the engine plays.
    bool StartPlugin(const uint8_t* block, size_t length, OpenedItem& item);
    void ClosePlugin();
    void TakeOggTitle();

    HttpStream client_;
    Mp3DecoderSlot slot_;
    std::unique_ptr<OggStreamDecoder> ogg_; // decode thread only
    // Decode thread: the plug-in decoding the stream (its OpenStream took it
    // in Prepare; CloseStream is owed) and the format it reported.
    std::shared_ptr<PluginSet> plugins_;
    LoadedPlugin* plugin_ = nullptr;
    int32_t pluginFrameBytes_ = 0;
    StreamFormat format_; // decode thread; fixed once detected
    std::atomic<int32_t> status_ { StreamClosed };
    std::atomic<StreamCodec> codec_ { StreamCodec::None };
    // The decode thread's input: one block, MP3 bytes held over from the
    // last step, and a guard of zero bytes behind it.
    uint8_t block_[StreamBlockBytes + Mp3InputGuard] = {};
    size_t held_ = 0;
    // Decode thread: the bytes the last Waiting lacked, the end of the
    // connection reached (the held MP3 bytes are its last), and a plug-in's
    // state: giving out what it holds after the end, passes without progress.
    uint32_t wanted_ = 0;
    uint32_t readLimit_ = 0; // SetReadLimit
    bool inputEnded_ = false;
    bool flushingPlugin_ = false;
    int32_t flushPasses_ = 0;
    int32_t stalls_ = 0;
};

} // namespace tolvo
