// Merges of neighbouring ring exports and memory stores into wider or multi-row writes, with the
// register groups that keep their temporaries consecutive.
#include "sc/cfg/register_groups.h"

#include <new>
#include <utility>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_descriptor.h"

namespace {

// Rewrites neighbouring ring exports, colour exports and global stores as fewer, wider or
// multi-row instructions. The three CFG methods at the end look for candidates and hand them to
// Merger, which sends the data through moves into new temporaries and leaves one instruction
// reading those. Multi-row results need consecutive temporaries, so Merger takes the numbers one
// after another from the CFG's counter and notes them in a RegisterGroup. Sources, swizzles and
// masks are read from an instruction before it is turned into a move, because that step clears or
// replaces them.
constexpr uint32_t kOptionMergeRingExports = 107;
constexpr uint32_t kOptionMergeColorExports = 108;
constexpr uint32_t kOptionMergeStores = 110;
constexpr int32_t kGlobalMemoryKind = 79;  // G: the memory state a global store follows
constexpr uint32_t kFlagMultiRow = 10;     // a merged multi-row store (cleared on the moves)
constexpr uint32_t kFlagRowMoveA = 29;     // the row moves' marks for register allocation
constexpr uint32_t kFlagRowMoveB = 32;
// Swizzle byte of a channel that selects nothing.
constexpr uint32_t kNoSelect = 4;

uint32_t Byte(uint32_t w, int32_t c) { return (w >> (8 * c)) & 0xFFu; }
uint32_t WithByte(uint32_t w, int32_t c, uint32_t b) { return (w & ~(0xFFu << (8 * c))) | (b << (8 * c)); }

uint32_t Mask(const IRInst* i) { return i->Operand(0).select; }
uint32_t Offset(const IRInst* i) { return i->payload[PW_MEM_OFFSET]; }

// Shares the CFG's register counter and the caller's group list between the merges of one pass.
// Multi-row results add a group; channels joined into one row share a single temporary and need
// none.
struct Merger {
    CFG* cfg;
    Compiler* compiler;
    GrowArray* groups;

    // Consecutive calls give consecutive numbers. The multi-row merges depend on this, so no other
    // temporary may be taken between those of one group.
    int32_t NewTemp() { return ++cfg->virtualRegCounter; }

    void SetSource(IRInst* i, int32_t k, IRInst* def, uint32_t swizzle) {
        i->SetSourceFromInst(k, def, cfg, compiler);
        i->SetSwizzle(k, swizzle);
    }

    // A new MOV_V writing temporary t with mask, reading def through swizzle, before at.
    IRInst* NewMove(int32_t t, uint32_t mask, IRInst* def, uint32_t swizzle, IRInst* at) {
        IRInst* m = IRInst::New(OP_MOV_V, compiler);
        m->SetOperandRegNumber(0, t, RK_R);
        m->Operand(0).select = mask;
        m->ClearFlag(IRF_PHYSICAL_DEST);
        at->block->InsertBefore(at, m);
        SetSource(m, 1, def, swizzle);
        return m;
    }

    // i becomes a one-source MOV_V writing temporary t; its other sources are dropped.
    void TurnIntoMove(IRInst* i, int32_t t, uint32_t mask) {
        // Clears the operands by the old source count, which is replaced only further down.
        // Callers fetch source and swizzle beforehand and set operand 1 again afterwards.
        for (int32_t k = 1; k <= i->srcCount && k < IR_INLINE_OPERANDS; ++k) i->ResetOperand(k);
        i->ClearFlag(IRF_PREVIOUS_VALUE);
        i->SetDescriptor(OP_MOV_V, compiler);
        // The flag tells whether the instruction is in the fixed-register list, so it is tested
        // here, before it is cleared below.
        if (i->TestFlag(IRF_FIXED_DEST)) cfg->RemoveFixedRegInstr(i);
        i->SetOperandRegNumber(0, t, RK_R);
        i->Operand(0).select = mask;
        i->srcCount = 1;
        i->destCount = 1;
        i->ClearFlag(IRF_FIXED_DEST);
        i->ClearFlag(IRF_PHYSICAL_DEST);
        i->ClearFlag(kFlagMultiRow);
    }

