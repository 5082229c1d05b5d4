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
// It keeps no data buffer: each caller reads into its own. A read may give
// fewer bytes than asked before the end of the file: a decoder takes what a
// read gives and reads again, and only a read of 0 bytes is the end; a caller
// that needs a whole structure uses ReadFull. (The system's file reads come
// whole today; tests hold every reader to the rule with InjectShortReads.)
// A read error is told from a clean end of file by the platform's
// GetLastError() right after Read (non-zero: error; zero: end of file).

#include "platform/File.h"
#include "platform/Lock.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace tolvo {

// Tests: readers opened afterwards on `devicePath` give at most `maxBytes`
// bytes per Read (0 removes the rule), so that a test can feed a decoder its
// file a byte at a time. Any thread; for tests only.
void InjectShortReads(std::u16string_view devicePath, uint32_t maxBytes);
// Tests: how many Reads of readers opened on `devicePath` under the rule
// were cut short by it since it was injected.
uint64_t ShortenedReads(std::u16string_view devicePath);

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

    // Any thread. One read of up to `count` bytes into `destination`. True on
    // success, also with fewer bytes than asked; 0 bytes is the end of the
    // file. False on a closed reader (0 bytes) or a read error; GetLastError()
    // then tells which (0 for the closed reader).
    bool Read(void* destination, uint32_t count, uint32_t& bytesRead);
    // Any thread. Reads until `count` bytes are there or the file ends: fewer
    // than `count` only at the end. Fails as Read does (`bytesRead` counts
    // what came before the failure).
    bool ReadFull(void* destination, uint32_t count, uint32_t& bytesRead);

    // Any thread. The file size in bytes; 0 on a closed reader.
    int64_t Size();

    // The reader's lock, for a caller that needs several operations (a
    // search's reads and its final seek) to run as one.
    CountedLock& Lock() { return lock_; }

    struct ShortReads;

private:
    CountedLock lock_;
    File file_; // decode thread and command side, under lock_
    std::shared_ptr<ShortReads> shortReads_; // InjectShortReads, under lock_
};

} // namespace tolvo
