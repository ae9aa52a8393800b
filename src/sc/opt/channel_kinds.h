// Descriptor kinds whose instructions compute their channels apart (moves, arithmetic, compares,
// selects): the per-channel split and the w remap work on these.
#pragma once

#include <cstdint>

inline bool scIsChannelSplitKind(int32_t k) {
    switch (k) {
    case 6: case 7: case 8: case 11: case 15: case 16: case 17: case 18: case 19: case 21: case 22:
    case 51: case 52: case 53: case 54:
        return true;
    default:
        return false;
    }
}
