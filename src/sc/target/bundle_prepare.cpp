// Program preparation and result channels of the unified units' scheduling model: the eight-source
// dot product form, the write masks of moves of undefined values, scalar results spread for the
// merges that read them, and single-channel results moved to the least-loaded channel.
#include "sc/cfg/arrays.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/sched_graph.h"
#include "sc/target/bundle_sched_model.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr uint32_t kFloatOne = 0x3F800000, kFloatNegZero = 0x80000000;
constexpr uint32_t kFlagNoForwardChain = 13;  // 0x2000
constexpr uint32_t kBlockUsesLds = 0x20000;
constexpr uint32_t kFlagAssigned = 6;  // 0x40: the destination is a hardware register already
constexpr uint32_t kOptionSplitPerChannel = 61;
constexpr uint32_t kOptionSplitForGroups = 84;
// Constant windows an instruction alone may need at most (the units have two).
constexpr int32_t kMaxConstantWindows = 4;

// The swizzle that reads `select` through byte c only.
uint32_t OnlyByte(int32_t c, uint32_t select) {
    return (SC_SWIZZLE_NONE & ~(0xFFu << (8 * c))) | (select & 0xFF) << (8 * c);
}

uint32_t ByteOf(uint32_t word, int32_t c) { return (word >> (8 * c)) & 0xFF; }

// Source i reads channel c of the old operand through byte c, with its NEG and ABS. A MIX is
// looked through to the source that feeds that channel.
void ReadChannel(IRInst* inst, CFG* cfg, int32_t i, IROperand old, int32_t c, Compiler* compiler) {
    uint32_t select = ByteOf(old.select, c);
    const uint32_t modifiers = old.modifiers;
    if (old.def && old.def->Kind() == OPK_MIX && select < 4) {
        const int32_t j = old.def->FirstSourceReadingChannel(static_cast<int32_t>(select));
        if (j > 0) {
            const uint32_t inner = old.def->SwizzleByte(j, static_cast<int32_t>(select));
            old = old.def->Operand(j);
            select = inner;
        }
    }
    old.select = OnlyByte(c, select);
    old.modifiers = modifiers;
    IRInst* def = old.def;
    old.def = nullptr;
    inst->SetOperand(i, old, compiler);
    if (def) scRepointSource(inst, i, def, cfg, compiler);
}

// Source i reads the float literal through byte c.
void ReadLiteral(IRInst* inst, CFG* cfg, int32_t i, uint32_t value, int32_t c) {
    IROperand empty{};
    empty.number = -1;
    empty.kind = RK_NONE;
    empty.select = SC_SWIZZLE_IDENTITY;
    inst->SetOperand(i, empty, cfg->compiler);  // makes the operand exist
    inst->SetSourceFloatLiteral(cfg, i, value, value, value, value);
    inst->SetSwizzle(i, OnlyByte(c, ByteOf(inst->Swizzle(i), c)));
    inst->Operand(i).modifiers = 0;
}

}  // namespace

