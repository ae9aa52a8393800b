// Relocation entries of the IXAR-class emitters: the high-kind table that gives a wide reference's
// companion entry its kind, and the writer every emitter calls for a packet dword that holds an address.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "hwl/cmd_buf.h"
#include "hwl/mem_ref.h"
#include "hwl/reloc.h"

// Companion kinds by low kind (below 96); a variant's start-up fills it. A word left at 0xBAD gives
// kind 0x2D, its low 7 bits, like every other word.
constexpr uint32_t HWL_RELOC_LOW_KINDS = 96;
constexpr uint32_t HWL_RELOC_KIND_UNSET = 0xBAD;
extern std::array<uint32_t, HWL_RELOC_LOW_KINDS> hwlRelocHighKind;

// Resets all 96 words to 0xBAD, then sets the pairs both variants use, and with variantY its own six.
void hwlRelocHighKindInit(bool variantY);

inline uint32_t hwlRelocCompanionKind(uint32_t lowKind) {
    assert(lowKind < HWL_RELOC_LOW_KINDS && "a low relocation kind is below 96");
    return hwlRelocHighKind[lowKind] & RELOC_KIND_MASK;
}

// Records an address whose low bits are at `lo` and high bits at `hi`. `kindWord` holds the kind, index
// and access bits (and RELOC_MEM_FLAG where the caller wants it); lowValue and highValue are what the
// entries carry in allocOffset. With wideRelocs the low entry gets RELOC_HAS_HIGH and a companion entry
// follows with the kind from hwlRelocHighKind, the same access and memory-flag bits and no index.
// Nothing is written without a relocation list or without an allocation.
inline void hwlCmdBufRelocPair(HwlCmdBuf* buf, uint32_t allocation, uint32_t kindWord, uint32_t lowValue,
                               const uint32_t* lo, uint32_t highValue, const uint32_t* hi) {
    if (!buf->relocBegin || allocation == 0) return;
    HwlReloc* r = buf->relocWrite;
    assert(r + (buf->wideRelocs ? 2 : 1) <= buf->relocBegin + buf->relocCapacity &&
           "relocation list overflows its bound capacity");
    r[0].allocation = allocation;
    r[0].allocOffset = lowValue;
    r[0].patchOffset = hwlCmdBufPatchOffset(buf, lo);
    if (!buf->wideRelocs) {
        r[0].kindWord = kindWord;
        buf->relocWrite = r + 1;
        return;
    }
    r[0].kindWord = kindWord | RELOC_HAS_HIGH;
    r[1].kindWord = hwlRelocCompanionKind(hwlRelocKind(kindWord)) << RELOC_KIND_SHIFT |
                    (kindWord & (RELOC_ACCESS_BITS | RELOC_MEM_FLAG));
    r[1].allocation = allocation;
    r[1].allocOffset = highValue;
    r[1].patchOffset = hwlCmdBufPatchOffset(buf, hi);
    buf->relocWrite = r + 2;
}

// The usual case: the address of `ref` (base + offset) written at lo/hi; the entries carry the offset
// (low word; high word ORed with the patched dword's bits that are not address bits) and the
// reference's flag bit.
inline void hwlCmdBufRelocate(HwlCmdBuf* buf, const HwlMemRef& ref, uint32_t kindWord, const uint32_t* lo,
                              const uint32_t* hi, uint32_t highExtraBits = 0) {
    hwlCmdBufRelocPair(buf, ref.allocation, kindWord | (ref.flags & 1) << 1, static_cast<uint32_t>(ref.offset), lo,
                       static_cast<uint32_t>(ref.offset >> 32) | highExtraBits, hi);
}
