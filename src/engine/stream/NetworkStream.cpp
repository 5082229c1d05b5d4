#include "engine/stream/NetworkStream.h"

#include "engine/plugin/PluginSet.h"

#include "engine/mp3/Mp3Frame.h"
#include "engine/mp3/Mp3Source.h"
#include "engine/vorbis/OggStreamDecoder.h"
#include "metadata/Id3.h"
#include "metadata/TrackInfo.h"
#include "metadata/VorbisComment.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace tolvo {

namespace {

// While the output still plays, how often a wait for the network looks
// whether it has run dry (or a stop came).
constexpr uint32_t OutputCheckMs = 5;

std::u16string Joined(const char16_t* artist, const char16_t* title)
{
    std::u16string text = artist;
    if (!text.empty())
        text += u" - ";
    text += title;
    return text.substr(0, StationTextLimit - 1);
}

} // namespace

bool DetectMp3Stream(const uint8_t* block, size_t length, StreamFormat& format, size_t& offset)
{
    for (size_t i = 0; i + 4 < length; ++i) {
        StreamFormat candidate;
        if (!ParseFrameHeader(ReadBigEndian32(block + i), candidate) || candidate.frameLength <= 0)
            continue;
        const size_t next = i + static_cast<size_t>(candidate.frameLength);
        if (next + 4 >= length || !LooksLikeFrameHeader(block[next], block[next + 1], block[next + 2]))
            continue;
        if (candidate.version == 0 || candidate.layer == 0 || candidate.sampleRate == 0 || candidate.channels == 0)
            continue;
        format = candidate;
        offset = i;
        return true;
    }
    return false;
}

std::u16string Id3StationName(const uint8_t* block, size_t length)
{
    TrackInfo info {};
    if (!ParseId3v2(block, length, info) || info.title[0] == u'\0')
        return {};
    return Joined(info.artist, info.title);
}

std::u16string OggStreamTitle(const vorbis_comment& comments)
{
    VorbisCommentFields fields;
    ReadVorbisCommentList(comments, fields);
    if (fields.Get(VorbisField::Title)[0] == u'\0')
        return {};
    return Joined(fields.Get(VorbisField::Artist), fields.Get(VorbisField::Title));
}

NetworkStream::NetworkStream() = default;
NetworkStream::NetworkStream(std::shared_ptr<PluginSet> plugins)
    : plugins_(std::move(plugins))
{
}
NetworkStream::~NetworkStream() = default;

bool NetworkStream::OpenUrl(const char16_t* url)
{
    client_.Clear();
    if (!client_.SetUrl(url))
        return false;
    status_ = StreamIdle;
    return true;
}

bool NetworkStream::Open(const char16_t* /*path*/, const OpenOptions& /*options*/, OpenedItem& /*item*/)
{
    return false;
}

bool NetworkStream::Seek(int64_t /*ms*/, int64_t& /*frameReached*/) { return false; }

// A stream's start is its address: the connection goes, the next playback
// connects anew. Every run ends here, also one that failed before Begin.
void NetworkStream::Rewind()
{
    ClosePlugin();
    client_.Disconnect();
    held_ = 0;
    if (status_ != StreamClosed)
        status_ = StreamIdle;
}

void NetworkStream::Close()
{
    client_.Clear();
    codec_ = StreamCodec::None;
    status_ = StreamClosed;
}

void NetworkStream::SetEqualizer(const EqualizerSettings& settings) { slot_.SetSettings(settings); }

bool NetworkStream::ConnectAndBuffer(DecodeClient& client)
{
    status_ = StreamConnecting;
    if (client.StopRequested() || !client_.Connect())
        return false;
    status_ = StreamBuffering;
    return client_.WaitForChunks(client_.Prebuffer()) == 1;
}

bool NetworkStream::Prepare(DecodeClient& client, OpenedItem& item)
{
    codec_ = StreamCodec::None;
    format_ = {};
    held_ = 0;
    if (!ConnectAndBuffer(client)) {
        client.ReportFailure(PlaybackFailure::Read);
        return false;
    }
    if (!Detect(client, item)) {
        client.ReportFailure(PlaybackFailure::Decode);
        return false;
    }
    return true;
}

