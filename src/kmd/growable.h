// Growable pointer list and NUL-terminated text shared by the runtime, the graphics-service layer
// and the hardware layer (so they live in the lowest layer). Both grow their capacity by the same
// rule: +1 up to 15, doubling below 512, then +512. Memory is the C heap; a failed allocation leaves
// the record unchanged and is reported as false.
#ifndef KIV_KMD_GROWABLE_H
#define KIV_KMD_GROWABLE_H

#include <cstdint>

// The next capacity after `capacity` under the shared growth rule.
uint32_t GrowCapacity(uint32_t capacity);

// An ordered list of pointer-sized values. Zero-initialised is empty; the owner calls Free.
struct PtrVector {
    void** items;
    uint32_t count;
    uint32_t capacity;

    bool Push(void* value);
    // Reallocates to exactly `capacity` slots; nothing happens when the capacity already suffices.
    bool Reserve(uint32_t newCapacity);
    // Removes the entry at `position`, keeping the order and the capacity; false when out of range.
    bool Erase(uint32_t position);
    // Erases the first entry equal to `value`; an absent value is ignored.
    void Remove(void* value);
    void Free();
};

// Text with its length counted with the terminating NUL (0 for an empty string without buffer).
// Zero-initialised is empty; the owner calls Free.
struct SmallString {
    char* text;
    uint32_t length;
    uint32_t capacity;

    // Appends a NUL-terminated text; the buffer is reallocated to exactly the new length. Null: no change.
    bool Append(const char* s);
    // Appends one character; the capacity grows by the shared rule. Character 0: no change.
    bool AppendChar(char c);
    void Free();
};

#endif
