/*
 * Grows an array of pointers by one realloc per append and frees it when the last element goes, so
 * items_ is null exactly while count_ is 0.
 */
#include "platform/PointerList.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace tolvo {

int32_t PointerList::Append(void* item)
{
    if (count_ == std::numeric_limits<int32_t>::max())
        return -1;
    // realloc leaves the old block valid when it fails, so items_ is overwritten only after the
    // check.
    auto* grown = static_cast<void**>(std::realloc(items_, (static_cast<size_t>(count_) + 1) * sizeof(void*)));
    if (!grown)
        return -1;
    items_ = grown;
    items_[count_] = item;
    return count_++;
}

void* PointerList::RemoveAt(int32_t index)
{
    if (index < 0 || index >= count_)
        return nullptr;
    void* removed = items_[index];
    // Removing index 1 of 4 moves 4 - 1 - 1 = 2 pointers down.
    std::memmove(items_ + index, items_ + index + 1, static_cast<size_t>(count_ - index - 1) * sizeof(void*));
    if (--count_ == 0)
        Clear();
    return removed;
}

void* PointerList::GetAt(int32_t index) const
{
    if (index < 0 || index >= count_)
        return nullptr;
    return items_[index];
}

void PointerList::Clear()
{
    std::free(items_);
    items_ = nullptr;
    count_ = 0;
}

} // namespace tolvo
