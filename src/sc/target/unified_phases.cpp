// Set-up steps of the unified unit at the flow-graph build's phases (target slot 7): fetch grouping
// of vertex shaders, the merge of a pixel shader's depth-like exports, and in every phase the scan of
// global-memory accesses that orders a shader's stores before its end on the chips that can reorder
// them.
//
// Runs on the translated program before SSA: instructions name registers, and the steps place new
// instructions with their registers attached.
#include <cassert>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/cfg_append.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/sc_client.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr int32_t kKindG = 79, kKindF_T = 85;
constexpr uint32_t kOptionGroupVertexFetches = 57;
constexpr uint32_t kOptionOrderKills = 138;
constexpr uint32_t kFlagEmitInIf = 0x200000, kFlagEmitInLoop = 0x400000;  // flow-graph flags of the IL translation
// Flow-graph flags of the client's stage flags: one request numbering the stages' inputs and
// constants, outputs listed per emit, output trees copied per vertex.
constexpr uint32_t kFlowOneRequestNumbering = 0x100000, kFlowOutputsPerEmit = 0x800000,
                   kFlowOutputsPerVertex = 0x1000000;

// A FENCE that waits for global memory: it reads G 0 and writes the fence token F_T 0.
IRInst* GlobalFence(CFG* cfg) {
    IRInst* fence = scBuildInstr1(OP_FENCE, {0, kKindF_T}, SC_MASK_ALL, {0, kKindG}, SC_SWIZZLE_IDENTITY, cfg);
    fence->srcCount = 1;
    return fence;
}

// A kill that takes its pixel away takes its global-memory accesses with it: the kill waits on a
// fence after the accesses before it, and those after it read global memory through it.
void OrderAroundKill(IRInst* kill, CFG* cfg) {
    Block* b = kill->block;
    IRInst* fence = GlobalFence(cfg);
    b->InsertBefore(kill, fence);
    cfg->AttachRegisters(fence);
    const int32_t extra = (kill->srcCount > kill->SourceCount() ? kill->srcCount : kill->SourceCount()) + 1;
    kill->srcCount = extra;
    kill->SetOperandReg(extra, fence->Operand(0).reg);
    kill->SetSwizzle(extra, SC_SWIZZLE_IDENTITY);
    IRInst* projection = IRInst::New(OP_IR_PROJECTION, cfg->compiler);
    projection->SetOperandRegNumber(0, 0, kKindG);
    projection->Operand(0).select = SC_MASK_ALL;
    projection->SetOperandReg(1, kill->Operand(0).reg);
    projection->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    projection->srcCount = 1;
    b->InsertAfter(kill, projection);
    cfg->AttachRegisters(projection);
}

}  // namespace

void UnifiedTargetGen1::OrderGlobalMemory(CFG* cfg) {
    const bool orderKills = scIRContext(cfg->compiler)->IrIsOptionOn(kOptionOrderKills);
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            const int32_t kind = i->Kind();
            if ((kind == OPK_STORE || kind == OPK_STORE_B) && i->DestKind() == kKindG) writesGlobalMemory = true;
            if (kind == OPK_LOAD_C && i->srcCount >= 1 && i->Operand(1).kind == kKindG) readsGlobalMemory = true;
            if (orderKills && (kind == OPK_SCALAR_KILL || kind == OPK_KILL) && i->DestKind() == RK_KN) {
                OrderAroundKill(i, cfg);
                i = i->NextInst();  // past the projection
            }
        }
    }
    // What the shader read from global memory may be what it wrote: the chips that reorder memory
    // accesses finish its writes before it ends.
    if (writesGlobalMemory && readsGlobalMemory && IsRevisionB()) {
        IRInst* fence = GlobalFence(cfg);
        cfg->exitBlock->Prepend(fence);
        cfg->AttachRegisters(fence);
    }
}

bool UnifiedTargetGen1::ExportsToRing() const {
    if (!owner || Target::SettingsWord(SC_SETTINGS_RING, owner) == 0) return false;
    const CFG* cfg = scIRContext(owner)->IrCurrentCFG();
    return cfg && (cfg->flags & CFG_VERTEX);
}

