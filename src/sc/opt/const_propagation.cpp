// Constant propagation of the loop group: unrolling turned loop counters into literals, and what
// reads them now folds. Runs on SSA form without user lists (use counts kept by hand); every
// instruction is visited once in block order, so a fold feeds the instructions after it.
// Folded results become a MOV_V of a new literal (the compiler keeps folded values as literals).
#include "sc/opt/const_propagation.h"

#include <cmath>
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/literal_pool.h"
#include "sc/cfg/register_groups.h"
#include "sc/ir/vreg.h"
#include "sc/opt/const_fold.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t SIGN = 0x80000000u;
constexpr uint32_t F_ONE = 0x3f800000u;

CFG* CfgOf(Compiler* compiler) { return scIRContext(compiler)->IrCurrentCFG(); }

bool IsNan(uint32_t bits) { return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu) != 0; }

float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint32_t AsBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

bool Predicated(const IRInst* i) { return i->predicateCondition != 0 || i->TestFlag(IRF_PREDICATED); }

bool IsMemoryOperation(const IRInst* i) {
    const int32_t k = i->Kind();
    return (k >= OPK_STORE && k <= OPK_LOAD_C) || scIsExportRing(i);
}

// A move whose result is its source: no output modifier, no predicate, not fixed, component-wise.
bool IsPlainMove(const IRInst* m, OpcodeTableView table) {
    return m->Kind() == OPK_MOVE && !m->HasOutputModifier() && !Predicated(m) && !m->TestFlag(IRF_FIXED_DEST) &&
           m->SourceDef(1) && !scOpIsScalar(m->Opcode(), table);
}

// Source i of inst reads def instead; use counts follow (user lists too when kept).
void Repoint(IRInst* inst, int32_t i, IRInst* def, CFG* cfg) {
    const bool track = cfg->KeepsUserLists();
    IRInst* old = inst->SourceDef(i);
    if (!track && old && !old->IsUnused(cfg->useEpoch)) --old->useCount;
    inst->SetSourceDef(i, def, track, cfg->compiler);
    if (!track && def) def->AddUse(cfg->useEpoch);
}

// Source i gives up its definition's use (and its user-list entry when the lists are kept).
void ReleaseUse(IRInst* inst, int32_t i, CFG* cfg) {
    IRInst* old = inst->SourceDef(i);
    if (!old) return;
    if (cfg->KeepsUserLists()) inst->SetSourceDef(i, nullptr, true, cfg->compiler);
    else if (!old->IsUnused(cfg->useEpoch)) --old->useCount;
}

// The folded-constant fields: the literal channels of an instruction that is no literal load, as
// the fold left them when the compiler keeps folded values in place. A mark word tells them from
// whatever else the payload holds; each run starts afresh, so no later rewrite of an instruction
// leaves a stale value to be read.
constexpr uint32_t FOLDED_MARK = 0x80000000u;

bool FoldsToLiterals(Compiler* compiler) { return scIRContext(compiler)->IrFoldsToLiterals(); }

// What the fold of component-wise instructions takes: kills, conditions and local-memory access do
// something besides their result, which would go with it.
bool KeptForEffect(int32_t kind) {
    return kind == OPK_SCALAR_KILL || kind == OPK_CMP1D || kind == OPK_KILL || (kind >= OPK_LDS_READ && kind <= OPK_LDS_CMP_XCHG);
}

bool Foldable(const IRInst* inst) {
    return inst->IsChannelwiseKind() && !KeptForEffect(inst->Kind()) && inst->WritesGpr() && !inst->HasSpecialDestChannel() &&
           !inst->indexInstr && inst->OperandIndexingCode(0) == 0;
}

bool HasFoldedFields(const IRInst* inst) {
    return !inst->IsLiteralLoad() && (inst->payload[PW_LIT_PRESENT] & FOLDED_MARK) && Foldable(inst);
}

void StoreFoldedFields(IRInst* inst, const LiteralChannel values[4]) {
    inst->payload[PW_LIT_PRESENT] = FOLDED_MARK;
    for (int32_t c = 0; c < 4; ++c) {
        if (inst->WritesChannel(c)) inst->SetLiteralChannel(c, values[c].type, values[c].value);
    }
}

void ForgetFoldedFields(CFG* cfg) {
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            if (HasFoldedFields(i)) i->payload[PW_LIT_PRESENT] = 0;
        }
    }
}

