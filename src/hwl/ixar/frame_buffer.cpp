// Frame-buffer records of the IXAR-class variants: creation, the target descriptions that turn the
// graphics-service layer's targets into ready register words, the single-word setters and the fillers.
#include "hwl/ixar/frame_buffer.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/ixar/layer_switches.h"
#include "hwl/ixar/render_state_setters.h"

namespace {

// Colour formats (0-35) whose m entry has bit 0 set, as bit sets.
constexpr uint64_t bitsOf(std::initializer_list<uint32_t> list) {
    uint64_t v = 0;
    // The one must be 64 bits wide, since the sets include format 32 and a 32-bit shift by that
    // much is undefined.
    for (uint32_t b : list) v |= uint64_t{1} << b;
    return v;
}
// Bit h answers for colour format h, and hwlFbInfoWord picks one set per chip. The sets differ:
// format 5 is in variant X's alone, while format 0 is in the other two.
constexpr uint64_t kMVariantX = bitsOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 21, 22, 23, 24, 25, 26, 27, 32});
constexpr uint64_t kMGroup2 = bitsOf({0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 16, 21, 23, 25, 26, 27, 32});
// Serves the chips that are neither variant X nor in group 2.
constexpr uint64_t kMGroup1 = bitsOf({0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 21, 23, 25, 26, 27});

// Compared with the target's own format number, not with the hardware colour format looked up from
// it.
constexpr uint32_t kSpecialFormat = 71;

// Looks at the chip type alone, so callers rule out variant X first.
bool isGroup2(uint32_t chipType) { return chipType == 19 || chipType == 21 || chipType == 22; }

template <class T>
T* newRecord() {
    // The zero fill matters: the describers and setters change single fields of words already in
    // the record. A failed allocation gives null, which the create functions pass on.
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// The target's descriptor with the offset lowered to slice 0 and the offset word ORed in.
HwlMemRef sliceDescriptor(const HwlFbTarget& t) {
    HwlMemRef d = t.desc;
    // The view word selects the slice, so the base must point at slice 0. Offset 0x30000 with
    // slice 2 of size 0x10000 becomes 0x10000. The cast keeps the product in 64 bits.
    d.offset = (d.offset - static_cast<uint64_t>(t.slice) * t.sliceSize) | t.offsetWord;
    return d;
}

const HwlFormatInfo* formatOf(const HwlContext* c, uint32_t format) {
    // Null without a table or for a format number of 88 or more; callers then use format code 0.
    return c->formatTable && format < HWL_FORMAT_COUNT ? &c->formatTable[format] : nullptr;
}

// Descriptor, base, size, view and info word of a colour or extra target.
void describeTarget(const HwlContext* c, const HwlFbTarget& t, HwlMemRef* desc, uint32_t* base, uint32_t* size,
                    uint32_t* view, uint32_t* info) {
    *desc = sliceDescriptor(t);
    *base = hwlFbAddress(*desc);
    *size = hwlFbSizeWord(t.pitch, t.height);
    *view = hwlFbViewWord(t.slice);
    *info = hwlFbInfoWord(c, t, *desc, *info);
}

// A surface's address and control word (0 when its descriptor is empty).
uint32_t describeSurface(const HwlFbSurface& s, HwlMemRef* desc, uint32_t* address) {
    *desc = s.desc;
    *address = hwlFbAddress(s.desc);
    return hwlFbEmpty(s.desc) ? 0 : s.control;
}

// pitch x height / 64 - 1, or 0 below one block of 64.
uint32_t blocksWord(uint32_t pitch, uint32_t height) {
    // The test keeps the subtraction from wrapping when there is no full block. 1024 x 768 gives
    // 786432 / 64 - 1 = 12287.
    const uint32_t n = pitch * height;
    return n < 64 ? 0 : n / 64 - 1;
}

}  // namespace

