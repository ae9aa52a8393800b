// Export records: renumbering, packing of exported channels into fewer output registers, and the
// ordering helpers of output slot assignment.
#include "sc/cfg/output_packing.h"

#include <new>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/cfg/cleanup_regions.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/opt/value_record.h"

namespace {

// Gathers the shader's exports into records, packs the values they carry into fewer output
// registers and hands out the final output slots. CollectExport makes a record for an export and
// one for each channel it writes; packing and slot assignment then change instructions and channel
// records together, so that a record's current register and channel keep naming the place its
// value is written. PackOutputChannels works in stages: drop repeated values, close gaps, absorb
// covered exports, merge partly filled registers. The slot functions read the register numbers
// left by then, overwrite them and remap the channel records last.
constexpr int32_t kKindEP = 6, kKindES = 7, kKindEZ = 8, kKindINTEX = 24, kKindINC0 = 25, kKindINC1 = 26,
                  kKindINFOG = 27;
constexpr int32_t kSlotKind = 5;
constexpr uint32_t kOptionValueNumbering = 9;

uint32_t Byte(uint32_t w, int32_t c) { return (w >> (8 * c)) & 0xFFu; }
uint32_t WithByte(uint32_t w, int32_t c, uint32_t b) { return (w & ~(0xFFu << (8 * c))) | (b << (8 * c)); }

ExportRecord* At(const GrowArray* list, uint32_t i) { return list->PtrAt<ExportRecord>(i); }
int32_t Reg(const ExportRecord* r) { return r->exportInst->ops[0].number; }
// A mask byte of 1 leaves the channel unwritten and any other byte counts as a write, so mask
// 0x01010000 writes channels 0 and 1.
bool Writes(const ExportRecord* r, int32_t c) { return Byte(r->exportInst->Operand(0).select, c) != 1; }

// Keeps three views of an export in step: the mask and swizzle of its instruction, the record's
// channelValues, and the channel records on the CFG. Changing one without the others would leave a
// channel record naming a place that holds another value.
struct Packer {
    CFG* cfg;
    int32_t key;

    // Channel records of class key at (reg, channel) move to (toReg, toChannel).
    void MoveRecords(int32_t reg, int32_t channel, int32_t toReg, int32_t toChannel) {
        GrowArray* channels = cfg->exportChannels;
        if (!channels) return;
        for (uint32_t i = 0; i < channels->Count(); ++i) {
            auto* ch = channels->PtrAt<ExportChannelRecord>(i);
            // The match is on the current position, so moves chain: a record sent from register 3
            // to 1 is found at 1 by the next move. Records that share a position travel together,
            // which is how one written channel serves several duplicates.
            if (ch->kindClass == key && ch->currentReg == reg && ch->currentChannel == channel) {
                ch->currentReg = toReg;
                ch->currentChannel = toChannel;
            }
        }
    }

    // Channel c of r moves to channel to of register toReg (mask, swizzle and value with it).
    void MoveChannel(ExportRecord* r, int32_t c, int32_t toReg, int32_t to, uint32_t* mask, uint32_t* swz,
                     int32_t* values) {
        // Only the caller's mask, swizzle and values are filled here. The instruction stays
        // unchanged until Store, because later channels are still read from it and Reg(r) must
        // name the old register for MoveRecords.
        IRInst* e = r->exportInst;
        *mask = WithByte(*mask, to, Byte(e->Operand(0).select, c));
        *swz = WithByte(*swz, to, Byte(e->Swizzle(1), c));
        values[to] = r->channelValues[c];
        MoveRecords(Reg(r), c, toReg, to);
    }

    void Store(ExportRecord* r, int32_t reg, uint32_t mask, uint32_t swz, const int32_t* values) {
        IRInst* e = r->exportInst;
        e->ops[0].number = reg;
        e->Operand(0).select = mask;
        e->SetSwizzle(1, swz);
        for (int32_t c = 0; c < 4; ++c) r->channelValues[c] = values[c];
    }

    // A channel is compared with the written channels before it, so the first copy stays. With
    // values 5, 7, 5 channel 2 goes, its records move to channel 0 and writtenCount falls from 3
    // to 2.
    void DropDuplicates(ExportRecord* r) {
        IRInst* e = r->exportInst;
        for (int32_t c = 1; c < 4; ++c) {
            if (!Writes(r, c)) continue;
            for (int32_t p = 0; p < c; ++p) {
                if (Writes(r, p) && r->channelValues[p] == r->channelValues[c]) {
                    --r->writtenCount;
                    r->channelValues[c] = 0;
                    // Byte 1 takes the channel out of Writes, so later channels are not matched
                    // against it. Its old swizzle byte disappears when PackLeft rebuilds the
                    // swizzle.
                    e->Operand(0).select = WithByte(e->Operand(0).select, c, 1);
                    MoveRecords(Reg(r), c, Reg(r), p);
                    break;
                }
            }
        }
    }