// Applies a source's ABS, then NEG, to a value as the sign bit; false for a NaN they would touch.
bool ApplySourceModifiers(bool neg, bool abs, LiteralChannel* v) {
    if (!neg && !abs) return true;
    if (v->type != SC_LIT_FLOAT || IsNan(v->value)) return false;
    if (abs) v->value &= ~SIGN;
    if (neg) v->value ^= SIGN;
    return true;
}

// The constant of channel ch of def.
bool ConstantChannel(IRInst* def, int32_t ch, LiteralChannel* out, Compiler* compiler) {
    if (!def || ch < 0 || ch > 3) return false;
    if (def->IsLiteralLoad()) {
        if (!def->LiteralChannelDefined(ch)) return false;
        *out = {def->LiteralType(ch), def->LiteralValue(ch)};
        return true;
    }
    if (def->Kind() != OPK_MOVE && HasFoldedFields(def) && !FoldsToLiterals(compiler)) {
        if (!(def->LiteralPresentBits() >> ch & 1u)) return false;
        *out = {def->LiteralType(ch), def->LiteralValue(ch)};
        return true;
    }
    if (def->Kind() != OPK_MOVE || !def->WritesChannel(ch) || def->HasOutputModifier() || Predicated(def)) return false;
    if (scOpIsScalar(def->Opcode(), scIRContext(compiler)->IrOpcodeTable())) return false;
    scForwardMoveSource(def, 1, compiler);
    IRInst* src = def->SourceDef(1);
    const int32_t sel = def->SwizzleByte(1, ch);
    if (!src || !src->IsLiteralLoad() || sel > 3 || !src->LiteralChannelDefined(sel)) return false;
    *out = {src->LiteralType(sel), src->LiteralValue(sel)};
    return ApplySourceModifiers(def->SourceNeg(1), def->SourceAbs(1), out);
}

// inst becomes a MOV_V of the literal, read in the written channels in place; sources 1..released
// give up their uses, a previous value stays, output modifiers are taken as applied.
void BecomeLiteralMove(IRInst* inst, int32_t released, const LiteralChannel values[4], CFG* cfg) {
    for (int32_t i = 1; i <= released; ++i) ReleaseUse(inst, i, cfg);
    inst->ChangeOpcode(OP_MOV_V, cfg->compiler);
    inst->saturate = 0;
    inst->outputShift = 0;
    inst->ResetOperand(1);
    uint32_t swizzle = SC_SWIZZLE_NONE;
    for (int32_t c = 0; c < 4; ++c) {
        if (inst->WritesChannel(c)) swizzle = scWithByte(swizzle, static_cast<uint32_t>(c), static_cast<uint32_t>(c));
    }
    inst->SetSwizzle(1, swizzle);
    inst->SetSourceLiteral(cfg, 1, values);
}

// The word an instruction reads of source i for result channel c: a scalar opcode reads source 1 at
// its w select, source 2 at x and source 3 at y, for every channel.
int32_t ReadSelect(const IRInst* inst, int32_t i, int32_t c, bool scalar) {
    static const int32_t SCALAR_AT[4] = {0, 3, 0, 1};
    return inst->SwizzleByte(i, scalar ? SCALAR_AT[i < 4 ? i : 0] : c);
}

// Evaluates a component-wise instruction whose sources are all constant; true when it became a
// move of a literal, or, when the compiler keeps folded values in place, recorded the results in its
// folded-constant fields.
bool FoldChannelwise(IRInst* inst, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    const OpcodeTableView table = ctx->IrOpcodeTable();
    const int32_t op = inst->Opcode();
    const bool literals = FoldsToLiterals(compiler);
    if (!Foldable(inst)) return false;
    const int32_t n = inst->SourceCount();
    if (n < 1 || n > 3) return false;
    for (int32_t i = 1; i <= n; ++i) scForwardMoveSource(inst, i, compiler);
    // A move stays a move: its source is a literal already when it folds.
    if (inst->Kind() == OPK_MOVE && literals) return false;
    const bool scalar = scOpIsScalar(op, table);
    const bool intResult = scOpHasFlags(op, OPF_INTEGER | OPF_INT_RESULT, table);
    if (intResult && inst->HasOutputModifier()) return false;
    LiteralChannel result[4] = {};
    int32_t first = -1;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        if (scalar && first >= 0) {
            result[c] = result[first];
            continue;
        }
        uint32_t values[4] = {0, 0, 0, 0};
        for (int32_t i = 1; i <= n; ++i) {
            LiteralChannel v;
            if (!ConstantChannel(inst->SourceDef(i), ReadSelect(inst, i, c, scalar), &v, compiler)) return false;
            if (!ApplySourceModifiers(inst->SourceNeg(i), inst->SourceAbs(i), &v)) return false;
            values[i] = v.value;
        }
        uint32_t word = SC_VALUE_UNKNOWN;
        if (!inst->desc->FoldScalar(&word, values, compiler) || word == SC_VALUE_UNKNOWN) return false;
        if (!intResult) {
            if (IsNan(word)) return false;
            if (inst->outputShift != 0) {
                word = AsBits(static_cast<float>(std::ldexp(static_cast<double>(AsFloat(word)), inst->outputShift)));
            }
            if (inst->saturate) {
                const float f = AsFloat(word);
                if (f < 0.0f) word = 0;
                if (f > 1.0f) word = F_ONE;
            }
        }
        result[c] = {intResult ? static_cast<uint32_t>(SC_LIT_INT) : static_cast<uint32_t>(SC_LIT_FLOAT), word};
        if (first < 0) first = c;
    }
    if (first < 0) return false;
    if (!literals) {
        StoreFoldedFields(inst, result);
        return true;
    }
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) result[c] = result[first];
    }
    BecomeLiteralMove(inst, n, result, cfg);
    return true;
}