    void MarkRowMove(IRInst* i) {
        i->SetFlag(kFlagRowMoveA);
        i->SetFlag(kFlagRowMoveB);
    }

    void AddGroup(int32_t first, int32_t count) {
        Arena* arena = scIRContext(compiler)->IrPassArena();
        auto* g = new (arena->Alloc(sizeof(RegisterGroup))) RegisterGroup{};
        const int32_t taken = static_cast<int32_t>(cfg->registerSets.TakenRegCount());
        // Group numbers lie above the registers already taken: first 20 with 4 taken gives 24, 25,
        // 26 for three rows. count must not pass MAX_MEMBERS, and the callers keep their runs
        // within it.
        for (int32_t q = 0; q < count; ++q) g->numbers[q] = first + q + taken;
        g->count = count;
        groups->Push(reinterpret_cast<uintptr_t>(g));
    }

    void MergeRingPair(IRInst* p, IRInst* s);
    void MergeStoreGroup(GrowArray* group, IRInst* after);
    void MergeColorRun(GrowArray* run, IRInst* anchor);
    // i becomes a row move writing a new temporary from its own data; returns the temporary.
    int32_t TurnIntoRowMove(IRInst* i) {
        // Data and swizzle are saved here because TurnIntoMove empties operand 1. The instruction
        // keeps its place in the block, so the move stands where the export stood.
        IRInst* data = i->SourceDef(1);
        const uint32_t swizzle = i->Swizzle(1);
        const int32_t t = NewTemp();
        TurnIntoMove(i, t, Mask(i));
        i->StoreSourceDef(1, data, compiler);
        i->SetSwizzle(1, swizzle);
        MarkRowMove(i);
        return t;
    }
};

bool IsColorExport(const IRInst* i) { return i->IsLive() && i->Opcode() == OP_EXPORT_V && i->DestKind() == RK_EC; }

int scCompareDestNumber(GrowArray::Word a, GrowArray::Word b) {
    return reinterpret_cast<const IRInst*>(a)->Operand(0).number > reinterpret_cast<const IRInst*>(b)->Operand(0).number ? 1 : 0;
}

ExportRow RowOf(const IRInst* i) { return ExportRow{i->InputChannelUsage(0), Offset(i)}; }

// Exports to consecutive render targets with one mask become one export of consecutive
// temporaries, placed after the anchor.
void Merger::MergeColorRun(GrowArray* run, IRInst* anchor) {
    // The run was collected walking backwards; sorting by target number brings consecutive targets
    // side by side.
    run->Sort(scCompareDestNumber);
    const int32_t count = static_cast<int32_t>(run->Count());
    for (int32_t e = 0; e < count;) {
        IRInst* h = run->PtrAt<IRInst>(static_cast<uint32_t>(e));
        const int32_t n = h->Operand(0).number;
        const uint32_t mask = Mask(h);
        IRInst* merged = nullptr;
        int32_t first = 0, k = 0, j = e + 1;
        // A group records at most 16 temporaries, so no run is longer.
        for (; j < count && k < RegisterGroup::MAX_MEMBERS; ++j) {
            IRInst* x = run->PtrAt<IRInst>(static_cast<uint32_t>(j));
            // A gap, a repeated target or a different mask ends the run: targets 0, 1, 2, 4 with
            // one mask give a single export for 0 to 2 and leave 4 as it is.
            if (x->Operand(0).number != n + (j - e) || Mask(x) != mask) break;
            // Set up only when a second member is found, so a lone export stays untouched. The
            // clone is taken while h is still an export, before it becomes a move.
            if (k == 0) {
                merged = h->Clone(compiler);
                scAddExportRow(merged, RowOf(h), compiler);
                IRInst* data = h->SourceDef(1);
                // first is the lowest temporary of the group. Each later TurnIntoRowMove takes the
                // next number, so the group runs from first to first + k - 1.
                first = TurnIntoRowMove(h);
                if (data && (data->Opcode() == OP_COLOR_FOG || data->Opcode() == OP_COLOR_FOG_2)) {
                    // The fog is applied by the move that feeds the merged export.
                    data->SetDescriptor(OP_MOV_V, compiler);
                    h->SetDescriptor(OP_COLOR_FOG, compiler);
                }
                k = 1;
            }
            scAddExportRow(merged, RowOf(x), compiler);
            TurnIntoRowMove(x);
            const int32_t at = merged->AppendSource(x, compiler);
            if (at > 0) merged->SetSwizzle(at, SC_SWIZZLE_IDENTITY);
            x->AddUse(cfg->useEpoch);
            ++k;
        }
        if (k == 0) {
            ++e;
            continue;
        }
        // h is a move by now, and the merged export takes its first row from that move instead of
        // from h's old data.
        SetSource(merged, 1, h, SC_SWIZZLE_IDENTITY);
        // Counts the rows beyond the first, so 3 merged exports store 2.
        merged->payload[PW_EXTRA_ROWS] = static_cast<uint32_t>(k - 1);
        // The anchor may itself have become a row move; it has kept its place in the block, so it
        // still serves as the insertion point.
        anchor->block->InsertAfter(anchor, merged);
        AddGroup(first, k);
        e = j;
    }
}

void Merger::MergeRingPair(IRInst* p, IRInst* s) {
    // What is needed of p's sources is read up front, since both cases turn p into a move and
    // clear them. s remains as the merged export; if neither case applies, both instructions stay
    // unchanged.
    IRInst* pData = p->SourceDef(1);
    IRInst* sData = s->SourceDef(1);
    const uint32_t pSwz = p->Swizzle(1), sSwz = s->Swizzle(1);
    const uint32_t pMask = Mask(p), sMask = Mask(s);
    IRInst* pAddress = p->SourceDef(2);
    if (Offset(p) == Offset(s) && p->InputChannelUsage(0) == s->InputChannelUsage(0) &&
        scWriteMasksDisjoint(pMask, sMask)) {
        // One row: p's channels are moved in ahead, then s's over them.
        const int32_t t = NewTemp();
        IRInst* l = NewMove(t, pMask, pData, pSwz, p);
        l->SetFlag(IRF_JOINED);
        // p now writes s's channels into the same temporary, with the move l as its previous
        // value, so the channels p leaves alone keep what l wrote.
        TurnIntoMove(p, t, sMask);
        SetSource(p, 1, sData, sSwz);
        p->SetPreviousValue(l, cfg->KeepsUserLists(), compiler);
        l->AddUse(cfg->useEpoch);
        // With p writing channels 0 and 1 (0x01010000) and s writing 2 and 3 (0x00000101), the
        // merged mask is 0, a write of all four.
        s->Operand(0).select = scMaskMergeInto(sMask, pMask);
        uint32_t swz = 0;
        for (int32_t c = 0; c < 4; ++c) {
            const uint32_t a = Byte(sSwz, c), b = Byte(pSwz, c);
            swz = WithByte(swz, c, b == kNoSelect && a != kNoSelect ? a : a == kNoSelect && b != kNoSelect ? b : kNoSelect);
        }
        SetSource(s, 1, p, swz);
        SetSource(s, 2, pAddress, s->Swizzle(2));
        return;
    }
    // Only an even row followed directly by the next one pairs up: with equal masks offsets 4 and
    // 5 merge, 5 and 6 do not.
    if (Offset(s) == Offset(p) + 1 && Offset(p) % 2 == 0 && pMask == sMask) {
        // Two rows from two consecutive temporaries: p's row first.
        const int32_t t = NewTemp();
        const int32_t t1 = NewTemp();
        // t and t1 were taken back to back, so a group of two starting at t covers both rows.
        AddGroup(t, 2);
        scAddExportRow(s, ExportRow{s->InputChannelUsage(0), Offset(s)}, compiler);
        scAddExportRow(s, ExportRow{p->InputChannelUsage(0), Offset(p)}, compiler);
        IRInst* u = NewMove(t, pMask, pData, pSwz, p);
        MarkRowMove(u);
        const uint32_t pOffset = Offset(p);
        TurnIntoMove(p, t1, sMask);
        SetSource(p, 1, sData, sSwz);
        MarkRowMove(p);
        SetSource(s, 1, u, SC_SWIZZLE_IDENTITY);
        SetSource(s, 2, pAddress, s->Swizzle(2));
        // The merged export starts at the lower row. p's offset was saved before p changed, and
        // s's own offset is already kept in the row entry added above.
        s->payload[PW_MEM_OFFSET] = pOffset;
        s->payload[PW_EXTRA_ROWS] = 1;
    }
}

// A store counts only if its memory source, operand 3, is of the global kind; one without a
// defining instruction there is rejected.
bool IsStoreCandidate(const IRInst* i) {
    if (!i->IsLive() || (i->Kind() != OPK_STORE && i->Kind() != OPK_STORE_B)) return false;
    const IRInst* memory = i->SourceDef(3);
    return memory && memory->DestKind() == kGlobalMemoryKind;
}

// Colour exports and fog colours between stores stay where they are without ending the group.
bool SteppedOver(const IRInst* i) {
    return (i->Opcode() == OP_EXPORT_V && i->DestKind() == RK_EC) || i->Opcode() == OP_COLOR_FOG ||
           i->Opcode() == OP_COLOR_FOG_2;
}

int scCompareStoreOffset(GrowArray::Word a, GrowArray::Word b) {
    return scStoreOffset(reinterpret_cast<const IRInst*>(a)) > scStoreOffset(reinterpret_cast<const IRInst*>(b)) ? 1 : 0;
}

// Four offsets make a row, so 8 to 11 are row 2. A negative offset, which marks an address
// scStoreOffset cannot resolve, counts as row 0.
int32_t Row(const IRInst* s) {
    const int32_t offset = scStoreOffset(s);
    return offset < 0 ? 0 : offset / 4;
}

void Merger::MergeStoreGroup(GrowArray* group, IRInst* after) {
    // Ascending order puts equal offsets next to each other and rows in rising order; both steps
    // below rely on it.
    group->Sort(scCompareStoreOffset);
    // Stores to one offset with disjoint channels become one store.
    for (uint32_t i = 0; i < group->Count(); ++i) {
        IRInst* g = group->PtrAt<IRInst>(i);
        // g stays at position i and keeps taking in its neighbour, as removing h brings the next
        // store to i + 1. Stores of x, y and z to one offset become one store after two rounds.
        while (i + 1 < group->Count()) {
            IRInst* h = group->PtrAt<IRInst>(i + 1);
            if (!scWriteMasksDisjoint(Mask(g), Mask(h)) || scStoreOffset(g) != scStoreOffset(h)) break;
            const uint32_t hMask = Mask(h), gMask = Mask(g);
            const uint32_t hSwz = h->Swizzle(1), gSwz = g->Swizzle(1);
            IRInst* hMemory = h->SourceDef(3);
            const int32_t v = NewTemp();
            IRInst* o = NewMove(v, hMask, h->SourceDef(1), hSwz, g);
            o->SetFlag(IRF_JOINED);
            group->RemoveValue(reinterpret_cast<uintptr_t>(h));
            IRInst* gData = g->SourceDef(1);
            TurnIntoMove(h, v, gMask);
            // h may stand elsewhere in the run, so it is moved to directly before g. The order is
            // then o, h, g: h builds on what o wrote and g reads the result.
            h->Unlink();
            g->block->InsertBefore(g, h);
            SetSource(h, 1, gData, gSwz);
            h->SetPreviousValue(o, cfg->KeepsUserLists(), compiler);
            o->AddUse(cfg->useEpoch);
            g->Operand(0).select = scMaskMergeInto(gMask, hMask);
            uint32_t swz = 0;
            for (int32_t c = 0; c < 4; ++c) {
                const uint32_t a = Byte(gSwz, c), b = Byte(hSwz, c);
                swz = WithByte(swz, c, a == kNoSelect && b != kNoSelect ? b : a);
            }
            SetSource(g, 1, h, swz);
            SetSource(g, 3, hMemory, g->Swizzle(3));
        }
    }
    // Stores to consecutive rows with one mask become one multi-row store.
    const int32_t count = static_cast<int32_t>(group->Count());
    int32_t limit = scIRContext(compiler)->IrStoreRowLimit();
    // A group records at most 16 temporaries, so no run is longer.
    if (limit > RegisterGroup::MAX_MEMBERS) limit = RegisterGroup::MAX_MEMBERS;
    for (int32_t start = 0; start < count;) {
        IRInst* s = group->PtrAt<IRInst>(static_cast<uint32_t>(start));
        const int32_t row = Row(s);
        // A run longer than the limit is split: with a limit of 16, 20 consecutive rows become a
        // store of 16 and one of 4.
        const int32_t reach = count - start < limit ? count - start : limit;
        IRInst* merged = nullptr;
        IRInst* first = nullptr;
        int32_t t0 = 0, rows = 1;
        for (int32_t j = start + 1; j < start + reach; ++j) {
            IRInst* k = group->PtrAt<IRInst>(static_cast<uint32_t>(j));
            // Each row is checked by its distance from the first store: rows 2, 3, 4 merge into
            // one store, while 2, 3, 5 merge the first two and start again at 5.
            if (Row(k) != row + (j - start) || Mask(k) != Mask(s)) break;
            if (rows == 1) {
                // The clone carries on the address and memory source of the lowest store after s
                // itself is removed; its data source is replaced once the run is complete.
                merged = s->Clone(compiler);
                t0 = NewTemp();
                first = NewMove(t0, Mask(s), s->SourceDef(1), s->Swizzle(1), s);
                MarkRowMove(first);
                s->Remove(cfg->KeepsUserLists(), compiler);
            }
            IRInst* m = NewMove(NewTemp(), Mask(k), k->SourceDef(1), k->Swizzle(1), k);
            MarkRowMove(m);
            k->Remove(cfg->KeepsUserLists(), compiler);
            merged->AppendSource(m, compiler);
            // A previous value is counted in srcCount and sits behind the sources, so with one
            // present the appended move is one place before the end.
            const int32_t last = merged->srcCount - (merged->TestFlag(IRF_PREVIOUS_VALUE) ? 1 : 0);
            merged->SetSwizzle(last, SC_SWIZZLE_IDENTITY);
            m->AddUse(cfg->useEpoch);
            ++rows;
        }
        if (rows > 1) {
            // after is the instruction that followed the last store of the run, so the merged
            // store comes behind its row moves.
            after->block->InsertBefore(after, merged);
            for (int32_t k = 2; k <= merged->srcCount; ++k) {
                // Sources 2 and 3, address and memory, came with the clone and have their use
                // counted here; the appended moves were counted as they were added.
                if (merged->SourceDef(k) && k <= 3) merged->SourceDef(k)->AddUse(cfg->useEpoch);
            }
            SetSource(merged, 1, first, SC_SWIZZLE_IDENTITY);
            // In a multi-row store this payload word holds the number of additional rows, not an
            // offset: 4 rows give 3.
            merged->payload[PW_MEM_OFFSET] = static_cast<uint32_t>(rows - 1);
            merged->SetFlag(kFlagMultiRow);
            AddGroup(t0, rows);
            start += rows;
        } else {
            ++start;
        }
    }
}

}  // namespace