// The result always fits the four bits that the colour and depth info words reserve for it.
uint32_t hwlFbNumberFormat(uint32_t selector) {
    if (selector < 16) return selector;
    switch (selector) {
        case 16: return 8;
        case 17: return 2;
        default: return 0;
    }
}

uint32_t hwlFbSizeWord(uint32_t pitch, uint32_t height) {
    // 1024 x 768 gives 12287 in bits 10-29 and 1024 / 8 - 1 = 127 in bits 0-9, together 0xBFFC7F.
    return ((pitch * height / 64 - 1) & 0xFFFFF) << 10 | ((pitch / 8 - 1) & 0x3FF);
}

// Edits the previous word v instead of building a new one. Bits 18, 19 and 28-31 are never written
// here and carry over from v; on group 2 chips bits 15, 21, 23 and 26 carry over too.
uint32_t hwlFbInfoWord(const HwlContext* c, const HwlFbTarget& t, const HwlMemRef& desc, uint32_t v) {
    const bool variantX = hwlFbVariantX(c);
    const bool group2 = !variantX && isGroup2(c->chipType);
    const HwlFormatInfo* f = formatOf(c, t.format);
    const uint32_t h = f ? f->colorFormat : 0;
    // Words 19-23 of the per-format record.
    auto word = [&](uint32_t n) { return f ? f->extra[n - 19] : 0u; };
    const uint64_t mTable = variantX ? kMVariantX : group2 ? kMGroup2 : kMGroup1;
    // Formats from 36 up lie outside the sets and count as 0.
    const uint32_t m = h < 36 ? static_cast<uint32_t>(mTable >> h & 1) : 0;

    v = hwlSetBits(v, 0, 2, 0);
    // An empty descriptor zeroes only the format field; bits 20 and 27 still follow the looked-up
    // format through m.
    v = hwlSetBits(v, 2, 6, hwlFbEmpty(desc) ? 0 : h);
    v = hwlSetBits(v, 8, 4, hwlFbNumberFormat(t.numberFormat));
    // A nonzero value from the format record wins. Otherwise the field is 1 for a single-sampled
    // target and 0 for other sample counts.
    v = hwlSetBits(v, 12, 3, word(22) != 0 ? word(22) : (t.sampleCount == 1 ? 1 : 0));
    if (!group2) {
        v = hwlSetBits(v, 15, 1, 1);
        v = hwlSetBits(v, 23, 1, word(21) & 1);
        v = hwlSetBits(v, 21, 1, 0);
        v = hwlSetBits(v, 26, 1, 0);
    }
    v = hwlSetBits(v, 16, 2, word(19) & 3);
    v = hwlSetBits(v, 20, 1, !variantX && m == 1);
    v = hwlSetBits(v, 22, 1, word(23) & 1);
    v = hwlSetBits(v, 24, 1, 0);
    // Formats whose word 20 is zero get 1; the others take the low bit of the context's word.
    v = hwlSetBits(v, 25, 1, (word(20) != 0 ? c->colorTargetWord : 1) & 1);
    v = hwlSetBits(v, 27, 1, m & 1);
    const uint32_t special = variantX ? (t.specialFlags & 1) : (t.specialFlags & 3);
    // Must stay last, because it overrides fields set above: whatever they held, bits 2-7 become
    // 25 and bits 16-17 become 1. A specialFlags value of 2 triggers this outside variant X only.
    if (special && t.format == kSpecialFormat) v = (v & ~(1u << 3 | 1u << 4 | 1u << 7 | 1u << 17)) | 0x10064u;
    return v;
}

void* hwlFbCreate() {
    HwlFbRecordA* a = newRecord<HwlFbRecordA>();
    // Starts as single-sampled, with the rest zero, until hwlFbDescribeColorTargets stores the
    // real count.
    if (a) a->sampleCount = 1;
    return a;
}

void* hwlFbCreateRecordB() {
    HwlFbRecordB* b = newRecord<HwlFbRecordB>();
    // modeWord 1 agrees with the zeroed word343, since fbEntry22 leaves bit 6 clear for that
    // value.
    if (b) b->sampleCount = b->modeWord = 1;
    return b;
}

