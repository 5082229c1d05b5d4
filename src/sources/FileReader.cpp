#include "sources/FileReader.h"

#include "platform/Types.h"

#include <cstring>

namespace tolvo {

namespace {

// The searches read in steps of this size into a window on the stack.
constexpr uint32_t SearchWindowBytes = 512;
// A header test needs this many bytes from the scan position.
constexpr uint32_t HeaderTestBytes = 3;

} // namespace

bool LooksLikeFrameHeader(uint8_t b0, uint8_t b1, uint8_t b2)
{
    return b0 == 0xFF               // first 8 sync bits
        && b1 >= 0xE0               // remaining 3 sync bits
        && (b1 & 0x06) != 0         // layer not the reserved 00
        && b2 < 0xF0                // bitrate index not 15
        && (b2 & 0x0C) != 0x0C      // sample-rate index not 3
        && b2 > 0x0F;               // bitrate index not 0 (free format)
}

int32_t FrameVersionIndex(uint8_t b1)
{
    if ((b1 & 0x10) == 0)
        return 3; // MPEG-2.5, and the reserved pattern
    return (b1 & 0x08) != 0 ? 1 : 2;
}

int32_t FrameLayer(uint8_t b1)
{
    return 4 - ((b1 >> 1) & 3);
}

FileReader::~FileReader()
{
    Close();
}

bool FileReader::Open(const char16_t* path)
{
    LockGuard guard(lock_);
    return path != nullptr && file_.Open(std::u16string_view(path));
}

void FileReader::Close()
{
    LockGuard guard(lock_);
    file_.Close();
}

bool FileReader::IsOpen()
{
    LockGuard guard(lock_);
    return file_.IsOpen();
}

int64_t FileReader::Seek(int64_t distance, SeekOrigin origin)
{
    LockGuard guard(lock_);
    if (!file_.IsOpen())
        return NoPosition;
    File::Origin fileOrigin = File::Origin::Begin;
    switch (origin) {
    case SeekOrigin::Begin: fileOrigin = File::Origin::Begin; break;
    case SeekOrigin::Current: fileOrigin = File::Origin::Current; break;
    case SeekOrigin::End: fileOrigin = File::Origin::End; break;
    default: return NoPosition;
    }
    const int64_t position = file_.Seek(distance, fileOrigin);
    return position < 0 ? NoPosition : position;
}

bool FileReader::Read(void* destination, uint32_t count, uint32_t& bytesRead)
{
    LockGuard guard(lock_);
    bytesRead = 0;
    if (!file_.IsOpen()) {
        SetLastError(0);
        return false;
    }
    return file_.Read(destination, count, bytesRead);
}

int64_t FileReader::Size()
{
    // Taken although the size is a single query: Close may run on another thread.
    LockGuard guard(lock_);
    if (!file_.IsOpen())
        return 0;
    const int64_t size = file_.Size();
    return size < 0 || size == NoPosition ? 0 : size;
}

int64_t FileReader::FindFrameSync()
{
    return Search(0, 0, true);
}

int64_t FileReader::FindFrameSyncOf(int32_t version, int32_t layer)
{
    return Search(version, layer, false);
}

int64_t FileReader::Search(int32_t version, int32_t layer, bool anyHeader)
{
    LockGuard guard(lock_);
    if (!file_.IsOpen())
        return NoPosition;

    uint8_t window[SearchWindowBytes];
    uint32_t remaining = 0;
    if (!file_.Read(window, SearchWindowBytes, remaining))
        remaining = 0;

    for (;;) {
        const uint8_t* scan = window;
        while (remaining > HeaderTestBytes) {
            if (LooksLikeFrameHeader(scan[0], scan[1], scan[2])
                && (anyHeader || (FrameVersionIndex(scan[1]) == version && FrameLayer(scan[1]) == layer))) {
                // The file position is just past the window's valid bytes.
                const int64_t header = file_.Position() - static_cast<int64_t>(remaining);
                return file_.Seek(header, File::Origin::Begin) == NoPosition ? NoPosition : header;
            }
            ++scan;
            --remaining;
        }
        // Carry the last bytes (they could still start a header) to the front
        // and refill the window behind them.
        std::memmove(window, scan, remaining);
        uint32_t added = 0;
        if (!file_.Read(window + remaining, SearchWindowBytes - remaining, added))
            added = 0;
        if (added == 0)
            return NoPosition;
        remaining += added;
        if (remaining <= HeaderTestBytes)
            return NoPosition;
    }
}

} // namespace tolvo
