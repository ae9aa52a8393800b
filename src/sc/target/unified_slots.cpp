// Slot bodies of the unified unit that answer from its own state and the opcode table: scheduling
// objects, write masks, input flags, swizzles of system values, literals, modifiers, register
// classes and counts, and the constant-buffer conflict matrix the assembler fills.
#include <algorithm>
#include <cstring>
#include <new>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "sc/opt/value_numbering.h"
#include "sc/target/bundle_sched_model.h"
#include "sc/target/sched_model.h"
#include "sc/target/split_literals.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr uint32_t kFloatZero = 0x00000000, kFloatOne = 0x3F800000, kFloatOneHalf = 0x3FC00000;
constexpr uint32_t kNoSelect = 4;
constexpr float kTwoPi = 6.2831855f;

}  // namespace

void UnifiedTargetGen1::CreateSchedModel(Compiler* compiler) {
    // Makes only what is missing: a compile that ran out of memory may have left the model alone.
    if (!schedModel) {
        schedModel = new (compiler->Alloc(sizeof(BundleSchedModel))) BundleSchedModel(compiler);
        // The model keeps the compiler's current target; it is this one even when another is current.
        static_cast<BundleSchedModel*>(schedModel)->target = this;
    }
    if (schedPolicy) return;
    UnifiedSchedPolicy* policy = new (compiler->Alloc(sizeof(UnifiedSchedPolicy))) UnifiedSchedPolicy();
    policy->Reset();
    schedPolicy = policy;
}

uint32_t UnifiedTargetGen1::InputWriteMask(uint32_t* out) {
    *out = SC_MASK_X;
    return *out;
}

bool UnifiedTargetGen1::OpReplicatesResult(IRInst* inst) {
    return scOpReplicatesResult(inst->Opcode(), OpcodeTableRows());
}

bool UnifiedTargetGen1::TakeInputFlag() {
    const bool bit = (inputFlags & 1u) != 0;
    inputFlags >>= 1;
    return !bit;
}

uint32_t UnifiedTargetGen1::IlOperandField(int32_t, uint32_t token) { return (token >> 16) & 0xFF; }

uint32_t UnifiedTargetGen1::IlOperandFieldAlt(int32_t flag, uint32_t token) {
    return flag ? ((token >> 24) & 0xFF) % 32 : IlOperandField(flag, token);
}

void UnifiedTargetGen1::MarkSlotUsed(uint32_t n) {
    if (n < 32) usedInterpolators |= 1u << n;
}

void UnifiedTargetGen1::ResetShaderResources(Compiler* compiler) {
    owner = compiler;
    firstInputIndex = -1;
    highestExport = -1;
    outputMode = 0;
    usedInterpolators = 0;
    inputFlags = 0;
    usesPrimitiveId = false;
    usesSystemValueW = false;
    specialExportUsed = false;
    writesGlobalMemory = false;
    readsGlobalMemory = false;
    pixelExportValue = -1;
    std::memset(conflictMatrix, 0, sizeof conflictMatrix);
    std::memset(exportInstr, 0, sizeof exportInstr);
    Target::ResetShaderResources(compiler);
}

bool UnifiedTargetGen1::AllowsChannelRemap(IRInst* inst) { return inst->Opcode() != OP_LOAD; }

void UnifiedTargetGen1::SystemValueSwizzle(uint32_t* out, int32_t i) {
    switch (i) {
    case 1:
    case 4: *out = SC_SWIZZLE_YYYY; break;
    case 2: *out = SC_SWIZZLE_WWWW; break;
    case 5: *out = SC_SWIZZLE_ZZZZ; break;
    default: *out = SC_SWIZZLE_XXXX; break;
    }
}

uint32_t UnifiedTargetGen1::PrimitiveIdSwizzle() {
    usesPrimitiveId = true;
    return SC_SWIZZLE_ZZZZ;
}

uint32_t UnifiedTargetGen1::SystemValueSwizzleW() {
    usesSystemValueW = true;
    return SC_SWIZZLE_WWWW;
}

float UnifiedTargetGen1::ScaleTrigArgument(float x) { return IsRevisionB() ? x * kTwoPi : x; }

