// Export allocation: the markers that allocate export space and the dependence of every export on
// its marker.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/cfg/cleanup_regions.h"
#include "sc/compiler.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/loop_unroll.h"
#include "sc/il/register_binding.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kTargetHardRegisterLimit = 0x8000;
constexpr uint32_t kOptionPositionHoist = 43;
constexpr int32_t kMarkerKindExport = 50, kMarkerKindPosition = 51;
constexpr uint32_t kTypePosition = 6, kTypePointSize = 7;
// Block flags: texture or memory work in or after the block, texture kill, direct export region.
constexpr uint32_t kBlockTexture = 0x1, kBlockMemory = 0x2, kBlockKill = 0x4, kBlockExportRegion = 0x8;
constexpr int32_t kPwMarkerCount = 0;

bool IsExport(const IRInst* i) { return i->IsLive() && (i->Kind() == OPK_EXPORT || i->Kind() == OPK_EXPORT_RING); }
bool IsPositionKind(int32_t k) { return k == RK_EP || k == RK_ES || k == RK_CLD || k == RK_CUD; }

// Creates the marker without inserting it into a block. Where exports are counted, the payload
// word holds the number that wait for the marker, less one, so the zero set here stands for one
// export or none.
IRInst* NewMarker(CFG* cfg, int32_t opcode, int32_t kind) {
    IRInst* m = IRInst::New(opcode, cfg->compiler);
    m->SetOperandRegNumber(0, 0, kind);
    m->payload[kPwMarkerCount] = 0;
    return m;
}

IRInst* FirstPlainInst(Block* b) {
    for (IRInst* i = b->FirstInst(); i && i->Kind() != OPK_EXIT; i = i->NextInst()) {
        if (i->IsLive() && i->Opcode() != OP_IR_PHI_NODE && i->Kind() != OPK_ENTRY) return i;
    }
    return nullptr;
}

// The exports of the exit block, gathered first: retargeting removes them and adds copies.
GrowArray* ExitExports(CFG* cfg) {
    Arena* arena = scIRContext(cfg->compiler)->IrPassArena();
    GrowArray* list = new (arena) GrowArray(arena, 8);
    for (IRInst* i = cfg->exitBlock->FirstInst(); i && i->Kind() != OPK_EXIT; i = i->NextInst()) {
        if (IsExport(i)) list->Push(reinterpret_cast<uintptr_t>(i));
    }
    return list;
}

bool WrittenThroughIndex(const IRInst* e) { return (e->payload[PW_EXPORT_INDEXED] >> EXPORT_INDEXED_SHIFT) & 1u; }

void PlaceBefore(Block* b, IRInst* at, IRInst* inst) {
    if (at) {
        b->InsertBefore(at, inst);
    } else {
        b->Append(inst);
    }
}

}  // namespace

// The dependence is an additional source of inst, so it counts as an ordinary use of the marker.
// Without user lists that use has to be counted by hand. When AppendSource answers no valid index,
// no dependence is added.
void CFG::DependOnMarker(IRInst* inst, IRInst* marker) {
    const int32_t at = inst->AppendSource(nullptr, compiler);
    if (at <= 0) return;
    inst->SetSourceDef(at, marker, KeepsUserLists(), compiler);
    if (!KeepsUserLists()) marker->AddUse(useEpoch);
}

// With the marker at the very start of the program, every block joins the export region, so the
// region test in CFG::CanWriteExportDirectly accepts a value from whichever block computes it.
void CFG::AddSimpleExportMarker() {
    exportAllocMarker = NewMarker(this, OP_IR_ALLOC_POS, kMarkerKindExport);
    entryBlock->Prepend(exportAllocMarker);
    entryBlock->flags |= kBlockExportRegion;
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) b->flags |= kBlockExportRegion;
}

// A block ends up flagged when it, or a block reachable from it, does texture or memory work.
// Flags are only ever added, so the passes come to an end; with loops one pass may not be enough.
// Kill is not carried backward: it counts only for the block that holds it.
void CFG::PropagateBlockFlags() {
    for (bool changed = true; changed;) {
        changed = false;
        Block** order = ReverseDepthFirstOrder();
        for (int32_t k = 1; k <= orderCount; ++k) {
            Block* b = order[k];
            if (b->IsExit()) continue;
            const uint32_t before = b->flags;
            for (int32_t s = 0; s < b->SuccessorCount(); ++s) {
                if (Block* succ = b->Successor(s)) b->flags |= succ->flags & (kBlockTexture | kBlockMemory);
            }
            changed |= b->flags != before;
        }
    }
}

