/*
 * Merges pairs of component-wise instructions that share an opcode into one instruction computing
 * the channels of both. CFG::RunPairing rebuilds the user lists, then PairingPass::Run collects
 * legal pairs, applies the best-scoring one and remakes the remaining pairs against the changed
 * code until no score is worth taking. Where two instructions read different definitions at the
 * same operand, a gather joins the channels into one register; candidates share gathers through
 * one list, and a gather becomes real instructions when a merge first needs it. Legality tests and
 * rewriting both walk the user lists, so these must be complete beforehand.
 */
#include "sc/target/instruction_pairing.h"

#include <cassert>
#include <cstring>
#include <new>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"

namespace {

// With this option on, Score refuses a pair in which either instruction writes w alone.
constexpr uint32_t kOptionNoLoneW = 59;
// Bit patterns of 0.0 and 1.0, the literals that make a projection neutral in the add or
// multiply-add of a gather.
constexpr uint32_t kFloatZero = 0x00000000u, kFloatOne = 0x3F800000u;
// Lies outside the channel numbers 0 to 3, so in a channel map it means that the channel does not
// move.
constexpr uint8_t kFree = 0xFF;
// Bounds the recursion along chains of previous-value readers: CanMoveChannelUsers refuses a move
// that would go deeper, and RewriteUsers stops at the same depth.
constexpr int32_t kMaxChainDepth = 64;

bool HasPrevious(const IRInst* inst) { return inst->TestFlag(IRF_PREVIOUS_VALUE); }
// The previous value is the last operand, so this index is meaningful only while HasPrevious
// holds, and it shifts when srcCount changes.
int32_t PreviousIndex(const IRInst* inst) { return inst->srcCount; }

bool Writes(const IRInst* inst, int32_t c) { return inst->WritesChannel(c); }
// Present: written, or kept in place from the previous value.
bool Present(const IRInst* inst, int32_t c) {
    // A kept channel has to select itself: with y unwritten, a previous-value swizzle byte of 1 at
    // position 1 keeps y, while any other byte there does not count as present.
    if (Writes(inst, c)) return true;
    return HasPrevious(inst) && inst->SwizzleByte(PreviousIndex(inst), c) == c;
}
bool HeldOver(const IRInst* inst, int32_t c) { return !Writes(inst, c) && Present(inst, c); }

// The position of a channel in these instructions is treated as fixed: the move tests refuse to
// shift a channel that one of them writes or reads at that position.
bool IsPhiOrPresub(const IRInst* inst) { return inst->Opcode() == OP_IR_PHI_NODE || inst->IsPresub(); }

uint32_t WrittenFlags(const IRInst* inst) { return scMaskToFlags(inst->Operand(0).select); }
// One bit in the low end of each channel's byte, the layout WrittenFlags is combined with: channel
// 2 gives 0x10000.
uint32_t Flag(int32_t c) { return 1u << (8 * c); }

// Users of inst in the flow graph's user lists (one entry per reading operand).
uint32_t UserCount(const IRInst* inst) { return inst->users ? inst->users->Count() : 0; }
// The index must be below UserCount; a null user list is not tested here.
IRInst* UserAt(const IRInst* inst, uint32_t i) { return inst->users->PtrAt<IRInst>(i); }

bool TakesAsPrevious(const IRInst* user, const IRInst* inst) {
    return HasPrevious(user) && user->SourceDef(PreviousIndex(user)) == inst;
}

bool ReadsRegular(const IRInst* user, const IRInst* inst) {
    for (int32_t i = 1; i <= user->RegularSourceCount(); ++i) {
        if (user->SourceDef(i) == inst) return true;
    }
    return false;
}

// Drops the previous-value operand and its use.
void DropPreviousValue(IRInst* inst, CFG* cfg) {
    // Everything that depends on the operand's index is done before srcCount and the flag change,
    // because PreviousIndex reads srcCount.
    if (!HasPrevious(inst)) return;
    const int32_t k = PreviousIndex(inst);
    if (IRInst* old = inst->SourceDef(k)) {
        // The use count falls only if the user list really held the entry, so that the two stay in
        // step.
        if (old->users && old->users->RemoveValue(reinterpret_cast<uintptr_t>(inst))) --old->useCount;
    }
    inst->Operand(k).Clear();
    inst->Operand(k).select = SC_SWIZZLE_NONE;
    inst->srcCount = k - 1;
    inst->ClearFlag(IRF_PREVIOUS_VALUE);
    (void)cfg;
}

// Swaps positions p and q of the instruction: write mask, source and previous-value swizzles.
void SwapPositions(IRInst* inst, int32_t p, int32_t q) {
    // Valid for component-wise instructions, where result position k depends on position k of each
    // source. Swapping the same two bytes in the mask and in each swizzle moves a computation
    // without altering it.
    auto swapBytes = [&](uint32_t& w) {
        const uint32_t bp = scByte(w, static_cast<uint32_t>(p)), bq = scByte(w, static_cast<uint32_t>(q));
        w = scWithByte(scWithByte(w, static_cast<uint32_t>(p), bq), static_cast<uint32_t>(q), bp);
    };
    swapBytes(inst->Operand(0).select);
    for (int32_t i = 1; i <= inst->srcCount; ++i) swapBytes(inst->Operand(i).select);
}

// Every select of operand i of user that reads a channel of the moved instruction goes through map.
void TranslateSelects(IRInst* user, int32_t i, const uint8_t* map) {
    uint32_t w = user->Swizzle(i);
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t s = scByte(w, k);
        // Selects of 4 and above name no channel and stay. Each byte is read before it is
        // replaced, so a swap is not applied twice: with map {1, 0, free, free}, selects 0 0 1 3
        // become 1 1 0 3.
        if (s < 4 && map[s] != kFree) w = scWithByte(w, k, map[s]);
    }
    user->SetSwizzle(i, w);
}

}  // namespace

