#pragma once
// FileReader: the one way the playback engine reads a local media file.
//
// One read-only file with 64-bit positions behind a recursive lock, so the
// decode thread (reading, searching) and the command side (open, seek, close)
// can share it. Every operation runs entirely under the lock; a frame search
// holds it across all its reads and seeks. Callers that need a seek-and-read
// pair to be atomic hold the Player's decodeLock around it; this lock is
// always taken inside that one.
//
// It keeps no data buffer: each caller reads into its own. A read error is
// told from a clean end of file by the platform's GetLastError() right after
// Read (non-zero: error; zero: end of file).

#include "platform/File.h"
#include "platform/Lock.h"

#include <cstdint>

namespace tolvo {

enum class SeekOrigin { Begin, Current, End };

// The quick MPEG frame-header test on the first three bytes of a candidate
// (the fourth is not examined): sync, a layer, a bitrate index other than 0
// (free format) and 15, a sample-rate index other than 3.
bool LooksLikeFrameHeader(uint8_t b0, uint8_t b1, uint8_t b2);
// From the second header byte: 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5 (also for the
// reserved pattern). And the layer, 1..3 (4 for the reserved value 00).
int32_t FrameVersionIndex(uint8_t b1);
int32_t FrameLayer(uint8_t b1);

class FileReader {
public:
    FileReader() = default;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader(); // closes the file if open

    // Any thread. Opens the file at a device path ("\a\b") read-only. Returns
    // false and stays closed when it cannot be opened. Callers close before
    // reopening.
    bool Open(const char16_t* path);
    // Any thread. Closes the file if open; harmless on a closed reader.
    void Close();
    bool IsOpen();

    // Any thread. Returns the new position, or NoPosition on a closed reader
    // or when the system refuses the seek (negative result, bad origin).
    int64_t Seek(int64_t distance, SeekOrigin origin);

    // Any thread. One system read of up to `count` bytes into `destination`.
    // True on success, with a short `bytesRead` at the end of the file (0 at
    // the end is success). False on a closed reader (0 bytes) or a read error;
    // GetLastError() then tells which (0 for the closed reader).
    bool Read(void* destination, uint32_t count, uint32_t& bytesRead);

    // Any thread. The file size in bytes; 0 on a closed reader.
    int64_t Size();

    // Any thread. Searches forward from the current position for a byte
    // position that passes LooksLikeFrameHeader; on a hit the file is left at
    // the header and its position returned. NoPosition when none is found
    // before the end (the file is then at its end) or the reader is closed.
    int64_t FindFrameSync();
    // The same, accepting only headers of the given MPEG version index (1..3)
    // and layer (1..3).
    int64_t FindFrameSyncOf(int32_t version, int32_t layer);

private:
    int64_t Search(int32_t version, int32_t layer, bool anyHeader);

    CountedLock lock_;
    File file_; // decode thread and command side, under lock_
};

} // namespace tolvo