// Rows gather in call order in a list kept in the instruction's payload, which is made on the
// first call.
void scAddExportRow(IRInst* inst, const ExportRow& row, Compiler* compiler) {
    Arena* arena = scIRContext(compiler)->IrShaderArena();
    auto* list = reinterpret_cast<GrowArray*>(inst->payload[PW_EXPORT_ROWS]);
    if (!list) {
        list = new (arena) GrowArray(arena, 2);
        inst->payload[PW_EXPORT_ROWS] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(list));
    }
    // The row is copied into the arena, so the caller may pass a temporary.
    auto* record = new (arena->Alloc(sizeof(ExportRow))) ExportRow(row);
    list->Push(reinterpret_cast<uintptr_t>(record));
}

const ExportRow* scExportRowAt(const IRInst* inst, int32_t i) {
    auto* list = reinterpret_cast<const GrowArray*>(inst->payload[PW_EXPORT_ROWS]);
    // An instruction without rows and an index outside the list both give null, so callers can
    // probe without knowing the count.
    if (!list || i < 0 || static_cast<uint32_t>(i) >= list->Count()) return nullptr;
    return list->PtrAt<ExportRow>(static_cast<uint32_t>(i));
}

// Masks 0x01010000 and 0x00000101 are disjoint, as no channel is written by both. A mask that
// writes nothing is disjoint from every other.
bool scWriteMasksDisjoint(uint32_t a, uint32_t b) {
    for (int32_t c = 0; c < 4; ++c) {
        if (Byte(a, c) != 1 && Byte(b, c) != 1) return false;
    }
    return true;
}

