#pragma once
// The diagnostic log: UTF-16 LE text without a byte-order mark, one line per
// message as "hh:mm:ss \t<free memory> \t<message>\r\n".
//
// One process-wide log, opened before the program's entry and closed after
// it (LogSession). Opening takes an exclusive, non-blocking flock before it
// truncates, so a second instance neither truncates nor writes the first
// one's log: it simply has none. Every write is one write(2) on an O_APPEND
// descriptor, so lines from several threads never mix. Logging never fails
// visibly: without a log every call does nothing.
//
// Call sites test DebugOn themselves for their diagnostic lines; Log does not.

#include "platform/WideFormat.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvo {

// The longest line, CR LF included, and the longest message, in UTF-16 units.
inline constexpr size_t MaxLogLine = 259;
inline constexpr size_t MaxLogMessage = 255;

// $XDG_STATE_HOME/tolvo/tolvo.log (the folder is created 0700 by OpenLog).
std::string DefaultLogPath();

// Main thread, once. Opens `hostPath` for writing (created 0600, links not
// followed), locks it and empties it. False, and no log, when the file cannot
// be opened or another process holds it.
bool OpenLog(const std::string& hostPath);
// Main thread, once at the end: writes "quit", syncs and closes.
void CloseLog();
bool LogIsOpen();

// Any thread. Writes one line with the message (cut to MaxLogMessage units).
void WriteLogLine(std::u16string_view message);

// Any thread. printf-style (WideFormat.h) into a MaxLogMessage buffer on the
// caller's stack, then WriteLogLine. Returns 0.
template <typename... Args> int Log(std::u16string_view format, const Args&... args)
{
    char16_t message[MaxLogMessage + 1];
    const FormatArg list[] = { FormatArg(args)..., FormatArg(0) };
    const size_t length = FormatWideArgs(
        message, sizeof message / sizeof message[0], format, std::span<const FormatArg>(list, sizeof...(Args)));
    WriteLogLine(std::u16string_view(message, length));
    return 0;
}

// Builds one line into `line` (MaxLogLine + 1 units); returns its length.
// The message is cut, never splitting a surrogate pair, so that the line with
// its CR LF fits. The memory figure is printed as a signed 32-bit number.
size_t BuildLogLine(int hour, int minute, int second, uint64_t freeBytes, std::u16string_view message, char16_t* line);

// Available physical memory in bytes (MemAvailable of /proc/meminfo), 0 if unknown.
uint64_t AvailableMemoryBytes();

// Opens the log for the lifetime of the object; closes it (with "quit") after.
class LogSession {
public:
    explicit LogSession(const std::string& hostPath) { OpenLog(hostPath); }
    LogSession(const LogSession&) = delete;
    LogSession& operator=(const LogSession&) = delete;
    ~LogSession() { CloseLog(); }
};

} // namespace tolvo
