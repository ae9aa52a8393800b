/*
 * Builds a shader's flow graph from IL, keeps its block list and instruction lists, and runs one
 * pixel-only rewrite. BuildFromIL goes through three stages in order: PrepareBuild makes the
 * register file and the ENTRY and EXIT blocks, TranslateIL fills the graph, and FinishBuild runs
 * the table of set-up steps. Linking a block drops the cached block orders and the kept dominator
 * tree, so later queries compute them again. Use tracking has two modes, user lists or counts
 * against the use epoch, and code that adds a source must serve whichever is active.
 */
#include "sc/ir/cfg.h"

#include <cassert>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/compiler.h"
#include "sc/il/il_translate.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/vreg.h"
#include "sc/opt/value_record.h"
#include "sc/target/target.h"

// Makes only what needs no target or stage: empty lists, an empty register table and the
// block-number vector. Register sets, array slots, resource records and the ENTRY and EXIT blocks
// wait for PrepareBuild.
CFG::CFG(Compiler* owner) : compiler(owner) {
    Arena* arena = scIRContext(owner)->IrShaderArena();
    for (GrowArray*& list : outputLists) list = new (arena) GrowArray(arena, 2);
    registerTable = new (arena) VRegTable(owner);
    blockNumbers = scNewBitVector(BLOCK_NUMBER_STEP, arena);
    fixedRegInstrs = new (arena) GrowArray(arena, 2);
    coneRootInstrs = new (arena) GrowArray(arena, 2);
    constWriteInstrs = new (arena) GrowArray(arena, 2);
    fetchInstrs = new (arena) GrowArray(arena, 2);
    subroutines = new (arena) GrowArray(arena, 2);
}

// ---- build ----

namespace {

// A step of the build that later code supplies; null while it is not part of this build.
struct BuildStep {
    const char* name;
    void (*run)(CFG* cfg);
};

// The set-up steps after translation, in order.
constexpr BuildStep kSetUpSteps[] = {
    {"split export channels", [](CFG* cfg) { cfg->SplitExportChannels(); }},
    {"structure dynamic exits", [](CFG* cfg) { cfg->StructureDynamicExits(); }},
    {"build call graph", [](CFG* cfg) { cfg->BuildCallGraph(); }},
    {"flatten single-trip loops", [](CFG* cfg) { cfg->FlattenSingleTripLoops(); }},
    {"unroll loops", [](CFG* cfg) { cfg->UnrollLoops(); }},
    {"bind special operands", [](CFG* cfg) { cfg->BindSpecialOperands(); }},
    {"reserve pixel input range", [](CFG* cfg) { cfg->ReservePixelInputRange(); }},
    {"reserve indexed array registers", [](CFG* cfg) { cfg->ReserveIndexedArrayRegs(); }},
    {"reserve vertex input range", [](CFG* cfg) { cfg->ReserveVertexInputRange(); }},
    {"find non-local registers", [](CFG* cfg) { cfg->FindNonLocalRegisters(); }},
};
}  // namespace

// The stage flags must be set before this call, because the register table is initialised from
// CFG_VERTEX. The graph must also already be the compiler's current one.
void CFG::PrepareBuild() {
    IRContext* ctx = scIRContext(compiler);
    assert(ctx->IrCurrentCFG() == this && "the flow graph being built is the compiler's current one");
    Target* target = ctx->IrTarget();
    assert(target && "a flow graph is built for the current target");
    Arena* arena = ctx->IrShaderArena();

    const int32_t t = target->TempRegisterCount(compiler);
    const int32_t e = target->ExtraRegisterCount();
    const int32_t c = target->ClientRegisterCount();
    const int32_t r = target->ReservedRegisterCount();
    uint32_t n = static_cast<uint32_t>(t + e + c + r);
    if (n < MIN_REGISTER_FILE) n = MIN_REGISTER_FILE;
    registerSets.Init(n, arena, &flags);
    registerSets.ReserveAll();
    arraySlots = scNewBitVector(static_cast<uint32_t>(arraySlotCapacity), arena);
    // Running sums, so each register class starts where the one before it ends. With t=4, e=1, c=2
    // and r=1 the bounds are 0, 4, 5, 7, 8; n is raised from 8 to 32, and registers 8 to 31 fall
    // in no class.
    const int32_t bounds[] = {0, t, t + e, t + e + c, t + e + c + r};
    for (uint32_t k = 0; k < SC_REGISTER_CLASSES; ++k) {
        registerSets.SetClassRange(k, static_cast<uint32_t>(bounds[k]), static_cast<uint32_t>(bounds[k + 1]));
    }

    resourceSlotCount = target->registerBanks > 0 ? target->registerBanks : 0;
    // Zeroed records matter: dimension 0 is how ResourceDimension reports a slot the program never
    // declared.
    resourceInfo = static_cast<ResourceInfo*>(
        arena->AllocZeroed(static_cast<uint32_t>(resourceSlotCount), sizeof(ResourceInfo)));

    Block* entry = scNewBlock<EntryBlock>(compiler);
    // A null position means the front of the list here and the back in AppendBlock, which puts
    // ENTRY first and EXIT last.
    InsertBlockAfter(nullptr, entry);
    entryBlock = entry;
    Block* exit = scNewBlock<ExitBlock>(compiler);
    AppendBlock(exit);
    exitBlock = exit;

    registerTable->Init((flags & CFG_VERTEX) != 0);
    target->AdjustIlOpcodeMap(compiler);
}

