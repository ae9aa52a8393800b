/*
 * Pointer storage is resized by allocating, copying and freeing, and appending goes through that
 * same resize when full.
 */
#include "gsl/grow_arrays.h"

bool gslPtrArrayGrow(uint32_t n, gslPtrArray* array) {
    if (n == array->capacity) return true;
    void** fresh = static_cast<void**>(gslHeapAllocArray(n, sizeof(void*)));
    if (!fresh) return false;
    // Shrinking from 30 slots to 20 copies 20 pointers and drops the rest.
    const uint32_t kept = n < array->capacity ? n : array->capacity;
    if (kept) std::memcpy(static_cast<void*>(fresh), array->items, kept * sizeof(void*));
    gslHeapFree(array->items);
    array->items = fresh;
    array->capacity = array->capacityCopy = n;
    return true;
}

void gslPtrArrayFree(gslPtrArray* array) {
    if (array->capacity) gslHeapFree(array->items);
    array->items = nullptr;
    array->capacity = array->capacityCopy = 0;
}

bool gslPtrArrayAppend(gslPtrArray* array, uint32_t* count, void* item) {
    if (*count >= array->capacity) {
        // Without the bound the sum could wrap to a small size, shrinking the array before the
        // store below.
        if (*count > UINT32_MAX - 10 || !gslPtrArrayGrow(*count + 10, array)) return false;
    }
    array->items[*count] = item;
    ++*count;
    return true;
}
