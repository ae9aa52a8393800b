/*
 * Fits shader instructions into issue groups that have a vector half (x, y, z), a scalar half (w)
 * and a limited set of read slots. PrepareProgram first rewrites the whole CFG so that swizzles,
 * presubtracts and fetch sources take forms the unit can read. During scheduling CanJoinGroup
 * tries an instruction on copies of the group state, and PlaceInGroup then commits it without
 * testing again, so the test has to come first. TryOtherForm and AdjustNode move a result between
 * w and one of x, y, z, and scPixelRenameChannel carries the move to the readers along the graph's
 * edges. Use counts are measured from cfg->useEpoch and are adjusted by hand wherever the CFG
 * keeps no user lists.
 */
#include "sc/target/pixel_sched_model.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/issue_groups.h"
#include "sc/target/pixel_swizzle_split.h"
#include "sc/target/sched_graph.h"
#include "sc/target/target.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr uint32_t kFlagNotScheduled = 15;  // 0x8000: takes no place in a group
// With this target flag, component-wise work writing w and one or two other channels may move its
// w, and a DOT3_V split may try its y and x terms as well as z.
constexpr uint32_t kTargetMovesManyToW = 0x400;
constexpr uint32_t kEncodedForm = 3;
// Size of the arrays handed to CollectLiterals, which stops adding entries at this count.
constexpr int32_t kMaxLiterals = 8;

bool IsDerivativeOp(int32_t op) { return op == OP_DSX_V || op == OP_DSY_V || op == OP_DSX || op == OP_DSY; }

// In a write mask a byte of 1 means the channel is not written, so one byte other than 1 among x,
// y and z is enough.
bool WritesXyz(const IRInst* inst) {
    const uint32_t m = inst->Operand(0).select;
    return scByte(m, 0) != 1 || scByte(m, 1) != 1 || scByte(m, 2) != 1;
}

// These take the scalar half even when they write no w; see scPixelReserveHalves.
bool IsScalarOnlyOp(int32_t op) {
    switch (op) {
    case OP_EXP:
    case OP_LOG_CLAMP:
    case OP_LOG_IEEE:
    case OP_RECIP_CLAMP:
    case OP_RECIP_FF:
    case OP_RECIP_IEEE:
    case OP_RECIPSQRT_CLAMP:
    case OP_RECIPSQRT_FF:
    case OP_RECIPSQRT_IEEE:
    case OP_SIN:
    case OP_COS: return true;
    default: return false;
    }
}

// A half holds -1 while free and the opcode occupying it afterwards. A taken half is left
// unchanged and the call fails.
bool Take(int32_t* half, int32_t opcode) {
    if (*half >= 0) return false;
    *half = opcode;
    return true;
}


// A short-float literal a source reads (looking through a MIX of one use); null otherwise.
IRInst* ShortFloatLiteral(IRInst* inst, int32_t i, int32_t epoch, IRInst** mix) {
    // *mix is set whenever the operand goes through a single-use MIX, even if the result is null,
    // so callers look at it only after a literal came back.
    IRInst* d = inst->SourceDef(i);
    *mix = nullptr;
    // PlaceInGroup rewrites the MIX's own swizzle, which a second reader of the MIX would see as
    // well; hence the single use.
    if (d && d->Opcode() == OP_MIX && d->HasOneUse(epoch)) {
        *mix = d;
        d = d->SourceDef(1);
    }
    if (!d || d->Kind() != OPK_LOAD_CONST || d->DestKind() == RK_SMI || d->payload[PW_LIT_KEY] != kEncodedForm)
        return nullptr;
    return d;
}

// The base that use counts are compared against; 0 when no CFG is current.
int32_t Epoch(Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    return cfg ? cfg->useEpoch : 0;
}

}  // namespace

bool scPixelIsNonAlu(const IRInst* inst) { return inst->IsMemoryOrDerivative(); }

// Claims the halves inst needs, and fails if one is taken. A failure can come after the vector
// half was already claimed, so a caller that only tests must pass copies. Non-ALU and OP_IR_ALLOC
// work succeeds without claiming a half.
bool scPixelReserveHalves(const IRInst* inst, int32_t* vectorOp, int32_t* scalarOp) {
    const int32_t op = inst->Opcode();
    if (scPixelIsNonAlu(inst) || (op >= OP_IR_ALLOC_POS && op <= OP_IR_ALLOC_INTERP)) return true;
    const bool w = inst->WritesW();
    // A dot product that delivers w, or sums four terms, occupies both halves: the opcode is noted
    // in the vector half and OP_IR_OP_DP in the scalar one.
    if (((op == OP_DOT3_V || op == OP_DOT2ADD_V) && w) || op == OP_DOT4_V || op == OP_IR_DP3ADD)
        return Take(vectorOp, op) && Take(scalarOp, OP_IR_OP_DP);
    if (op == OP_DOT3_V || op == OP_DOT2ADD_V) return Take(vectorOp, op);
    if (IsScalarOnlyOp(op)) {
        if (!Take(scalarOp, op)) return false;
        // The scalar half computes the value; writing it to x, y or z also costs the vector half,
        // marked OP_IR_OP_SOP. A RECIP_IEEE writing only w leaves the vector half free.
        return !WritesXyz(inst) || Take(vectorOp, OP_IR_OP_SOP);
    }
    // Other work claims a half for each side it writes: a MUL_V to x and y takes the vector half,
    // one to x and w takes both.
    if (WritesXyz(inst) && !Take(vectorOp, op)) return false;
    if (w && !Take(scalarOp, op)) return false;
    return true;
}

PixelSchedModel::PixelSchedModel(Compiler* compiler) : SchedModel(compiler) {
    slots.Reset();
    ClearCounters();
}

// Opens an empty group. The channel rotation is not reset, so results moved out of w keep cycling
// through x, y and z from one group to the next.
void PixelSchedModel::Reset() {
    groupCount = 0;
    state = PIXEL_GROUP_EMPTY;
    vectorOp = scalarOp = vectorPresub = scalarPresub = -1;
    slots.Reset();
    first = nullptr;
}

// Gathers the distinct short-float literals read by the group's first member and by inst. Literals
// are compared by defining instruction, so one definition read twice takes one entry, while two
// definitions of equal value take two.
int32_t PixelSchedModel::CollectLiterals(IRInst* inst, IRInst** out) const {
    int32_t n = 0;
    const int32_t epoch = Epoch(compiler);
    for (IRInst* member : {first, inst}) {
        if (!member) continue;
        for (int32_t i = 1; i <= member->RegularSourceCount(); ++i) {
            IRInst* mix;
            IRInst* lit = ShortFloatLiteral(member, i, epoch, &mix);
            if (!lit) continue;
            bool seen = false;
            for (int32_t k = 0; k < n; ++k) seen |= out[k] == lit;
            if (!seen && n < kMaxLiterals) out[n++] = lit;
        }
    }
    return n;
}

// Tests without changing the group. Non-ALU work needs a group still in the EMPTY state, and once
// such work is placed nothing else that takes a place can join.
bool PixelSchedModel::CanJoinGroup(IRInst* p) {
    if (p->TestFlag(kFlagNotScheduled)) return true;
    if (scPixelIsNonAlu(p)) return state == PIXEL_GROUP_EMPTY;
    if (state == PIXEL_GROUP_NON_ALU) return false;
    int32_t v = vectorOp, s = scalarOp, vp = vectorPresub, sp = scalarPresub;
    SourceSlots trial;
    // Both collecting calls below write into what they are given, even when they fail, so they
    // work on copies of the slots and of the four half markers.
    trial.Copy(slots);
    if (!scPixelReserveHalves(p, &v, &s) || !scPixelCollectSources(p, &vp, &sp, &trial, compiler)) return false;
    int32_t fv, fs;
    if (!trial.CountFree(&fv, &fs)) return false;
    if (!first) return true;
    IRInst* literals[kMaxLiterals];
    // Each distinct literal needs a free read slot in either half: with fv = 1 and fs = 1 two
    // literals fit and a third refuses the join.
    return CollectLiterals(p, literals) <= fv + fs;
}