bool BundleSchedModel::ConvertDotToEightSource(IRInst* inst) {
    int32_t products;
    bool addend = false, ieee = false;
    switch (inst->Opcode()) {
    case OP_DOT3_V: products = 3; break;
    case OP_DOT4_V: products = 4; break;
    case OP_DOT2ADD_V: products = 2, addend = true; break;
    case OP_DOT3_IEEE: products = 3, ieee = true; break;
    case OP_DOT4_ieee: products = 4, ieee = true; break;
    case OP_DOT2ADD_IEEE: products = 2, addend = ieee = true; break;
    default: return false;
    }
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = inst->block && inst->block->flowGraph ? inst->block->flowGraph : ctx->IrCurrentCFG();
    const IROperand dest = inst->Operand(0);
    const IROperand a = inst->Operand(1), b = inst->Operand(2);
    const IROperand add = addend ? inst->Operand(3) : IROperand{};
    const bool hasPrevious = inst->TestFlag(IRF_PREVIOUS_VALUE);
    PreviousValue previous{};
    if (hasPrevious) inst->GetPreviousValue(&previous);
    const uint8_t saturate = inst->saturate;
    const int32_t shift = inst->outputShift;
    const bool fixed = inst->TestFlag(IRF_FIXED_DEST), physical = inst->TestFlag(IRF_PHYSICAL_DEST);
    const bool noChain = inst->TestFlag(kFlagNoForwardChain);

    // Rebuilt in place: the old sources' uses go, the new opcode's eight sources come.
    for (int32_t i = 1; i <= inst->srcCount; ++i) scRepointSource(inst, i, nullptr, cfg, compiler);
    inst->ClearFlag(IRF_PREVIOUS_VALUE);
    inst->SetDescriptor(ieee ? OP_DOT4IEEE_8S : OP_DOT4_8S, compiler);
    inst->id = ctx->IrNextInstructionId();
    inst->srcCount = 8;
    for (int32_t c = 0; c < products; ++c) {
        ReadChannel(inst, cfg, 2 * c + 1, a, c, compiler);
        ReadChannel(inst, cfg, 2 * c + 2, b, c, compiler);
    }
    if (addend) {
        ReadChannel(inst, cfg, 5, add, 2, compiler);
        ReadLiteral(inst, cfg, 6, kFloatOne, 2);
    }
    if (products == 3 || addend) {
        // The unused product adds -0.0 * 0.0, which leaves every sum as it was.
        ReadLiteral(inst, cfg, 7, kFloatNegZero, 3);
        ReadLiteral(inst, cfg, 8, 0, 3);
    }
    inst->Operand(0) = dest;
    inst->saturate = saturate;
    inst->outputShift = shift;
    if (fixed) inst->SetFlag(IRF_FIXED_DEST);
    if (physical) inst->SetFlag(IRF_PHYSICAL_DEST);
    if (noChain) inst->SetFlag(kFlagNoForwardChain);
    if (hasPrevious) inst->SetPreviousValueFrom(previous, true, compiler);
    return true;
}

bool BundleSchedModel::SplitsByChannel(const IRInst* inst) const {
    // Only work whose channels are computed apart: a cross-channel result read through cleared
    // selects would change.
    const OpcodeTableView table = scOpcodeTable(compiler);
    return inst->WritesGpr() && !inst->TestFlag(kFlagAssigned) && inst->WrittenChannelCount() >= 2 &&
           scOpIssueClass(inst->Opcode(), table) == 0 && scOpIsComponentWise(inst->Opcode(), table);
}

void BundleSchedModel::PrepareProgram(CFG* cfg) {
    IRContext* ctx = scIRContext(compiler);
    const bool splitChannels = ctx->IrIsOptionOn(kOptionSplitPerChannel) || ctx->IrIsOptionOn(kOptionSplitForGroups);
    // A phi's operand is read through every channel the phi merges, and a phi has no selects to
    // point at the one channel a scalar result fills: such a result is spread first, so that the
    // work below prepares the spreading move with the rest.
    for (IRListNode* n = cfg->blocks.First(); !cfg->blocks.IsEnd(n); n = n->next) {
        Block* block = static_cast<Block*>(n);
        for (IRInst* inst = block->FirstInst(); inst; inst = inst->NextInst()) {
            if (!inst->IsLive() || inst->Opcode() != OP_IR_PHI_NODE) continue;
            for (int32_t i = 1; i <= inst->srcCount; ++i) {
                if (IRInst* def = inst->SourceDef(i)) SpreadScalarResult(def);
            }
        }
    }
    for (IRListNode* n = cfg->blocks.First(); !cfg->blocks.IsEnd(n); n = n->next) {
        Block* block = static_cast<Block*>(n);
        for (IRInst* inst = block->FirstInst(); inst; inst = inst->NextInst()) {
            if (!inst->IsLive() || inst->Kind() == OPK_ENTRY || inst->Kind() == OPK_EXIT) continue;
            const int32_t op = inst->Opcode();
            const IRInst* src1 = inst->srcCount > 0 ? inst->SourceDef(1) : nullptr;
            if ((op == OP_DS_LOAD && src1 && src1->DestKind() == RK_LDS) ||
                ((op == OP_DS_STORE || op == OP_IR_PHI_NODE) && inst->DestKind() == RK_LDS)) {
                block->flags |= kBlockUsesLds;
            }
            if (splitChannels && inst->IsChannelwiseKind() && SplitsByChannel(inst)) {
                // The pieces before it are prepared in turn, from the first.
                inst = SplitByChannel(inst, inst->WrittenChannelCount());
            }
            ConvertDotToEightSource(inst);
            if (op != OP_IR_PHI_NODE) PrepareInstruction(inst);
            if ((op == OP_MOV_V || op == OP_EXPORT_V) && src1 && src1->Kind() == OPK_UNDEFINED) {
                inst->ops[0].select = SC_MASK_NONE;
            }
        }
    }
}