void UnifiedTargetGen1::ApplyClientStageFlags(CFG* cfg) {
    const uint32_t f = owner ? SettingsWord(SC_SETTINGS_STAGE_FLAGS, owner) : 0;
    if (f & SC_SETTINGS_STAGE_FLAG_PER_EMIT) {
        cfg->flags |= kFlowOutputsPerEmit;
    } else if (f & SC_SETTINGS_STAGE_FLAG_PER_VERTEX) {
        cfg->flags |= kFlowOutputsPerVertex;
    } else if (f & SC_SETTINGS_STAGE_FLAG_PER_SOURCE) {
        cfg->flags |= kFlowOneRequestNumbering;
    }
}

int32_t UnifiedTargetGen1::ClientStageValueA() {
    return owner ? static_cast<int32_t>(VertexSettingsWord(SC_SETTINGS_STAGE_VALUE_A, owner)) : 0;
}

int32_t UnifiedTargetGen1::ClientStageValueB() {
    return owner ? static_cast<int32_t>(VertexSettingsWord(SC_SETTINGS_STAGE_VALUE_B, owner)) : 0;
}

int32_t UnifiedTargetGen1::ClientStageValueC() {
    return owner ? static_cast<int32_t>(VertexSettingsWord(SC_SETTINGS_STAGE_VALUE_C, owner)) - 128 : -128;
}

void UnifiedTargetGen1::FinishSsa(CFG* cfg, Compiler*) {
    if (cfg->flags & kFlowOutputsPerVertex) cfg->CloneVertexTrees();
}

namespace {

// The vertex of the primitive each emit after the first writes its outputs for: the invocation's
// vertex number (channel y of SI 0) against 2, 0 and 3.
constexpr uint32_t kEmitVertex[3] = {2, 0, 3};
constexpr uint32_t kMaxExpandedEmits = 4;
constexpr int32_t PW_EMIT_SLOT = 0;  // an emit's output list, kept through loop unrolling
constexpr uint32_t kOutputListCount = 5;

bool IsEmit(const IRInst* i) { return i->IsLive() && (i->Opcode() == OP_EMIT || i->Opcode() == OP_EMIT_CUT); }

// Appends clones of the listed output moves to `block`.
void AppendOutputs(const GrowArray* list, Block* block, CFG* cfg) {
    for (uint32_t k = 0; list && k < list->Count(); ++k) {
        IRInst* clone = list->PtrAt<IRInst>(k)->Clone(cfg->compiler);
        clone->block = nullptr;
        clone->prev = clone->next = nullptr;
        cfg->AppendToBlock(clone, block);
    }
}

// The emits of the loop h: those of the blocks between its header and its footer in the list,
// nested loops included.
uint32_t EmitsInLoop(LoopHeaderBlock* h) {
    uint32_t k = 0;
    for (Block* b = CFG::NextBlock(h); b && b != h->loopFooter; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) k += IsEmit(i) ? 1 : 0;
    }
    return k;
}

// The innermost loop holding an emit: the last such header in the list, an inner loop's header
// standing after its outer one's.
LoopHeaderBlock* LastLoopWithEmits(CFG* cfg, uint32_t* k) {
    LoopHeaderBlock* found = nullptr;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        if (!b->IsLoopHeader()) continue;
        auto* h = static_cast<LoopHeaderBlock*>(b);
        if (const uint32_t n = EmitsInLoop(h)) {
            found = h;
            *k = n;
        }
    }
    return found;
}

// A BREAK or CONTINUE block of the loop h.
bool IsJumpOf(const Block* b, const LoopHeaderBlock* h) {
    if (b->IsBreak()) return static_cast<const BreakBlock*>(b)->loopBlockA == h;
    return b->IsContinue() && static_cast<const ContinueBlock*>(b)->loopBlockA == h;
}

// The block after b on the top level of a loop body: past an if region to its footer's successor,
// past a nested loop to its post-loop footer's; null after a jump, or where a footer has no single
// way on (both sides of the region jumped).
Block* TopLevelNext(Block* b) {
    if (b->IsBreak() || b->IsContinue()) return nullptr;
    if (b->IsIfHeader()) {
        b = static_cast<IfHeaderBlock*>(b)->footer;
    } else if (b->IsLoopHeader()) {
        b = static_cast<LoopHeaderBlock*>(b)->postLoopFooter;
    }
    return b && b->SuccessorCount() == 1 ? b->Successor(0) : nullptr;
}

