// The lowering walk and the peephole Rewrite pass: depth-first from every fixed-register root (the
// count read again before each root, so roots a rewrite appends are walked too), each instruction
// once per walk and after the definitions behind its sources. Two parallel stacks hold the path
// (instruction, progress word); a null sentinel opens each root's walk.
#include "sc/opt/rewrite_walks.h"

#include <initializer_list>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/opt/peep_duplicates.h"
#include "sc/target/target.h"

namespace {

// As a signed byte this is -1, so a finished slot cannot be mistaken for a source index, which
// starts at 1.
constexpr uint32_t DONE = 0xFF;
constexpr uint32_t SC_OPT_FOLD_OUTPUT_SHIFTS = 25;

uint32_t Byte(uint32_t word, int32_t i) { return word >> (8 * i) & 0xFF; }

// A packed word keeps a nonzero top byte: 0xFF for up to three sources, an index from 1 to 4 or
// 0xFF for four. A plain word is a small index, so its top byte is zero.
bool IsPacked(uint32_t word) { return (word >> 24) != 0; }

int32_t FirstOpenByte(uint32_t word) {
    for (int32_t i = 0; i < 4; ++i) {
        if (Byte(word, i) != DONE) return i;
    }
    return -1;
}

// A source without a definition goes last: reaching it ends the visit of the user's sources.
uint32_t OrderCount(IRInst* inst, int32_t i, const CFG* cfg) {
    const IRInst* def = inst->SourceDef(i);
    return def ? static_cast<uint32_t>(def->UseCount(cfg->useEpoch)) : 0xFFFFFFFFu;
}

// The two arrays must rise and fall together, as the top of one describes the top of the other;
// Empty looks at the instruction array alone.
struct WalkStacks {
    GrowArray* insts;
    GrowArray* progress;

    explicit WalkStacks(Arena* arena)
        : insts(new (arena) GrowArray(arena, 2)), progress(new (arena) GrowArray(arena, 2)) {}
    ~WalkStacks() {
        for (GrowArray* a : {insts, progress}) {
            a->ReleaseData();
            scArenaDelete(a);
        }
    }
    bool Empty() const { return insts->IsEmpty(); }
    void Push(IRInst* inst, uint32_t word) {
        insts->Push(reinterpret_cast<uintptr_t>(inst));
        progress->Push(word);
    }
    void Pop() {
        scArrayPop(insts);
        scArrayPop(progress);
    }
    IRInst* Top() const { return insts->PtrAt<IRInst>(insts->Count() - 1); }
    uint32_t& TopWord() { return *scArrayBack(progress); }
};

}  // namespace

int32_t scSourceOrderPosition(uint32_t word) {
    if (!IsPacked(word)) return static_cast<int32_t>(word);
    const int32_t i = FirstOpenByte(word);
    return i < 0 ? 0 : static_cast<int32_t>(static_cast<int8_t>(Byte(word, i)));
}

// Three sources whose definitions have 5, 1 and 3 uses are exchanged into the order 2, 3, 1,
// giving the word 0xFF010302 and the answer 2. The caller pushes the instruction itself and must
// do so together with this call.
int32_t scPushSourceOrder(IRInst* inst, GrowArray* progress, CFG* cfg) {
    const int32_t n = inst->srcCount;
    uint32_t word;
    if (n > 4 || n < 1) {
        word = 1;
    } else if (n == 1) {
        word = 0xFFFFFF01u;
    } else if (n == 2) {
        // Equal counts visit source 2 first.
        word = OrderCount(inst, 1, cfg) < OrderCount(inst, 2, cfg) ? 0xFFFF0201u : 0xFFFF0102u;
    } else {
        // The fourth slot stays DONE for three sources, which also keeps the top byte nonzero and
        // the word packed.
        uint32_t order[4] = {1, 2, 3, DONE};
        uint32_t count[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < n; ++i) {
            order[i] = static_cast<uint32_t>(i + 1);
            count[i] = OrderCount(inst, i + 1, cfg);
        }
        // Adjacent exchanges only where the left count is greater: equal counts keep index order.
        for (bool swapped = true; swapped;) {
            swapped = false;
            for (int32_t i = 0; i + 1 < n; ++i) {
                if (count[i] <= count[i + 1]) continue;
                const uint32_t c = count[i], o = order[i];
                count[i] = count[i + 1], order[i] = order[i + 1];
                count[i + 1] = c, order[i + 1] = o;
                swapped = true;
            }
        }
        word = order[0] | order[1] << 8 | order[2] << 16 | order[3] << 24;
    }
    progress->Push(word);
    return scSourceOrderPosition(word);
}