// ---- result channels ----

namespace {

constexpr uint32_t kFlagCrossBlock = 5;  // 0x20

// Readers whose channel is fixed by what they are: memory accesses by layout, eight-source dots
// by their pairs.
bool PinsChannel(const IRInst* reader) {
    const int32_t op = reader->Opcode();
    return op == OP_LOAD || op == OP_STORE || op == OP_EXPORT_RING || op == OP_DOT4_8S || op == OP_DOT4IEEE_8S;
}

// Every reader is a plain operand of a block-local data edge, so that following the move is only
// a swizzle change. Partial writes on top of the value and reads through a pre-subtract, mix or
// index projection would need more.
bool ReadersFollow(const SchedNode* node) {
    for (uint32_t k = 0; node->successors && k < node->successors->Count(); ++k) {
        const SchedEdge* e = node->successors->PtrAt<SchedEdge>(k);
        if (e->kind == SCHED_EDGE_CHANNEL) return false;
        if (e->kind != SCHED_EDGE_DATA) continue;
        const IRInst* reader = e->to->instruction;
        if (e->subOperand != 0 || e->operand <= 0 || PinsChannel(reader)) return false;
        if (reader->TestFlag(IRF_PREVIOUS_VALUE) && e->operand == reader->srcCount) return false;
    }
    return true;
}

}  // namespace

bool BundleSchedModel::FeedsStreamedOutExport(const SchedNode* node) const {
    for (uint32_t k = 0; node->successors && k < node->successors->Count(); ++k) {
        const SchedEdge* e = node->successors->PtrAt<SchedEdge>(k);
        if (e->kind == SCHED_EDGE_DATA && IsStreamedOut(e->to->instruction)) return true;
    }
    return false;
}

bool BundleSchedModel::CanUseOtherForm(SchedNode* node) {
    return IsEitherHalf(node->instruction) && ReadersFollow(node) && !FeedsStreamedOutExport(node);
}

void BundleSchedModel::MoveResultChannel(SchedNode* node, int32_t n) {
    IRInst* inst = node->instruction;
    int32_t o = -1;
    for (int32_t c = 0; c < 4 && o < 0; ++c) {
        if (inst->WritesChannel(c)) o = c;
    }
    if (o < 0 || o == n) return;
    for (int32_t& r : node->channelReaders) r = 0;
    for (uint32_t k = 0; node->successors && k < node->successors->Count(); ++k) {
        SchedEdge* e = node->successors->PtrAt<SchedEdge>(k);
        if (e->kind != SCHED_EDGE_DATA) continue;
        for (int32_t c = 0; c < 4; ++c) e->channels[c] = c == n ? 1 : 0;
        ++node->channelReaders[n];
        IRInst* reader = e->to->instruction;
        for (int32_t c = 0; c < 4; ++c) {
            if (reader->SwizzleByte(e->operand, c) == static_cast<uint32_t>(o)) {
                reader->SetSwizzleByte(e->operand, c, static_cast<uint8_t>(n));
            }
        }
    }
    inst->ops[0].select = SC_MASK_NONE & ~(0xFFu << (8 * n));
    if (scOpIsComponentWise(inst->Opcode(), scOpcodeTable(compiler))) {
        // Result channel n computes from channel n of the sources; a scalar result is replicated
        // and reads its sources as it did.
        for (int32_t i = 1, count = inst->SourceCount(); i <= count; ++i) {
            inst->SetSwizzle(i, OnlyByte(n, ByteOf(inst->Swizzle(i), o)));
        }
    }
    --channelWrites[o];
    ++channelWrites[n];
}

