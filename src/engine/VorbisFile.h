#pragma once
// VorbisFile: Tremor's file-level state (OggVorbis_File) over one of our
// files, opened by device path. Tremor reads the file through our read, seek
// and tell functions; the file itself belongs to this object and is closed
// exactly once, after Tremor's state has been cleared.
//
// Not movable: Tremor keeps a pointer to the file. One thread at a time.

#include <string_view>

#include <tremor/ivorbisfile.h>

#include "platform/File.h"

namespace tolvo {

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
    void Close();
    bool IsOpen() const { return open_; }

    // Tremor's state; only while open.
    OggVorbis_File* Handle() { return &state_; }

private:
    bool OpenWith(std::u16string_view devicePath, bool testOnly);

    File file_;
    OggVorbis_File state_ {};
    bool open_ = false;
};

} // namespace tolvo
