/*
 * Turns a request for counter events into register selections, into packets that start and sample
 * the counters, and finally into 64-bit values. Creation resolves the event ids into one selection
 * record per register group and lays out the result memory. hwlCounterProgram then writes the
 * selects and the first STATS sample, hwlCounterSample writes the second and copies the result
 * registers to memory, and hwlCounterRead combines the halves on the CPU. The calls must run in
 * that order, and the GPU must have executed the sample packets before the read. All of them share
 * the counter object, whose records, entry array and offsets must agree.
 */
#include "hwl/ixar/counter_object.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "hwl/func_table.h"
#include "hwl/ixar/hw_context.h"
#include "hwl/ixar/pm4.h"
#include "hwl/ixar/relocs.h"
#include "kmd/chip_type.h"

namespace {

// Length of every array in a Selection, so no capacity in groupInfo may exceed it.
constexpr uint32_t kMaxCounters = 8;
// The register tables hold absolute dword numbers, while configuration packets take offsets from
// this base: 8700 becomes 508.
constexpr uint32_t kConfigBase = 0x2000;  // dword number of configuration offset 0
constexpr uint32_t kKindCounterCopy = 0x3D;
constexpr uint32_t kAccessRW = RELOC_READ | RELOC_WRITE;
constexpr uint32_t kStatsBytes = 128;  // two sample sets of eight 64-bit values

// Names how an event id becomes a select value. kSelMc and kSelNone do not reach selectValue:
// hwlCounterProgram builds the MC values itself, and STATS has no select register.
enum SelectValue : uint8_t { kSel3F, kSelFF, kSel7F, kSelSq, kSelSmx, kSelMc, kSelNone };

// One selection record: the chosen ids with their registers and result offsets.
struct Selection {
    // The first count entries of ids, stageMasks and the offsets are in use, in the order of
    // choosing. The register arrays are filled at creation whatever the count.
    int32_t ids[kMaxCounters];
    uint32_t stageMasks[kMaxCounters];  // SQ only
    uint32_t selectRegs[kMaxCounters];
    uint32_t lowRegs[kMaxCounters];
    uint32_t highRegs[kMaxCounters];
    uint32_t lowOffsets[kMaxCounters];
    uint32_t highOffsets[kMaxCounters];
    uint32_t count;
};

struct GroupInfo {
    uint8_t capacity;
    SelectValue value;
    bool singleRegister;  // the result is one 32-bit register
};

// Records in request-row order; the five SQ rows share record 5, STATS is the last.
constexpr uint32_t kGroups = 42;
constexpr uint32_t kGroupSq = 5, kGroupCb0 = 24, kGroupMc0 = 25, kGroupMc14 = 39, kGroupMc15 = 40, kGroupStats = 41;

// The capacity limits the distinct events a record accepts. singleRegister covers MC0 to MC13,
// whose low and high register numbers are the same in fillRegisters.
constexpr GroupInfo groupInfo(uint32_t g) {
    if (g == 0) return {1, kSel3F, false};
    if (g == 1) return {2, kSel3F, false};
    if (g == kGroupSq) return {8, kSelSq, false};
    if (g == 8) return {4, kSelSmx, false};
    if (g >= 9 && g <= 12) return {1, kSelFF, false};
    if (g >= 13 && g <= 16) return {2, kSelFF, false};
    if (g == kGroupCb0) return {4, kSel7F, false};
    if (g >= kGroupMc0 && g < kGroupStats) return {8, kSelMc, g < kGroupMc14};
    if (g == kGroupStats) return {8, kSelNone, false};
    return {4, kSelFF, false};
}

// Five SQ rows collapse into one record, so later rows move down by four: with SQ at row 5, row 9
// gives record 5 and row 10 gives record 6.
constexpr uint32_t rowGroup(uint32_t row) {
    if (row < HWL_COUNTER_ROW_SQ) return row;
    if (row < HWL_COUNTER_ROW_SQ + 5) return kGroupSq;
    return row - 4;
}

struct ResultEntry {
    uint32_t reg;
    uint32_t offset;  // bytes into the result memory
    // 0 keeps an entry's place in the array but makes hwlCounterSample write no copy packet for
    // it.
    uint32_t enabled;
};
static_assert(sizeof(ResultEntry) == 12, "result entry is three words");

struct CounterObject {
    Selection groups[kGroups];
    uint32_t statsBegin[kMaxCounters];  // byte offsets of the two STATS sample sets
    uint32_t statsEnd[kMaxCounters];
    // The last accepted request, which hwlCounterRead walks. The records may also hold counters
    // from earlier requests.
    HwlCounterRequest request;
    uint32_t resultWords;
    ResultEntry* entries;
    uint32_t entryCount;
    HwlMemRef memory;
    // CPU view of the result memory; when null, requested values read as 0.
    uint8_t* cpuAddress;
    uint32_t variantX;  // SQ row 5 then has stage mask 0
};

// Takes low before high. Some blocks number the high register first, so the callers' arguments are
// not always in ascending order.
void setPair(Selection& s, uint32_t i, uint32_t select, uint32_t low, uint32_t high) {
    s.selectRegs[i] = select;
    s.lowRegs[i] = low;
    s.highRegs[i] = high;
}

void fillRegisters(CounterObject* o, uint32_t chipType) {
    Selection* g = o->groups;
    setPair(g[0], 0, 8700, 8701, 8702);
    setPair(g[1], 0, 8220, 8222, 8223);
    setPair(g[1], 1, 8221, 8224, 8225);
    const bool lateTcp = chipType == CHIP_IXAR_2A || chipType == CHIP_IXAR_2B || chipType == CHIP_IXAR_2C;
    // The TCP registers start three numbers later on these chips; no other group here depends on
    // the chip type.
    const uint32_t tcp = lateTcp ? 9609 : 9606;
    for (uint32_t i = 0; i < 4; ++i) {
        setPair(g[2], i, 8840 + i, 8844 + 2 * i, 8845 + 2 * i);
        setPair(g[3], i, 8876 + i, 8880 + 2 * i, 8881 + 2 * i);
        setPair(g[4], i, 8776 + i, 8780 + 2 * i, 8781 + 2 * i);
        setPair(g[6], i, 9283 + i, 9288 + 2 * i, 9287 + 2 * i);
        setPair(g[7], i, 9244 + i, 9249 + 2 * i, 9248 + 2 * i);
        setPair(g[8], i, 10432 + i, 10437 + 2 * i, 10436 + 2 * i);
        setPair(g[9 + i], 0, 9525 + 3 * i, 9527 + 3 * i, 9526 + 3 * i);
        setPair(g[13 + i], 0, 9556 + 3 * i, 9558 + 3 * i, 9557 + 3 * i);
        setPair(g[13 + i], 1, 9568 + 3 * i, 9570 + 3 * i, 9569 + 3 * i);
        setPair(g[17], i, tcp + 3 * i, tcp + 2 + 3 * i, tcp + 1 + 3 * i);
        setPair(g[18], i, 9640 + 3 * i, 9641 + 3 * i, 9642 + 3 * i);
        setPair(g[19], i, 9672 + 3 * i, 9674 + 3 * i, 9673 + 3 * i);
        for (uint32_t db = 0; db < 4; ++db) {
            // Each DB block spans 16 register numbers and uses the first 12. Block 1, counter 2
            // gives 9728 + 16 + 6 = 9750 for the select, then 9751 and 9752 for low and high.
            const uint32_t base = 9728 + 16 * db + 3 * i;
            setPair(g[20 + db], i, base, base + 1, base + 2);
        }
        setPair(g[kGroupCb0], i, 9864 + i, 9868 + 2 * i, 9869 + 2 * i);
    }
    for (uint32_t i = 0; i < 8; ++i) setPair(g[kGroupSq], i, 9008 + i, 8992 + 2 * i, 8993 + 2 * i);
    for (uint32_t mc = 0; mc < 16; ++mc) {
        uint32_t select, low, high;
        // MC5 gives select 2206 and result 2216. MC14 and MC15 share select register 2584 but have
        // their own result pairs, 2585/2586 and 2587/2588.
        if (mc < 4) {
            select = 2163 + mc, low = high = 2167 + mc;
        } else if (mc < 14) {
            select = 2205 + mc - 4, low = high = 2215 + mc - 4;
        } else {
            select = 2584, low = 2585 + 2 * (mc - 14), high = low + 1;
        }
        // Every counter of an MC block reads the block's register.
        for (uint32_t i = 0; i < kMaxCounters; ++i) setPair(g[kGroupMc0 + mc], i, select, low, high);
    }
}

// On the general SQ row the stages come from bits 8 to 11 of the id, so 0x312 gives mask 3. The
// four rows after it stand for one stage each and give 1, 2, 4 and 8. Resolving and reading must
// both use this function, or findChosen would miss the counter.
uint32_t stageMask(const CounterObject* o, uint32_t row, int32_t id) {
    if (row == HWL_COUNTER_ROW_SQ) return o->variantX ? 0 : (static_cast<uint32_t>(id) >> 8 & 0xF);
    if (row > HWL_COUNTER_ROW_SQ && row < HWL_COUNTER_ROW_SQ + 5) return 1u << (row - HWL_COUNTER_ROW_SQ - 1);
    return 0;
}

// Index of an id among a record's chosen ones, or -1.
int32_t findChosen(const Selection& s, int32_t id, uint32_t mask) {
    // The mask is part of the match, so the same SQ event for two different stage masks takes two
    // counters. Outside SQ the masks are 0 and the id alone decides.
    for (uint32_t i = 0; i < s.count; ++i)
        if (s.ids[i] == id && s.stageMasks[i] == mask) return static_cast<int32_t>(i);
    return -1;
}

// Chooses the request's events on top of those already in `groups`; false when an id finds no room or a
// STATS id is outside the eight slots. `words` grows by 2 per new counter.
bool resolve(const CounterObject* o, Selection* groups, const HwlCounterRequest& request, uint32_t* words) {
    // Slots form the outer loop, so slot 0 of every row is served before slot 1 of any row; this
    // decides which SQ rows get the shared counters first. On failure the records and words may
    // already have changed, so callers must discard them.
    for (uint32_t slot = 0; slot < HWL_COUNTER_SLOTS; ++slot) {
        for (uint32_t row = 0; row < HWL_COUNTER_ROWS; ++row) {
            const int32_t id = request.ids[row][slot];
            if (id == HWL_COUNTER_EMPTY) continue;
            const uint32_t g = rowGroup(row);
            if (g == kGroupStats && (id < 0 || id >= static_cast<int32_t>(kMaxCounters))) return false;
            const uint32_t mask = stageMask(o, row, id);
            Selection& s = groups[g];
            // An event asked for twice shares one counter and adds no result words.
            if (findChosen(s, id, mask) >= 0) continue;
            if (s.count >= groupInfo(g).capacity) return false;
            s.ids[s.count] = id;
            s.stageMasks[s.count] = mask;
            ++s.count;
            *words += 2;
        }
    }
    return true;
}

// Offsets of every chosen counter and of the STATS sample sets; the entry array must hold resultWords.
uint32_t layout(CounterObject* o) {
    // Each counter takes 32 bytes, its low word at the start and its high word 16 bytes on; the
    // STATS sets follow. Two counters use offsets 0/16 and 32/48, the STATS sets begin at 64 and
    // 128, and the returned size is 192.
    if (o->resultWords == 0) return 0;
    assert(o->entryCount == o->resultWords && "result entries match the result words");
    uint32_t b = 0, e = 0;
    for (uint32_t g = 0; g < kGroupStats; ++g) {
        Selection& s = o->groups[g];
        const bool single = groupInfo(g).singleRegister;
        for (uint32_t i = 0; i < s.count; ++i) {
            s.lowOffsets[i] = b;
            s.highOffsets[i] = b + 16;
            o->entries[e++] = {s.lowRegs[i], b, 1};
            // A one-register counter has no high half to copy.
            o->entries[e++] = {s.highRegs[i], b + 16, single ? 0u : 1u};
            b += 32;
        }
    }
    // STATS events add to resultWords like other counters but have no registers to copy. These
    // disabled entries keep the array filled up to resultWords.
    for (uint32_t i = 0; i < o->groups[kGroupStats].count; ++i) {
        o->entries[e++] = {0, 0, 0};
        o->entries[e++] = {0, 0, 0};
    }
    for (uint32_t i = 0; i < kMaxCounters; ++i) {
        o->statsBegin[i] = b + 8 * i;
        o->statsEnd[i] = b + 64 + 8 * i;
    }
    return b + kStatsBytes;
}

// At least one entry is requested, because calloc may return null for zero size and the callers
// take null as a failure.
ResultEntry* allocEntries(uint32_t words) {
    return static_cast<ResultEntry*>(std::calloc(words ? words : 1, sizeof(ResultEntry)));
}

// Takes ownership of the array. resultWords must already have its new value, since it becomes the
// entry count that layout checks.
void takeEntries(CounterObject* o, ResultEntry* entries) {
    std::free(o->entries);
    o->entries = entries;
    o->entryCount = o->resultWords;
    layout(o);
}

void* create(HwlContext* context, const void* request, uint32_t* resultWords, const HwlMemRef* memory,
             void* cpuAddress, bool variantX) {
    *resultWords = 0;
    if (!request || !memory) return nullptr;
    // Zeroed memory gives empty records and a null entry array, which resolve and the failure path
    // below rely on.
    auto* o = static_cast<CounterObject*>(std::calloc(1, sizeof(CounterObject)));
    if (!o) return nullptr;
    o->variantX = variantX;
    fillRegisters(o, context->chipType);
    std::memcpy(&o->request, request, sizeof o->request);
    o->memory = *memory;
    o->cpuAddress = static_cast<uint8_t*>(cpuAddress);
    ResultEntry* entries = nullptr;
    // An empty request succeeds with zero result words; hwlCounterProgram and hwlCounterSample
    // then do nothing.
    if (!resolve(o, o->groups, o->request, &o->resultWords) || !(entries = allocEntries(o->resultWords))) {
        hwlCounterDestroy(o);
        return nullptr;
    }
    takeEntries(o, entries);
    *resultWords = o->resultWords;
    return o;
}

HwlCmdBuf* attachedBuf(HwlContext* context) {
    assert(context->cmdBuf && "counter packets on a context without an attached buffer");
    return context->cmdBuf;
}

// The second header argument is the number of dwords after the header, here one.
void emitEvent(HwlCmdBuf* buf, uint32_t event) {
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(PM4_EVENT_WRITE, 1);
    w[1] = event;
    buf->write = w + 2;
}

void emitConfig(HwlCmdBuf* buf, uint32_t offset, uint32_t value) {
    hwlEmitSetReg(buf, PM4_SET_CONFIG_REG, offset, value);
}

// Record 8 shifts the id and sets bit 0, so id 5 gives 11. For SQ, id 0x12 with stage mask 2 gives
// 0x212.
uint32_t selectValue(uint32_t g, int32_t id, uint32_t mask) {
    const uint32_t v = static_cast<uint32_t>(id);
    switch (groupInfo(g).value) {
        case kSel3F: return v & 0x3F;
        case kSel7F: return v & 0x7F;
        case kSelSq: return (v & 0xFF) | (mask & 0xF) << 8;
        case kSelSmx: return (v & 0x7F) * 2 + 1;
        default: return v & 0xFF;
    }
}

// Takes the absolute register number, unlike emitConfig, which takes an offset.
void emitType0(HwlCmdBuf* buf, uint32_t reg, uint32_t value) {
    uint32_t* w = buf->write;
    w[0] = pm4Type0Header(reg, 1);
    w[1] = value;
    buf->write = w + 2;
}

// Copying the bytes puts no alignment demand on the result memory.
uint64_t load64(const uint8_t* memory, uint32_t offset) {
    uint64_t v;
    std::memcpy(&v, memory + offset, 8);
    return v;
}
uint32_t load32(const uint8_t* memory, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, memory + offset, 4);
    return v;
}

}  // namespace