void BundleSchedModel::ChooseResultChannel(SchedNode* node) {
    IRInst* inst = node->instruction;
    if (!inst->IsChannelwiseKind() || !inst->WritesGpr() || inst->Kind() == OPK_UNDEFINED) return;
    if (inst->TestFlag(IRF_FIXED_DEST) || inst->TestFlag(kFlagCrossBlock) || inst->TestFlag(kFlagAssigned)) return;
    if (inst->TestFlag(IRF_PREVIOUS_VALUE)) return;
    if (scOpHasMixedChannels(inst->Opcode(), scOpcodeTable(compiler)) || !inst->WritesSingleChannel()) return;
    // Only results whose channel is free to choose: component-wise vector work or a scalar result.
    const OpcodeTableView table = scOpcodeTable(compiler);
    if (!scOpIsComponentWise(inst->Opcode(), table) && !scOpIsScalar(inst->Opcode(), table)) return;
    if (!ReadersFollow(node) || FeedsStreamedOutExport(node)) return;
    int32_t target = 0;
    for (int32_t c = 1; c < 4; ++c) {
        if (channelWrites[c] < channelWrites[target]) target = c;
    }
    int32_t current = 0;
    while (current < 4 && !inst->WritesChannel(current)) ++current;
    ++channelWrites[current];
    MoveResultChannel(node, target);
}

// ---- copies of sources an instruction cannot encode ----

namespace {

// Register kind a source reads: its definition's destination kind, else the operand's own.
int32_t SourceKind(const IRInst* inst, int32_t i) {
    const IROperand& op = inst->Operand(i);
    return op.def ? op.def->DestKind() : op.kind;
}

bool IsFetchLike(int32_t k) { return scUnifiedFetchLikeKind(k); }

// Source 2 of a memory read may be a literal it encodes itself (the index folds into the array
// base): a literal load (not SMI) with channel x. Every other fetch word names source 2 by register
// only (a sample's gradient, a texel offset, a local-memory address, a constant-buffer read's
// index), so a literal there would name the literal's constant register as a GPR.
bool IsInlineFetchLiteral(const IRInst* inst, int32_t i) {
    const IRInst* def = inst->SourceDef(i);
    return i == 2 && scIsMemoryLoad(inst) && def && def->Kind() == OPK_LOAD_CONST && def->DestKind() != RK_SMI &&
           (def->LiteralPresentBits() & 1);
}

}  // namespace