int32_t UnifiedTargetGen1::AcceptLiteral(uint32_t* values, uint32_t* code, uint32_t* selects, Compiler*) {
    // Every channel a select reads must hold one value, which then fills all four.
    bool found = false;
    uint32_t value = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t d = (*selects >> (8 * k)) & 0xFF;
        if (d == kNoSelect) continue;
        if (d > 3) return -1;
        if (found && values[d] != value) return -1;
        value = values[d];
        found = true;
    }
    if (!found) return -1;
    for (uint32_t c = 0; c < 4; ++c) values[c] = value;
    *code = value == kFloatZero ? 0 : value == kFloatOne ? 1 : value == kFloatOneHalf ? 2 : 4;
    return 0;
}

bool UnifiedTargetGen1::OutputShiftInRange(int32_t v, IRInst* inst) {
    if (scOpHasFlags(inst->Opcode(), OPF_CND | OPF_INTEGER | OPF_INT_RESULT, OpcodeTableRows())) return false;
    return v >= -1 && v <= 2;
}

bool UnifiedTargetGen1::AllowsSaturate(IRInst* inst) {
    return !scOpHasFlags(inst->Opcode(), OPF_INTEGER | OPF_INT_RESULT, OpcodeTableRows());
}

void UnifiedTargetGen1::RegisterClassSizes(int32_t* out, Compiler* compiler) {
    out[0] = TempRegisterCount(compiler);
    out[1] = 0;
    out[2] = ClientRegisterCount();
    out[3] = ReservedRegisterCount();
}

void UnifiedTargetGen1::RegisterClassStarts(int32_t* out, Compiler* compiler) {
    const int32_t temps = TempRegisterCount(compiler);
    out[0] = 0;
    out[1] = -1;
    out[2] = temps;
    out[3] = temps + ClientRegisterCount();
}

int32_t UnifiedTargetGen1::TempRegisterCount(Compiler*) {
    if (clientTempLimit < 0x7fffffff) return clientTempLimit;
    const int32_t file = 128 - ClientRegisterCount() - ReservedRegisterCount();
    return file < requestTempLimit ? file : requestTempLimit;
}

int32_t UnifiedTargetGen1::AddressLoadOpcode() {
    return (flags & TGF_KIND_A) && !(flags & TGF_KIND_B) ? OP_MOVA_INT : OP_MOVA_GPR_INT;
}

void UnifiedTargetGen1::MarkConflict(int32_t a, int32_t b) {
    if (a < 0 || a > 15 || b < 0 || b > 15) return;
    conflictMatrix[a] |= 1u << b;
    conflictMatrix[b] |= 1u << a;
}

namespace {

bool IsMaskCompare(int32_t op) { return (op >= OP_SETE_DX10 && op <= OP_SETNE_DX10) || (op >= OP_SETEi && op <= OP_SETNEi); }

bool IsFloatCompare(int32_t op) { return (op >= OP_SETE_V && op <= OP_SETNE_V) || (op >= OP_SETE && op <= OP_SETNE); }

// The compare whose result is the complement of op's: E and NE swap; GT(a, b) is the complement of
// GE(b, a) and GE(a, b) of GT(b, a), exact for integers only. -1 when there is none.
int32_t ComplementCompare(int32_t op, bool* swapSources) {
    *swapSources = false;
    switch (op) {
    case OP_SETE_DX10: return OP_SETNE_DX10;
    case OP_SETNE_DX10: return OP_SETE_DX10;
    case OP_SETEi: return OP_SETNEi;
    case OP_SETNEi: return OP_SETEi;
    default: break;
    }
    *swapSources = true;
    switch (op) {
    case OP_SETGTi: return OP_SETGEi;
    case OP_SETGEi: return OP_SETGTi;
    case OP_SETGTui: return OP_SETGEui;
    case OP_SETGEui: return OP_SETGTui;
    default: return -1;  // float GT and GE are not complements when a source is NaN
    }
}

}  // namespace

