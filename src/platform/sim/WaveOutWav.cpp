/*
 * Writes PCM buffers to a WAV file, or straight through to a path that is not a regular file. The
 * device and its stream share a sink that owns the descriptor, the format and the byte count. A
 * write goes from the stream to the sink, which appends the audio and brings the header up to
 * date, and then the done callback runs on the calling thread. Where both locks are needed, the
 * stream's is taken before the sink's; callbacks run with neither held.
 */
#include "platform/sim/WaveOutWav.h"

#include "platform/ByteOrder.h"
#include "platform/File.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tolvo {

namespace {

constexpr uint32_t HeaderBytes = 44;
// The RIFF size field counts everything after the first 8 bytes.
constexpr uint64_t MaxDataBytes = 0xFFFFFFFFull - (HeaderBytes - 8);

// Writes at a given offset without moving the descriptor's own position, which stays at the end of
// the audio for the next append.
bool PwriteAll(int fd, const uint8_t* data, size_t bytes, off_t offset)
{
    while (bytes > 0) {
        const ssize_t done = ::pwrite(fd, data, bytes, offset);
        if (done < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too; otherwise a write that makes no progress would loop
        // forever.
        if (done <= 0)
            return false;
        data += done;
        bytes -= static_cast<size_t>(done);
        offset += done;
    }
    return true;
}

} // namespace

// Shared by the device and its stream; the descriptor is closed when the last of them goes. Its
// fields are guarded by the mutex once Create has handed the sink out.
struct WavFileWaveOutDevice::Sink {
    std::mutex mutex;
    int fd = -1;
    // A regular file gets its header rewritten as audio comes; anything else
    // (/dev/null, a pipe) gets one header, with the sizes of an unknown
    // length, right before the first audio.
    bool sequential = false;
    bool headerWritten = false; // sequential only
    WaveFormat format = WaveFormat::Pcm(2, 44100, 16);
    uint64_t dataBytes = 0;
    bool streamOpen = false;

    ~Sink()
    {
        if (fd < 0)
            return;
        if (sequential && !headerWritten) {
            std::lock_guard lock(mutex);
            WriteHeader(lock, 0); // a run without audio still leaves a header
        }
        ::close(fd);
    }

    // Writes the whole header for the current format and `statedBytes` of
    // audio: in place in a regular file, at the current end of anything else.
    bool WriteHeader(const std::lock_guard<std::mutex>& /*sinkLock*/, uint64_t statedBytes)
    {
        // The listed bytes fill offsets 0 to 19 and the rest start as zero. The stores below fill
        // in the sizes, the format and the data tag at their fixed offsets.
        uint8_t header[HeaderBytes]
            = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0 };
        // Callers keep statedBytes within MaxDataBytes so that this sum fits 32 bits: 4294967259 +
        // 36 is exactly 0xFFFFFFFF, while an empty file states 36.
        WriteLittleEndian32(header + 4, static_cast<uint32_t>(statedBytes + HeaderBytes - 8));
        WriteLittleEndian16(header + 20, format.formatTag);
        WriteLittleEndian16(header + 22, format.channels);
        WriteLittleEndian32(header + 24, format.samplesPerSec);
        WriteLittleEndian32(header + 28, format.avgBytesPerSec);
        WriteLittleEndian16(header + 32, format.blockAlign);
        WriteLittleEndian16(header + 34, format.bitsPerSample);
        header[36] = 'd';
        header[37] = 'a';
        header[38] = 't';
        header[39] = 'a';
        WriteLittleEndian32(header + 40, static_cast<uint32_t>(statedBytes));
        if (!sequential)
            return PwriteAll(fd, header, HeaderBytes, 0);
        headerWritten = true;
        return WriteAll(fd, header, HeaderBytes);
    }

    // Appends audio and updates the header; false on a write error or at
    // the size limit (nothing more is written then).
    bool Append(const std::lock_guard<std::mutex>& sinkLock, const uint8_t* data, uint32_t bytes)
    {
        // Added in 64 bits, so the sum cannot wrap. With 4294967000 bytes written, a buffer of 259
        // still fits and one of 260 is refused whole.
        if (dataBytes + bytes > MaxDataBytes)
            return false;
        if (sequential) {
            if (!headerWritten && !WriteHeader(sinkLock, MaxDataBytes))
                return false;
            if (!WriteAll(fd, data, bytes))
                return false;
            dataBytes += bytes;
            return true;
        }
        if (!WriteAll(fd, data, bytes)) {
            // Cut a partial write off, so the header and the file agree.
            const off_t end = static_cast<off_t>(HeaderBytes + dataBytes);
            (void)!::ftruncate(fd, end);
            ::lseek(fd, end, SEEK_SET);
            return false;
        }
        // The audio goes first and the header after it, so a run stopped in between leaves a
        // header that states less than the file holds, never more.
        dataBytes += bytes;
        return WriteHeader(sinkLock, dataBytes);
    }
};

namespace {

class WavStream final : public WaveOutStream {
public:
    WavStream(std::shared_ptr<WavFileWaveOutDevice::Sink> sink, WaveDoneCallback done, uint32_t blockAlign)
        : sink_(std::move(sink))
        , done_(std::move(done))
        , blockAlign_(blockAlign)
    {
    }

    ~WavStream() override
    {
        // Reports the held buffers as done before the stream goes away. It has released mutex_
        // again by the time the sink is locked to let the next Open in.
        Reset();
        std::lock_guard lock(sink_->mutex);
        sink_->streamOpen = false;
    }