namespace {

// A value that may write the position register itself.
bool HoistablePositionValue(const IRInst* d, CFG* cfg) {
    // The use count leaves the export as the sole reader. A value read elsewhere too would have
    // its result moved into the export register under that other reader.
    return d && d->IsLive() && d->Opcode() != OP_IR_PHI_NODE && scOpIsComponentWise(d->Opcode(), cfg->compiler) &&
           d->UseCount(cfg->useEpoch) <= 1 && !d->IsMemoryOrDerivative() && d->srcCount > 0 &&
           !d->TestFlag(IRF_FIXED_DEST);
}

// The export can hand its value's chain the register: a hoistable value read whole.
bool HoistableExport(const IRInst* e, CFG* cfg) {
    // The export is deleted when its value is hoisted, so a swizzle or modifier on its source
    // would be lost; only a plain identity read qualifies.
    return HoistablePositionValue(e->SourceDef(1), cfg) && scIsIdentitySwizzle(e->Swizzle(1)) && !e->SourceHasModifier(1);
}

}  // namespace

// d, and the partial writes it is built from in its block, write (kind, number) directly, each
// depending on the position marker; what is left of the export's mask m comes from the first
// value that cannot, by a move before the last one handled. Under keepPrevious the partial writes
// keep reading their previous values. Answers the last instruction handled.
IRInst* CFG::HoistExportChain(IRInst* d, int32_t kind, int32_t number, uint32_t m, bool keepPrevious) {
    // Channels byte 0 are still owed; a written channel of an instruction pays it.
    auto pay = [&m](const IRInst* i) {
        for (int32_t c = 0; c < 4; ++c) {
            // Byte value 1 marks a channel as settled. Starting from m = 0, an instruction that
            // writes x and y leaves 0x00000101, so z and w are still owed.
            if (i->WritesChannel(c)) m = (m & ~(0xffu << (8 * c))) | (0x1u << (8 * c));
        }
    };
    d->FixDestination(this, kind, number);
    DependOnMarker(d, positionAllocMarker);
    pay(d);
    while (d->TestFlag(IRF_PREVIOUS_VALUE)) {
        IRInst* e = d->PreviousValueDef();
        const uint32_t prevSwizzle = d->Swizzle(d->srcCount);
        // Asked while d still reads it: a value read by anything else must keep its register.
        const bool follows = HoistablePositionValue(e, this) && e->block == d->block && scIsIdentitySwizzle(prevSwizzle);
        if (!keepPrevious) {
            scRepointSource(d, d->srcCount, nullptr, this);
            d->Operand(d->srcCount).Clear();
            // The previous value is the last source, so lowering the count drops it. The channels
            // d does not write then come from e or from the move below, which write the same
            // register earlier.
            --d->srcCount;
            d->ClearFlag(IRF_PREVIOUS_VALUE);
        }
        if (follows) {
            e->FixDestination(this, kind, number);
            DependOnMarker(e, positionAllocMarker);
            pay(e);
            d = e;
            continue;
        }
        // What is left of the export comes from e by a move.
        if (e && m != SC_MASK_NONE) {
            // The move stands before d and writes only the owed channels, so it does not overwrite
            // what d and the instructions handled earlier write. The walk ends here, as e keeps
            // its own register.
            IRInst* mov = IRInst::New(OP_MOV_V, compiler);
            mov->ops[0].select = m;
            d->block->InsertBefore(d, mov);
            mov->SetSourceFromInst(1, e, this, compiler);
            mov->SetSwizzle(1, prevSwizzle);
            mov->FixDestination(this, kind, number);
            DependOnMarker(mov, positionAllocMarker);
            d = mov;
        }
        break;
    }
    return d;
}

// Nothing is changed before the test, so on false the caller can still fall back to tying the
// export itself to the marker. Register and mask are read before the export is deleted.
bool CFG::HoistPositionExport(IRInst* pos) {
    if (!HoistableExport(pos, this)) return false;
    IRInst* d = pos->SourceDef(1);
    const int32_t kind = pos->DestKind(), number = pos->Operand(0).number;
    const uint32_t m = pos->ops[0].select;
    scDeleteInstruction(pos, this);
    if (positionExport == pos) positionExport = nullptr;  // nothing after allocation asks for it
    d = HoistExportChain(d, kind, number, m, false);
    // The chain never leaves d's block, so placing the marker right behind the phis puts it ahead
    // of each instruction made to depend on it.
    d->block->InsertAfterPhis(positionAllocMarker);
    return true;
}