void BundleSchedModel::PrepareIndexedSources(IRInst* inst, bool* copied) {
    CFG* cfg = inst->block && inst->block->flowGraph ? inst->block->flowGraph : scIRContext(compiler)->IrCurrentCFG();
    const int32_t sources = inst->SourceCount();
    // Constants read from buffers: each is read in the instruction's block, and together they
    // must fit the unit's constant windows while nothing else holds one.
    int32_t banks[kMaxConstantWindows], starts[kMaxConstantWindows], sizes[kMaxConstantWindows];
    for (int32_t k = 0; k < kMaxConstantWindows; ++k) {
        banks[k] = -1;
        starts[k] = sizes[k] = 0;
    }
    int32_t windows = target->ConstantWindowCount();
    if (windows > kMaxConstantWindows) windows = kMaxConstantWindows;
    for (int32_t i = 1; i <= sources; ++i) {
        IRInst* p = inst->SourceDef(i);
        if (!p || !p->IsKcProjection()) continue;
        if (p->block != inst->block) {
            IRInst* clone = p->Clone(compiler);
            clone->block = nullptr;
            clone->prev = clone->next = nullptr;
            clone->users = nullptr;
            clone->valueRecords = nullptr;
            clone->useCount = cfg->useEpoch;
            clone->SetOperandRegNumber(0, clone->id, RK_KC);
            for (int32_t j = 1; j <= clone->srcCount; ++j) {
                IRInst* def = clone->SourceDef(j);
                clone->StoreSourceDef(j, nullptr, compiler);
                scRepointSource(clone, j, def, cfg, compiler);
            }
            inst->block->InsertBefore(inst, clone);
            scRepointSource(inst, i, clone, cfg, compiler);
            inst->Operand(i).number = clone->id;
            p = clone;
        }
        const IRInst* window = p->SourceDef(1);
        if (window && window->IsCkMemInit()) continue;
        if (windows > 0 && !AllocConstantLine(p->ops[1].number, static_cast<int32_t>(p->payload[PW_KC_INDEX]), windows,
                                              banks, starts, sizes)) {
            InsertSourceCopy(inst, i);
            *copied = true;
        }
    }
    // One instruction indexes through one index: a source indexed another way reads a copy, and so
    // does one indexed through another value or channel of the buffer index.
    uint32_t last = inst->OperandIndexingCode(0);
    const IRInst* index = scIndexVariantIs2(last) ? inst->OperandIndexInstr(0) : nullptr;
    for (int32_t i = 1; i <= sources; ++i) {
        const IRInst* def = inst->SourceDef(i);
        const uint32_t code = def ? inst->OperandIndexingCode(i) : 0;
        if (code == 0) continue;
        bool other = last != 0 && code != last;
        if (!other && scIndexVariantIs2(code)) {
            if (!index) {
                index = def;
            } else if (def != index) {
                other = def->SourceDef(1) != index->SourceDef(1) || def->Swizzle(1) != index->Swizzle(1);
            }
        }
        if (other) {
            InsertSourceCopy(inst, i);
            *copied = true;
            continue;
        }
        last = code;
    }
    // A partial write takes the value it writes over from a register, not from a buffer constant.
    if (inst->TestFlag(IRF_PREVIOUS_VALUE)) {
        const IRInst* prev = inst->PreviousValueDef();
        if (prev && prev->DestKind() == RK_KC) {
            InsertSourceCopy(inst, inst->srcCount);
            *copied = true;
        }
    }
}

bool BundleSchedModel::IsStreamedOut(const IRInst* inst) const {
    if (inst->Kind() != OPK_EXPORT && inst->Kind() != OPK_EXPORT_RING) return false;
    const CFG* cfg = inst->block && inst->block->flowGraph ? inst->block->flowGraph : scIRContext(compiler)->IrCurrentCFG();
    if (!cfg || !(cfg->flags & CFG_VERTEX) || !Target::ExportMapEnabled(compiler)) return false;
    return Target::ExportMapHasKey(static_cast<uint32_t>(inst->ops[0].number), compiler);
}

void BundleSchedModel::CopyWithSelects(IRInst* inst, int32_t i) {
    const uint32_t selects = inst->Swizzle(i);
    IRInst* copy = InsertSourceCopy(inst, i);
    uint32_t mask = SC_MASK_NONE, reads = selects;
    for (int32_t c = 0; c < 4; ++c) {
        if (ByteOf(selects, c) >= 4) continue;
        mask = scWithByte(mask, static_cast<uint32_t>(c), 0);
        reads = scWithByte(reads, static_cast<uint32_t>(c), static_cast<uint32_t>(c));
    }
    copy->ops[0].select = mask;
    copy->Operand(1).select = selects;
    inst->SetSwizzle(i, reads);
}

bool BundleSchedModel::ConstantReadsFitAlone(IRInst* inst) {
    const bool asked = target->HasConstantPairRule() || inst->WrittenChannelCount() > 1 ||
                       scOpIssueClass(inst->Opcode(), scOpcodeTable(compiler)) != 0;
    if (!asked) return true;
    int32_t literalsUsed = 0, reads = 0;
    GroupLiteral lits[ALU_GROUP_LITERALS] = {};
    int32_t keys[ALU_GROUP_CONST_READS] = {}, channels[ALU_GROUP_CONST_READS] = {};
    uint8_t known[ALU_GROUP_CONST_READS + 1] = {};
    uint32_t values[ALU_GROUP_CONST_READS] = {};
    return scCollectConstantReadsFor(inst, &literalsUsed, lits, &reads, keys, channels, known, values, 0, compiler,
                                     target);
}

