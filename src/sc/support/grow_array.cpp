/*
 * Grows, shifts and sorts an array of words held in an arena block. Growth moves the elements to a
 * new block, so an address got from Slot or Data must not be kept across a call that can grow the
 * array. InsertAt and Grow count on the slots past the count being zero, which is why removals
 * clear the slot they vacate.
 */
#include "sc/support/grow_array.h"

#include <cstring>

GrowArray::Word* GrowArray::Grow(uint32_t i) {
    assert(i < 0x3FFFFFFFu && "GrowArray index too large");
    // An array made with capacity 0 would never double past i.
    uint32_t capacity = capacity_ ? capacity_ : 1;
    while (capacity <= i) capacity *= 2;
    if (capacity != capacity_) {
        Word* data = static_cast<Word*>(arena_->Alloc(capacity * sizeof(Word)));
        if (count_) std::memcpy(data, data_, count_ * sizeof(Word));
        // An empty block (capacity 0) has the address of the block just made: never give it back.
        if (capacity_) arena_->Free(data_);
        data_ = data;
        capacity_ = capacity;
    }
    if (count_ < i + 1) count_ = i + 1;
    return &data_[i];
}

GrowArray::Word* GrowArray::InsertAt(uint32_t i) {
    uint32_t old = count_;
    // With 3 elements, i = 1 gives a count of 4, while i = 5 gives 6 and leaves elements 3 and 4
    // zero.
    uint32_t count = (old > i ? old : i) + 1;
    // Grow raises count_ itself, so the shift below must use the saved old count.
    if (count > capacity_) Grow(count - 1);
    if (i < old) std::memmove(&data_[i + 1], &data_[i], (old - i) * sizeof(Word));
    data_[i] = 0;
    count_ = count;
    return &data_[i];
}

void GrowArray::RemoveAt(uint32_t i) {
    if (i >= count_) return;
    std::memmove(&data_[i], &data_[i + 1], (count_ - i - 1) * sizeof(Word));
    data_[--count_] = 0;
}

bool GrowArray::RemoveValue(Word v) {
    for (uint32_t i = 0; i < count_; ++i) {
        if (data_[i] == v) {
            RemoveAt(i);
            return true;
        }
    }
    return false;
}

void GrowArray::Sort(Compare compare) {
    int32_t n = static_cast<int32_t>(count_);
    int32_t h = 1;
    while (h < n) h = 3 * h + 1;
    // For 10 elements h climbs 1, 4, 13, and the passes use gaps 4 and 1. With 0 or 1 elements h /
    // 3 is 0 and no pass runs. Equal elements may change their relative order.
    for (h /= 3; h >= 1; h /= 3) {
        for (int32_t i = 0; i + h < n; ++i) {
            Word t = data_[i + h];
            int32_t j = i;
            // j is signed because it drops below 0 when t belongs at the front of its chain.
            while (j >= 0 && compare(data_[j], t) > 0) {
                data_[j + h] = data_[j];
                j -= h;
            }
            data_[j + h] = t;
        }
    }
}

void GrowArray::ReleaseData() {
    // An empty block may share its address with a later allocation.
    if (capacity_) arena_->Free(data_);
    data_ = nullptr;
    capacity_ = 0;
    count_ = 0;
}