void* hwlFbCreateRecordBSplit() {
    HwlFbRecordB* b = static_cast<HwlFbRecordB*>(hwlFbCreateRecordB());
    // Puts 2 into each of the three two-bit fields in bits 0-5.
    if (b) b->word344 = (b->word344 & ~0x15u) | 0x2Au;
    return b;
}

void* hwlFbCreateRecordC() { return newRecord<HwlFbRecordC>(); }
void* hwlFbCreateRecordD() { return newRecord<HwlFbRecordD>(); }
void* hwlFbCreateRecordE() { return newRecord<HwlFbRecordE>(); }

void hwlFbDescribeColorTargets(HwlContext* c, const void* targets, void* record) {
    const auto* set = static_cast<const HwlFbTargetSet*>(targets);
    auto* a = static_cast<HwlFbRecordA*>(record);
    // Clamping the count keeps the loops inside the record's fixed arrays. The two target memory
    // functions repeat the same clamp.
    const uint32_t n = set->count < HWL_FB_MAX_TARGETS ? set->count : HWL_FB_MAX_TARGETS;
    a->setWord1 = set->setWord1;
    a->setWord2 = set->setWord2;
    a->sampleCount = set->sampleCount;
    a->targetCount = n;
    // The adapter flag the context was created with.
    a->depthFlag = set->switch1 != 0 && set->switch2 == 0 && c->adapterFlag != 0;
    for (uint32_t t = 0; t < n; ++t)
        describeTarget(c, set->targets[t], &a->colorDesc[t], &a->base[t], &a->size[t], &a->view[t], &a->info[t]);
    // Unused slots lose only their info word; the other words keep earlier contents. Zeroing also
    // drops the bits that hwlFbInfoWord would otherwise carry over.
    for (uint32_t t = n; t < HWL_FB_MAX_TARGETS; ++t) a->info[t] = 0;
}

void hwlFbDescribeTargetMemoryA(HwlContext*, const void* targets, void* record) {
    const auto* set = static_cast<const HwlFbTargetSet*>(targets);
    auto* a = static_cast<HwlFbRecordA*>(record);
    const uint32_t n = set->count < HWL_FB_MAX_TARGETS ? set->count : HWL_FB_MAX_TARGETS;
    for (uint32_t t = 0; t < n; ++t) {
        const uint32_t control = describeSurface(set->aux[t][0], &a->surfaceBDesc[t], &a->surfaceB[t]);
        // Owns bits 0-11 of the mask word while hwlFbDescribeTargetMemoryB owns bits 12-31, so the
        // two can run in either order. An empty surface clears its own part.
        a->mask[t] = hwlSetBits(a->mask[t], 0, 12, control);
    }
}

void hwlFbDescribeTargetMemoryB(HwlContext*, const void* targets, void* record) {
    const auto* set = static_cast<const HwlFbTargetSet*>(targets);
    auto* a = static_cast<HwlFbRecordA*>(record);
    const uint32_t n = set->count < HWL_FB_MAX_TARGETS ? set->count : HWL_FB_MAX_TARGETS;
    for (uint32_t t = 0; t < n; ++t) {
        const uint32_t control = describeSurface(set->aux[t][1], &a->surfaceCDesc[t], &a->surfaceC[t]);
        a->mask[t] = hwlSetBits(a->mask[t], 12, 20, control);
    }
}