    void PackLeft(ExportRecord* r) {
        uint32_t mask = 0x01010101u, swz = 0x04040404u;
        int32_t values[4] = {};
        int32_t next = 0;
        for (int32_t c = 0; c < 4; ++c) {
            if (!Writes(r, c)) continue;
            // next never exceeds c, so the target is c itself or a channel already vacated or not
            // written, and no record is picked up twice. Writes to channels 1 and 3 become 0 and
            // 1.
            MoveChannel(r, c, Reg(r), next, &mask, &swz, values);
            ++next;
        }
        Store(r, Reg(r), mask, swz, values);
    }

    // Positions do not matter, only value numbers: r with 4, 9, 6 covers l with 6, 4.
    bool HoldsAllValues(const ExportRecord* r, const ExportRecord* l) {
        for (int32_t c = 0; c < 4; ++c) {
            if (!Writes(l, c)) continue;
            bool found = false;
            for (int32_t k = 0; k < 4 && !found; ++k) found = Writes(r, k) && r->channelValues[k] == l->channelValues[c];
            if (!found) return false;
        }
        return true;
    }

    // Expects HoldsAllValues(r, l). The records move while l still has its register and values;
    // the caller has unlinked the instruction before and takes l off the list afterwards.
    void Absorb(ExportRecord* r, ExportRecord* l) {
        for (int32_t c = 0; c < 4; ++c) {
            if (!Writes(l, c)) continue;
            for (int32_t k = 0; k < 4; ++k) {
                if (Writes(r, k) && r->channelValues[k] == l->channelValues[c]) {
                    MoveRecords(Reg(l), c, Reg(r), k);
                    break;
                }
            }
        }
        cfg->RemoveFixedRegInstr(l->exportInst);
        ++cfg->removedExportCount;
    }
};

// One output register during merging. Bit c of freeMask is set while channel c is free, unlike the
// operand masks with their byte per channel; freeCount has to be recomputed after freeMask
// changes.
struct Bin {
    uint32_t freeMask;
    int32_t freeCount;
    GrowArray* exports;
};

int32_t FreeCount(uint32_t m) {
    int32_t n = 0;
    for (int32_t c = 0; c < 4; ++c) n += (m >> c) & 1u;
    return n;
}

// Distinct entries of values[0..n).
int32_t Distinct(const int32_t* values, int32_t n) {
    int32_t d = 0;
    for (int32_t i = 0; i < n; ++i) {
        bool seen = false;
        for (int32_t j = 0; j < i && !seen; ++j) seen = values[j] == values[i];
        d += seen ? 0 : 1;
    }
    return d;
}

}  // namespace

// An export's new number is its place in the list, so the list order decides the register layout.
void CFG::RenumberExports(GrowArray* list) {
    for (uint32_t i = 0; i < list->Count(); ++i) {
        ExportRecord* r = At(list, i);
        IRInst* e = r->exportInst;
        const int32_t n = static_cast<int32_t>(i);
        if (e->ops[0].number == n) continue;
        e->ops[0].number = n;
        if (!exportChannels) continue;
        for (uint32_t k = 0; k < exportChannels->Count(); ++k) {
            auto* ch = exportChannels->PtrAt<ExportChannelRecord>(k);
            for (int32_t j = 0; j < 4; ++j) {
                // Records are matched by usage, index and channel rather than by register, since
                // numbers change during this loop and an old one may equal one just given out.
                if (ch->usage == e->InputChannelUsage(j) && ch->inputIndex == e->InputChannelIndex(j) && ch->channel == j) {
                    ch->reg = ch->currentReg = n;
                }
            }
        }
    }
}

