/*
 * Gathers the values an instruction reads into two banks and searches for slot positions that
 * satisfy them all. scPixelCollectSources enters presubtract inputs and derivative sources as
 * requests for fixed slots, and other sources as singles or as pairs. The bank arrays only say
 * what must be held; Assign finds the real positions by backtracking. A failed add can leave a
 * record partly changed, so a caller that wants to go on after a refusal must work on a copy.
 */
#include "sc/target/pixel_source_slots.h"

#include <cstring>

#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

// First of the two neighbouring request entries that hold a bank's presubtract inputs, indexed by
// bank.
constexpr int32_t kRequestPresub[2] = {2, 4};
constexpr uint32_t kFlagDontSchedule = 25;  // 0x2000000: the compare sets the predicate

// Slots of one placement attempt, with use counts so that a placement is taken back without
// clearing a slot another placement also uses.
struct Placement {
    IRInst* slot[2][3];
    int32_t uses[2][3];

    bool Fits(int32_t b, int32_t j, const IRInst* v) const { return !slot[b][j] || SourceSlots::Same(slot[b][j], v); }
    // The caller must have checked Fits. If the slot already holds the same value, the first
    // instruction stays and only the count grows.
    void Put(int32_t b, int32_t j, IRInst* v) {
        if (!slot[b][j]) slot[b][j] = v;
        ++uses[b][j];
    }
    // If two pairs share a vector value in slot 1, its count is 2, and taking one pair back leaves
    // the value there for the other.
    void Take(int32_t b, int32_t j) {
        if (--uses[b][j] == 0) slot[b][j] = nullptr;
    }
};

// Singles may sit in any slot of their bank, so reusing an equal value and otherwise taking the
// first empty slot needs no backtracking. On failure the placement is left partly filled, which is
// why PlacePairs passes a copy.
bool PlaceSingles(const SourceSlots& s, Placement* p) {
    for (int32_t b = 0; b < 2; ++b) {
        for (int32_t i = 0; i < 3; ++i) {
            IRInst* v = s.bank[b][i];
            if (!v || s.paired[i]) continue;
            int32_t at = -1;
            for (int32_t j = 0; j < 3 && at < 0; ++j) {
                if (p->slot[b][j] && SourceSlots::Same(p->slot[b][j], v)) at = j;
            }
            for (int32_t j = 0; j < 3 && at < 0; ++j) {
                if (!p->slot[b][j]) at = j;
            }
            if (at < 0) return false;
            p->Put(b, at, v);
        }
    }
    return true;
}

// Tries the three indices for each paired entry in turn, and undoes a choice when the later
// entries cannot be placed. If another value holds vector slot 0 and another holds scalar slot 1,
// only index 2 is left for a new pair.
bool PlacePairs(const SourceSlots& s, int32_t i, Placement* p) {
    if (i == 3) {
        Placement trial = *p;
        if (!PlaceSingles(s, &trial)) return false;
        *p = trial;
        return true;
    }
    // Unpaired entries wait for PlaceSingles at the end, because they can use whatever the pairs
    // leave.
    if (!s.paired[i]) return PlacePairs(s, i + 1, p);
    IRInst* v = s.bank[SourceSlots::VECTOR][i];
    IRInst* w = s.bank[SourceSlots::SCALAR][i];
    for (int32_t j = 0; j < 3; ++j) {
        if (!p->Fits(0, j, v) || !p->Fits(1, j, w)) continue;
        p->Put(0, j, v);
        p->Put(1, j, w);
        if (PlacePairs(s, i + 1, p)) return true;
        p->Take(0, j);
        p->Take(1, j);
    }
    return false;
}

// The presubtract pair of bank b in either order, then (for the vector bank) the scalar bank's.
bool PlacePresubs(const SourceSlots& s, int32_t b, Placement* p) {
    if (b == 2) return PlacePairs(s, 0, p);
    IRInst* x = s.request[kRequestPresub[b]];
    IRInst* y = s.request[kRequestPresub[b] + 1];
    if (!x) return PlacePresubs(s, b + 1, p);
    const IRInst* orders[2][2] = {{x, y}, {y, x}};
    // Both orders matter when slot 0 is already taken by a one-input request: if that holds y,
    // only y, x fits. The trial copy keeps a failed order from touching the caller's placement.
    for (const auto& order : orders) {
        if (!p->Fits(b, 0, order[0]) || !p->Fits(b, 1, order[1])) continue;
        Placement trial = *p;
        trial.Put(b, 0, const_cast<IRInst*>(order[0]));
        trial.Put(b, 1, const_cast<IRInst*>(order[1]));
        if (PlacePresubs(s, b + 1, &trial)) {
            *p = trial;
            return true;
        }
    }
    return false;
}

bool IsDerivative(int32_t op) { return op == OP_DSX_V || op == OP_DSY_V || op == OP_DSX || op == OP_DSY; }

// A source's definition, through a MIX to the MIX's source 1.
IRInst* ThroughMix(IRInst* def) { return def && def->Opcode() == OP_MIX ? def->SourceDef(1) : def; }