bool scSourceOrderDone(const GrowArray* progress, int32_t n) {
    const uint32_t word = progress->At(progress->Count() - 1);
    if (!IsPacked(word)) return static_cast<int32_t>(word) == n;
    int32_t open = 0;
    for (int32_t i = 0; i < (n < 4 ? n : 4); ++i) open += Byte(word, i) != DONE;
    // The byte still open is the source just visited, so one open byte means nothing is left. With
    // three sources 0xFF010302 has three open; after two advances 0xFF01FFFF has one.
    return open <= 1;
}

int32_t scAdvanceSourceOrder(GrowArray* progress) {
    uint32_t word = scArrayPop(progress);
    if (!IsPacked(word)) {
        progress->Push(word + 1);
        return static_cast<int32_t>(word + 1);
    }
    // 0xFF010302 becomes 0xFF0103FF and the answer is 3, the byte after the one closed. Rewrite
    // tests scSourceOrderDone first, since past the last source the next byte would be no index.
    const int32_t i = FirstOpenByte(word);
    if (i >= 0) word |= DONE << (8 * i);
    progress->Push(word);
    return i >= 0 && i < 3 ? static_cast<int32_t>(static_cast<int8_t>(Byte(word, i + 1))) : 0;
}

// A two-state loop: going down, it stamps an instruction and enters its first source; going up, it
// enters the top's next source, or pops the top and lowers it. Stamping on the way down keeps a
// shared definition, or a cycle, from being entered twice.
void CFG::LowerInstructions() {
    IRContext* ctx = scIRContext(compiler);
    Target* target = ctx->IrTarget();
    const bool foldShifts = ctx->IrIsOptionOn(SC_OPT_FOLD_OUTPUT_SHIFTS);
    const int32_t stamp = NewVisitStamp();
    auto lower = [&](IRInst* inst) {
        if (target) target->LowerInstruction(inst, compiler);
        if (inst->IsLive()) scPeepMergeSameSourceWrite(inst, this);
    };
    WalkStacks walk(ctx->IrPassArena());
    for (uint32_t r = 0; r < fixedRegInstrs->Count(); ++r) {
        IRInst* root = fixedRegInstrs->PtrAt<IRInst>(r);
        if (!root || !root->IsLive()) continue;
        walk.Push(nullptr, 0);
        IRInst* current = root;
        bool descend = true;
        while (!walk.Empty()) {
            if (descend) {
                if (!current) {
                    descend = false;
                    continue;
                }
                // The fold runs before the mark test because its answer replaces current, and that
                // instruction is the one to be tested, stamped and pushed.
                if (foldShifts) current = scPeepFoldShiftIntoMove(current, compiler);
                if (current->visitMark == stamp) {
                    descend = false;
                    continue;
                }
                current->visitMark = stamp;
                if (IRInst* def = current->srcCount >= 1 ? current->SourceDef(1) : nullptr) {
                    walk.Push(current, 1);
                    current = def;
                    continue;
                }
                lower(current);
                descend = false;
                continue;
            }
            IRInst* top = walk.Top();
            if (!top) {
                walk.Pop();
                current = nullptr;
                continue;
            }
            const uint32_t word = walk.TopWord();
            // The word is the index of the source last entered: with three sources and word 1,
            // source 2 comes next and the word becomes 2. A null current, left by a source without
            // a definition, leads straight to lowering the top.
            if (current && static_cast<int32_t>(word) < top->srcCount) {
                walk.TopWord() = word + 1;
                current = top->SourceDef(static_cast<int32_t>(word) + 1);
                descend = true;
                continue;
            }
            walk.Pop();
            lower(top);
            current = top;
        }
    }
    MarkDiamondChains();
}