void hwlFbDescribeDepthTarget(HwlContext* c, const void* attachment, void* record) {
    const auto* at = static_cast<const HwlFbAttachment*>(attachment);
    auto* b = static_cast<HwlFbRecordB*>(record);
    const HwlFbTarget& d = at->depth;
    b->depthDesc = sliceDescriptor(d);
    b->base = hwlFbAddress(b->depthDesc);
    b->size = hwlFbSizeWord(d.pitch, d.height);
    b->view = hwlFbViewWord(d.slice);
    const HwlFormatInfo* f = formatOf(c, d.format);
    // Starts from the stored word so that bit 25, which belongs to hwlFbDescribeDepthMemory,
    // survives.
    uint32_t info = b->info;
    // An empty descriptor or an unknown format gives depth format 0.
    info = hwlSetBits(info, 0, 3, hwlFbEmpty(b->depthDesc) || !f ? 0 : f->depthFormat);
    info = hwlSetBits(info, 3, 1, 1);
    info = hwlSetBits(info, 15, 4, hwlFbNumberFormat(d.numberFormat));
    info &= ~(1u << 26 | 1u << 31);
    b->info = info;
    // Height in rows of 8, less one: 768 gives 95.
    b->word34D = (d.height / 8 - 1) & 0x3FF;
    b->sampleCount = d.sampleCount;
    b->specialTarget = at->specialTarget;
    // The context gets a copy as well as the record, so both must change together.
    c->noStencil = at->specialTarget;
    // Variant X and chip type 19 keep the depth sample bits of 0x344 in the record.
    if (hwlFbVariantX(c) || c->chipType == 19) {
        uint32_t w = hwlSetBits(b->word344, 21, 5, 0);
        // With more than 4 samples, and bit 25 of configuration register 0x60C clear in the
        // shadow, bits 22-23 become 1. In all other cases bits 21-25 stay cleared.
        if (d.sampleCount > 4 && !(hwlShadowConfigReg(c, 0x60C) >> 25 & 1)) w = hwlSetBits(w, 22, 2, 1);
        b->word344 = w;
    }
    if (c->cmdBuf) {
        hwlCmdBufOpenGroup(c->cmdBuf);
        hwlCmdBufCloseGroup(c->cmdBuf);
    }
}

void hwlFbDescribeDepthMemory(HwlContext* c, const void* attachment, void* record) {
    const auto* at = static_cast<const HwlFbAttachment*>(attachment);
    auto* b = static_cast<HwlFbRecordB*>(record);
    b->auxDesc = at->depthAux.desc;
    b->auxBase = hwlFbAddress(b->auxDesc);
    const bool empty = hwlFbEmpty(b->auxDesc);
    // Touches one bit of the info word, leaving the fields from hwlFbDescribeDepthTarget in place.
    b->info = hwlSetBits(b->info, 25, 1, !empty);
    // The full control word is kept because fbEntry17 later takes bits 5-17 from it.
    b->auxControl1 = empty ? 0 : at->depthAux.control;
    // Bits 5-17 start cleared, and fbEntry17 fills or clears them later. The low two bits are set
    // in either case.
    b->word349 = empty ? 3 : ((at->depthAux.control & ~0x3FFE0u) | 3);
    b->word34C = empty ? 0 : at->auxControl2;
    // Publishes the info word as it stands now, so the depth target has to be described first for
    // its format fields to be included.
    c->depthFormatCode = b->info;
}

void hwlFbPrepareTarget(HwlContext* c, const void* extraTarget, void* record) {
    const auto* t = static_cast<const HwlFbTarget*>(extraTarget);
    auto* r = static_cast<HwlFbRecordC*>(record);
    describeTarget(c, *t, &r->mainDesc, &r->base, &r->size, &r->view, &r->info);
    const uint32_t control2 = describeSurface(t->second, &r->surface2Desc, &r->surface2);
    uint32_t high;
    // Only chip type 13 outside variant X has its third surface described from the target. The
    // others point the third surface at the main one and use its block count as the upper mask
    // field.
    if (!hwlFbVariantX(c) && c->chipType == 13) {
        high = describeSurface(t->third, &r->surface3Desc, &r->surface3);
    } else {
        r->surface3Desc = r->mainDesc;
        r->surface3 = hwlFbAddress(r->mainDesc);
        high = blocksWord(t->pitch, t->height);
    }
    // Bits 0-11 come from the second surface, bits 12-31 from the branch above. For a 1024 x 768
    // target without its own third surface the upper field is 12287.
    r->mask = (control2 & 0xFFF) | (high & 0xFFFFF) << 12;
    if (hwlFbVariantX(c)) {
        r->blendSwitch = 0;
    } else {
        r->blendSwitch = isGroup2(c->chipType) ? 0 : 1;
        // Leaves 2 in bits 18-19 when a second surface exists. This has to follow describeTarget,
        // which assigns the info word.
        if (!hwlFbEmpty(t->second.desc)) r->info = (r->info & ~(1u << 18)) | 1u << 19;
    }
}

