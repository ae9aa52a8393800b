// Variant X's hardware context and its reloads from shadow memory.
#include "hwl/ixar/ixar3_context.h"
#include "hwl/ixar/render_state_setters.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "hwl/chip_identity.h"
#include "hwl/func_table.h"
#include "hwl/ixar/layer_switches.h"
#include "hwl/ixar/pm4.h"
#include "hwl/ixar/relocs.h"
#include "hwl/select.h"
#include "kmd/chip_type.h"

namespace {

// Creates and destroys hardware contexts for both variants and writes the command packets that
// load registers from shadow memory. hwlIxarCreateContext does the shared creation, with a
// HwlIxarContextVariant supplying the tables and hooks that differ. It lays out one shadow area
// per enabled register category, and hwlIxar3SetContextMemory later supplies the memory that holds
// those areas. The three packet sequences need an attached command buffer, share
// hwlEmitLoadRanges, and differ in which register ranges they name.
constexpr uint32_t kDeadWord = 0xDEADBEEFu;
// The bit pattern of 1.0 as a 32-bit IEEE float.
constexpr uint32_t kFloatOne = 0x3F800000u;
constexpr uint32_t kLoadRelocKind = 0x3C;

// Finds the register's row in the shared list and reads the same row of the identity. A null
// identity gives 0, and so does an unlisted register when asserts are off.
uint32_t configValue(const HwlChipIdentity* id, uint32_t reg) {
    for (uint32_t row = 0; row < HWL_IXAR_CONFIG_REGISTER_ROWS; ++row)
        if (hwlIxarConfigRegisterRows[row] == reg) return id ? id->configRegisters[row] : 0;
    assert(false && "register is a row of the IXAR-class configuration-register list");
    return 0;
}

uint32_t zeroBits(uint32_t v, uint32_t width) { return width - static_cast<uint32_t>(std::popcount(v)); }

// Runs after the shadow copy is made, because it patches registers in that copy.
// hwlIxar12InitContextChip follows the same steps with chip-dependent cases, so a change to the
// shared arithmetic usually concerns both.
void initContextChip(HwlContext* c, const HwlChipIdentity* id) {
    uint32_t w = (configValue(id, 0x2255) & ~0xFFu) | configValue(id, 0x2254);
    // Empty mask fields get a default with four bits set. With a null identity w ends as 0xF0F000,
    // so hwA is 16 - 4 = 12 and hwB is 8 - 4 = 4.
    if ((w & 0xFF00) == 0) w = (w & ~0xFF00u) | 0xF000;
    if (w < 0x10000) w |= 0xF00000;
    c->hwA = zeroBits(w >> 16, 16);
    c->hwB = zeroBits(w >> 8 & 0xFF, 8);
    c->hwC = 8 - static_cast<uint32_t>(std::popcount(0xF0u));
    c->hwD = 2;
    const uint32_t n = c->hwA;

    const uint32_t v263C = configValue(id, 0x263C);
    const uint32_t v902 = configValue(id, 0x902);
    const uint32_t v901 = configValue(id, 0x901);
    // Each row is a shift and the mask applied after it; {1, 7} takes bits 1 to 3, the same field
    // that sets tilePipes below.
    const uint32_t shifts[6][2] = {{1, 7}, {4, 3}, {6, 3}, {8, 7}, {11, 7}, {14, 3}};
    for (uint32_t i = 0; i < 6; ++i) c->tilingCodes[i] = v263C >> shifts[i][0] & shifts[i][1];

    hwlShadowWord(c, 0x260C) = configValue(id, 0x260C);
    hwlShadowWord(c, 0x260E) = configValue(id, 0x260E);
    hwlShadowWord(c, 0x260F) = configValue(id, 0x260F);

    // The registers hold base-two logarithms: a field value of 2 gives 4 pipes, and likewise for
    // the banks.
    c->tilePipes = 1u << (v263C >> 1 & 7);
    c->tileBanks = 1u << (v902 >> 12 & 3);
    c->word901A = (v901 & 1) ? 8 : 4;
    c->word901B = (v901 & 2) ? 2 : 1;
    c->value263C = v263C;
    c->value902 = v902;
    c->value22F4A = c->value22F4B = configValue(id, 0x22F4);
    c->bits22C8 = configValue(id, 0x22C8) >> 3 & 3;
    const uint32_t s2301 = hwlShadowWord(c, 0x2301);
    // Adds bits 0 to 7 and bits 16 to 23 of the image's register, so the image must already be
    // copied.
    c->sum2301 = (s2301 & 0xFF) + (s2301 >> 16 & 0xFF);
    c->sel302 = hwlShadowWord(c, 0xA302) >> 3 & 7;

    uint32_t& r317 = hwlShadowWord(c, 0xA317);
    // With n = 12 the fields become 48, 46 and, in the five bits of 0x2235, 14. The masks preserve
    // the neighbouring bits.
    r317 = (r317 & ~0x7Fu) | (4 * n & 0x7F);
    uint32_t& r316 = hwlShadowWord(c, 0xA316);
    r316 = (r316 & ~0xFFu) | ((4 * n - 2) & 0xFF);
    uint32_t& r235 = hwlShadowWord(c, 0x2235);
    r235 = (r235 & ~0x1Fu) | ((4 * n - 2) & 0x1F);
    hwlShadowWord(c, 0xA103) = 0;
    hwlShadowWord(c, 0xA2A5) = 0;
}

// Every packet function gets its buffer here, so an emit call without an attached buffer stops at
// the assert in debug builds.
HwlCmdBuf* attachedBuf(HwlContext* context) {
    assert(context->cmdBuf && "state packets need an attached buffer");
    return context->cmdBuf;
}

// Writes one header and two payload words and moves the write pointer by three. It makes no room
// itself; callers open a group first.
void emitContextControl(HwlCmdBuf* buf, uint32_t load, uint32_t shadow) {
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(PM4_CONTEXT_CONTROL, 2);
    w[1] = load;
    w[2] = shadow;
    buf->write = w + 3;
}

// Each pair is a first register and a count within the category. The array has room for four
// pairs, and pairCount tells how many are valid.
struct FixedRanges {
    uint32_t category;
    uint32_t pairCount;
    uint32_t pairs[8];
};

// The reload of hwlEmitStateReload, in order; the configuration registers come last.
constexpr FixedRanges kReloadRanges[] = {
    {REG_CAT_CONTEXT, 4, {0xA, 2, 0x10F, 6, 0x303, 4, 0x90, 2}},
    {REG_CAT_ALU_CONST, 2, {0, 0x400, 0x400, 0x400}},
    {REG_CAT_BOOL_CONST, 2, {0, 1, 1, 1}},
    {REG_CAT_LOOP_CONST, 2, {0, 0x20, 0x20, 0x20}},
    {REG_CAT_RESOURCE, 1, {0, 0x460}},
    {REG_CAT_SAMPLER, 3, {0, 0x36, 0x36, 0x36, 0x6C, 0x36}},
    {REG_CAT_CTL_CONST, 1, {0, 2}},
    {REG_CAT_CONFIG, 1, {0x900, 0x48}},
};

}  // namespace

