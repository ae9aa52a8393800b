// Scalar-operand reassociation: in a block bound by the vector half of the unit, a tree of ADD_V
// (or of MUL_V) whose nodes each combine a vector value with a replicated scalar is rewritten so
// that the scalars are first combined with each other by w-only instructions (a balanced tree on
// the scalar half), and their result enters the vector computation once, read as .wwww.
//
// Runs before list scheduling on SSA blocks; keeps use counts exact. Inner nodes are used once,
// read through the identity, and carry no saturate or previous value, so removing them and moving
// their scalar operands (and, for products, their output shifts) into the scalar tree keeps every
// value. A tree whose output shifts would not all fit the new instructions is left as it is.
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/target/sched_model.h"
#include "sc/target/scheduler.h"
#include "sc/target/target.h"

// One per live instruction of the block being rewritten (and per instruction a rewrite adds).
struct TreeRecord {
    int32_t chainBelow;  // longest chain of in-block users starting here
    int32_t mixedCount;  // nodes of the tree rooted here that read exactly one replicated scalar
    IRInst* user;        // the first in-block reader
    int32_t userOperand;
    bool isRoot;         // not an inner node of a larger tree
};

namespace {

struct Leaf {
    IRInst* inst;
    int32_t scalar;  // the source holding the replicated scalar
};

// A live instruction of the block's list other than its markers.
bool IsNode(const IRInst* inst) {
    return inst->IsLive() && inst->Kind() != OPK_ENTRY && inst->Kind() != OPK_EXIT;
}

bool IsTreeOpcode(int32_t op) { return op == OP_ADD_V || op == OP_MUL_V; }

bool ReadsReplicate(const IRInst* inst, int32_t i) { return scIsReplicateSwizzle(inst->Swizzle(i)); }

}  // namespace

TreeRecord* Scheduler::Record(const IRInst* inst) const {
    if (!inst || inst->block != block || !IsNode(inst) || inst->visitMark < 0 ||
        static_cast<uint32_t>(inst->visitMark) >= treeRecords->Count()) {
        return nullptr;
    }
    return treeRecords->PtrAt<TreeRecord>(static_cast<uint32_t>(inst->visitMark));
}

void Scheduler::NumberBlock(Block* b) {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    treeRecords = new (arena) GrowArray(arena, 2);
    int32_t n = 0;
    for (IRInst* inst = b->FirstInst(); inst; inst = inst->NextInst()) {
        if (!IsNode(inst)) continue;
        inst->visitMark = n++;
        auto* r = static_cast<TreeRecord*>(arena->AllocZeroed(1, sizeof(TreeRecord)));
        treeRecords->Push(reinterpret_cast<GrowArray::Word>(r));
    }
}

void Scheduler::NewTreeRecord(IRInst* inst) {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    auto* r = static_cast<TreeRecord*>(arena->AllocZeroed(1, sizeof(TreeRecord)));
    inst->visitMark = static_cast<int32_t>(treeRecords->Count());
    treeRecords->Push(reinterpret_cast<GrowArray::Word>(r));
}

void Scheduler::MeasureBlock(Block* b, int32_t* critical, int32_t* estimate) {
    for (IRInst* inst = b->FirstInst(); inst; inst = inst->NextInst()) {
        if (TreeRecord* r = Record(inst)) *r = TreeRecord{1, 0, nullptr, 0, true};
    }
    *critical = 0;
    model->ClearCounters();
    for (IRInst* inst = b->LastInst(); inst; inst = inst->PrevInst()) {
        const TreeRecord* r = Record(inst);
        if (!r || inst->Opcode() == OP_IR_PHI_NODE) continue;
        model->CountInstructionOf(inst);
        for (int32_t i = 1; i <= inst->srcCount; ++i) {
            TreeRecord* d = Record(inst->SourceDef(i));
            if (!d) continue;
            if (d->chainBelow < r->chainBelow + 1) d->chainBelow = r->chainBelow + 1;
            d->user = inst;
            d->userOperand = i;
            if (*critical < d->chainBelow) *critical = d->chainBelow;
        }
    }
    *estimate = model->EstimatedCycles();
}