namespace {

// A copy of inst computing into a fresh temporary, with inst's sources, selects and destination
// channels, without readers or a previous value, clamped as `saturate` says; it goes right before
// inst.
IRInst* CloneIntoTemporaryBefore(IRInst* inst, CFG* cfg, decltype(IRInst::saturate) saturate, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    IRInst* copy = inst->Clone(compiler);
    // A clone starts without readers: the lists it copied are inst's.
    Arena* arena = ctx->IrPassArena();
    copy->users = cfg->KeepsUserLists() ? new (arena) GrowArray(arena, 2) : nullptr;
    copy->valueRecords = nullptr;
    copy->saturate = saturate;
    if (copy->TestFlag(IRF_PREVIOUS_VALUE)) {
        --copy->srcCount;
        copy->ClearFlag(IRF_PREVIOUS_VALUE);
    }
    copy->SetOperandRegNumber(0, ctx->IrNextTempNumber(), RK_R);
    copy->ops[0].select = inst->ops[0].select;
    copy->ClearFlag(IRF_FIXED_DEST);
    copy->ClearFlag(IRF_PHYSICAL_DEST);
    for (int32_t i = 1; i <= copy->srcCount; ++i) {
        IRInst* def = copy->SourceDef(i);
        copy->StoreSourceDef(i, nullptr, compiler);
        if (def) scRepointSource(copy, i, def, cfg, compiler);
    }
    inst->block->InsertBefore(inst, copy);
    return copy;
}

}  // namespace

void BundleSchedModel::ClampThroughMove(IRInst* inst) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = inst->block && inst->block->flowGraph ? inst->block->flowGraph : ctx->IrCurrentCFG();
    // The fetch itself, unclamped, into a temporary of its own: it keeps no previous value.
    IRInst* fetch = CloneIntoTemporaryBefore(inst, cfg, 0, compiler);
    // The instruction, rebuilt in place so that its readers keep reading it, clamps the fetch's
    // result into the destination.
    const bool hasPrevious = inst->TestFlag(IRF_PREVIOUS_VALUE);
    PreviousValue previous{};
    if (hasPrevious) inst->GetPreviousValue(&previous);
    for (int32_t i = 1; i <= inst->srcCount; ++i) scRepointSource(inst, i, nullptr, cfg, compiler);
    inst->ClearFlag(IRF_PREVIOUS_VALUE);
    inst->SetDescriptor(OP_MOV_V, compiler);
    inst->srcCount = 1;
    IROperand read{};
    read.number = fetch->ops[0].number;
    read.kind = RK_R;
    read.select = SC_SWIZZLE_IDENTITY;
    inst->SetOperand(1, read, compiler);
    scRepointSource(inst, 1, fetch, cfg, compiler);
    scClearSelectsOfMaskedChannels(inst);
    inst->saturate = 1;
    if (hasPrevious) inst->SetPreviousValueFrom(previous, true, compiler);
}

// A scalar result is one value, and earlier passes read it through any channel, written or not,
// as all four stand for that value. The unit computes it in the trans slot, which writes one
// channel: the highest the instruction writes (the encoder's last word for that slot). Every read
// of the result is pointed at that channel, unless a previous value fills the unwritten ones.
void BundleSchedModel::ReadScalarResultsFromTheirChannel(IRInst* inst) {
    const OpcodeTableView table = scOpcodeTable(compiler);
    const int32_t sources = inst->SourceCount();
    const int32_t last = inst->TestFlag(IRF_PREVIOUS_VALUE) ? inst->srcCount - 1 : sources;
    for (int32_t i = 1; i <= sources && i <= last; ++i) {
        const IRInst* def = inst->SourceDef(i);
        if (!def || !def->IsChannelwiseKind() || def->TestFlag(IRF_PREVIOUS_VALUE)) continue;
        if (!scOpIsScalar(def->Opcode(), table) || scOpHasMixedChannels(def->Opcode(), table)) continue;
        int32_t written = -1;
        for (int32_t c = 3; c >= 0 && written < 0; --c) {
            if (def->WritesChannel(c)) written = c;
        }
        if (written < 0) continue;
        for (int32_t c = 0; c < 4; ++c) {
            const uint32_t s = inst->SwizzleByte(i, c);
            if (s < 4 && s != static_cast<uint32_t>(written)) {
                inst->SetSwizzleByte(i, c, static_cast<uint8_t>(written));
            }
        }
    }
}

