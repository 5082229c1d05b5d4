// The ReplayGain readers: an ID3v2 block's TXXX frames, and the input cut
// into Vorbis comments at its newlines. Every value read must be one the
// factor can use, and the factor must stay finite and positive.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "metadata/ReplayGain.h"

namespace {

void Check(const tolvo::ReplayGainValues& values)
{
    for (const auto mode : { tolvo::ReplayGainMode::Track, tolvo::ReplayGainMode::Album }) {
        const double factor = tolvo::ReplayGainFactor(values, mode);
        if (!std::isfinite(factor) || factor <= 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tolvo::ReplayGainValues fromId3;
    tolvo::ReadId3v2ReplayGain(data, size, fromId3);
    Check(fromId3);

    std::vector<char> text(data, data + size);
    std::vector<char*> comments;
    std::vector<int> lengths;
    size_t start = 0;
    for (size_t k = 0; k <= size; ++k) {
        if (k == size || text[k] == '\n') {
            comments.push_back(text.data() + start);
            lengths.push_back(static_cast<int>(k - start));
            start = k + 1;
        }
    }
    vorbis_comment list {};
    list.user_comments = comments.data();
    list.comment_lengths = lengths.data();
    list.comments = static_cast<int>(comments.size());
    tolvo::ReplayGainValues fromVorbis;
    tolvo::ReadVorbisReplayGain(list, fromVorbis);
    Check(fromVorbis);
    return 0;
}
