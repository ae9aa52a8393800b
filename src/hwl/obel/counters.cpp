// OBEL-class performance counters. Every select of a request must end up in a unit counter (or already
// be there): one that finds none is refused rather than counted, since its read would otherwise take
// another counter's value; a refused reconfigure leaves the set as it was.
#include "hwl/obel/counters.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "hwl/obel/render_state.h"

namespace {

// Indexed by request block. SC, RS, TX and US compete for the counters of one unit, FG and RB3D
// for those of another. GPIN has no entry, so block 11 must be skipped before this table is
// indexed.
constexpr uint32_t kBlockUnit[OBEL_COUNTER_BLOCKS - 1] = {
    OBEL_UNIT_RBBM,   OBEL_UNIT_VAP,    OBEL_UNIT_GA,     OBEL_UNIT_SU,     OBEL_UNIT_SHARED,  OBEL_UNIT_SHARED,
    OBEL_UNIT_SHARED, OBEL_UNIT_SHARED, OBEL_UNIT_ZB,     OBEL_UNIT_FG_RB3D, OBEL_UNIT_FG_RB3D,
};
constexpr uint32_t kBlockSC = 4, kBlockRS = 5, kBlockTX = 6, kBlockUS = 7, kBlockFG = 9, kBlockRB3D = 10;
constexpr uint32_t kBlockGPIN = 11;
constexpr uint32_t kFgMarker = 63;  // RB3D field of a counter that takes the FG select

// Units in the order the result list takes them.
constexpr uint32_t kLayoutOrder[OBEL_COUNTER_UNITS] = {OBEL_UNIT_GA, OBEL_UNIT_SU, OBEL_UNIT_VAP, OBEL_UNIT_FG_RB3D,
                                                      OBEL_UNIT_RBBM, OBEL_UNIT_ZB, OBEL_UNIT_SHARED};

bool isLater(uint32_t t) { return t >= 9 && t <= 12; }
bool isEarly(uint32_t t) { return t <= 3; }

// These capacities equal the number of counter registers setRegisters lists for each unit; a
// larger value would hand out a counter whose register is 0.
uint32_t capacity(uint32_t unit) { return unit == OBEL_UNIT_RBBM ? 2 : unit == OBEL_UNIT_VAP ? 3 : 4; }

struct Field {
    uint32_t word, shift, width;
};

// Where block `block`'s select of counter k sits in its unit's select words.
Field fieldOf(uint32_t block, uint32_t k, uint32_t chipType) {
    // The word index also picks the register in selectRegs that the word is written to. VAP has a
    // whole word per counter, the others pack their counters side by side: SC select of counter 2
    // sits at bits 20-25 of word 0. In the shared unit each of the four blocks has its own word.
    // GPIN must not be passed, as it would be taken for RB3D.
    switch (block) {
    case 0: return {0, 8 * k, 4};
    case 1: return {k, 0, isEarly(chipType) ? 4u : 6u};
    case 2:
    case 3: return {0, 8 * k, 8};
    case kBlockSC: return {0, 8 + 6 * k, 6};
    case kBlockRS: return {1, 4 * k, 4};
    case kBlockTX: return isEarly(chipType) ? Field{2, 5 * k, 5} : Field{2, 7 * k, 7};
    case kBlockUS: return isLater(chipType) ? Field{3, 8 * k, 6} : Field{3, 4 + 5 * k, 5};
    case 8: return {0, 8 * k, isLater(chipType) ? 6u : 4u};
    case kBlockFG: return {1, 5 * k, 5};
    default: return {0, 8 * k, 6};  // RB3D
    }
}

uint32_t mask(uint32_t width) { return (1u << width) - 1; }
uint32_t get(const ObelCounterUnitState& u, const Field& f) { return u.selectWords[f.word] >> f.shift & mask(f.width); }
// The old field is cleared first and the value is cut to the field's width, so a select that is
// too large cannot spill into the next counter's field.
void put(ObelCounterUnitState& u, const Field& f, uint32_t v) {
    uint32_t& w = u.selectWords[f.word];
    w = (w & ~(mask(f.width) << f.shift)) | (v & mask(f.width)) << f.shift;
}

// The unit counter that holds select s of block `block`, or -1. An FG select is held by a counter
// whose RB3D field is 63 and whose FG field is s, so up to four different FG selects can be counted.
int32_t findCounter(const ObelCounterSet* set, uint32_t block, uint32_t s) {
    const ObelCounterUnitState& u = set->units[kBlockUnit[block]];
    for (uint32_t k = 0; k < u.count; ++k) {
        const Field f = fieldOf(block, k, set->chipType);
        // Selects are compared after masking because put stores them masked. The counterBlock test
        // is needed in the shared unit: a counter serving TX has a zero RS field, which would
        // otherwise pass for RS select 0. FG and RB3D are told apart by the marker instead.
        const bool held =
            block == kBlockRB3D ? get(u, f) == (s & mask(f.width))
            : block == kBlockFG ? get(u, fieldOf(kBlockRB3D, k, set->chipType)) == kFgMarker && get(u, f) == (s & mask(f.width))
                                : u.counterBlock[k] == block && get(u, f) == (s & mask(f.width));
        if (held) return static_cast<int32_t>(k);
    }
    return -1;
}

// Offers every select of the set's request on top of the current assignment; false when a select
// finds no free counter or a shared unit's blocks ask for more than it counts at once.
bool assign(ObelCounterSet* set) {
    // Counts each select asked for, repeated ones included, while u.count grows only for selects
    // that are not yet held.
    uint32_t asked[OBEL_COUNTER_BLOCKS] = {};
    for (uint32_t i = 0; i < OBEL_COUNTER_BLOCKS; ++i) {
        for (uint32_t j = 0; j < 4; ++j) {
            const uint32_t s = set->request[i][j];
            if (s == OBEL_COUNTER_UNUSED) continue;
            ++asked[i];
            // GPIN takes no counter. A select that is already held, from this request or an
            // earlier one, shares its counter.
            if (i == kBlockGPIN || findCounter(set, i, s) >= 0) continue;
            const uint32_t unit = kBlockUnit[i];
            ObelCounterUnitState& u = set->units[unit];
            // Counters taken before this point stay taken, so a caller must discard the set on
            // failure: create frees it, and reconfigure works on a copy.
            if (u.count >= capacity(unit)) return false;
            // Counters are numbered in the order the selects arrive and are not given back, so an
            // existing select keeps its register when more are added.
            const uint32_t k = u.count++;
            u.counterBlock[k] = i;
            if (i == kBlockFG) {
                put(u, fieldOf(kBlockRB3D, k, set->chipType), kFgMarker);
                put(u, fieldOf(kBlockFG, k, set->chipType), s);
            } else {
                if (i == kBlockRB3D) put(u, fieldOf(kBlockFG, k, set->chipType), 0);
                put(u, fieldOf(i, k, set->chipType), s);
            }
        }
    }
    // The shared unit has four counters on every chip type, so the limit of three for types 9-12
    // is applied here. Two SC and two TX selects on type 10 make 4 > 3 and are refused, although
    // each found a counter.
    const uint32_t sharedLimit = isLater(set->chipType) ? 3 : 4;
    if (asked[kBlockSC] + asked[kBlockRS] + asked[kBlockTX] + asked[kBlockUS] > sharedLimit) return false;
    if (asked[kBlockFG] + asked[kBlockRB3D] > 4) return false;
    // The total covers every counter held, including those of selects that the current request no
    // longer names. At most it is 2 + 3 + 5 * 4 = 25, which fits the 32 result entries.
    uint32_t n = 0;
    for (const ObelCounterUnitState& u : set->units) n += u.count;
    set->resultCount = n;
    return true;
}

// Every unit within `slack` of what it holds (RBBM always within its 2).
bool withinLimits(const ObelCounterSet* set, uint32_t slack) {
    for (uint32_t unit = 0; unit < OBEL_COUNTER_UNITS; ++unit) {
        // Create passes a slack of 1 and so leaves one counter free in each unit but RBBM;
        // reconfigure passes 0 and may use it. GA, for example, takes three selects at creation
        // and a fourth later.
        const uint32_t limit = unit == OBEL_UNIT_RBBM ? 2 : capacity(unit) - slack;
        if (set->units[unit].count > limit) return false;
    }
    return true;
}

// Copies only the twelve records the set has room for; the rest of the caller's request is not
// read.
void copyRequest(ObelCounterSet* set, const void* request) {
    std::memcpy(set->request, request, sizeof set->request);
}

void setRegisters(ObelCounterSet* set, uint32_t chipType) {
    struct Regs {
        uint32_t selects[4], counters[4];
    };
    // Rows follow the order of ObelCounterUnit, and the selects within a row follow the word
    // indexes of fieldOf. Registers left out are 0.
    const Regs regs[OBEL_COUNTER_UNITS] = {
        {{0x398}, {0x399, 0x39A}},
        {{0x849, 0x84A, 0x851}, {0x84B, 0x84C, 0x852}},
        {{0x109B}, {0x1090, 0x1091, 0x1092, 0x1093}},
        {{0x10B3}, {0x10B4, 0x10B5, 0x10B6, 0x10B7}},
        {{0x10EB, 0x10C2, 0x1042, isLater(chipType) ? 0x1184u : 0x1180u}, {0x10B8, 0x10B9, 0x10BA, 0x10BB}},
        {{0x13D9}, {0x13DA, 0x13DB, 0x13DC, 0x13DD}},
        {{0x13A3, 0x12F7}, {0x13A4, 0x13A5, 0x13A6, 0x13A7}},
    };
    for (uint32_t unit = 0; unit < OBEL_COUNTER_UNITS; ++unit) {
        std::memcpy(set->units[unit].selectRegs, regs[unit].selects, sizeof regs[unit].selects);
        std::memcpy(set->units[unit].counterRegs, regs[unit].counters, sizeof regs[unit].counters);
    }
}

void finishResults(ObelCounterSet* set, uint32_t* resultCount) {
    set->resultBytes = 16 * set->resultCount;
    *resultCount = set->resultCount;
}

void putZeroCounters(HwlCmdBuf* buf, const ObelCounterUnitState& u) {
    for (uint32_t k = 0; k < u.count; ++k) hwlObelPutReg(buf, u.counterRegs[k], 0);
}

// The select word with `bits` set in every used field at 8k.
uint32_t withUsedBits(const ObelCounterUnitState& u, uint32_t bits) {
    uint32_t w = u.selectWords[0];
    // With bits 0xC0 and two counters in use, 0xC0C0 is added; the bytes of unused counters stay
    // as they are.
    for (uint32_t k = 0; k < u.count; ++k) w |= bits << 8 * k;
    return w;
}

// Leaves the group open: the caller adds its own writes and has to close it.
void openCounterGroup(ObelContext* c, HwlCmdBuf** buf) {
    *buf = hwlObelOpen(c);
    hwlObelPutReg(*buf, 0x1393, 10);
    hwlObelPutReg(*buf, 0x5C8, 0x30000);
}

// 108 writes of 0x5C0 = 0 in a group of their own.
void putSettleWrites(ObelContext* c) {
    // Sample calls this while its own group is still open, so the two groups nest.
    HwlCmdBuf* buf = hwlObelOpen(c);
    for (uint32_t i = 0; i < 108; ++i) hwlObelPutReg(buf, 0x5C0, 0);
    hwlObelClose(buf);
}

}  // namespace

