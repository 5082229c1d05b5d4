#pragma once
// A growable array of untyped pointers: a pointer to the element array and a
// signed 32-bit count, both zero when empty. Appending grows the array by
// exactly one element; removing the last element frees the array.
// Not locked: one thread at a time, or under the owner's lock.

#include <cstdint>

namespace tolvo {

class PointerList {
public:
    PointerList() = default;
    PointerList(const PointerList&) = delete;
    PointerList& operator=(const PointerList&) = delete;
    ~PointerList() { Clear(); }

    // Returns the new element's index, or -1 when memory runs out (nothing changes).
    int32_t Append(void* item);
    // Removes and returns the element at index (the tail moves down); null when out of range.
    void* RemoveAt(int32_t index);
    // The element at index, or null outside 0 .. Count() - 1.
    void* GetAt(int32_t index) const;
    int32_t Count() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }
    // Frees the array; the pointed-to items are the caller's.
    void Clear();

private:
    void** items_ = nullptr;
    int32_t count_ = 0;
};

} // namespace tolvo