// Commits p to the group. The results of the two collecting calls are ignored, so CanJoinGroup
// must have accepted p against this same state.
void PixelSchedModel::PlaceInGroup(IRInst* p) {
    if (p->TestFlag(kFlagNotScheduled)) return;
    ++groupCount;
    if (scPixelIsNonAlu(p)) {
        state = PIXEL_GROUP_NON_ALU;
        // Non-ALU work fills the group alone, so no halves or read slots are recorded for it.
        first = p;
        return;
    }
    scPixelReserveHalves(p, &vectorOp, &scalarOp);
    scPixelCollectSources(p, &vectorPresub, &scalarPresub, &slots, compiler);
    int32_t fv = 0, fs = 0;
    slots.CountFree(&fv, &fs);
    if (first) {
        // The first fs literals are read through w, the rest through x.
        IRInst* literals[kMaxLiterals];
        // Literal channels are settled only when a second member arrives; the literals of a lone
        // instruction keep their channels.
        const int32_t n = CollectLiterals(p, literals);
        const int32_t epoch = Epoch(compiler);
        for (int32_t k = 0; k < n; ++k) {
            // With fs = 1 and two literals, the first is read through w (3) and the second through
            // x (0).
            const uint32_t c = k < fs ? 3 : 0;
            // The literal now delivers just that channel, so every read of it in the two members
            // has to be redirected below.
            literals[k]->Operand(0).select = scWithByte(SC_MASK_NONE, c, 0);
            for (IRInst* member : {first, p}) {
                for (int32_t i = 1; i <= member->RegularSourceCount(); ++i) {
                    IRInst* mix;
                    if (ShortFloatLiteral(member, i, epoch, &mix) != literals[k]) continue;
                    // A literal reached through a MIX is selected by the MIX's operand 1, so the
                    // swizzle to change is there and not in the member.
                    IRInst* reader = mix ? mix : member;
                    const int32_t j = mix ? 1 : i;
                    uint32_t w = reader->Swizzle(j);
                    for (uint32_t b = 0; b < 4; ++b) {
                        // Selects of 4 and above read no channel and stay: for a literal moved to
                        // w, selects 0, 0, 4, 4 become 3, 3, 4, 4.
                        if (scByte(w, b) < 4) w = scWithByte(w, b, c);
                    }
                    reader->SetSwizzle(j, w);
                }
            }
        }
    } else {
        first = p;
    }
    // Work that claimed neither half leaves the state EMPTY although first is set and groupCount
    // has grown.
    state = vectorOp >= 0 && scalarOp >= 0 ? PIXEL_GROUP_BOTH
            : vectorOp >= 0                ? PIXEL_GROUP_VECTOR
            : scalarOp >= 0                ? PIXEL_GROUP_SCALAR
                                           : PIXEL_GROUP_EMPTY;
}

// Whether p's result could be delivered by the other half: out of w into x, y or z, or into w.
// Fixed physical destinations, presubtracts, memory work and derivatives are refused.
bool PixelSchedModel::IsEitherHalf(IRInst* p) {
    if (!p->WritesGpr() || p->TestFlag(5) || p->TestFlag(IRF_PHYSICAL_DEST)) return false;
    if (p->IsPresub() || p->IsMemoryOrDerivative() || IsDerivativeOp(p->Opcode())) return false;
    IRContext* ctx = scIRContext(compiler);
    const uint32_t cls = scOpIssueClass(p->Opcode(), ctx->IrOpcodeTable());
    if (cls == 3 || cls == 8) return false;
    const uint32_t written = p->WrittenChannelCount();
    if (!p->WritesW()) {
        if (cls == 1 || cls == 2) return false;
        // Without w, class 5 work may write several of x, y, z, since MoveRange gathers them into
        // w; other classes must write a single channel.
        return cls == 5 || written == 1;
    }
    if (cls == 5) return false;
    if (cls != 0) return true;
    if (written == 1) return true;
    // Component-wise work writing w plus one or two others needs the target flag; with all four
    // channels written there is no free channel to receive w.
    return written < 4 && (ctx->IrTargetFlags() & kTargetMovesManyToW) != 0;
}

namespace {

constexpr uint32_t kTargetNonAluReadsMoved = 0x800;

uint32_t OpClass(const IRInst* inst, Compiler* compiler) {
    return scOpIssueClass(inst->Opcode(), scIRContext(compiler)->IrOpcodeTable());
}

// The selects of operand i that read a channel in [from, to] read t instead.
uint32_t Renamed(uint32_t swizzle, int32_t from, int32_t to, int32_t t) {
    // With from 0, to 2 and t 3, selects 0, 1, 2, 4 become 3, 3, 3, 4.
    for (uint32_t b = 0; b < 4; ++b) {
        const uint32_t sel = scByte(swizzle, b);
        if (sel < 4 && static_cast<int32_t>(sel) >= from && static_cast<int32_t>(sel) <= to)
            swizzle = scWithByte(swizzle, b, static_cast<uint32_t>(t));
    }
    return swizzle;
}

// The written channels [from, to] of a mask move to t.
WriteMask MovedMask(WriteMask m, int32_t from, int32_t to, int32_t t) {
    bool any = false;
    for (int32_t c = from; c <= to; ++c) {
        if (scByte(m, static_cast<uint32_t>(c)) == 1) continue;
        any = true;
        m = scWithByte(m, static_cast<uint32_t>(c), 1);
    }
    // A mask that wrote nothing in the range comes back unchanged, so t is not added by accident.
    // Writing x, y and z with t = 3 leaves w alone written.
    return any ? scWithByte(m, static_cast<uint32_t>(t), 0) : m;
}

// The per-channel state bytes of [from, to] gathered into byte t.
ChannelFlags MovedFlags(ChannelFlags live, int32_t from, int32_t to, int32_t t) {
    uint32_t b = 0;
    for (int32_t c = from; c <= to; ++c) {
        // The bytes are ORed, so a state bit set for one moved channel survives: 0x00010101 moved
        // from x..z to w gives 0x01000000.
        b |= (live >> (8 * c)) & 0xFFu;
        live &= ~(0xFFu << (8 * c));
    }
    return live | b << (8 * t);
}

// A presubtract reading a result that moved from [from, to] to t computes channel t in their
// place, its sources reading t in place.
void MovePresub(IRInst* p, int32_t from, int32_t to, int32_t t) {
    bool writes = false;
    for (int32_t c = from; c <= to; ++c) writes |= p->WritesChannel(c);
    // The same presubtract can be reached through its own edge and again through its reader's
    // edge. After the first move it writes nothing in the range, so the second call does nothing.
    if (!writes) return;
    p->Operand(0).select = MovedMask(p->Operand(0).select, from, to, t);
    p->liveChannels = MovedFlags(p->liveChannels, from, to, t);
    // A presubtract reads its inputs in place, so each source swizzle is rebuilt as the identity
    // on the new mask.
    const Swizzle s = scMaskToIdentitySwizzle(p->Operand(0).select);
    for (int32_t i = 1; i <= p->srcCount; ++i) p->SetSwizzle(i, s);
}

// The presubtract a reader reads the node's result through; null when it reads it through
// something else (a MIX) or the presubtract combines it with another value.
bool PresubOf(const IRInst* p, const IRInst* def) {
    if (!p || !p->IsPresub()) return false;
    for (int32_t i = 1; i <= p->srcCount; ++i) {
        // Every source must be def: x + x can move with x, but in x - y the channels of y would
        // stay where they are while those of x moved.
        if (p->SourceDef(i) != def) return false;
    }
    return true;
}

// Null as well when the operand is not a presubtract at all, which makes CanUseOtherForm refuse a
// read through a MIX.
IRInst* PresubThrough(const SchedEdge* e, const IRInst* def) {
    IRInst* p = e->to->instruction->SourceDef(e->operand);
    return PresubOf(p, def) ? p : nullptr;
}

}  // namespace