bool CFG::TranslateIL(ILReader* reader) {
    ILTranslator translator(this, reader);
    const bool complete = translator.Run();
    if (!complete) missingStep = translator.MissingStep();
    return complete;
}

// Needs a completely translated program. Compute shaders get no output preparation here, only the
// phase hook and the steps.
bool CFG::FinishBuild() {
    IRContext* ctx = scIRContext(compiler);
    Target* target = ctx->IrTarget();
    bool complete = true;
    const int32_t stage = ShaderStage();
    target->PhaseHook(stage, compiler);
    if (stage == STAGE_VERTEX_CODE || stage == STAGE_GEOMETRY_CODE) {
        target->PrepareOutputs(positionExport, this, compiler);
    } else if (stage == STAGE_PIXEL_CODE) {
        AddDefaultColorExport();
    }
    for (const BuildStep& step : kSetUpSteps) {
        if (step.run) {
            step.run(this);
        } else {
            // A missing step makes the answer false but does not stop the steps after it.
            complete = false;
        }
    }
    // A break out of a switch that no case region encloses could not be structured.
    if (dynamicExits && !dynamicExits->IsEmpty()) complete = false;
    return complete;
}

bool CFG::BuildFromIL(ILReader* reader) {
    PrepareBuild();
    // The set-up steps work on the translated program; without it there is nothing to set up.
    if (!TranslateIL(reader)) return false;
    return FinishBuild();
}

// The block pointers are cleared last, since DeleteAll leaves them pointing at deleted blocks.
void CFG::Destroy() {
    subroutines->ReleaseData();
    constWriteInstrs->ReleaseData();
    fixedRegInstrs->ReleaseData();
    coneRootInstrs->ReleaseData();
    registerTable->Destroy();
    InvalidateBlockOrders();
    InvalidateDominators();
    blocks.DeleteAll();
    entryBlock = exitBlock = inputBlock = nullptr;
}

// Built on the first call and kept in undefinedValueInst, so changing undefinedChannelDefaults
// afterwards has no effect on it. Defaults {1, 1, 1, 2} give a literal load of (0.0, 0.0, 0.0,
// 1.0) feeding the move; with no channel at 1 or 2 the move reads an OP_IR_UNDEFINED instead.
ValueRecord* CFG::UndefinedTempValue() {
    if (!undefinedValueInst) {
        // Indexed directly by the channel mode; entry 0 is a filler, as mode 0 is never looked up.
        static constexpr uint32_t kDefaultValue[3] = {0, 0x00000000u, 0x3f800000u};  // -, 0.0, 1.0
        bool anyDefined = false;
        for (int32_t v : undefinedChannelDefaults) anyDefined |= v == 1 || v == 2;
        IRInst* source;
        if (anyDefined) {
            source = IRInst::New(OP_IR_LOAD_CONST, compiler);
            source->SetOperandRegNumber(0, registerTable->NextLiteralNumber(), RK_K);
            for (int32_t c = 0; c < 4; ++c) {
                const int32_t d = undefinedChannelDefaults[c];
                if (d == 1 || d == 2) source->SetLiteralChannel(c, SC_LIT_FLOAT, kDefaultValue[d]);
            }
        } else {
            source = IRInst::New(OP_IR_UNDEFINED, compiler);
        }
        entryBlock->AddInitialDef(source);
        IRInst* mov = IRInst::New(OP_MOV_V, compiler);
        // The instruction's own id serves as its temporary's register number.
        mov->SetOperandRegNumber(0, mov->id, RK_R);
        mov->Operand(0).select = SC_MASK_ALL;
        const bool track = KeepsUserLists();
        mov->SetSourceDef(1, source, track, compiler);
        // Without user lists the read is counted by hand; otherwise the move would be missing from
        // the source's uses.
        if (!track) source->AddUse(useEpoch);
        entryBlock->AddInitialDef(mov);
        undefinedValueInst = mov;
    }
    return undefinedValueInst->EnsureValueRecords(compiler)->PtrAt<ValueRecord>(0);
}

