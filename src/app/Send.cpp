#include "app/Send.h"

#include <charconv>
#include <cstdio>

namespace tolvo {

namespace {

bool ParseByte(const std::string& text, uint32_t limit, uint32_t& value)
{
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && next == end && value <= limit;
}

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
        { "play-pause", { WM_COMMAND, CommandPlayPause, 0 } },
        { "next", { WM_COMMAND, CommandNext, 0 } },
        { "previous", { WM_COMMAND, CommandPrevious, 0 } },
        { "quit", { WM_CLOSE, 0, 0 } },
        { "show", { WM_SHOWWINDOW, 1, 0 } },
        { "operator", { WM_OPERATOR_CHANGED, 0, 0 } },
        { "profile", { WM_PROFILE_CHANGED, 0, 0 } },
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
        uint32_t external = 0;
        if (values == 2) {
            if (words[2] == "ac")
                external = 1;
            else if (words[2] != "battery") {
                error = "power source must be 'ac' or 'battery'";
                return false;
            }
        }
        records.push_back({ WM_BATTERY_STATUS, percent, external });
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
        records.push_back({ WM_SIGNAL_STATUS, raw, 0 });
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
        // Bluetooth is bit 0 of its message's wParam, Wi-Fi bit 1 of its own.
        if (command == "bluetooth")
            records.push_back({ WM_BLUETOOTH_STATUS, on ? 1u : 0u, 0 });
        else
            records.push_back({ WM_WIFI_STATUS, on ? 2u : 0u, 0 });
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