void* hwlCounterCreate(HwlContext* context, const void* request, uint32_t* resultWords, const HwlMemRef* memory,
                       void* cpuAddress) {
    return create(context, request, resultWords, memory, cpuAddress, false);
}

void* hwlIxar3CounterCreate(HwlContext* context, const void* request, uint32_t* resultWords,
                            const HwlMemRef* memory, void* cpuAddress) {
    return create(context, request, resultWords, memory, cpuAddress, true);
}

// Adds counters to those already chosen and never drops any, so earlier requests still use up
// capacity. A new counter can shift the offsets of later records, so program and sample again
// before reading. The memory given at creation stays in use and must hold the larger layout.
// Returns 1, or 0 with zero result words.
uint32_t hwlCounterReconfigure(HwlContext*, void* counter, const void* request, uint32_t* resultWords) {
    *resultWords = 0;
    auto* o = static_cast<CounterObject*>(counter);
    if (!o || !request) return 0;
    HwlCounterRequest copy;
    std::memcpy(&copy, request, sizeof copy);
    // Resolve into a copy so that a refused request leaves the object as it was.
    auto* groups = static_cast<Selection*>(std::malloc(sizeof o->groups));
    if (!groups) return 0;
    std::memcpy(groups, o->groups, sizeof o->groups);
    uint32_t words = o->resultWords;
    ResultEntry* entries = nullptr;
    if (!resolve(o, groups, copy, &words) || !(entries = allocEntries(words))) {
        std::free(groups);
        return 0;
    }
    // Nothing can fail from here on, so the object changes as a whole or not at all.
    std::memcpy(o->groups, groups, sizeof o->groups);
    std::free(groups);
    o->request = copy;
    o->resultWords = words;
    takeEntries(o, entries);
    *resultWords = o->resultWords;
    return 1;
}

