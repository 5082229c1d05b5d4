#include "sources/FileReader.h"

#include "platform/Types.h"

namespace tolvo {

FileReader::~FileReader() { Close(); }

bool FileReader::Open(const char16_t* path)
{
    LockGuard guard(lock_);
    return path != nullptr && file_.Open(std::u16string_view(path));
}

void FileReader::Close()
{
    LockGuard guard(lock_);
    file_.Close();
}

bool FileReader::IsOpen()
{
    LockGuard guard(lock_);
    return file_.IsOpen();
}

int64_t FileReader::Seek(int64_t distance, File::Origin origin)
{
    LockGuard guard(lock_);
    if (!file_.IsOpen())
        return NoPosition;
    const int64_t position = file_.Seek(distance, origin);
    return position < 0 ? NoPosition : position;
}

bool FileReader::Read(void* destination, uint32_t count, uint32_t& bytesRead)
{
    LockGuard guard(lock_);
    bytesRead = 0;
    if (!file_.IsOpen()) {
        SetLastError(0);
        return false;
    }
    return file_.Read(destination, count, bytesRead);
}

int64_t FileReader::Size()
{
    // Taken although the size is a single query: Close may run on another thread.
    LockGuard guard(lock_);
    if (!file_.IsOpen())
        return 0;
    const int64_t size = file_.Size();
    return size < 0 || size == NoPosition ? 0 : size;
}

} // namespace tolvo
