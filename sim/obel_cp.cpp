// The OBEL-class dialect of the simulated command processor: the same walk as the IXAR-class one,
// over this generation's packets. Register writes that start engine work (the value write, the
// occlusion counters) act when the register is written, in stream order.
#include <cstdint>
#include <string>

#include "hwl/obel/obel_pm4.h"
#include "sim/command_processor.h"

namespace sim {

namespace {

// An open indexed draw that was not recorded.
constexpr size_t kUnrecordedDraw = SIZE_MAX - 1;

// A write to the data register sends that dword at once to the address held here, so the address
// has to be written first. One type-0 run of two values starting at 0x1CC does both in the right
// order.
constexpr uint32_t kRegValueAddress = 0x1CC;
constexpr uint32_t kRegValueData = 0x1CD;
constexpr uint32_t kRegCountReset = 0x13D6;
constexpr uint32_t kRegCountStore = 0x13D7;
// The channel mask can arrive through either of these two registers. The one written last is the
// one a counter store reads.
constexpr uint32_t kRegChannelSelect = 0x10B2;
constexpr uint32_t kRegChannelSelectAlt = 0x12FA;
constexpr uint32_t kObelChannels = 4;
// The register copy: the byte address of a register in 0x1C8, the destination in 0x1C9; writing the
// control word to 0x1CA copies the register's value.
constexpr uint32_t kRegCopySource = 0x1C8;
constexpr uint32_t kRegCopyDest = 0x1C9;
constexpr uint32_t kRegCopyControl = 0x1CA;

// 2D-engine registers a copy reads.
constexpr uint32_t kRegBltControl = 0x51B;
constexpr uint32_t kRegBltSource = 0x56B;
constexpr uint32_t kRegBltSourcePitch = 0x56C;
constexpr uint32_t kRegBltDest = 0x501;
constexpr uint32_t kRegBltDestPitch = 0x502;
constexpr uint32_t kRegBltSourceTiling = 0x5C1;
constexpr uint32_t kRegBltDestTiling = 0x5C0;

constexpr uint32_t kBadHeaderBits = 0x6000;  // type-0 bits 13-14: no register of this generation

// State of one pass over a submission's words. It is built anew for each run, so an indexed draw
// and its index-buffer packet have to be in the same stream.
struct ObelWalk {
    SimContext& c;
    QueueItem& item;
    uint32_t header = 0;
    // SIZE_MAX means no draw is open, kUnrecordedDraw means one is open without a record, and any
    // other value is the draw's index in gState.draws.
    size_t openIndexedDraw = SIZE_MAX;  // the 0x36 draw whose index-buffer packet comes next