bool UnifiedTargetGen1::AcceptsLoopExitTest(IRInst* test, CFG* cfg) {
    if (test->Opcode() != OP_IR_CMP1D) return false;
    IRInst* cond = test->SourceDef(1);
    if (!cond) return false;
    if (cond->Opcode() == OP_NOTi) {
        IRInst* compare = cond->SourceDef(1);
        if (!compare || !IsMaskCompare(compare->Opcode())) return false;
        bool swap;
        const int32_t complement = ComplementCompare(compare->Opcode(), &swap);
        if (complement < 0) return false;
        // A new compare: the NOTi's other readers, and the compare's, keep what they read.
        Compiler* compiler = cfg->compiler;
        IRInst* flipped = compare->Clone(compiler);
        // A clone starts without readers: the lists it copied are the compare's.
        Arena* arena = scIRContext(compiler)->IrPassArena();
        flipped->users = cfg->KeepsUserLists() ? new (arena) GrowArray(arena, 2) : nullptr;
        flipped->valueRecords = nullptr;
        // A value of its own: allocation gives every definition of one number one register, and
        // the compare's other readers still read the compare after this one is written.
        flipped->ops[0].number = flipped->id;
        flipped->ChangeOpcode(complement, compiler);
        if (swap) flipped->SwapOperands(1, 2, compiler);
        for (int32_t i = 1; i <= flipped->srcCount; ++i) {
            if (IRInst* def = flipped->SourceDef(i)) {
                flipped->StoreSourceDef(i, nullptr, compiler);
                scRepointSource(flipped, i, def, cfg, compiler);
            }
        }
        compare->block->InsertAfter(compare, flipped);
        const uint32_t through = scComposeSwizzle(cond->Swizzle(1), test->Swizzle(1));
        scRepointSource(test, 1, flipped, cfg, compiler);
        test->SetSwizzle(1, through);
        test->Operand(1).number = flipped->ops[0].number;
        test->Operand(1).kind = flipped->DestKind();
        return true;
    }
    const int32_t op = cond->Opcode();
    return IsMaskCompare(op) || IsFloatCompare(op) || op == OP_ADD_V || op == OP_ADD || op == OP_ADDi;
}

void UnifiedTargetGen1::PrepareOutputs(IRInst* positionExport, CFG* cfg, Compiler* compiler) {
    // The client request carries no position-mode word, so the mode that leaves the position to
    // the client never applies here.
    if (positionExport || cfg->ShaderStage() != CFG::STAGE_VERTEX_CODE) return;
    Block* block = cfg->exitBlock;
    if (IRListNode* p = block->prev; p && p->prev) block = static_cast<Block*>(p);
    IRInst* m = IRInst::New(OP_MOV_V, compiler);
    m->SetOperandRegNumber(0, 0, RK_EP);
    m->Operand(0).select = SC_MASK_ALL;
    m->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    m->SetSourceFloatLiteral(cfg, 1, 0, 0, 0, 0x3f800000u);  // 1.0 in w
    cfg->AppendToBlock(m, block);
    cfg->AttachRegisters(m);
}

int32_t scConstantBufferOf(const IRInst* read) {
    if (read->srcCount < 1) return -1;
    const IRInst* def = read->SourceDef(1);
    constexpr int32_t kKindConstBuffer = 66;  // cb
    const IROperand& named = def && def->DestKind() == kKindConstBuffer ? def->ops[0] : read->ops[1];
    return named.number;
}