// CNDE_INT, CNDGT_INT, CNDGE_INT whose condition is one integer literal: a move of the operand it
// chooses.
bool FoldIntegerSelect(IRInst* inst, CFG* cfg) {
    const int32_t op = inst->Opcode();
    if (op != OP_CNDE_INT && op != OP_CNDGT_INT && op != OP_CNDGE_INT) return false;
    scForwardMoveSource(inst, 1, cfg->compiler);
    uint32_t type = 0, value = 0;
    if (inst->SourceHasModifier(1) || !inst->SourceScalarLiteral(1, inst->Operand(0).select, &type, &value) ||
        type != SC_LIT_INT) {
        return false;
    }
    const int32_t v = static_cast<int32_t>(value);
    const bool second = (op == OP_CNDGT_INT && v >= 1) || (op == OP_CNDGE_INT && v >= 0) || (op == OP_CNDE_INT && v == 0);
    const int32_t chosen = second ? 2 : 3;
    ReleaseUse(inst, 1, cfg);
    ReleaseUse(inst, second ? 3 : 2, cfg);
    // The chosen operand's use (and user entry) moves with it to source 1.
    inst->CopyOperandFrom(1, *inst, chosen);
    inst->ChangeOpcode(OP_MOV_V, cfg->compiler);
    return true;
}

// An immediate-constant load at a literal index: a MOV_V of the table's element (zeros outside the
// table). A float index is floored (a NaN is not an index).
bool FoldImmediateConstantLoad(IRInst* inst, CFG* cfg) {
    if (inst->Opcode() != OP_IMMED_CONST_LOAD || inst->PreviousValueDef()) return false;
    scForwardMoveSource(inst, 1, cfg->compiler);
    IRInst* index = inst->SourceDef(1);
    const int32_t sel = scReplicatedSelect(inst->Swizzle(1));
    if (!index || !index->IsLiteralLoad() || inst->SourceHasModifier(1) || sel < 0 || sel > 3 ||
        !index->LiteralChannelDefined(sel)) {
        return false;
    }
    const uint32_t bits = index->LiteralValue(sel);
    int64_t m;
    if (index->LiteralType(sel) == SC_LIT_INT) {
        m = static_cast<int32_t>(bits);
    } else if (index->LiteralType(sel) == SC_LIT_FLOAT && !IsNan(bits)) {
        const double f = std::floor(static_cast<double>(AsFloat(bits)));
        // Past the table either way; kept in range of the arithmetic below.
        m = f < -1.0 ? -1 : f > 4294967296.0 ? int64_t{4294967296} : static_cast<int64_t>(f);
    } else {
        return false;
    }
    const uint32_t* words = static_cast<const uint32_t*>(cfg->immConstData);
    LiteralChannel element[4];
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t fetchSel = scByte(inst->payload[PW_FETCH_SWIZZLE], static_cast<uint32_t>(c));
        if (inst->WritesChannel(c) && fetchSel > 3) return false;
        const int64_t w = 4 * m + (fetchSel > 3 ? 0 : fetchSel);
        const bool inside = words && m >= 0 && w < static_cast<int64_t>(cfg->immConstWords);
        element[c] = {SC_LIT_INT, inside ? words[cfg->immConstOffset + static_cast<uint32_t>(w)] : 0u};
    }
    // The table operand goes with the index: a move reads the literal alone.
    BecomeLiteralMove(inst, inst->srcCount, element, cfg);
    inst->srcCount = 1;
    return true;
}