    // Always returns false, so a handler can report and stop the walk in one return statement. The
    // position given is that of the packet's header, not of the body dword at fault.
    bool Fail(const std::string& what) {
        ReportError(item.submission, c.gpu, header, what + " at dword " + std::to_string(header));
        return false;
    }
    // The result of Find is dereferenced unchecked, so the register number must be in range. Type0
    // bounds the numbers it passes on, and the register copy tests its source first.
    uint32_t& Reg(uint32_t reg) { return *c.regs.Find(reg); }
};

// Every selected channel stores its count, cut to 32 bits, at the same address. With mask 0x5,
// channel 0 is written and then channel 2 over it, so a stream that wants separate counts selects
// one channel before each store.
bool StoreCounts(ObelWalk& w, uint32_t address) {
    // obelChannelSelect holds a register number. While it is 0, the mask comes from 0x10B2.
    const uint32_t select = w.Reg(w.c.obelChannelSelect ? w.c.obelChannelSelect : kRegChannelSelect);
    for (uint32_t p = 0; p < kObelChannels; ++p) {
        if (!(select >> p & 1)) continue;
        const auto count = static_cast<uint32_t>(w.c.occlusion[p]);
        if (!GpuWrite(address, &count, 4))
            return w.Fail("the counter store of channel " + std::to_string(p) + " reaches " + HexText(address) +
                          ", which is no GPU memory");
    }
    return true;
}

// One register write and what it starts.
bool WriteRegister(ObelWalk& w, uint32_t reg, uint32_t value) {
    // The value is stored before its effect runs, and registers without an effect are kept too,
    // since draw snapshots and later packets read them.
    w.Reg(reg) = value;
    switch (reg) {
    case kRegValueData:
        if (GpuWrite(w.Reg(kRegValueAddress), &value, 4)) return true;
        return w.Fail("the value write reaches " + HexText(w.Reg(kRegValueAddress)) + ", which is no GPU memory");
    case kRegCountReset:
        for (uint32_t p = 0; p < kObelChannels; ++p) w.c.occlusion[p] = 0;
        return true;
    case kRegChannelSelect:
    case kRegChannelSelectAlt:
        w.c.obelChannelSelect = reg;
        return true;
    case kRegCountStore:
        return StoreCounts(w, value);
    case kRegCopyControl: {
        // The source is a byte address and registers are four bytes wide, so 0x730 names register
        // 0x1CC. The bound is tested before Reg uses the index.
        const uint32_t source = w.Reg(kRegCopySource) / 4;
        if (source >= OBEL_REGISTER_COUNT)
            return w.Fail("the register copy reads " + HexText(w.Reg(kRegCopySource)) + ", which is no register");
        const uint32_t copied = w.Reg(source);
        if (GpuWrite(w.Reg(kRegCopyDest), &copied, 4)) return true;
        return w.Fail("the register copy reaches " + HexText(w.Reg(kRegCopyDest)) + ", which is no GPU memory");
    }
    default:
        return true;
    }
}

// With the one-register bit set, all values go to the same register in turn and each has its
// effect, so only a consecutive run needs the range test. A run of two values from 0x1FFF is
// refused because only one register is left.
bool Type0(ObelWalk& w, uint32_t h, const uint32_t* values, uint32_t n) {
    if (h & kBadHeaderBits) return w.Fail("PM4_TYPE0 header " + HexText(h) + " with bits 13-14 set");
    const uint32_t first = h & OBEL_TYPE0_REG_MASK;
    const bool oneReg = (h & OBEL_TYPE0_ONE_REG) != 0;
    if (!oneReg && n > OBEL_REGISTER_COUNT - first)
        return w.Fail("PM4_TYPE0 from register " + HexText(first) + " runs past register 0x1FFF");
    // A failing write ends the packet, but the writes before it have already taken effect.
    for (uint32_t i = 0; i < n; ++i)
        if (!WriteRegister(w, oneReg ? first : first + i, values[i])) return false;
    return true;
}

// Bytes per unit of the control word's unit-size field (bits 8-10): 2 -> 1, 4 -> 2, 6 -> 4.
uint32_t BltUnitBytes(uint32_t control) {
    // A control word of 0x400 gives code 4, so two bytes per unit. The 0 returned for other codes
    // makes Blt refuse the packet.
    switch (control >> 8 & 7) {
    case 2: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

bool Blt(ObelWalk& w, const uint32_t* b) {
    if (w.Reg(kRegBltSourceTiling) != 0 || w.Reg(kRegBltDestTiling) != 0)
        return w.Fail("PM4_OBEL_BLT between tiled surfaces (source tiling " + HexText(w.Reg(kRegBltSourceTiling)) +
                      ", destination " + HexText(w.Reg(kRegBltDestTiling)) + "), which is not simulated");
    const uint32_t unit = BltUnitBytes(w.Reg(kRegBltControl));
    if (unit == 0) return w.Fail("PM4_OBEL_BLT with control word " + HexText(w.Reg(kRegBltControl)));
    const uint64_t source = w.Reg(kRegBltSource), dest = w.Reg(kRegBltDest);
    const uint64_t sourcePitch = w.Reg(kRegBltSourcePitch), destPitch = w.Reg(kRegBltDestPitch);
    // Each corner packs x in the low half and y in the high half, with x counted in units. For
    // 4-byte units and a source pitch of 256, b[0] = 0x00010008 starts 256 + 32 = 288 bytes past
    // the source base. A b[2] of 0x00100002 then copies 2 rows of 64 bytes.
    const uint32_t sx = b[0] & 0xFFFF, sy = b[0] >> 16, dx = b[1] & 0xFFFF, dy = b[1] >> 16;
    const uint32_t rows = b[2] & 0xFFFF, rowBytes = (b[2] >> 16) * unit;
    for (uint32_t r = 0; r < rows; ++r) {
        // The bases and pitches are 64-bit, so a row past the 32-bit range reaches GpuCopy with
        // its true address instead of wrapping. Rows copied before a failing one stay copied.
        const uint64_t from = source + (sy + r) * sourcePitch + sx * unit;
        const uint64_t to = dest + (dy + r) * destPitch + dx * unit;
        if (!GpuCopy(to, from, rowBytes))
            return w.Fail("PM4_OBEL_BLT row " + std::to_string(r) + " of " + std::to_string(rowBytes) + " bytes from " +
                          HexText(from) + " to " + HexText(to) + " leaves GPU memory");
    }
    return true;
}

void RecordDraw(ObelWalk& w, uint32_t opcode, uint32_t initiator) {
    SimContext& c = w.c;
    DrawRecord d{};
    d.submission = WorkOf(w.item.submission).record;
    d.gpu = c.gpu;
    d.dword = w.header;
    d.opcode = opcode;
    // An initiator of 0x00030034 gives a count of 3 and primitive type 4.
    d.count = initiator >> 16;
    d.initiator = initiator;
    d.instances = 1;
    d.primitiveType = initiator & 0xF;
    d.obel = true;
    if (gKeepRecords) {
        const uint32_t* regs = c.regs.Find(0);
        std::vector<uint32_t>& pool = gState.drawSnapshots;
        // The pool's size before the insert is the offset of this draw's register copy. Copying
        // the whole file keeps the record unaffected by later register writes.
        d.snapshot = pool.size();
        pool.insert(pool.end(), regs, regs + OBEL_REGISTER_COUNT);
        gState.draws.push_back(d);
    }
    // Counters and statistics advance whether or not records are kept, so counter stores give the
    // same results in both modes.
    for (uint32_t p = 0; p < kObelChannels; ++p) c.occlusion[p] += gState.samplesPerDraw;
    ++c.statDraws;
    c.statElements += d.count;
}

bool Type3(ObelWalk& w, const ObelPm4OpcodeInfo& op, const uint32_t* b, uint32_t n, uint32_t* skip) {
    // A table length of 0 turns the length check off for that opcode.
    if (op.bodyDwords != 0 && n != op.bodyDwords)
        return w.Fail(std::string(op.name) + " with " + std::to_string(n) + " body dwords (" +
                      std::to_string(op.bodyDwords) + " expected)");
    if (op.opcode == OBEL_PM4_INDEX_BUFFER && w.openIndexedDraw == SIZE_MAX)
        return w.Fail("PM4_OBEL_INDEX_BUFFER without the indexed draw before it");
    switch (op.opcode) {
    case OBEL_PM4_NOP:
        return true;
    case OBEL_PM4_PRED_EXEC:
        // The top eight bits are a GPU mask and the low 24 a dword count. With 0x02000005, GPU 1
        // runs the next five dwords while GPU 0 steps over them.
        if (!(b[0] >> 24 >> w.c.gpu & 1)) *skip = b[0] & 0xFFFFFF;
        return true;
    case OBEL_PM4_BLT:
        return Blt(w, b);
    case OBEL_PM4_DRAW_AUTO:
        RecordDraw(w, op.opcode, b[0]);
        return true;
    case OBEL_PM4_DRAW_INDEXED:
        RecordDraw(w, op.opcode, b[0]);
        // Without records the draw is still open for its index-buffer packet, with nothing to complete.
        w.openIndexedDraw = gKeepRecords ? gState.draws.size() - 1 : kUnrecordedDraw;
        return true;
    case OBEL_PM4_INDEX_BUFFER: {
        if (w.openIndexedDraw != kUnrecordedDraw) {
            DrawRecord& d = gState.draws[w.openIndexedDraw];
            d.indexType = b[0];
            d.indexAddress = b[1];
            d.startIndex = b[2];  // the dword count the fetch reads
        }
        // Closing the draw makes a second index-buffer packet fail the check at the top of this
        // function.
        w.openIndexedDraw = SIZE_MAX;
        return true;
    }
    default:
        return w.Fail(std::string(op.name) + ", which the command processor does not simulate");
    }
}

}  // namespace

// Walks the stream from item.position, one packet per turn. The first error is reported through
// Fail and drops the rest of the stream, yet the result is still kDone; only a refused yield gives
// kBlocked, and that leaves item.position as it was.
EngineRun RunObelCommandProcessor(SimContext& c, QueueItem& item) {
    const std::vector<uint32_t>& words = WorkOf(item.submission).patched;
    const uint32_t count = static_cast<uint32_t>(words.size());
    ObelWalk w{c, item};
    uint32_t pos = item.position;
    while (pos < count) {
        if (!GpuYield()) return EngineRun::kBlocked;  // abandoned: nothing more of it runs
        w.header = pos;
        const uint32_t h = words[pos];
        uint32_t n = 0, skip = 0;
        bool ok = true;
        // An indexed draw's index-buffer packet follows it at once.
        if (w.openIndexedDraw != SIZE_MAX && (pm4PacketType(h) != 3 || pm4Opcode(h) != OBEL_PM4_INDEX_BUFFER)) {
            w.Fail("PM4_OBEL_DRAW_INDEXED without its PM4_OBEL_INDEX_BUFFER");
            break;
        }
        switch (pm4PacketType(h)) {
        case 0:
            n = pm4BodyDwords(h);
            ok = n <= count - pos - 1 ? Type0(w, h, &words[pos + 1], n)
                                      : w.Fail("PM4_TYPE0 runs past the end of the stream");
            break;
        case 1:
            ok = w.Fail("type-1 header " + HexText(h));
            break;
        case 2:
            if (h != PM4_TYPE2_FILLER) ok = w.Fail("type-2 word " + HexText(h) + " other than the filler");
            break;
        case 3: {
            const ObelPm4OpcodeInfo* op = obelPm4FindOpcode(pm4Opcode(h));
            n = pm4BodyDwords(h);
            // The order matters: the later messages need a non-null op, and the length must be
            // known to fit before Type3 reads the body.
            if (!op) ok = w.Fail("unknown OBEL-class type-3 opcode " + HexText(pm4Opcode(h)));
            else if (h & 0xFF) ok = w.Fail(std::string(op->name) + " header with low bits set: " + HexText(h));
            else if (n > count - pos - 1) ok = w.Fail(std::string(op->name) + " runs past the end of the stream");
            else ok = Type3(w, *op, &words[pos + 1], n, &skip);
            break;
        }
        }
        // When ok holds, n already fits in the stream, so the subtraction cannot wrap. With count
        // 20, pos 4 and n 1, a skip of 14 lands exactly on the end and 15 is refused.
        if (ok && skip > count - pos - 1 - n)
            ok = w.Fail("PM4_OBEL_PRED_EXEC covers " + std::to_string(skip) + " dwords past the end of the stream");
        if (!ok) break;
        pos += 1 + n + skip;
    }
    // Catches an indexed draw that is the stream's last packet. After an error pos is still below
    // count, so nothing is reported twice.
    if (pos >= count && w.openIndexedDraw != SIZE_MAX) {
        w.header = count;
        w.Fail("PM4_OBEL_DRAW_INDEXED without its PM4_OBEL_INDEX_BUFFER");
    }
    item.position = count;
    return EngineRun::kDone;
}

}  // namespace sim
