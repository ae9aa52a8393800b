// Dot-product splitting of the unified units' group model: how many steps a dot product can still
// lose a product in, and the multiply (or multiply-add) that takes one product into a free channel
// of the group being filled.
//
// An eight-source dot product keeps product j in sources 2j + 1 and 2j + 2, read through swizzle
// byte j. A product whose second factor is the literal 0.0 adds nothing; one whose second factor is
// 1.0 is the sum the earlier splits left there, and becomes the addend of the next piece.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/target/bundle_sched_model.h"
#include "sc/target/sched_graph.h"
#include "sc/target/scheduler.h"

namespace {

constexpr uint32_t kFloatOne = 0x3F800000;

// Whether the second factor of product j (source 2j + 2) is a literal holding `bits` in the
// channel the product reads.
bool FactorIs(const IRInst* dot, int32_t j, uint32_t bits) {
    const int32_t i = 2 * j + 2;
    const IRInst* def = dot->SourceDef(i);
    if (!def || !def->IsLiteralLoad()) return false;
    const uint32_t sel = dot->SwizzleByte(i, j);
    return sel < 4 && (def->LiteralPresentBits() & (1u << sel)) && def->LiteralValue(static_cast<int32_t>(sel)) == bits;
}

// Whether product j is its first factor times 1.0 as read: the literal 1.0 without NEG (ABS leaves
// it 1.0). A negated 1.0 negates the product, which is then no sum to add on.
bool FactorIsOne(const IRInst* dot, int32_t j) { return FactorIs(dot, j, kFloatOne) && !dot->SourceNeg(2 * j + 2); }

// Product j of an eight-source dot product that still counts: the last whose factor is not 0.0.
int32_t LastProduct(const IRInst* dot) {
    for (int32_t j = 3; j >= 0; --j) {
        if (!FactorIs(dot, j, 0)) return j;
    }
    return -1;
}

bool IsEightSource(int32_t op) { return op == OP_DOT4_8S || op == OP_DOT4IEEE_8S; }

// Source `to` of piece reads source `from` of dot through select byte q (the byte product j
// used), with its modifiers; no use is counted yet.
void ReadProductSource(IRInst* piece, int32_t to, const IRInst* dot, int32_t from, int32_t j, int32_t q,
                       Compiler* compiler) {
    IROperand op = dot->Operand(from);
    const uint32_t sel = dot->SwizzleByte(from, j);
    op.select = (0x04040404u & ~(0xFFu << (8 * q))) | (sel << (8 * q));
    piece->SetOperand(to, op, compiler);
}

}  // namespace

int32_t BundleSchedModel::SplitClass(SchedNode* node) {
    const IRInst* inst = node->instruction;
    const int32_t op = inst->Opcode();
    if (op != OP_IR_PHI_NODE && (inst->SourceAbs(1) || inst->SourceAbs(2))) return 0;
    switch (op) {
    case OP_DOT3_V: case OP_IR_DP3ADD: return 2;
    case OP_DOT4_V: return 3;
    case OP_DOT2ADD_V: return inst->SourceAbs(3) ? 0 : 1;
    default: break;
    }
    if (!IsEightSource(op)) return 0;
    const int32_t last = LastProduct(inst);
    if (last < 0) return 0;
    // Product last + 1 (counted from one): one step fewer when it holds an earlier split's sum.
    return FactorIsOne(inst, last) ? last - 1 : last;
}