// Makes the readers of node's channels from..to read channel n, updating the edges and the reader
// counts together with the swizzles. The caller has already changed what the node itself writes.
void scPixelRenameChannel(SchedNode* node, int32_t from, int32_t to, int32_t n) {
    for (int32_t c = from; c <= to; ++c) node->channelReaders[c] = 0;
    for (uint32_t k = 0; node->successors && k < node->successors->Count(); ++k) {
        SchedEdge* e = node->successors->PtrAt<SchedEdge>(k);
        // Edges that carry no data, and readers already placed in a cycle, keep both their
        // channels and their swizzles.
        if (e->kind != SCHED_EDGE_DATA || e->to->scheduledCycle >= 0) continue;
        bool carried = false;
        for (int32_t c = from; c <= to; ++c) {
            carried |= e->channels[c] != 0;
            e->channels[c] = 0;
        }
        if (!carried) continue;
        e->channels[n] = 1;
        // Counted once for each edge, however many channels merged: an edge that carried x, y and
        // z adds 1 to the count of n, not 3.
        ++node->channelReaders[n];
        IRInst* user = e->to->instruction;
        // An edge without a source operand has no swizzle to rewrite, but its channel record above
        // still had to move.
        if (e->operand <= 0) continue;
        if (user->IsPresub()) {
            MovePresub(user, from, to, n);
            continue;
        }
        user->SetSwizzle(e->operand, Renamed(user->Swizzle(e->operand), from, to, n));
        // The reader takes the result through a presubtract: its swizzle now selects channel n of
        // the presubtract, which must therefore compute n too.
        if (e->subOperand > 0) {
            IRInst* p = user->SourceDef(e->operand);
            if (p && p->IsPresub()) MovePresub(p, from, to, n);
        }
    }
}

// Finds the written channels [from, to] that would move and the channel t that receives them,
// without changing anything. False means the result must stay where it is.
bool PixelSchedModel::MoveRange(SchedNode* node, int32_t* from, int32_t* to, int32_t* t) {
    IRInst* p = node->instruction;
    // A partial write keeps the channels it does not write from its previous value: they would
    // no longer be where its readers look.
    if (!IsEitherHalf(p) || p->TestFlag(IRF_PREVIOUS_VALUE)) return false;
    const bool grouped = node->valueGroup != nullptr;
    // A node in a value group may move only if it writes one channel.
    if (grouped && p->WrittenChannelCount() != 1) return false;
    const uint32_t cls = OpClass(p, compiler);
    if (!p->WritesW()) {
        // Into w; a scalar function's replicated x, y, z all go there.
        *t = 3;
        if (cls == 5 && !grouped) {
            *from = 0;
            *to = 2;
            return true;
        }
        // With a single written channel and w already excluded, the search below is sure to stop
        // at x, y or z.
        if (p->WrittenChannelCount() != 1) return false;
        *from = *to = 0;
        while (!p->WritesChannel(*from)) *to = ++*from;
        return true;
    }
    *from = *to = 3;
    // A result in w alone, or one of class 1 or 2, goes to the channel the rotation names.
    if (cls == 1 || cls == 2 || (cls == 0 && p->WrittenChannelCount() == 1)) {
        *t = rotate;
        return true;
    }
    // Otherwise w goes to the first of x, y, z that is not already written: a result in x and w
    // gets t = 1, and fails when all three are taken.
    for (*t = 0; *t < 3 && p->WritesChannel(*t); ++*t) {
    }
    return *t < 3;
}

// Tries the move on each reader in turn and undoes it again, so nothing has changed on return. One
// reader that cannot take the new channel refuses the whole move.
bool PixelSchedModel::CanUseOtherForm(SchedNode* node) {
    int32_t from, to, t;
    if (!MoveRange(node, &from, &to, &t)) return false;
    const IRInst* p = node->instruction;
    const bool nonAluFollows = (scIRContext(compiler)->IrTargetFlags() & kTargetNonAluReadsMoved) != 0;
    for (uint32_t k = 0; node->successors && k < node->successors->Count(); ++k) {
        const SchedEdge* e = node->successors->PtrAt<SchedEdge>(k);
        if (e->kind == SCHED_EDGE_CHANNEL) return false;
        if (e->kind != SCHED_EDGE_DATA) continue;
        IRInst* user = e->to->instruction;
        // A data edge that names no operand gives no swizzle to redirect, so the channel cannot
        // change.
        if (e->operand <= 0) return false;
        // Through a presubtract of the result alone the presubtract moves with it.
        IRInst* presub = nullptr;
        // subOperand marks a read through another definition feeding the operand; only a
        // presubtract made of this result alone can follow the move.
        if (e->subOperand != 0) {
            presub = PresubThrough(e, p);
            if (!presub) return false;
        } else if (user->SourceDef(e->operand) != p) {
            return false;
        } else if (user->IsPresub()) {
            // Its readers are tried through their own edges.
            if (!PresubOf(user, p)) return false;
            continue;
        }
        // The last source of a partial write is its previous value, read in place: a renamed
        // channel would land in the wrong channel of the merged result.
        if (user->TestFlag(IRF_PREVIOUS_VALUE) && e->operand == user->srcCount) return false;
        if (user->Opcode() == OP_MIX || user->IsPresub() || IsDerivativeOp(user->Opcode())) return false;
        // Fetches and other non-ALU work accept a moved channel only on targets with this flag.
        if (scPixelIsNonAlu(user) && !nonAluFollows) return false;
        const uint32_t was = user->Swizzle(e->operand);
        uint32_t presubWas[3] = {};
        ChannelFlags presubLive = 0;
        if (presub) {
            presubLive = presub->liveChannels;
            presubWas[0] = presub->Operand(0).select;
            presubWas[1] = presub->Swizzle(1);
            presubWas[2] = presub->srcCount >= 2 ? presub->Swizzle(2) : 0;
            MovePresub(presub, from, to, t);
        }
        user->SetSwizzle(e->operand, Renamed(was, from, to, t));
        // The reader must still encode its swizzles and fit the read slots. Both tests read the
        // instruction itself, so the new swizzle is written first and put back afterwards.
        const bool fits = SwizzlesEncodable(user) && scPixelSourcesFit(user, compiler);
        user->SetSwizzle(e->operand, was);
        if (presub) {
            // MovePresub changed the mask, the live flags and the source swizzles, so all of them
            // are restored before the next edge is tried.
            presub->Operand(0).select = presubWas[0];
            presub->liveChannels = presubLive;
            presub->SetSwizzle(1, presubWas[1]);
            if (presub->srcCount >= 2) presub->SetSwizzle(2, presubWas[2]);
        }
        if (!fits) return false;
    }
    return true;
}