// The jump block j gives way to an empty block in its place that continues to `to`; a side of
// `region` that began with j begins with the new block.
Block* ReplaceJump(Block* j, Block* to, IfHeaderBlock* region, CFG* cfg) {
    Block* plain = scNewBlock<Block>(cfg->compiler);
    plain->regionDepth = j->regionDepth;
    cfg->InsertBlockAfter(j, plain);
    while (j->HasPredecessors()) j->Predecessor(0)->ReplaceSuccessor(j, plain);
    while (j->HasSuccessors()) scUnlinkBlocks(j, j->Successor(0));
    if (region && region->thenSide == j) region->thenSide = plain;
    if (region && region->elseSide == j) region->elseSide = plain;
    j->Remove();
    scLinkBlocks(plain, to);
    return plain;
}

// The if region of the loop h's body (any, or only one on the body's top level) one of whose sides
// ends with the jump b; null when there is none.
IfHeaderBlock* RegionEndedBy(Block* b, LoopHeaderBlock* h, bool topLevelOnly) {
    auto endsSide = [b](IfHeaderBlock* r) { return r->ThenSideEnd() == b || (r->elseSide && r->ElseSideEnd() == b); };
    if (topLevelOnly) {
        for (Block* r = h->Successor(0); r && r != h->loopFooter; r = TopLevelNext(r)) {
            if (r->IsIfHeader() && endsSide(static_cast<IfHeaderBlock*>(r))) return static_cast<IfHeaderBlock*>(r);
        }
        return nullptr;
    }
    for (Block* r = CFG::NextBlock(h); r && r != h->loopFooter; r = CFG::NextBlock(r)) {
        if (r->IsIfHeader() && endsSide(static_cast<IfHeaderBlock*>(r))) return static_cast<IfHeaderBlock*>(r);
    }
    return nullptr;
}

// The break block b of the loop h gives way to an empty block that continues to the footer of the
// if region whose side it ends: the loop no longer leaves early. A break that ends no if side, or
// whose region's footer has no way on, is not removed: false.
bool RemoveBreak(Block* b, LoopHeaderBlock* h, CFG* cfg) {
    if (b->FirstInst() || b->SuccessorCount() != 1 || b->Successor(0) != h->postLoopFooter) return false;
    IfHeaderBlock* region = RegionEndedBy(b, h, false);
    // A footer that both sides left has nothing after it to continue to.
    if (!region || !region->footer || region->footer->SuccessorCount() != 1) return false;
    ReplaceJump(b, region->footer, region, cfg);
    --h->breakCount;
    return true;
}

// A continue of the loop h, written out: the rest of its pass is skipped. One on the body's top
// level ends the pass (nothing follows it in the body). One that ends a side of an if region on
// the top level takes the rest of the pass into the region's other side: the region's footer then
// ends the pass. False for a continue nested deeper and for a region whose other side jumps too,
// and where a block other than the loop footer follows the last block of the pass in the list.
bool RemoveContinue(Block* c, LoopHeaderBlock* h, CFG* cfg) {
    Block* f = h->loopFooter;
    if (c->FirstInst() || c->SuccessorCount() != 1 || c->Successor(0) != f) return false;
    for (Block* b = h->Successor(0); b && b != f; b = TopLevelNext(b)) {
        if (b != c) continue;
        if (CFG::NextBlock(c) != f) return false;
        ReplaceJump(c, f, nullptr, cfg);
        return true;
    }
    IfHeaderBlock* region = RegionEndedBy(c, h, true);
    if (!region || !region->elseSide) return false;
    Block* footer = region->footer;
    Block* other = region->ThenSideEnd() == c ? region->ElseSideEnd() : region->ThenSideEnd();
    if (other == region || other->IsBreak() || other->IsContinue() || !scHasEdge(other, footer) ||
        footer->SuccessorCount() != 1)
        return false;
    Block* first = footer->Successor(0);
    if (first != f) {
        // The rest of the pass: the top-level blocks from the footer's successor to the one that
        // continues to the loop footer, or to a jump; they are the blocks up to the loop footer.
        Block* last = nullptr;
        for (Block* b = first; b;) {
            Block* next = TopLevelNext(b);
            if (b->IsBreak() || b->IsContinue() || next == f) {
                // A region that ends the pass ends with its footer (one moved by an earlier continue).
                last = b->IsIfHeader() ? static_cast<IfHeaderBlock*>(b)->footer : b;
                break;
            }
            b = next;
        }
        if (!last || CFG::NextBlock(last) != f) return false;
        for (Block* b = first;; b = CFG::NextBlock(b)) {
            ++b->regionDepth;
            if (b == last) break;
        }
        scUnlinkBlocks(footer, first);
        other->ReplaceSuccessor(footer, first);
        if (!last->IsBreak() && !last->IsContinue()) last->ReplaceSuccessor(f, footer);
        // The footer moves after the rest in the list.
        footer->prev->next = footer->next;
        footer->next->prev = footer->prev;
        cfg->InsertBlockAfter(last, footer);
        scLinkBlocks(footer, f);
    }
    ReplaceJump(c, footer, region, cfg);
    return true;
}

