#pragma once
// FileReader: the one way the playback engine reads a local media file.
//
// One read-only file with 64-bit positions behind a recursive lock, so the
// decode thread (reading, searching) and the command side (open, seek, close)
// can share it. Every operation runs entirely under the lock; a caller that
// needs several to run as one (the MP3 frame searches) holds Lock() across
// them. Callers that need a seek-and-read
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
    int64_t Seek(int64_t distance, File::Origin origin);

    // Any thread. One system read of up to `count` bytes into `destination`.
    // True on success, with a short `bytesRead` at the end of the file (0 at
    // the end is success). False on a closed reader (0 bytes) or a read error;
    // GetLastError() then tells which (0 for the closed reader).
    bool Read(void* destination, uint32_t count, uint32_t& bytesRead);

    // Any thread. The file size in bytes; 0 on a closed reader.
    int64_t Size();

    // The reader's lock, for a caller that needs several operations (a
    // search's reads and its final seek) to run as one.
    CountedLock& Lock() { return lock_; }

private:
    CountedLock lock_;
    File file_; // decode thread and command side, under lock_
};

} // namespace tolvo