// Moves a one-channel result to the other half if the readers and the open group both accept it.
// On failure the node is as it was; on success its mask, swizzles, issue class, counters and
// readers have all followed.
bool PixelSchedModel::TryOtherForm(SchedNode* node) {
    IRInst* p = node->instruction;
    int32_t from, to, t;
    if (!CanUseOtherForm(node) || !MoveRange(node, &from, &to, &t) || from != to) return false;
    if (from == 3) {
        // The receiving half must still be free in the open group, or the move gains nothing.
        if (vectorOp >= 0) return false;
        t = rotate;
    } else if (scalarOp >= 0) {
        return false;
    }
    // Taken before any change, as it decides whether the counters must follow the new form.
    const bool committed = node->scheduledCycle >= 0;
    const WriteMask mask = p->Operand(0).select;
    const ChannelFlags live = p->liveChannels;
    uint32_t selects[IR_INLINE_OPERANDS] = {};
    const int32_t n = p->RegularSourceCount() < IR_INLINE_OPERANDS ? p->RegularSourceCount() : IR_INLINE_OPERANDS - 1;
    for (int32_t i = 1; i <= n; ++i) selects[i] = p->Swizzle(i);
    // CanJoinGroup judges the instruction as it stands, so the new form is installed for the test,
    // with the old mask, flags and selects kept for the way back.
    p->Operand(0).select = scWithByte(SC_MASK_NONE, static_cast<uint32_t>(t), 0);
    p->liveChannels = ((live >> (8 * from)) & 0xFFu) << (8 * t);
    // Component-wise work computes the new channel from the sources' old one.
    if (OpClass(p, compiler) == 0) {
        // A MUL_V writing x from a source whose x select is 2, moved to w, gets the selects 4, 4,
        // 4, 2. Dot products and scalar functions read their sources the same way whatever channel
        // they write, so theirs stay.
        for (int32_t i = 1; i <= n; ++i) p->SetSwizzle(i, scWithByte(0x04040404u, static_cast<uint32_t>(t), scByte(selects[i], static_cast<uint32_t>(from))));
    }
    if (!CanJoinGroup(p)) {
        p->Operand(0).select = mask;
        p->liveChannels = live;
        for (int32_t i = 1; i <= n; ++i) p->SetSwizzle(i, selects[i]);
        return false;
    }
    // A node already counted out (placed) is not counted again.
    if (!committed) {
        // UncountInstruction must see the mask and issue class that were counted, or the counters
        // would drift; the new mask, then the new class, are in place before the node is counted
        // again.
        p->Operand(0).select = mask;
        UncountInstruction(node);
        p->Operand(0).select = scWithByte(SC_MASK_NONE, static_cast<uint32_t>(t), 0);
    }
    node->issueClass = t == 3 ? SCHED_SCALAR : SCHED_VECTOR;
    if (!committed) CountInstruction(node);
    // Successive moves out of w go to x, y, z and back to x, which spreads them over the vector
    // channels.
    if (from == 3) rotate = (rotate + 1) % 3;
    scPixelRenameChannel(node, from, to, t);
    return true;
}

// Moves the result across without asking the readers or the open group, so the caller answers for
// both. It also handles what TryOtherForm refuses, such as x, y and z gathered into w.
void PixelSchedModel::ToggleUnitForm(SchedNode* node) {
    IRInst* p = node->instruction;
    int32_t from, to, t;
    if (!MoveRange(node, &from, &to, &t)) return;
    const uint32_t cls = OpClass(p, compiler);
    // Counted before the mask changes: three channels gathered into w would count as one
    // afterwards, and the eitherHalf test below needs the earlier number.
    const uint32_t written = p->WrittenChannelCount();
    p->Operand(0).select = MovedMask(p->Operand(0).select, from, to, t);
    p->liveChannels = MovedFlags(p->liveChannels, from, to, t);
    // Component-wise work computes the new channel from the sources' selects of the old one.
    if (cls == 0) {
        const int32_t n = p->RegularSourceCount();
        for (int32_t i = 1; i <= n; ++i) {
            // WritesChannel already answers for the new mask here. With w moved to y in a result
            // that writes x and w, selects 0, 1, 2, 3 become 0, 3, 4, 4: x keeps its select and y
            // takes the one of w.
            const uint32_t s = p->Swizzle(i);
            uint32_t moved = 0x04040404u;
            for (uint32_t b = 0; b < 4; ++b) {
                if (p->WritesChannel(static_cast<int32_t>(b)))
                    moved = scWithByte(moved, b, scByte(s, static_cast<int32_t>(b) == t ? static_cast<uint32_t>(from) : b));
            }
            p->SetSwizzle(i, moved);
        }
    }
    // Advances only when w went to the channel the rotation names; a channel found by MoveRange's
    // search may be another one.
    if (from == 3 && t == rotate) rotate = (rotate + 1) % 3;
    node->issueClass = t == 3 ? SCHED_SCALAR : SCHED_VECTOR;
    // In its new form such a node would fail IsEitherHalf, so it must not be moved back.
    // One-channel component-wise work keeps the choice.
    if (cls == 1 || cls == 2 || cls == 5 || (cls == 0 && written >= 2)) node->eitherHalf = false;
    scPixelRenameChannel(node, from, to, t);
}

// A VECTOR node writing only x becomes a SCALAR node writing w, and a BOTH node writing x and w
// becomes a VECTOR node writing two of x, y, z.
SchedNode* PixelSchedModel::AdjustNode(SchedNode* node) {
    // No node of this unit's graph has a pairing partner: an either-half node that needs the
    // vector half moves its result to w before it is counted.
    if (node->eitherHalf && (node->issueClass == SCHED_VECTOR || node->issueClass == SCHED_BOTH)) ToggleUnitForm(node);
    return node;
}

// Grades the dot products by opcode; 0 means the node is not split, which includes a null node or
// one without an instruction.
int32_t PixelSchedModel::SplitClass(SchedNode* node) {
    if (!node || !node->instruction) return 0;
    const int32_t op = node->instruction->Opcode();
    if (op == OP_DOT3_V || op == OP_IR_DP3ADD) return 2;
    if (op == OP_DOT4_V || op == OP_DOT2ADD_V) return 1;
    return 0;
}

// Builds a smaller operation doing part of a dot product, sized to join the open group, and
// returns null if none fits or the opcode has no split. The piece has its reads counted but is not
// linked into a block; *product and *channel tell the caller which term is concerned and where the
// piece writes.
IRInst* PixelSchedModel::MakeSplitPiece(SchedNode* node, int32_t* product, int32_t* channel) {
    IRInst* d = node->instruction;
    const int32_t op = d->Opcode();
    int32_t terms[3], count = 0, pieceOp, into;
    if (op == OP_DOT3_V) {
        pieceOp = OP_MUL_V;
        into = 3;
        // The z term as one product in w, which leaves a two-term sum for the vector half.
        terms[count++] = 2;
        if (scIRContext(compiler)->IrTargetFlags() & kTargetMovesManyToW) {
            terms[count++] = 1;
            terms[count++] = 0;
        }
    } else if (op == OP_DOT2ADD_V) {
        pieceOp = OP_MULADD_V;
        into = 3;
        // One product plus the added operand in w. The y term is tried first, then x.
        terms[count++] = 1;
        terms[count++] = 0;
    } else if (op == OP_DOT4_V) {
        pieceOp = OP_DOT3_V;
        into = 0;
        // Here the term reported is the one left out: the piece sums x, y and z, and the w product
        // remains to be added.
        terms[count++] = 3;
    } else {
        return nullptr;
    }
    IRInst* piece = IRInst::New(pieceOp, compiler);
    piece->SetOperandRegNumber(0, piece->id, RK_R);
    piece->Operand(0).select = scWithByte(SC_MASK_NONE, static_cast<uint32_t>(into), 0);
    auto read = [&](int32_t to, int32_t from, uint32_t select) {
        IROperand o = d->Operand(from);
        o.select = select;
        piece->SetOperand(to, o, compiler);
    };
    for (int32_t t = 0; t < count; ++t) {
        const uint32_t c = static_cast<uint32_t>(terms[t]);
        for (int32_t i = 1; i <= 2; ++i) {
            // DOT4_V's piece reads x, y and z as the dot product does; the others one term in w.
            read(i, i, op == OP_DOT4_V ? scWithByte(d->Swizzle(i), 3, 4) : scWithByte(0x04040404u, 3, scByte(d->Swizzle(i), c)));
        }
        if (op == OP_DOT2ADD_V) read(3, 3, scWithByte(0x04040404u, 3, scByte(d->Swizzle(3), 2)));
        // Each term reads different channels, so a refusal for one does not settle the others; the
        // next round overwrites the same piece's operands.
        if (!CanJoinGroup(piece)) continue;
        // The piece's reads count from now on.
        CFG* cfg = d->block && d->block->flowGraph ? d->block->flowGraph : scIRContext(compiler)->IrCurrentCFG();
        for (int32_t i = 1; i <= piece->srcCount; ++i) {
            IRInst* def = piece->SourceDef(i);
            piece->StoreSourceDef(i, nullptr, compiler);
            scRepointSource(piece, i, def, cfg, compiler);
        }
        // One state byte per channel: into = 3 gives 0x01000000.
        piece->liveChannels = 1u << (8 * into);
        *product = terms[t];
        *channel = into;
        return piece;
    }
    return nullptr;
}