bool CFG::HasBranches() const {
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        if (b->PredecessorCount() > 1 || b->SuccessorCount() > 1) return true;
    }
    return false;
}

// The flags are tested in a fixed order, so vertex wins when several are set: CFG_VERTEX with
// CFG_GEOMETRY answers 0.
int32_t CFG::ShaderStage() const {
    if (flags & CFG_VERTEX) return 0;
    if (flags & CFG_PIXEL) return 1;
    if (flags & CFG_GEOMETRY) return 2;
    if (flags & CFG_COMPUTE) return 3;
    return 2;
}

// The search starts at blockNumbersTaken, which FreeBlockNumber lowers: after number 5 is freed
// from a full run, the next call returns 5 again.
int32_t CFG::AllocBlockNumber() {
    if (numbersSearched != blockNumbers) {
        numbersSearched = blockNumbers;
        blockNumbersTaken = 0;
    }
    int32_t n = blockNumbers->FindClearFrom(blockNumbersTaken);
    if (n < 0) {
        // Taken before the vector grows, so it names the first new bit: with 1024 numbers all in
        // use, n is 1024.
        n = static_cast<int32_t>(blockNumbers->bitCount);
        // One more bit while the last word has room; otherwise a vector a step longer.
        if (!blockNumbers->Grow(1)) {
            BitVector* grown = scNewBitVector(blockNumbers->bitCount + BLOCK_NUMBER_STEP, scIRContext(compiler)->IrShaderArena());
            for (uint32_t w = 0; w < blockNumbers->wordCount; ++w) grown->words[w] |= blockNumbers->words[w];
            blockNumbers = grown;
            // Noting the replacement as already searched keeps the next call from starting again
            // at 0.
            numbersSearched = grown;
        }
    }
    blockNumbers->SetBit(static_cast<uint32_t>(n));
    blockNumbersTaken = static_cast<uint32_t>(n) + 1;
    return n;
}

void CFG::InsertBlockAfter(Block* after, Block* block) {
    if (after) {
        block->prev = after;
        block->next = after->next;
        // Holds for the last block too, because the list ends in a sentinel node, the one
        // NextBlock recognises by its null next.
        after->next->prev = block;
        after->next = block;
    } else {
        blocks.PushFront(block);
    }
    block->flowGraph = this;
    InvalidateBlockOrders();
    InvalidateDominators();
}

void CFG::InsertBlockBefore(Block* before, Block* block) {
    if (before) {
        block->next = before;
        block->prev = before->prev;
        before->prev->next = block;
        before->prev = block;
    } else {
        blocks.PushBack(block);
    }
    block->flowGraph = this;
    InvalidateBlockOrders();
    InvalidateDominators();
}

void CFG::AppendBlock(Block* block) { InsertBlockBefore(nullptr, block); }

// Must run before the per-pass arena is reset, since lists and records live there. It does the
// full walk if lists may exist, a walk of the blocks if only records may, and otherwise nothing
// outside debug builds.
void CFG::ForgetUserListsIfMade() {
    if (userListsMade || KeepsUserLists()) {
        ForgetUserLists();
        userListsMade = blockRecordsMade = false;
        return;
    }
    // No instruction has a list: only the blocks' records (per-pass arena too) may be left.
    if (blockRecordsMade) {
        for (Block* b = FirstBlock(); b; b = NextBlock(b)) b->valueRecords = nullptr;
        blockRecordsMade = false;
    }
#ifndef NDEBUG
    // A list or records made without being noted would be left pointing into the arena about to
    // be reset.
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        assert(!b->valueRecords && "block value records made without NoteBlockRecordsMade");
        for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) {
            assert(!static_cast<IRInst*>(n)->users && "user list made without NoteUserListsMade");
        }
    }
