// Retargeting of exports: the instructions that compute an exported value write the export
// register themselves, so the export's copy goes away.
//
// A select word names, per export channel, what feeds it: 0-3 a channel of the value, 4 nothing,
// 5 and 6 the two constants an export writes (mask bytes 2 and 3). The walk follows the value back
// through one-use moves, phis and partial writes and fixes the destination of each instruction
// that can write its channels straight into the export register; what cannot is copied there by a
// MOV_V after it.
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/cfg/cleanup_regions.h"
#include "sc/compiler.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/cfg/loop_unroll.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/opt/peep_mix.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kBlockExportRegion = 0x8;
constexpr uint32_t IRF_NEVER_DEAD = 3;  // flag 0x8
constexpr uint8_t SEL_NONE = 4, SEL_CONST2 = 5, SEL_CONST3 = 6;
constexpr uint32_t kFloatOne = 0x3f800000u;

uint8_t SelectAt(uint32_t s, int32_t c) { return static_cast<uint8_t>(s >> (8 * c)); }
uint32_t WithSelect(uint32_t s, int32_t c, uint8_t v) {
    return (s & ~(0xffu << (8 * c))) | (static_cast<uint32_t>(v) << (8 * c));
}
bool SelectsChannel(uint32_t s) {
    for (int32_t c = 0; c < 4; ++c) {
        if (SelectAt(s, c) < 4) return true;
    }
    return false;
}
bool SelectsAnything(uint32_t s) {
    for (int32_t c = 0; c < 4; ++c) {
        if (SelectAt(s, c) != SEL_NONE) return true;
    }
    return false;
}

// Mask byte of an export channel from its select: a channel of the value is written (0), the
// constants keep their bytes, nothing leaves it out (1).
uint8_t MaskByteOf(uint8_t sel) { return sel < 4 ? 0 : sel == SEL_CONST3 ? 3 : sel == SEL_CONST2 ? 2 : 1; }

// Some channel is a constant-2 channel while another is left out: the hardware writes the
// constant only with a full mask, so a literal 0 is written there instead.
bool ConstantsNeedLiteral(uint32_t s) {
    bool const2 = false, none = false;
    for (int32_t c = 0; c < 4; ++c) {
        const2 |= SelectAt(s, c) == SEL_CONST2;
        none |= SelectAt(s, c) == SEL_NONE;
    }
    return const2 && none;
}

// A MOV_V of literal 0 into the byte-2 channels of s, after `after`.
IRInst* ZeroConstantChannels(CFG* cfg, uint32_t s, IRInst* marker, int32_t kind, int32_t number, IRInst* after) {
    IRInst* z = IRInst::New(OP_MOV_V, cfg->compiler);
    uint32_t mask = SC_MASK_NONE;
    for (int32_t c = 0; c < 4; ++c) {
        if (SelectAt(s, c) == SEL_CONST2) mask = WithSelect(mask, c, 0);
    }
    z->ops[0].select = mask;
    after->block->InsertAfter(after, z);
    z->SetSourceFloatLiteral(cfg, 1, 0, 0, 0, 0);
    z->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    z->FixDestination(cfg, kind, number);
    cfg->DependOnMarker(z, marker);
    return z;
}

}  // namespace

bool scChannelsIndependent(const IRInst* inst, Compiler* compiler) {
    const int32_t op = inst->Opcode();
    if (scOpIsComponentWise(op, compiler)) return true;
    if (scOpIsScalar(op, compiler) && !scOpHasMixedChannels(op, scOpcodeTable(compiler))) return true;
    return scOpReplicatesResult(op, compiler);
}

