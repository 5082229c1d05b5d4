#pragma once
// The ICY extension of HTTP as internet radio servers speak it: the station
// headers of the response, and the metadata blocks the server interleaves
// with the audio when the client asks for them ("Icy-MetaData:1").
//
// Every `metaint` audio bytes the server sends one length byte k and 16 * k
// bytes of metadata text ("StreamTitle='...';StreamUrl='...';"), so a block
// is at most 16 * 255 + 1 bytes including its length byte. A block of length
// byte 0 carries nothing and leaves the last block in force.
//
// Pure parsing, no I/O and no locks: the stream client calls it on its
// receiver thread and guards what it keeps.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolvo {

// The longest legal metadata block, length byte included.
inline constexpr size_t MaxMetadataBlock = 16 * 255 + 1;
// Text fields hold 259 units and a terminator.
inline constexpr size_t StationTextLimit = 260;

// The station texts and the metadata interval of one response header.
struct IcyHeaders {
    std::u16string name; // "icy-name" or "ice-name"
    std::u16string genre; // "icy-genre" or "ice-genre"
    std::u16string url; // "icy-url" or "ice-url"
    bool icyServer = false; // any of the six station headers was present
    uint32_t metaint = 0; // 1 .. 2^31 - 1, or 0 for no in-band metadata
};

// Reads the station headers from the header text of one response (the status
// line through the blank line; `length` bytes, need not be terminated).
// Names are matched anywhere in the text with exact case, the "ice-" names
// after the "icy-" ones; a value runs to the end of its line, at most 256
// bytes, leading spaces skipped.
IcyHeaders ParseIcyHeaders(const char* text, size_t length);

// The value of "icy-metaint:": decimal digits after optional spaces, within
// 1 .. 2^31 - 1. Anything else (no digits, a sign, 0, a larger number) is 0.
uint32_t ParseMetaInt(const char* value, size_t length);

// 8-bit text from the network as UTF-16: valid UTF-8 that is not plain ASCII
// is decoded as UTF-8 (characters beyond U+FFFF as surrogate pairs), anything
// else is Windows-1252. At most limit - 1 units are kept.
std::u16string NetworkTextToWide(const char* text, size_t length, size_t limit = StationTextLimit);

// The stream title of a complete metadata block (`block` from its length byte
// on, `length` bytes): the text 13 bytes after "StreamTitle=" (the length of
// "StreamTitle='"). A quoted title runs to the "';" that closes it (one
// followed by the end or by the next "Key="; a "';" or ';' inside is
// text); an unquoted one to the next ';', a quote just before it dropped.
// HTML character references in it ("&#381;", "&#x17D;", "&amp;") are
// decoded; at most 259 units are kept. False, with `title` untouched, when
// the block is incomplete or has no "StreamTitle=" or no ';' after the start.
bool ExtractStreamTitle(const uint8_t* block, size_t length, std::u16string& title);

// Decodes the numeric character references of HTML ("&#381;", "&#x17D;")
// and the named ones a title uses (&amp; &lt; &gt; &quot; &apos; &nbsp;).
// Anything else, a reference to no character or to a surrogate among them,
// stays as written.
std::u16string DecodeCharacterReferences(std::u16string_view text);

// Removes the metadata blocks from a stream of received pieces. It is told
// the interval once per connection and then sees every received piece in
// order, whatever their sizes; blocks may be split across any number of
// pieces.
class IcyStripper {
public:
    // Called with each complete block of length byte 1..255 (from its length
    // byte on); zero-length blocks are not reported.
    using BlockHandler = std::function<void(const uint8_t* block, size_t length)>;

    // `metaint` 0: nothing is ever removed.
    void Reset(uint32_t metaint);
    void SetBlockHandler(BlockHandler handler) { onBlock_ = std::move(handler); }

    // Removes the metadata bytes of `data` in place and returns how many audio
    // bytes remain, moved together at its front in their order.
    size_t Strip(uint8_t* data, size_t length);

    uint32_t Interval() const { return interval_; }
    // Inside the block handler: the audio bytes the current Strip call has
    // kept before the block (where the block stood in the audio).
    size_t KeptBeforeBlock() const { return kept_; }

private:
    uint32_t interval_ = 0;
    // > 0: audio bytes left before the next length byte; 0: the next byte is
    // a length byte; < 0: metadata bytes still to be collected (negated).
    int64_t counter_ = 0;
    uint8_t block_[MaxMetadataBlock] = {};
    size_t blockLength_ = 0;
    size_t kept_ = 0; // audio bytes kept so far by the current Strip call
    BlockHandler onBlock_;
};

} // namespace tolvo
