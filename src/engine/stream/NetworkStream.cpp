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
    stalls_ = 0;
    flushingPlugin_ = false;
    flushPasses_ = 0;
    inputEnded_ = false;
    bool begun = false;
    switch (codec_.load()) {
    case StreamCodec::Mp3:
        begun = slot_.Create();
        break;
    case StreamCodec::Vorbis:
        begun = ogg_ != nullptr;
        break;
    case StreamCodec::Plugin:
        begun = plugin_ != nullptr;
        break;
    case StreamCodec::None:
        break;
    }
    if (begun)
        status_ = StreamPlaying;
    return begun;
}

void NetworkStream::End()
{
    slot_.Destroy();
    ogg_.reset();
}

int32_t NetworkStream::MinimumSpace() const
{
    if (codec_.load() == StreamCodec::Plugin)
        return std::max(pluginFrameBytes_, 1);
    return std::max(format_.channels, 1) * 2; // 16-bit PCM
}

bool NetworkStream::OwnsPreamp() const
{
    switch (codec_.load()) {
    case StreamCodec::Mp3:
        return true; // in the equaliser's factors
    case StreamCodec::Plugin:
        return plugin_ != nullptr && plugin_->Has(TOLVO_PLUGIN_OWN_EQUALIZER);
    case StreamCodec::Vorbis:
    case StreamCodec::None:
        break;
    }
    return false;
}

Produced NetworkStream::Produce(PcmSpace space, int32_t& written, PlaybackFailure& failure)
{
    written = 0;
    switch (codec_.load()) {
    case StreamCodec::Mp3:
        return ProduceMp3(space, written, failure);
    case StreamCodec::Vorbis:
        return ProduceOgg(space, written, failure);
    case StreamCodec::Plugin:
        return ProducePlugin(space, written, failure);
    case StreamCodec::None:
        break;
    }
    failure = PlaybackFailure::Decode;
    return Produced::Failed;
}

// A read waits for no more than the ring can hold while the chunk being
// read is partly used, so that a ring of two chunks still fills it. Once
// the connection has ended and every byte of it was read, the stream has
// ended, unless a station's broken connection could not be made again (the
// stream client reconnects by itself after a break).
NetworkStream::Input NetworkStream::ReadInput(uint8_t* to, uint32_t wanted, uint32_t& copied)
{
    copied = 0;
    const auto reach = static_cast<uint32_t>(std::max(client_.Capacity() - 1, 1)) * StreamChunkBytes;
    wanted = std::min(wanted, reach);
    if (readLimit_ > 0)
        wanted = std::min(wanted, readLimit_);
    if (client_.ReceiverRunning() && client_.BufferedBytes() < wanted) {
        wanted_ = wanted;
        return Input::Waiting;
    }
    client_.Read(to, wanted, copied);
    if (copied > 0)
        return Input::Read;
    return client_.EndOfStream() || !client_.IsIcyServer() ? Input::Ended : Input::Failed;
}

bool NetworkStream::AwaitInput(int32_t timeoutMs)
{
    return client_.WaitForBytes(wanted_, static_cast<uint32_t>(std::max(timeoutMs, 0))) || !client_.ReceiverRunning();
}

// The prebuffer, and at least the bytes the decoder waits for: the chunk
// being read counts as filled with only its rest left, so one chunk more
// than they fill. Otherwise a small prebuffer would be there at once, the
// next read would wait again, and every pass would be another underrun.
void NetworkStream::Refill()
{
    status_ = StreamBuffering;
    const auto holdingWanted = static_cast<int32_t>((wanted_ + StreamChunkBytes - 1) / StreamChunkBytes) + 1;
    client_.WaitForChunks(std::min(std::max(client_.Prebuffer(), holdingWanted), client_.Capacity()));
    status_ = StreamPlaying;
}

// Decodes the held frames into the space, reading a block whenever they run
// out; the connection's last frame has no successor header and is decoded
// with the guard of zero bytes behind it.
Produced NetworkStream::ProduceMp3(PcmSpace space, int32_t& written, PlaybackFailure& failure)
{
    if (!slot_.HasDecoder()) {
        failure = PlaybackFailure::Decode;
        return Produced::Failed;
    }
    Mp3Sink sink(space);
    for (;;) {
        // The rest of a frame that did not fit the last space comes first.
        if (!Mp3WritePending(slot_, format_, sink))
            break;
        std::memset(block_ + held_, 0, Mp3InputGuard);
        size_t consumed = 0;
        const int step = Mp3DecodeStep(
            sink, slot_, format_, block_, inputEnded_ ? held_ + Mp3InputGuard : held_, inputEnded_, consumed);
        consumed = std::min(consumed, held_);
        // A full block without a frame of the stream in it is not its audio: drop it.
        if (step != 0 && consumed == 0 && held_ == StreamBlockBytes)
            consumed = held_;
        std::memmove(block_, block_ + consumed, held_ - consumed);
        held_ -= consumed;
        if (step == 0 || sink.Written() > 0)
            break; // the space is full, or some audio is there to hand on
        if (inputEnded_) {
            held_ = 0;
            return Produced::Ended;
        }
        uint32_t copied = 0;
        switch (ReadInput(block_ + held_, static_cast<uint32_t>(StreamBlockBytes - held_), copied)) {
        case Input::Read:
            held_ += copied;
            break;
        case Input::Waiting:
            return Produced::Waiting;
        case Input::Ended:
            inputEnded_ = true;
            break;
        case Input::Failed:
            failure = PlaybackFailure::Read;
            return Produced::Failed;
        }
    }
    written = sink.Written();
    return Produced::More;
}