// ---- gather maps ----

int32_t PairingGather::PositionOf(const IRInst* def, uint32_t c) const {
    // Both the definition and its channel must match; -1 tells the caller that the gather does not
    // hold that channel.
    for (int32_t p = 0; p < 4; ++p) {
        if (source[p] == def && channel[p] == c) return p;
    }
    return -1;
}

// Emits the gather as projections joined by one instruction: an add for two definitions, a
// multiply-add for three, and for four the same multiply-add with the fourth definition as its
// previous value. The result is kept in built, so later merges that use this gather get the same
// instruction.
IRInst* PairingGather::Build(CFG* cfg, Compiler* compiler) {
    if (built) return built;
    // The distinct instructions in position order.
    IRInst* defs[4] = {};
    int32_t n = 0;
    for (int32_t p = 0; p < 4; ++p) {
        if (!source[p]) continue;
        int32_t k = 0;
        while (k < n && defs[k] != source[p]) ++k;
        if (k == n) defs[n++] = source[p];
    }
    assert(n >= 2 && "a gather joins at least two instructions");
    // After the latest of them, which the others dominate.
    IRInst* latest = defs[0];
    // This walk relies on the definitions lying on one dominance chain; latest moves on whenever
    // it dominates the next one.
    for (int32_t k = 1; k < n; ++k) {
        if (latest->Dominates(defs[k])) latest = defs[k];
    }
    Block* where = latest->block;
    IRInst* after = latest;
    if (where->IsEntry() || where->IsLoopHeader()) {
        where = where->Successor(0);
        // With no instruction to follow, place puts the first projection behind the phis of the
        // chosen block. This also keeps a gather of a phi from landing between phis.
        after = nullptr;
    } else if (latest->Opcode() == OP_IR_PHI_NODE) {
        after = nullptr;
    }
    const bool track = cfg->KeepsUserLists();
    IRInst* placed = nullptr;  // the last instruction placed
    auto place = [&](IRInst* inst) {
        // Each new instruction goes behind the one placed before it, so the projections stand
        // ahead of the gather that reads them.
        if (placed) {
            where->InsertAfter(placed, inst);
        } else if (after) {
            where->InsertAfter(after, inst);
        } else {
            where->InsertAfterPhis(inst);
        }
        placed = inst;
    };
    // A projection: d's channels at their positions, literal v at the positions of `others`, and w
    // (third MIX source, 0.0) at the positions of `third`.
    auto project = [&](IRInst* d, uint32_t v, IRInst* third) {
        const int32_t nsrc = third ? 3 : 2;
        uint32_t mask = SC_MASK_NONE;
        for (int32_t p = 0; p < 4; ++p) {
            // A zero byte marks a written channel in a mask. The fourth definition's positions are
            // left out, since they come from the gather's previous value.
            if (source[p] && source[p] != defs[3]) mask = scWithByte(mask, static_cast<uint32_t>(p), 0);
        }
        IRInst* mix = scCreateMix(nsrc, mask, d, cfg, compiler, v);
        mix->useCount = cfg->useEpoch;  // its one reader, the gather, counts itself
        for (int32_t p = 0; p < 4; ++p) {
            if (!source[p] || source[p] == defs[3]) continue;
            const uint32_t pos = static_cast<uint32_t>(p);
            // Source 1 is d itself, 2 the literal and 3 the extra 0.0. Only d's positions need the
            // gathered channel number; the others select their own position.
            const int32_t j = source[p] == d ? 1 : (third && source[p] == third) ? 3 : 2;
            const uint32_t sel = j == 1 ? channel[p] : pos;
            mix->SetSwizzle(j, scWithByte(mix->Swizzle(j), pos, sel));
        }
        place(mix);
        return mix;
    };
    uint32_t used = SC_MASK_NONE;
    for (int32_t p = 0; p < 4; ++p) {
        // The positions the gather itself computes. For two or three definitions that is every
        // filled position; for four, the last definition's are excluded.
        if (source[p] && (n < 4 || source[p] != defs[3])) used = scWithByte(used, static_cast<uint32_t>(p), 0);
    }
    IRInst* g;
    if (n == 2) {
        IRInst* pq = project(defs[0], kFloatZero, nullptr);
        IRInst* pr = project(defs[1], kFloatZero, nullptr);
        // Each projection holds 0.0 where the other has a value, so the sum joins them. For a.x,
        // a.z and b.y in positions 0 to 2 the operands are (a.x, a.z, 0) and (0, 0, b.y).
        g = IRInst::New(OP_ADD_V, compiler);
        g->SetSourceDef(1, pq, track, compiler);
        g->SetSourceDef(2, pr, track, compiler);
    } else {
        // q * r' + p': q's positions take q * 1.0, r's 1.0 * r, p's 1.0 * 0.0 + p.
        IRInst* pq = project(defs[0], kFloatOne, nullptr);
        IRInst* pr = project(defs[1], kFloatOne, defs[2]);
        IRInst* pp = project(defs[2], kFloatZero, nullptr);
        g = IRInst::New(OP_MULADD_V, compiler);
        g->SetSourceDef(1, pq, track, compiler);
        g->SetSourceDef(2, pr, track, compiler);
        g->SetSourceDef(3, pp, track, compiler);
    }
    g->SetOperandRegNumber(0, g->id, RK_R);
    g->Operand(0).select = used;
    g->saturate = 0;
    g->outputShift = 0;
    uint32_t identity = SC_SWIZZLE_NONE;
    for (uint32_t p = 0; p < 4; ++p) {
        // The projections have already put each channel in its final position, so the gather reads
        // position p from p and selects nothing where it does not write.
        if (scByte(used, p) == 0) identity = scWithByte(identity, p, p);
    }
    for (int32_t i = 1; i <= (n == 2 ? 2 : 3); ++i) g->SetSwizzle(i, identity);
    if (!track) {
        // Without user lists the new reads are entered in the use counts by hand, relative to the
        // current epoch.
        for (int32_t i = 1; i <= (n == 2 ? 2 : 3); ++i) g->SourceDef(i)->AddUse(cfg->useEpoch);
    }
    if (n == 4) {
        // The fourth instruction's channels stay in place from the previous value.
        g->SetPreviousValue(defs[3], track, compiler);
        if (!track) defs[3]->AddUse(cfg->useEpoch);
        // PreviousIndex is taken after the previous value is set, because setting it decides which
        // operand is the last. The keep swizzle covers just the positions missing from the
        // gather's write mask.
        uint32_t keep = SC_SWIZZLE_NONE;
        for (int32_t p = 0; p < 4; ++p) {
            if (source[p] == defs[3]) keep = scWithByte(keep, static_cast<uint32_t>(p), channel[p]);
        }
        g->SetSwizzle(PreviousIndex(g), keep);
    }
    place(g);
    built = g;
    return g;
}