bool CFG::HoistPositionAndPointSize(IRInst* pos, IRInst* psize) {
    IRInst* d1 = pos->SourceDef(1);
    IRInst* d2 = psize->SourceDef(1);
    // d1 and d2 may be null, so the block comparison comes last, after both calls have ruled that
    // out. One marker at the top of a block has to precede both values, hence the shared block.
    if (!HoistableExport(pos, this) || !HoistableExport(psize, this) || d1->block != d2->block) return false;
    struct Export {
        IRInst* d;
        int32_t kind, number;
        uint32_t mask;
    } exports[] = {{d1, pos->DestKind(), pos->Operand(0).number, pos->ops[0].select},
                   {d2, psize->DestKind(), psize->Operand(0).number, psize->ops[0].select}};
    scDeleteInstruction(pos, this);
    scDeleteInstruction(psize, this);
    if (positionExport == pos) positionExport = nullptr;
    d1->block->InsertAfterPhis(positionAllocMarker);
    for (const Export& x : exports) HoistExportChain(x.d, x.kind, x.number, x.mask, true);
    return true;
}

void CFG::PlacePositionAlloc(IRInst* pos, IRInst* psize) {
    positionAllocMarker = NewMarker(this, OP_IR_ALLOC_POS, kMarkerKindPosition);
    if (!(flags & CFG_VERTEX)) return;
    IRContext* ctx = scIRContext(compiler);
    Block* b = pos->block;
    if (!ctx->IrIsOptionOn(kOptionPositionHoist)) {
        PlaceBefore(b, b->FirstInst(), positionAllocMarker);
    } else {
        if (psize) positionAllocMarker->payload[kPwMarkerCount] = 1;
        // On success the exports are gone and their values already depend on the marker, so the
        // code below must not run.
        if (psize ? HoistPositionAndPointSize(pos, psize) : HoistPositionExport(pos)) return;
        // The values stay where they are computed: the marker goes after the phi nodes.
        b->InsertAfterPhis(positionAllocMarker);
    }
    DependOnMarker(pos, positionAllocMarker);
    if (psize) {
        positionAllocMarker->payload[kPwMarkerCount] = 1;
        DependOnMarker(psize, positionAllocMarker);
    }
}

void CFG::PlaceExportAlloc(int32_t count) {
    const int32_t stage = ShaderStage();
    if (stage == STAGE_COMPUTE_CODE) return;
    exportAllocMarker = NewMarker(this, stage == STAGE_PIXEL_CODE ? OP_IR_ALLOC_COLOR : OP_IR_ALLOC_INTERP, kMarkerKindExport);
    exportAllocMarker->payload[kPwMarkerCount] = static_cast<uint32_t>(count > 0 ? count - 1 : 0);
    exitBlock->flags |= kBlockExportRegion;
    // Above the limit the marker stays at the top of the exit block, the climb below is skipped
    // and no further block is added to the region.
    if (count > scIRContext(compiler)->IrExportHoistLimit()) {
        PlaceBefore(exitBlock, exitBlock->FirstInst(), exportAllocMarker);
        return;
    }
    ComputeDominators();
    Block* b = exitBlock;
    // Climbs the dominator tree from the exit block while the dominators are free of texture,
    // memory and kill work. In a plain if/else that is one step, from the join to the block that
    // branches; the two arms are passed by here and marked in the walk at the end.
    for (;;) {
        b->flags |= kBlockExportRegion;
        Block* d = b->idom;
        if (!d) break;
        if (d->flags & (kBlockTexture | kBlockMemory | kBlockKill)) {
            if (b->PredecessorCount() == 1) {
                d->flags |= kBlockExportRegion;
                b = d;
            }
            break;
        }
        b = d;
    }
    PlaceBefore(b, FirstPlainInst(b), exportAllocMarker);
    b->flags |= kBlockExportRegion;
    if (exportAllocDependency) DependOnMarker(exportAllocMarker, exportAllocDependency);
    // Everything the marker dominates lies in the direct-export region.
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* work = new (arena) GrowArray(arena, 8);
    work->Push(reinterpret_cast<uintptr_t>(b));
    // Count() is read again each round because the list grows while it is walked. A block is
    // pushed once, by its one parent in the dominator tree.
    for (uint32_t i = 0; i < work->Count(); ++i) {
        Block* x = work->PtrAt<Block>(i);
        x->flags |= kBlockExportRegion;
        for (uint32_t c = 0; x->domChildren && c < x->domChildren->Count(); ++c) work->Push(x->domChildren->At(c));
    }
}

int32_t CFG::ExportStageCount() {
    Target* target = scIRContext(compiler)->IrTarget();
    switch (ShaderStage()) {
    case STAGE_VERTEX_CODE:
        target->AssignVertexInputs(this);
        return target->AssignVertexOutputs(this);
    case STAGE_PIXEL_CODE: return target->AssignPixelInputs(flags & CFG_PIXEL, this);
    case STAGE_GEOMETRY_CODE: return 1;
    default: return 2;
    }
}