// Judges p on an empty group, by the halves it would claim there. Non-ALU work reports BOTH
// because it shares its group with nothing.
int32_t PixelSchedModel::IssueClass(IRInst* p) {
    if (p->TestFlag(kFlagNotScheduled)) return SCHED_NO_SLOT;
    if (scPixelIsNonAlu(p)) return SCHED_BOTH;
    int32_t v = -1, s = -1;
    scPixelReserveHalves(p, &v, &s);
    return v >= 0 && s >= 0 ? SCHED_BOTH : v >= 0 ? SCHED_VECTOR : s >= 0 ? SCHED_SCALAR : SCHED_NO_SLOT;
}

// Whether the unit can read every source of p with the swizzle it has; SplitSwizzles repairs those
// it cannot.
bool PixelSchedModel::SwizzlesEncodable(IRInst* p) {
    const int32_t n = p->RegularSourceCount();
    if (IsDerivativeOp(p->Opcode()) || p->Kind() == OPK_TEXTURE_FETCH)
        return scSwizzlesCompatible(p->Swizzle(1), SC_SWIZZLE_IDENTITY);
    // The two inputs of a presubtract are read with one shared swizzle, so they must match
    // exactly.
    if (p->IsPresub()) return n < 2 || p->Swizzle(1) == p->Swizzle(2);
    for (int32_t i = 1; i <= n; ++i) {
        const IRInst* d = p->SourceDef(i);
        if (d && d->IsPresub()) {
            if (!scPixelPresubSwizzleNative(p->Swizzle(i))) return false;
        } else if (!scPixelSwizzleDirect(p->Swizzle(i))) {
            return false;
        }
    }
    return true;
}

// Splits operand i's swizzle into parts that can each be encoded; *count stays 0 when nothing
// needs splitting. Presubtracts are left alone, and for non-ALU work only operand 1 is considered.
void PixelSchedModel::SplitSourceSwizzle(IRInst* p, int32_t i, uint32_t* parts, int32_t* count) {
    *count = 0;
    if (p->IsPresub()) return;
    const uint32_t swizzle = p->Swizzle(i);
    if (scPixelIsNonAlu(p)) {
        if (i != 1 || scSwizzlesCompatible(swizzle, SC_SWIZZLE_IDENTITY)) return;
    } else {
        const IRInst* d = p->SourceDef(i);
        if (d && d->IsPresub() ? scPixelPresubSwizzleNative(swizzle) : scPixelSwizzleDirect(swizzle)) return;
    }
    const PixelSwizzleSplit& split = scPixelSwizzleSplit(swizzle);
    if (split.count < 2) return;
    for (uint32_t k = 0; k < split.count; ++k) parts[k] = split.parts[k];
    *count = static_cast<int32_t>(split.count);
    // The operand now reads in place what the parts will deliver, so the caller must point it at
    // the result of the moves or p reads the wrong channels. Selects 3, 3, 1, 4 become 0, 1, 2, 4.
    p->SetSwizzle(i, scIdentityOnUsed(swizzle));
}

// Gives p encodable reads by delivering each split source through moves linked before p; true when
// an operand was split.
bool PixelSchedModel::SplitSwizzles(IRInst* p, CFG* cfg) {
    if (SwizzlesEncodable(p)) return false;
    const bool track = cfg->KeepsUserLists();
    bool changed = false;
    for (int32_t o = 1; o <= p->RegularSourceCount(); ++o) {
        uint32_t parts[3];
        int32_t k = 0;
        IRInst* f = p->SourceDef(o);
        if (!f) continue;
        SplitSourceSwizzle(p, o, parts, &k);
        if (k == 0) continue;
        changed = true;
        // A chain of moves, each delivering the channels of one part over the previous one.
        IRInst* last = nullptr;
        for (int32_t j = 0; j < k; ++j) {
            IRInst* m = IRInst::New(OP_MOV_V, compiler);
            m->SetOperandRegNumber(0, m->id, RK_R);
            uint32_t mask = scSwizzleToMask(parts[j]);
            IRInst* prev = last;
            // If the first part has selects 0, 4, 3, 4, x is already in place in f, so the move
            // writes only z and takes f as its previous value.
            if (j == 0 && f->WritesGpr() && f->Kind() != OPK_UNDEFINED) {
                // Channels the part reads in place already hold their value in f.
                for (uint32_t c = 0; c < 4; ++c) {
                    if (scByte(parts[j], c) == c) mask = scWithByte(mask, c, 1);
                }
                prev = f;
            }
            if (mask == SC_MASK_NONE) {
                // Nothing to write: the value so far is the previous one.
                m->Delete();
                // When the whole first part is in place, f itself becomes the value the next move
                // writes over.
                last = prev;
                continue;
            }
            m->Operand(0).select = mask;
            m->SetSourceDef(1, f, track, compiler);
            if (!track) f->AddUse(cfg->useEpoch);
            m->SetSwizzle(1, parts[j]);
            if (prev) {
                // Keeps the channels of the earlier parts, which this move does not write; they
                // are read through an identity swizzle in the last source.
                m->SetPreviousValue(prev, track, compiler);
                if (!track) prev->AddUse(cfg->useEpoch);
                m->SetSwizzle(m->srcCount, SC_SWIZZLE_IDENTITY);
            }
            p->block->InsertBefore(p, m);
            // A count equal to the epoch means no uses. The next move or p adds its own use when
            // it starts reading m.
            m->useCount = cfg->useEpoch;
            last = m;
        }
        // p reads only the end of the chain, which holds the channels of all the parts.
        if (last) scRepointSource(p, o, last, cfg, compiler);
    }
    return changed;
}