// A MIX whose source 1 is an ENC literal holding one value the unit encodes inline: no slot.
bool MixIsInlineLiteral(const IRInst* mix, Compiler* compiler) {
    const IRInst* lit = mix->SourceDef(1);
    if (!lit || !lit->IsLiteralLoad() || lit->DestKind() != RK_ENC) return false;
    bool found = false;
    uint32_t value = 0;
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t sel = mix->SwizzleByte(1, c);
        if (sel >= 4) continue;
        if (!lit->LiteralChannelDefined(static_cast<int32_t>(sel)) ||
            lit->LiteralType(static_cast<int32_t>(sel)) != SC_LIT_FLOAT)
            return false;
        const uint32_t v = lit->LiteralValue(static_cast<int32_t>(sel));
        if (found && v != value) return false;
        value = v;
        found = true;
    }
    // If no channel is read, found stays false and the MIX is not treated as inline.
    return found && scIRContext(compiler)->IrTarget()->IsInlineLiteral(value);
}


}  // namespace

// Two nulls count as equal, so callers test an entry for null first. For different instructions an
// equal register number is not enough; both must also carry IRF_PHYSICAL_DEST.
bool SourceSlots::Same(const IRInst* a, const IRInst* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return scRegKindIsGpr(a->DestKind()) && scRegKindIsGpr(b->DestKind()) && a->TestFlag(IRF_PHYSICAL_DEST) &&
           b->TestFlag(IRF_PHYSICAL_DEST) && a->Operand(0).number == b->Operand(0).number;
}

// Must run before the first add, since empty entries are recognised by null and nothing else
// initialises the record.
void SourceSlots::Reset() { std::memset(this, 0, sizeof *this); }

// Paired entries are searched too, so a single that a pair already holds costs nothing. A full
// bank returns false unchanged.
bool SourceSlots::TryAdd(IRInst* value, int32_t which) {
    IRInst** entries = bank[which];
    for (int32_t i = 0; i < 3; ++i) {
        if (entries[i] && Same(entries[i], value)) return true;
    }
    for (int32_t i = 0; i < 3; ++i) {
        if (!entries[i]) {
            entries[i] = value;
            return true;
        }
    }
    return false;
}

// Takes the first unpaired index and moves the singles found there elsewhere. With vector singles
// a, b and scalar single c, adding the pair b, b puts it at index 0, drops the single b, and moves
// a and c to index 1 of their banks.
bool SourceSlots::TryAddPair(IRInst* v, IRInst* s) {
    for (int32_t i = 0; i < 3; ++i) {
        if (paired[i]) {
            if (Same(bank[VECTOR][i], v) && Same(bank[SCALAR][i], s)) return true;
            continue;
        }
        IRInst* displacedV = bank[VECTOR][i];
        IRInst* displacedS = bank[SCALAR][i];
        bank[VECTOR][i] = v;
        bank[SCALAR][i] = s;
        paired[i] = 1;
        // Singles that the pair now holds are dropped.
        for (int32_t j = i + 1; j < 3; ++j) {
            if (paired[j]) continue;
            if (bank[VECTOR][j] && Same(bank[VECTOR][j], v)) bank[VECTOR][j] = nullptr;
            if (bank[SCALAR][j] && Same(bank[SCALAR][j], s)) bank[SCALAR][j] = nullptr;
        }
        if (displacedV && !Same(displacedV, v) && !TryAdd(displacedV, VECTOR)) return false;
        if (displacedS && !Same(displacedS, s) && !TryAdd(displacedS, SCALAR)) return false;
        return true;
    }
    return false;
}

bool SourceSlots::TryAddPairAt(IRInst* first, IRInst* second, int32_t which) {
    IRInst** pair = &request[kRequestPresub[which]];
    if (pair[0] && pair[1]) {
        return (Same(pair[0], first) && Same(pair[1], second)) || (Same(pair[0], second) && Same(pair[1], first));
    }
    // The pair will fill slots 0 and 1 and a one-input request is bound to slot 0, so that value
    // must be one of the pair's inputs.
    IRInst* single = request[which];
    if (single && !Same(single, first) && !Same(single, second)) return false;
    if (!TryAdd(first, which) || !TryAdd(second, which)) return false;
    pair[0] = first;
    pair[1] = second;
    return true;
}

bool SourceSlots::TryAddAt(IRInst* value, int32_t which) {
    // A bank has one slot 0, so a second request must be for the same value. A clash with a
    // presubtract pair entered earlier is found by Assign.
    if (request[which]) return Same(request[which], value);
    if (!TryAdd(value, which)) return false;
    request[which] = value;
    return true;
}

// Places the most constrained values first: one-input requests in slot 0, then presubtract inputs,
// pairs and singles. A null out asks only whether a placement exists; on failure out is not
// written.
bool SourceSlots::Assign(SourceSlotAssignment* out) const {
    Placement p;
    std::memset(&p, 0, sizeof p);
    for (int32_t b = 0; b < 2; ++b) {
        if (request[b]) p.Put(b, 0, request[b]);
    }
    if (!PlacePresubs(*this, 0, &p)) return false;
    if (out) {
        for (int32_t j = 0; j < 3; ++j) {
            out->slot[j] = p.slot[0][j];
            out->slot[3 + j] = p.slot[1][j];
        }
    }
    return true;
}