void hwlCounterDestroy(void* counter) {
    auto* o = static_cast<CounterObject*>(counter);
    if (!o) return;
    std::free(o->entries);
    hwlFreeBlock(o);
}

// The count is in result words, two per counter, at 16 bytes each, plus 128 bytes for the STATS
// sets. Three counters give (6 + 8) * 16 = 224, as in layout. Chosen STATS events make this larger
// than layout's result.
uint32_t hwlCounterGetInfo(HwlContext*, uint32_t count, uint32_t* size, uint32_t* alignment) {
    *size = (count + 8) << 4;
    *alignment = 16;
    return *size;
}

// Recomputes the same offsets from the current records and returns the bytes used: 0 for a null
// counter or one without events.
uint32_t hwlCounterLayout(HwlContext*, void* counter) {
    return counter ? layout(static_cast<CounterObject*>(counter)) : 0;
}

// Also called by hwlCounterProgram while its own group is open, so the two groups nest.
void hwlCounterEmitControl(HwlContext* context) {
    HwlCmdBuf* buf = attachedBuf(context);
    hwlCmdBufOpenGroup(buf);
    if (context->counterControl) emitConfig(buf, 0x24C, 0);
    emitConfig(buf, 0x1FF, 1);
    emitEvent(buf, 0x17);
    hwlCmdBufCloseGroup(buf);
}