void UnifiedTargetGen1::FoldConstantBufferLoad(IRInst* user, IRInst* load, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    // The element: a K literal gives its word in the channel the read selects; another literal
    // (an encoded one) names small elements by their float value.
    const IRInst* literal = load->SourceDef(2);
    uint32_t element = 0;
    if (literal && literal->DestKind() == RK_K) {
        uint32_t sel = 0;
        for (int32_t c = 0; c < 4; ++c) {
            const uint32_t s = load->SwizzleByte(2, c);
            if (s < 4) {
                sel = s;
                break;
            }
        }
        element = literal->LiteralValue(static_cast<int32_t>(sel));
    } else if (literal) {
        const uint32_t w = literal->LiteralValue(0);
        if (w == kFloatOne) {
            element = 1;
        } else if ((w & 0x7FFFFFFFu) == kFloatZero) {
            element = 0;
        } else {
            element = literal->DestKind() == RK_ENC ? w : 0;
        }
    }
    // Rebuilt in place as a read of the buffer: the element literal loses its reader, the readers
    // of the load keep theirs.
    const int32_t buffer = scConstantBufferOf(load);
    Block* home = load->block;
    IRListNode* after = load->next;
    load->Unlink();
    load->prev = load->next = nullptr;
    scRepointSource(load, 2, nullptr, cfg, compiler);
    load->SetDescriptor(OP_IR_PROJECTION, compiler);
    load->srcCount = 1;
    load->id = ctx->IrNextInstructionId();
    load->SetOperandRegNumber(0, load->id, RK_KC);
    load->payload[PW_KC_INDEX] = element;
    // The buffer stays named on the read itself: the constant windows are opened per buffer.
    load->ops[1].number = buffer;
    load->block = nullptr;
    if (user->block == home || user->Opcode() == OP_IR_PHI_NODE) {
        home->InsertBefore(static_cast<IRInst*>(after), load);
    } else {
        user->block->InsertAfterPhis(load);
    }
}

namespace {

// Source k of `and` is a literal load (not SMI) holding the integer 1 in every channel the AND
// writes.
bool ReadsIntegerOne(const IRInst* andi, int32_t k) {
    const IRInst* lit = andi->SourceDef(k);
    if (!lit || !lit->IsLiteralLoad() || lit->DestKind() == RK_SMI) return false;
    for (int32_t c = 0; c < 4; ++c) {
        if (!andi->WritesChannel(c)) continue;
        const uint32_t sel = andi->SwizzleByte(k, c);
        if (sel > 3 || !(lit->LiteralPresentBits() & (1u << sel)) || lit->LiteralValue(static_cast<int32_t>(sel)) != 1) {
            return false;
        }
    }
    return true;
}

// How conversion cv reads the compare that source k of andi reads: per channel through both
// swizzles, or, for a scalar conversion, the one channel its source's w select names, everywhere.
Swizzle ConversionReadsCompare(const IRInst* andi, int32_t k, const IRInst* cv, Compiler* compiler) {
    const Swizzle fromAnd = andi->Swizzle(k);
    if (!scOpIsScalar(cv->Opcode(), compiler)) return scComposeSwizzle(fromAnd, cv->Swizzle(1));
    const uint32_t sel = cv->SwizzleByte(1, 3);
    return (sel < 4 ? scByte(fromAnd, sel) : 4u) * 0x01010101u;
}

// Every entry of the user list: the readers and, through `each`, the operand they read it in.
template <class F>
bool EveryUse(const IRInst* def, F each) {
    if (!def->users || def->users->Count() == 0) return false;
    for (uint32_t k = 0; k < def->users->Count(); ++k) {
        const IRInst* u = def->users->PtrAt<IRInst>(k);
        if (!u->IsLive() || !each(u)) return false;
    }
    return true;
}

}  // namespace