bool CFG::CanWriteExportDirectly(IRInst* i, uint32_t selects) {
    if (!i || !i->IsLive() || !i->block) return false;
    // A MIX read once whose source may take its channels: the source is what will write them.
    if (i->Kind() == OPK_MIX) {
        if (!i->HasOneUse(useEpoch) || !scCanFoldSourceDef(i, compiler)) return false;
        i = i->SourceDef(1);
        if (!i || !i->IsLive() || !i->block || i->Kind() == OPK_MIX) return false;
    }
    if (!i->HasOneUse(useEpoch) || i->TestFlag(IRF_FIXED_DEST)) return false;
    if (!scIRContext(compiler)->IrTarget()->IsPlainAluInstruction(i)) return false;
    if (!(i->block->flags & kBlockExportRegion)) return false;
    return scSwizzlesCompatible(selects, SC_SWIZZLE_IDENTITY) || scChannelsIndependent(i, compiler);
}

IRInst* CFG::MakeExportCopy(IRInst* i, IRInst* marker, int32_t kind, int32_t number, uint32_t s) {
    IRInst* copy = IRInst::New(OP_MOV_V, compiler);
    uint32_t mask = SC_MASK_NONE;
    uint32_t swizzle = 0x04040404u;
    bool reads = false;
    for (int32_t c = 0; c < 4; ++c) {
        const uint8_t sel = SelectAt(s, c);
        if (sel == SEL_NONE) continue;
        mask = WithSelect(mask, c, MaskByteOf(sel));
        if (sel < 4) {
            swizzle = WithSelect(swizzle, c, sel);
            reads = true;
        }
    }
    const bool literal = ConstantsNeedLiteral(s);
    if (literal && !reads) {
        // The copy reads nothing of i: it writes the literal itself.
        for (int32_t c = 0; c < 4; ++c) {
            if (SelectAt(s, c) == SEL_CONST2) mask = WithSelect(mask, c, 0);
        }
    } else if (literal) {
        for (int32_t c = 0; c < 4; ++c) {
            if (SelectAt(s, c) == SEL_CONST2) mask = WithSelect(mask, c, 1);
        }
    }
    copy->ops[0].select = mask;
    // Where the copy goes: after the later of i and the marker, out of a loop header.
    IRInst* anchor;
    if (i->block == marker->block) anchor = i->Dominates(marker) ? marker : i;
    else anchor = (i->block->flags & kBlockExportRegion) ? i : marker;
    Block* at = anchor->block;
    if (at->IsLoopHeader()) {
        Block* post = static_cast<LoopHeaderBlock*>(at)->postLoopFooter;
        post->InsertAfterPhis(copy);
    } else if (anchor->Opcode() == OP_IR_PHI_NODE) {
        at->InsertAfterPhis(copy);
    } else {
        at->InsertAfter(anchor, copy);
    }
    if (literal && !reads) {
        copy->SetSourceFloatLiteral(this, 1, 0, 0, 0, 0);
        copy->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    } else {
        copy->SetSourceFromInst(1, i, this, compiler);
        copy->SetSwizzle(1, swizzle);
    }
    copy->FixDestination(this, kind, number);
    DependOnMarker(copy, marker);
    if (literal && reads) ZeroConstantChannels(this, s, marker, kind, number, copy);
    return copy;
}