// The first blocks decide: an ID3 tag's title may name the station, then the
// first block that holds MPEG frames or starts an Ogg Vorbis stream wins.
bool NetworkStream::Detect(DecodeClient& client, OpenedItem& item)
{
    for (int32_t attempt = 0; attempt < client_.Prebuffer() && !client.StopRequested(); ++attempt) {
        uint32_t copied = 0;
        const bool whole = client_.Read(block_, StreamBlockBytes, copied);
        if (copied == 0)
            return false;
        const std::u16string name = Id3StationName(block_, copied);
        if (!name.empty())
            client_.SetStationNameIfEmpty(name.c_str());
        size_t offset = 0;
        if (DetectMp3Stream(block_, copied, format_, offset)) {
            codec_ = StreamCodec::Mp3;
            // The block is decoded from its first frame on: nothing is lost.
            held_ = copied - offset;
            std::memmove(block_, block_ + offset, held_);
            item.format = format_;
            item.bitsPerSample = 16;
            return true;
        }
        if (StartOgg(block_, copied)) {
            codec_ = StreamCodec::Vorbis;
            item.format = format_;
            item.bitsPerSample = 16;
            return true;
        }
        if (StartPlugin(block_, copied, item)) {
            codec_ = StreamCodec::Plugin;
            held_ = 0; // the plug-in took the block: decoding starts with the next bytes
            return true;
        }
        if (!whole)
            return false;
    }
    return false;
}

bool NetworkStream::StartOgg(const uint8_t* block, size_t length)
{
    ogg_ = OggStreamDecoder::Create();
    if (!ogg_ || length > StreamBlockBytes || ogg_->InputSize() < static_cast<int32_t>(length)) {
        ogg_.reset();
        return false;
    }
    std::memcpy(ogg_->InputArea(), block, length);
    ogg_->SetInputSize(static_cast<int32_t>(length));
    if (!ogg_->Start()) {
        ogg_.reset();
        return false;
    }
    const VorbisStreamInfo info = ogg_->Info();
    format_ = {};
    format_.channels = info.channels;
    format_.sampleRate = info.sampleRate;
    format_.bitrate = info.bitrateNominal > 0 ? info.bitrateNominal / 1000 : 0;
    if (format_.channels == 0 || format_.sampleRate == 0) {
        ogg_.reset();
        return false;
    }
    return true;
}

bool NetworkStream::StartPlugin(const uint8_t* block, size_t length, OpenedItem& item)
{
    if (!plugins_)
        plugins_ = ProgramPlugins();
    for (size_t i = 0; plugins_ && i < plugins_->Count(); ++i) {
        LoadedPlugin& candidate = plugins_->At(i);
        if (!candidate.Has(TOLVO_PLUGIN_STREAM_DECODING))
            continue;
        TolvoPluginFormat format {};
        if (candidate.Api().OpenStream(block, static_cast<uint32_t>(length), &format) == 0)
            continue;
        if (!ValidPluginFormat(format)) {
            candidate.Api().CloseStream();
            continue;
        }
        plugin_ = &candidate;
        pluginFrameBytes_ = format.channels * format.bitsPerSample / 8;
        format_ = {};
        format_.channels = format.channels;
        format_.sampleRate = format.sampleRate;
        format_.bitrate = std::max(format.bitrate, 0);
        item.format = format_;
        item.bitsPerSample = format.bitsPerSample;
        return true;
    }
    return false;
}

void NetworkStream::ClosePlugin()
{
    if (plugin_ != nullptr)
        plugin_->Api().CloseStream();
    plugin_ = nullptr;
    pluginFrameBytes_ = 0;
}

bool NetworkStream::Begin()
{
    if (codec_ == StreamCodec::Plugin)
        return plugin_ != nullptr;
    if (codec_ == StreamCodec::Mp3)
        return slot_.Create();
    return codec_ == StreamCodec::Vorbis && ogg_ != nullptr;
}

void NetworkStream::End()
{
    slot_.Destroy();
    ogg_.reset();
}

int NetworkStream::Loop(DecodeClient& client)
{
    status_ = StreamPlaying;
    switch (codec_.load()) {
    case StreamCodec::Mp3:
        return Mp3Loop(client);
    case StreamCodec::Vorbis:
        return OggLoop(client);
    case StreamCodec::Plugin:
        return PluginLoop(client);
    case StreamCodec::None:
        break;
    }
    client.ReportFailure(PlaybackFailure::Decode);
    return LoopError;
}