// ---- the pass ----

PairingPass::PairingPass(Compiler* compiler, CFG* cfg, GrowArray* gathers)
    : compiler_(compiler), cfg_(cfg), gathers_(gathers) {
    // The candidates live in the pass arena and point into gathers, the caller's list, which
    // therefore has to stay valid for the whole of Run.
    Arena* arena = scIRContext(compiler)->IrPassArena();
    candidates_ = new (arena) GrowArray(arena, 16);
}

bool PairingPass::Qualifies(IRInst* inst) {
    return inst->IsLive() && scOpIsComponentWise(inst->Opcode(), scIRContext(compiler_)->IrOpcodeTable());
}

bool PairingPass::CanPair(IRInst* a, IRInst* b) {
    // The liveness of b is not covered here: MakeCandidate tests it separately. The equal opcode
    // makes b component-wise as soon as a is.
    if (a == b || a->Opcode() != b->Opcode() || !Qualifies(a)) return false;
    if (a->Kind() == OPK_MOVE || !a->WritesGpr() || !b->WritesGpr()) return false;
    // Saturation and output shift apply to the whole instruction, so one merged instruction cannot
    // honour two settings. The same holds for negate and absolute value on each operand below.
    if (a->saturate != b->saturate || a->outputShift != b->outputShift) return false;
    const int32_t n = a->RegularSourceCount();
    // A candidate keeps one gather per operand position 0 to 5: the sources and a previous value.
    if (n != b->RegularSourceCount() || n > 4) return false;
    for (int32_t i = 1; i <= n; ++i) {
        if (a->SourceNeg(i) != b->SourceNeg(i) || a->SourceAbs(i) != b->SourceAbs(i)) return false;
    }
    return true;
}

// Tells whether b can be moved to a's place, with a surviving. Asking again with the arguments
// exchanged tests the opposite choice. If neither dominates the other, there is no common place
// and the pair is refused.
bool PairingPass::CanMoveNextTo(IRInst* a, IRInst* b) {
    if (a->Dominates(b)) {
        // b moves up to a.
        if (ReadsRegular(b, a) || TakesAsPrevious(b, a)) return false;
        // Moving up makes b's sources needed earlier, so each must be defined strictly before a.
        // The previous value is among the operands checked.
        for (int32_t i = 1; i <= b->srcCount; ++i) {
            IRInst* d = b->SourceDef(i);
            if (d && !(d != a && d->Dominates(a))) return false;
        }
        return true;
    }
    if (b->Dominates(a)) {
        // b moves down to a; a may take b as its previous value, which the merge drops.
        if (ReadsRegular(a, b)) return false;
        // Moving down makes b's result appear later, so each reader other than a must be dominated
        // by a, or it would run before the value exists.
        for (uint32_t u = 0; u < UserCount(b); ++u) {
            IRInst* user = UserAt(b, u);
            if (user != a && !a->Dominates(user)) return false;
            if (user == a && !TakesAsPrevious(a, b)) return false;
        }
        return true;
    }
    return false;
}

// Flags the written channels of inst whose positions cannot be given up: those a phi or
// presubtract reader writes, and those a reader holds over from inst as its previous value. Plain
// source reads do not count, since their swizzles can be changed.
uint32_t PairingPass::ChannelsNeeded(IRInst* inst) {
    const uint32_t written = WrittenFlags(inst);
    if (IsPhiOrPresub(inst)) return written;
    uint32_t need = 0;
    for (uint32_t u = 0; u < UserCount(inst); ++u) {
        IRInst* user = UserAt(inst, u);
        if (IsPhiOrPresub(user)) need |= WrittenFlags(user);
        if (TakesAsPrevious(user, inst)) {
            for (int32_t c = 0; c < 4; ++c) {
                if (HeldOver(user, c)) need |= Flag(c);
            }
        }
    }
    return need & written;
}

