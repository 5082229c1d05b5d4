/*
 * Reads a file through a lock shared by all calls on one reader, and lets tests cap how many bytes
 * a single read may return. Caps live in a process-wide table keyed by path; a reader looks its
 * path up when it opens and keeps that plan until it is closed or reopened.
 */
#include "sources/FileReader.h"

#include "platform/Types.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace tolvo {

// Shared by the table and the readers that opened the path. maxBytes is set before the plan is
// published and not changed after, so it is read without a lock; the counter is atomic because
// several readers may add to it.
struct FileReader::ShortReads {
    uint32_t maxBytes = 0;
    std::atomic<uint64_t> shortened { 0 };
};

namespace {

struct ShortReadRules {
    std::mutex mutex;
    std::map<std::u16string, std::shared_ptr<FileReader::ShortReads>, std::less<>> byPath;
    std::atomic<bool> any { false }; // spares every Open the lock while no test asks
};

ShortReadRules& Rules()
{
    static ShortReadRules rules;
    return rules;
}

std::shared_ptr<FileReader::ShortReads> ShortReadsFor(std::u16string_view path)
{
    ShortReadRules& rules = Rules();
    if (!rules.any.load(std::memory_order_acquire))
        return nullptr;
    std::lock_guard lock(rules.mutex);
    const auto found = rules.byPath.find(path);
    return found != rules.byPath.end() ? found->second : nullptr;
}

} // namespace

void InjectShortReads(std::u16string_view devicePath, uint32_t maxBytes)
{
    ShortReadRules& rules = Rules();
    std::lock_guard lock(rules.mutex);
    if (maxBytes == 0) {
        if (const auto found = rules.byPath.find(devicePath); found != rules.byPath.end())
            rules.byPath.erase(found);
    } else {
        // A new plan starts its count at 0. Readers already open keep the old one, so a change
        // takes effect at their next Open.
        auto plan = std::make_shared<FileReader::ShortReads>();
        plan->maxBytes = maxBytes;
        rules.byPath.insert_or_assign(std::u16string(devicePath), std::move(plan));
    }
    rules.any.store(!rules.byPath.empty(), std::memory_order_release);
}

uint64_t ShortenedReads(std::u16string_view devicePath)
{
    const std::shared_ptr<FileReader::ShortReads> plan = ShortReadsFor(devicePath);
    return plan ? plan->shortened.load() : 0;
}

FileReader::~FileReader() { Close(); }

bool FileReader::Open(const char16_t* path)
{
    LockGuard guard(lock_);
    shortReads_.reset();
    // The null test comes first because building a string_view from a null pointer is undefined.
    if (path == nullptr || !file_.Open(std::u16string_view(path)))
        return false;
    shortReads_ = ShortReadsFor(path);
    return true;
}

void FileReader::Close()
{
    LockGuard guard(lock_);
    file_.Close();
    shortReads_.reset();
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
    if (shortReads_ && count > shortReads_->maxBytes) {
        count = shortReads_->maxBytes;
        shortReads_->shortened.fetch_add(1, std::memory_order_relaxed);
    }
    return file_.Read(destination, count, bytesRead);
}

bool FileReader::ReadFull(void* destination, uint32_t count, uint32_t& bytesRead)
{
    LockGuard guard(lock_);
    bytesRead = 0;
    auto* bytes = static_cast<uint8_t*>(destination);
    for (;;) {
        uint32_t got = 0;
        // Read takes lock_ again on this thread, so the lock has to be recursive. With a cap of 4,
        // a count of 10 arrives as 4, 4 and 2, and two of those reads count as shortened.
        const bool read = Read(bytes + bytesRead, count - bytesRead, got);
        bytesRead += got;
        if (!read)
            return false;
        // The end of the file is a success with bytesRead below count, so callers must compare the
        // two.
        if (got == 0 || bytesRead == count)
            return true;
    }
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
