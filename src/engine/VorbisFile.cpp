#include "engine/VorbisFile.h"

#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/Types.h"

namespace tolvo {

namespace {

// Tremor tells a read error from the end of the file by errno after a read of
// 0 bytes, so these set errno either way.
size_t ReadCallback(void* buffer, size_t size, size_t count, void* source)
{
    auto* file = static_cast<File*>(source);
    if (size == 0 || count == 0) {
        errno = 0;
        return 0;
    }
    size_t wanted = (count > std::numeric_limits<uint32_t>::max() / size)
        ? std::numeric_limits<uint32_t>::max() / size * size
        : size * count;
    uint32_t got = 0;
    if (!file->Read(buffer, static_cast<uint32_t>(wanted), got)) {
        errno = GetLastError() != 0 ? static_cast<int>(GetLastError()) : EIO;
        return got / size;
    }
    errno = 0;
    return got / size;
}

int SeekCallback(void* source, ogg_int64_t offset, int whence)
{
    auto* file = static_cast<File*>(source);
    File::Origin origin = File::Origin::Begin;
    if (whence == SEEK_CUR)
        origin = File::Origin::Current;
    else if (whence == SEEK_END)
        origin = File::Origin::End;
    else if (whence != SEEK_SET)
        return -1;
    return file->Seek(offset, origin) == NoPosition ? -1 : 0;
}

// The file is closed by its owner after ov_clear, not by Tremor.
int CloseCallback(void*)
{
    return 0;
}

long TellCallback(void* source)
{
    int64_t position = static_cast<File*>(source)->Position();
    return position > std::numeric_limits<long>::max() ? -1 : static_cast<long>(position);
}

constexpr ov_callbacks FileCallbacks { ReadCallback, SeekCallback, CloseCallback, TellCallback };

} // namespace

bool VorbisFile::Open(std::u16string_view devicePath)
{
    return OpenWith(devicePath, false);
}

bool VorbisFile::Test(std::u16string_view devicePath)
{
    return OpenWith(devicePath, true);
}

bool VorbisFile::OpenWith(std::u16string_view devicePath, bool testOnly)
{
    Close();
    if (devicePath.empty() || !file_.Open(devicePath))
        return false;
    state_ = OggVorbis_File {};
    int result = testOnly ? ov_test_callbacks(&file_, &state_, nullptr, 0, FileCallbacks)
                          : ov_open_callbacks(&file_, &state_, nullptr, 0, FileCallbacks);
    if (result < 0) {
        // Tremor releases most of what it took on a failed open, not all of
        // it on every path; clearing again is harmless (the close callback
        // does nothing, the file is still ours).
        ov_clear(&state_);
        state_ = OggVorbis_File {};
        file_.Close();
        return false;
    }
    open_ = true;
    return true;
}

void VorbisFile::Close()
{
    if (open_) {
        ov_clear(&state_);
        state_ = OggVorbis_File {};
        open_ = false;
    }
    file_.Close();
}

} // namespace tolvo
