/*
 * Unpacks a buffer's resource words into a BufferResource and picks components out of a fetched
 * element; a component count of 0 marks a format that is refused. A refused resource leaves *out
 * untouched.
 */
#include "sim/gpu/buffer_fetch.h"

namespace sim::gpu {

namespace {

constexpr uint32_t kValidBuffer = 3;
constexpr uint32_t kOneFloat = 0x3F800000u;

}  // namespace

uint32_t Format32Components(uint32_t format) {
    switch (format) {
    case 13: case 14: return 1;
    case 29: case 30: return 2;
    case 47: case 48: return 3;
    case 34: case 35: return 4;
    default: return 0;
    }
}

bool DecodeBufferResource(const uint32_t* w, BufferResource* out, std::string* why) {
    if ((w[6] >> 30) != kValidBuffer) {
        *why = w[6] == 0 ? "is not bound" : "is not a buffer (word 6 is " + std::to_string(w[6]) + ")";
        return false;
    }
    BufferResource b;
    b.address = uint64_t{w[2] & 0xFF} << 32 | w[0];
    b.bytes = w[1];
    // Word 2 of 0x02301000, for example, gives stride 16 and format 35, so four components.
    b.stride = w[2] >> 8 & 0x7FF;
    b.dataFormat = w[2] >> 20 & 0x3F;
    b.components = Format32Components(b.dataFormat);
    if (b.components == 0) {
        *why = "has data format " + std::to_string(b.dataFormat) +
               ", whose components are not all 32 bits: the simulated GPU does not widen them";
        return false;
    }
    *out = b;
    return true;
}

uint32_t SelectComponent(const uint32_t* element, uint32_t components, uint32_t sel) {
    // Testing against the count first keeps the read inside the element: with two components,
    // select 1 reads element[1], 2 gives 0 and 3 gives 1.0.
    if (sel < components) return element[sel];
    return sel == 3 || sel == 5 ? kOneFloat : 0;
}

}  // namespace sim::gpu