// Tests whether the readers of inst can follow a channel from one position to another. Plain
// readers just get a new swizzle. A reader that takes inst as its previous value must swap its own
// two positions, so it has to be component-wise, must not have its target position pinned, and its
// readers must be able to follow in turn.
bool PairingPass::CanMoveChannelUsers(IRInst* inst, int32_t from, int32_t to, int32_t depth) {
    if (depth > kMaxChainDepth) return false;
    for (uint32_t u = 0; u < UserCount(inst); ++u) {
        IRInst* user = UserAt(inst, u);
        if (IsPhiOrPresub(user) && Writes(user, from)) return false;
        if (!TakesAsPrevious(user, inst)) continue;
        if (!scOpIsComponentWise(user->Opcode(), scIRContext(compiler_)->IrOpcodeTable())) return false;
        if (ChannelsNeeded(user) & Flag(to)) return false;
        if (!CanMoveChannelUsers(user, from, to, depth + 1)) return false;
    }
    return true;
}

// Says nothing about whether the target position is free; AssignChannels checks that through
// holder.
bool PairingPass::CanMoveChannel(IRInst* inst, int32_t from, int32_t to) {
    if (from == to) return true;
    if (IsPhiOrPresub(inst)) return false;
    return CanMoveChannelUsers(inst, from, to, 0);
}

// Compares definitions and selected channels only. Negate, absolute value, saturation and shift
// have to be equal already, which CanPair ensures. An operand without a definition gives false, so
// such channels are never shared.
bool PairingPass::SameChannelValue(IRInst* a, int32_t ca, IRInst* b, int32_t cb) {
    const int32_t n = a->RegularSourceCount();
    if (n != b->RegularSourceCount() || a->Opcode() != b->Opcode()) return false;
    for (int32_t i = 1; i <= n; ++i) {
        if (a->SourceDef(i) != b->SourceDef(i) || !a->SourceDef(i)) return false;
        if (a->SwizzleByte(i, ca) != b->SwizzleByte(i, cb)) return false;
    }
    return true;
}

// Gives each channel of both instructions a position in the merged one. Held-over channels are
// fixed first, then a's written channels are placed, then b's, each staying put if it can. If both
// write x with different values and nothing is held over, a.x keeps position 0 and b.x goes to 1,
// provided b's readers can follow.
bool PairingPass::AssignChannels(IRInst* a, IRInst* b, uint8_t* mapA, uint8_t* mapB) {
    // What holds each position: 0 free, 1 a held-over channel, 2 a's written channel c (chA), 3 b's.
    int32_t holder[4] = {0, 0, 0, 0};
    int32_t heldBy[4] = {-1, -1, -1, -1};
    for (int32_t c = 0; c < 4; ++c) mapA[c] = mapB[c] = static_cast<uint8_t>(c);
    const bool bIsPrevOfA = TakesAsPrevious(a, b);
    const bool aIsPrevOfB = TakesAsPrevious(b, a);
    const bool samePrev = HasPrevious(a) && HasPrevious(b) &&
                          a->SourceDef(PreviousIndex(a)) == b->SourceDef(PreviousIndex(b));
    // If b is a's previous value, the channels a holds over come from b and are placed with b's,
    // so they reserve nothing here. The opposite case below works the same way.
    if (!bIsPrevOfA) {
        for (int32_t c = 0; c < 4; ++c) {
            if (HeldOver(a, c)) holder[c] = 1;
        }
    }
    if (!aIsPrevOfB) {
        for (int32_t c = 0; c < 4; ++c) {
            if (!HeldOver(b, c)) continue;
            // Two held-over channels can share a position only when both come from the same
            // previous value; otherwise one register channel would need two values.
            if (holder[c] != 0 && !samePrev) return false;
            holder[c] = 1;
        }
    }
    for (int32_t c = 0; c < 4; ++c) {
        if (!Writes(a, c)) continue;
        int32_t p = c;
        if (holder[c] != 0) {
            // Takes the lowest free position that the readers can follow to; p reaches 4 when
            // there is none and the pair fails.
            for (p = 0; p < 4 && !(holder[p] == 0 && CanMoveChannel(a, c, p)); ++p) {}
            if (p == 4) return false;
        }
        holder[p] = 2;
        heldBy[p] = c;
        mapA[c] = static_cast<uint8_t>(p);
    }
    if (aIsPrevOfB) {
        for (int32_t c = 0; c < 4; ++c) {
            // What b held over from a is now found wherever a's channel went. This needs mapA to
            // be settled first.
            if (HeldOver(b, c)) mapB[c] = mapA[c];
        }
    }
    for (int32_t c = 0; c < 4; ++c) {
        if (!Writes(b, c)) continue;
        int32_t p = c;
        // Both instructions compute the same value here, so one position serves both and no free
        // one is used up.
        if (holder[c] == 2 && SameChannelValue(a, heldBy[c], b, c)) {
            mapB[c] = static_cast<uint8_t>(c);
            continue;
        }
        if (holder[c] != 0) {
            for (p = 0; p < 4 && !(holder[p] == 0 && CanMoveChannel(b, c, p)); ++p) {}
            if (p == 4) return false;
        }
        holder[p] = 3;
        mapB[c] = static_cast<uint8_t>(p);
    }
    if (bIsPrevOfA) {
        for (int32_t c = 0; c < 4; ++c) {
            if (HeldOver(a, c)) mapA[c] = mapB[c];
        }
    }
    // A channel of a that b computes too shares b's position.
    for (int32_t c = 0; c < 4; ++c) {
        if (!Writes(a, c)) continue;
        for (int32_t d = 0; d < 4; ++d) {
            if (!Writes(b, d)) continue;
            const int32_t p = mapB[d];
            // Redirecting a's channel to the position of the equal one in b leaves its old
            // position unwritten in the merged mask.
            if (p != mapA[c] && SameChannelValue(a, c, b, d) && CanMoveChannel(a, c, p)) {
                mapA[c] = static_cast<uint8_t>(p);
                break;
            }
        }
    }
    return true;
}

