/*
 * Implements a pointer list and a text buffer that replace their heap block when more room is
 * needed. New memory is obtained before the old block is freed, so pointers into the old block
 * become invalid after growth. The list stores its pointers without owning what they point to.
 */
#include "kmd/growable.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

// Successive steps from 15 are 16, 32, 64, 128, 256, 512, 1024 and 1536.
uint32_t GrowCapacity(uint32_t capacity) {
    if (capacity <= 15) return capacity + 1;
    if (capacity < 512) return capacity * 2;
    return capacity + 512;
}

bool PtrVector::Push(void* value) {
    if (count + 1 > capacity && !Reserve(GrowCapacity(capacity))) return false;
    items[count++] = value;
    return true;
}

bool PtrVector::Reserve(uint32_t newCapacity) {
    if (newCapacity <= capacity) return true;
    // Keeps the byte count of the allocation within 32 bits.
    if (newCapacity > UINT32_MAX / sizeof(void*)) return false;
    auto** fresh = static_cast<void**>(std::malloc(newCapacity * sizeof(void*)));
    if (!fresh) return false;
    if (count) std::memcpy(fresh, items, count * sizeof(void*));
    std::free(items);
    items = fresh;
    capacity = newCapacity;
    return true;
}

bool PtrVector::Erase(uint32_t position) {
    if (position >= count) return false;
    // The ranges overlap, hence memmove. With five entries and position 1, three pointers shift
    // down; for the last entry the size is 0.
    std::memmove(items + position, items + position + 1, (count - position - 1) * sizeof(void*));
    --count;
    return true;
}

void PtrVector::Remove(void* value) {
    for (uint32_t i = 0; i < count; ++i) {
        if (items[i] == value) {
            Erase(i);
            // Later duplicates stay in the list.
            return;
        }
    }
}

void PtrVector::Free() {
    std::free(items);
    items = nullptr;
    count = capacity = 0;
}

bool SmallString::Append(const char* s) {
    if (!s) return true;
    // Index of the old terminator, which the new text overwrites. Appending four characters to
    // "hello" (length 6) starts at 5 and gives a new length of 10.
    const uint32_t at = length ? length - 1 : 0;
    const size_t add = std::strlen(s);
    if (add >= UINT32_MAX - at) return false;
    const uint32_t newLength = at + static_cast<uint32_t>(add) + 1;
    // Equal lengths mean an empty text added to an existing buffer. Otherwise the old buffer is
    // freed before s is copied, so s must not point into it.
    if (newLength != length) {
        auto* fresh = static_cast<char*>(std::malloc(newLength));
        if (!fresh) return false;
        if (length) std::memcpy(fresh, text, length < newLength ? length : newLength);
        std::free(text);
        text = fresh;
        capacity = length = newLength;
    }
    std::memcpy(text + at, s, add + 1);
    return true;
}

namespace {

// Grows a string's buffer by the shared rule, keeping `keep` bytes.
bool GrowText(SmallString* s, uint32_t keep) {
    const uint32_t cap = GrowCapacity(s->capacity);
    auto* fresh = static_cast<char*>(std::malloc(cap));
    if (!fresh) return false;
    if (keep) std::memcpy(fresh, s->text, keep);
    std::free(s->text);
    s->text = fresh;
    s->capacity = cap;
    return true;
}

}  // namespace

bool SmallString::AppendChar(char c) {
    if (c == 0) return true;
    uint32_t len = length ? length - 1 : 0;
    // Both growth steps happen before anything changes, so a failure leaves the string as it was.
    if (capacity < len + 1 && !GrowText(this, length)) return false;
    if (capacity < len + 2 && !GrowText(this, length)) return false;
    text[len++] = c;
    text[len++] = '\0';
    length = len;
    return true;
}

void SmallString::Free() {
    std::free(text);
    text = nullptr;
    length = capacity = 0;
}