// Fewer bytes buffered than the next read wants. While the output still
// plays, wait for the network; once it has run dry, hold the output and
// buffer again on the same connection (a reconnect only when that
// connection has ended: the loop then reads what is left and reconnects).
NetworkStream::Underrun NetworkStream::WaitOutUnderrun(DecodeClient& client, uint32_t wanted)
{
    for (;;) {
        if (client.StopRequested())
            return Underrun::Stopped;
        if (!client_.ReceiverRunning() || client_.BufferedBytes() >= wanted)
            return Underrun::Continue;
        if (client.QueuedBuffers() == 0)
            break;
        client_.WaitForBytes(wanted, OutputCheckMs);
    }
    const PlayerState before = client.State();
    client.ChangeState(PlayerState::Starting);
    client.RestartPrebuffer();
    status_ = StreamBuffering;
    client_.WaitForChunks(client_.Prebuffer());
    status_ = StreamPlaying;
    if (client.State() == PlayerState::Starting)
        client.ChangeState(before);
    return client.StopRequested() ? Underrun::Stopped : Underrun::Continue;
}

// The connection has ended and every byte of it was read: the stream has
// ended, unless a station's broken connection could not be made again (the
// stream client reconnects by itself after a break).
NetworkStream::Underrun NetworkStream::EndOfConnection(DecodeClient& client)
{
    if (client.StopRequested())
        return Underrun::Stopped;
    return client_.EndOfStream() || !client_.IsIcyServer() ? Underrun::Ended : Underrun::Failed;
}

int NetworkStream::ResultOf(Underrun underrun, DecodeClient& client)
{
    switch (underrun) {
    case Underrun::Stopped:
        return LoopStopped;
    case Underrun::Failed:
        client.ReportFailure(PlaybackFailure::Read);
        return LoopError;
    case Underrun::Ended:
    case Underrun::Continue:
        break;
    }
    return LoopEnded;
}

int NetworkStream::Mp3Loop(DecodeClient& client)
{
    for (;;) {
        if (client.StopRequested())
            return LoopStopped;
        if (client.EndTrimmed())
            return LoopEnded; // the length asked for is played
        const Underrun underrun = WaitOutUnderrun(client, static_cast<uint32_t>(StreamBlockBytes - held_));
        if (underrun != Underrun::Continue)
            return ResultOf(underrun, client);
        uint32_t copied = 0;
        if (held_ < StreamBlockBytes)
            client_.Read(block_ + held_, static_cast<uint32_t>(StreamBlockBytes - held_), copied);
        if (copied == 0 && held_ < StreamBlockBytes) {
            const Underrun next = EndOfConnection(client);
            if (next == Underrun::Ended)
                DecodeLastFrame(client);
            return ResultOf(next, client);
        }
        held_ += copied;
        std::memset(block_ + held_, 0, sizeof block_ - held_);
        size_t consumed = 0;
        Mp3DecodeStep(client, slot_, format_, block_, held_, consumed);
        consumed = std::min(consumed, held_);
        // A full block without a frame in it is not MP3 data: drop it.
        if (consumed == 0 && held_ == StreamBlockBytes)
            consumed = held_;
        std::memmove(block_, block_ + consumed, held_ - consumed);
        held_ -= consumed;
    }
}

// The stream's last frame has no successor header: it is decoded with a
// guard of zero bytes behind it.
void NetworkStream::DecodeLastFrame(DecodeClient& client)
{
    if (held_ == 0)
        return;
    std::memset(block_ + held_, 0, sizeof block_ - held_);
    size_t consumed = 0;
    Mp3DecodeStep(client, slot_, format_, block_, held_ + Mp3InputGuard, consumed);
    held_ = 0;
}

void NetworkStream::TakeOggTitle()
{
    if (const vorbis_comment* comments = ogg_->TakeComments()) {
        const std::u16string title = OggStreamTitle(*comments);
        if (!title.empty())
            client_.PublishStreamTitle(title);
    }
}

int NetworkStream::OggLoop(DecodeClient& client)
{
    for (;;) {
        TakeOggTitle();
        if (client.StopRequested())
            return LoopStopped;
        if (client.EndTrimmed())
            return LoopEnded; // the length asked for is played
        const Underrun underrun = WaitOutUnderrun(client, static_cast<uint32_t>(ogg_->InputSize()));
        if (underrun != Underrun::Continue)
            return ResultOf(underrun, client);
        if (ogg_->InputSize() != 0) {
            uint32_t copied = 0;
            client_.Read(ogg_->InputArea(), static_cast<uint32_t>(ogg_->InputSize()), copied);
            if (copied == 0)
                return ResultOf(EndOfConnection(client), client);
            ogg_->SetInputSize(static_cast<int32_t>(copied));
        }
        if (!client.HoldBuffer())
            continue;
        const PcmSpace space = client.FreeSpace();
        int32_t written = 0;
        const int result = ogg_->Decode(space.data, space.bytes, written);
        written = std::clamp(written, 0, space.bytes);
        client.ApplyPreamp(space.data, written);
        client.Commit(written);
        if (result == OggDecodeError) {
            client.ReportFailure(PlaybackFailure::Decode);
            return LoopError;
        }
        if (result == OggOutputFull)
            client.SubmitHeld();
        if (result == OggFormatChanged) {
            client.SubmitHeld();
            client.ReportFailure(PlaybackFailure::FormatChange);
            return LoopError;
        }
    }
}

