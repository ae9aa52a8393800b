// GrowArray: the compiler's growable array of 32-bit words (pointers or integers) in an arena.
//
// Invariants: count <= capacity; capacity only grows, by doubling; elements from count to
// capacity - 1 are zero (the arena hands out zeroed memory, and removals clear what they vacate).
#pragma once

#include <cassert>
#include <cstdint>

#include "sc/support/arena.h"

class GrowArray : public ArenaObject {
public:
    using Word = uintptr_t;
    // Sort order: compare(a, b) > 0 puts a after b.
    using Compare = int (*)(Word a, Word b);

    // Data for `capacity` elements comes from the arena.
    GrowArray(Arena* arena, uint32_t capacity)
        : capacity_(capacity), count_(0), data_(nullptr), arena_(arena) {
        assert(capacity <= 0x3FFFFFFFu && "GrowArray capacity too large");
        data_ = static_cast<Word*>(arena->Alloc(capacity * sizeof(Word)));
    }

    // Starts on `capacity` zeroed elements of the owner's own storage, which lives as long as the
    // array: a growth moves the elements to the arena and leaves the storage unused (giving it back
    // is a no-op, as it is no allocation of its own).
    GrowArray(Arena* arena, uint32_t capacity, Word* storage)
        : capacity_(capacity), count_(0), data_(storage), arena_(arena) {}

    uint32_t Capacity() const { return capacity_; }
    uint32_t Count() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }
    Arena* GetArena() const { return arena_; }
    Word* Data() { return data_; }
    const Word* Data() const { return data_; }

    // Element i, which must be below the count (reading never grows the array).
    Word At(uint32_t i) const {
        assert(i < count_ && "GrowArray read past its count");
        return data_[i];
    }
    template <class T> T* PtrAt(uint32_t i) const { return reinterpret_cast<T*>(At(i)); }

    // Address of element i; grows the array when i is not below the capacity, and when i is at or
    // past the count zeroes the elements from the count to i and makes the count i + 1.
    Word* Slot(uint32_t i) {
        if (i >= capacity_) return Grow(i);
        if (i >= count_) {
            for (uint32_t k = count_; k <= i; ++k) data_[k] = 0;
            count_ = i + 1;
        }
        return &data_[i];
    }
    // Doubles the capacity until it exceeds i, moving the elements to a new arena block; raises the
    // count to i + 1 when smaller; returns the address of element i.
    Word* Grow(uint32_t i);
    // Makes room at i (count becomes max(count, i) + 1), moving elements from i up; element i is zero.
    Word* InsertAt(uint32_t i);
    // Removes element i when it is below the count, moving the rest down.
    void RemoveAt(uint32_t i);
    // Removes the first element equal to v; true when one was removed.
    bool RemoveValue(Word v);
    // Shell sort, ascending by compare.
    void Sort(Compare compare);

    // Appends v (the count grows by one).
    void Push(Word v) { *Slot(count_) = v; }
    // Removes and returns the last element, leaving its slot zero (as RemoveAt does). The array
    // must not be empty.
    Word PopBack() {
        assert(count_ > 0 && "pop from an empty GrowArray");
        const Word v = data_[--count_];
        data_[count_] = 0;
        return v;
    }
    // Empties the array in place, its slots left zero (the capacity stays).
    void Clear() {
        for (uint32_t k = 0; k < count_; ++k) data_[k] = 0;
        count_ = 0;
    }
    // Gives the data block back to the arena (taken back only when it is the latest allocation) and
    // empties the array; used where an owner releases its arrays.
    void ReleaseData();

private:
    uint32_t capacity_;
    uint32_t count_;
    Word* data_;
    Arena* arena_;
};
static_assert(sizeof(GrowArray::Word) == 4, "GrowArray elements are 32-bit words");
static_assert(sizeof(GrowArray) == 16, "GrowArray record is four words");

// Address of the last element; null when the array is empty.
inline GrowArray::Word* scArrayBack(GrowArray* a) { return a->IsEmpty() ? nullptr : a->Data() + a->Count() - 1; }
// The last element, removed from the array. The array must not be empty.
inline GrowArray::Word scArrayPop(GrowArray* a) { return a->PopBack(); }
