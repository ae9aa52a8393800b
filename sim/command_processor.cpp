/*
 * Walks one queue item's PM4 stream from its saved position, decoding each packet and applying it
 * to the register files, GPU memory, the occlusion and statistics counters, or the draw and
 * dispatch runners. The walk loop at the end handles type-0 and type-2 packets itself and hands
 * type-3 packets to a switch that checks the body length before reading it. An unmet wait leaves
 * the position on its own packet, so the next call tries that packet again. A packet error is
 * reported with its dword index and ends the item, while a draw or dispatch that fails to run is
 * reported and the walk continues. Draws copy their registers into a shared pool, which a lookup
 * function reads back later.
 */
#include "sim/command_processor.h"

#include <array>
#include <cstddef>
#include <cstdio>

#include "hwl/ixar/pm4.h"
#include "sim/gpu/dispatch.h"
#include "sim/gpu/draw.h"

namespace sim {

namespace {

// RecordDraw finds the registers through the category table but copies as many as these constants
// say, and DrawRegister computes offsets from the same constants. If the two disagreed, snapshots
// would be cut short or overrun, so the build stops instead.
static_assert(kContextRegisters == hwlRegCategoryTable[REG_CAT_CONTEXT].regCount, "a draw keeps every context register");
static_assert(kCtlConstRegisters == hwlRegCategoryTable[REG_CAT_CTL_CONST].regCount, "and every control constant");

// The opcode table's rows by opcode, so the walk finds a packet's row in one step.
const Pm4OpcodeInfo* OpcodeRow(uint32_t opcode) {
    // Built once, on the first call. Opcodes without a row stay null, which the walk reports as
    // unknown; if two rows shared an opcode, the later one would win.
    static const std::array<const Pm4OpcodeInfo*, 256> rows = [] {
        std::array<const Pm4OpcodeInfo*, 256> r{};
        for (const Pm4OpcodeInfo& row : pm4OpcodeTable) r[row.opcode & 0xFF] = &row;
        return r;
    }();
    return rows[opcode & 0xFF];
}

// Bit 15 of a type-0 header sends every body dword to the same register instead of to consecutive
// ones; the register index is the 15 bits below it.
constexpr uint32_t kType0OneReg = 1u << 15;
// Register constants here are indices into the whole register space, as regs.Find takes them, not
// offsets within a category as in the SET packets.
constexpr uint32_t kRegPrimitiveType = 0x2256;
constexpr uint32_t kRegDispatchMode = 0x2300;
constexpr uint32_t kDispatchModeCompute = 0xE4;
constexpr uint32_t kEventSampleCount = 0x115;
constexpr uint32_t kEventStatistics = 0x320;
constexpr uint32_t kEventCounterStatistics = 0x21E;  // the sample set a performance counter takes
constexpr uint32_t kCounterStatisticsCounts = 8;
// One sample event covers 8 * 16 = 128 bytes, one pair per back end, and fills only the first 8
// bytes of each pair.
constexpr uint32_t kOcclusionBackEnds = 8;
constexpr uint32_t kOcclusionPairBytes = 16;

// Wait functions of PM4_WAIT_REG_MEM (control bits 0-2) on (value AND mask) against the reference.
bool WaitMet(uint32_t function, uint32_t value, uint32_t reference) {
    // All comparisons are unsigned, so a value of 0xFFFFFFFF counts as greater than 1, not as -1.
    switch (function) {
    case 0: return true;
    case 1: return value < reference;
    case 2: return value <= reference;
    case 3: return value == reference;
    case 4: return value != reference;
    case 5: return value >= reference;
    case 6: return value > reference;
    default: return false;
    }
}
// Bit 4 of the wait's control word: set, the value is polled from memory; clear, from a register.
constexpr uint32_t kWaitMemorySpace = 0x10;

// One walk: the stream, where it is, and how it reports.
struct Walk {
    // Holds references only, so a Walk lives no longer than the RunCommandProcessor call that
    // makes it.
    SimContext& c;
    QueueItem& item;
    const std::vector<uint32_t>& words;
    uint32_t header = 0;  // dword index of the packet being carried out