void* hwlObelCounterCreate(HwlContext* context, const void* request, uint32_t* resultCount, const HwlMemRef* memory,
                           void* cpuAddress) {
    *resultCount = 0;
    // assign builds on what the set already holds, so a new set must start with zero counts and
    // select words.
    auto* set = static_cast<ObelCounterSet*>(std::calloc(1, sizeof(ObelCounterSet)));
    if (!set) return nullptr;
    set->chipType = hwlObelContext(context)->chipType;
    setRegisters(set, set->chipType);
    copyRequest(set, request);
    if (memory) set->memory = *memory;
    set->cpuAddress = static_cast<uint8_t*>(cpuAddress);
    // The order matters, since withinLimits looks at the counts that assign leaves behind.
    if (!assign(set) || !withinLimits(set, 1)) {
        std::free(set);
        return nullptr;
    }
    finishResults(set, resultCount);
    return set;
}

uint32_t hwlObelCounterReconfigure(HwlContext*, void* counters, const void* request, uint32_t* resultCount) {
    auto* set = static_cast<ObelCounterSet*>(counters);
    // assign changes the set as it goes, so it runs on a copy that replaces the original only
    // after both checks pass.
    ObelCounterSet trial;
    std::memcpy(&trial, set, sizeof trial);
    copyRequest(&trial, request);
    if (!assign(&trial) || !withinLimits(&trial, 0)) {
        *resultCount = 0;
        return 0;
    }
    std::memcpy(set, &trial, sizeof trial);
    // A counter added to one unit shifts the slots of the units after it, so the old list is void.
    // Layout has to run again before sample and read use it.
    std::memset(set->results, 0, sizeof set->results);
    finishResults(set, resultCount);
    return 1;
}

