// Variant X's hardware context: creation from the chip's configuration registers, the shadow-memory
// entries, and the packet sequences that reload the register state from shadow memory.
#pragma once

#include <cstdint>

#include "hwl/ixar/hw_context.h"
#include "hwl/mem_ref.h"

// Device entries 0-5. A context needs the image of its chip type (hwlIxar3Check builds it); null when
// there is none or the heap fails. Freed by hwlIxar3DestroyContext.
HwlContext* hwlIxar3CreateContext(uint32_t chipType, const void* chipIdentity, uint32_t gpuCount, uint32_t adapterFlag);
void hwlIxar3DestroyContext(HwlContext* context);
void hwlIxar3GetContextMemorySize(HwlContext* context, uint64_t* size, uint32_t* alignment);
void hwlIxar3SetContextMemory(HwlContext* context, const HwlMemRef* memory);
void hwlIxar3EmitStateReload(HwlContext* context);
uint32_t hwlIxar3GetContextFlag(HwlContext* context);

// Stores a copy of the image's stream and the image in the context; false when there is no image of the
// context's chip type or the heap fails.
bool hwlIxar3CopyShadow(HwlContext* context);
// Copies the stream of the chip type's image from `list` into the context; false when the list has no
// image for it or the heap refuses the copy.
bool hwlIxarCopyShadow(HwlContext* context, const HwlRegShadow* list);

// What the two IXAR-class variants' context creations differ in.
struct HwlFormatInfo;
struct HwlIxarContextVariant {
    HwlFormatInfo* formatTable;
    HwlRegShadow** shadowList;
    void (*initChip)(HwlContext* context, const void* chipIdentity);  // chip set-up from the identity
    uint32_t (*quantizeBorder)(uint32_t chipType);                     // null: border colours kept exact
    void (*setChipWords)(HwlContext* context);                          // null: none; after the tail clear
    bool variantY;
};
// The creation both variants share: the 0xDEADBEEF fill, the shadow copy, the chip set-up, the fixed
// starting words, then the render-state setters' words. Null when the heap refuses or no image exists.
HwlContext* hwlIxarCreateContext(const HwlIxarContextVariant& variant, uint32_t chipType, const void* chipIdentity,
                                 uint32_t gpuCount, uint32_t adapterFlag);
// Lays out the shadow memory: an area of regCount x 4 bytes per category whose reload bit is set.
void hwlIxarLayoutShadowMemory(HwlShadowLayout* layout, uint32_t reloadFlags);

// Packet sequences of the attach (each one packet group on the attached buffer).
void hwlIxar3EmitAttachState(HwlContext* context);
void hwlIxar3EmitShadowLoad(HwlContext* context);
// The load packet of `category` with n (start, count) pairs, inside the caller's group.
void hwlEmitLoadRanges(HwlContext* context, uint32_t category, uint32_t highFlag, const uint32_t* pairs,
                       uint32_t pairCount);
// One packet group loading every category the context's reload flags enable from the variant's
// range lists (a category whose list is empty loads one empty pair).
struct HwlRangeList;
void hwlEmitShadowLoadFromLists(HwlContext* context, const HwlRangeList* lists);

// Variant X's device entries into the table.
struct HwlDeviceFuncs;
void hwlIxar3FillDeviceFuncs(HwlDeviceFuncs* funcs);
