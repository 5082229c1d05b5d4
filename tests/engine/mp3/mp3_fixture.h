#pragma once
// MP3 test files made at test time with sox, lame and twolame in a temporary
// folder, reference decodes by mpg123 and madplay, and a recording fake of
// the decode thread for running the decode loop without an output.

#include "engine/DecodeThread.h"
#include "engine/mp3/Mp3Source.h"
#include "platform/Lock.h"
#include "platform/Paths.h"
#include "sources/FileReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tolvo::mp3test {

// Runs a fixture command in the UTF-8 C locale: encoders read tag text in
// the caller's locale, and the tests must not depend on it.
inline bool RunCommand(const std::string& command)
{
    return std::system(("export LC_ALL=C.UTF-8; " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// A temporary folder for the test program, removed when it exits.
inline const std::string& FixtureFolder()
{
    struct Folder {
        Folder()
        {
            char pattern[] = "/tmp/tolvo-mp3-XXXXXX";
            if (const char* made = mkdtemp(pattern))
                path = made;
        }
        ~Folder()
        {
            if (!path.empty())
                std::filesystem::remove_all(path);
        }
        std::string path;
    };
    static const Folder folder;
    return folder.path;
}

// Makes `name` once per test program: `source` is the sox synth part that
// writes source.wav (e.g. "-r 44100 -c 2 -b 16 {wav} synth 3 pinknoise"),
// `encode` the encoder command with {wav} and {out} placeholders.
inline std::string MakeFixture(const std::string& name, const std::string& source, const std::string& encode)
{
    static std::map<std::string, std::string> made;
    if (auto it = made.find(name); it != made.end())
        return it->second;
    const std::string out = FixtureFolder() + "/" + name;
    const std::string wav = FixtureFolder() + "/" + name + ".src.wav";
    auto fill = [&](std::string text) {
        for (const auto& [key, value] : { std::pair<std::string, std::string> { "{wav}", wav }, { "{out}", out } })
            for (size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), value);
        return text;
    };
    const bool ok = RunCommand("sox -R -n " + fill(source)) && RunCommand(fill(encode));
    std::remove(wav.c_str());
    made[name] = ok ? out : std::string();
    return made[name];
}

// 3.03 s of a sweep with noise, 44.1 kHz stereo.
inline const char* StereoSource = "-r 44100 -c 2 -b 16 {wav} synth 3.03 sine 100-6000 synth pinknoise mix gain -8";

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::vector<uint8_t> bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::u16string DevicePath(const std::string& host)
{
    std::u16string device;
    HostToDevicePath(host, device);
    return device;
}

// 16-bit samples of a WAV file's data chunk (interleaved).
inline std::vector<int16_t> ReadWavSamples(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadBytes(path);
    std::vector<int16_t> samples;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size
            = bytes[at + 4] | (bytes[at + 5] << 8) | (bytes[at + 6] << 16) | (uint32_t(bytes[at + 7]) << 24);
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            const size_t end = std::min<size_t>(bytes.size(), at + 8 + size);
            samples.resize((end - (at + 8)) / 2);
            std::memcpy(samples.data(), &bytes[at + 8], samples.size() * 2); // little-endian host
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// madplay without dither: an independent fixed-point decoder.
inline std::vector<int16_t> MadplayDecode(const std::string& mp3)
{
    const std::string wav = mp3 + ".madplay.wav";
    if (!RunCommand("madplay -q -d -o wave:" + wav + " " + mp3))
        return {};
    return ReadWavSamples(wav);
}

inline std::vector<int16_t> Mpg123Decode(const std::string& mp3)
{
    const std::string wav = mp3 + ".mpg123.wav";
    if (!RunCommand("mpg123 -q --no-gapless -w " + wav + " " + mp3))
        return {};
    return ReadWavSamples(wav);
}

inline std::vector<int16_t> ToSamples(const std::vector<uint8_t>& pcm)
{
    std::vector<int16_t> samples(pcm.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    return samples;
}

// The decode thread as the decode loop sees it, recording every submitted byte.
// `onSubmit` runs after each submitted buffer (on the loop's thread), so a
// test can script seeks and stops between steps.
class RecordingClient : public DecodeClient {
public:
    explicit RecordingClient(int32_t bufferBytes = 4608)
        : bufferBytes_(bufferBytes)
    {
    }

    bool StopRequested() const override { return stop; }
    bool SeekPending() const override { return seekPending; }
    bool EndTrimmed() const override { return endTrimmed; }
    CountedLock& DecodeLock() override { return decodeLock; }
    void HandleSeek(const LockGuard& guard) override
    {
        EXPECT_TRUE(guard.Owns());
        seekPending = false;
        held_.clear();
        filled_ = 0;
        seekMarks.push_back(pcm.size());
        ++seeksHandled;
    }
    bool HoldBuffer() override
    {
        if (held_.empty()) {
            held_.assign(size_t(bufferBytes_), 0);
            filled_ = 0;
        }
        return !stop && !seekPending;
    }
    PcmSpace FreeSpace() override
    {
        if (held_.empty())
            return {};
        return { held_.data() + filled_, int32_t(held_.size()) - filled_ };
    }
    void Commit(int32_t bytes) override
    {
        EXPECT_GE(bytes, 0);
        EXPECT_LE(filled_ + bytes, int32_t(held_.size()));
        filled_ += bytes;
    }
    void SubmitHeld() override
    {
        if (held_.empty())
            return;
        pcm.insert(pcm.end(), held_.begin(), held_.begin() + filled_);
        held_.clear();
        filled_ = 0;
        ++submits;
        if (onSubmit)
            onSubmit(*this);
    }
    void ApplyPreamp(uint8_t*, int32_t) override { ++preampCalls; }

    // What FinishPlayback does with a partly filled buffer.
    void SubmitRest()
    {
        auto hook = std::move(onSubmit);
        SubmitHeld();
    }

    bool stop = false;
    bool seekPending = false;
    bool endTrimmed = false;
    CountedLock decodeLock;
    std::vector<uint8_t> pcm;
    std::vector<size_t> seekMarks;
    int seeksHandled = 0;
    int submits = 0;
    int preampCalls = 0;
    std::function<void(RecordingClient&)> onSubmit;

private:
    int32_t bufferBytes_;
    std::vector<uint8_t> held_;
    int32_t filled_ = 0;
};

// An opened MP3 item (the source owns its reader and slot), decoded to the end.
struct Mp3Run {
    Mp3Source source;
    FileReader& reader = source.Reader();
    Mp3DecoderSlot& slot = source.Slot();
    OpenedItem item;

    bool Open(const std::string& path, bool fullScan = false)
    {
        OpenOptions options;
        options.fullMp3Scan = fullScan;
        return source.Open(DevicePath(path).c_str(), options, item);
    }

    int Decode(RecordingClient& client)
    {
        if (!source.Begin())
            return -1;
        const int result = source.Loop(client);
        if (result == LoopEnded) // FinishPlayback's drain submits the rest
            client.SubmitRest();
        source.End();
        return result;
    }
};

} // namespace tolvo::mp3test