// Returns a shared gather for the wanted map. A built one is preferred even if it holds extra
// channels or another order, since it needs no new instructions. Failing that, an identical
// unbuilt one is shared, so that its uses add up in Score; otherwise a copy goes into the arena.
PairingGather* PairingPass::StoreGather(const PairingGather& map) {
    auto covers = [](const PairingGather& have, const PairingGather& want) {
        for (int32_t p = 0; p < 4; ++p) {
            if (!want.source[p]) continue;
            const int32_t q = have.PositionOf(want.source[p], want.channel[p]);
            // A fixed channel has to sit in the same position, because a held-over channel cannot
            // be reached through a different swizzle.
            if (q < 0 || (want.fixed[p] && q != p)) return false;
        }
        return true;
    };
    for (uint32_t i = 0; i < gathers_->Count(); ++i) {
        PairingGather* g = gathers_->PtrAt<PairingGather>(i);
        if (g->built && covers(*g, map)) return g;
    }
    for (uint32_t i = 0; i < gathers_->Count(); ++i) {
        PairingGather* g = gathers_->PtrAt<PairingGather>(i);
        if (!g->built && std::memcmp(g->source, map.source, sizeof map.source) == 0 &&
            std::memcmp(g->channel, map.channel, sizeof map.channel) == 0 &&
            std::memcmp(g->fixed, map.fixed, sizeof map.fixed) == 0)
            return g;
    }
    Arena* arena = scIRContext(compiler_)->IrPassArena();
    auto* g = new (arena->Alloc(sizeof(PairingGather))) PairingGather(map);
    g->built = nullptr;
    g->uses = 0;
    gathers_->Push(reinterpret_cast<uintptr_t>(g));
    return g;
}

// Fills out by operand position: slots 1 to n for the sources and n + 1 for the previous value. A
// slot stays null where both instructions read the same definition. Fails if an operand needs more
// than four distinct channels or has no definition on one side.
bool PairingPass::BuildGathers(IRInst* a, IRInst* b, PairingGather** out) {
    for (int32_t k = 0; k < 6; ++k) out[k] = nullptr;
    const int32_t n = a->RegularSourceCount();
    auto start = [](PairingGather* m) {
        // Unfilled positions get the same contents in every source map, because StoreGather
        // compares whole arrays byte by byte.
        std::memset(m, 0, sizeof *m);
        for (int32_t p = 0; p < 4; ++p) m->channel[p] = static_cast<uint8_t>(p);
    };
    // Entries sorted by the definitions' ids, then channel.
    auto insertSorted = [](PairingGather* m, IRInst* def, uint8_t c) {
        // The sorted order makes equal sets of channels give equal maps whichever instruction came
        // first: channel 0 of id 7 and channel 3 of id 5 always become {5.w, 7.x}. A channel
        // already present takes no second position.
        int32_t count = 0;
        while (count < 4 && m->source[count]) ++count;
        for (int32_t p = 0; p < count; ++p) {
            if (m->source[p] == def && m->channel[p] == c) return true;
        }
        if (count == 4) return false;
        int32_t at = count;
        while (at > 0 && (m->source[at - 1]->id > def->id ||
                          (m->source[at - 1] == def && m->channel[at - 1] > c))) {
            m->source[at] = m->source[at - 1];
            m->channel[at] = m->channel[at - 1];
            --at;
        }
        m->source[at] = def;
        m->channel[at] = c;
        return true;
    };
    for (int32_t i = 1; i <= n; ++i) {
        IRInst* da = a->SourceDef(i);
        IRInst* db = b->SourceDef(i);
        if (da == db) continue;
        if (!da || !db || da->Kind() == OPK_MIX || db->Kind() == OPK_MIX) return false;
        PairingGather m;
        start(&m);
        for (int32_t c = 0; c < 4; ++c) {
            // Only written positions that select a real channel need room in the gather.
            if (Writes(a, c) && a->SwizzleByte(i, c) < 4 && !insertSorted(&m, da, a->SwizzleByte(i, c))) return false;
            if (Writes(b, c) && b->SwizzleByte(i, c) < 4 && !insertSorted(&m, db, b->SwizzleByte(i, c))) return false;
        }
        out[i] = StoreGather(m);
    }
    if (HasPrevious(a) && HasPrevious(b) && !TakesAsPrevious(a, b) && !TakesAsPrevious(b, a)) {
        IRInst* pa = a->SourceDef(PreviousIndex(a));
        IRInst* pb = b->SourceDef(PreviousIndex(b));
        if (pa != pb) {
            if (!pa || !pb || pa->Kind() == OPK_MIX || pb->Kind() == OPK_MIX) return false;
            // Held-over channels keep their positions.
            PairingGather m;
            start(&m);
            for (int32_t c = 0; c < 4; ++c) m.channel[c] = 0;
            auto fix = [&](IRInst* inst, IRInst* prev, int32_t c) {
                if (!HeldOver(inst, c)) return true;
                // Each position can hold one value, so the pair fails if both instructions hold
                // over the same channel from different definitions. If a keeps x of pa and b keeps
                // w of pb, the map is {pa.x, none, none, pb.w} with positions 0 and 3 fixed.
                if (m.source[c] && (m.source[c] != prev || m.channel[c] != c)) return false;
                m.source[c] = prev;
                m.channel[c] = static_cast<uint8_t>(c);
                m.fixed[c] = 1;
                return true;
            };
            for (int32_t c = 0; c < 4; ++c) {
                if (!fix(a, pa, c) || !fix(b, pb, c)) return false;
            }
            const int32_t k = n + 1;
            if (k >= 6) return false;
            out[k] = StoreGather(m);
        }
    }
    // Reached only once all operands have succeeded, so failed pairs add no uses. A gather serving
    // two operands of one pair counts once, because it is built once.
    for (int32_t k = 0; k < 6; ++k) {
        if (!out[k]) continue;
        bool seen = false;
        for (int32_t j = 0; j < k; ++j) seen |= out[j] == out[k];
        if (!seen) ++out[k]->uses;
    }
    return true;
}