uint32_t hwlObelCounterLayout(HwlContext*, void* counters) {
    auto* set = static_cast<ObelCounterSet*>(counters);
    uint32_t m = 0;
    // The slot number runs on across units, and the offset 16 * m is the one sample writes to.
    // With two GA counters and one VAP counter the list is 0x1090 at 0, 0x1091 at 16 and 0x84B at
    // 32.
    for (uint32_t unit : kLayoutOrder) {
        const ObelCounterUnitState& u = set->units[unit];
        for (uint32_t k = 0; k < u.count; ++k, ++m) {
            set->results[m][0] = u.counterRegs[k];
            set->results[m][1] = 16 * m;
        }
    }
    return 0;
}

void hwlObelCounterProgram(HwlContext* context, void* counters) {
    const auto* set = static_cast<const ObelCounterSet*>(counters);
    if (set->resultCount == 0) return;
    ObelContext* c = hwlObelContext(context);
    const bool early = isEarly(set->chipType), later = isLater(set->chipType);
    HwlCmdBuf* buf;
    openCounterGroup(c, &buf);
    for (uint32_t unit : {OBEL_UNIT_GA, OBEL_UNIT_SU}) {
        const ObelCounterUnitState& u = set->units[unit];
        if (u.count == 0) continue;
        // Of the selects written here, only those of GA and SU are also stored in the context's
        // shadow copy.
        hwlObelShadowWord(c, u.selectRegs[0]) = u.selectWords[0];
        hwlObelPutReg(buf, u.selectRegs[0], u.selectWords[0]);
        putZeroCounters(buf, u);
    }
    const ObelCounterUnitState& vap = set->units[OBEL_UNIT_VAP];
    for (uint32_t k = 0; k < vap.count; ++k) {
        const uint32_t s = vap.selectWords[k];
        // The added bits sit directly above the select field, which is four bits wide on types 0-3
        // and six on the others. Select 5 becomes 0x35 or 0xC5.
        hwlObelPutReg(buf, vap.selectRegs[k], early ? (s & 0xCF) | 0x30 : (s & 0x3F) | 0xC0);
        hwlObelPutReg(buf, vap.counterRegs[k], 0);
    }
    const ObelCounterUnitState& fg = set->units[OBEL_UNIT_FG_RB3D];
    if (fg.count) {
        putZeroCounters(buf, fg);
        // A counter that serves FG holds the marker 63 here, so its byte becomes 0xFF; its real
        // select goes out in the second word below.
        hwlObelPutReg(buf, 0x13A3, withUsedBits(fg, 0xC0));
        hwlObelPutReg(buf, 0x12F7, fg.selectWords[1]);
    }
    const ObelCounterUnitState& rbbm = set->units[OBEL_UNIT_RBBM];
    if (rbbm.count) {
        putZeroCounters(buf, rbbm);
        hwlObelPutReg(buf, 0x398, withUsedBits(rbbm, 0xC0));
    }
    const ObelCounterUnitState& zb = set->units[OBEL_UNIT_ZB];
    if (zb.count) {
        putZeroCounters(buf, zb);
        // As with VAP, the bits lie just above the select: 0x30 over the four-bit field, 0xC0 over
        // the six-bit field of types 9-12.
        hwlObelPutReg(buf, 0x13D9, withUsedBits(zb, later ? 0xC0 : 0x30));
    }
    const ObelCounterUnitState& shared = set->units[OBEL_UNIT_SHARED];
    if (shared.count) {
        // All four words are written even if only one block is in use, so the other blocks'
        // registers receive 0 and keep no earlier select.
        for (uint32_t g = 0; g < 4; ++g) hwlObelPutReg(buf, shared.selectRegs[g], shared.selectWords[g]);
        putZeroCounters(buf, shared);
    }
    hwlObelClose(buf);
}