// Returns the number of distinct values of class key, on the early exits too, where the exports
// are left as they were. After packing, the list holds the remaining exports in the order they
// were appended to the exit block.
int32_t CFG::PackOutputChannels(int32_t key, GrowArray* list) {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    // Values and registers of the channel records of this class.
    const uint32_t recordCount = exportChannels ? exportChannels->Count() : 0;
    int32_t* values = static_cast<int32_t*>(arena->Alloc(4 * (recordCount + 1)));
    int32_t* regs = static_cast<int32_t*>(arena->Alloc(4 * (recordCount + 1)));
    int32_t n = 0;
    for (uint32_t i = 0; i < recordCount; ++i) {
        auto* ch = exportChannels->PtrAt<ExportChannelRecord>(i);
        if (ch->kindClass != key) continue;
        values[n] = ch->value;
        regs[n] = ch->currentReg;
        ++n;
    }
    packedValueCount = Distinct(values, n);
    // Rounds up to whole registers of four channels: 5 distinct values need 2. Spread over 3
    // registers they go on to be packed, over 2 they stay.
    const int32_t needed = (packedValueCount + 3) / 4;
    const int32_t used = Distinct(regs, n);
    if (needed >= used) return packedValueCount;
    // The bins cover registers 0 to 11: a shader writing higher registers keeps its layout.
    for (uint32_t i = 0; i < list->Count(); ++i) {
        if (Reg(At(list, i)) < 0 || Reg(At(list, i)) >= SC_PACK_REGISTERS) return packedValueCount;
    }

    Packer p{this, key};
    // The exports leave their blocks here and come back only at the end, so there must be no
    // return between the two points.
    for (uint32_t i = 0; i < list->Count(); ++i) At(list, i)->exportInst->Unlink();
    for (uint32_t i = 0; i < list->Count(); ++i) {
        // Duplicates go first: they leave gaps that PackLeft closes, and writtenCount then counts
        // distinct values for the cover test below.
        p.DropDuplicates(At(list, i));
        p.PackLeft(At(list, i));
    }
    // Exports whose values another export already writes go.
    for (int32_t count = 4; count >= 1; --count) {
        for (uint32_t i = 0; i < list->Count(); ++i) {
            ExportRecord* r = At(list, i);
            if (r->writtenCount != count) continue;
            for (uint32_t j = 0; j < list->Count();) {
                ExportRecord* l = At(list, j);
                if (l != r && l->writtenCount <= count && p.HoldsAllValues(r, l)) {
                    p.Absorb(r, l);
                    list->RemoveAt(j);
                    // The removal shifts the entries behind j down, so j is not advanced, and i
                    // follows when r itself has shifted.
                    if (j < i) --i;
                    continue;
                }
                ++j;
            }
        }
    }

    Bin bins[SC_PACK_REGISTERS];
    for (Bin& b : bins) b = Bin{0xFu, 4, new (arena) GrowArray(arena, 2)};
    GrowArray* out = new (arena) GrowArray(arena, list->Count() + 1);
    for (uint32_t i = 0; i < list->Count(); ++i) {
        ExportRecord* r = At(list, i);
        // The range check above keeps this index valid, as none of the steps since then changes a
        // surviving export's register.
        Bin& b = bins[Reg(r)];
        for (int32_t c = 0; c < 4; ++c) {
            if (Writes(r, c)) b.freeMask &= ~(1u << c);
        }
        b.freeCount = FreeCount(b.freeMask);
        b.exports->Push(reinterpret_cast<uintptr_t>(r));
    }
    // The bin is not emptied, so it must be flushed once only: full bins go out as they fill up,
    // the rest after the merge loop.
    auto flush = [&](Bin& b) {
        for (uint32_t i = 0; i < b.exports->Count(); ++i) out->Push(b.exports->At(i));
    };
    int32_t candidates[SC_PACK_REGISTERS];
    int32_t candidateCount = 0;
    for (int32_t r = 0; r < SC_PACK_REGISTERS; ++r) {
        if (bins[r].exports->IsEmpty()) continue;
        if (bins[r].freeCount == 0) {
            flush(bins[r]);
        } else {
            candidates[candidateCount++] = r;
        }
    }
    auto dropCandidate = [&](int32_t at) {
        for (int32_t i = at; i + 1 < candidateCount; ++i) candidates[i] = candidates[i + 1];
        --candidateCount;
    };
    // k is the free count of the receiving bin, starting with the fullest. A merge drops a
    // candidate and a pass without one raises k, so the loop ends. With 3, 2 and 1 channels
    // written in registers 0, 1 and 2, register 0 takes the channel of 2 at k = 1 and is full;
    // register 1 stays alone.
    for (int32_t k = 1; k <= 3;) {
        bool merged = false;
        for (int32_t bi = 0; bi < candidateCount && !merged; ++bi) {
            Bin& b = bins[candidates[bi]];
            if (b.freeCount != k) continue;
            for (int32_t ei = 0; ei < candidateCount; ++ei) {
                if (ei == bi) continue;
                Bin& e = bins[candidates[ei]];
                // 4 - e.freeCount is the number of channels E has in use, which must not exceed
                // B's k free ones.
                if (k < 4 - e.freeCount) continue;
                // E's channels go to B's free channels, in order.
                const int32_t bReg = candidates[bi];
                for (uint32_t x = 0; x < e.exports->Count(); ++x) {
                    auto* r = e.exports->PtrAt<ExportRecord>(x);
                    uint32_t mask = 0x01010101u, swz = 0x04040404u;
                    int32_t vals[4] = {};
                    for (int32_t c = 0; c < 4; ++c) {
                        if (!Writes(r, c)) continue;
                        // The search for a free channel has no bound of its own and relies on the
                        // fit test above. With freeMask 1100 in binary the first two channels go
                        // to 2 and 3.
                        int32_t f = 0;
                        while (!((b.freeMask >> f) & 1u)) ++f;
                        b.freeMask &= ~(1u << f);
                        p.MoveChannel(r, c, bReg, f, &mask, &swz, vals);
                    }
                    p.Store(r, bReg, mask, swz, vals);
                    // r now belongs to B, so it moves again if B is later merged into another bin.
                    b.exports->Push(reinterpret_cast<uintptr_t>(r));
                }
                b.freeCount = FreeCount(b.freeMask);
                // Dropping E shifts B's position when E came before it, so B is remembered by
                // register number and looked up again.
                const int32_t bCandidate = candidates[bi];
                dropCandidate(ei);
                if (b.freeCount == 0) {
                    flush(b);
                    for (int32_t i = 0; i < candidateCount; ++i) {
                        if (candidates[i] == bCandidate) {
                            dropCandidate(i);
                            break;
                        }
                    }
                    k = 1;
                } else {
                    // B's smaller free count is tried next: with 3 free and 1 channel taken in, k
                    // becomes 2.
                    k = b.freeCount;
                }
                merged = true;
                break;
            }
        }
        if (!merged) ++k;
    }
    for (int32_t i = 0; i < candidateCount; ++i) flush(bins[candidates[i]]);

    list->Clear();
    for (uint32_t i = 0; i < out->Count(); ++i) {
        auto* r = out->PtrAt<ExportRecord>(i);
        // Packed channels have moved away from the usage and index set for them. RenumberExports
        // pairs records by these two, so it depends on running before this point.
        for (int32_t c = 0; c < 4; ++c) r->exportInst->SetInputChannel(c, 0, 0);
        exitBlock->Append(r->exportInst);
        list->Push(out->At(i));
    }
    return packedValueCount;
}