namespace {

constexpr uint32_t kOptionKillWalk = 76;
constexpr uint32_t kFlagKillDirect = 24;   // 0x1000000: the kill already tests its values directly
constexpr uint32_t kFlagKillValue = 29;    // 0x20000000: a value the kill tests through a move

bool IsCnd(int32_t op) { return op == OP_CNDE_V || op == OP_CNDGE_V || op == OP_CNDGT_V; }

// An input read negated becomes one computed negated, where the value has no other reader.
bool NegateInPlace(IRInst* d, CFG* cfg) {
    // Another reader would see the changed sign, so a shared value is refused and left unchanged.
    if (!d->HasOneUse(cfg->useEpoch)) return false;
    auto flip = [&](int32_t i) { d->SetSourceNeg(i, !d->SourceNeg(i)); };
    switch (d->Opcode()) {
    case OP_ADD_V: flip(1); flip(2); return true;
    // A product changes sign with one factor, so only source 1 is flipped; the sums above and
    // below need every term flipped.
    case OP_MUL_V:
    case OP_MOV_V: flip(1); return true;
    case OP_MULADD_V: flip(1); flip(3); return true;
    default: break;
    }
    if (!IsCnd(d->Opcode())) return false;
    // Source 1 is the condition and keeps its sign; only the two selectable results are negated.
    for (int32_t i = 2; i <= 3; ++i) {
        const IRInst* lit = d->SourceDef(i);
        // A literal that is zero in every channel used is not flipped, as its sign carries no
        // value. The mask 0x7FFFFFFF makes -0 count as zero too.
        bool zero = lit && lit->IsLiteralLoad();
        for (int32_t c = 0; c < 4 && zero; ++c) {
            const uint32_t sel = d->SwizzleByte(i, c);
            if (d->WritesChannel(c) && sel < 4) zero = (lit->LiteralValue(static_cast<int32_t>(sel)) & 0x7FFFFFFFu) == 0;
        }
        if (!zero) flip(i);
    }
    return true;
}

// A literal every channel of which the reader uses is a present nonzero float.
bool NonZeroLiteral(const IRInst* reader, int32_t i, const IRInst* lit) {
    // Channels the reader does not write, or fills without reading the literal, are not judged, so
    // a literal with no channel in use passes.
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t sel = reader->SwizzleByte(i, c);
        if (!reader->WritesChannel(c) || sel >= 4) continue;
        if (!lit->LiteralChannelDefined(static_cast<int32_t>(sel)) || lit->LiteralType(static_cast<int32_t>(sel)) != SC_LIT_FLOAT ||
            (lit->LiteralValue(static_cast<int32_t>(sel)) & 0x7FFFFFFFu) == 0)
            return false;
    }
    return true;
}

// The counterpart of NonZeroLiteral. A literal mixing zero and nonzero channels fails both tests,
// which makes KillWalk give up on its negation.
bool IsZeroLiteral(const IRInst* reader, int32_t i, const IRInst* lit) {
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t sel = reader->SwizzleByte(i, c);
        if (!reader->WritesChannel(c) || sel >= 4) continue;
        if (!lit->LiteralChannelDefined(static_cast<int32_t>(sel)) || (lit->LiteralValue(static_cast<int32_t>(sel)) & 0x7FFFFFFFu) != 0)
            return false;
    }
    return true;
}

// The kill's value, walked through the operations that select one of their inputs: true when every
// input ends in a value the kill can test (negations pushed into single-use computations).
bool KillWalk(IRInst* kill, CFG* cfg, Compiler* compiler) {
    const OpcodeTableView table = scIRContext(compiler)->IrOpcodeTable();
    const int32_t stamp = cfg->NewVisitStamp();
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* work = new (arena) GrowArray(arena, 8);
    GrowArray* moves = new (arena) GrowArray(arena, 4);
    IRInst* root = kill->SourceDef(1);
    if (!root) return true;
    work->Push(reinterpret_cast<uintptr_t>(root));
    // Marked when queued, so a value reached by several paths, or round a loop, is walked once and
    // the walk ends.
    root->visitMark = stamp;
    while (!work->IsEmpty()) {
        IRInst* d = work->PtrAt<IRInst>(work->Count() - 1);
        work->RemoveAt(work->Count() - 1);
        if (scOpIsTexture(d->Opcode(), table)) return false;
        // A value that is computed and not selected from inputs ends its path; the kill can test
        // it as it is.
        if (!scOpSelectsInput(d->Opcode(), table)) continue;
        // The condition of a CND is not a value the kill can receive, so the walk starts at source
        // 2.
        const int32_t first = IsCnd(d->Opcode()) ? 2 : 1;
        for (int32_t i = first; i <= d->RegularSourceCount(); ++i) {
            IRInst* in = d->SourceDef(i);
            if (!in) continue;
            // Handled before the visited test, because a value already walked through one reader
            // may be read negated by this one. Signs pushed before a later failure stay pushed,
            // since each push leaves the reader's value the same.
            if (d->SourceNeg(i)) {
                if (!in->IsLiteralLoad()) {
                    if (!NegateInPlace(in, cfg)) return false;
                    d->SetSourceNeg(i, false);
                } else if (IsZeroLiteral(d, i, in)) {
                    d->SetSourceNeg(i, false);
                } else if (!NonZeroLiteral(d, i, in)) {
                    return false;
                }
            }
            if (in->visitMark == stamp) continue;
            in->visitMark = stamp;
            if (scOpSelectsInput(in->Opcode(), table)) {
                work->Push(reinterpret_cast<uintptr_t>(in));
            } else if (in->Opcode() == OP_MOV_V && in->SourceDef(1) &&
                       (scOpIsTexture(in->SourceDef(1)->Opcode(), table) ||
                        scOpSelectsInput(in->SourceDef(1)->Opcode(), table))) {
                // A move of a fetch or of a selecting operation already gives the kill a register
                // to test, so the path stops here and the move waits for its flag.
                moves->Push(reinterpret_cast<uintptr_t>(in));
            } else if (scOpIsTexture(in->Opcode(), table)) {
                return false;
            }
        }
    }
    // Flagged only after the whole walk succeeded; a failed walk makes PrepareInstruction flag a
    // fresh copy instead.
    for (uint32_t k = 0; k < moves->Count(); ++k) moves->PtrAt<IRInst>(k)->SetFlag(kFlagKillValue);
    return true;
}

// A copy of def linked just before pos, its sources gaining a use; it has no use yet.
IRInst* CopyBefore(IRInst* def, IRInst* pos, CFG* cfg, Compiler* compiler) {
    // The clone starts with def's links, so they are cleared before it gets a place of its own.
    IRInst* c = def->Clone(compiler);
    c->block = nullptr;
    c->prev = c->next = nullptr;
    if (cfg->KeepsUserLists()) {
        // The copy's readers are its own.
        Arena* arena = scIRContext(compiler)->IrPassArena();
        c->users = new (arena) GrowArray(arena, 2);
    }
    // A destination numbered after def's own id is def's virtual register, so the copy must get
    // its own; another register number is kept.
    if (c->ops[0].number == def->id) c->SetOperandRegNumber(0, c->id, def->DestKind());
    for (int32_t i = 1; i <= c->srcCount; ++i) {
        IRInst* s = c->SourceDef(i);
        if (!s) continue;
        // The cloned pointer stands for a use that was not counted. Clearing it first lets
        // scRepointSource add the copy's use without releasing one that belongs to def.
        c->StoreSourceDef(i, nullptr, compiler);
        scRepointSource(c, i, s, cfg, compiler);
    }
    pos->block->InsertBefore(pos, c);
    c->useCount = cfg->useEpoch;
    return c;
}

void MoveBefore(IRInst* inst, IRInst* pos) {
    inst->Unlink();
    pos->block->InsertBefore(pos, inst);
}

