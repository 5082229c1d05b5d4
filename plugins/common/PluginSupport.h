#pragma once
// What the decoder plug-ins share: UTF-16 paths to UTF-8 file names, tag
// text into the interface's UTF-16 fields, Vorbis-comment fields (FLAC and
// Opus keep their tags as such) into the tag record, ReplayGain values, the
// check of a file name's head, and the slot of the one stream a plug-in
// decodes. Header only: each plug-in links nothing of the player's.

#include <tolvo/decoder-plugin.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tolvo::plugin {

// UTF-16 to UTF-8 for file names: the escapes of a name's own bytes
// (0xDC80..0xDCFF, and 0xDC5C for '\\') become those bytes again, any other
// lone surrogate U+FFFD.
inline std::string Utf8Of(const uint16_t* text)
{
    std::string out;
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t c = text[i];
        if ((c >= 0xDC80 && c <= 0xDCFF) || c == 0xDC5C) {
            out += c == 0xDC5C ? '\\' : static_cast<char>(c - 0xDC00);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// UTF-8 into a UTF-16 field of `capacity` units, terminated and cut at a
// whole character. Each malformed sequence (bad lead, missing continuation,
// overlong form, surrogate, beyond U+10FFFF) becomes one U+FFFD and the
// byte after it is read afresh.
inline void PutUtf16(std::string_view text, uint16_t* field, size_t capacity)
{
    size_t out = 0;
    auto room = [&](size_t units) { return out + units < capacity; };
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int extra = b < 0x80   ? 0
            : b >= 0xC2 && b <= 0xDF ? 1
            : (b >> 4) == 0xE        ? 2
            : b >= 0xF0 && b <= 0xF4 ? 3
                                     : -1;
        uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        int taken = 0;
        bool valid = extra >= 0;
        for (int k = 1; valid && k <= extra; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            taken = k;
        }
        const uint32_t least[] = { 0, 0x80, 0x800, 0x10000 };
        if (valid && (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        if (!valid) {
            if (!room(1))
                break;
            field[out++] = 0xFFFD;
            i += static_cast<size_t>(std::max(1, taken)); // a bad lead alone; a cut sequence as one
            continue;
        }
        if (c >= 0x10000) {
            if (!room(2))
                break;
            field[out++] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
            field[out++] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            if (!room(1))
                break;
            field[out++] = static_cast<uint16_t>(c);
        }
        i += static_cast<size_t>(extra) + 1;
    }
    if (capacity > 0)
        field[std::min(out, capacity - 1)] = 0;
}

// The number a text starts with ("2019-05-01" 2019, "3/12" 3); 0 for none.
inline uint32_t LeadingNumber(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && text[at] == ' ')
        ++at;
    uint32_t value = 0;
    const auto result = std::from_chars(text.data() + at, text.data() + text.size(), value);
    return result.ec == std::errc {} ? value : 0;
}

inline bool NameIs(std::string_view name, const char* wanted)
{
    const size_t n = std::strlen(wanted);
    if (name.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != wanted[i])
            return false;
    return true;
}

inline bool AnyTag(const TolvoPluginTrackTags& tags)
{
    return tags.title[0] != 0 || tags.artist[0] != 0 || tags.album[0] != 0 || tags.genre[0] != 0 || tags.comment[0] != 0
        || tags.year != 0 || tags.trackNumber != 0;
}

// One "NAME=value" comment into the record; the first of each name counts.
inline void TakeVorbisComment(std::string_view comment, TolvoPluginTrackTags& tags)
{
    const size_t equals = comment.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view name = comment.substr(0, equals);
    const std::string_view value = comment.substr(equals + 1);
    struct Text {
        const char* name;
        uint16_t* field;
    };
    const Text texts[] = { { "TITLE", tags.title }, { "ARTIST", tags.artist }, { "ALBUM", tags.album },
        { "GENRE", tags.genre }, { "COMMENT", tags.comment }, { "DESCRIPTION", tags.comment } };
    for (const Text& text : texts) {
        if (text.field[0] == 0 && NameIs(name, text.name)) {
            PutUtf16(value, text.field, TOLVO_PLUGIN_TAG_UNITS);
            return;
        }
    }
    if (tags.year == 0 && (NameIs(name, "DATE") || NameIs(name, "YEAR")))
        tags.year = LeadingNumber(value);
    else if (tags.trackNumber == 0 && NameIs(name, "TRACKNUMBER"))
        tags.trackNumber = LeadingNumber(value);
}

// The first three texts of the full record into the short one.
inline void ShortTags(const TolvoPluginTrackTags& from, TolvoPluginTags& to)
{
    std::copy(std::begin(from.title), std::end(from.title), to.title);
    std::copy(std::begin(from.artist), std::end(from.artist), to.artist);
    std::copy(std::begin(from.album), std::end(from.album), to.album);
}

// A ReplayGain text ("-6.48 dB", "0.98"): the number it starts with, with a
// '.' as the decimal point whatever the locale.
inline bool ReplayGainNumber(std::string_view text, double& value)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc {} && std::isfinite(value);
}

// A REPLAYGAIN_* comment into the gain record.
inline void TakeReplayGainComment(std::string_view comment, TolvoPluginGain& gain)
{
    const size_t equals = comment.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view name = comment.substr(0, equals);
    double value = 0;
    if (!ReplayGainNumber(comment.substr(equals + 1), value))
        return;
    struct Field {
        const char* name;
        uint32_t bit;
        double TolvoPluginGain::*value;
    };
    constexpr Field fields[] = { { "REPLAYGAIN_TRACK_GAIN", TOLVO_GAIN_TRACK, &TolvoPluginGain::trackGainDb },
        { "REPLAYGAIN_TRACK_PEAK", TOLVO_GAIN_TRACK_PEAK, &TolvoPluginGain::trackPeak },
        { "REPLAYGAIN_ALBUM_GAIN", TOLVO_GAIN_ALBUM, &TolvoPluginGain::albumGainDb },
        { "REPLAYGAIN_ALBUM_PEAK", TOLVO_GAIN_ALBUM_PEAK, &TolvoPluginGain::albumPeak } };
    for (const Field& field : fields) {
        if ((gain.present & field.bit) == 0 && NameIs(name, field.name)) {
            gain.*field.value = value;
            gain.present |= field.bit;
        }
    }
}

// The first bytes of a file; fewer when it is shorter, none when it cannot
// be read.
inline std::string FileHead(const std::string& path, size_t bytes)
{
    std::string head(bytes, '\0');
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return {};
    head.resize(std::fread(head.data(), 1, bytes, in));
    std::fclose(in);
    return head;
}

// The stream a plug-in decodes, one at a time: its OpenStream, DecodeStream
// and CloseStream. `Stream` opens on the first bytes (`Open`, filling the
// format) and decodes what arrives into the buffer (`Decode`); both answer
// false when the stream cannot be played on. The calls come from the decode
// thread and from teardown, so the slot is behind a mutex.
template <typename Stream> class StreamSlot {
public:
    static int32_t Open(const uint8_t* bytes, uint32_t count, TolvoPluginFormat* format)
    {
        if (bytes == nullptr || format == nullptr)
            return 0;
        auto opened = std::make_unique<Stream>();
        if (!opened->Open(bytes, count, *format))
            return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        stream_ = std::move(opened);
        return 1;
    }

    static int32_t Decode(const uint8_t* input, uint32_t count, uint32_t* consumed, TolvoPluginBuffer* output)
    {
        if (consumed != nullptr)
            *consumed = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stream_ == nullptr || consumed == nullptr || output == nullptr)
            return TOLVO_DECODE_ERROR;
        output->recorded = 0;
        // The stream keeps what it is given until it is decoded (it arrives
        // in real time, and one call fills at most a buffer's room).
        *consumed = count;
        return stream_->Decode(input, count, *output) ? TOLVO_DECODE_MORE : TOLVO_DECODE_ERROR;
    }

    static void Close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stream_.reset();
    }

private:
    static inline std::mutex mutex_;
    static inline std::unique_ptr<Stream> stream_;
};

inline void Unused() {}
inline void NoEqualizer(const int32_t*) {}

} // namespace tolvo::plugin
