// OBEL-class colour and depth record fills and the per-draw sample state of the bound block.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "hwl/obel/blend_setters.h"
#include "hwl/obel/context.h"
#include "hwl/obel/fb_bind.h"
#include "hwl/obel/render_setters.h"
#include "hwl/obel/render_state.h"

namespace {

// Translates target descriptions into register words held in colour and depth records, then
// derives the per-draw sample, alpha and depth-control state from block 0's records. The prepare
// functions come first, because updateSampleState reads the sample counts, formats and memory they
// store. It in turn leaves targetSampleCount in the context, which the frame-buffer bind reads.
// Many record words are edited field by field, so bits outside the named fields keep their earlier
// values.
constexpr uint32_t kSwapCode[4] = {0, 1, 2, 0};

// Replaces n bits starting at lo and drops any excess bits of value: withBits(0xFF, 4, 2, 1) gives
// 0xDF. n must be below 32 for the shift to be defined.
uint32_t withBits(uint32_t word, uint32_t lo, uint32_t n, uint32_t value) {
    const uint32_t mask = ((1u << n) - 1) << lo;
    return (word & ~mask) | ((value << lo) & mask);
}

const ObelSurfaceFormatInfo& formatOf(const ObelContext* c, uint32_t index) {
    assert(index < OBEL_FORMAT_COUNT && "format index from the service layer's numbering");
    return c->formatTable[index];
}

// Start of a channel count's group in a sample-class table: 3 channels with 5 classes each start
// at row 10. The clamp keeps a count of 0 from wrapping in the subtraction.
uint32_t channelRow(const ObelContext* c, uint32_t perChannel) {
    const uint32_t channels = std::clamp<uint32_t>(c->channelCount, 1, 4);
    return (channels - 1) * perChannel;
}

void prepareColor(HwlContext* context, const void* targetSet, void* colorRecord, bool wideTwin) {
    ObelContext* c = hwlObelContext(context);
    const auto* set = static_cast<const HwlColorTargetSet*>(targetSet);
    auto* r = static_cast<ObelColorRecord*>(colorRecord);
    // The record owns this copy, so a new prepare also discards the bits the bind set in the old
    // one.
    std::memcpy(r->auxWords, set->auxWords, sizeof r->auxWords);
    r->word18 = 0;
    // The record has four slots; a set may list up to eight, and the rest would overwrite the record.
    const uint32_t n = std::min(set->count, OBEL_COLOR_TARGETS);
    if (n > 0) {
        const HwlTargetDesc& t0 = set->targets[0];
        r->sampleCount = t0.sampleCount;
        r->firstFormat = t0.formatIndex;
        r->control = withBits(r->control, 5, 2, ((n - 1) * set->mode) & 3);
        // Provisional: the target loop clears bit 9 again if any binding has enable 0.
        r->control = withBits(r->control, 9, 1, t0.sampleCount > 1 ? 1 : 0);
        r->control = withBits(r->control, 11, 1, set->flags & 1);
        // Keeps bits 5-7, sets bit 1 and puts the size code in bits 2-4: size 256 has code 3 and
        // adds 0xE.
        r->sizeWord = (r->sizeWord & 0xE0) | 2 | hwlObelSizeCode(t0.sizeCode) << 2;
    } else {
        r->control &= ~(3u << 5 | 1u << 9);
        // One sample rather than 0, since the class lookup below and updateSampleState both use
        // this count.
        r->sampleCount = 1;
        r->firstFormat = 0;
        r->sizeWord = 0;
    }
    const uint32_t cls = wideTwin && c->wideTile ? 0 : hwlObelSampleClass(r->sampleCount);
    r->tableRow = hwlObelColorTable[channelRow(c, 5) + cls];

    bool floatTarget = false;
    for (uint32_t k = 0; k < n; ++k) {
        const HwlTargetDesc& t = set->targets[k];
        const ObelSurfaceFormatInfo& f = formatOf(c, t.formatIndex);
        r->memory[k] = t.memory;
        // The shift right and the field start cancel out: pitch 1280 becomes 640 placed at bit 1,
        // which is 1280 again. Only the lowest pitch bit is lost.
        uint32_t p = withBits(r->pitchWords[k], 1, 13, t.pitch >> 1);
        p = withBits(p, 16, 1, t.tiling == 1 ? 1 : 0);
        p = withBits(p, 17, 2, kSwapCode[t.swap & 3]);
        p = withBits(p, 19, 2, 0);
        // updateSampleState reads this code back from bits 21-24 into colorFormatCodes.
        r->pitchWords[k] = withBits(p, 21, 4, f.codeB);
        uint32_t w = withBits(r->formatWords[k], 0, 5, f.codeD);
        for (uint32_t s = 0; s < 4; ++s) w = withBits(w, 8 + 2 * s, 2, f.swizzle[s]);
        r->formatWords[k] = withBits(w, 16, 4, t.componentMode == 1 ? 0xF : 0);
        if (set->bindings[k].enable == 0) r->control &= ~(1u << 9);
        // One target with a code from 16 to 18 marks the whole record, which decides how the bind
        // encodes the alpha reference.
        floatTarget = floatTarget || (f.codeD >= 16 && f.codeD <= 18);
    }
    r->floatTarget = floatTarget ? 1 : 0;
    // The bind writes all four slots, so unused ones must not keep the memory or pitch of an
    // earlier set.
    for (uint32_t k = n; k < OBEL_COLOR_TARGETS; ++k) {
        r->memory[k] = HwlMemRef{};
        r->pitchWords[k] = 0;
        r->formatWords[k] = 15;
    }
    if (n == 0) r->formatWords[0] = 1;
    r->targetCount = n;
}

void prepareDepth(HwlContext* context, const void* depthDesc, void* depthRecord, bool wideTwin) {
    ObelContext* c = hwlObelContext(context);
    const auto* d = static_cast<const HwlDepthTargetDesc*>(depthDesc);
    auto* r = static_cast<ObelDepthRecord*>(depthRecord);
    const HwlTargetDesc& t = d->target;
    const ObelSurfaceFormatInfo& f = formatOf(c, t.formatIndex);
    r->sampleCount = t.sampleCount;
    // Without auxiliary words in the description, the record keeps those it already had.
    if (d->auxWords) std::memcpy(r->auxWords, d->auxWords, sizeof r->auxWords);
    r->memory = t.memory;
    uint32_t p = withBits(r->pitchWord, 2, 12, t.pitch >> 2);
    p = withBits(p, 16, 1, t.tiling == 1 ? 1 : 0);
    p = withBits(p, 17, 2, kSwapCode[t.swap & 3]);
    r->pitchWord = withBits(p, 19, 2, 0);
    uint32_t fw = withBits(r->formatWord, 0, 4, f.codeC);
    fw = withBits(fw, 4, 1, 0);
    r->formatWord = withBits(fw, 5, 1, (f.capabilities >> 8 & 1) == 0 ? 1 : 0);
    r->formatWordB = withBits(withBits(r->formatWordB, 0, 2, f.codeD), 2, 1, 0);
    r->word10 = 0;

    HwlCmdBuf* buf = hwlObelOpen(c);
    const bool alternate = d->alternateClass != 0;
    r->control = withBits(r->control, 0, 1, alternate ? 1 : 0);
    // The alternate class takes the sixth row of each channel group and wins over the wide-tile
    // case: with 2 channels the row is 6 + 5 = 11.
    const uint32_t cls = alternate ? 5 : wideTwin && c->wideTile ? 0 : hwlObelSampleClass(r->sampleCount);
    r->tableRow = hwlObelDepthTable[channelRow(c, 6) + cls];
    r->secondFlag = d->secondFlag;
    hwlObelClose(buf);
}

void updateSampleState(HwlContext* context, uint32_t blockCount, const void* list, bool later) {
    ObelContext* c = hwlObelContext(context);
    const auto* blocks = static_cast<const ObelFbBlock*>(list);
    HwlCmdBuf* buf = hwlObelOpen(c);
    // Runs for every block, while the rest of the function uses block 0 alone. It only adds bits:
    // one that is clear in savedRegs[0] is not cleared in the record.
    for (uint32_t i = 0; i < blockCount; ++i) blocks[i].depth->depthControl |= blocks[i].depth->followMask & c->savedRegs[0];
    if (blockCount == 0) {
        hwlObelClose(buf);
        return;
    }
    ObelDepthRecord* d = blocks[0].depth;
    const ObelColorRecord* col = blocks[0].color;
    const bool thirdMemory = hwlObelHoldsMemory(blocks[0].third->memory);
    // Bound depth memory decides the sample count; the colour record's count is used only without
    // it.
    const uint32_t n = hwlObelHoldsMemory(d->memory) ? d->sampleCount : col->sampleCount;
    const bool changed = n != c->targetSampleCount;
    c->targetSampleCount = n;
    for (uint32_t k = 0; k < OBEL_COLOR_TARGETS; ++k) c->colorFormatCodes[k] = col->pitchWords[k] >> 21 & 0xF;

    const uint32_t depthCode = d->formatWord & 0xF;
    const bool compressed = (d->sampleCount > 2 || (depthCode != 0 && depthCode != 1)) && d->auxEnable != 0 &&
                            c->clearWordSelect == 0;
    // Both bits are cleared first so that an earlier result does not linger. When the condition
    // holds, secondFlag 0 gives 0x18 and any other value 0x08.
    d->depthControl &= ~(3u << 3);
    if (compressed) d->depthControl |= 1u << 3 | (d->secondFlag == 0 ? 1u << 4 : 0);

    static constexpr uint32_t kCentre[2] = {0x66666666, 0x06666666};
    // A bound third target forces the fixed pair even with multisampling enabled.
    if (!c->multisampleEnable || thirdMemory) {
        hwlObelPutRegs(buf, 0x1004, kCentre, 2);
    } else if (c->sampleDeviceMode == 4 && n > 1) {
        hwlObelEmitDeviceSamplePositions(c);
    } else {
        // Counts above 6 share column 6, so both tables need entries 0 to 6.
        const uint32_t column = std::min<uint32_t>(n, 6);
        const uint32_t pair[2] = {c->sampleWords1[column], c->sampleWords2[column]};
        hwlObelPutRegs(buf, 0x1004, pair, 2);
    }
    if (!changed) {
        hwlObelEmitSampleMask(c, thirdMemory ? 1 : 0);
    } else {
        // The new count's mask; a bound third target then takes the full mask unless coverage is on.
        hwlObelEmitSampleMask(c, 0);
        if (thirdMemory) hwlObelPutReg(buf, 0x10FA, c->sampleCoverageEnable ? c->coverageMask : 0xFFFFFF);
    }
    // Receives a pointer to depthControl, so it has to run before that word is compared with the
    // saved one below.
    hwlObelApplyClearWordSelect(c, &d->depthControl, buf, &hwlObelShadowWord(c, 0x13CA));

    uint32_t& alpha = hwlObelShadowWord(c, 0x12F5);
    const uint32_t old = alpha;
    const bool keep16 = (old >> 16 & 1) != 0;
    // A set bit 16 stays set and forces bit 11, which otherwise follows the alpha test; bit 17
    // marks more than 4 samples. Other bits pass through, among them bit 28, which the bind sets
    // for float targets.
    alpha = (old & ~(1u << 11 | 1u << 16 | 1u << 17)) | (keep16 || c->alphaTestEnable ? 1u << 11 : 0) |
            (keep16 ? 1u << 16 : 0) | (n > 4 ? 1u << 17 : 0);
    hwlObelPutReg(buf, 0x12F5, alpha);

    if (later) {
        bool allow = c->renderState13Value != 0;
        // One refused code is enough for 0. Unused slots take part too, with code 0 from their
        // cleared pitch words. Only the shadow changes here; no packet is written.
        for (uint32_t code : c->colorFormatCodes) allow = allow && hwlObelColorCodeAllows1394(code);
        hwlObelShadowWord(c, 0x1394) = allow ? 0xA : 0;
    }
    // Skips the packet when the value is already current. The saved word is also what the next
    // call's followMask loop draws from.
    if (d->depthControl != c->savedRegs[0]) {
        c->savedRegs[0] = d->depthControl;
        hwlObelPutReg(buf, 0x13C7, d->depthControl);
    }
    c->savedRegs[1] = d->formatWord;
    hwlObelPutReg(buf, 0x13C4, d->formatWord);
    hwlObelClose(buf);
}

}  // namespace

uint32_t hwlObelSizeCode(uint32_t size) {
    // Needs an exact match with 32 << code: 128 gives 2, while 100 falls through to 0.
    for (uint32_t code = 1; code <= 7; ++code)
        if (size == 32u << code) return code;
    return 0;
}

void hwlObelFbPrepareColor(HwlContext* context, const void* set, void* record) { prepareColor(context, set, record, false); }
void hwlObelFbPrepareColorB(HwlContext* context, const void* set, void* record) { prepareColor(context, set, record, true); }
void hwlObelFbPrepareDepth(HwlContext* context, const void* desc, void* record) { prepareDepth(context, desc, record, false); }
void hwlObelFbPrepareDepthB(HwlContext* context, const void* desc, void* record) { prepareDepth(context, desc, record, true); }

void hwlObelFbUpdateSampleState(HwlContext* context, uint32_t blockCount, const void* blocks) {
    updateSampleState(context, blockCount, blocks, false);
}
// Differs from the entry above only in also setting the 0x1394 shadow word.
void hwlObelFbUpdateSampleStateB(HwlContext* context, uint32_t blockCount, const void* blocks) {
    updateSampleState(context, blockCount, blocks, true);
}