void hwlFbDescribeAux(HwlContext*, const void* source, void* record) {
    const auto* s = static_cast<const MemSurfaceRecord*>(source);
    auto* d = static_cast<HwlFbRecordD*>(record);
    d->desc = s->memory;
    d->address = hwlFbAddress(s->memory);
    // Counts 256-byte units, rounded down but at least 1: 1000 bytes give 3, and 100 bytes give 1.
    d->size = hwlSurfaceByteSize(*s) < 256 ? 1 : hwlSurfaceByteSize(*s) >> 8;
}

void hwlFbDescribeMemory(HwlContext*, const void* source, void* record) {
    const auto* s = static_cast<const MemSurfaceRecord*>(source);
    auto* e = static_cast<HwlFbRecordE*>(record);
    uint32_t word968;
    // Reads the word at byte 968 of the source record, so this depends on that record's layout.
    // Copying the bytes avoids an aliased or misaligned read.
    std::memcpy(&word968, reinterpret_cast<const uint8_t*>(s) + 968, 4);
    e->desc = s->memory;
    e->address = hwlFbAddress(s->memory);
    // Has no minimum, unlike hwlFbDescribeAux: fewer than 256 bytes give 0.
    e->size = hwlSurfaceByteSize(*s) >> 8;
    // The field is 15 bits wide, so the largest count that fits is 8191 (4 x 8191 = 32764). The
    // bits above it are kept.
    e->lastWord = hwlSetBits(e->lastWord, 0, 15, 4 * word968);
}