void CFG::RewriteInstruction(IRInst* inst, IRInst* user, int32_t k) {
    if (!inst->IsLive() || (user && !user->IsLive())) return;
    // Earlier rewrites may have moved inst within user, so a stale k is replaced by the first
    // source that reads inst; if none does, k stays as given.
    if (user && (k < 1 || k > user->srcCount || user->SourceDef(k) != inst)) {
        for (int32_t i = 1; i <= user->srcCount; ++i) {
            if (user->SourceDef(i) != inst) continue;
            k = i;
            break;
        }
    }
    inst->FoldCompareOfSelect(user, k, this);
    // A rewrite the target made lets the instruction be met again through its next user.
    Target* target = scIRContext(compiler)->IrTarget();
    if (inst->IsLive() && target && target->RunPeephole(user, k, inst, this)) inst->visitMark = visitStamp - 1;
    if (inst->IsLive()) scPeepMergeFixedRegWrites(inst, this);
}

void CFG::Rewrite() {
    IRContext* ctx = scIRContext(compiler);
    // With the target's peephole selections all off the compiler speaks of bypassing the pass (to
    // its empty debug sink); the walk is made all the same, as the fold still applies.
    const int32_t stamp = NewVisitStamp();
    WalkStacks walk(ctx->IrPassArena());
    // Once an instruction is off the stack, the top is its user, whose word still points at the
    // source just walked. On the sentinel the user is null and the position 0.
    auto userAndPosition = [&walk](IRInst** user) {
        *user = walk.Top();
        return *user ? scSourceOrderPosition(walk.TopWord()) : 0;
    };
    for (uint32_t r = 0; r < fixedRegInstrs->Count(); ++r) {
        IRInst* root = fixedRegInstrs->PtrAt<IRInst>(r);
        if (!root || !root->IsLive()) continue;
        walk.Push(nullptr, 0);
        IRInst* current = root;
        bool descend = true;
        while (!walk.Empty()) {
            if (descend) {
                if (current && current->visitMark != stamp) {
                    current->visitMark = stamp;
                    if (current->srcCount >= 1 && current->SourceDef(1)) {
                        // scPushSourceOrder adds the matching progress word. The source it answers
                        // has a definition: source 1 has one here, and sources without one sort
                        // last.
                        walk.insts->Push(reinterpret_cast<uintptr_t>(current));
                        const int32_t first = scPushSourceOrder(current, walk.progress, this);
                        current = current->SourceDef(first);
                        continue;
                    }
                    IRInst* user;
                    const int32_t k = userAndPosition(&user);
                    RewriteInstruction(current, user, k);
                }
                descend = false;
                continue;
            }
            IRInst* top = walk.Top();
            if (!top) {
                walk.Pop();
                continue;
            }
            if (current && !scSourceOrderDone(walk.progress, top->srcCount)) {
                current = top->SourceDef(scAdvanceSourceOrder(walk.progress));
                descend = true;
                continue;
            }
            walk.Pop();
            IRInst* user;
            const int32_t k = userAndPosition(&user);
            RewriteInstruction(top, user, k);
            current = top;
        }
    }
}

IRInst* scSourceDefOr(IRInst* user, int32_t i, IRInst* fallback) {
    if (!user) return fallback;
    // An index outside the user's present sources gives null rather than the fallback, which
    // stands for a missing user alone.
    return i >= 1 && i <= user->srcCount ? user->SourceDef(i) : nullptr;
}

uint32_t scPeepSimplifyRepeated(IRInst* user, int32_t k, IRInst* p, Compiler* compiler, bool* changed) {
    uint32_t last;
    // *changed is set but not cleared here, so a change in an early pass survives a quiet last
    // one, and the caller must initialise it. Liveness is tested because a pass may remove p.
    do {
        last = p->desc->Simplify(user, k, p, compiler);
        if (last & SIMPLIFY_CHANGED) *changed = true;
    } while ((last & SIMPLIFY_AGAIN) && p->IsLive());
    return last;
}