IRInst* BundleSchedModel::MakeSplitPiece(SchedNode* node, int32_t* product, int32_t* channel) {
    IRInst* dot = node->instruction;
    const int32_t op = dot->Opcode();
    if (!IsEightSource(op)) return nullptr;
    const bool ieee = op == OP_DOT4IEEE_8S;
    int32_t last = LastProduct(dot);
    if (last < 1) return nullptr;
    const bool addend = FactorIsOne(dot, last);
    IRInst* piece = IRInst::New(addend ? (ieee ? OP_MULADD_IEEE : OP_MULADD_V) : (ieee ? OP_MUL_IEEE : OP_MUL_V), compiler);
    piece->SetOperandRegNumber(0, piece->id, RK_R);
    const int32_t top = addend ? last - 1 : last;
    const int32_t bottom = ieee ? top : 0;
    for (int32_t q = 0; q < 4; ++q) {
        piece->ops[0].select = 0x01010101u & ~(1u << (8 * q));
        for (int32_t j = top; j >= bottom; --j) {
            ReadProductSource(piece, 1, dot, 2 * j + 1, j, q, compiler);
            ReadProductSource(piece, 2, dot, 2 * j + 2, j, q, compiler);
            if (addend) ReadProductSource(piece, 3, dot, 2 * last + 1, last, q, compiler);
            if (!CanJoinGroup(piece)) continue;
            // The piece's reads count from now on.
            CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
            for (int32_t i = 1; i <= piece->srcCount; ++i) {
                IRInst* def = piece->SourceDef(i);
                piece->StoreSourceDef(i, nullptr, compiler);
                scRepointSource(piece, i, def, cfg, compiler);
            }
            *product = j;
            *channel = q;
            return piece;
        }
    }
    return nullptr;
}

// ---- placing either-half instructions ----

namespace {

constexpr uint32_t kFlagNoSplit = 13;  // 0x2000

// Whether the result may move to another channel: its readers follow a swizzle change (the
// either-half test), none of them is an export, and the opcode computes channel by channel or
// replicates a scalar.
bool MayMove(const SchedNode* node, Compiler* compiler) {
    const IRInst* inst = node->instruction;
    const OpcodeTableView table = scOpcodeTable(compiler);
    if (inst->TestFlag(IRF_PREVIOUS_VALUE) || scOpHasMixedChannels(inst->Opcode(), table)) return false;
    if (!scOpIsComponentWise(inst->Opcode(), table) && !scOpIsScalar(inst->Opcode(), table)) return false;
    for (uint32_t k = 0; node->successors && k < node->successors->Count(); ++k) {
        const SchedEdge* e = node->successors->PtrAt<SchedEdge>(k);
        const int32_t kind = e->to->instruction->Kind();
        if (kind == OPK_EXPORT || kind == OPK_EXPORT_RING) return false;
    }
    return true;
}

}  // namespace

void BundleSchedModel::RestrictForDotConsumers(SchedNode* node, uint8_t allowed[4]) {
    for (uint32_t k = 0; node->successors && k < node->successors->Count(); ++k) {
        const SchedEdge* e = node->successors->PtrAt<SchedEdge>(k);
        if (e->kind != SCHED_EDGE_DATA) continue;
        const IRInst* dot = e->to->instruction;
        if (!IsEightSource(dot->Opcode())) continue;
        int32_t reads[4] = {};
        for (int32_t j = 1; j <= 8 && j <= dot->srcCount; ++j) {
            const IRInst* def = dot->SourceDef(j);
            if (def && scRegKindIsConstFile(def->DestKind())) continue;
            const uint32_t sel = dot->SwizzleByte(j, (j - 1) / 2);
            if (sel < 4) ++reads[sel];
        }
        for (int32_t c = 0; c < 4; ++c) {
            if (reads[c] > 2) allowed[c] = 0;
        }
    }
}

int32_t BundleSchedModel::FindPosition(IRInst* inst, const uint8_t allowed[4]) {
    int32_t home = -1;
    for (int32_t c = 0; c < 4 && home < 0; ++c) {
        if (inst->WritesChannel(c)) home = c;
    }
    auto tryAt = [&](int32_t p) {
        group[p] = inst;
        const bool ok = CheckGroup(inst, true);
        group[p] = nullptr;
        return ok;
    };
    int32_t tried = -1;
    if (home >= 0 && !group[home]) {
        tried = home;
    } else {
        for (int32_t p = 0; p < 4 && tried < 0; ++p) {
            if (!group[p] && allowed[p]) tried = p;
        }
    }
    if (tried >= 0 && tryAt(tried)) return tried;
    // Else t, keeping its channel.
    if (home < 0 || group[POS_T] || !CanMoveToScalar(inst)) return -1;
    group[POS_T] = inst;
    const bool ok = CheckGroup(inst, true);
    group[POS_T] = nullptr;
    if (!ok) return -1;
    inst->SetFlag(IRF_IN_T);
    return home;
}