// Where b writes, its byte replaces a's, so b wins for a channel that both write.
uint32_t scMaskMergeInto(uint32_t a, uint32_t b) {
    for (int32_t c = 0; c < 4; ++c) {
        if (Byte(b, c) != 1) a = WithByte(a, c, Byte(b, c));
    }
    return a;
}

bool scIsExportRing(const IRInst* inst) { return inst->Opcode() == OP_EXPORT_RING; }

namespace {

// The kind of the defining instruction goes before the one noted in the operand, which is used
// when there is no definition.
int32_t OperandKind(const IRInst* i, int32_t k) {
    const IRInst* def = i->SourceDef(k);
    return def ? def->DestKind() : i->Operand(k).kind;
}

// Bit 0 stands for channel x, the one scStoreOffset reads the address from.
bool IsLiteralX(const IRInst* def) {
    return def && def->Kind() == OPK_LOAD_CONST && def->DestKind() != RK_SMI && (def->LiteralPresentBits() & 1u);
}

}  // namespace

bool scStoreAddressIsLiteral(const IRInst* s) {
    return scRegKindIsConstFile(OperandKind(s, 2)) && IsLiteralX(s->SourceDef(2));
}

// Serves both to find a base and to compare with one: a null *base is filled in from an address of
// the form base + literal, and later addresses must then use the same base.
bool scStoreAddressIsBasePlusLiteral(const IRInst* s, IRInst** base) {
    IRInst* d = s->SourceDef(2);
    if (d && d->Opcode() == OP_ADDi && scRegKindIsConstFile(OperandKind(d, 2)) && d->SourceDef(2) &&
        d->SourceDef(2)->Kind() == OPK_LOAD_CONST && d->SourceDef(2)->LiteralChannelDefined(0)) {
        if (!*base) {
            *base = d->SourceDef(1);
            return true;
        }
        return d->SourceDef(1) == *base;
    }
    // A bare address matches only a base that is already known. With *base still null it fails, so
    // a run cannot start from one.
    return d && d == *base;
}