bool Scheduler::IsInnerTreeNode(IRInst* q, const TreeRecord* r) const {
    const int32_t op = q->Opcode();
    const int32_t epoch = cfg->useEpoch;
    if (q->saturate || q->TestFlag(IRF_PREVIOUS_VALUE)) return false;
    if (op == OP_ADD_V && q->outputShift != 0) return false;
    if (scIsSingleChannelMask(q->ops[0].select) || !q->HasOneUnmarkedUse(epoch) || q->ReadsOwnSR()) return false;
    const IRInst* u = r->user;
    if (!u || u->Opcode() != op || !u->SourceIsIdentity(r->userOperand)) return false;
    return op != OP_ADD_V || !u->SourceAbs(r->userOperand);
}

void Scheduler::ReassociateScalars() {
    for (IRListNode* n = cfg->blocks.First(); !cfg->blocks.IsEnd(n); n = n->next) {
        Block* b = static_cast<Block*>(n);
        // A tree needs two instructions; a block of one (beside its markers) has none.
        int32_t count = 0;
        for (IRInst* i = b->FirstInst(); i && count < 2; i = i->NextInst()) count += IsNode(i);
        if (count >= 2) ReassociateBlock(b);
    }
    block = nullptr;
    treeRecords = nullptr;
}

void Scheduler::ReassociateBlock(Block* b) {
    block = b;
    NumberBlock(b);
    for (;;) {
        int32_t critical, estimate;
        MeasureBlock(b, &critical, &estimate);
        if (critical >= estimate || !model->VectorSurplusExceedsEither()) break;
        bool rewrote = false;
        for (IRInst* q = b->FirstInst(); q && !rewrote; q = q->NextInst()) {
            TreeRecord* r = Record(q);
            if (!r || !IsTreeOpcode(q->Opcode())) continue;
            if (IsInnerTreeNode(q, r)) r->isRoot = false;
            if (ReadsReplicate(q, 1) != ReadsReplicate(q, 2)) ++r->mixedCount;
            for (int32_t i = 1; i <= 2; ++i) {
                const TreeRecord* d = Record(q->SourceDef(i));
                if (d && !d->isRoot) r->mixedCount += d->mixedCount;
            }
            if (r->isRoot && r->mixedCount > 1) rewrote = RewriteScalarTree(b, q);
        }
        if (!rewrote) break;
    }
    block = nullptr;
}

// The leaves of the tree below root in visiting order (depth first, source 1 pushed first); with
// `apply`, negations and absolute values on operands reading inner nodes move into those nodes.
static int32_t CollectTree(Scheduler* s, IRInst* root, bool apply, Leaf* leaves, int32_t capacity, IRInst** stack) {
    int32_t top = 0, n = 0;
    stack[top++] = root;
    while (top > 0) {
        IRInst* t = stack[--top];
        for (int32_t k = 1; k <= 2; ++k) {
            IRInst* u = t->SourceDef(k);
            const TreeRecord* ur = s->Record(u);
            if (!ur || ur->isRoot) continue;
            if (apply && t->SourceAbs(k) && u->Opcode() == OP_MUL_V) {
                // |a * b| = |a| * |b|
                for (int32_t j = 1; j <= 2; ++j) {
                    u->SetSourceAbs(j, true);
                    u->SetSourceNeg(j, false);
                }
                t->SetSourceAbs(k, false);
            }
            if (apply && t->SourceNeg(k) && !t->SourceAbs(k) && u->Opcode() == OP_ADD_V) {
                // -(a + b) = -a + -b
                for (int32_t j = 1; j <= 2; ++j) u->SetSourceNeg(j, !u->SourceNeg(j));
                t->SetSourceNeg(k, false);
            }
            if (top < capacity) stack[top++] = u;
        }
        if (n >= capacity) continue;
        if (ReadsReplicate(t, 1)) {
            leaves[n++] = Leaf{t, 1};
        } else if (ReadsReplicate(t, 2)) {
            leaves[n++] = Leaf{t, 2};
        }
    }
    return n;
}

