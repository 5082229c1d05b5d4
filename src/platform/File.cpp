/*
 * Reads regular files through POSIX descriptors and lists folders, keeping the last error per
 * thread. Functions that take a device path map it with DeviceToHostPath first, then continue with
 * the host path. A File tracks its own position and hands it to pread, so Read, Seek and the
 * whole-file readers depend on that one field. The test fault is shared by all threads under a
 * mutex and copied into a File when it opens. WriteAll stands apart and leaves its errors in
 * errno.
 */
#include "platform/File.h"

#include "platform/Paths.h"
#include "platform/Types.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tolvo {

namespace {

thread_local uint32_t lastError = 0;

// The one pending test fault; the mutex guards the other fields, since injecting and opening may
// happen on different threads.
struct ReadFault {
    std::mutex mutex;
    std::string hostPath;
    int64_t offset = -1;
    uint32_t error = 0;
};

ReadFault& Fault()
{
    static ReadFault fault;
    return fault;
}

// Must run straight after the failed call, before another library call can change errno.
void SetErrorFromErrno() { lastError = static_cast<uint32_t>(errno); }

// Closes a DIR* when the listing ends, however it ends.
struct DirCloser {
    DIR* dir;
    ~DirCloser()
    {
        if (dir != nullptr)
            ::closedir(dir);
    }
};

// Uses stat, so a link is judged by its target. A failure leaves the last error as it was, and
// info may then be unfilled.
bool StatDevicePath(std::u16string_view devicePath, struct stat& info)
{
    std::string host;
    return DeviceToHostPath(devicePath, host) && ::stat(host.c_str(), &info) == 0;
}

} // namespace

uint32_t GetLastError() { return lastError; }

void InjectReadFault(const std::string& hostPath, int64_t offset, uint32_t error)
{
    ReadFault& fault = Fault();
    std::lock_guard lock(fault.mutex);
    fault.hostPath = hostPath;
    // An empty path stores -1, the value that Read takes as no fault.
    fault.offset = hostPath.empty() ? -1 : offset;
    fault.error = error;
}

void SetLastError(uint32_t error) { lastError = error; }

std::u16string ErrorText(uint32_t error)
{
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may or may not be the buffer.
    const char* text = ::strerror_r(static_cast<int>(error), buffer, sizeof buffer);
    return FromUtf8(text != nullptr ? text : "");
}

// The source is left closed with fd_ -1, so only one object ever closes the descriptor.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , position_(std::exchange(other.position_, 0))
    , faultOffset_(std::exchange(other.faultOffset_, -1))
    , faultError_(std::exchange(other.faultError_, 0))
{
}

File& File::operator=(File&& other) noexcept
{
    // Without this test a self-move would close the file it is meant to keep.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        position_ = std::exchange(other.position_, 0);
        faultOffset_ = std::exchange(other.faultOffset_, -1);
        faultError_ = std::exchange(other.faultError_, 0);
    }
    return *this;
}

File::~File() { Close(); }

bool File::Open(std::u16string_view devicePath)
{
    // Closed before the mapping, so a path that does not map still leaves the object closed.
    Close();
    std::string host;
    if (!DeviceToHostPath(devicePath, host)) {
        SetLastError(ENAMETOOLONG);
        return false;
    }
    return OpenHost(host);
}

bool File::OpenHost(const std::string& hostPath)
{
    Close();
    int fd = -1;
    // Non-blocking, so that a FIFO or device named like a music file cannot
    // hang the open; only regular files are kept.
    do {
        fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetErrorFromErrno();
        return false;
    }
    struct stat info {};
    // Checks the opened descriptor rather than the path, which could name another file by now.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno;
        SetLastError(S_ISDIR(info.st_mode) ? EISDIR : S_ISREG(info.st_mode) ? static_cast<uint32_t>(error) : EINVAL);
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    position_ = 0;
    faultOffset_ = -1;
    {
        ReadFault& fault = Fault();
        std::lock_guard lock(fault.mutex);
        // The match is on the exact text of the path. The File takes its own copy, so a later
        // InjectReadFault does not change files already open.
        if (!fault.hostPath.empty() && fault.hostPath == hostPath) {
            faultOffset_ = fault.offset;
            faultError_ = fault.error;
        }
    }
    return true;
}

void File::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    position_ = 0;
}

// Loops until count is reached, the file ends or a read fails, since one pread may return less
// than asked. got and position_ advance together, so after an error the position stands just
// behind the bytes delivered.
bool File::Read(void* destination, uint32_t count, uint32_t& got)
{
    got = 0;
    SetLastError(0);
    if (fd_ < 0) {
        SetLastError(EBADF);
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(destination);
    while (got < count) {
        uint32_t want = count - got;
        if (faultOffset_ >= 0) {
            if (position_ >= faultOffset_) {
                SetLastError(faultError_);
                return false;
            }
            // Cuts the request so that it stops at the fault. With a fault at 10, a read of 16
            // from 0 gets 10 bytes, then the next round fails with got at 10; a read of exactly 10
            // succeeds.
            want = static_cast<uint32_t>(std::min<int64_t>(want, faultOffset_ - position_));
        }
        const ssize_t n = ::pread(fd_, bytes + got, want, static_cast<off_t>(position_));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetErrorFromErrno();
            return false;
        }
        if (n == 0)
            break; // end of file
        got += static_cast<uint32_t>(n);
        position_ += n;
    }
    return true;
}

