// Tables that turn the 32-bit handles of the C interface into objects. A handle is
// (table id << 28) | (tag << 16) | slot; the tag is 0 for the process-wide tables and the owning
// context's slot for the tables inside a context. A table owns its slot array, not the objects.
#ifndef KIV_RT_HANDLE_TABLE_H
#define KIV_RT_HANDLE_TABLE_H

#include <cstdint>

enum HandleKind : int32_t {
    HANDLE_KIND_DEVICE = 1,
    HANDLE_KIND_CONTEXT = 2,
    HANDLE_KIND_RESOURCE = 3,
    HANDLE_KIND_MEM = 4,
    HANDLE_KIND_FUNC = 5,
    HANDLE_KIND_NAME = 6,
    HANDLE_KIND_MODULE = 8,
    HANDLE_KIND_COUNTER = 11,
};

constexpr int32_t kHandleSlotLimit = 0xffff;         // every table but the contexts
constexpr int32_t kContextHandleSlotLimit = 255;     // at most 256 contexts
constexpr int32_t kHandleTableGrowth = 256;          // initial slots, and the step of growth

// Insert results.
constexpr uint32_t kHandleInsertOk = 0;
constexpr uint32_t kHandleInsertFull = 3;
// Remove results.
constexpr uint32_t kHandleRemoved = 0;
constexpr uint32_t kHandleSlotEmpty = 1;
constexpr uint32_t kHandleWrongTable = 2;

struct HandleTable {
    void** slots;        // null entry = free slot
    int32_t capacity;
    int32_t usedCount;
    int32_t tag;         // low byte goes into bits 16-23
    int32_t tableId;     // bits 28-31
    int32_t slotLimit;   // highest usable slot index
    int32_t firstUsed;   // lowest occupied slot (0 when empty)
    int32_t endUsed;     // one past the highest occupied slot (0 when empty)

    // A new table of 256 free slots with tag 0; false when memory is short.
    bool Init(int32_t id, int32_t limit);
    // Frees the slot array (not the objects).
    void Destroy();

    // 0 and the new handle, or 3 and handle 0 when no slot up to the limit is free.
    uint32_t Insert(void* object, uint32_t* handle);
    // 0 removed, 1 slot empty (or out of range), 2 another table's id. The tag is not compared.
    uint32_t Remove(uint32_t handle);
    // The object named by the handle, or null: id and tag must be this table's, the slot occupied.
    void* Lookup(uint32_t handle) const;
    // Empties every slot without shrinking the array.
    void Clear();

    uint32_t HandleOf(int32_t slot) const {
        return (static_cast<uint32_t>(tableId) << 28) | ((static_cast<uint32_t>(tag) & 0xffu) << 16) |
               static_cast<uint32_t>(slot);
    }

    // Visits the occupied slots from firstUsed upward as f(handle, object). f may remove the
    // entry it is given.
    template <typename F>
    void ForEach(F&& f) {
        for (int32_t i = firstUsed; i < endUsed; ++i)
            if (slots[i]) f(HandleOf(i), slots[i]);
    }
};

#endif