// ---- export records ----

namespace {

// The value of each channel of a move-like record: a written channel's is its source's, a kept
// channel's the previous value's.
void SelectChannelValues(const ValueRecord* r, int32_t* out) {
    const uint32_t mask = r->inst->Operand(0).select;
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t b = Byte(mask, c);
        // A byte that is neither 0 nor 1 takes the number of the record's own result.
        out[c] = b == 0 ? r->V(1, c) : b == 1 ? r->previousNumbers[c] : r->results.number[c];
    }
}

GrowArray* ListFor(GrowArray** list, Arena* arena) {
    // A list is made when its first entry arrives, so null means empty; code that reads
    // exportChannels has to test for it.
    if (!*list) *list = new (arena) GrowArray(arena, 4);
    return *list;
}

}  // namespace

// Turns one export into an ExportRecord and a channel record for each channel it writes. Kinds EP
// and ES are passed over, and an export that writes no channel is deleted instead of being
// recorded.
void CFG::CollectExport(ValueRecord* r) {
    IRInst* e = r->inst;
    if (!e || (e->Kind() != OPK_EXPORT && e->Kind() != OPK_EXPORT_RING)) return;
    const int32_t kind = e->DestKind();
    if (kind == kKindEP || kind == kKindES) return;
    if (e->Operand(0).select == SC_MASK_NONE) {
        scDeleteInstruction(e, this);
        return;
    }
    Arena* arena = scIRContext(compiler)->IrShaderArena();
    auto* rec = new (arena->Alloc(sizeof(ExportRecord))) ExportRecord{};
    rec->exportInst = e;
    const int32_t canonical = scCanonicalInputKind(kind);
    // INFOG is tested on the raw kind ahead of the canonical one, so it gets class 3 whatever its
    // canonical kind is.
    rec->kindClass = kind == kKindINFOG ? 3 : canonical == kKindINTEX ? 1 : canonical == kKindINC0 ? 2 : 0;
    // A ring export gets channel records below but enters none of the three export lists.
    if (e->Kind() == OPK_EXPORT) {
        GrowArray** list = kind == kKindINFOG ? &infogExports : (kind == kKindINC0 || kind == kKindINC1) ? &incExports : &ordinaryExports;
        ListFor(list, arena)->Push(reinterpret_cast<uintptr_t>(rec));
    }
    int32_t values[4];
    for (int32_t c = 0; c < 4; ++c) values[c] = r->results.number[c];
    // channelValues and writtenCount are filled only with this option on. Packing compares both,
    // so it depends on records collected that way.
    if (scIRContext(compiler)->IrIsOptionOn(kOptionValueNumbering)) {
        SelectChannelValues(r, values);
        for (int32_t c = 0; c < 4; ++c) {
            if (!e->WritesChannel(c)) continue;
            rec->channelValues[c] = values[c];
            ++rec->writtenCount;
        }
    }
    const int32_t reg = e->ops[0].number;
    for (int32_t c = 0; c < 4; ++c) {
        if (!e->WritesChannel(c)) continue;
        // Original and current position start equal; packing and slot assignment change only the
        // current one, renumbering changes both registers.
        auto* ch = new (arena->Alloc(sizeof(ExportChannelRecord))) ExportChannelRecord{};
        *ch = ExportChannelRecord{values[c], e->InputChannelUsage(c), e->InputChannelIndex(c), reg, c, reg, c, rec->kindClass, 0};
        ListFor(&exportChannels, arena)->Push(reinterpret_cast<uintptr_t>(ch));
    }
}