bool UnifiedTargetGen1::LowerInstruction(IRInst* inst, Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    const int32_t op = inst->Opcode();
    if (!inst->IsLive() || op < OP_SETE_DX10 || op > OP_SETNE_DX10 || !cfg || !cfg->KeepsUserLists()) return false;
    // Every use is source 1 or 2 of an ANDi with 1, every use of that an integer-to-float
    // conversion. A conversion taken as a previous value would need a copy of the compare in its
    // place; such chains are left as they are.
    auto isConversion = [](const IRInst* u) {
        return (u->Opcode() == OP_INT_TO_FLT || u->Opcode() == OP_UINT_TO_FLT) && !u->TestFlag(IRF_PREVIOUS_VALUE);
    };
    // A phi keeps the swizzle it reads with, so it may take the compare only where the chain reads
    // the compare's channels in place.
    auto reads = [compiler](const IRInst* andi, int32_t k, const IRInst* cv) {
        return [andi, k, cv, compiler](const IRInst* u) {
            if (u->TestFlag(IRF_PREVIOUS_VALUE) && u->PreviousValueDef() == cv) return false;
            if (u->Opcode() != OP_IR_PHI_NODE) return true;
            const Swizzle fromCv = ConversionReadsCompare(andi, k, cv, compiler);
            for (int32_t j = 1; j <= u->srcCount; ++j) {
                if (u->SourceDef(j) == cv && scComposeSwizzle(fromCv, u->Swizzle(j)) != u->Swizzle(j)) return false;
            }
            return true;
        };
    };
    const bool matches = EveryUse(inst, [&](const IRInst* u) {
        if (u->Opcode() != OP_ANDi || u->TestFlag(IRF_PREVIOUS_VALUE) || u->srcCount != 2) return false;
        const int32_t other = u->SourceDef(1) == inst ? 2 : 1;
        if (u->SourceDef(3 - other) != inst || !ReadsIntegerOne(u, other)) return false;
        return EveryUse(u, [&](const IRInst* cv) { return isConversion(cv) && cv->SourceDef(1) == u && EveryUse(cv, reads(u, 3 - other, cv)); });
    });
    if (!matches) return false;
    inst->ChangeOpcode(OP_SETE_V + (op - OP_SETE_DX10), compiler);
    // Snapshots of the lists, which the re-pointing below changes.
    Arena* arena = scIRContext(compiler)->IrPassArena();
    auto snapshot = [&](const IRInst* def, uint32_t* n) {
        *n = def->users->Count();
        IRInst** out = static_cast<IRInst**>(arena->AllocZeroed(*n, sizeof(IRInst*)));
        for (uint32_t k = 0; k < *n; ++k) out[k] = def->users->PtrAt<IRInst>(k);
        return out;
    };
    uint32_t nAnd = 0;
    IRInst** ands = snapshot(inst, &nAnd);
    for (uint32_t a = 0; a < nAnd; ++a) {
        IRInst* andi = ands[a];
        if (andi->SourceDef(1) != inst && andi->SourceDef(2) != inst) continue;  // met already
        if (andi->SourceDef(1) != inst) andi->SwapOperands(1, 2, compiler);
        uint32_t nCv = 0;
        IRInst** cvs = snapshot(andi, &nCv);
        for (uint32_t c = 0; c < nCv; ++c) {
            IRInst* cv = cvs[c];
            if (!cv->users) continue;
            const Swizzle fromCv = ConversionReadsCompare(andi, 1, cv, compiler);
            uint32_t nReaders = 0;
            IRInst** readers = snapshot(cv, &nReaders);
            for (uint32_t r = 0; r < nReaders; ++r) {
                IRInst* reader = readers[r];
                for (int32_t j = 1; j <= reader->srcCount; ++j) {
                    if (reader->SourceDef(j) != cv) continue;
                    const Swizzle through = scComposeSwizzle(fromCv, reader->Swizzle(j));
                    scRepointSource(reader, j, inst, cfg, compiler);
                    reader->SetSwizzle(j, through);
                    reader->Operand(j).number = inst->ops[0].number;
                    reader->Operand(j).kind = inst->DestKind();
                }
            }
        }
    }
    return true;
}

bool scUnifiedFetchLikeKind(int32_t k) {
    return k == OPK_DERIVATIVE || (k >= OPK_FETCH_SPECIAL && k <= OPK_STORE) || k == OPK_LOAD || k == OPK_LOAD_C ||
           k == OPK_DS_LOAD || k == OPK_DS_STORE;
}

int32_t UnifiedTargetGen1::LoopBodyCost(Block* block) {
    int32_t fetches = 0, channels = 0;
    for (IRInst* i = block->FirstInst(); i; i = i->NextInst()) {
        if (!i->IsLive()) continue;
        if (scUnifiedFetchLikeKind(i->Kind())) {
            ++fetches;
        } else if (i->IsChannelwiseKind()) {
            channels += static_cast<int32_t>(i->WrittenChannelCount());
        }
    }
    return fetches + channels / 4;
}

IRInst* UnifiedTargetGen1::MakeLiteral(const uint32_t* values, uint32_t select, Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    bool used = false;
    for (uint32_t c = 0; c < 4; ++c) used |= scByte(select, c) < 4;
    return used && cfg ? cfg->GetFloatLiteralLoad(values, select) : nullptr;
}

