#pragma once
// The table of built-in formats: one row a format, in the one order in which
// a path is offered to them. The same order decides opening (Player::Open),
// probing (Player::IsPlayable) and reading the tags of a file that is not
// open (Player::ReadFileTags), so the three always agree about which format
// a file is.
//
// Adding a format:
//   1. Put its code in a folder of its own beside mp3/ and vorbis/ (wav/,
//      plugin/, stream/ ...); the engine's build picks the folder up.
//   2. Implement SourceDecoder (engine/SourceDecoder.h) for it: open, seek,
//      Produce (PCM into the space the decode loop gives) with its
//      MinimumSpace, rewind, close, and Begin/End when it needs a decoder
//      instance per playback. No lock, no thread: the one decode loop
//      handles both. A source that arrives over a network says Waiting
//      while its input is on its way and waits in AwaitInput and Refill,
//      as stream/ does. A read of the FileReader may be short before the
//      end: decode what it gives and read again; ReadFull a whole header.
//      Give the format a row in the table test (tests/engine/
//      decode_loop_test.cpp): it is decoded in spaces of every size, with
//      its file read whole and a byte at a time, and with seeks.
//   3. Write its probe on a FormatProbe: decide from Head() (the file's
//      first bytes) and, when that is not enough, read on through Reader()
//      (the file is opened once for all probes; seek where you need). The
//      probe must accept exactly what Open accepts.
//   4. Write its tag reader for files that are not open (it decides by
//      itself whether the file is of its format), and OpenedTags when the
//      open item's tags are not read from the path by the ID3 reader.
//   5. Add one row to the table in Formats.cpp, at its place in the order,
//      with the file name extensions the music library lists it by.
// Nothing else in the Player or the decode thread names a format.

#include "engine/SourceDecoder.h"
#include "metadata/TrackInfo.h"
#include "sources/FileReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo {

// One file opened for every format's probe, with its first bytes read.
class FormatProbe {
public:
    static constexpr size_t HeadBytes = 4096;

    // Opens the file at a device path and reads up to HeadBytes from it.
    explicit FormatProbe(const char16_t* path);
    FormatProbe(const FormatProbe&) = delete;
    FormatProbe& operator=(const FormatProbe&) = delete;

    // False when the file cannot be opened or read (every probe then says no).
    bool IsOpen() const { return open_; }
    const uint8_t* Head() const { return head_; }
    size_t HeadLength() const { return headLength_; }
    // The open file, for probes that need more than the head. Its position
    // is wherever the last probe left it.
    FileReader& Reader() { return reader_; }
    const char16_t* Path() const { return path_; }

private:
    FileReader reader_;
    const char16_t* path_;
    uint8_t head_[HeadBytes];
    size_t headLength_ = 0;
    bool open_ = false;
};

// Results of FormatEntry::readTags.
inline constexpr int NotThisFormat = -1;
inline constexpr int NoTags = 0;
inline constexpr int TagsRead = 1;

struct FormatEntry {
    SourceKind kind;
    // True when the format's Open would accept the file.
    bool (*probe)(FormatProbe& file);
    // The format's side of an item, one per Player; null when out of memory.
    std::unique_ptr<SourceDecoder> (*create)();
    // Tags of a file that need not be open anywhere, when it is of this
    // format: TagsRead, NoTags, or NotThisFormat (the next row is asked).
    int (*readTags)(FormatProbe& file, TrackInfo& info);
    // The file name extensions of the format, lower case without the dot,
    // separated by spaces ("mp3 mp2"); the plug-ins' row names none of its
    // own (each plug-in declares its own).
    const char* extensions;
};

// The built-in formats in their order.
std::span<const FormatEntry> BuiltInFormats();

// The file name extensions of everything the engine plays: the built-in
// formats' and those the program's plug-ins declare; lower case, without
// the dot, each once. Fixed for the life of the process (any thread).
const std::vector<std::u16string>& PlayableExtensions();
// The length (dot included) of the playable extension that ends `name`,
// compared without regard to ASCII case; 0 when it ends in none. The name
// may be the extension alone (".mp3").
size_t PlayableExtensionLength(std::u16string_view name);

// The picture embedded in the file at a device path, for cover art: the
// one a plug-in finds (FLAC, Opus, M4A ...), else an ID3v2 tag's or an Ogg
// Vorbis stream's (metadata/EmbeddedPicture.h). False when it has none.
bool ReadFilePicture(const char16_t* devicePath, std::vector<uint8_t>& picture);

} // namespace tolvo