#endif
}

void CFG::InvalidateBlockOrders() {
    scArenaDelete(frequencyOrder);
    scArenaDelete(reverseDepthFirstOrder);
    scArenaDelete(depthFirstOrder);
    // Null is what makes DepthFirstOrder and ReverseDepthFirstOrder compute again. orderCount
    // keeps its old value and means nothing until then.
    depthFirstOrder = reverseDepthFirstOrder = frequencyOrder = nullptr;
}

// The same instruction may be listed more than once, and its own count must follow each entry:
// RemoveFixedRegInstr trusts a zero count and skips the search.
void CFG::AddFixedRegInstr(IRInst* inst) {
    fixedRegInstrs->Push(reinterpret_cast<uintptr_t>(inst));
    inst->NoteFixedListEntryAdded();
}

void CFG::RemoveFixedRegInstr(IRInst* inst) {
    // Most removals are of instructions that were never listed, or listed once near the front:
    // without the count each would read the whole list, which grows with the program. Once the
    // count reaches zero no entry is left to find.
    if (inst->fixedListEntries == 0) return;
    uintptr_t v = reinterpret_cast<uintptr_t>(inst);
    for (uint32_t i = 0; i < fixedRegInstrs->Count(); ++i) {
        if (fixedRegInstrs->At(i) == v) {
            fixedRegInstrs->RemoveAt(i);
            inst->NoteFixedListEntryRemoved();
            if (inst->fixedListEntries == 0) return;
        }
    }
}

namespace {

// The interpolant whose value the instruction only passes on to its users, or null.
IRInst* ForwardedInterpolant(const IRInst* inst) {
    IRInst* a = inst->SourceDef(1);
    if (!a) return nullptr;
    if (inst->Opcode() == OP_MUL_V) {
        IRInst* b = inst->SourceDef(2);
        if (!b) return nullptr;
        // Tries both operand orders. For a literal times an interpolant the first round fails, the
        // swap puts the interpolant in a, and the second round returns it.
        for (int32_t k = 0; k < 2; ++k) {
            if (a->Kind() == OPK_LOAD_INTERP && b->Kind() == OPK_LOAD_CONST && b->DestKind() != RK_SMI) return a;
            IRInst* t = a;
            a = b;
            b = t;
        }
        return nullptr;
    }
    // A move without an output modifier is not matched here.
    if (inst->Kind() == OPK_MOVE && inst->HasOutputModifier() && a->Kind() == OPK_LOAD_INTERP) return a;
    return nullptr;
}

// Every user, last first, reads `to` in the first of its sources that read `from`. Each step takes
// one entry off from's user list (a redirection drops the user's entry), so the loop ends.
void RedirectUsers(IRInst* from, IRInst* to, Compiler* compiler) {
    // The caller must make sure from has a user list; it is used without a null check.
    GrowArray* users = from->users;
    while (!users->IsEmpty()) {
        const uint32_t last = users->Count() - 1;
        IRInst* user = users->PtrAt<IRInst>(last);
        // Sources are numbered from 1, as operand 0 is the destination; j ends at srcCount + 1
        // when no source reads from.
        int32_t j = 1;
        while (j <= user->srcCount && user->SourceDef(j) != from) ++j;
        if (j > user->srcCount) {
            users->RemoveAt(last);  // the user no longer reads it
            continue;
        }
        user->SetSourceDef(j, to, true, compiler);
    }
}

}  // namespace

// Works through user lists, so instructions without one are passed over. Chains resolve in one
// walk when the links come in order: once a multiply's reader, a saturating move, is redirected to
// the interpolant, the walk reaches that move and redirects its readers as well.
void CFG::ForwardInterpolants() {
    if (!(flags & CFG_PIXEL) || (flags & CFG_VERTEX)) return;
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRListNode* n = b->insts.First(); !b->insts.IsEnd(n); n = n->next) {
            IRInst* inst = static_cast<IRInst*>(n);
            if (!inst->IsLive() || !inst->users) continue;
            if (IRInst* interp = ForwardedInterpolant(inst)) RedirectUsers(inst, interp, compiler);
        }
    }
}
