/*
 * Serves the WAV reader's bytes either from a block of memory, with the position kept here, or
 * from an open file, which keeps its own position.
 */
#include "engine/wav/ByteInput.h"

#include <algorithm>
#include <cstring>

namespace tolvo {

int32_t MemoryInput::Read(uint8_t* into, int32_t count)
{
    if (count <= 0)
        return 0;
    const auto available = static_cast<int64_t>(bytes_.size()) - position_;
    // Clamped to what is left: 5 bytes left and a count of 8 give 5, and at the end it is 0.
    const auto taken = static_cast<int32_t>(std::clamp<int64_t>(available, 0, count));
    if (taken > 0)
        std::memcpy(into, bytes_.data() + position_, static_cast<size_t>(taken));
    position_ += taken;
    return taken;
}

bool MemoryInput::SeekTo(int64_t position)
{
    if (position < 0 || position > static_cast<int64_t>(bytes_.size()))
        return false;
    position_ = position;
    return true;
}

int32_t FileReaderInput::Read(uint8_t* into, int32_t count)
{
    if (count <= 0)
        return 0;
    uint32_t read = 0;
    if (!file_.Read(into, static_cast<uint32_t>(count), read))
        return -1;
    return static_cast<int32_t>(read);
}

bool FileReaderInput::SeekTo(int64_t position)
{
    // Succeeds only when the file lands exactly on the requested offset.
    return position >= 0 && position <= file_.Size() && file_.Seek(position, File::Origin::Begin) == position;
}

int64_t FileReaderInput::Position() { return file_.Seek(0, File::Origin::Current); }

} // namespace tolvo
