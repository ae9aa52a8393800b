/*
 * Stores object pointers in a growable slot array and issues handles that combine a slot number
 * with the table's id and tag. Insert fills the lowest free slot and widens the range from
 * firstUsed to endUsed, Remove narrows it again, and Lookup checks id and tag before it reads a
 * slot. Init has to run before the others. A slot emptied by Remove is handed out again under the
 * same handle value.
 */
#include "rt/handle_table.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

bool HandleTable::Init(int32_t id, int32_t limit) {
    // An id of at least 1 also keeps issued handles nonzero; id 4, tag 2 and slot 5 give
    // 0x40020005.
    assert(id > 0 && id < 16 && "table id must fit bits 28-31");
    // This also clears the tag, so an owner that needs one sets it after Init.
    std::memset(this, 0, sizeof *this);
    slots = static_cast<void**>(std::calloc(kHandleTableGrowth, sizeof(void*)));
    if (!slots) return false;
    capacity = kHandleTableGrowth;
    tableId = id;
    slotLimit = limit;
    return true;
}

void HandleTable::Destroy() {
    std::free(slots);
    slots = nullptr;
    capacity = usedCount = firstUsed = endUsed = 0;
}

uint32_t HandleTable::Insert(void* object, uint32_t* handle) {
    assert(object && "a null object cannot be told from a free slot");
    *handle = 0;
    if (slotLimit < 0 || usedCount > slotLimit + 1) return kHandleInsertFull;
    // The search is for the lowest free slot. When [0, endUsed) is known to be full it starts at
    // endUsed, which finds the same slot without walking a full table on every insertion.
    int32_t start = (firstUsed == 0 && usedCount == endUsed) ? endUsed : 0;
    if (start > slotLimit) return kHandleInsertFull;
    for (int32_t i = start;; ++i) {
        if (i == capacity) {
            const int32_t grown = capacity + kHandleTableGrowth;
            // A failed realloc leaves the old array valid, so slots and capacity change only after
            // the check.
            auto** fresh = static_cast<void**>(std::realloc(slots, grown * sizeof(void*)));
            if (!fresh) return kHandleInsertFull;
            std::memset(fresh + capacity, 0, kHandleTableGrowth * sizeof(void*));
            slots = fresh;
            capacity = grown;
        }
        if (!slots[i]) {
            slots[i] = object;
            *handle = HandleOf(i);
            ++usedCount;
            // A slot below firstUsed needs no change to endUsed, because a higher slot is already
            // occupied.
            if (i < firstUsed) firstUsed = i;
            else if (i >= endUsed) endUsed = i + 1;
            return kHandleInsertOk;
        }
        if (i + 1 > slotLimit) return kHandleInsertFull;
    }
}

uint32_t HandleTable::Remove(uint32_t handle) {
    if (static_cast<int32_t>(handle >> 28) != tableId) return kHandleWrongTable;
    const int32_t slot = static_cast<int32_t>(handle & 0xffffu);
    if (slot >= capacity || !slots[slot]) return kHandleSlotEmpty;
    slots[slot] = nullptr;
    --usedCount;
    if (usedCount == 0) {
        firstUsed = endUsed = 0;
        return kHandleRemoved;
    }
    // With slots 2, 5 and 9 in use, removing 9 brings endUsed from 10 down to 6.
    int32_t lo = firstUsed, hi = endUsed;
    while (lo < hi && !slots[lo]) ++lo;
    while (hi > lo && !slots[hi - 1]) --hi;
    firstUsed = lo;
    endUsed = hi;
    return kHandleRemoved;
}

void* HandleTable::Lookup(uint32_t handle) const {
    if (static_cast<int32_t>(handle >> 28) != tableId) return nullptr;
    if (((handle >> 16) & 0xffu) != (static_cast<uint32_t>(tag) & 0xffu)) return nullptr;
    if ((handle >> 24) & 0xfu) return nullptr;  // bits 24-27 of an issued handle are always 0
    const int32_t slot = static_cast<int32_t>(handle & 0xffffu);
    if (slot >= capacity) return nullptr;
    return slots[slot];
}

void HandleTable::Clear() {
    if (slots) std::memset(slots, 0, capacity * sizeof(void*));
    usedCount = firstUsed = endUsed = 0;
}
