#pragma once
// Hand-built ID3 tags for tests: frames of each version's layout, tags with
// chosen flags or a declared size that differs from what follows, text bodies
// in each encoding, unsynchronisation, and ID3v1 tags.

#include <cstdint>
#include <string>
#include <vector>

namespace tolvo::id3test {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An ID3v2 text body in Windows-1252 (encoding byte 0).
inline Bytes Latin(const std::string& text) { return Bytes { 0 } + Ascii(text); }

// An ID3v2 text body in UTF-16 LE with byte-order mark.
inline Bytes Utf16(const std::u16string& text)
{
    Bytes body { 1, 0xFF, 0xFE };
    for (char16_t unit : text) {
        body.push_back(static_cast<uint8_t>(unit & 0xFF));
        body.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return body;
}

inline Bytes Syncsafe(uint32_t value)
{
    return { static_cast<uint8_t>(value >> 21 & 0x7F), static_cast<uint8_t>(value >> 14 & 0x7F),
        static_cast<uint8_t>(value >> 7 & 0x7F), static_cast<uint8_t>(value & 0x7F) };
}

inline Bytes BigEndian(uint32_t value, int bytes)
{
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

inline Bytes Frame2(const char* id, const Bytes& body)
{
    return Ascii(id) + BigEndian(static_cast<uint32_t>(body.size()), 3) + body;
}

inline Bytes Frame3(const char* id, const Bytes& body, uint8_t format = 0)
{
    return Ascii(id) + BigEndian(static_cast<uint32_t>(body.size()), 4) + Bytes { 0, format } + body;
}

inline Bytes Frame4(const char* id, const Bytes& body, uint8_t format = 0)
{
    return Ascii(id) + Syncsafe(static_cast<uint32_t>(body.size())) + Bytes { 0, format } + body;
}

inline Bytes Tag(uint8_t major, const Bytes& body, uint8_t flags = 0)
{
    return Ascii("ID3") + Bytes { major, 0, flags } + Syncsafe(static_cast<uint32_t>(body.size())) + body;
}

inline Bytes TagDeclaring(uint8_t major, uint32_t declared, const Bytes& body)
{
    return Ascii("ID3") + Bytes { major, 0, 0 } + Syncsafe(declared) + body;
}

// Inserts a zero after every 0xFF (more than the minimum the format needs;
// a reader must remove exactly these).
inline Bytes Unsynchronise(const Bytes& data)
{
    Bytes out;
    for (uint8_t byte : data) {
        out.push_back(byte);
        if (byte == 0xFF)
            out.push_back(0);
    }
    return out;
}

// An ID3v1.1 tag with `track`, or with track -1 an ID3v1.0 tag whose comment
// fills all 30 bytes.
inline Bytes Id3v1(
    const std::string& title, const std::string& artist, const std::string& album, const std::string& year, int track)
{
    Bytes tag = Ascii("TAG");
    auto field = [&tag](const std::string& text, size_t width, char fill) {
        std::string padded = text.substr(0, width);
        padded.resize(width, fill);
        tag = tag + Ascii(padded);
    };
    field(title, 30, ' ');
    field(artist, 30, ' ');
    field(album, 30, '\0');
    field(year, 4, '\0');
    if (track < 0) {
        field("a comment of thirty characters", 30, 'x');
    } else {
        field("comment", 28, '\0');
        tag = tag + Bytes { 0, static_cast<uint8_t>(track) };
    }
    return tag + Bytes { 17 };
}

} // namespace tolvo::id3test