void CFG::RetargetExport(IRInst* marker, IRInst* e) {
    // 1. What feeds each export channel.
    uint32_t s = 0;
    bool const2 = false;
    for (int32_t c = 0; c < 4; ++c) {
        const uint8_t m = static_cast<uint8_t>(e->ops[0].select >> (8 * c));
        const uint8_t sel = m == 1 ? SEL_NONE : m == 3 ? SEL_CONST3 : m == 2 ? SEL_CONST2 : e->SwizzleByte(1, c);
        const2 |= m == 2;
        s = WithSelect(s, c, sel > 3 && m == 0 ? SEL_NONE : sel);
    }
    // The export writes its channels whole: with a constant-2 channel the unwritten ones take the
    // other constant. The selects still leave them out.
    if (const2) {
        for (int32_t c = 0; c < 4; ++c) {
            if (scByte(e->ops[0].select, static_cast<uint32_t>(c)) == 1) e->ops[0].select = WithSelect(e->ops[0].select, c, 3);
        }
    }
    // 2. The plain form: the export stays and waits for its marker.
    IRInst* d = e->srcCount >= 1 ? e->SourceDef(1) : nullptr;
    const int32_t k = e->Kind();
    if (e->TestFlag(IRF_NEVER_DEAD) || e->destCount > 1 || e->srcCount < 1 || !d ||
        (k != OPK_EXPORT && k != OPK_EXPORT_RING && k != OPK_MOVE) || e->SourceHasModifier(1) ||
        !CanWriteExportDirectly(d, s)) {
        DependOnMarker(e, marker);
        return;
    }
    // 3. A MIX gives way to its source computing the MIX's channels itself (which needs the user
    // lists); the export then reads that source.
    if (d->Kind() == OPK_MIX) {
        IRInst* r = scPeepSplitSourceToMix(d, compiler);
        if (!r) {
            DependOnMarker(e, marker);
            return;
        }
        d = r;
    }
    const int32_t kind = e->DestKind(), number = e->Operand(0).number;
    Arena* pass = scIRContext(compiler)->IrPassArena();
    GrowArray* work = new (pass) GrowArray(pass, 8);
    auto push = [&](IRInst* i, uint32_t sel) {
        work->Push(reinterpret_cast<uintptr_t>(i));
        work->Push(sel);
    };
    push(d, s);
    // Phis and moves that the walk passes through go at the end: until then their sources keep
    // the one use that lets them be written directly.
    GrowArray* passed = new (pass) GrowArray(pass, 4);
    GrowArray* dropPrevious = new (pass) GrowArray(pass, 4);
    const int32_t stamp = NewVisitStamp();
    Target* target = scIRContext(compiler)->IrTarget();
    while (!work->IsEmpty()) {
        const uint32_t sel = static_cast<uint32_t>(scArrayPop(work));
        IRInst* i = reinterpret_cast<IRInst*>(scArrayPop(work));
        if (!i || !i->IsLive()) continue;
        if (!CanWriteExportDirectly(i, sel) && !i->HasOneUse(useEpoch) && i->Kind() != OPK_UNDEFINED) {
            MakeExportCopy(i, marker, kind, number, sel);
            continue;
        }
        if (i->Kind() == OPK_MIX) {
            IRInst* r = CanWriteExportDirectly(i, sel) ? scPeepSplitSourceToMix(i, compiler) : nullptr;
            if (!r) {
                MakeExportCopy(i, marker, kind, number, sel);
                continue;
            }
            i = r;
        }
        if (i->Opcode() == OP_IR_PHI_NODE && i->visitMark == stamp) continue;
        i->visitMark = stamp;
        // What i supplies itself (s1) and what its previous value owes (s2).
        uint32_t s1 = sel, s2 = sel;
        bool owed = false;
        for (int32_t c = 0; c < 4; ++c) {
            const uint8_t v = SelectAt(sel, c);
            if (v == SEL_CONST2 || v == SEL_CONST3) {
                s2 = WithSelect(s2, c, SEL_NONE);
            } else if (v < 4 && !i->WritesChannel(v)) {
                s1 = WithSelect(s1, c, SEL_NONE);
                owed = true;
            } else {
                s2 = WithSelect(s2, c, SEL_NONE);
            }
        }
        if (i->Kind() == OPK_UNDEFINED) {
            if (SelectsChannel(s2)) MakeExportCopy(i, marker, kind, number, s2);
            continue;
        }
        IRInst* prev = i->TestFlag(IRF_PREVIOUS_VALUE) ? i->PreviousValueDef() : nullptr;
        if (owed && prev) {
            // The previous value's channels, read through its operand's swizzle.
            uint32_t through = s2;
            for (int32_t c = 0; c < 4; ++c) {
                const uint8_t v = SelectAt(s2, c);
                if (v < 4) through = WithSelect(through, c, i->SwizzleByte(i->srcCount, v));
            }
            push(prev, through);
        }
        if (!owed) s1 = sel;
        if (!SelectsAnything(s1)) continue;
        if (!CanWriteExportDirectly(i, s1)) {
            MakeExportCopy(i, marker, kind, number, sel);
            continue;
        }
        if (i->Opcode() == OP_IR_PHI_NODE) {
            bool all = true;
            for (int32_t j = 1; j <= i->srcCount && all; ++j) {
                IRInst* v = i->SourceDef(j);
                all = v && v->Opcode() != OP_IR_PHI_NODE && CanWriteExportDirectly(v, s1);
            }
            if (!all || prev) {
                MakeExportCopy(i, marker, kind, number, sel);
                continue;
            }
            for (int32_t j = 1; j <= i->srcCount; ++j) push(i->SourceDef(j), s1);
            passed->Push(reinterpret_cast<uintptr_t>(i));
            continue;
        }
        // i no longer keeps its previous value (it is owed separately), but the value keeps
        // that use until the walk ends: it is not yet free to be written directly.
        if (prev) dropPrevious->Push(reinterpret_cast<uintptr_t>(i));
        if (i->Kind() == OPK_MOVE && i->HasNoModifiers() && !i->WritesSR() && i->srcCount >= 1) {
            IRInst* src = i->SourceDef(1);
            uint32_t through = s1;
            for (int32_t c = 0; c < 4; ++c) {
                const uint8_t v = SelectAt(s1, c);
                if (v < 4) through = WithSelect(through, c, i->SwizzleByte(1, v));
            }
            if (src && src->Kind() != OPK_LOAD_CONST && !i->SourceHasModifier(1) && CanWriteExportDirectly(src, through)) {
                push(src, through);
                passed->Push(reinterpret_cast<uintptr_t>(i));
                continue;
            }
        }
        // i writes the export register itself.
        uint32_t mask = SC_MASK_NONE;
        for (int32_t c = 0; c < 4; ++c) mask = WithSelect(mask, c, MaskByteOf(SelectAt(s1, c)));
        const bool literal = ConstantsNeedLiteral(s1);
        if (literal) {
            for (int32_t c = 0; c < 4; ++c) {
                if (SelectAt(s1, c) == SEL_CONST2) mask = WithSelect(mask, c, 1);
            }
        }
        // Channel c now computes what channel s1[c] did.
        uint32_t swizzle = SC_SWIZZLE_IDENTITY;
        for (int32_t c = 0; c < 4; ++c) swizzle = WithSelect(swizzle, c, SelectAt(s1, c) < 4 ? SelectAt(s1, c) : c);
        if (swizzle != SC_SWIZZLE_IDENTITY && scOpIsComponentWise(i->Opcode(), compiler)) {
            for (int32_t j = 1; j <= i->srcCount; ++j) i->SetSwizzle(j, scComposeSwizzle(i->Swizzle(j), swizzle));
        }
        i->ops[0].select = mask;
        i->FixDestination(this, kind, number);
        DependOnMarker(i, marker);
        if (literal) ZeroConstantChannels(this, s1, marker, kind, number, i);
        if (i->Kind() == OPK_MOVE && i->HasNoModifiers()) {
            IRInst* lit = i->SourceDef(1);
            uint32_t ones[4] = {kFloatOne, kFloatOne, kFloatOne, kFloatOne};
            uint32_t out = 0, selects = SC_SWIZZLE_IDENTITY;
            if (lit && lit->Kind() == OPK_LOAD_CONST && lit->DestKind() != RK_SMI &&
                target->AcceptLiteral(ones, &out, &selects, compiler) >= 0) {
                FoldLiteralScale(i);
            }
        }
    }
    work->ReleaseData();
    scDeleteInstruction(e, this);
    for (uint32_t k = 0; k < dropPrevious->Count(); ++k) {
        IRInst* i = dropPrevious->PtrAt<IRInst>(k);
        if (!i->IsLive() || !i->TestFlag(IRF_PREVIOUS_VALUE)) continue;
        scRepointSource(i, i->srcCount, nullptr, this);
        i->Operand(i->srcCount).Clear();
        --i->srcCount;
        i->ClearFlag(IRF_PREVIOUS_VALUE);
    }
    for (uint32_t k = passed->Count(); k-- > 0;) scDeleteInstruction(passed->PtrAt<IRInst>(k), this);
    passed->ReleaseData();
    dropPrevious->ReleaseData();
}