// The one address channel a memory operation reads through source 2, as a uniform constant.
bool ConstantAddress(IRInst* inst, LiteralChannel* out, Compiler* compiler) {
    const uint32_t swizzle = inst->Swizzle(2);
    if (scReplicatedSelect(swizzle) < 0 || inst->SourceHasModifier(2)) return false;
    return scUniformConstant(scSwizzleReadMask(swizzle), inst->SourceDef(2), out, compiler);
}

bool SameConstant(const LiteralChannel& a, const LiteralChannel& b) { return a.value == b.value; }

// A channel set (bit c for channel c) of a write mask.
uint32_t WrittenBits(const IRInst* inst) {
    uint32_t bits = 0;
    for (int32_t c = 0; c < 4; ++c) bits |= inst->WritesChannel(c) ? 1u << c : 0u;
    return bits;
}

uint32_t MaskOf(uint32_t bits) {
    uint32_t mask = SC_MASK_NONE;
    for (int32_t c = 0; c < 4; ++c) {
        if (bits >> c & 1u) mask = scWithByte(mask, static_cast<uint32_t>(c), 0);
    }
    return mask;
}

// A constant-buffer load whose address is a constant reached through moves reads it as an integer
// literal.
bool FoldConstantBufferAddress(IRInst* load, CFG* cfg) {
    if (load->Opcode() != OP_CB_LOAD || Predicated(load) || load->PreviousValueDef() || load->srcCount < 2) return false;
    IRInst* address = load->SourceDef(2);
    if (!address || address->IsLiteralLoad()) return false;
    LiteralChannel at;
    if (!ConstantAddress(load, &at, cfg->compiler)) return false;
    ReleaseUse(load, 2, cfg);
    load->SetSourceIntLiteral(cfg, 2, at.value, at.value, at.value, at.value);
    return true;
}

// A load at a constant address whose channels the stores before it on its chain wrote at that
// address (stores at other constant addresses passed over): a move of the latest store's value,
// over moves of the earlier ones for the channels it does not write. Anything else on the way
// (a store at an unknown address, the chain's start) leaves the load.
bool ResolveLoadFromStores(IRInst* load, CFG* cfg) {
    if (load->Kind() != OPK_LOAD || load->Opcode() == OP_CB_LOAD || Predicated(load) || load->PreviousValueDef()) {
        return false;
    }
    Compiler* compiler = cfg->compiler;
    LiteralChannel at;
    if (!ConstantAddress(load, &at, compiler)) return false;
    constexpr int32_t kMostStores = 4;  // each supplies at least one channel
    IRInst* stores[kMostStores];
    uint32_t supplies[kMostStores];
    int32_t count = 0;
    uint32_t needed = WrittenBits(load);
    for (IRInst* m = load->SourceDef(1); needed != 0;) {
        if (!m || !m->IsStoreKind() || Predicated(m)) return false;
        LiteralChannel where;
        if (!ConstantAddress(m, &where, compiler)) return false;
        if (SameConstant(where, at) && (WrittenBits(m) & needed) != 0) {
            stores[count] = m;
            supplies[count++] = WrittenBits(m) & needed;
            needed &= ~WrittenBits(m);
        }
        m = m->srcCount >= 3 ? m->SourceDef(3) : nullptr;  // the chain's first store reads no memory
    }
    if (count == 0) return false;
    // Move writes the channels of bits from the store's value, over the previous move when given.
    const bool track = cfg->KeepsUserLists();
    auto readStore = [&](IRInst* move, const IRInst* store, uint32_t bits, IRInst* previous) {
        move->ops[0].select = MaskOf(bits);
        move->CopyOperandFrom(1, *store, 1);
        move->StoreSourceDef(1, nullptr, compiler);
        move->SetSourceDef(1, store->SourceDef(1), track, compiler);
        if (!track) store->SourceDef(1)->AddUse(cfg->useEpoch);
        if (!previous) return;
        move->SetPreviousValue(previous, track, compiler);
        move->SetSwizzle(move->srcCount, SC_SWIZZLE_IDENTITY);
        if (!track) previous->AddUse(cfg->useEpoch);
    };
    // The earliest store's move first; each later one reads the one before as its previous value.
    IRInst* previous = nullptr;
    for (int32_t k = count - 1; k >= 1; --k) {
        IRInst* move = IRInst::New(OP_MOV_V, compiler);
        move->SetOperandRegNumber(0, move->id, RK_R);
        readStore(move, stores[k], supplies[k], previous);
        load->block->InsertBefore(load, move);
        previous = move;
    }
    ReleaseUse(load, 1, cfg);
    ReleaseUse(load, 2, cfg);
    load->ChangeOpcode(OP_MOV_V, compiler);
    load->srcCount = 1;
    readStore(load, stores[0], supplies[0], previous);
    return true;
}

