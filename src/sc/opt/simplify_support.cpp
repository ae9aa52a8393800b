/*
 * Edits the sources of instructions while keeping use counts right, and tests what literal words a
 * source delivers. The edits all go through scRepointSource, which either leaves the upkeep to the
 * user lists or adjusts the counts by hand. Re-pointing does not delete a definition that lost its
 * last reader; scReleaseIfUnused does that as a separate step, once the caller no longer needs it.
 * The scalar tests build on scSourceLiteralBits and compare words bit by bit.
 */
#include "sc/opt/simplify_support.h"

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/vreg.h"

namespace {

// Exponent bits all set with a nonzero mantissa: 0x7fc00000 is a NaN, while 0x7f800000 is infinity
// and passes as an ordinary word.
bool IsNan(uint32_t bits) { return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu) != 0; }

}  // namespace

int32_t scSimplifyEpoch(Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    return cfg ? cfg->useEpoch : 0;
}

bool scSimplifyKeepsUsers(Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    return cfg && cfg->KeepsUserLists();
}

void scRepointSource(IRInst* inst, int32_t i, IRInst* def, Compiler* compiler) {
    bool track = scSimplifyKeepsUsers(compiler);
    IRInst* old = inst->SourceDef(i);
    inst->SetSourceDef(i, def, track, compiler);
    // Without user lists the counts are kept here. The old definition may reach zero uses and
    // still stand, so a caller can read it in another slot before releasing it.
    if (!track) {
        if (old) --old->useCount;
        if (def) def->AddUse(scSimplifyEpoch(compiler));
    }
}

void scTakeOperand(IRInst* inst, int32_t i, const IROperand& from, bool neg, bool abs, uint32_t swizzle,
                   Compiler* compiler) {
    // The modifiers and select stored in `from` are ignored in favour of the arguments. A caller
    // that wants them kept passes them in, as scReduceToMove does.
    scRepointSource(inst, i, from.def, compiler);
    IROperand& to = inst->Operand(i);
    to.reg = from.reg;
    to.number = from.number;
    to.kind = from.kind;
    to.modifiers = (neg ? MOD_NEG : 0) | (abs ? MOD_ABS : 0);
    to.select = swizzle;
}

void scDropSource(IRInst* inst, int32_t i, Compiler* compiler) {
    // The definition is remembered before the slot is emptied, and released last, when inst no
    // longer refers to it.
    IRInst* def = inst->SourceDef(i);
    scRepointSource(inst, i, nullptr, compiler);
    inst->Operand(i).Clear();
    scReleaseIfUnused(def, compiler);
}

void scReleaseIfUnused(IRInst* def, Compiler* compiler) {
    if (def && def->IsLive() && def->IsUnused(scSimplifyEpoch(compiler))) {
        def->DeleteIfUnused(compiler, scSimplifyKeepsUsers(compiler));
    }
}

bool scSourceLiteralBits(const IRInst* inst, int32_t i, int32_t c, uint32_t* bits) {
    const IRInst* def = inst->SourceDef(i);
    uint32_t s = inst->SwizzleByte(i, c);
    if (!def || !def->IsLiteralLoad() || s > 3 || !def->LiteralChannelDefined(static_cast<int32_t>(s))) return false;
    uint32_t v = def->LiteralValue(static_cast<int32_t>(s));
    // ABS comes before NEG, so both together give -|v|: 0xc0000000 (-2.0) turns into 0x40000000
    // and back into 0xc0000000.
    if (inst->SourceAbs(i)) v &= 0x7fffffffu;
    if (inst->SourceNeg(i)) v ^= 0x80000000u;
    *bits = v;
    return true;
}

bool scSourceScalarLiteral(const IRInst* inst, int32_t i, uint32_t* value) {
    bool any = false;
    uint32_t first = 0;
    // The channels the source reads for written channels; an instruction that writes no channel
    // (a kill) counts every channel its source reads.
    bool writesNone = inst->WrittenChannelCount() == 0;
    // A literal (2, 2, 2, 3) read straight is the scalar 2.0 for an instruction that writes xyz,
    // but no scalar for one that writes xyzw. Since words are compared, 0.0 and -0.0 differ.
    for (int32_t c = 0; c < 4; ++c) {
        if (inst->SwizzleByte(i, c) > 3 || !(writesNone || inst->WritesChannel(c))) continue;
        uint32_t bits;
        if (!scSourceLiteralBits(inst, i, c, &bits) || IsNan(bits)) return false;
        if (any && bits != first) return false;
        first = bits;
        any = true;
    }
    if (any) *value = first;
    return any;
}

bool scSourceIsScalarLiteral(const IRInst* inst, int32_t i, uint32_t value) {
    uint32_t v;
    return scSourceScalarLiteral(inst, i, &v) && v == value;
}

bool scSourceMatchesLiterals(const IRInst* inst, int32_t i, const uint32_t* values) {
    const IRInst* def = inst->SourceDef(i);
    if (!def || !def->IsLiteralLoad()) return false;
    // Unlike the scalar test, this one also demands a defined literal in channels that inst does
    // not write.
    for (int32_t c = 0; c < 4; ++c) {
        uint32_t s = inst->SwizzleByte(i, c);
        if (s > 3 || !def->LiteralChannelDefined(static_cast<int32_t>(s))) return false;
        uint32_t bits = def->LiteralValue(static_cast<int32_t>(s));
        if (IsNan(bits) || bits != values[c]) return false;
    }
    return true;
}

IRInst* scNewFloatLiteral(uint32_t bits, Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    if (!cfg || !cfg->entryBlock) return nullptr;
    IRInst* load = IRInst::New(OP_IR_LOAD_CONST, compiler);
    // A register of its own: once sources name registers again, two literals must not meet in one.
    load->SetOperandRegNumber(0, -(load->id + 1), RK_K);
    // With the word in all four channels, a reader gets the same value whatever channels its
    // swizzle selects.
    for (int32_t c = 0; c < 4; ++c) load->SetLiteralChannel(c, SC_LIT_FLOAT, bits);
    cfg->entryBlock->AddInitialDef(load);
    return load;
}

void scReduceToMove(IRInst* inst, int32_t i, Compiler* compiler) {
    int32_t n = inst->SourceCount();
    // A copy, because the loop below clears the operand itself.
    const IROperand kept = inst->Operand(i);
    // The kept source gains its new read before the others go, so nothing it needs is deleted.
    IRInst* def = kept.def;
    if (def) def->AddUse(scSimplifyEpoch(compiler));
    for (int32_t j = n; j >= 1; --j) scDropSource(inst, j, compiler);
    scTakeOperand(inst, 1, kept, (kept.modifiers & MOD_NEG) != 0, (kept.modifiers & MOD_ABS) != 0, kept.select,
                  compiler);
    // Slot 1 now counts its own read, so the temporary use that kept the definition alive is taken
    // back.
    if (def) --def->useCount;
    inst->ChangeOpcode(OP_MOV_V, compiler);
}

void scOwnPresubSource(IRInst* inst, int32_t i, Compiler* compiler) {
    IRInst* def = inst->SourceDef(i);
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    // A presubtract read only by inst is already its own. Otherwise the old one keeps its other
    // readers after the re-pointing, so it needs no release.
    if (!def || !cfg || !def->IsPresub() || def->HasOneUse(cfg->useEpoch)) return;
    scRepointSource(inst, i, scCopyPresubForUse(def, cfg, cfg->KeepsUserLists()), compiler);
}
