#pragma once
// Shared helpers of the engine tests: audio files made at test time with sox
// and lame in a private temp folder, and a window whose notifications a test
// reads.

#include "../support/TestFolders.h"
#include "platform/MessageQueue.h"
#include "platform/Messages.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace tolvo::test {

namespace fs = std::filesystem;

inline std::u16string DevicePath(const fs::path& host)
{
    std::u16string device;
    HostToDevicePath(host.string(), device);
    return device;
}

// Runs a fixture command in the UTF-8 C locale: encoders read tag text in
// the caller's locale, and the tests must not depend on it.
inline bool RunCommand(const std::string& command)
{
    return std::system(("export LC_ALL=C.UTF-8; " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// A tone of `seconds` as an MP3 file made by sox and lame. `lameOptions` go
// to lame ("-b 128", "-V 4", "--tt Title" ...). Silence first and last when
// asked. Returns the host path, empty on failure.
inline fs::path MakeMp3(const TempFolder& folder, const std::string& name, double seconds, int rate, int channels,
    const std::string& lameOptions, double leadingSilence = 0, double trailingSilence = 0)
{
    const fs::path wav = folder / (name + ".wav");
    const fs::path mp3 = folder / (name + ".mp3");
    std::string synth = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '"
        + wav.string() + "' synth " + std::to_string(seconds) + " sine 440 vol 0.5";
    if (leadingSilence > 0 || trailingSilence > 0)
        synth += " pad " + std::to_string(leadingSilence) + " " + std::to_string(trailingSilence);
    if (!RunCommand(synth))
        return {};
    if (!RunCommand("lame --quiet " + lameOptions + " '" + wav.string() + "' '" + mp3.string() + "'"))
        return {};
    fs::remove(wav);
    return mp3;
}

inline fs::path WriteBytes(const TempFolder& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    const fs::path path = folder / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

inline std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A window of a private queue; the player posts to it.
class TestWindow {
public:
    TestWindow()
        : window_(queue_.RegisterWindow())
    {
    }
    WindowHandle Handle() const { return window_; }

    // Every message posted so far, oldest first (WM_PLAYER_LEVELS coalesce).
    std::vector<Message> Drain()
    {
        std::vector<Message> out;
        while (auto message = queue_.Peek())
            out.push_back(*message);
        return out;
    }
    std::optional<Message> Wait(int timeoutMs) { return queue_.Wait(timeoutMs); }

private:
    MessageQueue queue_;
    WindowHandle window_;
};

} // namespace tolvo::test