// The register an index projection names for the index value v: the bits of an integer when the
// projection says so (its second payload byte), else the float rounded down, or to nearest (its
// first payload byte); plus its relative base and the relatively addressed range of its kind's
// indexing code. False for a value that names no register.
bool IndexedRegister(const IRInst* projection, const LiteralChannel& v, CFG* cfg, int32_t* out) {
    const bool integer = ((projection->payload[0] >> 8) & 0xFFu) != 0;
    const bool nearest = (projection->payload[0] & 0xFFu) != 0;
    int64_t n;
    if (integer) {
        n = static_cast<int32_t>(v.value);
    } else {
        if (IsNan(v.value)) return false;
        const double r = std::floor(static_cast<double>(AsFloat(v.value)) + (nearest ? 0.5 : 0.0));
        if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
        n = static_cast<int64_t>(r);
    }
    const int32_t code = static_cast<int32_t>(scRegKindIndexingCode(projection->DestKind()));
    n += (projection->indexBase < 0 ? 0 : projection->indexBase) + cfg->IndexedRangeSize(code);
    if (n < 0 || n > 0x7fffffff) return false;
    *out = static_cast<int32_t>(n);
    return true;
}

// The constant index a projection reads from its source 1, when it is one value.
bool ConstantIndex(IRInst* projection, LiteralChannel* v, Compiler* compiler) {
    IRInst* index = projection->SourceDef(1);
    if (!index || index->PreviousValueDef() || projection->SourceHasModifier(1)) return false;
    return scUniformConstant(scSwizzleReadMask(projection->Swizzle(1)), index, v, compiler);
}

// A move through an output index (an ORI write) whose index is now a literal writes the register the
// index names directly, as a fixed physical write; reads through a projection of the same index
// reach the same register.
bool FixOutputIndex(IRInst* inst, CFG* cfg) {
    if (inst->Kind() != OPK_MOVE || inst->DestKind() != RK_ORI || inst->srcCount < 2) return false;
    IRInst* x = inst->SourceDef(2);
    if (!x || !x->IsIndexProjection()) return false;
    IRInst* m = x->SourceDef(1);
    if (!m || m->Kind() != OPK_MOVE || !m->SourceDef(1) || !m->SourceDef(1)->IsLiteralLoad() ||
        !m->SourceDef(1)->LiteralChannelDefined(0)) {
        return false;
    }
    LiteralChannel v;
    int32_t n;
    if (!ConstantIndex(x, &v, cfg->compiler) || !IndexedRegister(x, v, cfg, &n)) return false;
    inst->SetOperandRegNumber(0, n, RK_R);
    inst->SetFlag(IRF_PHYSICAL_DEST);
    scRemoveOperandOf(inst, x, cfg);
    inst->SetFlag(IRF_KEPT);
    return true;
}

// The channels (bit c) of source i that inst reads for the channels it writes.
uint32_t NeededChannels(const IRInst* inst, int32_t i) {
    uint32_t bits = 0;
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t sel = scByte(inst->Swizzle(i), static_cast<uint32_t>(c));
        if (inst->WritesChannel(c) && sel <= 3) bits |= 1u << sel;
    }
    return bits;
}

// Source i reads def, with the selects of the channels inst does not write cleared; the index
// projection it read gives up the use.
void ReadWriter(IRInst* inst, int32_t i, IRInst* def, CFG* cfg) {
    Repoint(inst, i, def, cfg);
    uint32_t swizzle = inst->Swizzle(i);
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) swizzle = scWithByte(swizzle, static_cast<uint32_t>(c), SC_SELECT_UNUSED);
    }
    inst->SetSwizzle(i, swizzle);
}

// The instruction of block b before from (from null: b's last) writing register n in a channel of
// `needed`: of kind C for a constant, else of kind P or a fixed physical R, where a writer of
// register 0 met on the way becomes *fallback when none is known yet.
bool InFile(const IRInst* w, bool constant) {
    if (!w->IsLive() || w->destCount == 0) return false;
    const int32_t kind = w->DestKind();
    return constant ? kind == RK_C : kind == RK_PHYSICAL || (kind == RK_R && w->TestFlag(IRF_PHYSICAL_DEST));
}