// Points the event at the first or second STATS set; hwlCounterRead subtracts the two. The counter
// must not be null here.
void hwlCounterEmitSampleEvent(HwlContext* context, void* counter, bool begin) {
    const auto* o = static_cast<const CounterObject*>(counter);
    HwlCmdBuf* buf = attachedBuf(context);
    hwlCmdBufOpenGroup(buf);
    if (begin) emitEvent(buf, 0x19);
    const uint32_t area = begin ? o->statsBegin[0] : o->statsEnd[0];
    const uint64_t address = hwlMemRefAddress(o->memory) + area;
    uint32_t* w = buf->write;
    w[0] = pm4Type3Header(PM4_EVENT_WRITE, 3);
    w[1] = 0x21E;
    w[2] = static_cast<uint32_t>(address);
    w[3] = static_cast<uint32_t>(address >> 32);
    buf->write = w + 4;
    // The relocation must carry the same extra offset as the address written above, so that both
    // name the same sample set.
    HwlMemRef at = o->memory;
    at.offset += area;
    hwlCmdBufRelocate(buf, at, hwlRelocKindWord(kKindCounterCopy, 1, kAccessRW), w + 2, w + 3);
    hwlCmdBufCloseGroup(buf);
}

void hwlCounterProgram(HwlContext* context, void* counter) {
    auto* o = static_cast<CounterObject*>(counter);
    if (!o || o->resultWords == 0) return;
    HwlCmdBuf* buf = attachedBuf(context);
    // Worst case: every select plus the SQ and CB clears, the MC writes and the closing step.
    hwlCmdBufReserve(buf, (o->resultWords / 2 * 3 + 3 * 40 + 64) * 4);
    hwlCmdBufOpenGroup(buf);
    emitConfig(buf, 0x10, 0x8000);
    for (uint32_t g = 0; g < kGroupMc0; ++g) {
        const Selection& s = o->groups[g];
        if (s.count == 0) continue;
        if (g == kGroupSq) {
            hwlEmitSetReg(buf, PM4_SET_CONTEXT_REG, 0x239, 1);
            for (uint32_t r = 0x344; r <= 0x353; ++r) emitConfig(buf, r, 0);
        }
        // 0x2000 + 0x68C is 9868, so these eight writes zero the four low and high result pairs of
        // CB0.
        if (g == kGroupCb0)
            for (uint32_t r = 0x68C; r <= 0x693; ++r) emitConfig(buf, r, 0);
        // Select registers are stored as absolute numbers: the second GRBM counter, 8221, goes out
        // as offset 29.
        for (uint32_t i = 0; i < s.count; ++i)
            emitConfig(buf, s.selectRegs[i] - kConfigBase, selectValue(g, s.ids[i], s.stageMasks[i]));
    }
    // The MC selects lie below the configuration space: type-0 writes, one event per block.
    for (uint32_t g = kGroupMc0; g < kGroupMc14; ++g) {
        const Selection& s = o->groups[g];
        if (s.count) emitType0(buf, s.selectRegs[0], static_cast<uint32_t>(s.ids[0]) & 0xF);
    }
    const Selection& mc14 = o->groups[kGroupMc14];
    const Selection& mc15 = o->groups[kGroupMc15];
    if (mc14.count || mc15.count) {
        // Both blocks are selected through one register, so their values go out in a single write:
        // ids 3 and 5 give 0x53. Two separate writes would each overwrite the other's half. The
        // register number is valid even when MC14 has no event, as creation fills it regardless.
        const uint32_t v = (mc14.count ? static_cast<uint32_t>(mc14.ids[0]) & 0xF : 0) |
                           (mc15.count ? (static_cast<uint32_t>(mc15.ids[0]) & 0xF) << 4 : 0);
        emitType0(buf, mc14.selectRegs[0], v);
    }
    if (context->counterControl) emitConfig(buf, 0x24C, 0);
    emitConfig(buf, 0x1FF, 0);
    hwlCounterEmitControl(context);
    // The first STATS sample comes after all selects, so the set-up packets above stay outside the
    // measured interval.
    hwlCounterEmitSampleEvent(context, o, true);
    hwlCmdBufCloseGroup(buf);
}