// Packs the areas one after another without padding. A category that is off gets size 0 and the
// offset of the area that follows, so its offset must not be used without checking the flag.
void hwlIxarLayoutShadowMemory(HwlShadowLayout* layout, uint32_t reloadFlags) {
    uint32_t offset = 0;
    for (uint32_t c = 0; c < REG_CAT_COUNT; ++c) {
        const bool on = reloadFlags >> c & 1;
        layout->offset[c] = offset;
        layout->size[c] = on ? hwlRegCategoryTable[c].regCount * hwlRegCategoryTable[c].regBytes : 0;
        offset += layout->size[c];
    }
    layout->total = offset;
}

// On failure the context's fields stay untouched. On success the context owns the stream copy,
// while the image still belongs to the list and is only pointed to.
bool hwlIxarCopyShadow(HwlContext* context, const HwlRegShadow* list) {
    const HwlRegShadow* image = hwlFindRegShadow(list, context->chipType);
    if (!image) return false;
    // This value is not a heap address and must not reach std::free; hwlIxar3DestroyContext passes
    // the field to hwlFreeBlock instead.
    uint32_t* copy = reinterpret_cast<uint32_t*>(1);  // placeholder for an empty stream
    if (image->streamLength != 0) {
        // streamLength counts 32-bit words, hence the factor of 4.
        copy = static_cast<uint32_t*>(std::malloc(image->streamLength * 4));
        if (!copy) return false;
        std::memcpy(copy, image->stream, image->streamLength * 4);
    }
    context->shadowCopy = copy;
    context->shadowImage = image;
    return true;
}