IRInst* FindWriter(Block* b, IRInst* from, bool constant, int32_t n, uint32_t needed, IRInst** fallback) {
    for (IRInst* w = from ? from->PrevInst() : b->LastInst(); w && w != b->entryMarker; w = w->PrevInst()) {
        if (!InFile(w, constant) || (WrittenBits(w) & needed) == 0) continue;
        if (w->Operand(0).number == n) return w;
        if (!constant && w->Operand(0).number == 0 && fallback && !*fallback) *fallback = w;
    }
    return nullptr;
}

bool WritesRegister(const IRInst* w, int32_t n, uint32_t needed) {
    return InFile(w, false) && w->Operand(0).number == n && (WrittenBits(w) & needed) != 0;
}

// The walk up the dominator chain sees every write that reaches inst only when no block off the
// chain writes the register (a write on one side of an if, or later in a loop), and none follows
// inst in its own block.
bool WrittenOffTheChain(const IRInst* inst, int32_t n, uint32_t needed, CFG* cfg) {
    const int32_t stamp = cfg->NewVisitStamp();
    for (Block* b = inst->block; b; b = b->idom == b ? nullptr : b->idom) {
        b->visitMark = stamp;
        if (b == cfg->entryBlock) break;
    }
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* w = b->FirstInst(); w && w != b->exitMarker; w = w->NextInst()) {
            if (b->visitMark != stamp && WritesRegister(w, n, needed)) return true;
        }
    }
    for (const IRInst* w = inst->NextInst(); w && w != inst->block->exitMarker; w = w->NextInst()) {
        if (WritesRegister(w, n, needed)) return true;
    }
    return false;
}

// A read through an index projection (CBI, TBI) whose index is now a constant reads the register
// it names: for a constant, its writer in the entry block or a new constant load there; for a
// temporary, its writers up the dominator chain (merged through moves when no one writes every
// channel read), or the register-0 writer met on the way.
bool ResolveIndexedRead(IRInst* inst, int32_t j, CFG* cfg, bool* dominatorsKnown) {
    IRInst* x = inst->SourceDef(j);
    if (!x || !x->IsIndexProjection() || (x->DestKind() != RK_CBI && x->DestKind() != RK_TBI)) return false;
    // A write through an output index reads its index there, not the register it names.
    if (inst->Opcode() == OP_IR_PHI_NODE || (j == 2 && (inst->DestKind() == RK_ORI || inst->DestKind() == RK_OLI))) {
        return false;
    }
    Compiler* compiler = cfg->compiler;
    LiteralChannel v;
    int32_t n;
    if (!ConstantIndex(x, &v, compiler) || !IndexedRegister(x, v, cfg, &n)) return false;
    Target* target = scIRContext(compiler)->IrTarget();
    const int32_t limit = target ? target->TempRegisterCount(compiler) : 0;
    if (limit > 0 && n >= limit) n = 0;
    uint32_t needed = NeededChannels(inst, j);
    if (needed == 0) return false;
    const bool constant = x->DestKind() == RK_CBI;
    if (constant) {
        IRInst* w = FindWriter(cfg->entryBlock, nullptr, true, n, needed, nullptr);
        if (!w) {
            w = IRInst::New(OP_IR_LOAD_CONST, compiler);
            w->SetOperandRegNumber(0, n, RK_C);
            cfg->entryBlock->Append(w);
        }
        ReadWriter(inst, j, w, cfg);
        return true;
    }
    // Earlier passes need not have kept the dominator tree.
    if (!*dominatorsKnown) {
        cfg->ComputeDominators();
        *dominatorsKnown = true;
    }
    if (WrittenOffTheChain(inst, n, needed, cfg)) return false;
    constexpr int32_t kMostWriters = 4;  // each supplies at least one channel
    IRInst* writers[kMostWriters];
    uint32_t supplies[kMostWriters];
    int32_t count = 0;
    IRInst* fallback = nullptr;
    IRInst* from = inst;
    for (Block* b = inst->block; b && needed != 0;) {
        IRInst* w = FindWriter(b, from, false, n, needed, &fallback);
        if (!w) {
            if (b == cfg->entryBlock || b->idom == b) break;
            b = b->idom;
            from = nullptr;
            continue;
        }
        if (count == 0 && (WrittenBits(w) & needed) == needed) {
            ReadWriter(inst, j, w, cfg);
            return true;
        }
        writers[count] = w;
        supplies[count++] = WrittenBits(w) & needed;
        needed &= ~WrittenBits(w);
        from = w;
    }
    if (needed != 0) {
        if (!fallback) return false;
        ReadWriter(inst, j, fallback, cfg);
        return true;
    }
    // The writer met first (the latest) supplies its channels over the earlier ones: each move reads
    // the one made before it as its previous value.
    const bool track = cfg->KeepsUserLists();
    IRInst* previous = nullptr;
    for (int32_t k = count - 1; k >= 0; --k) {
        IRInst* move = IRInst::New(OP_MOV_V, compiler);
        move->SetOperandRegNumber(0, move->id, RK_R);
        move->Operand(0).select = MaskOf(supplies[k]);
        move->SetSourceDef(1, writers[k], track, compiler);
        if (!track) writers[k]->AddUse(cfg->useEpoch);
        move->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        if (previous) {
            move->SetPreviousValue(previous, track, compiler);
            move->SetSwizzle(move->srcCount, SC_SWIZZLE_IDENTITY);
            if (!track) previous->AddUse(cfg->useEpoch);
        }
        inst->block->InsertBefore(inst, move);
        previous = move;
    }
    ReadWriter(inst, j, previous, cfg);
    return true;
}