int32_t scStoreOffset(const IRInst* s) {
    if (scStoreAddressIsLiteral(s)) return static_cast<int32_t>(s->SourceDef(2)->LiteralValue(0));
    IRInst* base = nullptr;
    if (scStoreAddressIsBasePlusLiteral(s, &base)) {
        const IRInst* d = s->SourceDef(2);
        return d->Opcode() == OP_ADDi ? static_cast<int32_t>(d->SourceDef(2)->LiteralValue(0)) : 0;
    }
    // Reached by addresses of neither form and by a bare base, since base starts out null in this
    // function. The value sorts ahead of offset 0.
    return -1;
}

void CFG::MergeRingExports(GrowArray* groups) {
    if (!scIRContext(compiler)->IrIsOptionOn(kOptionMergeRingExports)) return;
    Merger m{this, compiler, groups};
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* s = b->FirstInst(); s && s->Kind() != OPK_EXIT; s = s->NextInst()) {
            if (!s->IsLive() || !scIsExportRing(s)) continue;
            // Only direct neighbours are paired. s stays an export after a merge, so the next
            // export can join it in turn and several single-channel exports of one row can
            // collapse into one.
            IRInst* p = s->PrevInst();
            if (!p || !p->IsLive() || !scIsExportRing(p) || p->srcCount == 3 || s->srcCount == 3) continue;
            m.MergeRingPair(p, s);
        }
    }
}