// Chooses one of three schemes. Without Query76 a single marker opens the program. With Query66
// two counted markers stay in the exit block and the exports are only tied to them. Otherwise the
// markers move up as far as the block flags allow, and values are made to write the export
// registers themselves where they can.
void CFG::AllocateExports() {
    IRContext* ctx = scIRContext(compiler);
    Target* target = ctx->IrTarget();
    const int32_t stage = ShaderStage();
    ExportStageCount();
    if (ctx->IrSpillsInputs() && (target->flags & kTargetHardRegisterLimit)) SpillInputs();

    if (!target->Query76()) {
        AddSimpleExportMarker();
        GrowArray* exports = ExitExports(this);
        for (uint32_t k = 0; k < exports->Count(); ++k) {
            IRInst* e = exports->PtrAt<IRInst>(k);
            if (WrittenThroughIndex(e)) RetargetIndexedExport(exportAllocMarker, e);
            else RetargetExport(exportAllocMarker, e);
        }
    } else if (target->Query66()) {
        // Counted markers: each counts the exports that depend on it, less one.
        exportAllocMarker = NewMarker(this, stage == STAGE_PIXEL_CODE ? OP_IR_ALLOC_COLOR : OP_IR_ALLOC_INTERP, kMarkerKindExport);
        positionAllocMarker = NewMarker(this, OP_IR_ALLOC_POS, kMarkerKindPosition);
        exitBlock->InsertAfterPhis(positionAllocMarker);
        exitBlock->InsertAfter(positionAllocMarker, exportAllocMarker);
        int32_t positions = 0, others = 0;
        for (IRInst* i = exitBlock->FirstInst(); i && i->Kind() != OPK_EXIT; i = i->NextInst()) {
            if (!IsExport(i)) continue;
            const bool position = IsPositionKind(i->DestKind());
            DependOnMarker(i, position ? positionAllocMarker : exportAllocMarker);
            ++(position ? positions : others);
        }
        // Four position exports are stored as 3. The guard keeps an empty group at 0 instead of
        // letting it wrap to the largest unsigned value.
        positionAllocMarker->payload[kPwMarkerCount] = static_cast<uint32_t>(positions > 0 ? positions - 1 : 0);
        exportAllocMarker->payload[kPwMarkerCount] = static_cast<uint32_t>(others > 0 ? others - 1 : 0);
    } else {
        // PlaceExportAlloc tests these flags on its way up, so by then they have to include the
        // work of later blocks.
        PropagateBlockFlags();
        IRInst* pos = nullptr;
        IRInst* psize = nullptr;
        int32_t count = 0;
        for (IRInst* i = exitBlock->FirstInst(); i && i->Kind() != OPK_EXIT; i = i->NextInst()) {
            if (!IsExport(i)) continue;
            if (i->payload[PW_INPUT_WORD_A] == kTypePosition) {
                pos = i;
            } else if (i->payload[PW_INPUT_WORD_A] == kTypePointSize) {
                psize = i;
            } else {
                ++count;
            }
        }
        if (pos) PlacePositionAlloc(pos, psize);
        const bool fogColour = target->HasAllocInstructions() && colorExport &&
                               (colorExport->Opcode() == OP_COLOR_FOG || colorExport->Opcode() == OP_COLOR_FOG_2);
        // The fog colour waits for the marker as well, but the scan above does not count it. It
        // has to be added before PlaceExportAlloc stores the number and compares it with the hoist
        // limit.
        if (fogColour) ++count;
        PlaceExportAlloc(count);
        if (exportAllocMarker) {
            // Gathered only now because PlacePositionAlloc may have deleted pos and psize. Below,
            // those two serve only as addresses to compare, which leaves out the exports that
            // belong to the position marker.
            GrowArray* exports = ExitExports(this);
            for (uint32_t k = 0; k < exports->Count(); ++k) {
                IRInst* e = exports->PtrAt<IRInst>(k);
                if (e != pos && e != psize) RetargetExport(exportAllocMarker, e);
            }
            // A colour with fog is no export instruction of the exit block; once is enough.
            if (fogColour && colorExport->IsLive()) {
                colorExport->SetFlag(IRF_FIXED_DEST);
                RetargetExport(exportAllocMarker, colorExport);
            }
        }
    }
    flags |= CFG_EXPORTS_ALLOCATED;
    target->AnalyseStreamOutput(this, compiler);
}