// ---- ordering helpers ----

namespace {

int32_t Number(GrowArray::Word w) { return reinterpret_cast<const ExportRecord*>(w)->exportInst->ops[0].number; }
int32_t OrderKey(GrowArray::Word w) {
    const IRInst* e = reinterpret_cast<const ExportRecord*>(w)->exportInst;
    return scExportOrderKey(e->DestKind(), e->ops[0].number);
}
// The comparators return 1 only when a belongs behind b, and 0 for equal numbers.
int Ascending(GrowArray::Word a, GrowArray::Word b) { return Number(a) > Number(b) ? 1 : 0; }
int Descending(GrowArray::Word a, GrowArray::Word b) { return Number(a) < Number(b) ? 1 : 0; }
int ByKey(GrowArray::Word a, GrowArray::Word b) { return OrderKey(a) > OrderKey(b) ? 1 : 0; }

}  // namespace

void scSortExportsByIndex(GrowArray* list) { list->Sort(Ascending); }
void scSortExportsByIndexDesc(GrowArray* list) { list->Sort(Descending); }
void scSortExportsByKey(GrowArray* list) { list->Sort(ByKey); }

// Interleaves the first two indices of INC0 and INC1 as keys 0 to 3. Other exports keep their
// index, so exports of different kinds can share a key.
int32_t scExportOrderKey(int32_t kind, int32_t index) {
    if (kind == kKindINC0 && index == 0) return 0;
    if (kind == kKindINC1 && index == 0) return 1;
    if (kind == kKindINC0 && index == 1) return 2;
    if (kind == kKindINC1 && index == 1) return 3;
    return index;
}

// ES takes the even places and EZ the odd ones: index 3 becomes 6 for ES and 7 for EZ.
int32_t scInterleavedIndex(int32_t kind, int32_t index) {
    if (kind == kKindES) return 2 * index;
    if (kind == kKindEZ) return 2 * index + 1;
    return index;
}

bool scExportsUseUpperSlots(const GrowArray* list) {
    for (uint32_t i = 0; i < list->Count(); ++i) {
        const IRInst* e = At(list, i)->exportInst;
        const int32_t index = e->ops[0].number;
        const bool inc = e->DestKind() == kKindINC0 || e->DestKind() == kKindINC1;
        // INC index 1 counts because its order key is 2 or 3, the places that index 2 or 3 of
        // other kinds takes.
        if (index == 2 || index == 3 || (inc && index == 1)) return true;
    }
    return false;
}

// Compares neighbours in list order: 3, 4, 5 passes, while 4, 3, 5 and 3, 3, 4 do not. An empty
// list or a single export passes.
bool scExportsConsecutive(const GrowArray* list) {
    for (uint32_t i = 1; i < list->Count(); ++i) {
        if (Reg(At(list, i)) != Reg(At(list, i - 1)) + 1) return false;
    }
    return true;
}