void BundleSchedModel::SpreadScalarResult(IRInst* inst) {
    const OpcodeTableView table = scOpcodeTable(compiler);
    if (!inst->IsLive() || !inst->IsChannelwiseKind() || inst->TestFlag(IRF_PREVIOUS_VALUE)) return;
    if (!scOpIsScalar(inst->Opcode(), table) || scOpHasMixedChannels(inst->Opcode(), table)) return;
    int32_t written = -1, channels = 0;
    for (int32_t c = 3; c >= 0; --c) {
        if (!inst->WritesChannel(c)) continue;
        ++channels;
        if (written < 0) written = c;
    }
    if (channels < 2) return;
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = inst->block && inst->block->flowGraph ? inst->block->flowGraph : ctx->IrCurrentCFG();
    // The scalar work itself, into a temporary of its own, with its sources and selects unchanged.
    IRInst* scalar = CloneIntoTemporaryBefore(inst, cfg, inst->saturate, compiler);
    // The instruction, rebuilt in place so that its readers keep reading it, moves the one written
    // channel into every channel it names.
    for (int32_t i = 1; i <= inst->srcCount; ++i) scRepointSource(inst, i, nullptr, cfg, compiler);
    inst->SetDescriptor(OP_MOV_V, compiler);
    inst->srcCount = 1;
    IROperand read{};
    read.number = scalar->ops[0].number;
    read.kind = RK_R;
    read.select = SC_SWIZZLE_IDENTITY;
    inst->SetOperand(1, read, compiler);
    for (int32_t c = 0; c < 4; ++c) inst->SetSwizzleByte(1, c, static_cast<uint8_t>(written));
    scRepointSource(inst, 1, scalar, cfg, compiler);
    scClearSelectsOfMaskedChannels(inst);
    inst->saturate = 0;
    inst->outputShift = 0;
}

