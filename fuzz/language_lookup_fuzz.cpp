// LookUp and the whole key table on arbitrary lang.ini data. The first byte
// is the maximum length, the second the length of a key taken from the end
// of the data; the rest is the data as UTF-16 LE. A lookup must stop within
// its destination, end it with a zero and return what it copied.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Language.h"

namespace {

constexpr char16_t Guard = 0xBEEF;

void CheckTerminated(const char16_t* text, size_t capacity)
{
    for (size_t i = 0; i < capacity; ++i) {
        if (text[i] == 0)
            return;
    }
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t maximum = data[0] % 64;
    const size_t keyLength = data[1] % 16;
    std::u16string text;
    for (size_t i = 2; i + 1 < size && text.size() < tolvo::LanguageDataChars; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    const size_t take = std::min(keyLength, text.size());
    const std::u16string key = text.substr(text.size() - take);

    std::vector<char16_t> destination(maximum + 1 + 8, Guard);
    const size_t copied = tolvo::LookUp(text, key, destination.data(), u"Default", maximum);
    for (size_t i = maximum + 1; i < destination.size(); ++i) {
        if (destination[i] != Guard)
            std::abort();
    }
    if (copied > maximum || destination[copied] != 0)
        std::abort();
    for (size_t i = 0; i < copied; ++i) {
        if (destination[i] == 0 || destination[i] == u'\r')
            std::abort();
    }
    // A key that occurs gives the text behind its first occurrence.
    const size_t at = key.empty() ? std::u16string::npos : text.find(key);
    if (at != std::u16string::npos
        && std::u16string(destination.data(), copied) != text.substr(at + key.size(), copied))
        std::abort();

    const tolvo::LanguageTexts texts = tolvo::ReadLanguageTexts(text);
    CheckTerminated(texts.ok.data(), texts.ok.size());
    CheckTerminated(texts.cancel.data(), texts.cancel.size());
    CheckTerminated(texts.nowPlaying.data(), texts.nowPlaying.size());
    return 0;
}
