/*
 * Turns the words after --send into one control record and delivers it to the player behind a
 * socket path. RunSend parses first and sends only when the whole command was accepted, so a bad
 * command line never reaches the socket. The parser tries a table of commands without values, then
 * those that take values, checking the count before it reads a value.
 */
#include "app/Send.h"

#include <charconv>
#include <cstdio>

namespace tolvo {

namespace {

// The whole text must be a decimal number from 0 to `limit`. For an unsigned type from_chars takes
// no sign and no leading space, reports a number beyond 32 bits as an error, and stops at a tail
// such as the % of "50%", which `next == end` then refuses. With limit 100, "101" fails although
// `value` already holds 101, so use it only after true.
bool ParseByte(const std::string& text, uint32_t limit, uint32_t& value)
{
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && next == end && value <= limit;
}

// Matches exact lower-case words; `on` keeps its value when none matches.
bool ParseSwitch(const std::string& text, bool& on)
{
    if (text == "on" || text == "1") {
        on = true;
        return true;
    }
    if (text == "off" || text == "0") {
        on = false;
        return true;
    }
    return false;
}

} // namespace

// On true `records` holds exactly one record, on false none. `error` is written only on failure,
// so an older text survives a success.
bool ParseSendCommand(std::span<const std::string> words, std::vector<ControlRecord>& records, std::string& error)
{
    records.clear();
    if (words.empty()) {
        error = "--send needs a command (play-pause, next, previous, quit, show, battery, signal, operator, profile, "
                "bluetooth, wifi)";
        return false;
    }
    const std::string& command = words[0];
    const size_t values = words.size() - 1;
    // Counts the words after the command. It must pass before words[1] or words[2] is read, since
    // indexing a span past its end is undefined.
    auto expect = [&](size_t least, size_t most) {
        if (values >= least && values <= most)
            return true;
        error = "wrong number of values for '" + command + "'";
        return false;
    };
    struct Simple {
        const char* name;
        ControlRecord record;
    };
    static const Simple simple[] = {
        { "play-pause", ControlRecord::Of(CommandMessage { CommandPlayPause }) },
        { "next", ControlRecord::Of(CommandMessage { CommandNext }) },
        { "previous", ControlRecord::Of(CommandMessage { CommandPrevious }) },
        { "quit", ControlRecord::Of(WM_CLOSE) },
        { "show", ControlRecord::Of(ShowWindowMessage {}) },
        { "operator", ControlRecord::Of(WM_OPERATOR_CHANGED) },
        { "profile", ControlRecord::Of(WM_PROFILE_CHANGED) },
    };
    for (const Simple& s : simple) {
        if (command == s.name) {
            if (!expect(0, 0))
                return false;
            records.push_back(s.record);
            return true;
        }
    }
    if (command == "battery") {
        uint32_t percent = 0;
        if (!expect(1, 2))
            return false;
        if (!ParseByte(words[1], 100, percent)) {
            error = "battery level must be 0 to 100";
            return false;
        }
        // Without a power source the battery is assumed: "battery 80" gives 80 and 0, "battery 80
        // ac" gives 80 and 1.
        uint32_t external = 0;
        if (values == 2) {
            if (words[2] == "ac")
                external = 1;
            else if (words[2] != "battery") {
                error = "power source must be 'ac' or 'battery'";
                return false;
            }
        }
        records.push_back(
            ControlRecord::Of(BatteryStatusMessage { static_cast<uint8_t>(percent), static_cast<uint8_t>(external) }));
        return true;
    }
    if (command == "signal") {
        uint32_t raw = 0;
        if (!expect(1, 1))
            return false;
        if (!ParseByte(words[1], 255, raw)) {
            error = "signal strength must be 0 to 255";
            return false;
        }
        records.push_back(ControlRecord::Of(SignalStatusMessage { static_cast<uint8_t>(raw) }));
        return true;
    }
    if (command == "bluetooth" || command == "wifi") {
        bool on = false;
        if (!expect(1, 1))
            return false;
        if (!ParseSwitch(words[1], on)) {
            error = command + " must be 'on' or 'off'";
            return false;
        }
        if (command == "bluetooth")
            records.push_back(ControlRecord::Of(BluetoothStatusMessage { on }));
        else
            records.push_back(ControlRecord::Of(WifiStatusMessage { on }));
        return true;
    }
    error = "unknown command '" + command + "'";
    return false;
}

int RunSend(std::span<const std::string> words, const std::string& socketPath)
{
    std::vector<ControlRecord> records;
    std::string error;
    if (!ParseSendCommand(words, records, error)) {
        std::fprintf(stderr, "tolvo: %s\n", error.c_str());
        return SendExitUsage;
    }
    // An over-long path gets its own message but the same exit status as an absent player.
    if (!socketPath.empty() && !FitsSocketAddress(socketPath)) {
        std::fprintf(stderr, "tolvo: no player can listen at %s (path too long)\n", socketPath.c_str());
        return SendExitNoPlayer;
    }
    if (!SendControlRecords(socketPath, records)) {
        std::fprintf(stderr, "tolvo: no running player to send to (%s)\n", socketPath.c_str());
        return SendExitNoPlayer;
    }
    return SendExitSent;
}

} // namespace tolvo
