// The array shapes in which the graphics-service layer keeps variable-length data: a pointer array
// whose count its owner keeps, growable arrays of fixed-size records, and arrays made once with a fixed
// count. Storage comes from gslHeapAllocArray (gsl/heap_block.h): an empty array holds the marker block,
// and a request whose size does not fit in 32 bits fails. A failed growth or creation leaves the array
// as it was (a fixed array: null items with the asked count) and answers false.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gsl/heap_block.h"
#include "hwl/mem_ref.h"

// --- Pointer array ---

// The element count is not part of the record: the owner keeps it in the u32 right after the record.
struct gslPtrArray {
    void** items;
    uint32_t capacity;
    uint32_t capacityCopy;  // kept equal to capacity
};

static_assert(sizeof(gslPtrArray) == 12, "gslPtrArray is three words, the owner's count follows it");

// Resizes to exactly n slots, keeping the first min(n, capacity) pointers; nothing when n equals the
// capacity. An owner that shrinks below its count lowers the count itself.
bool gslPtrArrayGrow(uint32_t n, gslPtrArray* array);
// Frees the slots when the capacity is non-zero and clears items and both capacity words.
void gslPtrArrayFree(gslPtrArray* array);
// Appends at *count, growing to *count + 10 slots when the array is full; *count + 1 on success.
bool gslPtrArrayAppend(gslPtrArray* array, uint32_t* count, void* item);

// --- Record arrays ---

// Records are copied as bytes when an array grows.
template <class T>
struct gslRecordArray {
    T* items;
    uint32_t count;  // records in use; the caller appends
    uint32_t capacity;
};

template <class T>
struct gslFixedArray {
    T* items;
    uint32_t count;
};

// Element initialisations of new records.
struct gslInitNone {
    template <class T>
    void operator()(T&) const {}
};
struct gslInitZero {
    template <class T>
    void operator()(T& r) const {
        std::memset(static_cast<void*>(&r), 0, sizeof(T));
    }
};

// Clears the address words of a copy location: the allocation handle, the GPU address, the byte offset
// and the two words after it. The word after the handle is left as the heap gave it.
inline void gslClearAddressWords(HwlMemRef& ref) {
    ref.allocation = 0;
    ref.base = 0;
    ref.offset = 0;
    ref.word6 = 0;
    ref.flags = 0;
}

// Nothing when the capacity already holds n records; otherwise new storage of exactly n records, each
// initialised by init, receives the count existing records and replaces the old. count is unchanged.
template <class T, class Init = gslInitNone>
bool gslRecordArrayGrow(gslRecordArray<T>* array, uint32_t n, Init init = Init{}) {
    static_assert(std::is_trivially_copyable_v<T>, "records are moved as bytes");
    assert(array->count <= array->capacity && "record array holds more records than its capacity");
    if (array->capacity >= n) return true;
    T* fresh = static_cast<T*>(gslHeapAllocArray(n, sizeof(T)));
    if (!fresh) return false;
    for (uint32_t i = 0; i < n; ++i) init(fresh[i]);
    if (array->count) std::memcpy(static_cast<void*>(fresh), array->items, size_t(array->count) * sizeof(T));
    gslHeapFree(array->items);
    array->items = fresh;
    array->capacity = n;
    return true;
}

// Frees the records (the owner has released what they point to) and empties the array.
template <class T>
void gslRecordArrayFree(gslRecordArray<T>* array) {
    gslHeapFree(array->items);
    *array = gslRecordArray<T>{};
}

// Makes n records, each initialised by init. The count is n even when the heap fails (items null then).
template <class T, class Init = gslInitNone>
bool gslFixedArrayCreate(uint32_t n, gslFixedArray<T>* out, Init init = Init{}) {
    static_assert(std::is_trivially_copyable_v<T>, "fixed-array records are plain records");
    out->count = n;
    out->items = static_cast<T*>(gslHeapAllocArray(n, sizeof(T)));
    if (!out->items) return false;
    for (uint32_t i = 0; i < n; ++i) init(out->items[i]);
    return true;
}

template <class T>
void gslFixedArrayFree(gslFixedArray<T>* array) {
    gslHeapFree(array->items);
    *array = gslFixedArray<T>{};
}

// --- Records of the adapter-settings arrays ---

template <uint32_t N>
struct gslWordRecord {
    uint32_t words[N];
};

// The settings arrays grow with the initialisation of their record layout: pairs are only copied,
// four- and six-word records start zeroed.
inline bool gslSettingRecordsGrow(gslRecordArray<gslWordRecord<2>>* array, uint32_t n) {
    return gslRecordArrayGrow(array, n, gslInitNone{});
}
inline bool gslSettingRecordsGrow(gslRecordArray<gslWordRecord<4>>* array, uint32_t n) {
    return gslRecordArrayGrow(array, n, gslInitZero{});
}
inline bool gslSettingRecordsGrow(gslRecordArray<gslWordRecord<6>>* array, uint32_t n) {
    return gslRecordArrayGrow(array, n, gslInitZero{});
}