bool Scheduler::RewriteScalarTree(Block* b, IRInst* root) {
    IRContext* ctx = scIRContext(compiler);
    Arena* arena = ctx->IrPassArena();
    const uint32_t capacity = treeRecords->Count() + 1;
    Leaf* leaves = static_cast<Leaf*>(arena->AllocZeroed(capacity, sizeof(Leaf)));
    IRInst** stack = static_cast<IRInst**>(arena->AllocZeroed(capacity, sizeof(IRInst*)));
    const int32_t n = CollectTree(this, root, false, leaves, static_cast<int32_t>(capacity), stack);
    if (n < 2) return false;
    const int32_t lo = ctx->IrTarget()->outputShiftMin, hi = ctx->IrTarget()->outputShiftMax;
    auto shiftOf = [&](const Leaf& l) { return l.inst == root ? 0 : static_cast<int32_t>(l.inst->outputShift); };
    // The shifts the new instructions take, each clamped to the unit's range, the rest carried on:
    // a tree that would leave some carried is not rewritten.
    {
        int32_t carry = 0, made = 0;
        auto absorb = [&](int32_t s) {
            const int32_t kept = s < lo ? lo : s > hi ? hi : s;
            carry = s - kept;
            ++made;
        };
        int32_t i = n - 1;
        for (; i >= 1; i -= 2) absorb(carry + shiftOf(leaves[i - 1]) + shiftOf(leaves[i]));
        int32_t entries = (n - 1 - i) / 2;
        if (i == 0) absorb(carry + shiftOf(leaves[0]));
        // The reduction makes entries - 1 more instructions, each taking only the carry.
        for (int32_t k = 1; k < entries; ++k) absorb(carry);
        if (carry != 0) return false;
    }
    CollectTree(this, root, true, leaves, static_cast<int32_t>(capacity), stack);

    const int32_t op = root->Opcode();
    IRInstList made;
    int32_t carry = 0;
    auto newScalar = [&](int32_t s) {
        IRInst* x = IRInst::New(op, compiler);
        x->SetOperandRegNumber(0, x->id, RK_R);
        x->ops[0].select = SC_MASK_W;
        x->outputShift = 0;
        if (s != 0) {
            const int32_t kept = s < lo ? lo : s > hi ? hi : s;
            x->outputShift = kept;
            carry = s - kept;
        }
        made.PushBack(x);
        NewTreeRecord(x);
        return x;
    };
    auto readLeaf = [&](IRInst* x, int32_t i, const Leaf& l) {
        const IROperand& from = l.inst->Operand(l.scalar);
        x->SetOperandRegNumber(i, from.number, from.kind);
        uint32_t sw = scSwizzleReplicateFirst(from.select);
        sw = (sw & 0xFF000000u) | 0x00040404u;
        x->SetSwizzle(i, sw);
        x->SetSourceNeg(i, l.inst->SourceNeg(l.scalar));
        x->SetSourceAbs(i, l.inst->SourceAbs(l.scalar));
        scRepointSource(x, i, from.def, cfg, compiler);
    };
    auto readScalar = [&](IRInst* x, int32_t i, IRInst* s) {
        x->SetOperandRegNumber(i, s->ops[0].number, RK_R);
        x->SetSwizzle(i, SC_SWIZZLE_WWWW);
        scRepointSource(x, i, s, cfg, compiler);
    };
    int32_t i = n - 1;
    for (; i >= 1; i -= 2) {
        IRInst* x = newScalar(carry + shiftOf(leaves[i - 1]) + shiftOf(leaves[i]));
        readLeaf(x, 1, leaves[i - 1]);
        readLeaf(x, 2, leaves[i]);
    }
    IRListNode* current = made.First();
    if (i == 0) {
        IRInst* first = static_cast<IRInst*>(made.First());
        IRInst* x = newScalar(carry + shiftOf(leaves[0]));
        readScalar(x, 1, first);
        readLeaf(x, 2, leaves[0]);
        current = current->next;
    }
    while (!made.IsEnd(current) && !made.IsEnd(current->next)) {
        IRInst* x = newScalar(carry);
        readScalar(x, 1, static_cast<IRInst*>(current));
        readScalar(x, 2, static_cast<IRInst*>(current->next));
        current = current->next->next;
    }
    IRInst* scalar = static_cast<IRInst*>(made.Last());

    // The leaves leave the tree: each reader reads the leaf's other operand instead.
    for (int32_t k = n - 1; k >= 0 && leaves[k].inst != root; --k) {
        IRInst* v = leaves[k].inst;
        const int32_t o = leaves[k].scalar == 1 ? 2 : 1;
        const TreeRecord* vr = Record(v);
        IRInst* c = vr->user;
        const int32_t d = vr->userOperand;
        const IROperand from = v->Operand(o);
        const bool neg = c->SourceNeg(d) != v->SourceNeg(o);
        c->SetOperandRegNumber(d, from.number, from.kind);
        c->SetSwizzle(d, from.select);
        c->SetSourceNeg(d, neg);
        c->SetSourceAbs(d, v->SourceAbs(o));
        scRepointSource(c, d, from.def, cfg, compiler);
        for (int32_t j = 1; j <= v->srcCount; ++j) scRepointSource(v, j, nullptr, cfg, compiler);
        v->Remove(false, compiler);
    }
    auto moveMadeBefore = [&](IRInst* at) {
        while (!made.IsEmpty()) {
            IRInst* x = static_cast<IRInst*>(made.First());
            x->Unlink();
            x->prev = x->next = nullptr;
            b->InsertBefore(at, x);
        }
    };
    if (leaves[0].inst == root) {
        const int32_t e = leaves[0].scalar;
        moveMadeBefore(root);
        root->SetOperandRegNumber(e, scalar->ops[0].number, RK_R);
        root->SetSwizzle(e, SC_SWIZZLE_WWWW);
        root->SetSourceNeg(e, false);
        root->SetSourceAbs(e, false);
        scRepointSource(root, e, scalar, cfg, compiler);
        return true;
    }
    // The root becomes (its vector part, a copy of it) op (the combined scalar).
    IRInst* vec = IRInst::New(op, compiler);
    vec->SetOperandRegNumber(0, vec->id, RK_R);
    vec->ops[0].select = root->ops[0].select;
    for (int32_t j = 1; j <= 2; ++j) {
        const IROperand& from = root->Operand(j);
        vec->SetOperandRegNumber(j, from.number, from.kind);
        vec->SetSwizzle(j, from.select);
        vec->SetSourceNeg(j, root->SourceNeg(j));
        vec->SetSourceAbs(j, root->SourceAbs(j));
        scRepointSource(vec, j, from.def, cfg, compiler);
    }
    b->InsertBefore(root, vec);
    NewTreeRecord(vec);
    root->SetOperandRegNumber(1, vec->ops[0].number, RK_R);
    root->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    root->SetSourceNeg(1, false);
    root->SetSourceAbs(1, false);
    scRepointSource(root, 1, vec, cfg, compiler);
    moveMadeBefore(root);
    root->SetOperandRegNumber(2, scalar->ops[0].number, RK_R);
    root->SetSwizzle(2, SC_SWIZZLE_WWWW);
    root->SetSourceNeg(2, false);
    root->SetSourceAbs(2, false);
    scRepointSource(root, 2, scalar, cfg, compiler);
    scClearSelectsOfMaskedChannels(root);
    return true;
}