    int32_t Write(WaveBuffer* buffer) override
    {
        if (!buffer || buffer->bytesRecorded == 0)
            return WaveBadParam;
        {
            std::lock_guard lock(mutex_);
            if (lost_)
                return WaveError;
            if (paused_) {
                // Neither written nor reported yet: Restart writes it and Reset drops it, and both
                // then report it done.
                held_.push_back(buffer);
                return WaveOk;
            }
            if (!Play(lock, buffer))
                return WaveError;
        }
        // Runs before Write returns and outside mutex_, so the callback may call back into the
        // stream. A buffer refused with WaveError is not reported, and the caller keeps it.
        done_(buffer);
        return WaveOk;
    }

    int32_t Pause() override
    {
        std::lock_guard lock(mutex_);
        paused_ = true;
        return lost_ ? WaveError : WaveOk;
    }

    // Writes what was held while paused, in order; a write error loses the
    // device and the rest is reported done unwritten.
    int32_t Restart() override
    {
        std::deque<WaveBuffer*> finished;
        {
            // Held over all the file writes, so a Write from another thread cannot put its audio
            // in front of the held buffers.
            std::lock_guard lock(mutex_);
            paused_ = false;
            // Moves the list out, so a callback that writes or pauses again cannot change the list
            // being walked, and no buffer is reported twice.
            finished.swap(held_);
            for (WaveBuffer* buffer : finished)
                if (!lost_)
                    Play(lock, buffer);
        }
        for (WaveBuffer* buffer : finished)
            done_(buffer);
        return WaveOk;
    }

    int32_t Reset() override
    {
        std::deque<WaveBuffer*> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(held_);
            // Later writes are held until Restart. Audio already in the file stays there; only the
            // stream's position goes back to 0.
            paused_ = true;
            position_ = 0;
        }
        for (WaveBuffer* buffer : dropped)
            done_(buffer);
        return WaveOk;
    }

    int64_t Position() override
    {
        std::lock_guard lock(mutex_);
        return position_;
    }

    int32_t SetVolume(uint32_t volume) override
    {
        std::lock_guard lock(mutex_);
        volume_ = volume;
        return WaveOk;
    }

    uint32_t GetVolume() override
    {
        std::lock_guard lock(mutex_);
        return volume_;
    }

    bool Lost() override
    {
        std::lock_guard lock(mutex_);
        return lost_;
    }

private:
    bool Play(const std::lock_guard<std::mutex>& /*streamLock*/, WaveBuffer* buffer)
    {
        std::lock_guard lock(sink_->mutex);
        if (!sink_->Append(lock, buffer->data, buffer->bytesRecorded)) {
            // Nothing clears this: the stream stays lost, and each later Write returns WaveError
            // before it touches the file.
            lost_ = true;
            return false;
        }
        // Counts whole frames: 4096 bytes at a blockAlign of 4 add 1024. Open refuses a blockAlign
        // of 0, so the division is defined.
        position_ += buffer->bytesRecorded / blockAlign_;
        return true;
    }

    std::shared_ptr<WavFileWaveOutDevice::Sink> sink_;
    const WaveDoneCallback done_;
    const uint32_t blockAlign_;
    std::mutex mutex_;
    std::deque<WaveBuffer*> held_; // written while paused
    bool paused_ = false;
    bool lost_ = false;
    int64_t position_ = 0;
    uint32_t volume_ = 0xFFFFFFFFu;
};

} // namespace

std::unique_ptr<WavFileWaveOutDevice> WavFileWaveOutDevice::Create(const std::string& hostPath)
{
    auto sink = std::make_shared<Sink>();
    sink->fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (sink->fd < 0)
        return nullptr;
    struct stat status {};
    // On this and the later failures the sink's destructor closes the descriptor.
    if (::fstat(sink->fd, &status) != 0)
        return nullptr;
    sink->sequential = !S_ISREG(status.st_mode);
    if (!sink->sequential) {
        std::lock_guard lock(sink->mutex);
        // The header was written without moving the file position, so the seek puts the first
        // append behind it and not over it.
        if (!sink->WriteHeader(lock, 0) || ::lseek(sink->fd, HeaderBytes, SEEK_SET) != HeaderBytes)
            return nullptr;
    }
    return std::unique_ptr<WavFileWaveOutDevice>(new WavFileWaveOutDevice(std::move(sink)));
}

WavFileWaveOutDevice::WavFileWaveOutDevice(std::shared_ptr<Sink> sink)
    : sink_(std::move(sink))
{
}

WavFileWaveOutDevice::~WavFileWaveOutDevice() = default;

int32_t WavFileWaveOutDevice::Open(
    const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream)
{
    if (format.blockAlign == 0 || format.samplesPerSec == 0)
        return WaveBadFormat;
    std::lock_guard lock(sink_->mutex);
    if (sink_->streamOpen)
        return WaveBusy;
    if (!(format == sink_->format)) {
        if (sink_->dataBytes > 0)
            return WaveBadFormat;
        sink_->format = format;
        // Anything but a regular file needs no rewrite here, because its header goes out with the
        // first audio and uses the format stored above.
        if (!sink_->sequential && !sink_->WriteHeader(lock, sink_->dataBytes))
            return WaveError;
    }
    sink_->streamOpen = true;
    stream = std::make_unique<WavStream>(sink_, std::move(done), format.blockAlign);
    return WaveOk;
}

uint64_t WavFileWaveOutDevice::DataBytes() const
{
    std::lock_guard lock(sink_->mutex);
    return sink_->dataBytes;
}

} // namespace tolvo
