// OBEL-class frame-buffer records: creation with their defaults, the entries that write single fields,
// the colour and depth tables the records point into, and the constant-colour swizzle.
#include "hwl/obel/fb_records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hwl/obel/context.h"

namespace {

constexpr uint32_t kColorDefaultRow = 1;  // one memory channel, sample class 1
// Row (1 - 1) x 6 + 1 = 1: one channel, class 1.
constexpr uint32_t kDepthDefaultRow = 1;

// Depth-table words 0-4 per class; channel count 3 differs in class 1 only.
constexpr uint32_t kDepthClassWords[6][5] = {
    {0, 0, 0, 0, 0},
    {0xF2101, 0x5432000, 0x5432000, 0x5432, 0x5432},
    {0xF1101, 0x4320000, 0, 0x5000, 0x4320},
    {0x1F2101, 0x4320000, 0x4320000, 0x43200, 0x43200},
    {0x1F1101, 0x3200000, 0, 0x40000, 0x32000},
    {0x1F2101, 0x5430000, 0x5430000, 0x54300, 0x54300},
};
// Takes the place of the class 1 words in row (3 - 1) x 6 + 1 = 13.
constexpr uint32_t kDepthClass1ThreeChannels[5] = {0xF1103, 0x6540000, 0x6540000, 0x32, 0x3200};

struct DepthTable {
    uint32_t rows[OBEL_DEPTH_TABLE_ROWS][OBEL_TABLE_ROW_WORDS];
};
// Runs at compile time. The source rows hold five words and a table row nine, so words 5-8 of each
// row keep the zero that `t{}` gives them.
constexpr DepthTable buildDepthTable() {
    DepthTable t{};
    for (uint32_t channels = 1; channels <= 4; ++channels)
        for (uint32_t cls = 0; cls < 6; ++cls) {
            const uint32_t* w = channels == 3 && cls == 1 ? kDepthClass1ThreeChannels : kDepthClassWords[cls];
            for (uint32_t i = 0; i < 5; ++i) t.rows[(channels - 1) * 6 + cls][i] = w[i];
        }
    return t;
}
constexpr DepthTable kDepthTable = buildDepthTable();

// Uses calloc because the records are released as C-heap blocks with hwlFreeBlock. No constructor
// runs, so T has to be valid as all zero bytes. Null comes back when the heap fails, and the
// create entries pass it on.
template <class T>
T* newZeroed() {
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Replaces bits [lo, lo + n) of `word` with the same bits of `value`.
uint32_t withBits(uint32_t word, uint32_t lo, uint32_t n, uint32_t value) {
    // A shift by 32 is undefined, hence the separate case for a full word. `value` is masked but
    // not shifted, so callers pass bits already in position: lo 4 and n 15 give the mask 0x7FFF0.
    const uint32_t mask = (n == 32 ? ~0u : ((1u << n) - 1)) << lo;
    return (word & ~mask) | (value & mask);
}

// The sum is cut to its low 32 bits, the width of a record's address word.
uint32_t lowAddress(const HwlMemRef& ref) { return static_cast<uint32_t>(ref.offset + ref.base); }

}  // namespace

const uint32_t hwlObelColorTable[OBEL_COLOR_TABLE_ROWS][OBEL_TABLE_ROW_WORDS] = {};
const uint32_t (&hwlObelDepthTable)[OBEL_DEPTH_TABLE_ROWS][OBEL_TABLE_ROW_WORDS] = kDepthTable.rows;

uint32_t hwlObelSampleClass(uint32_t samples) {
    switch (samples) {
        case 1: return 1;
        case 2: return 2;
        case 4: return 3;
        case 6: return 4;
        default: return 0;
    }
}

void* hwlObelFbCreateColor() {
    auto* r = newZeroed<ObelColorRecord>();
    if (!r) return nullptr;
    r->sampleCount = 1;
    // Points into the static table, so the record does not own the row and freeing the record
    // leaves it alone.
    r->tableRow = hwlObelColorTable[kColorDefaultRow];
    for (uint32_t& w : r->formatWords) w = 15;
    return r;
}

void* hwlObelFbCreateDepth() {
    auto* r = newZeroed<ObelDepthRecord>();
    if (!r) return nullptr;
    // All bits except 2-4, so those three come from the record and not from the context's last
    // value. hwlObelFbSetDepthAux writes bit 2 of depthControl.
    r->followMask = 0xFFFFFFE3u;
    r->sampleCount = 1;
    r->tableRow = hwlObelDepthTable[kDepthDefaultRow];
    return r;
}

void* hwlObelFbCreateThird() { return newZeroed<ObelThirdTargetRecord>(); }

void hwlObelFbSetColorAddresses(HwlContext*, const void* targetSet, void* colorRecord) {
    const auto* set = static_cast<const HwlColorTargetSet*>(targetSet);
    auto* r = static_cast<ObelColorRecord*>(colorRecord);
    // Bit 10 starts set when anything is listed, and the loop clears it again at the first binding
    // whose enable word is zero. An empty set leaves it clear.
    r->control = set->count != 0 ? r->control | 1u << 10 : r->control & ~(1u << 10);
    const uint32_t listed = std::min(set->count, OBEL_COLOR_TARGETS);
    for (uint32_t k = 0; k < listed; ++k) {
        const HwlTargetBinding& b = set->bindings[k];
        // Bits 4-18 of the sum are kept in place and the low four bits are dropped: a sum of
        // 0x12345 stores 0x12340. Bits of the word outside that field survive.
        r->addressWords[k] = withBits(r->addressWords[k], 4, 15, b.word0 + b.word2);
        r->enableWords[k] = withBits(r->enableWords[k], 4, 9, b.enable);
        if (b.enable == 0) r->control &= ~(1u << 10);
    }
    // Slots beyond the list are zeroed, so going from four targets to two leaves no old address or
    // enable bits in slots 2 and 3.
    for (uint32_t k = listed; k < OBEL_COLOR_TARGETS; ++k) {
        r->addressWords[k] = withBits(r->addressWords[k], 4, 15, 0);
        r->enableWords[k] = withBits(r->enableWords[k], 4, 9, 0);
    }
}

void hwlObelFbSetDepthAux(HwlContext*, const void* depthDesc, void* depthRecord) {
    const auto* d = static_cast<const HwlDepthTargetDesc*>(depthDesc);
    auto* r = static_cast<ObelDepthRecord*>(depthRecord);
    r->auxAddress = lowAddress(d->companionA);
    r->auxEnable = d->companionAEnable;
    // withBits does not shift its value, so all ones or zero is passed to set or clear bit 2; a
    // plain 1 would be masked away.
    r->depthControl = withBits(r->depthControl, 2, 1, d->companionAEnable != 0 ? ~0u : 0);
}

void hwlObelFbSetDepthAux2(HwlContext* context, const void* depthDesc, void* depthRecord) {
    const auto* d = static_cast<const HwlDepthTargetDesc*>(depthDesc);
    auto* r = static_cast<ObelDepthRecord*>(depthRecord);
    const uint32_t channelClass = hwlObelContext(context)->channelClass;
    // A channel class of zero stores address 0 and avoids a division by zero. With class 2,
    // address 0x10000 becomes 0x8000.
    r->aux2Address = channelClass != 0 ? lowAddress(d->companionB) / channelClass : 0;
    r->aux2Value = d->companionBValue;
}

void hwlObelFbPrepareThird(HwlContext*, const void* thirdDesc, void* thirdRecord) {
    const auto* d = static_cast<const HwlThirdTargetDesc*>(thirdDesc);
    auto* r = static_cast<ObelThirdTargetRecord*>(thirdRecord);
    // Replaces the low three bits together: held memory with only flagB set gives 1 | 4 = 5.
    r->flags = withBits(r->flags, 0, 3,
                        (hwlObelHoldsMemory(d->memory) ? 1u : 0) | (d->flagA != 0 ? 2u : 0) | (d->flagB != 0 ? 4u : 0));
    // The pitch goes in unshifted under the mask 0x3FFE, so bit 0 is lost: 1001 is stored as 1000.
    r->pitchWord = withBits(r->pitchWord, 1, 13, d->pitch);
    r->memory = d->memory;
}

void hwlObelFbSetTargetMode(void* colorRecord, uint32_t mode) {
    auto* r = static_cast<ObelColorRecord*>(colorRecord);
    // Four targets with mode 1 give 1 x 3 = 3, which lands in control as 0x60; a single target
    // gives 0 for any mode. The zero test keeps targetCount - 1 from wrapping. targetCount has to
    // be set before this call, since it is read here and not followed later.
    const uint32_t bits = r->targetCount != 0 ? (mode * (r->targetCount - 1)) & 3 : 0;
    r->control = withBits(r->control, 5, 2, bits << 5);
}

// Word 20 is the first word of memory[0], so it is written by position and not through a field of
// its own.
void hwlObelFbSetColorWord20(void* colorRecord, uint32_t value) { static_cast<uint32_t*>(colorRecord)[20] = value; }

void hwlObelFbSetColorWord66(void* colorRecord, uint32_t value) { static_cast<ObelColorRecord*>(colorRecord)->mode = value; }

// Works in place: v holds clamped copies, so writing x cannot disturb a later select. Select 0
// means the fourth input float and 1-3 the first three, while outputs 0 and 2 take selects 2 and
// 0. Selects {1, 2, 3, 0} therefore exchange the first and third floats and keep the others.
void hwlObelSwizzleColor(float* x, const ObelSurfaceFormatInfo* format) {
    float v[4];
    const float in[4] = {x[3], x[0], x[1], x[2]};
    for (int i = 0; i < 4; ++i) v[i] = std::clamp(in[i], 0.0f, 1.0f);
    // Selects 0-3 from the format record; anything larger is masked so that a bad record cannot read past v.
    x[0] = v[format->swizzle[2] & 3];
    x[1] = v[format->swizzle[1] & 3];
    x[2] = v[format->swizzle[0] & 3];
    x[3] = v[format->swizzle[3] & 3];
}
