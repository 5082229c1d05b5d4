#pragma once
// Builds ICY stream bodies for tests: known audio bytes with a metadata block
// after every `metaint` of them, as a server interleaves them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvo::test {

// One metadata block: the length byte and the text padded with zeros to a
// multiple of 16 (an empty text gives the one-byte block "0").
inline std::vector<uint8_t> MetadataBlock(const std::string& text)
{
    const size_t length = (text.size() + 15) / 16;
    std::vector<uint8_t> block(1 + 16 * length, 0);
    block[0] = static_cast<uint8_t>(length);
    std::copy(text.begin(), text.end(), block.begin() + 1);
    return block;
}

// Audio bytes that are easy to check: a position pattern no block repeats.
inline std::vector<uint8_t> AudioPattern(size_t length)
{
    std::vector<uint8_t> audio(length);
    for (size_t i = 0; i < length; ++i)
        audio[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    return audio;
}

// The audio with `blocks[k % blocks.size()]` after the k-th full interval.
inline std::vector<uint8_t> IcyBody(
    const std::vector<uint8_t>& audio, size_t metaint, const std::vector<std::vector<uint8_t>>& blocks)
{
    std::vector<uint8_t> body;
    size_t block = 0;
    for (size_t at = 0; at < audio.size(); at += metaint) {
        const size_t piece = std::min(metaint, audio.size() - at);
        body.insert(body.end(), audio.begin() + static_cast<std::ptrdiff_t>(at),
            audio.begin() + static_cast<std::ptrdiff_t>(at + piece));
        if (piece == metaint && !blocks.empty()) {
            const auto& next = blocks[block++ % blocks.size()];
            body.insert(body.end(), next.begin(), next.end());
        }
    }
    return body;
}

inline std::string StreamTitleText(const std::string& title) { return "StreamTitle='" + title + "';StreamUrl='';"; }

} // namespace tolvo::test