// Runs the tests that change nothing shared first and BuildGathers last, since that one adds to
// the gather list and use counts. On failure c may be partly overwritten and has to be discarded.
bool PairingPass::MakeCandidate(IRInst* a, IRInst* b, PairingCandidate* c) {
    if (!CanPair(a, b) || !Qualifies(b)) return false;
    if (!AssignChannels(a, b, c->firstChannels, c->secondChannels)) return false;
    // Prefers to keep a and move b; swapped records that b survives instead.
    if (CanMoveNextTo(a, b)) {
        c->swapped = 0;
    } else if (CanMoveNextTo(b, a)) {
        c->swapped = 1;
    } else {
        return false;
    }
    if (!BuildGathers(a, b, c->gathers)) return false;
    c->first = a;
    c->second = b;
    c->gatherCount = 0;
    for (PairingGather* g : c->gathers) c->gatherCount += g ? 1 : 0;
    return true;
}

// A negative score means the pair is not worth merging. Otherwise fewer gathers left to build, and
// more candidates sharing them, score higher.
int32_t PairingPass::Score(const PairingCandidate& c) {
    IRInst* f = c.swapped ? c.second : c.first;
    IRInst* s = c.swapped ? c.first : c.second;
    IRContext* ctx = scIRContext(compiler_);
    auto onlyW = [](const IRInst* inst) { return inst->Operand(0).select == SC_MASK_W; };
    if (ctx->IrIsOptionOn(kOptionNoLoneW) && (onlyW(f) || onlyW(s))) return -1;
    // Feeds a phi, or is the previous value of an instruction other than `other`.
    auto tied = [&](IRInst* inst, IRInst* other) {
        for (uint32_t u = 0; u < UserCount(inst); ++u) {
            IRInst* user = UserAt(inst, u);
            if (user->Opcode() == OP_IR_PHI_NODE) return true;
            if (user != other && TakesAsPrevious(user, inst)) return true;
        }
        return false;
    };
    // One tied instruction is acceptable, but two would force both sets of positions on the merged
    // register.
    if (tied(f, s) && tied(s, f)) return -1;
    int32_t unbuilt = 0, leastUses = 0;
    for (int32_t k = 0; k < 6; ++k) {
        const PairingGather* g = c.gathers[k];
        if (!g || g->built) continue;
        bool seen = false;
        for (int32_t j = 0; j < k; ++j) seen |= c.gathers[j] == g;
        if (seen) continue;
        leastUses = unbuilt == 0 ? g->uses : (g->uses < leastUses ? g->uses : leastUses);
        ++unbuilt;
    }
    // With nothing to build the score is 1000. One unbuilt gather used by a single pair gives (1 -
    // 12 + 4) * 250 = -1750; it takes 8 uses to reach 0, and two unbuilt gathers need at least 20
    // uses each.
    return (leastUses - 12 * unbuilt + 4) * 250;
}

// Makes the readers of inst select its channels at their new positions. A reader that keeps a
// moved channel as its previous value has its own positions swapped, and the call then repeats for
// that reader's users with the swap as the map.
void PairingPass::RewriteUsers(IRInst* inst, const uint8_t* map, int32_t depth) {
    if (depth > kMaxChainDepth) return;
    for (uint32_t u = 0; u < UserCount(inst); ++u) {
        IRInst* user = UserAt(inst, u);
        // A user listed twice (two operands) is rewritten once.
        bool again = false;
        for (uint32_t v = 0; v < u; ++v) again |= UserAt(inst, v) == user;
        if (again) continue;
        for (int32_t i = 1; i <= user->RegularSourceCount(); ++i) {
            if (user->SourceDef(i) == inst) TranslateSelects(user, i, map);
        }
        if (!TakesAsPrevious(user, inst)) continue;
        const int32_t k = PreviousIndex(user);
        // The user keeps inst's moved channels where they went: its own positions move with them.
        uint8_t swap[4] = {kFree, kFree, kFree, kFree};
        bool moved = false;
        for (int32_t c = 0; c < 4; ++c) {
            const int32_t to = map[c];
            if (to == kFree || to == c || !HeldOver(user, c) || user->SwizzleByte(k, c) != c) continue;
            SwapPositions(user, c, to);
            swap[c] = static_cast<uint8_t>(to);
            swap[to] = static_cast<uint8_t>(c);
            moved = true;
        }
        // Has to follow the swaps, which test and move the old selects. If x moved to y, the swap
        // carries select 0 to position 1, and this turns it into 1, so the channel is again held
        // in place.
        TranslateSelects(user, k, map);
        if (moved) RewriteUsers(user, swap, depth + 1);
    }
}