void CFG::MergeColorExports(GrowArray* groups) {
    IRContext* ctx = scIRContext(compiler);
    if (!ctx->IrIsOptionOn(kOptionMergeColorExports)) return;
    Merger m{this, compiler, groups};
    Arena* arena = ctx->IrPassArena();
    GrowArray* run = new (arena) GrowArray(arena, 8);
    IRInst* anchor = nullptr;  // the first colour export of the whole walk
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* i = b->LastInst(); i && i->Kind() != OPK_ENTRY;) {
            if (!IsColorExport(i)) {
                i = i->PrevInst();
                continue;
            }
            if (!anchor) anchor = i;
            run->ReleaseData();
            IRInst* before = i;
            // The first instruction that is no colour export ends the run. It is not a member, so
            // it survives the merge and the walk can go on from it.
            for (; before && before->Kind() != OPK_ENTRY && IsColorExport(before); before = before->PrevInst())
                run->Push(reinterpret_cast<uintptr_t>(before));
            if (run->Count() > 1) m.MergeColorRun(run, anchor);
            i = before;
        }
    }
}

void CFG::MergeGStores(GrowArray* groups) {
    IRContext* ctx = scIRContext(compiler);
    if (!ctx->IrIsOptionOn(kOptionMergeStores)) return;
    Merger m{this, compiler, groups};
    Arena* arena = ctx->IrPassArena();
    // Made for the first run of two or more stores: a lone store needs no list.
    GrowArray* group = nullptr;
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* i = b->LastInst(); i && i->Kind() != OPK_ENTRY;) {
            if (!IsStoreCandidate(i)) {
                i = i->PrevInst();
                continue;
            }
            IRInst* base = nullptr;
            // The last store of a run decides its form: literal addresses go together with literal
            // ones, and base + literal addresses with those on the same base.
            const bool literal = scStoreAddressIsLiteral(i);
            if (!literal && !scStoreAddressIsBasePlusLiteral(i, &base)) {
                i = i->PrevInst();
                continue;
            }
            // Taken before merging, because i itself may be removed or turned into a move, and the
            // merged stores need a fixed point to be inserted at.
            IRInst* after = i->NextInst();
            // The run of stores from i back: counted first, listed only when it can merge.
            IRInst* const runBase = base;
            auto walkRun = [&](GrowArray* list) {
                // Both walks must start from the same base, or the second could list other stores
                // than the first counted.
                base = runBase;
                IRInst* at = i;
                int32_t members = 0;
                while (at && at->Kind() != OPK_ENTRY) {
                    if (IsStoreCandidate(at) && (literal ? scStoreAddressIsLiteral(at) : scStoreAddressIsBasePlusLiteral(at, &base))) {
                        ++members;
                        if (list) list->Push(reinterpret_cast<uintptr_t>(at));
                    } else if (!SteppedOver(at)) {
                        // Even an address computation between two stores ends the run here.
                        break;
                    }
                    at = at->PrevInst();
                }
                return std::make_pair(at, members);
            };
            const auto [cur, members] = walkRun(nullptr);
            if (members > 1) {
                if (!group) group = new (arena) GrowArray(arena, 8);
                group->Clear();
                walkRun(group);
                m.MergeStoreGroup(group, after);
            }
            // cur ended the run without being part of it, so it is still in place after the merge.
            // Merged stores are inserted behind it, and the backward walk does not meet them
            // again.
            i = cur;
        }
    }
}