// Only computes a new position_, without moving the descriptor. From End, -128 in a 1000-byte file
// gives 872. A refused seek leaves the position unchanged.
int64_t File::Seek(int64_t distance, Origin origin)
{
    if (fd_ < 0) {
        SetLastError(EBADF);
        return NoPosition;
    }
    int64_t base = 0;
    switch (origin) {
    case Origin::Begin:
        base = 0;
        break;
    case Origin::Current:
        base = position_;
        break;
    case Origin::End:
        base = Size();
        // Size has already set the last error.
        if (base == NoPosition)
            return NoPosition;
        break;
    default:
        SetLastError(EINVAL);
        return NoPosition;
    }
    int64_t target = 0;
    // The addition is checked because signed overflow is undefined in C++.
    if (__builtin_add_overflow(base, distance, &target) || target < 0 || target == NoPosition) {
        SetLastError(EINVAL);
        return NoPosition;
    }
    position_ = target;
    return position_;
}

// Asks the system on every call, so a file that grows reports its new size.
int64_t File::Size() const
{
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        SetLastError(fd_ < 0 ? EBADF : static_cast<uint32_t>(errno));
        return NoPosition;
    }
    return static_cast<int64_t>(info.st_size);
}

bool ListDirectory(std::u16string_view devicePath, std::vector<DirectoryEntry>& entries)
{
    entries.clear();
    std::string host;
    if (!DeviceToHostPath(devicePath, host)) {
        SetLastError(ENAMETOOLONG);
        return false;
    }
    return ListHostDirectory(host, entries);
}

bool ListHostDirectory(const std::string& hostPath, std::vector<DirectoryEntry>& entries)
{
    entries.clear();
    DirCloser dir { ::opendir(hostPath.c_str()) };
    if (dir.dir == nullptr) {
        SetErrorFromErrno();
        return false;
    }
    const std::string prefix = hostPath.empty() || hostPath.back() == '/' ? hostPath : hostPath + '/';
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.dir);
        if (entry == nullptr) {
            if (errno != 0) {
                SetErrorFromErrno();
                // The entries read so far stay in the list.
                return false;
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        DirectoryEntry item;
        item.name = HostNameToDevice(name); // every name, UTF-8 or not
        struct stat info {};
        const std::string full = prefix + std::string(name);
        if (::lstat(full.c_str(), &info) != 0)
            continue; // removed while listing
        // A link to a folder is not a directory here, though IsDirectoryPath, which follows links,
        // says it is.
        item.isDirectory = S_ISDIR(info.st_mode);
        item.isHidden = name[0] == '.';
        entries.push_back(std::move(item));
    }
    SetLastError(0);
    return true;
}

bool IsDirectoryPath(std::u16string_view devicePath)
{
    struct stat info {};
    return StatDevicePath(devicePath, info) && S_ISDIR(info.st_mode);
}

bool ReadWholeFile(File& file, size_t maxBytes, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    const int64_t size = file.Size();
    // Refuses a file known to be too long before reading any of it. A size of 0 or an unknown one
    // is left to the loop.
    if (size > 0
        && static_cast<uint64_t>(size) - static_cast<uint64_t>(std::max<int64_t>(file.Position(), 0)) > maxBytes) {
        SetLastError(EFBIG);
        return false;
    }
    uint8_t chunk[65536];
    for (;;) {
        uint32_t got = 0;
        if (!file.Read(chunk, sizeof chunk, got))
            return false;
        if (got == 0)
            return true;
        // Catches a file that grew or reported no size. With maxBytes 100000, a second full chunk
        // would make 131072 bytes and is refused.
        if (bytes.size() + got > maxBytes) {
            SetLastError(EFBIG);
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

bool ReadHostFile(const std::string& hostPath, size_t maxBytes, std::string& text, int& error)
{
    File file;
    std::vector<uint8_t> bytes;
    // text is assigned only after a complete read, so a failure leaves it untouched.
    if (!file.OpenHost(hostPath) || !ReadWholeFile(file, maxBytes, bytes)) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    text.assign(bytes.begin(), bytes.end());
    return true;
}

bool WriteAll(int fd, const void* data, size_t bytes)
{
    const auto* next = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t done = ::write(fd, next, bytes);
        if (done < 0 && errno == EINTR)
            continue;
        // A write that returns 0 counts as a failure; retrying it could loop for ever.
        if (done <= 0)
            return false;
        next += done;
        bytes -= static_cast<size_t>(done);
    }
    return true;
}

bool IsFilePath(std::u16string_view devicePath)
{
    struct stat info {};
    return StatDevicePath(devicePath, info) && S_ISREG(info.st_mode);
}

} // namespace tolvo