// A loop whose body emits k vertices runs 4 / k times (the unit writes four vertices), as
// straight copies of its body, whatever its count and breaks: each copy's emits keep the output
// lists of the body's emits, which is the body's lists copied into the slots of the emits that
// follow. A continue skips the rest of its copy; a break on the body's top level, reached on the
// first pass, leaves the loop there: the body runs once, up to it.
void UnrollEmittingLoops(CFG* cfg, IRContext* ctx) {
    uint32_t k = 0;
    while (LoopHeaderBlock* h = LastLoopWithEmits(cfg, &k)) {
        Block* f = h->loopFooter;
        // Continues first, as the rest of a pass they skip may hold breaks; the last first, so
        // that one in an if after another's does not end up nested in that one's other side.
        while (h->hasContinue) {
            Block* c = nullptr;
            for (Block* b = CFG::NextBlock(h); b && b != f; b = CFG::NextBlock(b)) {
                if (b->IsContinue() && IsJumpOf(b, h)) c = b;
            }
            if (!c) {
                h->hasContinue = 0;
            } else if (!RemoveContinue(c, h, cfg)) {
                ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
            }
        }
        // The copies stand for the count alone: the breaks inside if regions go.
        for (Block* b = CFG::NextBlock(h); b && b != f && h->breakCount > 0;) {
            Block* next = CFG::NextBlock(b);
            if (b->IsBreak() && IsJumpOf(b, h) && RegionEndedBy(b, h, false) && !RemoveBreak(b, h, cfg))
                ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
            b = next;
        }
        // A break left on the top level ends the first pass; nothing after it in the body runs.
        uint32_t m = kMaxExpandedEmits / k;
        if (h->breakCount > 0) {
            Block* b = h->Successor(0);
            while (b && b != f && !b->IsBreak()) b = TopLevelNext(b);
            if (!b || b == f || !IsJumpOf(b, h) || b->FirstInst() || b->SuccessorCount() != 1 || CFG::NextBlock(b) != f)
                ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
            ReplaceJump(b, f, nullptr, cfg);
            if (!f->HasSuccessors()) scLinkBlocks(f, h);
            --h->breakCount;
            m = 1;
        }
        if (h->breakCount > 0 || h->hasContinue || !h->loopInst || f->PredecessorCount() != 1)
            ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
        IRInst* count = h->loopInst;
        if (count->Opcode() != OP_IR_LOOP_START) count->ChangeOpcode(OP_IR_LOOP_START, cfg->compiler);
        h->whileFlag = 0;
        h->countFromConstant = 0;
        // The count alone: the copies take the loop's own start and step.
        count->SetSwizzle(1, SC_SWIZZLE_XXXX);
        count->SetSourceIntLiteral(cfg, 1, m, m, m, m);
        count->srcCount = 1;
        if (!cfg->UnrollLoop(h)) ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
    }
}

}  // namespace

