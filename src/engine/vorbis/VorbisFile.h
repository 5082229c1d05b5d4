#pragma once
// VorbisFile: Tremor's file-level state (OggVorbis_File) over one of our
// files, opened by device path or over a FileReader opened elsewhere (a
// format probe's). Tremor reads the file through our read, seek and tell
// functions; a file opened by path belongs to this object and is closed
// exactly once, after Tremor's state has been cleared.
//
// Tremor sees the file only up to the end of its Ogg data: bytes after the
// last page (a tag, junk, a cut download) are not shown to it, so opening
// takes time bounded by the audio, not by what follows it.
//
// Not movable: Tremor keeps a pointer to the source. One thread at a time.

#include <cstdint>
#include <memory>
#include <string_view>

#include <tremor/ivorbisfile.h>

#include "sources/FileReader.h"

namespace tolvo {

// Where the Ogg data of the open `reader` ends: the end of the file when its
// last bytes close a page, else the end of the last page of the run of pages
// that begins at the file's first page (gaps of junk up to 64 KiB between
// pages are passed over). The reader's position is left anywhere.
int64_t OggDataEnd(FileReader& reader);

class VorbisFile {
public:
    VorbisFile() = default;
    ~VorbisFile() { Close(); }
    VorbisFile(const VorbisFile&) = delete;
    VorbisFile& operator=(const VorbisFile&) = delete;

    // Full open: every link of the file is known afterwards (lengths, seeking).
    // False, leaving it closed, when the file cannot be opened or is not Ogg
    // Vorbis. An open file is closed first.
    bool Open(std::u16string_view devicePath);
    // Test open: only the first link's headers are read. Enough to tell
    // whether the file is Ogg Vorbis; nothing else may be asked of it.
    bool Test(std::u16string_view devicePath);
    // The same over a reader opened elsewhere, read from its start; the
    // reader must stay open while this is.
    bool Open(FileReader& reader);
    bool Test(FileReader& reader);
    void Close();
    bool IsOpen() const { return open_; }

    // Tremor's state; only while open.
    OggVorbis_File* Handle() { return &state_; }

    // What Tremor reads through; public for the read, seek and tell callbacks.
    // Tremor reads a kilobyte at a time: the reads are served from a buffer
    // that is filled ReadAheadBytes at once, and Tremor's seeks and tells only
    // move `position`, so most of its calls cost no system call.
    struct Source {
        static constexpr uint32_t ReadAheadBytes = 16 * 1024;

        FileReader* reader = nullptr;
        int64_t end = 0; // end of the Ogg data; reads and SEEK_END stop here
        int64_t position = 0; // where Tremor reads next
        std::unique_ptr<uint8_t[]> buffer; // ReadAheadBytes
        int64_t bufferStart = 0; // the file offset of buffer[0]
        uint32_t buffered = 0; // bytes of the file in buffer
    };

private:
    bool OpenFrom(FileReader& reader, bool testOnly);

    FileReader own_; // the file opened by path
    Source source_;
    OggVorbis_File state_ {};
    bool open_ = false;
};

} // namespace tolvo