void hwlCounterSample(HwlContext* context, void* counter) {
    auto* o = static_cast<CounterObject*>(counter);
    if (!o || o->resultWords == 0) return;
    HwlCmdBuf* buf = attachedBuf(context);
    // Six dwords for each copy packet, counting disabled entries too, plus 32 for the fixed
    // packets: 6 entries give 68 dwords, or 272 bytes.
    hwlCmdBufReserve(buf, (o->entryCount * 6 + 32) * 4);
    hwlCmdBufOpenGroup(buf);
    emitConfig(buf, 0x10, 0x8000);
    if (context->counterControl) emitConfig(buf, 0x24C, 0);
    emitConfig(buf, 0x1FF, 0x402);
    emitEvent(buf, 27);
    emitEvent(buf, 24);
    // The second STATS sample is taken before the register copies, which keeps them out of the
    // difference.
    hwlCounterEmitSampleEvent(context, o, false);
    emitConfig(buf, 0x10, 0x8000);
    const uint64_t base = hwlMemRefAddress(o->memory);
    for (uint32_t e = 0; e < o->entryCount; ++e) {
        const ResultEntry& entry = o->entries[e];
        // Skips STATS entries and the high half of one-register counters, so the memory at those
        // high offsets is never written here.
        if (!entry.enabled) continue;
        const uint64_t address = base + entry.offset;
        uint32_t* w = buf->write;
        w[0] = pm4Type3Header(PM4_COPY_DW, 5);
        w[1] = 2;
        // The copy takes the absolute register number, without subtracting kConfigBase.
        w[2] = entry.reg;
        w[3] = 0;
        w[4] = static_cast<uint32_t>(address);
        w[5] = static_cast<uint32_t>(address >> 32);
        buf->write = w + 6;
        HwlMemRef at = o->memory;
        at.offset += entry.offset;
        hwlCmdBufRelocate(buf, at, hwlRelocKindWord(kKindCounterCopy, 0, kAccessRW), w + 4, w + 5);
    }
    hwlCmdBufCloseGroup(buf);
}