void UnifiedTargetGen1::AssignVertexInputs(CFG* cfg) {
    int32_t next = MinIndexedRange();
    const int32_t file = static_cast<int32_t>(cfg->registerSets.Count());
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (!i->IsLive() || i->Opcode() != OP_IR_LOAD_VERTEX || i->TestFlag(IRF_PHYSICAL_DEST)) continue;
            while (next < file && !cfg->registerSets.IsRegFree(static_cast<uint32_t>(next))) ++next;
            if (next >= file) scIRContext(cfg->compiler)->IrFail(SC_ERR_BAD_INPUT_SLOT);
            i->ops[0].number = next;
            i->SetFlag(IRF_PHYSICAL_DEST);
            cfg->TakeAndReserve(next++);
        }
    }
}

int32_t UnifiedTargetGen1::AssignPixelInputs(uint32_t, CFG* cfg) { return cfg->AssignInputRegisters(); }

int32_t UnifiedTargetGen1::AssignVertexOutputs(CFG* cfg) {
    constexpr uint32_t kUsageSpecial[] = {1, 12, 13};
    constexpr int32_t kKindSlot = 5;
    const bool placed = (cfg->rangeFlags & (CFG::RANGE_PIXEL_INDEXED_A | CFG::RANGE_PIXEL_INDEXED_B)) != 0;
    int32_t collected = 0;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (!i->IsLive() || (i->Kind() != OPK_EXPORT && i->Kind() != OPK_EXPORT_RING)) continue;
            for (int32_t c = 0; c < 4; ++c) {
                if (!i->WritesChannel(c)) continue;
                for (uint32_t u : kUsageSpecial) specialExportUsed |= i->InputChannelUsage(c) == u;
            }
            const int32_t kind = i->DestKind();
            if (kind == RK_EP || kind == RK_ES) continue;
            ++collected;
            if (placed) i->SetOperandRegNumber(0, i->ops[0].number, kKindSlot);
        }
    }
    return collected;
}

void UnifiedTargetGen1::RecordExport(IRInst* inst) {
    const int32_t n = inst->ops[0].number;
    if (n >= 0 && n < 8) exportInstr[n] = inst;
}

bool UnifiedTargetGen1::AllowsSystemValue(int32_t) {
    const CFG* cfg = owner ? scIRContext(owner)->IrCurrentCFG() : nullptr;
    return cfg && cfg->ShaderStage() == CFG::STAGE_VERTEX_CODE && !ExportsToRing();
}

bool UnifiedTargetGen1::AllowsSourceReplacement(IRInst* inst, int32_t i, IRInst*, Compiler*) {
    const int32_t k = inst->Kind();
    if (i == 2 && (k == OPK_STORE || k == OPK_STORE_B || (k >= OPK_LOAD && k <= OPK_LOAD_C))) return true;
    if (k == OPK_EXPORT || k == OPK_EXPORT_RING) return false;
    if (scUnifiedFetchLikeKind(k)) return scRegKindIsGpr(inst->DestKind());
    return true;
}

namespace {

// An instruction that, run on the path not taken, would change memory, an export or the pixels
// that live on.
bool HasSideEffect(const IRInst* i) {
    switch (i->Kind()) {
    case OPK_STORE:
    case OPK_STORE_B:
    case OPK_EXPORT:
    case OPK_EXPORT_RING:
    case OPK_DS_STORE:
    case OPK_KILL:
    case OPK_SCALAR_KILL:
        return true;
    default:
        return i->Opcode() != OP_IR_PHI_NODE && i->destCount > 0 && i->DestKind() == RK_MEM;
    }
}

bool SideHasSideEffect(const Block* side) {
    for (IRInst* i = side->entryMarker; i; i = i->NextInst()) {
        if (i->IsLive() && HasSideEffect(i)) return true;
    }
    return false;
}

}  // namespace

