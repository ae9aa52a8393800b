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

// The break block b of the loop h gives way to an empty block that continues to the footer of the
// if region whose side it ends: the loop no longer leaves early. A break that ends no if side, or
// that code follows, is not removed: false.
bool RemoveBreak(Block* b, LoopHeaderBlock* h, CFG* cfg) {
    if (b->FirstInst() || b->SuccessorCount() != 1 || b->Successor(0) != h->postLoopFooter) return false;
    IfHeaderBlock* region = nullptr;
    for (Block* r = CFG::NextBlock(h); r && r != h->loopFooter && !region; r = CFG::NextBlock(r)) {
        if (!r->IsIfHeader()) continue;
        auto* i = static_cast<IfHeaderBlock*>(r);
        if (i->ThenSideEnd() == b || (i->elseSide && i->ElseSideEnd() == b)) region = i;
    }
    // A footer that both sides left has nothing after it to continue to.
    if (!region || !region->footer || region->footer->SuccessorCount() != 1) return false;
    Block* plain = scNewBlock<Block>(cfg->compiler);
    plain->regionDepth = b->regionDepth;
    cfg->InsertBlockAfter(b, plain);
    while (b->HasPredecessors()) b->Predecessor(0)->ReplaceSuccessor(b, plain);
    if (region->thenSide == b) region->thenSide = plain;
    if (region->elseSide == b) region->elseSide = plain;
    scUnlinkBlocks(b, h->postLoopFooter);
    b->Remove();
    scLinkBlocks(plain, region->footer);
    --h->breakCount;
    return true;
}

// A loop whose body emits k vertices runs 4 / k times (the unit writes four vertices), as
// straight copies of its body, whatever its count and breaks: each copy's emits keep the output
// lists of the body's emits, which is the body's lists copied into the slots of the emits that
// follow.
void UnrollEmittingLoops(CFG* cfg, IRContext* ctx) {
    uint32_t k = 0;
    while (LoopHeaderBlock* h = LastLoopWithEmits(cfg, &k)) {
        // The copies stand for the count alone: the loop's breaks go.
        for (Block* b = CFG::NextBlock(h); b && b != h->loopFooter && h->breakCount > 0;) {
            Block* next = CFG::NextBlock(b);
            if (b->IsBreak() && static_cast<BreakBlock*>(b)->loopBlockA == h && !RemoveBreak(b, h, cfg))
                ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
            b = next;
        }
        if (h->breakCount > 0 || h->hasContinue || !h->loopInst) ctx->IrFail(SC_ERR_PIPELINE_INCOMPLETE);
        const uint32_t m = kMaxExpandedEmits / k;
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