void UnifiedTargetGen1::FinishTranslation(Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    if (!cfg) return;
    // Each emit's output list is the one of its place in the program as translated.
    uint32_t slot = 0;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (IsEmit(i)) i->payload[PW_EMIT_SLOT] = slot++;
        }
    }
    if (slot == 0) return;
    if (cfg->flags & kFlagEmitInLoop) UnrollEmittingLoops(cfg, ctx);
    IRInst* emits[kMaxExpandedEmits] = {};
    uint32_t n = 0;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i;) {
            IRInst* next = i->NextInst();
            if (IsEmit(i)) {
                if (n < kMaxExpandedEmits) {
                    emits[n++] = i;
                } else {
                    // The unit writes four vertices: an emit past the fourth has none to write.
                    i->RemoveFromList();
                }
            }
            i = next;
        }
    }
    for (uint32_t v = 0; v < n; ++v) {
        IRInst* emit = emits[v];
        Block* at = emit->block;
        emit->RemoveFromList();
        // The translation lists the outputs of every emit past the fifth with the fifth's.
        const uint32_t listed = emit->payload[PW_EMIT_SLOT];
        if (listed + 1 >= kOutputListCount && slot > kOutputListCount) ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
        const GrowArray* list = cfg->outputLists[listed];
        if (v == 0) {
            AppendOutputs(list, at, cfg);
            continue;
        }
        // Each emit ends its block, whose one successor continues the program.
        Block* next = at->SuccessorCount() == 1 ? at->Successor(0) : nullptr;
        assert(next && "an emit ends a block of one successor");
        IRInst* a = scBuildInstr1(OP_MOV_V, {0, RK_R}, SC_MASK_ALL, {0, RK_SI}, SC_SWIZZLE_YYYY, cfg);
        IRInst* b = IRInst::New(OP_MOV_V, compiler);
        b->SetOperandRegNumber(0, 0, RK_R);
        b->Operand(0).select = SC_MASK_ALL;
        const uint32_t vertex = kEmitVertex[v - 1];
        b->SetSourceIntLiteral(cfg, 1, vertex, vertex, vertex, vertex);
        IRInst* cmp = MakeIntCompare(0, a, b, compiler);
        IRInst* setup = cmp->Operand(1).def;
        if (setup && !setup->block) {
            cmp->Operand(1).def = nullptr;
            cfg->AppendToBlock(setup, at);
        }
        IfHeaderBlock* region = IfHeaderBlock::MakeRegion(cmp, 0, nullptr, compiler);
        region->SetRegionDepth(at->regionDepth);
        cfg->AttachRegisters(cmp);
        scUnlinkBlocks(at, next);
        cfg->InsertBlockAfter(at, region);
        scLinkBlocks(at, region);
        cfg->InsertBlockAfter(region, region->thenSide);
        AppendOutputs(list, region->thenSide, cfg);
        Block* otherSide = scNewBlock<Block>(compiler);
        otherSide->regionDepth = at->regionDepth;
        region->elseSide = otherSide;
        cfg->InsertBlockAfter(region->thenSide, otherSide);
        scLinkBlocks(region, otherSide);
        cfg->InsertBlockAfter(otherSide, region->footer);
        scLinkBlocks(region->thenSide, region->footer);
        scLinkBlocks(otherSide, region->footer);
        scLinkBlocks(region->footer, next);
    }
}

void UnifiedTargetGen1::SetupHookA(Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    if (cfg && (cfg->flags & CFG_VERTEX) && SettingsWord(SC_SETTINGS_PRIMITIVE_MODE, compiler) == 2) {
        scAddPrimitiveIdOutput(cfg);
        return;
    }
    if (!cfg || !(cfg->flags & CFG_PIXEL)) return;
    const CompileRequest* request = ctx->IrClientRequest(false);
    if (request && request->settings && request->settings[SC_SETTINGS_MODE_WORD] == 1) scSplitUsage16Input(cfg);
}

int32_t UnifiedTargetGen1::PhaseHook(int32_t phase, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    if (!cfg) return 0;
    if (phase == CFG::STAGE_VERTEX_CODE && ctx->IrIsOptionOn(kOptionGroupVertexFetches)) {
        cfg->GroupVertexFetches();
        SetupHookA(compiler);
    }
    // Emits in an if or a loop: which vertex a ring write belongs to is known only as the shader runs.
    // The vertex size comes from the outputs declared in the translation; a shader declaring none
    // has no ring rows to count.
    if (phase == CFG::STAGE_GEOMETRY_CODE && (cfg->flags & (kFlagEmitInIf | kFlagEmitInLoop)) && ExportCount() > 0)
        SetupEmitCounter(ExportCount(), cfg);
    if (phase == CFG::STAGE_PIXEL_CODE) {
        BuildInputSetup(cfg, compiler);
        SetupHookA(compiler);
        scMergeDepthExports(cfg);
        scSplitUsage18Input(cfg);
    }
    OrderGlobalMemory(cfg);
    return 0;
}

int32_t UnifiedTargetGen2::PhaseHook(int32_t phase, Compiler* compiler) {
    if (CFG* cfg = scIRContext(compiler)->IrCurrentCFG()) OrderGlobalMemory(cfg);
    return phase - 1;
}