// A presubtract computes where its reader reads it: one defined in another block (read directly
// or through a MIX) moves to just before p, the MIX too when it is elsewhere; when it or its MIX
// has other readers, p gets copies of its own instead.
bool PlacePresubs(IRInst* p, CFG* cfg, Compiler* compiler) {
    bool changed = false;
    const int32_t epoch = cfg->useEpoch;
    for (int32_t i = 1; i <= p->RegularSourceCount(); ++i) {
        IRInst* d = p->SourceDef(i);
        IRInst* mix = d && d->Opcode() == OP_MIX ? d : nullptr;
        IRInst* u = mix ? mix->SourceDef(1) : d;
        if (!u || !u->IsPresub() || u->block == p->block) continue;
        changed = true;
        // Moving is allowed only when p is the sole reader of the whole path, since other readers
        // may sit in blocks the value would no longer reach.
        if (d->HasOneUse(epoch) && (!mix || u->HasOneUse(epoch))) {
            // The MIX goes in first and the presubtract before it, which gives the order
            // presubtract, MIX, p.
            if (mix && mix->block != p->block) MoveBefore(mix, p);
            MoveBefore(u, mix ? mix : p);
            continue;
        }
        // The outer copy is made first because the inner one is linked in front of it; the outer
        // copy still reads the shared presubtract until it is repointed below.
        IRInst* outer = mix ? CopyBefore(mix, p, cfg, compiler) : nullptr;
        IRInst* inner = CopyBefore(u, outer ? outer : p, cfg, compiler);
        if (outer) scRepointSource(outer, 1, inner, cfg, compiler);
        scRepointSource(p, i, outer ? outer : inner, cfg, compiler);
    }
    return changed;
}

}  // namespace

// Brings one instruction into a form the unit can issue, in a fixed order: source copies, swizzle
// splits, presubtract placement, then read slots. True when something changed.
bool PixelSchedModel::PrepareInstruction(IRInst* p) {
    if (!p->block) return false;
    CFG* cfg = p->block->flowGraph ? p->block->flowGraph : scIRContext(compiler)->IrCurrentCFG();
    bool changed = false;
    // The instruction whose sources the later steps work on: p itself, or the copy that took over
    // the awkward source.
    IRInst* treat = p;
    if (p->Opcode() == OP_FETCHTEXTUREMAPKILL && !p->TestFlag(kFlagKillDirect) &&
        scIRContext(compiler)->IrIsOptionOn(kOptionKillWalk) && !KillWalk(p, cfg, compiler)) {
        // The kill tests a copy of its value.
        treat = InsertSourceCopy(p, 1);
        treat->SetFlag(kFlagKillValue);
        changed = true;
    }
    // Fetch, derivative and memory operations read plain registers.
    if (scPixelIsNonAlu(p) && treat == p) {
        for (int32_t i = 1; i <= p->RegularSourceCount(); ++i) {
            IRInst* d = p->SourceDef(i);
            if (!d) continue;
            const bool literal = d->IsLiteralLoad();
            // Literals, MIX results and reads with a modifier go through a move; a plain register
            // read stays as it is.
            if (!literal && d->Opcode() != OP_MIX && !p->SourceHasModifier(i)) continue;
            IRInst* copy = InsertSourceCopy(p, i);
            if (treat == p) treat = copy;
            changed = true;
        }
    }
    const int32_t op = p->Opcode();
    // A derivative reads its source unswizzled and unmodified, so the move applies both
    // beforehand.
    if ((op == OP_DSX_V || op == OP_DSY_V) && (!p->SourceIsIdentity(1) || p->SourceHasModifier(1)) && treat == p) {
        treat = InsertSourceCopy(p, 1);
        changed = true;
    }
    // These two run whatever changed already holds; joining them with || would skip the work after
    // an earlier change.
    changed |= SplitSwizzles(treat, cfg);
    changed |= PlacePresubs(treat, cfg, compiler);
    // Read slots: presubtract sources are expanded back, one at a time, until the sources fit.
    if (scPixelSourcesFit(treat, compiler)) return changed;
    for (int32_t i = 1; i <= treat->RegularSourceCount(); ++i) {
        IRInst* d = treat->SourceDef(i);
        if (d && d->Opcode() == OP_MIX) d = d->SourceDef(1);
        if (!d || !d->IsPresub()) continue;
        // Expansion gives up one presubtract at a time and stops at the first fit, so as many as
        // possible stay free of charge.
        scExpandPresub(d, compiler);
        if (scPixelSourcesFit(treat, compiler)) break;
    }
    return true;
}

namespace {

constexpr uint32_t kFlagPredicateSet = 25;  // 0x2000000

// A MOV_V or EXPORT_V of a presubtract becomes the ADD_V it stands for; true when rebuilt.
bool PresubMoveToAdd(IRInst* s, CFG* cfg, Compiler* compiler) {
    if ((s->Opcode() != OP_MOV_V && s->Opcode() != OP_EXPORT_V) || s->SourceAbs(1)) return false;
    IRInst* p = s->SourceDef(1);
    if (!p || !p->IsPresub()) return false;
    const int32_t pop = p->Opcode();
    // 1 - 2x is rebuilt as (0.5 - x) * 2, so a shift of 0 becomes 1. If the target cannot shift
    // that far, the move is left alone.
    const int32_t g = s->outputShift + (pop == OP_IR_PRESUB_BX2NEG ? 1 : 0);
    if (!scIRContext(compiler)->IrTarget()->OutputShiftInRange(g, s)) return false;
    const bool track = cfg->KeepsUserLists();
    const bool n = s->SourceNeg(1);
    const uint32_t swizzle = s->Swizzle(1);
    const bool fixed = s->TestFlag(IRF_FIXED_DEST);
    const IROperand dest = s->Operand(0);
    // Both inputs are taken out of p now, because p may be removed at the end.
    IRInst* x = p->SourceDef(1);
    IRInst* y = p->Kind() == OPK_PRESUB_BINARY ? p->SourceDef(2) : nullptr;
    // s stops reading p; the previous-value operand (if any) moves with the opcode change.
    if (track) {
        s->SetSourceDef(1, nullptr, true, compiler);
    } else {
        // Only the count drops here. p is removed at the end, after s has gained its own uses of x
        // and y, so the inputs do not become unused in between.
        --p->useCount;
        s->StoreSourceDef(1, nullptr, compiler);
    }
    s->ChangeOpcode(OP_ADD_V, compiler);
    s->Operand(0) = dest;
    s->outputShift = g;
    auto read = [&](int32_t i, IRInst* d, bool neg) {
        s->Operand(i).Clear();
        s->SetSourceDef(i, d, track, compiler);
        if (!track) d->AddUse(cfg->useEpoch);
        // p reads its inputs in place, so the swizzle s applied to p selects the same channels of
        // x and y directly.
        s->SetSwizzle(i, swizzle);
        s->SetSourceNeg(i, neg);
    };
    auto literal = [&](int32_t i, uint32_t v, bool neg) {
        s->Operand(i).Clear();
        s->SetSourceFloatLiteral(cfg, i, v, v, v, v);
        s->SetSwizzle(i, swizzle);
        s->SetSourceNeg(i, neg);
    };
    switch (pop) {
    case OP_IR_PRESUB_BX2NEG:
        // Read plainly this gives -x + 0.5; when s negated the presubtract both signs turn and it
        // gives x - 0.5.
        read(1, x, !n);
        literal(2, 0x3F000000u, n);
        break;
    case OP_IR_PRESUB_INVERT:
        read(1, x, !n);
        literal(2, 0x3F800000u, n);
        break;
    case OP_IR_PRESUB_SUB:
        read(1, x, n);
        // The second term carries the opposite sign: x - y, or -x + y when s read it negated.
        read(2, y, !n);
        break;
    default:
        read(1, x, n);
        read(2, y, n);
        break;
    }
    // The opcode change can disturb a fixed destination, so it is fixed again from the operand
    // saved above.
    if (fixed) s->FixDestination(cfg, dest.kind, dest.number);
    if (s->TestFlag(kFlagPredicateSet) && s->HasOneUse(cfg->useEpoch)) s->destCount = 0;
    if (p->IsUnused(cfg->useEpoch)) p->Remove(track, compiler);
    return true;
}

// The written-w state and source definitions of two presubtracts agree.
bool SamePresubKey(const IRInst* a, const IRInst* b) {
    // The x, y and z masks may differ, since PrepareProgram merges them, but a presubtract that
    // delivers w is shared only with one that does too.
    return a->Opcode() == b->Opcode() && a->WritesW() == b->WritesW() && a->SourceDef(1) == b->SourceDef(1) &&
           (a->Kind() != OPK_PRESUB_BINARY || a->SourceDef(2) == b->SourceDef(2));
}

}  // namespace

