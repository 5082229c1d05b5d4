#include "platform/Log.h"

#include "platform/Paths.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tolvo {

namespace {

// The log's descriptor; -1 when there is no log. Written by OpenLog and
// CloseLog on the main thread, read by every logging thread.
std::atomic<int> logFd { -1 };

// Parses "MemAvailable:   123456 kB" out of /proc/meminfo without allocating.
uint64_t ParseMemAvailable(const char* text)
{
    const char* line = std::strstr(text, "MemAvailable:");
    if (line == nullptr)
        return 0;
    line += std::strlen("MemAvailable:");
    while (*line == ' ' || *line == '\t')
        ++line;
    uint64_t kib = 0;
    while (*line >= '0' && *line <= '9')
        kib = kib * 10 + static_cast<uint64_t>(*line++ - '0');
    return kib * 1024;
}

} // namespace

std::string DefaultLogPath()
{
    const std::string state = StateHome();
    return state.empty() ? std::string() : state + "/tolvo/tolvo.log";
}

bool OpenLog(const std::string& hostPath)
{
    if (logFd.load(std::memory_order_relaxed) >= 0 || hostPath.empty())
        return false;
    if (const std::string folder = ParentFolder(hostPath); folder != "/" && folder != ".")
        MakeDirectories(folder, 0700);
    const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // Another instance holding the lock keeps its log: we get none.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    logFd.store(fd, std::memory_order_release);
    return true;
}

void CloseLog()
{
    if (logFd.load(std::memory_order_acquire) < 0)
        return;
    WriteLogLine(u"quit");
    const int fd = logFd.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd); // also releases the lock
    }
}

bool LogIsOpen() { return logFd.load(std::memory_order_relaxed) >= 0; }

uint64_t AvailableMemoryBytes()
{
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[4096];
    size_t used = 0;
    ssize_t n = 0;
    while (used < sizeof buffer - 1 && (n = ::read(fd, buffer + used, sizeof buffer - 1 - used)) > 0)
        used += static_cast<size_t>(n);
    ::close(fd);
    buffer[used] = '\0';
    return ParseMemAvailable(buffer);
}

size_t BuildLogLine(int hour, int minute, int second, uint64_t freeBytes, std::u16string_view message, char16_t* line)
{
    // The figure as the 32-bit count it stands in for, printed signed: an
    // amount beyond what 32 bits hold is the largest count (printed -1),
    // never the low bits of a larger one.
    const auto memory = static_cast<int32_t>(static_cast<uint32_t>(std::min<uint64_t>(freeBytes, 0xFFFFFFFFu)));
    size_t length = FormatWideArgs(line, MaxLogLine + 1, u"%02d:%02d:%02d \t%d \t",
        std::initializer_list<FormatArg> { hour, minute, second, memory });
    message = message.substr(0, CutUnits(message, MaxLogMessage));
    const size_t room = MaxLogLine - 2 - length;
    const size_t take = CutUnits(message, room);
    for (size_t k = 0; k < take; ++k)
        line[length++] = message[k];
    line[length++] = u'\r';
    line[length++] = u'\n';
    line[length] = u'\0';
    return length;
}

void WriteLogLine(std::u16string_view message)
{
    const int fd = logFd.load(std::memory_order_acquire);
    if (fd < 0)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char16_t line[MaxLogLine + 1];
    const std::u16string shown = ShownText(message); // the log stays well-formed UTF-16
    const size_t length = BuildLogLine(local.tm_hour, local.tm_min, local.tm_sec, AvailableMemoryBytes(), shown, line);
    unsigned char bytes[MaxLogLine * 2];
    for (size_t k = 0; k < length; ++k) {
        bytes[2 * k] = static_cast<unsigned char>(line[k] & 0xFF);
        bytes[2 * k + 1] = static_cast<unsigned char>(line[k] >> 8);
    }
    ssize_t written = 0;
    do {
        written = ::write(fd, bytes, length * 2);
    } while (written < 0 && errno == EINTR);
    // A failed or short write is ignored: logging never stops the program.
}

} // namespace tolvo
