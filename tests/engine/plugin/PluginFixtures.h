#pragma once
// What the tests of the program's decoder plug-ins share: decoding a whole
// item through PluginDecoder, 16-bit PCM compared as a signal-to-noise
// ratio, a reference decoder's WAV output as raw PCM, and the tags mutagen
// reads from a file.

#include "../EngineFixtures.h"
#include "../vorbis/vorbis_fake_client.h"

#include "engine/plugin/PluginDecoder.h"
#include "metadata/TrackInfo.h"
#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tolvo::plugintest {

namespace fs = std::filesystem;

// The whole open item from where it stands, as the decode thread plays it.
inline std::vector<uint8_t> PlayToEnd(PluginDecoder& decoder, int* loopResult = nullptr)
{
    vorbistest::RecordingClient client(4096);
    EXPECT_TRUE(decoder.Begin());
    const int result = decoder.Loop(client);
    if (loopResult != nullptr)
        *loopResult = result;
    else
        EXPECT_EQ(result, LoopEnded);
    client.FlushHeld();
    decoder.End();
    decoder.Rewind();
    return client.pcm;
}

inline std::vector<int16_t> Samples(const std::vector<uint8_t>& pcm, size_t fromByte = 0)
{
    std::vector<int16_t> samples;
    for (size_t i = fromByte; i + 1 < pcm.size(); i += 2)
        samples.push_back(static_cast<int16_t>(pcm[i] | pcm[i + 1] << 8));
    return samples;
}

// 10 log10(signal / difference) over the common length; 200 when equal.
inline double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded)
{
    const size_t n = std::min(reference.size(), decoded.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        signal += double(reference[i]) * reference[i];
        const double d = double(reference[i]) - decoded[i];
        noise += d * d;
    }
    if (noise == 0)
        return 200;
    return 10 * std::log10(signal / noise);
}

// A reference decoder's WAV as raw little-endian 16-bit PCM (sox reads any
// WAV header the decoders write).
inline std::vector<uint8_t> RawPcmOfWav(const fs::path& wav)
{
    const fs::path raw = fs::path(wav).replace_extension(".raw");
    if (!test::RunCommand("sox -D '" + wav.string() + "' -t raw -e signed -b 16 -L '" + raw.string() + "'"))
        return {};
    return test::ReadBytes(raw);
}

// What mutagen reads from a file: each tag's first value, by the names
// given (easy names for MP4: title, artist, album, date, tracknumber, genre).
inline std::map<std::string, std::string> MutagenTags(const fs::path& file)
{
    const std::string script = "import sys, mutagen\n"
                               "f = mutagen.File(sys.argv[1], easy=True)\n"
                               "with open(sys.argv[2], 'w', encoding='utf-8') as out:\n"
                               "    for k in ('title', 'artist', 'album', 'date', 'tracknumber', 'genre'):\n"
                               "        v = (f.tags or {}).get(k)\n"
                               "        if v: out.write(k + '=' + str(v[0]) + '\\n')\n";
    const fs::path scriptFile = fs::path(file).replace_extension(".tags.py");
    std::ofstream(scriptFile) << script;
    const fs::path out = fs::path(file).replace_extension(".tags.txt");
    std::map<std::string, std::string> tags;
    if (!test::RunCommand(
            "/usr/bin/python3 '" + scriptFile.string() + "' '" + file.string() + "' '" + out.string() + "'"))
        return tags;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            tags[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return tags;
}

inline uint32_t LeadingNumberOf(const std::string& text)
{
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// The record's fields against mutagen's view of the same file.
inline void ExpectTagsLikeMutagen(const TrackInfo& info, const fs::path& file)
{
    const auto tags = MutagenTags(file);
    ASSERT_FALSE(tags.empty()) << "mutagen read nothing from " << file;
    auto text = [&](const char* key) { return tags.count(key) ? tags.at(key) : std::string(); };
    EXPECT_EQ(ToUtf8(info.title), text("title"));
    EXPECT_EQ(ToUtf8(info.artist), text("artist"));
    EXPECT_EQ(ToUtf8(info.album), text("album"));
    EXPECT_EQ(ToUtf8(info.genre), text("genre"));
    EXPECT_EQ(info.year, LeadingNumberOf(text("date")));
    EXPECT_EQ(info.trackNumber, LeadingNumberOf(text("tracknumber")));
}

} // namespace tolvo::plugintest