// Each pass reads what fits behind the bytes the plug-in left, has it decode
// into the held buffer and hands the buffer on. A plug-in that neither takes
// a byte nor gives a sample twice in a row, with no new byte to give it,
// ends the item with an error instead of spinning.
int NetworkStream::PluginLoop(DecodeClient& client)
{
    if (plugin_ == nullptr) {
        client.ReportFailure(PlaybackFailure::Decode);
        return LoopError;
    }
    const bool ownEqualizer = plugin_->Has(TOLVO_PLUGIN_OWN_EQUALIZER);
    int stalls = 0;
    for (;;) {
        if (client.StopRequested())
            return LoopStopped;
        if (client.EndTrimmed())
            return LoopEnded; // the length asked for is played
        const Underrun underrun = WaitOutUnderrun(client, static_cast<uint32_t>(StreamBlockBytes - held_));
        if (underrun != Underrun::Continue)
            return ResultOf(underrun, client);
        uint32_t copied = 0;
        const bool room = held_ < StreamBlockBytes;
        if (room)
            client_.Read(block_ + held_, static_cast<uint32_t>(StreamBlockBytes - held_), copied);
        held_ += copied;
        if (!client.HoldBuffer())
            continue;
        const PcmSpace space = client.FreeSpace();
        TolvoPluginBuffer output { space.data, static_cast<uint32_t>(std::max(space.bytes, 0)), 0 };
        uint32_t consumed = 0;
        const int32_t result = plugin_->Api().DecodeStream(block_, static_cast<uint32_t>(held_), &consumed, &output);
        consumed = ClampConsumed(consumed, static_cast<uint32_t>(held_));
        const uint32_t recorded = ClampRecorded(output.recorded, output.capacity, pluginFrameBytes_);
        if (result == TOLVO_DECODE_ERROR) {
            client.ReportFailure(PlaybackFailure::Decode);
            return LoopError;
        }
        if (recorded > 0) {
            if (!ownEqualizer)
                client.ApplyPreamp(space.data, static_cast<int32_t>(recorded));
            client.Commit(static_cast<int32_t>(recorded));
        }
        client.SubmitHeld(); // also when empty: the buffer goes back to the output
        std::memmove(block_, block_ + consumed, held_ - consumed);
        held_ -= consumed;
        if (result == TOLVO_DECODE_END)
            return LoopEnded;
        if (consumed > 0 || recorded > 0) {
            stalls = 0;
            continue;
        }
        if (room && copied == 0) { // the connection has nothing more to give
            const Underrun end = EndOfConnection(client);
            if (end == Underrun::Ended)
                FlushPlugin(client);
            return ResultOf(end, client);
        }
        if (!room && ++stalls >= 2) { // a full block, and nothing taken from it twice
            client.ReportFailure(PlaybackFailure::Decode);
            return LoopError;
        }
    }
}

void NetworkStream::FlushPlugin(DecodeClient& client)
{
    const bool ownEqualizer = plugin_->Has(TOLVO_PLUGIN_OWN_EQUALIZER);
    for (int pass = 0; pass < 64 && !client.StopRequested() && client.HoldBuffer(); ++pass) {
        const PcmSpace space = client.FreeSpace();
        TolvoPluginBuffer output { space.data, static_cast<uint32_t>(std::max(space.bytes, 0)), 0 };
        uint32_t consumed = 0;
        const int32_t result = plugin_->Api().DecodeStream(block_, 0, &consumed, &output);
        const uint32_t recorded = ClampRecorded(output.recorded, output.capacity, pluginFrameBytes_);
        if (recorded > 0) {
            if (!ownEqualizer)
                client.ApplyPreamp(space.data, static_cast<int32_t>(recorded));
            client.Commit(static_cast<int32_t>(recorded));
        }
        client.SubmitHeld();
        if (result != TOLVO_DECODE_MORE || recorded == 0)
            return;
    }
}

} // namespace tolvo