void NetworkStream::TakeOggTitle()
{
    if (const vorbis_comment* comments = ogg_->TakeComments()) {
        const std::u16string title = OggStreamTitle(*comments);
        if (!title.empty())
            client_.PublishStreamTitle(title);
    }
}

// Each call posts the title of a logical stream whose comments have just
// been read, gives the decoder a block when it wants one, and decodes.
Produced NetworkStream::ProduceOgg(PcmSpace space, int32_t& written, PlaybackFailure& failure)
{
    if (!ogg_) {
        failure = PlaybackFailure::Decode;
        return Produced::Failed;
    }
    TakeOggTitle();
    if (ogg_->InputSize() != 0) {
        uint32_t copied = 0;
        switch (ReadInput(ogg_->InputArea(), static_cast<uint32_t>(ogg_->InputSize()), copied)) {
        case Input::Read:
            ogg_->SetInputSize(static_cast<int32_t>(copied));
            break;
        case Input::Waiting:
            return Produced::Waiting;
        case Input::Ended:
            return Produced::Ended;
        case Input::Failed:
            failure = PlaybackFailure::Read;
            return Produced::Failed;
        }
    }
    const int result = ogg_->Decode(space.data, space.bytes, written);
    written = std::clamp(written, 0, space.bytes);
    switch (result) {
    case OggDecodeError:
        failure = PlaybackFailure::Decode;
        return Produced::Failed;
    case OggFormatChanged:
        failure = PlaybackFailure::FormatChange;
        return Produced::Failed;
    default:
        return Produced::More;
    }
}

// Each call reads what fits behind the bytes the plug-in left and has it
// decode into the space, which goes to the output at once. A plug-in that
// neither takes a byte nor gives a sample twice in a row, with no new byte
// to give it, ends the item with an error instead of spinning.
Produced NetworkStream::ProducePlugin(PcmSpace space, int32_t& written, PlaybackFailure& failure)
{
    failure = PlaybackFailure::Decode;
    if (plugin_ == nullptr)
        return Produced::Failed;
    if (flushingPlugin_)
        return FlushPlugin(space, written);
    uint32_t copied = 0;
    const bool room = held_ < StreamBlockBytes;
    Input input = Input::Read;
    if (room) {
        input = ReadInput(block_ + held_, static_cast<uint32_t>(StreamBlockBytes - held_), copied);
        if (input == Input::Waiting)
            return Produced::Waiting;
    }
    held_ += copied;
    TolvoPluginBuffer output { space.data, static_cast<uint32_t>(std::max(space.bytes, 0)), 0 };
    uint32_t consumed = 0;
    const int32_t result = plugin_->Api().DecodeStream(block_, static_cast<uint32_t>(held_), &consumed, &output);
    consumed = ClampConsumed(consumed, static_cast<uint32_t>(held_));
    const uint32_t recorded = ClampRecorded(output.recorded, output.capacity, pluginFrameBytes_);
    if (result == TOLVO_DECODE_ERROR)
        return Produced::Failed;
    written = static_cast<int32_t>(recorded);
    std::memmove(block_, block_ + consumed, held_ - consumed);
    held_ -= consumed;
    if (result == TOLVO_DECODE_END)
        return Produced::Ended;
    if (consumed > 0 || recorded > 0) {
        stalls_ = 0;
        return Produced::More;
    }
    // The connection has nothing more to give.
    if (input == Input::Ended) {
        flushingPlugin_ = true;
        return Produced::More;
    }
    if (input == Input::Failed) {
        failure = PlaybackFailure::Read;
        return Produced::Failed;
    }
    if (!room && ++stalls_ >= 2) // a full block, and nothing taken from it twice
        return Produced::Failed;
    return Produced::More;
}

Produced NetworkStream::FlushPlugin(PcmSpace space, int32_t& written)
{
    TolvoPluginBuffer output { space.data, static_cast<uint32_t>(std::max(space.bytes, 0)), 0 };
    uint32_t consumed = 0;
    const int32_t result = plugin_->Api().DecodeStream(block_, 0, &consumed, &output);
    const uint32_t recorded = ClampRecorded(output.recorded, output.capacity, pluginFrameBytes_);
    written = static_cast<int32_t>(recorded);
    if (result != TOLVO_DECODE_MORE || recorded == 0 || ++flushPasses_ >= 64)
        return Produced::Ended;
    return Produced::More;
}

} // namespace tolvo