// Does not wait for the GPU. values needs a place for every row and slot; places of empty slots
// are left untouched, and a requested event without a counter or without CPU memory gives 0.
uint32_t hwlCounterRead(HwlContext*, void* counter, uint64_t* values) {
    const auto* o = static_cast<const CounterObject*>(counter);
    if (!o || !values) return 0;
    const uint8_t* memory = o->cpuAddress;
    for (uint32_t row = 0; row < HWL_COUNTER_ROWS; ++row) {
        const uint32_t g = rowGroup(row);
        const Selection& s = o->groups[g];
        for (uint32_t slot = 0; slot < HWL_COUNTER_SLOTS; ++slot) {
            const int32_t id = o->request.ids[row][slot];
            if (id == HWL_COUNTER_EMPTY) continue;
            uint64_t& out = values[row * HWL_COUNTER_SLOTS + slot];
            const int32_t i = findChosen(s, id, stageMask(o, row, id));
            if (i < 0 || !memory) {
                out = 0;
            } else if (g == kGroupStats) {
                // The STATS sets are indexed by the event id, not by the position in the record,
                // which is why resolve limits those ids to 0 through 7.
                out = load64(memory, o->statsEnd[id]) - load64(memory, o->statsBegin[id]);
            } else {
                // A low word of 0x10 and a high word of 2 give 0x200000010. One-register counters
                // use 0, since their high word is not copied.
                const uint64_t high = groupInfo(g).singleRegister ? 0 : load32(memory, s.highOffsets[i]);
                out = load32(memory, s.lowOffsets[i]) | high << 32;
            }
        }
    }
    return 1;
}

// Only creation differs between the variants: it stores variantX in the object, and the shared
// functions take the difference from there through stageMask.
void hwlIxarFillCounterFuncs(HwlCounterFuncs* funcs, bool variantX) {
    funcs->hwlCounterCreate = variantX ? hwlIxar3CounterCreate : hwlCounterCreate;
    funcs->hwlCounterProgram = hwlCounterProgram;
    funcs->hwlCounterSample = hwlCounterSample;
    funcs->hwlCounterLayout = hwlCounterLayout;
    funcs->hwlCounterRead = hwlCounterRead;
    funcs->hwlCounterDestroy = hwlCounterDestroy;
    funcs->hwlCounterReconfigure = hwlCounterReconfigure;
    funcs->hwlCounterGetInfo = hwlCounterGetInfo;
}
