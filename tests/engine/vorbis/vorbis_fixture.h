#pragma once
// Test helpers for the Ogg Vorbis tests: Ogg files made at test time with sox
// and oggenc in a temporary folder, reference PCM from oggdec (libvorbis),
// WAV reading, and the signal-to-noise ratio of two PCM signals.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/vorbis/OggStreamDecoder.h"
#include "platform/Paths.h"

namespace tolvo::vorbistest {

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvo-vorbis-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (char* made = mkdtemp(buffer.data()))
            path_ = made;
    }
    ~TempFolder()
    {
        std::error_code error;
        if (!path_.empty())
            std::filesystem::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool Valid() const { return !path_.empty(); }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Runs a fixture command in the UTF-8 C locale: encoders read tag text in
// the caller's locale, and the tests must not depend on it.
inline bool Run(const std::string& command)
{
    return std::system(("export LC_ALL=C.UTF-8; " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// A two-tone test signal (a different tone per channel) of `seconds`.
inline bool MakeTone(const std::string& wav, double seconds, int rate, int channels, int frequency = 440)
{
    std::string synth = " synth " + std::to_string(seconds) + " sine " + std::to_string(frequency);
    if (channels > 1)
        synth += " sine " + std::to_string(frequency * 3 / 2);
    return Run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + Quote(wav) + synth
        + " vol 0.5");
}

// Sweeps up (and, on a second channel, down) over 100 Hz..5 kHz: a signal
// that matches itself at one lag only, for finding where audio starts.
inline bool MakeSweep(const std::string& wav, double seconds, int rate, int channels)
{
    std::string synth = " synth " + std::to_string(seconds) + " sine 100-5000";
    if (channels > 1)
        synth += " sine 5000-100";
    return Run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + Quote(wav) + synth
        + " vol 0.5");
}

// Encodes with oggenc; `options` are extra oggenc arguments (comments, quality).
// oggenc reads comments in the locale's character set: UTF-8 whatever the
// run's locale is.
inline bool EncodeOgg(const std::string& wav, const std::string& ogg, int serial, const std::string& options = "")
{
    return Run("LC_ALL=C.UTF-8 oggenc -Q -s " + std::to_string(serial) + " " + options + " -o " + Quote(ogg) + " "
        + Quote(wav));
}

inline bool DecodeWithOggdec(const std::string& ogg, const std::string& wav)
{
    return Run("oggdec -Q -b 16 -e 0 -s 1 -o " + Quote(wav) + " " + Quote(ogg));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

struct Pcm {
    int channels = 0;
    int rate = 0;
    std::vector<int16_t> samples; // interleaved

    size_t Frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
};

inline uint32_t Le32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// 16-bit PCM WAV files only; an empty Pcm for anything else.
inline Pcm ReadWav(const std::string& path)
{
    Pcm pcm;
    std::vector<uint8_t> bytes = ReadBytes(path);
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF")
        return pcm;
    size_t at = 12;
    int bits = 0;
    while (at + 8 <= bytes.size()) {
        std::string id(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4);
        size_t size = Le32(&bytes[at + 4]);
        size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            pcm.channels = Le16(&bytes[body + 2]);
            pcm.rate = static_cast<int>(Le32(&bytes[body + 4]));
            bits = Le16(&bytes[body + 14]);
        } else if (id == "data") {
            size = std::min(size, bytes.size() - body);
            if (bits != 16)
                return Pcm {};
            pcm.samples.resize(size / 2);
            for (size_t i = 0; i < pcm.samples.size(); ++i)
                pcm.samples[i] = static_cast<int16_t>(Le16(&bytes[body + 2 * i]));
            return pcm;
        }
        at = body + size + (size & 1);
    }
    return Pcm {};
}

inline std::vector<int16_t> FromBytes(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(Le16(&bytes[2 * i]));
    return samples;
}

// Signal-to-noise ratio in dB of `test` against `reference` from sample
// `offset` of the reference on (interleaved, same channel count), over at
// most `limit` samples that both have.
inline double SnrDb(
    const std::vector<int16_t>& reference, const std::vector<int16_t>& test, size_t offset = 0, size_t limit = SIZE_MAX)
{
    if (offset > reference.size())
        return -1000.0;
    size_t count = std::min({ reference.size() - offset, test.size(), limit });
    double signal = 0, noise = 0;
    for (size_t i = 0; i < count; ++i) {
        double r = reference[i + offset];
        double d = r - test[i];
        signal += r * r;
        noise += d * d;
    }
    if (noise == 0)
        return 200.0;
    return 10.0 * std::log10(signal / noise);
}

// The best SNR of the first `windowFrames` frames over lags of up to
// `maxLagFrames` either way (positive: `test` starts later in the reference),
// and that lag.
inline double AlignedSnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int channels,
    int maxLagFrames, int windowFrames, int* lagOut = nullptr)
{
    double best = -1000;
    const size_t window = static_cast<size_t>(windowFrames) * static_cast<size_t>(channels);
    for (int lag = -maxLagFrames; lag <= maxLagFrames; ++lag) {
        double snr;
        if (lag >= 0) {
            snr = SnrDb(reference, test, static_cast<size_t>(lag) * static_cast<size_t>(channels), window);
        } else {
            size_t skip = std::min(test.size(), static_cast<size_t>(-lag) * static_cast<size_t>(channels));
            std::vector<int16_t> shifted(test.begin() + static_cast<long>(skip), test.end());
            snr = SnrDb(reference, shifted, 0, window);
        }
        if (snr > best) {
            best = snr;
            if (lagOut)
                *lagOut = lag;
        }
    }
    return best;
}

inline std::u16string DevicePath(const std::string& hostPath)
{
    std::u16string device;
    HostToDevicePath(hostPath, device);
    return device;
}

// Feeds bytes to a stream decoder in blocks, the way network playback does:
// a block whenever the decoder wants input, and at the end of the data one
// empty block, so that the decoder works through what the last block brought.
class StreamFeeder {
public:
    explicit StreamFeeder(const std::vector<uint8_t>& bytes, size_t blockBytes = OggStreamDecoder::BlockBytes)
        : bytes_(bytes)
        , blockBytes_(blockBytes)
    {
    }

    // Puts the next block into the decoder's input area.
    void Feed(OggStreamDecoder& decoder)
    {
        size_t count = std::min({ blockBytes_, bytes_.size() - at_, static_cast<size_t>(decoder.InputSize()) });
        if (count != 0)
            std::memcpy(decoder.InputArea(), bytes_.data() + at_, count);
        decoder.SetInputSize(static_cast<int32_t>(count));
        at_ += count;
    }

    // Before a Decode call: feeds when the decoder wants input. False when it
    // wants more after the empty block: the data is used up.
    bool FeedIfWanted(OggStreamDecoder& decoder)
    {
        if (decoder.InputSize() == 0)
            return true;
        if (ended_)
            return false;
        ended_ = at_ >= bytes_.size();
        Feed(decoder);
        return true;
    }

private:
    const std::vector<uint8_t>& bytes_;
    size_t blockBytes_;
    size_t at_ = 0;
    bool ended_ = false;
};

} // namespace tolvo::vorbistest