bool hwlIxar3CopyShadow(HwlContext* context) { return hwlIxarCopyShadow(context, hwlIxar3ShadowList); }

// Returns null when the heap fails or the chip type has no image. The steps depend on each other:
// chip type, shadow copy, chip hook, clearing of the tail, chip words, and render state last.
HwlContext* hwlIxarCreateContext(const HwlIxarContextVariant& variant, uint32_t chipType, const void* chipIdentity,
                                 uint32_t gpuCount, uint32_t adapterFlag) {
    auto* c = static_cast<HwlContext*>(std::malloc(sizeof(HwlContext)));
    if (!c) return nullptr;
    auto* words = reinterpret_cast<uint32_t*>(c);
    // Fills the structure with a recognisable pattern, not zeros. A new field placed before
    // swizzleCounter must therefore be set explicitly below, or it starts as 0xDEADBEEF.
    for (size_t i = 0; i < sizeof(HwlContext) / 4; ++i) words[i] = kDeadWord;

    const auto* id = static_cast<const HwlChipIdentity*>(chipIdentity);
    c->chipType = chipType;
    c->formatTable = variant.formatTable;
    c->privateAdapterWord = id ? id->privateAdapterWord : 0;
    c->shadowList = variant.shadowList;
    c->familyKey = chipType;
    // Looks the image up by c->chipType, which is why that field is set above. A failed copy
    // leaves nothing else to release, so freeing the context is enough.
    if (!hwlIxarCopyShadow(c, *variant.shadowList)) {
        std::free(c);
        return nullptr;
    }
    c->cmdBuf = nullptr;
    c->lastIndexBase = 0;
    c->word4096 = 4096;
    // Starts each group as the identity order 0, 1, 2, 3.
    for (auto& group : c->borderSelect)
        for (uint8_t k = 0; k < 4; ++k) group[k] = k;
    std::memset(c->slotWords, 0, sizeof c->slotWords);
    // Has to follow the shadow copy, which the hook reads and patches.
    variant.initChip(c, id);

    c->deviceMask = 15;
    if (id)
        std::memcpy(c->adapterDesc, id, sizeof c->adapterDesc);
    else
        std::memset(c->adapterDesc, 0, sizeof c->adapterDesc);
    c->alphaFunc = c->alphaEnable = 0;
    c->alphaRef = kFloatOne;
    c->lastAlphaA = c->lastAlphaB = 0xFFFFFFFFu;
    c->gpuCount = gpuCount;
    c->adapterFlag = adapterFlag;
    // Variant X passes no hook, which leaves the value 0.
    c->quantizeBorder = variant.quantizeBorder ? variant.quantizeBorder(chipType) : 0;

    // Takes a snapshot of the global flags. The layout and the packet functions all use this copy,
    // so a later change of the global cannot make a context's packets disagree with its layout.
    c->reloadFlags = hwlReloadFlags;
    hwlIxarLayoutShadowMemory(&c->shadowLayout, c->reloadFlags);
    std::memset(&c->shadowMemory, 0, sizeof c->shadowMemory);
    c->loadStateMode = c->reloadFlags != 0 ? 1 : 0;
    // Stays 0 until hwlIxar3SetContextMemory supplies the memory.
    c->stateMemorySet = 0;
    c->stateLoadedOnce = 0;
    c->flagShadow344 = hwlFlagShadow344;
    c->reg200Default = 0x497F6;

    std::memset(&c->resultBlock, 0, sizeof c->resultBlock);
    c->syncPending = 0;
    c->attachDirtyA = c->attachDirtyB = 0;
    c->dmaBuf = nullptr;
    c->dmaArg = nullptr;
    c->word704 = 0;
    c->sampleSelect = 0;
    std::memset(c->sampleEnable, 0, sizeof c->sampleEnable);
    // Clears everything from swizzleCounter to the end of the structure, so the order of its
    // members matters: a tail field assigned before this point would be lost. That is why the
    // chip-word hook comes next.
    auto* tail = reinterpret_cast<uint8_t*>(&c->swizzleCounter);
    std::memset(tail, 0, static_cast<size_t>(reinterpret_cast<uint8_t*>(c + 1) - tail));
    if (variant.setChipWords) variant.setChipWords(c);
    // The copy packet on variant X and chip types 19, 21, 22; the others copy through registers.
    c->cpDmaCopies = (chipType == CHIP_IXAR_3A || chipType == CHIP_IXAR_3B || chipType == CHIP_IXAR_2A ||
                      chipType == CHIP_IXAR_2B || chipType == CHIP_IXAR_2C)
                         ? 1
                         : 0;
    hwlRenderStateInitContext(c, variant.variantY, adapterFlag != 0);
    return c;
}