bool BundleSchedModel::PrepareInstruction(IRInst* inst) {
    ReadScalarResultsFromTheirChannel(inst);
    bool copied = false;
    auto copy = [&](int32_t i) {
        InsertSourceCopy(inst, i);
        copied = true;
    };
    const int32_t kind = inst->Kind();
    const int32_t sources = inst->SourceCount();
    const bool exportKind = kind == OPK_EXPORT || kind == OPK_EXPORT_RING;
    if (exportKind && sources >= 1 && inst->SourceDef(1) && IsStreamedOut(inst)) {
        // The stream-out word writes the exported register as it is, without the export's selects:
        // the selects go into a copy, which also serves when the value is a constant.
        CopyWithSelects(inst, 1);
        copied = true;
    } else if (exportKind && sources >= 1 && inst->SourceDef(1) && scRegKindIsConstFile(SourceKind(inst, 1))) {
        copy(1);
    }
    if (kind != OPK_PROJECTION && kind != OPK_LOOP_INDEX) PrepareIndexedSources(inst, &copied);
    // A memory access takes its address (source 2) from channel x. A constant-file address read
    // through other selects reads x instead when that is the same value (a literal whose channel
    // byte x names holds what channel x holds); any other one reads a copy.
    if (kind >= OPK_STORE && kind <= OPK_LOAD_C && sources >= 2 && inst->SourceDef(2) &&
        scRegKindIsConstFile(SourceKind(inst, 2))) {
        const uint32_t swizzle = inst->Swizzle(2);
        bool onlyX = swizzle == 0 || swizzle == 0x04040400u;
        if (inst->Opcode() == OP_CB_LOAD) {
            onlyX = true;
            for (uint32_t c = 0; c < 4; ++c) onlyX = onlyX && (scByte(swizzle, c) == 0 || scByte(swizzle, c) == SC_SELECT_UNUSED);
        }
        if (!onlyX) {
            const IRInst* def = inst->SourceDef(2);
            const uint32_t read = scByte(swizzle, 0);
            const bool sameValue = def->Opcode() == OP_IR_LOAD_CONST && read < 4 && def->LiteralChannelDefined(0) &&
                                   def->LiteralChannelDefined(static_cast<int32_t>(read)) &&
                                   def->LiteralValue(static_cast<int32_t>(read)) == def->LiteralValue(0);
            if (sameValue) {
                inst->SetSwizzle(2, 0);
            } else {
                copy(2);
            }
        }
    }
    if (inst->Opcode() == OP_STORE && sources >= 1 && inst->SourceDef(1) && inst->Swizzle(1) != SC_SWIZZLE_IDENTITY) {
        // The store writes the data register as it is: its selects go into the copy.
        CopyWithSelects(inst, 1);
        copied = true;
    }
    if (sources > 2 || IsFetchLike(kind)) {
        const bool fetch = IsFetchLike(kind);
        for (int32_t i = 1; i <= sources; ++i) {
            if (!inst->SourceDef(i)) continue;
            if (fetch) {
                const bool storeData = i == 2 && (kind == OPK_STORE || kind == OPK_STORE_B);
                const bool constant = scRegKindIsConstFile(SourceKind(inst, i)) && !storeData &&
                                      !IsInlineFetchLiteral(inst, i);
                if (inst->SourceHasModifier(i) || constant) copy(i);
            } else if (inst->SourceAbs(i)) {
                copy(i);  // three-source encodings carry no ABS
            }
        }
    }
    // An index register is loaded from a general register, not from another index read.
    if (inst->IsIndexProjection() && sources >= 1) {
        const IRInst* def = inst->SourceDef(1);
        if (def && def->IsIndexProjection()) copy(1);
    }
    // These fetches take their address from a general register, not from the thread-block index.
    if ((kind == OPK_VERTEX_FETCH || kind == OPK_LOAD_C || kind == OPK_DS_LOAD || kind == OPK_DS_STORE) &&
        sources >= 1) {
        const IRInst* def = inst->SourceDef(1);
        if (def && def->DestKind() == RK_TBI) copy(1);
    }
    if (inst->saturate && inst->IsMemoryOrDerivative() && inst->WritesGpr()) {
        ClampThroughMove(inst);
        return true;
    }
    if (!inst->IsChannelwiseKind()) {
        for (int32_t i = 1; i <= sources; ++i) {
            const IRInst* def = inst->SourceDef(i);
            if (def && (def->DestKind() == RK_SR || def->DestKind() == RK_SBI)) copy(i);
        }
    }
    if (inst->TestFlag(IRF_PREVIOUS_VALUE) && inst->DestKind() != RK_SR) {
        const IRInst* prev = inst->PreviousValueDef();
        if (prev && (prev->DestKind() == RK_SR || prev->DestKind() == RK_SBI)) copy(inst->srcCount);
    }
    if (inst->IsChannelwiseKind() && !ConstantReadsFitAlone(inst)) {
        // Constants one instruction alone cannot read: a whole-vector or single-channel instruction
        // reads its first constant through a copy; a wider one on a unit with the constant pair
        // rule keeps two constant sources.
        const bool wide = inst->WrittenChannelCount() > 1 && scOpIssueClass(inst->Opcode(), scOpcodeTable(compiler)) != 3;
        int32_t constants = 0;
        for (int32_t i = 1; i <= sources; ++i) {
            if (!inst->SourceDef(i) || !scRegKindIsConstFile(SourceKind(inst, i))) continue;
            ++constants;
            if (!wide) {
                copy(i);
                break;
            }
            if (target->HasConstantPairRule() && constants > 2) copy(i);
        }
    }
    if (inst->IsChannelwiseKind() && sources > 2 && scOpIsScalar(inst->Opcode(), scOpcodeTable(compiler))) {
        int32_t constants = 0;
        for (int32_t i = 1; i <= sources; ++i) {
            if (!inst->SourceDef(i) || !scRegKindIsConstFile(SourceKind(inst, i))) continue;
            if (++constants > 2) copy(i);
        }
    }
    return copied;
}