// With no index projection of kind TBI left, the entry block's interpolant loads and interpolation
// instructions that held fixed registers for indexed reads no longer need them there: they leave the
// fixed-register list and may go when unused; their register may turn back into an ordinary value
// (and counts as used); an interpolation names its own value.
void ReleaseInputRegisters(CFG* cfg) {
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            if (i->IsLive() && i->Opcode() == OP_IR_PROJECTION && i->DestKind() == RK_TBI) return;
        }
    }
    const OpcodeTableView table = scIRContext(cfg->compiler)->IrOpcodeTable();
    Block* entry = cfg->entryBlock;
    for (IRInst* i = entry->FirstInst(); i && i != entry->exitMarker; i = i->NextInst()) {
        if (!i->IsLive() || i->destCount == 0) continue;
        const bool interpolation = scOpIssueClass(i->Opcode(), table) == 9;
        if (i->Kind() != OPK_LOAD_INTERP && !interpolation) continue;
        if (!i->TestFlag(IRF_PHYSICAL_DEST) && i->DestKind() != RK_PHYSICAL) continue;
        cfg->RemoveFixedRegInstr(i);
        i->ClearFlag(IRF_KEPT);
        const int32_t r = i->Operand(0).number;
        if (r >= 0 && static_cast<uint32_t>(r) < cfg->registerSets.Count()) {
            cfg->UnreserveReg(static_cast<uint32_t>(r));
            if (cfg->registerSets.IsRegFree(static_cast<uint32_t>(r))) cfg->registerSets.TakeReg(static_cast<uint32_t>(r));
        }
        if (interpolation) i->SetOperandRegNumber(0, i->id, RK_R);
        i->ClearFlag(IRF_PHYSICAL_DEST);
    }
}

// With no load left but constant-buffer loads, the fixed write of the scratch-memory base is no
// longer kept for them: it leaves the fixed-register list (not in geometry programs) and goes when
// nothing reads it. True when it went.
bool ReleaseScratchBase(CFG* cfg) {
    IRInst* base = nullptr;
    for (uint32_t k = 0; k < cfg->fixedRegInstrs->Count() && !base; ++k) {
        IRInst* f = cfg->fixedRegInstrs->PtrAt<IRInst>(k);
        if (f && f->IsLive() && f->DestKind() == RK_SMB) base = f;
    }
    if (!base) return false;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            const int32_t k = i->Kind();
            if (i->IsLive() && k >= OPK_LOAD && k <= OPK_LOAD_C && i->Opcode() != OP_CB_LOAD) return false;
        }
    }
    base->ClearFlag(IRF_KEPT);
    if (!(cfg->flags & CFG_GEOMETRY)) cfg->RemoveFixedRegInstr(base);
    return base->DeleteIfUnused(cfg->compiler, cfg->KeepsUserLists());
}

}  // namespace