// The counts are written only on success. Vector slots a, b, empty and scalar slots a, empty,
// empty give 1 and 2.
bool SourceSlots::CountFree(int32_t* vectorFree, int32_t* scalarFree) const {
    SourceSlotAssignment a;
    if (!Assign(&a)) return false;
    *vectorFree = *scalarFree = 0;
    for (int32_t j = 0; j < 3; ++j) {
        *vectorFree += a.slot[j] ? 0 : 1;
        *scalarFree += a.slot[3 + j] ? 0 : 1;
    }
    return true;
}

// Adds to whatever slots already holds, so several instructions can share one record. The caller
// sets both opcodes to -1 before the first.
bool scPixelCollectSources(IRInst* inst, int32_t* vectorPresub, int32_t* scalarPresub, SourceSlots* slots,
                           Compiler* compiler) {
    const int32_t n = inst->RegularSourceCount();
    if (IsDerivative(inst->Opcode())) {
        IRInst* d = inst->SourceDef(1);
        if (d && d->IsPresub()) return false;
        const uint32_t mask = inst->Operand(0).select;
        // A select byte of 1 counts as a channel that is not written.
        const bool xyz = scByte(mask, 0) != 1 || scByte(mask, 1) != 1 || scByte(mask, 2) != 1;
        if (xyz && !slots->TryAddAt(d, SourceSlots::VECTOR)) return false;
        if (inst->WritesW() && !slots->TryAddAt(d, SourceSlots::SCALAR)) return false;
        return true;
    }
    // Presubtract sources: their inputs go to slots 0 and 1 of each bank they are read through.
    for (int32_t i = 1; i <= n; ++i) {
        IRInst* p = ThroughMix(inst->SourceDef(i));
        if (!p || !p->IsPresub()) continue;
        if (inst->Opcode() == OP_IR_CMP2 && p->TestFlag(kFlagDontSchedule)) return false;
        const uint32_t f = scSwizzleReadFlags(inst->Swizzle(i));
        const bool two = p->Kind() == OPK_PRESUB_BINARY;
        int32_t* opcodes[2] = {vectorPresub, scalarPresub};
        const bool reads[2] = {(f & scFlags(1, 1, 1, 0)) != 0, (f & scFlags(0, 0, 0, 1)) != 0};
        for (int32_t b = 0; b < 2; ++b) {
            if (!reads[b]) continue;
            // A bank can compute one presubtract, so a second source using it must have the same
            // opcode and, through the adds below, the same inputs.
            if (*opcodes[b] >= 0 && *opcodes[b] != p->Opcode()) return false;
            *opcodes[b] = p->Opcode();
            const bool ok = two ? slots->TryAddPairAt(p->SourceDef(1), p->SourceDef(2), b)
                                : slots->TryAddAt(p->SourceDef(1), b);
            if (!ok) return false;
        }
    }
    for (int32_t i = 1; i <= n; ++i) {
        IRInst* r = inst->SourceDef(i);
        if (!r) continue;
        bool encThrough = false;
        if (r->Opcode() == OP_MIX) {
            if (MixIsInlineLiteral(r, compiler)) continue;
            CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
            // An RK_ENC value normally takes no slot, but one reached through a MIX with more than
            // one use is entered like a register.
            encThrough = r->UseCount(cfg ? cfg->useEpoch : 0) > 1;
            r = r->SourceDef(1);
            if (!r) continue;
        }
        if (r->IsPresub()) continue;
        if (r->DestKind() == RK_ENC && !encThrough) continue;
        // An export's output allocation is no register the unit reads.
        if (r->Kind() == OPK_ALLOC) continue;
        const uint32_t f = scSwizzleReadFlags(inst->Swizzle(i));
        const bool xyz = (f & scFlags(1, 1, 1, 0)) != 0;
        const bool w = (f & scFlags(0, 0, 0, 1)) != 0;
        bool ok = true;
        // Values read through both banks need a common index, so they are entered as a pair even
        // though both halves are the same.
        if (xyz && w) {
            ok = slots->TryAddPair(r, r);
        } else if (xyz) {
            ok = slots->TryAdd(r, SourceSlots::VECTOR);
        } else if (w) {
            ok = slots->TryAdd(r, SourceSlots::SCALAR);
        }
        if (!ok) return false;
    }
    return true;
}

bool scPixelSourcesFit(IRInst* inst, Compiler* compiler) {
    SourceSlots slots;
    slots.Reset();
    int32_t vectorPresub = -1, scalarPresub = -1;
    if (!scPixelCollectSources(inst, &vectorPresub, &scalarPresub, &slots, compiler)) return false;
    int32_t fv, fs;
    // Collecting checks capacity, not positions; CountFree is called for the Assign inside it, and
    // the counts are dropped.
    return slots.CountFree(&fv, &fs);
}