// Works through the user list from its end, redirecting one operand per step, so a user listed for
// two operands is visited twice. The loop ends when the list is empty, hence an entry whose user
// no longer reads from is removed by hand.
void PairingPass::ReplaceUses(IRInst* from, IRInst* to) {
    const bool track = cfg_->KeepsUserLists();
    while (UserCount(from) > 0) {
        IRInst* user = UserAt(from, UserCount(from) - 1);
        bool found = false;
        for (int32_t i = 1; i <= user->srcCount; ++i) {
            if (user->SourceDef(i) != from) continue;
            user->SetSourceDef(i, to, track, compiler_);
            found = true;
            break;
        }
        if (!found) from->users->RemoveAt(UserCount(from) - 1);
    }
}

// Merges s into f. The steps depend on their order: operands are redirected to gathers, previous
// values are reconciled, readers are rewritten while f and s are still distinct, and only then do
// s's readers move to f.
void PairingPass::Apply(const PairingCandidate& c) {
    IRInst* f = c.swapped ? c.second : c.first;
    IRInst* s = c.swapped ? c.first : c.second;
    const uint8_t* mapF = c.swapped ? c.secondChannels : c.firstChannels;
    const uint8_t* mapS = c.swapped ? c.firstChannels : c.secondChannels;
    const bool track = cfg_->KeepsUserLists();
    ++mergeCount;
    // Operands that read different definitions read the gather instead.
    for (int32_t k = 1; k < 6; ++k) {
        PairingGather* g = c.gathers[k];
        if (!g) continue;
        IRInst* built = g->Build(cfg_, compiler_);
        for (IRInst* inst : {f, s}) {
            const bool prevSlot = k > inst->RegularSourceCount();
            // A gather beyond the regular sources belongs to the previous value, whose index is
            // taken from the instruction itself.
            const int32_t i = prevSlot ? PreviousIndex(inst) : k;
            IRInst* old = inst->SourceDef(i);
            uint32_t w = inst->Swizzle(i);
            for (uint32_t ch = 0; ch < 4; ++ch) {
                const uint32_t sel = scByte(w, ch);
                if (sel >= 4) continue;
                // The select changes from the old definition's channel to its place in the gather:
                // if the gather holds old.z at position 1, a select of 2 becomes 1.
                const int32_t p = g->PositionOf(old, sel);
                assert(p >= 0 && "the gather holds every channel its readers select");
                w = scWithByte(w, ch, static_cast<uint32_t>(p));
            }
            inst->SetSourceDef(i, built, track, compiler_);
            if (!track) {
                built->AddUse(cfg_->useEpoch);
                if (old) --old->useCount;
            }
            inst->SetSwizzle(i, w);
        }
    }
    // Previous values.
    if (TakesAsPrevious(f, s)) {
        // The link between the two disappears, because the merged instruction writes the channels
        // that one held over from the other.
        DropPreviousValue(f, cfg_);
    } else if (TakesAsPrevious(s, f)) {
        DropPreviousValue(s, cfg_);
    } else if (HasPrevious(s) && !(HasPrevious(f) && f->SourceDef(PreviousIndex(f)) == s->SourceDef(PreviousIndex(s)))) {
        // Here f lacks the value s keeps, so it takes it over. Where both had different ones, the
        // gather above has already made them the same, and this branch is not reached.
        PreviousValue pv;
        s->GetPreviousValue(&pv);
        f->SetPreviousValueFrom(pv, track, compiler_);
    }
    // Readers of both follow the channel moves.
    RewriteUsers(f, mapF, 0);
    // Both calls must precede ReplaceUses: afterwards a reader of s could not be told from a
    // reader of f, and the two maps differ.
    RewriteUsers(s, mapS, 0);
    // F's channels at their new positions, then S's. Held-over channels never move, so the
    // previous-value swizzle stays as it is.
    const int32_t n = f->RegularSourceCount();
    uint32_t mask = SC_MASK_NONE;
    // The new swizzles are collected apart from f, because the loops still read f's old mask and
    // selects. If f.x selects y and s.x, moved to position 1, selects z, the result writes xy and
    // selects y, z.
    uint32_t swz[IR_INLINE_OPERANDS] = {};
    assert(n < IR_INLINE_OPERANDS && "component-wise instructions have inline sources");
    for (int32_t i = 1; i <= n; ++i) swz[i] = SC_SWIZZLE_NONE;
    for (int32_t ch = 0; ch < 4; ++ch) {
        if (!Writes(f, ch)) continue;
        const uint32_t p = mapF[ch];
        mask = scWithByte(mask, p, 0);
        for (int32_t i = 1; i <= n; ++i) swz[i] = scWithByte(swz[i], p, f->SwizzleByte(i, ch));
    }
    for (int32_t ch = 0; ch < 4; ++ch) {
        if (!Writes(s, ch)) continue;
        const uint32_t p = mapS[ch];
        // Where both maps name one position, the channels have equal values, so s overwriting f's
        // select there changes nothing.
        mask = scWithByte(mask, p, 0);
        for (int32_t i = 1; i <= n; ++i) swz[i] = scWithByte(swz[i], p, s->SwizzleByte(i, ch));
    }
    f->Operand(0).select = mask;
    for (int32_t i = 1; i <= n; ++i) f->SetSwizzle(i, swz[i]);
    ReplaceUses(s, f);
    ++cfg_->pairedCount;
    // Comes last, once s has no readers left.
    s->Remove(track, compiler_);
}

