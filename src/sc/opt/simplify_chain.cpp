#include "sc/opt/simplify_chain.h"

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "sc/opt/peep_chains.h"
#include "sc/opt/simplify_support.h"

namespace {

constexpr uint32_t IRF_IN_CHAIN = 20;  // a member of the chain being balanced

int32_t Deep(const IRInst* n) { return n->TestFlag(IRF_DEEPER_SIDE) ? 2 : 1; }
int32_t Shallow(const IRInst* n) { return 3 - Deep(n); }

// a stands after b in b's block.
bool StandsAfter(const IRInst* a, const IRInst* b) {
    if (!a || a->block != b->block) return false;
    for (const IRInst* n = b->NextInst(); n; n = n->NextInst()) {
        if (n == a) return true;
    }
    return false;
}

// Source i of inst reads from's definition with from's modifiers and swizzle.
void TakeRead(IRInst* inst, int32_t i, const IROperand& from, Compiler* compiler) {
    scTakeOperand(inst, i, from, (from.modifiers & MOD_NEG) != 0, (from.modifiers & MOD_ABS) != 0, from.select,
                  compiler);
}

bool InChainSingle(const IRInst* def) {
    return def && def->TestFlag(IRF_IN_CHAIN) && scIsSingleChannelMask(def->ops[0].select);
}

// Sources of n defined by a narrowed chain member read that member's channel wherever n writes.
void ReadNarrowedMembers(IRInst* n) {
    for (int32_t i = 1; i <= 2; ++i) {
        const IRInst* d = n->SourceDef(i);
        if (!InChainSingle(d)) continue;
        const uint32_t ch = static_cast<uint32_t>(scSingleWrittenChannel(d->ops[0].select));
        n->SetSwizzle(i, scSwizzleClearUnflagged(ch * 0x01010101u, scMaskToFlags(n->ops[0].select)));
    }
}

// The chain of opcode op below root (root itself may be of another opcode: the product of a
// MULADD_V is balanced as a MUL_V chain).
bool Balance(IRInst* root, int32_t op, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    if (!ctx->IrIsOptionOn(35) || !cfg) return false;
    if (scOpIsScalar(op, ctx->IrOpcodeTable())) return false;  // swizzles do not compose on scalar opcodes
    IRInst* deepest = nullptr;
    int32_t best = 0;
    int32_t depth = scMeasureChainOf(root, op, 0, &deepest, &best, compiler);
    if (depth < ctx->IrChainBalanceDepth() || !deepest) return false;

    // The path from the root to the deepest node: all of op, single use, one block. Its links are
    // read plainly; a shallow read that moves must not carry an index.
    {
        const IRInst* n = root;
        for (int32_t k = 0; k < depth && n; ++k) {
            if (n->OperandIndexInstr(Shallow(n))) return false;
            if (n == deepest) break;
            n = n->SourceDef(Deep(n));
        }
        if (n != deepest) return false;
    }

    const WriteMask mask = root->ops[0].select;
    const int32_t c = scFirstWrittenChannel(mask);
    if (c < 0) return false;
    const WriteMask single = scWithByte(SC_MASK_NONE, static_cast<uint32_t>(c), 0);
    const Swizzle replicate = static_cast<uint32_t>(c) * 0x01010101u;
    const ChannelFlags written = scMaskToFlags(mask);

    // Every member computes in the root's channels: each link reads its child through the identity.
    IRInst* n = root;
    n->SetFlag(IRF_IN_CHAIN);
    while (n != deepest) {
        const int32_t d = Deep(n);
        IRInst* child = n->SourceDef(d);
        if (!child || child->Opcode() != op) break;
        const Swizzle link = scSwizzleClearUnflagged(n->Swizzle(d), written);
        for (int32_t i = 1; i <= 2; ++i) {
            child->SetSwizzle(i, scComposeSwizzle(child->Swizzle(i), link));
        }
        child->ops[0].select = mask;
        n->SetSwizzle(d, scSwizzleClearUnflagged(SC_SWIZZLE_IDENTITY, written));
        child->SetFlag(IRF_IN_CHAIN);
        n = child;
    }

    // Rotate: op(h, op(g, z)) at m becomes op(op(g, h), z), two levels at a time.
    IRInst* m = root;
    IRInst* f = root;
    for (int32_t left = depth; left > 2; left -= 2) {
        const int32_t dm = Deep(m);
        IRInst* g = m->SourceDef(dm);
        const int32_t dg = Deep(g);
        IRInst* z = g->SourceDef(dg);
        const int32_t sf = Shallow(f);
        IRInst* h = f->SourceDef(sf);
        const IROperand mg = m->Operand(dm), gz = g->Operand(dg), fh = f->Operand(sf);
        TakeRead(m, dm, gz, compiler);
        TakeRead(f, sf, mg, compiler);
        TakeRead(g, dg, fh, compiler);
        if (StandsAfter(h, g)) {
            g->Unlink();
            f->block->InsertBefore(f, g);
        }
        m = z;
        f = g;
    }

    // Members whose operands are all scalars compute one channel.
    for (IRInst* i = deepest; i && i != root; i = i->NextInst()) {
        if (!i->TestFlag(IRF_IN_CHAIN)) continue;
        bool scalar = true;
        for (int32_t s = 1; s <= 2; ++s) {
            scalar = scalar && (scIsReplicateSwizzle(i->Swizzle(s)) || InChainSingle(i->SourceDef(s)));
        }
        if (scalar) {
            i->ops[0].select = single;
            const int32_t d = Deep(i);
            if (i->Swizzle(d) == SC_SWIZZLE_IDENTITY) i->SetSwizzle(d, replicate);
            for (int32_t s = 1; s <= 2; ++s) {
                i->SetSwizzle(s, scSwizzleClearUnflagged(i->Swizzle(s), scMaskToFlags(single)));
            }
        }
        ReadNarrowedMembers(i);
    }
    ReadNarrowedMembers(root);

    for (IRInst* i = deepest; i; i = i->NextInst()) {
        i->ClearFlag(IRF_IN_CHAIN);
        if (i == root) break;
    }
    return true;
}

}  // namespace

bool scBalanceChain(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
    return Balance(inst, inst->Opcode(), compiler);
}

bool scBalanceChainThroughMulAdd(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
    return inst->Opcode() == OP_MULADD_V && Balance(inst, OP_MUL_V, compiler);
}