namespace {

// Adapts the typed function to the hook's signature, which takes the identity as an untyped
// pointer.
void initVariantXChip(HwlContext* c, const void* chipIdentity) {
    initContextChip(c, static_cast<const HwlChipIdentity*>(chipIdentity));
}

}  // namespace

// adapterFlag also switches a text and a scale factor that this layer does not keep yet.
HwlContext* hwlIxar3CreateContext(uint32_t chipType, const void* chipIdentity, uint32_t gpuCount,
                                  uint32_t adapterFlag) {
    // The two null hooks mean no border rounding and no extra chip words; false tells the
    // render-state set-up that this is not variant Y.
    static const HwlIxarContextVariant kVariantX = {hwlIxarFormatTable, &hwlIxar3ShadowList, initVariantXChip,
                                                    nullptr, nullptr, false};
    return hwlIxarCreateContext(kVariantX, chipType, chipIdentity, gpuCount, adapterFlag);
}

// Accepts null and serves both variants. It releases the stream copy but not the image, which
// other contexts of the same chip type may share.
void hwlIxar3DestroyContext(HwlContext* context) {
    if (!context) return;
    hwlFreeBlock(context->shadowCopy);
    context->shadowImage = nullptr;
    context->shadowCopy = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(kDeadWord));
    std::free(context);
}

// The size is in bytes and is 0 when no register category is enabled for reload.
void hwlIxar3GetContextMemorySize(HwlContext* context, uint64_t* size, uint32_t* alignment) {
    *size = context->shadowLayout.total;
    *alignment = 32;
}

// Copies the reference, so the caller's structure need not outlive the call. Call it before
// emitting loads, since hwlEmitLoadRanges builds its addresses from this field.
void hwlIxar3SetContextMemory(HwlContext* context, const HwlMemRef* memory) {
    context->shadowMemory = *memory;
    context->stateMemorySet = 1;
}

uint32_t hwlIxar3GetContextFlag(HwlContext* context) { return context->stateLoadedOnce; }

// Writes a header, the two address words and the pairs. Four pairs make a payload of 2 * 4 + 2 =
// 10 words and advance the write pointer by 11. The category should be enabled in the context's
// flags, otherwise its area has size 0.
void hwlEmitLoadRanges(HwlContext* context, uint32_t category, uint32_t highFlag, const uint32_t* pairs,
                       uint32_t pairCount) {
    assert(category < REG_CAT_COUNT && pairCount > 0 && "a load packet names a category and one pair at least");
    HwlCmdBuf* buf = attachedBuf(context);
    const HwlMemRef& mem = context->shadowMemory;
    const uint64_t address = hwlMemRefAddress(mem) + context->shadowLayout.offset[category];
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(hwlRegCategoryTable[category].loadOpcode, 2 * pairCount + 2);
    w[1] = static_cast<uint32_t>(address);
    // highFlag shares this word with the upper address bits. It is also given to the relocation
    // below, along with the positions of both address words.
    w[2] = static_cast<uint32_t>(address >> 32) | highFlag;
    std::memcpy(w + 3, pairs, pairCount * 2 * 4);
    buf->write = w + 3 + 2 * pairCount;
    // The entry carries the offset of the category's area within the allocation.
    HwlMemRef area = mem;
    area.offset += context->shadowLayout.offset[category];
    hwlCmdBufRelocate(buf, area, hwlRelocKindWord(kLoadRelocKind, 0, RELOC_READ), w + 1, w + 2, highFlag);
}

