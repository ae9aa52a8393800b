// Register shadow of one chip family: the pre-assembled stream that reproduces the family's register
// state, kept in a process-wide list per variant. Only the words that end each record are declared here;
// the variant start-ups that build the images add the slot map and the stream.
#pragma once

#include <cstdint>

struct HwlRegShadow {
    uint32_t streamLength;  // L: dwords of the stream; an attach copies the first L - 1
    HwlRegShadow* next;
    uint32_t familyKey;     // compared with a hardware context's key
};

// The record of a family in a variant's list, or null.
inline const HwlRegShadow* hwlFindRegShadow(const HwlRegShadow* list, uint32_t familyKey) {
    for (; list; list = list->next)
        if (list->familyKey == familyKey) return list;
    return nullptr;
}

// Bytes an attach copies into a buffer as the state preamble: (L - 1) x 4.
inline uint32_t hwlRegShadowPreambleBytes(const HwlRegShadow* shadow) {
    return shadow && shadow->streamLength ? (shadow->streamLength - 1) * 4 : 0;
}