    // The result is always false, so a handler can report and stop in one statement: return
    // w.Fail(...). The reported position is the packet's header, which the loop stores before it
    // carries out the packet.
    bool Fail(const std::string& what) {
        ReportError(item.submission, c.gpu, header, what + " at dword " + std::to_string(header));
        return false;
    }
    bool NoMemory(const char* packet, uint64_t address, uint32_t bytes) {
        return Fail(std::string(packet) + " reaches " + std::to_string(bytes) + " bytes at " + HexText(address) +
                    ", which is no GPU memory");
    }
};

// Must come before any read of the body: the walk has only checked that n dwords lie in the
// stream, not that the packet has as many as its handler indexes.
bool BodyIs(Walk& w, const Pm4OpcodeInfo& op, uint32_t n, uint32_t want) {
    if (n == want) return true;
    return w.Fail(std::string(op.name) + " with " + std::to_string(n) + " body dwords (" + std::to_string(want) +
                  " expected)");
}

// Stores n values in consecutive registers, or all in one register when oneReg is set, where the
// last value is the one that stays. A failure partway leaves the registers before it already
// written.
bool WriteRegisters(Walk& w, const char* name, uint32_t first, bool oneReg, const uint32_t* values, uint32_t n) {
    // An empty run must leave here, since first + n - 1 below would name the register before the
    // first.
    if (n == 0) return true;
    if (!oneReg) {
        // A run inside one register file goes in one copy.
        uint32_t* p = w.c.regs.Find(first);
        uint32_t* q = w.c.regs.Find(first + n - 1);
        // Both ends being found is not enough, as they may lie in different register files. Only a
        // pointer distance equal to the index distance, such as 3 for 4 registers, takes the
        // single copy; other runs go register by register.
        if (p && q && q - p == static_cast<ptrdiff_t>(n - 1)) {
            std::memcpy(p, values, 4ull * n);
            return true;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t* r = w.c.regs.Find(oneReg ? first : first + i);
        if (!r) return w.Fail(std::string(name) + " writes register " + HexText(oneReg ? first : first + i) +
                              ", which no register file holds");
        *r = values[i];
    }
    return true;
}

// `immediate` holds the indices of PM4_DRAW_INDEX_IMMD, the words after its count and initiator.
bool RecordDraw(Walk& w, uint32_t opcode, uint32_t count, uint32_t start, uint64_t indexAddress, uint32_t initiator,
                const uint32_t* immediate = nullptr, uint32_t immediateWords = 0) {
    // Copies the state the draw depends on at this moment, because later packets in the stream
    // overwrite the registers, index type and instance count.
    SimContext& c = w.c;
    DrawRecord d;
    d.submission = WorkOf(w.item.submission).record;
    d.gpu = c.gpu;
    d.dword = w.header;
    d.opcode = opcode;
    d.count = count;
    d.startIndex = start;
    d.indexAddress = indexAddress;
    d.initiator = initiator;
    d.indexType = c.cp.indexType;
    d.instances = c.cp.instances;
    d.primitiveType = *c.regs.Find(kRegPrimitiveType);
    // A compute run is drawn too; what tells it apart is the dispatch mode in the top byte of 0x300
    // (0x1B while drawing), not primitive 0, which drawing writes as code 0x1.
    const uint32_t* mode = c.regs.Find(kRegDispatchMode);
    d.dispatch = mode && (*mode >> 24) == kDispatchModeCompute;
    if (gKeepRecords) {
        const uint32_t* context = c.regs.Find(hwlRegCategoryTable[REG_CAT_CONTEXT].base);
        const uint32_t* ctl = c.regs.Find(hwlRegCategoryTable[REG_CAT_CTL_CONST].base);
        // One pool for every draw's registers: recording a draw allocates only when the pool grows.
        std::vector<uint32_t>& pool = gState.drawSnapshots;
        // The snapshot is an offset, not a pointer, since the pool may move when it grows. The
        // context registers come first and the control constants follow directly; DrawRegister
        // relies on this order.
        d.snapshot = pool.size();
        pool.insert(pool.end(), context, context + kContextRegisters);
        pool.insert(pool.end(), ctl, ctl + kCtlConstRegisters);
        gState.draws.push_back(d);
    }
    // The counters advance for dispatches too, and before anything runs, so they do not depend on
    // runDraws or runDispatches. An instance count of 0 counts as one: 36 elements with 0
    // instances add 36, with 10 instances 360.
    for (uint64_t& o : c.occlusion) o += gState.samplesPerDraw;
    ++c.statDraws;
    c.statElements += static_cast<uint64_t>(count) * (c.cp.instances ? c.cp.instances : 1);
    if (!d.dispatch) {
        // A pixel draw runs its programs when draws are run; otherwise it is only recorded.
        if (!gState.runDraws) return true;
        std::string why;
        gpu::DrawIndices indices;
        // Only the auto draw generates its own indices; the other draw opcodes read them from
        // memory or from the packet.
        indices.indexed = d.opcode != PM4_DRAW_INDEX_AUTO;
        indices.type = d.indexType;
        // PM4_DRAW_INDEX_FROM_BASE starts its indices `start` indices after the index base.
        indices.address = d.indexAddress + (uint64_t{start} << (d.indexType == 1 ? 2 : 1));
        indices.immediate = immediate;
        indices.immediateWords = immediateWords;
        // The result of Fail is dropped on purpose: returning false would end the whole item,
        // whereas a failed draw should leave the following packets to run.
        if (!gpu::RunRecordedDraw(c, d.primitiveType, count, c.cp.instances, indices, &why)) w.Fail("the draw fails: " + why);
        return true;
    }
    if (!gState.runDispatches) return true;
    // A compute run draws its threads per group as the count and its groups as instances.
    // A program that fails is an engine error the submitter sees; like the hardware's command
    // processor, the walk goes on with the packets after it.
    std::string why;
    if (!gpu::RunRecordedDispatch(c, count, c.cp.instances ? c.cp.instances : 1, &why))
        w.Fail("the dispatch's program fails: " + why);
    return true;
}

bool EventWrite(Walk& w, const uint32_t* b, uint32_t n) {
    if (n == 1) return true;  // flushes and pipeline events change nothing the simulation keeps
    if (n != 3) return w.Fail("PM4_EVENT_WRITE with " + std::to_string(n) + " body dwords");
    // The low three bits are cleared, so the 64-bit samples land on an 8-byte boundary.
    const uint64_t address = PacketAddress(b[1] & ~7u, b[2]);
    if (b[0] == kEventSampleCount) {
        // Back end k writes at address + 16 * k. The other half of each pair stays untouched, so a
        // second event aimed 8 bytes further can store an end count beside the begin count.
        for (uint32_t k = 0; k < kOcclusionBackEnds; ++k)
            if (!GpuWrite(address + k * kOcclusionPairBytes, &w.c.occlusion[k], 8))
                return w.NoMemory("PM4_EVENT_WRITE", address + k * kOcclusionPairBytes, 8);
        return true;
    }
    if (b[0] == kEventStatistics) {
        // Draws first, then elements, both running totals rather than counts since the last event.
        const uint64_t sample[2] = {w.c.statDraws, w.c.statElements};
        return GpuWrite(address, sample, sizeof sample) || w.NoMemory("PM4_EVENT_WRITE", address, sizeof sample);
    }
    if (b[0] == kEventCounterStatistics) {
        // Eight 64-bit pipeline counts; nothing is counted here, so the sample is all zero.
        const uint64_t sample[kCounterStatisticsCounts] = {};
        return GpuWrite(address, sample, sizeof sample) || w.NoMemory("PM4_EVENT_WRITE", address, sizeof sample);
    }
    return w.Fail("PM4_EVENT_WRITE of event " + HexText(b[0]) + " with an address, which the engine does not write");
}

bool EndOfPipe(Walk& w, const uint32_t* b) {
    // b[2] carries the high part of the address and, in its top three bits, the choice of data:
    // nothing, one dword, two dwords or a time stamp.
    const uint64_t address = PacketAddress(b[1], b[2]);
    switch (b[2] >> 29) {
    case 0: return true;
    case 1: return GpuWrite(address, &b[3], 4) || w.NoMemory("PM4_EVENT_WRITE_EOP", address, 4);
    case 2: {
        const uint32_t data[2] = {b[3], b[4]};
        return GpuWrite(address, data, 8) || w.NoMemory("PM4_EVENT_WRITE_EOP", address, 8);
    }
    case 3: {
        // The simulated clock advances by one for each stamp requested, so later stamps are always
        // larger than earlier ones, whatever the host's time.
        const uint64_t stamp = ++gState.clock;
        return GpuWrite(address, &stamp, 8) || w.NoMemory("PM4_EVENT_WRITE_EOP", address, 8);
    }
    default:
        return w.Fail("PM4_EVENT_WRITE_EOP with data selection " + std::to_string(b[2] >> 29));
    }
}

// The value a COPY_DW or WAIT_REG_MEM reads: a register, or a dword of memory.
bool ReadSource(Walk& w, const char* name, bool memory, uint32_t low, uint32_t high, uint32_t* value) {
    if (memory) {
        const uint64_t address = PacketAddress(low & ~3u, high);
        return GpuRead32(address, value) || w.NoMemory(name, address, 4);
    }
    // Counter registers are looked up before the register files, so a value set there hides a
    // register of the same index.
    for (const auto& set : gState.counterRegisters)
        if (set.first == low) {
            *value = set.second;
            return true;
        }
    const uint32_t* r = w.c.regs.Find(low);
    if (!r) return w.Fail(std::string(name) + " reads register " + HexText(low) + ", which no register file holds");
    *value = *r;
    return true;
}

bool CopyDword(Walk& w, const uint32_t* b) {
    uint32_t v = 0;
    // Control bit 0 chooses memory as the source and bit 1 memory as the destination. With control
    // 2, a register is read and stored to memory; with control 1, a dword of memory goes into
    // register b[3].
    if (!ReadSource(w, "PM4_COPY_DW", b[0] & 1, b[1], b[2], &v)) return false;
    if (b[0] & 2) {
        const uint64_t address = PacketAddress(b[3] & ~3u, b[4]);
        return GpuWrite(address, &v, 4) || w.NoMemory("PM4_COPY_DW", address, 4);
    }
    return WriteRegisters(w, "PM4_COPY_DW", b[3], false, &v, 1);
}

bool CpDma(Walk& w, const uint32_t* b) {
    const bool dwords = (b[1] >> 24 & 1) != 0;
    // The count is 21 bits wide, in dwords when bit 24 of b[1] is set. A count of 0x10 then means
    // 64 bytes, and even the largest count times 4 fits in 32 bits.
    const uint32_t bytes = (b[4] & 0x1FFFFF) * (dwords ? 4 : 1);
    const uint64_t source = PacketAddress(b[0], b[1]), destination = PacketAddress(b[2], b[3]);
    if (GpuCopy(destination, source, bytes)) return true;
    return w.Fail("PM4_CP_DMA of " + std::to_string(bytes) + " bytes from " + HexText(source) + " to " +
                  HexText(destination) + " leaves GPU memory");
}

bool LoadRegisters(Walk& w, const Pm4OpcodeInfo& op, const uint32_t* b, uint32_t n) {
    // The body is a two-dword address followed by pairs of start and count, so its length must be
    // even. A body of just the address loads nothing.
    if (n < 2 || n % 2 != 0) return w.Fail(std::string(op.name) + " with " + std::to_string(n) + " body dwords");
    // The category comes from the opcode's distance to the first load opcode, so the load opcodes
    // and the table's first rows must keep the same order.
    const HwlRegCategory& cat = hwlRegCategoryTable[op.opcode - PM4_LOAD_CONFIG_REG];
    const uint64_t area = PacketAddress(b[0], b[1] & ~cat.highFlag);
    for (uint32_t i = 2; i < n; i += 2) {
        const uint32_t start = b[i], count = b[i + 1];
        // Testing start first keeps regCount - start from wrapping, and comparing against the
        // difference avoids the overflow that start + count could have.
        if (start > cat.regCount || count > cat.regCount - start)
            return w.Fail(std::string(op.name) + " loads registers beyond its category");
        if (count == 0) continue;
        // The memory area mirrors the whole category from its first register, so a run starting at
        // register 0x10 is read from area + 0x40, wherever its pair stands in the packet.
        const uint8_t* src = GpuSpan(area + 4ull * start, 4ull * count);
        if (!src) return w.NoMemory(op.name, area + 4ull * start, 4 * count);
        std::memcpy(w.c.regs.Find(cat.base + start), src, 4ull * count);
    }
    return true;
}

// A wait met, passed as deadlocked, or blocking; *blocked tells which.
bool WaitRegMem(Walk& w, const uint32_t* b, bool* blocked) {
    const uint32_t function = b[0] & 7;
    // WaitMet is never true for function 7, so such a wait would block without end; it is an error
    // instead.
    if (function == 7) return w.Fail("PM4_WAIT_REG_MEM with wait function 7");
    uint32_t v = 0;
    // The value is masked before it is compared, the reference is not. With function 3, mask 0xFF
    // and reference 1, a value of 0x101 meets the wait. The packet's sixth dword is not used.
    if (!ReadSource(w, "PM4_WAIT_REG_MEM", (b[0] & kWaitMemorySpace) != 0, b[1], b[2], &v)) return false;
    *blocked = !WaitMet(function, v & b[4], b[3]);
    return true;
}

bool Semaphore(Walk& w, const uint32_t* b, bool* blocked) {
    const uint64_t address = PacketAddress(b[0] & ~7u, b[1]);
    // The top three bits of the second dword choose the action: 6 signals, 7 waits. A wait that
    // cannot take the semaphore blocks the item, and the packet is tried again when the item
    // resumes.
    const uint32_t select = b[1] >> 29;
    if (select == 6) return SemaphoreSignal(address) || w.NoMemory("PM4_MEM_SEMAPHORE", address, 4);
    if (select != 7) return w.Fail("PM4_MEM_SEMAPHORE with selection " + std::to_string(select));
    bool taken = false;
    if (!SemaphoreTryWait(address, &taken)) return w.NoMemory("PM4_MEM_SEMAPHORE", address, 4);
    *blocked = !taken;
    return true;
}

// The register form of the command processor's DMA: writing the command word (configuration register
// 0x182) copies bits 0-20 of it in bytes from the address in 0x180 to the one in 0x181 (low 32 bits).
constexpr uint32_t kRegCopySource = 0x2180, kRegCopyDestination = 0x2181, kRegCopyCommand = 0x2182;

// Reads all three registers back from the register file, so it must run after the packet's values
// are stored. Addresses have no high part here, unlike in PM4_CP_DMA.
bool RegisterCopy(Walk& w) {
    const uint32_t* source = w.c.regs.Find(kRegCopySource);
    const uint32_t* destination = w.c.regs.Find(kRegCopyDestination);
    const uint32_t* command = w.c.regs.Find(kRegCopyCommand);
    if (!source || !destination || !command) return w.Fail("the register copy's registers are in no register file");
    const uint32_t bytes = *command & 0x1FFFFF;
    if (GpuCopy(*destination, *source, bytes)) return true;
    return w.Fail("register copy of " + std::to_string(bytes) + " bytes from " + HexText(*source) + " to " +
                  HexText(*destination) + " leaves GPU memory");
}

// Carries out one type-3 packet (body b, n dwords). False on an error (reported).
bool Type3(Walk& w, const Pm4OpcodeInfo& op, const uint32_t* b, uint32_t n, uint32_t* skip, bool* blocked) {
    SimContext& c = w.c;
    // Register-setting packets are recognised by their table row, not by opcode. The first body
    // dword is the offset in the category, the rest are values.
    if (op.setCategory != REG_CAT_NONE) {
        const HwlRegCategory& cat = hwlRegCategoryTable[op.setCategory];
        // The length test keeps n - 1 from wrapping, and the offset test does the same for
        // regCount - b[0], so a run can end exactly at the category's last register but not pass
        // it.
        if (n < 2 || b[0] >= cat.regCount || n - 1 > cat.regCount - b[0])
            return w.Fail(std::string(op.name) + " writes beyond its register category");
        const uint32_t first = cat.base + b[0];
        if (!WriteRegisters(w, op.name, first, false, b + 1, n - 1)) return false;
        // The last register written is first + n - 2. A packet with first 0x2180 and n = 4 writes
        // 0x2180 to 0x2182 and so starts the copy; one that ends at 0x2181 only sets addresses.
        if (op.setCategory == REG_CAT_CONFIG && first <= kRegCopyCommand && kRegCopyCommand < first + n - 1)
            return RegisterCopy(w);
        return true;
    }
    switch (op.opcode) {
    // Nothing needs doing with the body, whatever its length, because the walk steps over it.
    case PM4_NOP:
    case PM4_TARGET_BASE_UPDATE:
        return true;
    case PM4_CMDBUF_START:
    case PM4_INDEX_TYPE:
    case PM4_NUM_INSTANCES:
        if (!BodyIs(w, op, n, 1)) return false;
        if (op.opcode == PM4_INDEX_TYPE) c.cp.indexType = b[0];
        if (op.opcode == PM4_NUM_INSTANCES) c.cp.instances = b[0];
        return true;
    case PM4_PRED_EXEC:
        if (!BodyIs(w, op, n, 1)) return false;
        // The top byte is a mask of GPUs that execute the following dwords, the low 24 bits their
        // number. With 0x02000010, GPU 1 carries them out and GPU 0 skips 16 dwords.
        if (!(b[0] >> 24 >> c.gpu & 1)) *skip = b[0] & 0xFFFFFF;
        return true;
    case PM4_CONTEXT_CONTROL:
        // Only the length is checked; the packet's contents have no effect here.
        return BodyIs(w, op, n, 2);
    case PM4_INDEX_BASE:
        if (!BodyIs(w, op, n, 2)) return false;
        c.cp.indexBase = PacketAddress(b[0], b[1]);
        return true;
    case PM4_DRAW_INDEX_FROM_BASE:
        if (!BodyIs(w, op, n, 3)) return false;
        return RecordDraw(w, op.opcode, b[1], b[0], c.cp.indexBase, b[2]);
    case PM4_DRAW_INDEX:
        if (!BodyIs(w, op, n, 4)) return false;
        return RecordDraw(w, op.opcode, b[2], 0, PacketAddress(b[0], b[1]), b[3]);
    case PM4_DRAW_INDEX_AUTO:
        if (!BodyIs(w, op, n, 2)) return false;
        return RecordDraw(w, op.opcode, b[0], 0, 0, b[1]);
    case PM4_DRAW_INDEX_IMMD:
        if (n < 2) return w.Fail("PM4_DRAW_INDEX_IMMD without its count and initiator");
        // The indices are passed as a pointer into the stream itself. A body of 5 dwords leaves 3
        // dwords of them, and a body of 2 leaves none.
        return RecordDraw(w, op.opcode, b[0], 0, 0, b[1], b + 2, n - 2);
    case PM4_MEM_SEMAPHORE:
        return BodyIs(w, op, n, 2) && Semaphore(w, b, blocked);
    case PM4_COPY_DW:
        return BodyIs(w, op, n, 5) && CopyDword(w, b);
    case PM4_WAIT_REG_MEM:
        return BodyIs(w, op, n, 6) && WaitRegMem(w, b, blocked);
    case PM4_MEM_WRITE: {
        if (!BodyIs(w, op, n, 4)) return false;
        const uint64_t address = PacketAddress(b[0] & ~3u, b[1]);
        return GpuWrite(address, b + 2, 8) || w.NoMemory(op.name, address, 8);
    }
    case PM4_MEM_WRITE_SHORT: {
        if (!BodyIs(w, op, n, 3)) return false;
        const uint64_t address = PacketAddress(b[0] & ~3u, b[1]);
        const uint32_t v = b[2] & 0xFFFFF;
        return GpuWrite(address, &v, 4) || w.NoMemory(op.name, address, 4);
    }
    case PM4_CP_DMA:
        return BodyIs(w, op, n, 5) && CpDma(w, b);
    case PM4_EVENT_WRITE:
        return EventWrite(w, b, n);
    case PM4_EVENT_WRITE_EOP:
        return BodyIs(w, op, n, 5) && EndOfPipe(w, b);
    case PM4_LOAD_CONFIG_REG:
    case PM4_LOAD_CONTEXT_REG:
    case PM4_LOAD_ALU_CONST:
    case PM4_LOAD_BOOL_CONST:
    case PM4_LOAD_LOOP_CONST:
    case PM4_LOAD_RESOURCE:
    case PM4_LOAD_SAMPLER:
    case PM4_LOAD_CTL_CONST:
        return LoadRegisters(w, op, b, n);
    default:
        return w.Fail(std::string("the command processor does not carry out ") + op.name);
    }
}

}  // namespace

bool DrawRegister(const DrawRecord& draw, uint32_t reg, uint32_t* value) {
    // Obel draws keep a different snapshot, which starts at register 0 and runs to kLowRegisters,
    // so the register index is the offset itself.
    if (draw.obel) {
        if (reg >= kLowRegisters) return false;
        *value = gState.drawSnapshots[draw.snapshot + reg];
        return true;
    }
    const HwlRegCategory& context = hwlRegCategoryTable[REG_CAT_CONTEXT];
    const HwlRegCategory& ctl = hwlRegCategoryTable[REG_CAT_CTL_CONST];
    // Follows the layout RecordDraw writes: control constant ctl.base + 2 is found at
    // kContextRegisters + 2 from the start of the snapshot. Registers outside both ranges were not
    // kept and give false, with *value unchanged.
    const uint32_t* regs = gState.drawSnapshots.data() + draw.snapshot;
    if (reg >= context.base && reg - context.base < kContextRegisters) {
        *value = regs[reg - context.base];
        return true;
    }
    if (reg >= ctl.base && reg - ctl.base < kCtlConstRegisters) {
        *value = regs[kContextRegisters + reg - ctl.base];
        return true;
    }
    return false;
}

std::string HexText(uint64_t v) {
    // Large enough for any 64-bit value: 2 characters of prefix, 16 digits and the terminator make
    // 19.
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

// Returns kBlocked when the item has to wait and kDone when it is finished, which includes an item
// ended by an error. In both kDone cases the position is set to the end of the stream.
EngineRun RunCommandProcessor(SimContext& c, QueueItem& item) {
    const std::vector<uint32_t>& words = WorkOf(item.submission).patched;
    const uint32_t count = static_cast<uint32_t>(words.size());
    Walk w{c, item, words};
    uint32_t pos = item.position;
    while (pos < count) {
        if (!GpuYield()) return EngineRun::kBlocked;  // abandoned: nothing more of it runs
        w.header = pos;
        const uint32_t h = words[pos];
        uint32_t n = 0;  // body dwords
        uint32_t skip = 0;
        bool blocked = false, ok = true;
        switch (pm4PacketType(h)) {
        case 0: {
            n = pm4BodyDwords(h);
            // Since pos is below count, count - pos - 1 cannot wrap. Comparing this way also
            // avoids adding a length from the stream to pos.
            if (n > count - pos - 1) ok = w.Fail("PM4_TYPE0 runs past the end of the stream");
            else ok = WriteRegisters(w, "PM4_TYPE0", h & 0x7FFF, (h & kType0OneReg) != 0, &words[pos + 1], n);
            break;
        }
        case 1:
            ok = w.Fail("type-1 header " + HexText(h));
            break;
        case 2:
            if (h != PM4_TYPE2_FILLER) ok = w.Fail("type-2 word " + HexText(h) + " other than the filler");
            break;
        case 3: {
            const Pm4OpcodeInfo* op = OpcodeRow(pm4Opcode(h));
            n = pm4BodyDwords(h);
            if (!op) ok = w.Fail("unknown type-3 opcode " + HexText(pm4Opcode(h)));
            else if (h & 0xFF) ok = w.Fail(std::string(op->name) + " header with low bits set: " + HexText(h));
            else if (n > count - pos - 1) ok = w.Fail(std::string(op->name) + " runs past the end of the stream");
            else ok = Type3(w, *op, &words[pos + 1], n, &skip, &blocked);
            break;
        }
        }
        // The length of a bad packet cannot be relied on to find the next header, so the remaining
        // packets are dropped.
        if (!ok) {
            item.position = count;
            return EngineRun::kDone;
        }
        // The position stays on the waiting packet's header, so it is evaluated afresh next time.
        // With passWait set, an unmet wait is treated as met.
        if (blocked && !item.passWait) {
            item.position = pos;
            return EngineRun::kBlocked;
        }
        // Cleared after any packet that gets this far, so one grant lets through at most one wait.
        item.passWait = false;
        pos += 1 + n;
        // Tested after pos has moved past the packet, because the skip counts from the dword after
        // it. A skip that ends exactly at the end of the stream is allowed.
        if (skip > count - pos) {
            w.Fail("PM4_PRED_EXEC covers " + std::to_string(skip) + " dwords past the end of the stream");
            item.position = count;
            return EngineRun::kDone;
        }
        pos += skip;
    }
    item.position = count;
    return EngineRun::kDone;
}

}  // namespace sim