// Collects candidates first, then merges greedily. Each merge changes readers, positions and
// dominance facts, so the surviving candidates are remade before the next choice.
void PairingPass::Run() {
    // 1024 pairs of component-wise instructions at most are looked at.
    int32_t examined = 0;
    Arena* arena = scIRContext(compiler_)->IrPassArena();
    bool full = false;
    for (Block* ba = cfg_->FirstBlock(); ba && !full; ba = CFG::NextBlock(ba)) {
        for (IRInst* a = ba->FirstInst(); a && !full; a = a->NextInst()) {
            if (!Qualifies(a)) continue;
            Block* bb = ba;
            IRInst* b = a->NextInst();
            while (!full) {
                // Steps over empty blocks. Since b starts behind a and runs to the last block,
                // each pair is met once.
                while (!b) {
                    bb = CFG::NextBlock(bb);
                    if (!bb) break;
                    b = bb->FirstInst();
                }
                if (!b) break;
                if (Qualifies(b)) {
                    if (++examined > MAX_EXAMINED_PAIRS) {
                        full = true;
                        break;
                    }
                    PairingCandidate c;
                    std::memset(&c, 0, sizeof c);
                    if (MakeCandidate(a, b, &c)) {
                        // The local c is reused for each pair, so an accepted one is copied into
                        // the arena.
                        auto* kept = new (arena->Alloc(sizeof(PairingCandidate))) PairingCandidate(c);
                        candidates_->Push(reinterpret_cast<uintptr_t>(kept));
                    }
                }
                b = b->NextInst();
            }
        }
    }
    auto removeAt = [&](uint32_t i) {
        const uint32_t last = candidates_->Count() - 1;
        // The last entry fills the hole, so removal does not keep the order, and a loop that
        // removes at i must look at i again.
        if (i != last) *candidates_->Slot(i) = candidates_->At(last);
        candidates_->RemoveAt(last);
    };
    while (candidates_->Count() > 0) {
        int32_t best = -1;
        int32_t bestScore = -1;
        const uint32_t window = candidates_->Count() < SELECTION_WINDOW ? candidates_->Count() : SELECTION_WINDOW;
        for (uint32_t i = 0; i < window; ++i) {
            const int32_t score = Score(*candidates_->PtrAt<PairingCandidate>(i));
            // The strict comparison lets the earliest entry win a tie. Only the first
            // SELECTION_WINDOW candidates compete in each round.
            if (best < 0 || score > bestScore) {
                best = static_cast<int32_t>(i);
                bestScore = score;
            }
        }
        if (best < 0 || bestScore < 0) break;
        // Copied because its list slot is removed before the two instructions are looked up below.
        PairingCandidate applied = *candidates_->PtrAt<PairingCandidate>(static_cast<uint32_t>(best));
        Apply(applied);
        if (mergeCount >= MAX_MERGES) break;
        // Maps never built are dropped; every map is counted again by the survivors.
        for (uint32_t i = gathers_->Count(); i-- > 0;) {
            if (!gathers_->PtrAt<PairingGather>(i)->built) gathers_->RemoveAt(i);
        }
        for (uint32_t i = 0; i < gathers_->Count(); ++i) gathers_->PtrAt<PairingGather>(i)->uses = 0;
        removeAt(static_cast<uint32_t>(best));
        IRInst* survivor = applied.swapped ? applied.second : applied.first;
        IRInst* gone = applied.swapped ? applied.first : applied.second;
        for (uint32_t i = 0; i < candidates_->Count();) {
            PairingCandidate* c = candidates_->PtrAt<PairingCandidate>(i);
            // Pairs with the removed instruction now mean the survivor; one that thereby pairs the
            // survivor with itself is dropped.
            IRInst* a = c->first == gone ? survivor : c->first;
            IRInst* b = c->second == gone ? survivor : c->second;
            if (a == b || !MakeCandidate(a, b, c)) {
                removeAt(i);
                continue;
            }
            ++i;
        }
    }
}

void CFG::RunPairing() {
    IRContext* ctx = scIRContext(compiler);
    Arena* arena = ctx->IrPassArena();
    // The pass follows readers through the user lists: they are made afresh in this pass's arena.
    KeepUserLists();
    // Clearing is a loop of its own: a phi can read a definition from a later block, and clearing
    // during the fill would lose the entries already pushed for it.
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) i->users = nullptr;
    }
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) {
        for (IRInst* inst = b->FirstInst(); inst; inst = inst->NextInst()) {
            // One entry per reading operand, with the previous value included, since the move
            // tests look for it among the users.
            for (int32_t k = 1; k <= inst->srcCount; ++k) {
                IRInst* d = inst->SourceDef(k);
                if (!d) continue;
                if (!d->users) d->users = new (arena) GrowArray(arena, 2);
                d->users->Push(reinterpret_cast<uintptr_t>(inst));
            }
        }
    }
    GrowArray* maps = new (arena) GrowArray(arena, 16);
    PairingPass pass(compiler, this, maps);
    pass.Run();
    maps->ReleaseData();
}