// --- Single-word setters (filled, not called by the graphics-service layer) ---
namespace {

// This entry and fbEntry25 receive the context; the other setters here receive a record.
void fbEntry14(void* context, uint32_t value) { static_cast<HwlContext*>(context)->gprSplit.minimum = value; }
void fbEntry25(void* context, uint32_t value) { static_cast<HwlContext*>(context)->gprSplit.total = value; }

void fbEntry15(void* record, uint32_t value) {
    auto* b = static_cast<HwlFbRecordB*>(record);
    // Bit 11 is also written by fbEntry17 and fbEntry23, so the last of the three to run decides
    // it.
    b->word343 = hwlSetBits(hwlSetBits(b->word343, 2, 2, value), 11, 1, value);
    b->specialTarget = value;
}

void fbEntry17(void* record, uint32_t value) {
    auto* b = static_cast<HwlFbRecordB*>(record);
    // Only exactly 1 counts as on for the flag and for word343.
    const uint32_t f = value == 1;
    b->flagWord = f;
    b->word343 = hwlSetBits(hwlSetBits(b->word343, 0, 2, f ? 3 : 0), 11, 1, f);
    // Tests for any nonzero value, unlike the flag: 2 turns the flag off but still loads bits
    // 5-17. The bits come from auxControl1, so hwlFbDescribeDepthMemory must have run before.
    b->word349 = hwlSetBits(b->word349, 5, 13, value ? hwlBits(b->auxControl1, 5, 13) : 0);
}
// Variant Y, chip revision 1: bit 8 of the 0x344 word follows the inverse of the flag as well.
void fbEntry17Rev1(void* record, uint32_t value) {
    fbEntry17(record, value);
    auto* b = static_cast<HwlFbRecordB*>(record);
    // A value of 1 clears the bit; anything else sets it.
    b->word344 = hwlSetBits(b->word344, 8, 1, value != 1);
}

// Entries 18-20: the extra-target index or one of the two words after it := the value (0 or 1), and
// the colour-mode word from the entry's two codes.
template <uint32_t Word, uint32_t Off, uint32_t On>
void fbExtraWord(void* record, uint32_t value) {
    // Word indexes from extraTargetIndex into the two words behind it, so these three must stay
    // adjacent and in this order in the record.
    auto* a = static_cast<HwlFbRecordA*>(record);
    (&a->extraTargetIndex)[Word] = value;
    // All three entries share this word, so the latest call decides it.
    a->colorModeWord = value ? On : Off;
}

void fbEntry22(void* record, uint32_t value) {
    auto* b = static_cast<HwlFbRecordB*>(record);
    b->modeWord = value;
    // The bit is the inverse of the mode: clear for 1, set for any other value.
    b->word343 = hwlSetBits(b->word343, 6, 1, value != 1);
}

void fbEntry23(void* record, uint32_t value) {
    auto* b = static_cast<HwlFbRecordB*>(record);
    b->further[0] = value;
    b->word343 = hwlSetBits(b->word343, 11, 1, value);
}

void fbEntry24(void* record, uint32_t value) {
    static const uint32_t kTable[2] = {2, 0};
    auto* b = static_cast<HwlFbRecordB*>(record);
    // Only the lowest bit of the value counts: even gives 2, odd gives 0.
    b->word344 = hwlSetBits(b->word344, 0, 2, kTable[value & 1]);
}

// Fills the entries both variants share. The bind entry and entries 18-20 are not set here, so
// each filler has to add them.
void fillCommon(HwlFrameBufferFuncs* f, HwlCaps* caps) {
    f->hwlFbCreate = hwlFbCreate;
    f->hwlFbCreateRecordB = hwlFbCreateRecordB;
    f->hwlFbCreateRecordC = hwlFbCreateRecordC;
    f->hwlFbDescribeColorTargets = hwlFbDescribeColorTargets;
    f->hwlFbDescribeTargetMemoryA = hwlFbDescribeTargetMemoryA;
    f->hwlFbDescribeTargetMemoryB = hwlFbDescribeTargetMemoryB;
    f->hwlFbDescribeDepthTarget = hwlFbDescribeDepthTarget;
    f->hwlFbDescribeDepthMemory = hwlFbDescribeDepthMemory;
    f->hwlFbReserved8 = hwlNop3;
    f->hwlFbPrepareTarget = hwlFbPrepareTarget;
    f->hwlFbFreeRecordA = hwlFreeBlock;
    f->hwlFbFreeRecordB = hwlFreeBlock;
    f->hwlFbFreeRecordC = hwlFreeBlock;
    f->hwlFbEntry14 = fbEntry14;
    f->hwlFbEntry15 = fbEntry15;
    f->hwlFbEntry16 = hwlNop2;
    f->hwlFbEntry17 = fbEntry17;
    f->hwlFbEntry21 = hwlNop2;
    f->hwlFbEntry22 = fbEntry22;
    f->hwlFbEntry23 = fbEntry23;
    f->hwlFbEntry24 = fbEntry24;
    f->hwlFbEntry25 = fbEntry25;
    f->hwlFbSetTargetIndices = hwlFbSetTargetIndices;
    // Record D is off by default: creation answers null, and its free and describe entries do
    // nothing.
    f->hwlFbCreateRecordD = hwlReturnZero<void*>;
    f->hwlFbFreeRecordD = hwlNop1;
    f->hwlFbDescribeAux = hwlNop3;
    f->hwlFbCreateRecordE = hwlFbCreateRecordE;
    f->hwlFbFreeRecordE = hwlFreeBlock;
    f->hwlFbDescribeMemory = hwlFbDescribeMemory;
    if (caps) {
        caps->frameBuffer[0] = HWL_FB_MAX_TARGETS;
        caps->frameBuffer[1] = 2;
    }
}

// Replaces the three record D entries together, so that a real record is never paired with the
// empty free or describe entry.
void installRecordD(HwlFrameBufferFuncs* f) {
    f->hwlFbCreateRecordD = hwlFbCreateRecordD;
    f->hwlFbFreeRecordD = hwlFreeBlock;
    f->hwlFbDescribeAux = hwlFbDescribeAux;
}

}  // namespace