// Reloads a fixed set of ranges, the same for each chip type, between two context-control packets.
// The pairs come from kReloadRanges and not from the lists gathered while images are built.
void hwlIxar3EmitStateReload(HwlContext* context) {
    HwlCmdBuf* buf = attachedBuf(context);
    const uint32_t flags = context->reloadFlags;
    hwlCmdBufOpenGroup(buf);
    emitContextControl(buf, flags | 0x80000000u, flags | 0x80000000u);
    for (const FixedRanges& r : kReloadRanges) {
        // A disabled category has no area in shadow memory, so loading it would read from the next
        // category's area.
        if (!(flags >> r.category & 1)) continue;
        // Only the configuration category passes its high flag here, whereas the two attach
        // sequences pass the flag of each category they load.
        const uint32_t high = r.category == REG_CAT_CONFIG ? hwlRegCategoryTable[REG_CAT_CONFIG].highFlag : 0;
        hwlEmitLoadRanges(context, r.category, high, r.pairs, r.pairCount);
    }
    // The load word is 0 here, but the attach sequences end with bit 31 set in it. The shadow word
    // keeps the enabled categories in both cases.
    emitContextControl(buf, 0, flags | 0x80000000u);
    hwlCmdBufCloseGroup(buf);
}

// Sends one load per enabled category with the pair {0, 0}. Its count of 0 names no registers, so
// the packet carries just the address of the category's area.
void hwlIxar3EmitAttachState(HwlContext* context) {
    HwlCmdBuf* buf = attachedBuf(context);
    const uint32_t flags = context->reloadFlags;
    static constexpr uint32_t kEmptyPair[2] = {0, 0};
    hwlCmdBufOpenGroup(buf);
    emitContextControl(buf, flags | 0x80000000u, flags | 0x80000000u);
    for (uint32_t c = 0; c < REG_CAT_COUNT; ++c)
        if (flags >> c & 1) hwlEmitLoadRanges(context, c, hwlRegCategoryTable[c].highFlag, kEmptyPair, 1);
    emitContextControl(buf, 0x80000000u, flags | 0x80000000u);
    hwlCmdBufCloseGroup(buf);
}

// Loads the ranges recorded in the given lists, which lets both variants share the sequence. The
// lists array must have REG_CAT_COUNT entries, indexed by category.
void hwlEmitShadowLoadFromLists(HwlContext* context, const HwlRangeList* lists) {
    HwlCmdBuf* buf = attachedBuf(context);
    const uint32_t flags = context->reloadFlags;
    static constexpr uint32_t kEmptyPair[2] = {0, 0};
    // Category 0 goes last; the others follow in ascending order.
    static constexpr uint32_t kOrder[REG_CAT_COUNT] = {1, 2, 3, 4, 5, 6, 7, 0};
    hwlCmdBufOpenGroup(buf);
    emitContextControl(buf, flags | 0x80000000u, flags | 0x80000000u);
    for (uint32_t c : kOrder) {
        if (!(flags >> c & 1)) continue;
        const HwlRangeList& list = lists[c];
        // hwlEmitLoadRanges requires at least one pair, so an empty list sends {0, 0} and the
        // category's address is still emitted. Otherwise used counts words, two to a pair: 6 words
        // make 3 pairs.
        if (list.used == 0)
            hwlEmitLoadRanges(context, c, hwlRegCategoryTable[c].highFlag, kEmptyPair, 1);
        else
            hwlEmitLoadRanges(context, c, hwlRegCategoryTable[c].highFlag, list.words, list.used / 2);
    }
    emitContextControl(buf, 0x80000000u, flags | 0x80000000u);
    hwlCmdBufCloseGroup(buf);
}

void hwlIxar3EmitShadowLoad(HwlContext* context) { hwlEmitShadowLoadFromLists(context, hwlIxar3RangeLists); }

// Sets six entries and leaves the rest of the table alone. hwlIxar12FillDeviceFuncs reuses four of
// these functions, so changes to them affect both variants.
void hwlIxar3FillDeviceFuncs(HwlDeviceFuncs* funcs) {
    funcs->hwlCreateContext = hwlIxar3CreateContext;
    funcs->hwlDestroyContext = hwlIxar3DestroyContext;
    funcs->hwlGetContextMemorySize = hwlIxar3GetContextMemorySize;
    funcs->hwlSetContextMemory = hwlIxar3SetContextMemory;
    funcs->hwlEmitStateReload = hwlIxar3EmitStateReload;
    funcs->hwlGetContextFlag = hwlIxar3GetContextFlag;
}