SchedNode* BundleSchedModel::PlaceEitherHalf(SchedNode* node) {
    IRInst* inst = node->instruction;
    if (!CheckIndexing(inst)) return nullptr;
    uint8_t allowed[4];
    for (int32_t c = 0; c < 4; ++c) allowed[c] = ((inst->liveChannels >> (8 * c)) & 0xFFu) == 0 ? 1 : 0;
    if (!scIRContext(compiler)->IrIsOptionOn(47) || inst->TestFlag(kFlagNoSplit)) RestrictForDotConsumers(node, allowed);
    if (inst->WrittenChannelCount() > 1) {
        if (CanJoinGroup(inst) && !inst->TestFlag(IRF_IN_T)) return node;
        return SplitOffChannel(node);
    }
    int32_t home = -1;
    for (int32_t c = 0; c < 4 && home < 0; ++c) {
        if (inst->WritesChannel(c)) home = c;
    }
    if (home < 0) return nullptr;
    const bool movable = MayMove(node, compiler);
    uint8_t own[4] = {};
    own[home] = 1;
    const int32_t p = FindPosition(inst, movable ? allowed : own);
    if (p < 0) return nullptr;
    if (p != home) MoveResultChannel(node, p);
    return node;
}

IRInst* BundleSchedModel::ChannelPiece(IRInst* inst, IRInst* clone, int32_t j) {
    if (!clone) {
        clone = inst->Clone(compiler);
        // Its reads are not counted until it is kept, and it has readers of its own.
        clone->users = nullptr;
        clone->valueRecords = nullptr;
    }
    for (int32_t i = 1; i <= inst->srcCount; ++i) clone->SetSwizzle(i, inst->Swizzle(i));
    clone->ops[0].select = SC_MASK_NONE & ~(0xFFu << (8 * j));
    clone->ClearFlag(IRF_IN_T);
    scClearSelectsOfMaskedChannels(clone);
    return clone;
}

void BundleSchedModel::KeepChannelPiece(IRInst* inst, IRInst* piece, int32_t j) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = inst->block && inst->block->flowGraph ? inst->block->flowGraph : ctx->IrCurrentCFG();
    Arena* arena = ctx->IrPassArena();
    piece->users = cfg->KeepsUserLists() ? new (arena) GrowArray(arena, 2) : nullptr;
    for (int32_t i = 1; i <= piece->srcCount; ++i) {
        IRInst* def = piece->SourceDef(i);
        piece->StoreSourceDef(i, nullptr, compiler);
        if (def) scRepointSource(piece, i, def, cfg, compiler);
    }
    if (!inst->TestFlag(IRF_PHYSICAL_DEST)) piece->SetOperandRegNumber(0, ctx->IrNextTempNumber(), inst->DestKind());
    piece->liveChannels = inst->liveChannels & (0xFFu << (8 * j));
}

SchedNode* BundleSchedModel::SplitOffChannel(SchedNode* node) {
    IRInst* inst = node->instruction;
    // A piece computes its channel alone only when each result channel comes from the same channel
    // of the sources.
    if (!scheduler || !scOpIsComponentWise(inst->Opcode(), scOpcodeTable(compiler))) return nullptr;
    IRInst* clone = nullptr;
    for (int32_t j = 3; j >= 0; --j) {
        if (!inst->WritesChannel(j)) continue;
        clone = ChannelPiece(inst, clone, j);
        // The piece stays in its channel: the instruction reads the channel back from there.
        uint8_t own[4] = {};
        own[j] = 1;
        if (FindPosition(clone, own) < 0) continue;
        KeepChannelPiece(inst, clone, j);
        SchedNode* piece = scheduler->NewNode(clone, node, node->earliestCycle);
        clone->visitMark = piece->arrayIndex;
        scheduler->MovePieceChannel(node, piece, j);
        return piece;
    }
    return nullptr;
}