bool scAcceptsFlatDiamond(Block* region, int32_t mode) {
    if (!region->IsIfHeader()) return false;
    auto* h = static_cast<IfHeaderBlock*>(region);
    if (!h->IsDiamond()) return false;
    Block* sides[2] = {h->thenSide, h->elseSide};
    for (Block* side : sides) {
        if (!side || side->HasTextureKill() || SideHasSideEffect(side)) return false;
    }
    if (mode == 3) return true;
    if (!(h->flags & BLK_FLATTEN_CANDIDATE)) {
        for (Block* side : sides) {
            if (side->HasMemoryOrDerivative()) return false;
        }
    }
    return std::max(sides[0]->CountFilteredInstructions() - 2, sides[1]->CountFilteredInstructions() - 2) <= 5;
}

void UnifiedTargetGen1::AfterPeephole(CFG* cfg, Compiler* compiler) {
    if (compiler->Mode() != 0) cfg->RestructureIfRegions();
}

bool UnifiedTargetGen1::AcceptsIfRestructure(Block* region, Compiler* compiler) {
    return scAcceptsFlatDiamond(region, compiler->Mode());
}

bool UnifiedTargetGen1::CheckSourceSwizzle(IRInst* inst, int32_t i) {
    const uint32_t swizzle = inst->Swizzle(i);
    switch (inst->Opcode()) {
    case OP_EXPORT_RING:
        return scIsIdentitySwizzle(swizzle);
    case OP_STORE:
        return swizzle == SC_SWIZZLE_IDENTITY;
    case OP_LOAD: {
        // One source channel: every used select names the same channel.
        uint32_t channel = SC_SELECT_UNUSED;
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t b = scByte(swizzle, c);
            if (b == SC_SELECT_UNUSED) continue;
            if (channel != SC_SELECT_UNUSED && b != channel) return false;
            channel = b;
        }
        return true;
    }
    default:
        return true;
    }
}

void UnifiedTargetGen1::RegisterLiteralConstants(CFG*, Compiler* compiler) {
    static constexpr uint32_t kValues[7] = {0xBF800000u, 0xBF000000u, 0x3F000000u, kFloatZero,
                                            kFloatOne,   0x40000000u, 0x40800000u};
    ValueNumbers* numbers = scValueNumbers(compiler);
    if (!numbers) return;
    for (uint32_t v : kValues) numbers->Literal(v);
}

void UnifiedTargetGen1::RegisterBuiltinLiterals(CFG*, Compiler* compiler) {
    static constexpr uint32_t kBuiltins[2] = {kFloatZero, kFloatOne};
    scRegisterBuiltinLiterals(kBuiltins, 2, this, compiler);
}

void UnifiedTargetGen2::AssignBarycentricInputs(GrowArray* inputs, CFG* cfg) {
    constexpr int32_t kModes = 6;
    constexpr int32_t kErrorNoInputRegister = 20;
    constexpr uint32_t kSelectsXY = 0x04040100u, kSelectsZW = 0x04040302u;
    bool used[kModes] = {};
    for (uint32_t k = 0; k < inputs->Count(); ++k) {
        const int32_t mode = inputs->PtrAt<IRInst>(k)->ops[0].number;
        if (mode >= 0 && mode < kModes) used[mode] = true;
    }
    int32_t reg[kModes], half[kModes];
    int32_t placed = 0, r = -1;
    const uint32_t file = cfg->registerSets.Count();
    for (int32_t mode = 0; mode < kModes; ++mode) {
        if (!used[mode]) continue;
        if (placed % 2 == 0) {
            uint32_t next = static_cast<uint32_t>(r + 1);
            while (next < file && !(cfg->IsRegUnreserved(next) && cfg->registerSets.IsRegFree(next))) ++next;
            if (next >= file) scIRContext(cfg->compiler)->IrFail(kErrorNoInputRegister);
            cfg->registerSets.TakeReg(next);
            r = static_cast<int32_t>(next);
        }
        reg[mode] = r;
        half[mode] = placed++ % 2;
    }
    for (uint32_t k = 0; k < inputs->Count(); ++k) {
        IRInst* load = inputs->PtrAt<IRInst>(k);
        const int32_t mode = load->ops[0].number;
        if (mode < 0 || mode >= kModes) continue;
        load->SetOperandRegNumber(0, reg[mode], RK_R);
        load->SetFlag(IRF_PHYSICAL_DEST);
        load->SetSwizzle(1, half[mode] ? kSelectsZW : kSelectsXY);
    }
}
