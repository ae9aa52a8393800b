// The compare-of-select fold: SETGE_V(0.0, R), where R is a 0/1-valued select or set of x - y,
// becomes one set comparing x and y.
//
// Works on SSA form; use counts stay exact (the select goes when nothing else reads it; the
// subtraction stays for dead-code removal when it loses its last reader).
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/opt/pairing.h"
#include "sc/opt/simplify_support.h"

namespace {

constexpr uint32_t kTargetSetGtOfAbs = 0x40000;  // target flag: SETGT_V(|T|, 0) is not T != 0

struct SelectRow {
    int32_t opcode;
    uint32_t litA;  // the literal sources besides T, in operand order (T's position skipped)
    uint32_t litB;
    int32_t t;      // the source that holds T
    bool absT;      // T is read through ABS (the row of SETGT_V(|T|, 0))
    int32_t newOpcode;
    bool swap;
};

constexpr uint32_t Z = 0x00000000u, ONE = 0x3f800000u, NONE = 0xffffffffu;

// clang-format off
constexpr SelectRow kRows[] = {
    {OP_CNDE_V,  Z,   ONE,  1, false, OP_SETE_V,  false},
    {OP_CNDE_V,  ONE, Z,    1, false, OP_SETNE_V, false},
    {OP_SETGT_V, Z,   NONE, 1, true,  OP_SETE_V,  false},
    {OP_SETGT_V, Z,   NONE, 2, false, OP_SETGE_V, false},
    {OP_CNDGE_V, Z,   ONE,  1, false, OP_SETGE_V, false},
    {OP_SETGT_V, Z,   NONE, 1, false, OP_SETGE_V, true},
    {OP_CNDGT_V, ONE, Z,    1, false, OP_SETGE_V, true},
};
// clang-format on

float AsFloat(uint32_t bits) {
    float f;
    __builtin_memcpy(&f, &bits, sizeof f);
    return f;
}

bool RowMatches(const SelectRow& row, const IRInst* r, uint32_t targetFlags) {
    if (r->Opcode() != row.opcode) return false;
    if (row.absT && (targetFlags & kTargetSetGtOfAbs)) return false;
    if (row.absT ? (!r->SourceAbs(row.t) || r->SourceNeg(row.t)) : r->SourceHasModifier(row.t)) return false;
    const int32_t n = r->SourceCount();
    uint32_t lits[2] = {row.litA, row.litB};
    int32_t next = 0;
    for (int32_t i = 1; i <= n; ++i) {
        if (i == row.t) continue;
        if (next > 1 || lits[next] == NONE || !scOperandIsLiteral(r, i, AsFloat(lits[next]))) return false;
        ++next;
    }
    return true;
}

}  // namespace

// Not part of this build: the move driver and redundant-move removal run on a move behind source 2
// first; such a source is taken as it stands.
bool IRInst::FoldCompareOfSelect(IRInst*, int32_t, CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    if (Opcode() != OP_SETGE_V || !scOperandIsLiteral(this, 1, 0.0f) || SourceHasModifier(2)) return false;
    IRInst* r = SourceDef(2);
    if (!r || r->TestFlag(IRF_PREVIOUS_VALUE) || r->HasOutputModifier()) return false;
    const uint32_t flags = scIRContext(compiler)->IrTargetFlags();
    const SelectRow* row = nullptr;
    for (const SelectRow& candidate : kRows) {
        if (RowMatches(candidate, r, flags)) {
            row = &candidate;
            break;
        }
    }
    if (!row) return false;
    IRInst* a = r->SourceDef(row->t);
    // x - y exactly: a saturate or shift would change which values compare equal.
    if (!a || a->Opcode() != OP_ADD_V || a->TestFlag(IRF_PREVIOUS_VALUE) || a->HasOutputModifier() ||
        a->SourceHasModifier(1) || !a->SourceNeg(2) || a->SourceAbs(2)) {
        return false;
    }
    const uint32_t s = scComposeSwizzle(r->Swizzle(row->t), Swizzle(2));
    IRInst* x = a->SourceDef(1);
    IRInst* y = a->SourceDef(2);
    const uint32_t xs = scComposeSwizzle(a->Swizzle(1), s), ys = scComposeSwizzle(a->Swizzle(2), s);
    IRInst* old1 = SourceDef(1);
    const int32_t first = row->swap ? 2 : 1, second = row->swap ? 1 : 2;
    scRepointSource(this, first, x, compiler);
    scRepointSource(this, second, y, compiler);
    IROperand& opx = Operand(first);
    IROperand& opy = Operand(second);
    opx.select = xs;
    opy.select = ys;
    opx.modifiers = opy.modifiers = 0;
    opx.number = x ? x->Operand(0).number : -1;
    opy.number = y ? y->Operand(0).number : -1;
    SetDescriptor(row->newOpcode, compiler);
    scReleaseIfUnused(old1, compiler);
    scReleaseIfUnused(r, compiler);
    return false;
}