bool scForwardMoveSource(IRInst* inst, int32_t i, Compiler* compiler) {
    if (i < 1 || i > inst->srcCount || inst->Opcode() == OP_IR_PHI_NODE) return false;
    IRContext* ctx = scIRContext(compiler);
    const OpcodeTableView table = ctx->IrOpcodeTable();
    IRInst* d = inst->SourceDef(i);
    if (!d || !IsPlainMove(d, table)) return false;
    const bool memory = IsMemoryOperation(inst);
    const bool address = memory && i == 2;
    uint32_t swizzle = inst->Swizzle(i);
    bool neg = inst->SourceNeg(i), abs = inst->SourceAbs(i);
    IRInst* end = nullptr;
    for (IRInst* m = d; m && IsPlainMove(m, table); m = m->SourceDef(1)) {
        uint32_t composed = swizzle;
        bool reads = true;
        for (int32_t c = 0; c < 4 && reads; ++c) {
            const uint32_t s = scByte(swizzle, static_cast<uint32_t>(c));
            if (s > 3) continue;
            const uint32_t inner = m->SwizzleByte(1, static_cast<int32_t>(s));
            reads = m->WritesChannel(static_cast<int32_t>(s)) && inner <= 3;
            composed = scWithByte(composed, static_cast<uint32_t>(c), inner);
        }
        if (!reads) break;
        // An outer ABS makes the inner sign irrelevant; otherwise the signs add up.
        const bool nextNeg = abs ? neg : neg != m->SourceNeg(1);
        const bool nextAbs = abs || m->SourceAbs(1);
        if (memory && (nextNeg || nextAbs || (!address && !scIsIdentitySwizzle(composed)))) break;
        if (!ctx->IrTargetAcceptsSource(inst, i, m->SourceDef(1), nextAbs, nextNeg)) break;
        end = m->SourceDef(1);
        swizzle = composed;
        neg = nextNeg;
        abs = nextAbs;
    }
    if (!end) return false;
    Repoint(inst, i, end, CfgOf(compiler));
    inst->SetSwizzle(i, swizzle);
    inst->SetSourceNeg(i, neg);
    inst->SetSourceAbs(i, abs);
    return true;
}

bool scConstantChannels(uint32_t readMask, IRInst* def, LiteralChannel out[4], Compiler* compiler) {
    bool any = false;
    for (int32_t c = 0; c < 4; ++c) {
        if (scByte(readMask, static_cast<uint32_t>(c)) != 0) continue;
        if (!ConstantChannel(def, c, &out[c], compiler)) return false;
        any = true;
    }
    return any;
}

bool scUniformConstant(uint32_t readMask, IRInst* def, LiteralChannel* out, Compiler* compiler) {
    LiteralChannel v[4];
    if (!scConstantChannels(readMask, def, v, compiler)) return false;
    bool first = true;
    for (int32_t c = 0; c < 4; ++c) {
        if (scByte(readMask, static_cast<uint32_t>(c)) != 0) continue;
        if (first) *out = v[c];
        else if (v[c].type != out->type || v[c].value != out->value) return false;
        first = false;
    }
    return true;
}

void scRemoveOperandOf(IRInst* inst, const IRInst* def, CFG* cfg) {
    for (int32_t k = inst->SourceCount() + 1; k <= inst->srcCount; ++k) {
        if (inst->SourceDef(k) != def) continue;
        ReleaseUse(inst, k, cfg);
        for (int32_t m = k; m < inst->srcCount; ++m) inst->Operand(m).Assign(inst->Operand(m + 1));
        inst->Operand(inst->srcCount).Clear();
        --inst->srcCount;
        return;
    }
}

bool CFG::PropagateConstants() {
    if (!FoldsToLiterals(compiler)) ForgetFoldedFields(this);
    bool dominatorsKnown = false;
    bool changed = false;
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* inst = b->FirstInst(); inst && inst != b->exitMarker;) {
            if (!inst->IsLive()) {
                inst = inst->NextInst();
                continue;
            }
            if (FixOutputIndex(inst, this)) {
                changed = true;
                inst = inst->NextInst();
                continue;
            }
            for (int32_t j = 1; j <= inst->srcCount; ++j) changed |= ResolveIndexedRead(inst, j, this, &dominatorsKnown);
            if (FoldIntegerSelect(inst, this) || FoldChannelwise(inst, this) || FoldImmediateConstantLoad(inst, this) ||
                ResolveLoadFromStores(inst, this) || FoldConstantBufferAddress(inst, this)) {
                changed = true;
            } else if (scIsExportRing(inst) && inst->srcCount == 3) {
                changed |= scForwardMoveSource(inst, 2, compiler);
            } else if (inst->IsStoreKind() && !Predicated(inst)) {
                changed |= scForwardMoveSource(inst, 2, compiler);
                changed |= scForwardMoveSource(inst, 1, compiler);
            } else if (inst->IsChannelwiseKind() && !Predicated(inst) && !inst->PreviousValueDef() &&
                       !inst->TestFlag(IRF_FIXED_DEST)) {
                for (int32_t i = 1; i <= inst->srcCount; ++i) changed |= scForwardMoveSource(inst, i, compiler);
            }
            inst = inst->NextInst();
        }
    }
    ReleaseInputRegisters(this);
    return ReleaseScratchBase(this) || changed;
}