void hwlObelCounterSample(HwlContext* context, void* counters) {
    const auto* set = static_cast<const ObelCounterSet*>(counters);
    if (set->resultCount == 0) return;
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf;
    openCounterGroup(c, &buf);
    putSettleWrites(c);
    const auto base = static_cast<uint32_t>(set->memory.base), offset = static_cast<uint32_t>(set->memory.offset);
    // Takes the register of each slot from the list that layout fills, so layout must have run
    // since the last create or reconfigure.
    for (uint32_t m = 0; m < set->resultCount; ++m) {
        uint32_t* w = buf->write;
        // The relocation refers to the packet's third word, the destination address. The write
        // position moves on only after all four words are in place.
        hwlCmdBufPutReloc(buf, OBEL_RELOC_COUNTER, set->memory.allocation, offset + 16 * m, w + 2);
        w[0] = obelType0Header(0x1C8, 3);
        // Register numbers count words, so this is a byte address: 0x1090 becomes 0x4240.
        w[1] = set->results[m][0] * 4;
        w[2] = base + offset + 16 * m;
        w[3] = 0x84000004;
        buf->write = w + 4;
    }
    hwlObelClose(buf);
}

uint32_t hwlObelCounterRead(HwlContext*, void* counters, uint64_t* values) {
    const auto* set = static_cast<const ObelCounterSet*>(counters);
    // With no counters, values is left untouched, even for slots that hold a select.
    if (set->resultCount == 0) return 0;
    for (uint32_t i = 0; i < kBlockGPIN; ++i) {
        for (uint32_t j = 0; j < 4; ++j) {
            const uint32_t s = set->request[i][j];
            if (s == OBEL_COUNTER_UNUSED) continue;
            uint32_t value = 0;
            const int32_t k = findCounter(set, i, s);  // every accepted select is held
            if (k >= 0) {
                const uint32_t reg = set->units[kBlockUnit[i]].counterRegs[k];
                // The slot is looked up by register because the list is in layout order, not
                // request order. If layout has not filled the list, the value stays 0. Repeated
                // selects find the same counter and report the same number.
                for (uint32_t m = 0; m < set->resultCount; ++m)
                    if (set->results[m][0] == reg) std::memcpy(&value, set->cpuAddress + set->results[m][1], 4);
            }
            values[4 * i + j] = value;
        }
    }
    return 0;
}

// Asks for one 16-byte slot more than count, so three results need 64 bytes.
uint32_t hwlObelCounterGetInfo(HwlContext*, uint32_t count, uint32_t* size, uint32_t* alignment) {
    *size = (count + 1) * 16;
    *alignment = 16;
    return *size;
}

void hwlObelFillCounterFuncs(HwlCounterFuncs* t) {
    t->hwlCounterCreate = hwlObelCounterCreate;
    t->hwlCounterProgram = hwlObelCounterProgram;
    t->hwlCounterSample = hwlObelCounterSample;
    t->hwlCounterLayout = hwlObelCounterLayout;
    t->hwlCounterRead = hwlObelCounterRead;
    // The set is a single heap block, so a plain free is enough; the result memory behind
    // cpuAddress is not released with it.
    t->hwlCounterDestroy = hwlFreeBlock;
    t->hwlCounterReconfigure = hwlObelCounterReconfigure;
    t->hwlCounterGetInfo = hwlObelCounterGetInfo;
}
