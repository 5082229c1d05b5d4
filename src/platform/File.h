#pragma once
// A read-only file with 64-bit positions, the thread-local last error, and
// directory listings, all by device path ("\a\b", see Paths.h).
//
// The last error is per thread, like errno: Read clears it first and sets it
// from errno on failure, so after a short or empty read GetLastError() == 0
// means a clean end of file and non-zero means an error. Open and Seek set it
// on failure too.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo {

// The calling thread's last error (an errno value; 0 = none).
uint32_t GetLastError();
void SetLastError(uint32_t error);

// The system's text for an error number, as UTF-16 ("No such file or directory").
std::u16string ErrorText(uint32_t error);

// Tests: files opened afterwards under `hostPath` fail their reads with
// `error` once a read reaches byte `offset` (the bytes before it are read).
// An empty path removes the fault. Any thread; for tests only.
void InjectReadFault(const std::string& hostPath, int64_t offset, uint32_t error = 5 /* EIO */);

// One open file. Not shared between threads without the caller's own lock.
class File {
public:
    enum class Origin { Begin, Current, End };

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File(); // closes

    // Opens read-only (O_CLOEXEC), position 0. Returns false (last error set;
    // ENAMETOOLONG for a path that does not map, EISDIR for a directory,
    // EINVAL for a FIFO, socket or device) and stays closed on failure. The
    // open never blocks. An open file is closed first.
    bool Open(std::u16string_view devicePath);
    // The same for a host path (UTF-8), for the program's own files.
    bool OpenHost(const std::string& hostPath);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Reads up to `count` bytes at the current position and advances it.
    // True with got < count at the end of the file (last error 0). False on a
    // read error (last error = errno, EBADF when closed); `got` then counts
    // the bytes read before the error.
    bool Read(void* destination, uint32_t count, uint32_t& got);

    // Moves the position; returns the new one, or NoPosition (last error
    // EINVAL or EBADF) when closed or when the result would be negative or
    // overflow. Seeking past the end is allowed; reads there return 0 bytes.
    int64_t Seek(int64_t distance, Origin origin);
    int64_t Position() const { return position_; }

    // The size in bytes, or NoPosition when closed or unknown.
    int64_t Size() const;

private:
    int fd_ = -1;
    int64_t position_ = 0;
    int64_t faultOffset_ = -1; // InjectReadFault: reads fail from here
    uint32_t faultError_ = 0;
};

// Reads the rest of an open file, at most `maxBytes`. False (last error set;
// EFBIG for a longer file) on a read error or when there is more. Any thread.
bool ReadWholeFile(File& file, size_t maxBytes, std::vector<uint8_t>& bytes);
// Opens the host path as OpenHost does (never blocking on a FIFO or device,
// refusing anything but a regular file) and reads all of it, at most
// `maxBytes`. False with `error` = the errno value otherwise.
bool ReadHostFile(const std::string& hostPath, size_t maxBytes, std::string& text, int& error);

struct DirectoryEntry {
    std::u16string name; // just the name, no folder
    bool isDirectory = false;
    bool isHidden = false; // the name starts with '.'
};

// Lists a folder: every entry but "." and "..", in the system's order, with
// lstat's view (a link is not followed). A name that is not UTF-8 or holds
// a '\' is listed with its bytes escaped (platform/Unicode), so its device
// path opens it. Returns false (last error set) when the folder cannot be read.
bool ListDirectory(std::u16string_view devicePath, std::vector<DirectoryEntry>& entries);
bool ListHostDirectory(const std::string& hostPath, std::vector<DirectoryEntry>& entries);

// Whether the device path names an existing directory / regular file.
bool IsDirectoryPath(std::u16string_view devicePath);
bool IsFilePath(std::u16string_view devicePath);

// Writes all `bytes` of `data` to the open descriptor `fd`, going on after
// signals and short writes. False (errno set; unchanged when write returned
// 0) when a write fails; part of the data may have been written by then.
// Any thread.
bool WriteAll(int fd, const void* data, size_t bytes);

} // namespace tolvo