namespace {

constexpr uint32_t kOptionInterpRemap = 77;

// Whether the load's z holds what its w holds: the same input channel through the same mapping.
bool ZFedFromW(const IRInst* l) {
    return l->WritesChannel(2) && l->SwizzleByte(1, 2) == l->SwizzleByte(1, 3) && l->payload[PW_INPUT_CHANNELS + 2] ==
                                                                                     l->payload[PW_INPUT_CHANNELS + 3];
}

// A read of an interpolant through x, y, w in x, y, z (the projective read) cannot be encoded in
// one part: the interpolant load feeds its z from the input's w instead (an unpacked load's mapping
// becomes 0x03030100), so the read takes z in place. A load whose z is written from z already
// serves other readers and stays as it is.
void RemapProjectedReads(IRInst* inst) {
    for (int32_t i = 1; i <= inst->RegularSourceCount(); ++i) {
        IRInst* l = inst->SourceDef(i);
        if (!l || l->Opcode() != OP_IR_LOAD_INTERP || !l->WritesChannel(3)) continue;
        const uint32_t swizzle = inst->Swizzle(i);
        // Selects 0, 1, 3, 4 qualify; a read whose third select is not w, or that has neither x
        // nor y in place, is skipped.
        if (scByte(swizzle, 2) != 3 || (scByte(swizzle, 0) != 0 && scByte(swizzle, 1) != 1)) continue;
        if (l->WritesChannel(2) && !ZFedFromW(l)) continue;
        // After this z and w hold the same input, so a second projected reader of the load passes
        // the ZFedFromW test and only has its own swizzle changed.
        l->SetSwizzleByte(1, 2, l->SwizzleByte(1, 3));
        l->payload[PW_INPUT_CHANNELS + 2] = l->payload[PW_INPUT_CHANNELS + 3];
        l->Operand(0).select = scWithByte(l->Operand(0).select, 2, 0);
        // Only z changes: the other selects keep reading what they read.
        inst->SetSwizzle(i, scWithByte(swizzle, 2, 2));
    }
}

}  // namespace

// Two passes over the program: the first removes and shares presubtracts, the second prepares each
// instruction. Sharing comes first so that the read slots are judged with the presubtracts that
// remain.
void PixelSchedModel::PrepareProgram(CFG* cfg) {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* seen = new (arena) GrowArray(arena, 16);
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        // Presubtract moves become adds; equal presubtracts of the block are shared.
        while (!seen->IsEmpty()) seen->RemoveAt(seen->Count() - 1);
        for (IRInst* s = b->FirstInst(); s; s = s->NextInst()) {
            // A rebuilt move no longer reads a presubtract, so there is nothing left in it to
            // share.
            if (!s->IsLive() || PresubMoveToAdd(s, cfg, compiler)) continue;
            for (int32_t i = 1; i <= s->RegularSourceCount(); ++i) {
                IRInst* t = s->SourceDef(i);
                if (!t || !t->IsPresub()) continue;
                IRInst* v = nullptr;
                for (uint32_t k = 0; k < seen->Count() && !v; ++k) {
                    IRInst* cand = seen->PtrAt<IRInst>(k);
                    // Liveness is tested because an entry of the list may have been removed since
                    // it was added.
                    if (cand != t && cand->IsLive() && SamePresubKey(cand, t)) v = cand;
                }
                if (!v) {
                    // Removing before pushing keeps one entry for a presubtract that several
                    // instructions read.
                    seen->RemoveValue(reinterpret_cast<uintptr_t>(t));
                    seen->Push(reinterpret_cast<uintptr_t>(t));
                    continue;
                }
                // The kept presubtract must compute what both readers need: x, y joined with z
                // gives x, y, z. Its source swizzles are then rebuilt to read those channels in
                // place.
                v->Operand(0).select = scMaskUnion(v->Operand(0).select, t->Operand(0).select);
                uint32_t identity = SC_SWIZZLE_NONE;
                for (uint32_t c = 0; c < 4; ++c) {
                    if (scByte(v->Operand(0).select, c) == 0) identity = scWithByte(identity, c, c);
                }
                for (int32_t k = 1; k <= (v->Kind() == OPK_PRESUB_BINARY ? 2 : 1); ++k) v->SetSwizzle(k, identity);
                scRepointSource(s, i, v, cfg, compiler);
                if (t->IsUnused(cfg->useEpoch)) t->Remove(cfg->KeepsUserLists(), compiler);
            }
        }
    }
    const bool remapInterpolants = scIRContext(compiler)->IrIsOptionOn(kOptionInterpRemap);
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* inst = b->FirstInst(); inst;) {
            // Taken before the preparation, which links new instructions in front of inst and may
            // unlink others.
            IRInst* next = inst->NextInst();
            if (remapInterpolants && inst->IsLive()) RemapProjectedReads(inst);
            if (inst->IsLive() && inst->Opcode() != OP_IR_PHI_NODE) PrepareInstruction(inst);
            inst = next;
        }
    }
}

// A derivative waits 2 cycles for a channel-wise result; for other pairs false is returned and
// *latency is left unset.
bool PixelSchedModelGen2::DataLatency(IRInst* def, IRInst* user, int32_t, int32_t* latency) {
    if (!def->IsChannelwiseKind() || !IsDerivativeOp(user->Opcode())) return false;
    *latency = 2;
    return true;
}

bool PixelSchedModelGen2::PreferPressureOrder(int32_t a, int32_t b, int32_t c, int32_t, int32_t) {
    bool forced;
    if (PressureOrderForced(&forced)) return forced;
    // With b = 16 the second test needs c above 64, so c = 65 passes and c = 64 does not. A forced
    // setting is taken before either limit counts.
    return a > 23 || (b > 15 && 4 * b < c);
}

void PixelSchedPolicy::NoteReadyNode(SchedNode* node) {
    IRInst* inst = node->instruction;
    if (!inst || !scPixelIsNonAlu(inst)) return;
    // With 4 remembered, a non-ALU node in cycle 6 starts a new group, while one in cycle 5
    // continues the run. A negative remembered cycle means none was seen yet, so the first node is
    // not flagged.
    if (rememberedCycle >= 0 && node->scheduledCycle > rememberedCycle + 1) inst->SetFlag(IRF_GROUP_START);
    rememberedCycle = node->scheduledCycle;
}

void PixelTargetGen1::CreateSchedModel(Compiler* compiler) {
    // Makes only what is missing: a compile that ran out of memory may have left the model alone.
    if (!schedModel) schedModel = new (compiler->Alloc(sizeof(PixelSchedModel))) PixelSchedModel(compiler);
    if (schedPolicy) return;
    SchedPolicy* policy = new (compiler->Alloc(sizeof(PixelSchedPolicy))) PixelSchedPolicy();
    policy->Reset();
    // Stored only after Reset, so a policy found on a later call is ready for use.
    schedPolicy = policy;
}

// Differs from the Gen1 version only in the model, which adds the derivative latency and its own
// pressure limits; the policy is the same.
void PixelTargetGen2::CreateSchedModel(Compiler* compiler) {
    // Makes only what is missing: a compile that ran out of memory may have left the model alone.
    if (!schedModel) schedModel = new (compiler->Alloc(sizeof(PixelSchedModelGen2))) PixelSchedModelGen2(compiler);
    if (schedPolicy) return;
    SchedPolicy* policy = new (compiler->Alloc(sizeof(PixelSchedPolicy))) PixelSchedPolicy();
    policy->Reset();
    schedPolicy = policy;
}