// ---- output slots ----

void scRemapChannelRegisters(int32_t key, const int32_t* table, int32_t first, int32_t end, GrowArray* channels) {
    if (!channels) return;
    for (uint32_t i = 0; i < channels->Count(); ++i) {
        auto* ch = channels->PtrAt<ExportChannelRecord>(i);
        if (ch->kindClass != key) continue;
        for (int32_t s = first; s < end; ++s) {
            if (table[s] == ch->currentReg) {
                ch->currentReg = s;
                // After the first hit currentReg is a slot number and must not be looked up again.
                // With table[4] = 7 and table[5] = 4, register 7 becomes slot 4; without the break
                // it would go on to 5.
                break;
            }
        }
    }
}

void scAssignExportSlots(CFG* cfg, int32_t key, GrowArray* list, int32_t* slot) {
    int32_t table[SC_EXPORT_SLOT_TABLE];
    for (int32_t& t : table) t = -1;
    const int32_t first = *slot;
    for (uint32_t i = 0; i < list->Count(); ++i) {
        IRInst* e = At(list, i)->exportInst;
        const int32_t reg = e->ops[0].number;
        int32_t s = first;
        while (s < *slot && table[s] != reg) ++s;
        // Reaching *slot means the register has no slot yet. From *slot = 2, registers 5, 5, 8
        // take slots 2, 2, 3 and *slot ends at 4.
        if (s == *slot) {
            // The table has room for 48 output slots; a shader needing more cannot be placed.
            if (*slot < 0 || *slot >= SC_EXPORT_SLOT_TABLE) scIRContext(cfg->compiler)->IrFail(SC_ERROR_TOO_MANY_OUTPUTS);
            table[s] = reg;
            ++*slot;
        }
        e->SetOperandRegNumber(0, s, kSlotKind);
    }
    scRemapChannelRegisters(key, table, first, *slot, cfg->exportChannels);
}

namespace {

// Slot s of the table takes the export's register; a slot past the table cannot be placed.
void TakeSlot(CFG* cfg, int32_t* table, int32_t s, IRInst* e) {
    if (s < 0 || s >= SC_EXPORT_SLOT_TABLE) {
        scIRContext(cfg->compiler)->IrFail(SC_ERROR_TOO_MANY_OUTPUTS);
        return;
    }
    // The old register is saved before the operand is overwritten; the remap needs it to lead
    // channel records from register to slot.
    table[s] = e->ops[0].number;
    e->SetOperandRegNumber(0, s, kSlotKind);
}

}  // namespace

void scPlaceIndexedOutputs(CFG* cfg, int32_t key, GrowArray* list) {
    constexpr int32_t kOutputIndexClass = 257;
    int32_t table[SC_EXPORT_SLOT_TABLE];
    for (int32_t& t : table) t = -1;
    const int32_t base = cfg->IndexedRangeSize(kOutputIndexClass);
    // With these start values an empty list leaves first above end and the remap is skipped. With
    // base 8 and indices 2 and 0 the range becomes 8 to 11, end excluded.
    int32_t first = SC_EXPORT_SLOT_TABLE, end = 0;
    for (uint32_t i = 0; i < list->Count(); ++i) {
        IRInst* e = At(list, i)->exportInst;
        const int32_t s = e->ops[0].number + base;
        TakeSlot(cfg, table, s, e);
        if (s < first) first = s;
        if (s + 1 > end) end = s + 1;
    }
    if (first < end) scRemapChannelRegisters(key, table, first, end, cfg->exportChannels);
}

void scPlaceOutputs(CFG* cfg, GrowArray* list, int32_t* slot) {
    constexpr int32_t kIncClass = 2;
    int32_t table[SC_EXPORT_SLOT_TABLE];
    for (int32_t& t : table) t = -1;
    // The four places are set aside even when some stay unused; their table entries remain -1.
    const int32_t base = *slot;
    *slot += 4;
    for (uint32_t i = 0; i < list->Count(); ++i) {
        IRInst* e = At(list, i)->exportInst;
        const int32_t key = scExportOrderKey(e->DestKind(), e->ops[0].number);
        // From *slot = 4, INC1 0 has key 1 and takes slot 5, while an export of index 5 takes slot
        // 8 and the next higher one slot 9.
        TakeSlot(cfg, table, key <= 3 ? base + key : (*slot)++, e);
    }
    scRemapChannelRegisters(kIncClass, table, base, *slot, cfg->exportChannels);
}