namespace {

// Marks of the indexed walk: an instruction's walk stamp is the walk's base plus the channels it
// still records (four bits), so nothing needs clearing; the walk takes sixteen stamps.
struct IndexedMarks {
    int32_t base;
    bool Stamped(const IRInst* i) const { return i->visitMark >= base && i->visitMark < base + 16; }
    uint32_t Channels(const IRInst* i) const { return i && Stamped(i) ? static_cast<uint32_t>(i->visitMark - base) : 0; }
    void Set(IRInst* i, uint32_t channels) const { i->visitMark = base + static_cast<int32_t>(channels); }
};

uint32_t WrittenChannels(const IRInst* i) {
    uint32_t w = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (i->WritesChannel(c)) w |= 1u << c;
    }
    return w;
}

bool WritesExportRegister(const IRInst* i, int32_t kind, int32_t number) {
    return i->TestFlag(IRF_FIXED_DEST) && i->DestKind() == kind && i->Operand(0).number == number;
}

bool LowersToConditionalMove(const IRInst* i) {
    const int32_t op = i->Opcode();
    return op == OP_CNDE_V || op == OP_CNDGE_V || op == OP_CNDGT_V;
}

}  // namespace

void CFG::RetargetIndexedExport(IRInst* marker, IRInst* e) {
    const IndexedMarks marks{NewVisitStamp()};
    visitStamp += 15;
    const int32_t kind = e->DestKind(), number = e->Operand(0).number;
    Arena* pass = scIRContext(compiler)->IrPassArena();
    // Depth first from the exported value; an entry is (instruction, its children pushed).
    GrowArray* stack = new (pass) GrowArray(pass, 8);
    GrowArray* copies = new (pass) GrowArray(pass, 4);  // (instruction, operand) pairs
    auto descend = [&](IRInst* d) {
        if (!d || marks.Stamped(d)) return;
        marks.Set(d, WrittenChannels(d));
        stack->Push(reinterpret_cast<uintptr_t>(d));
        stack->Push(0);
    };
    auto remember = [&](IRInst* v, int32_t k) {
        copies->Push(reinterpret_cast<uintptr_t>(v));
        copies->Push(static_cast<uint32_t>(k));
    };
    auto covers = [&](IRInst* u, int32_t k, uint32_t w) { return (marks.Channels(u->SourceDef(k)) & w) == w; };
    descend(e->SourceDef(1));
    while (!stack->IsEmpty()) {
        const uint32_t expanded = static_cast<uint32_t>(stack->At(stack->Count() - 1));
        IRInst* u = stack->PtrAt<IRInst>(stack->Count() - 2);
        if (!expanded) {
            *stack->Slot(stack->Count() - 1) = 1;
            if (u->Opcode() == OP_IR_PHI_NODE) {
                for (int32_t k = 1; k <= u->srcCount; ++k) descend(u->SourceDef(k));
            } else if (u->IsCndSelect()) {
                descend(u->SourceDef(2));
                descend(u->SourceDef(3));
            } else if (u->TestFlag(IRF_PREVIOUS_VALUE)) {
                descend(u->PreviousValueDef());
            }
            continue;
        }
        scArrayPop(stack);
        scArrayPop(stack);
        const uint32_t w = WrittenChannels(u);
        if (u->IsOutputIndexProjection()) {
            // The index decides at run time which register the write lands in: the export register
            // must already hold what the previous value gave the channels it may write.
            u->FixDestination(this, kind, number);
            marks.Set(u, 0);
            if (u->TestFlag(IRF_PREVIOUS_VALUE) && (marks.Channels(u->PreviousValueDef()) & w)) remember(u, u->srcCount);
        } else if (u->Opcode() == OP_IR_PHI_NODE) {
            bool whole = true;
            for (int32_t k = 1; k <= u->srcCount; ++k) whole &= covers(u, k, w);
            if (!whole) {
                u->FixDestination(this, kind, number);
                marks.Set(u, 0);
                for (int32_t k = 1; k <= u->srcCount; ++k) {
                    if (marks.Channels(u->SourceDef(k)) & w) remember(u, k);
                }
            }
        } else if (u->IsCndSelect() && LowersToConditionalMove(u)) {
            const int32_t keep = !covers(u, 2, w) ? 2 : !covers(u, 3, w) ? 3 : 0;
            if (keep) {
                scLowerCndToCmov(u, keep, compiler);
                u->FixDestination(this, kind, number);
                marks.Set(u, 0);
                remember(u, 3);
            }
        }
        if (u->TestFlag(IRF_PREVIOUS_VALUE)) {
            IRInst* p = u->PreviousValueDef();
            marks.Set(u, marks.Channels(p) | w);
            // The register already holds p's channels.
            if (p && WritesExportRegister(p, kind, number)) {
                scRepointSource(u, u->srcCount, nullptr, this);
                u->Operand(u->srcCount).Clear();
                --u->srcCount;
                u->ClearFlag(IRF_PREVIOUS_VALUE);
            }
        }
    }
    // What the retargeted instructions take over is copied into the export register first.
    const uint32_t exported = WrittenChannels(e);
    for (uint32_t n = copies->Count(); n >= 2; n -= 2) {
        IRInst* v = copies->PtrAt<IRInst>(n - 2);
        const int32_t k = static_cast<int32_t>(copies->At(n - 1));
        IRInst* b = k <= v->srcCount ? v->SourceDef(k) : nullptr;
        if (!b || WritesExportRegister(b, kind, number) || b->Kind() == OPK_UNDEFINED) continue;
        const uint32_t channels = marks.Channels(b) & exported;
        IRInst* mov = IRInst::New(OP_MOV_V, compiler);
        uint32_t mask = SC_MASK_NONE;
        for (int32_t c = 0; c < 4; ++c) {
            if (channels & (1u << c)) mask = WithSelect(mask, c, 0);
        }
        mov->ops[0].select = mask;
        if (v->IsOutputIndexProjection()) {
            if (b->Opcode() == OP_IR_PHI_NODE) b->block->InsertAfterPhis(mov);
            else b->block->InsertAfter(b, mov);
        } else if (v->Opcode() == OP_IR_PHI_NODE) {
            v->block->Predecessor(k - 1)->Append(mov);
        } else {
            v->block->InsertBefore(v, mov);
        }
        mov->SetSourceFromInst(1, b, this, compiler);
        mov->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        scTrimSourceSwizzle(mov, 1, this);
        mov->FixDestination(this, kind, number);
        scRepointSource(v, k, mov, this);
    }
    // The export keeps only what its value still leaves to it.
    const uint32_t left = marks.Channels(e->SourceDef(1));
    for (int32_t c = 0; c < 4; ++c) {
        if (!(left & (1u << c))) e->ops[0].select = WithSelect(e->ops[0].select, c, 1);
    }
    if (e->ops[0].select == SC_MASK_NONE) {
        scDeleteInstruction(e, this);
        if (positionExport == e) positionExport = nullptr;
        return;
    }
    RetargetExport(marker, e);
}