void hwlIxar3FillFrameBufferFuncs(HwlFrameBufferFuncs* f, HwlCaps* caps) {
    // Must come first, and the tune functions must run after the filler, because it overwrites
    // entries they replace.
    fillCommon(f, caps);
    // The last two arguments are the colour-mode codes for a zero and a nonzero value: here 1 and
    // 3.
    f->hwlFbEntry18 = fbExtraWord<0, 1, 3>;
    f->hwlFbEntry19 = fbExtraWord<1, 1, 4>;
    f->hwlFbEntry20 = fbExtraWord<2, 1, 5>;
    f->hwlFbBind = hwlIxar3FbBindBase;
}

void hwlIxar12FillFrameBufferFuncs(HwlFrameBufferFuncs* f, HwlCaps* caps, uint32_t chipType) {
    fillCommon(f, caps);
    // On these chips record B starts with 2 in the low fields of word344, and entry 23 does
    // nothing, so bit 11 of word343 is left to entries 15 and 17.
    if (chipType == 17 || chipType == 18) {
        f->hwlFbCreateRecordB = hwlFbCreateRecordBSplit;
        f->hwlFbEntry23 = hwlNop2;
    }
    if (hwlFlagRev1) f->hwlFbEntry17 = fbEntry17Rev1;  // set by the start-up for a revision-1 chip
    // Unlike variant X, the code for a zero value is 0, and the nonzero codes are 7, 4 and 6.
    f->hwlFbEntry18 = fbExtraWord<0, 0, 7>;
    f->hwlFbEntry19 = fbExtraWord<1, 0, 4>;
    f->hwlFbEntry20 = fbExtraWord<2, 0, 6>;
    f->hwlFbBind = hwlIxar12FbBind;
}

void hwlIxar3TuneFrameBufferFuncs(HwlFrameBufferFuncs* f) {
    f->hwlFbPrepareTarget = hwlFbPrepareTarget;
    // Replaces the base bind routine that hwlIxar3FillFrameBufferFuncs installed.
    f->hwlFbBind = hwlIxar3FbBind;
    f->hwlFbEntry16 = hwlNop2;
    f->hwlFbEntry17 = fbEntry17;
    f->hwlFbSetTargetIndices = hwlFbSetTargetIndices;
    installRecordD(f);
}

void hwlIxar1TuneFrameBufferFuncs(HwlFrameBufferFuncs* f, uint32_t chipType, uint32_t revision) {
    // Decided by the revision argument, not by hwlFlagRev1, and independent of the chip type
    // chosen below.
    if (revision == 1) f->hwlFbEntry17 = fbEntry17Rev1;
    switch (chipType) {
        // Revision 25 itself already takes the bit 27 form.
        case 16: f->hwlFbBind = revision >= 25 ? hwlIxar1FbBind60CBit27 : hwlIxar1FbBind60CBit22; break;
        case 17:
        case 18: f->hwlFbBind = hwlIxar1FbBind; break;
        case 20:
            f->hwlFbBind = hwlIxar1FbBindAux;
            installRecordD(f);
            break;
        // Other chip types keep the bind routine from the filler.
        default: break;
    }
}

void hwlIxar2TuneFrameBufferFuncs(HwlFrameBufferFuncs* f, uint32_t chipType) {
    // Only the bind routine depends on the chip type; record D is installed for every chip that
    // comes through here.
    f->hwlFbBind = chipType == 19 ? hwlIxar2FbBind : hwlIxar1FbBindAux;
    installRecordD(f);
}
