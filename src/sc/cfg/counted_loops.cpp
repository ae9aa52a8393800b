/*
 * Recognises a loop that steps one counter by a literal until a test against a bound leaves it,
 * and works out how many whole trips it makes. The matching steps share one CountedLoopMatch and
 * depend on their order: the loop, the counter phi, its entering value, its step, then the exit
 * test, which matches the bound on the way. Each step reads fields an earlier one set, such as
 * counterChannel, counterPhi and stepType. A failed step can leave fields half written, so a
 * record serves one attempt only. scLoopTripCount then replays the recorded test on successive
 * counter values.
 */
#include "sc/cfg/counted_loops.h"

#include <cmath>
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

// Reinterprets the word instead of converting it: 0x3f800000 becomes 1.0, where a cast would give
// 1065353216.
float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The exit test on (counter, bound) in the recorded operand order.
bool TestHolds(const CountedLoopMatch& m, double counter, double bound) {
    // The operand order matters for the ordered kinds: with the counter as operand 2, CMP_GT asks
    // whether bound > counter.
    double a = m.counterPosition == 2 ? bound : counter;
    double b = m.counterPosition == 2 ? counter : bound;
    if (m.unsignedCompare) {
        // The 32-bit words as unsigned numbers: a negative counter is a large one.
        a = static_cast<uint32_t>(static_cast<int64_t>(a));
        // Going through int64_t keeps negative values defined, since converting a negative double
        // straight to an unsigned type is undefined. A counter of -1 becomes 4294967295.
        b = static_cast<uint32_t>(static_cast<int64_t>(b));
    }
    if (m.testIsCmp2 && m.compareKind != CMP_EQ && m.compareKind != CMP_NE && m.compareKind != CMP_GE &&
        m.compareKind != CMP_LT) {
        return false;
    }
    // Doubles hold every 32-bit integer exactly, so integer and float kinds can share these
    // comparisons.
    switch (m.compareKind) {
    case CMP_EQ:
    case CMP_INT_EQ: return a == b;
    case CMP_NE:
    case CMP_INT_NE: return a != b;
    case CMP_GT: return a > b;
    case CMP_GE: return a >= b;
    case CMP_LT: return a < b;
    case CMP_LE: return a <= b;
    default: return false;
    }
}

}  // namespace

// Returns the index of the first test that leaves, which equals the number of trips that run
// whole. With start 0, step 1 and a test that leaves at counter >= 4, a step placed after the test
// gives 4. A step placed before it makes the first tested value 1, so the values run 1, 2, 3, 4
// and the result is 3.
int32_t scLoopTripCount(const CountedLoopMatch& m, bool exitOnElse) {
    const bool isFloat = m.stepType == 2;
    const double step = isFloat ? AsFloat(m.stepValue) : static_cast<int32_t>(m.stepValue);
    // A counter that does not move never reaches its bound by stepping.
    if (step == 0 || std::isnan(step)) return -1;
    double start = isFloat ? AsFloat(m.initValue) : static_cast<int32_t>(m.initValue);
    // The increment runs before the test: the first test already sees one step.
    if (m.increment && m.increment->block && m.exitTest && m.increment->block->Dominates(m.exitTest)) start += step;
    const double bound = m.boundValue;
    // Every trip is tested from the first: a test that leaves on inequality, or while the counter
    // is still short of the bound, may leave before the bound is reached, so neither a bound
    // behind the start nor the steps up to the bound can be skipped.
    for (int64_t n = 0; n <= SC_MAX_TRIP_STEPS; ++n) {
        const double counter = start + static_cast<double>(n) * step;
        bool holds = TestHolds(m, isFloat ? counter : std::trunc(counter), bound);
        // Here the test looks at the result of a compare and holds when that result is zero, so it
        // holds exactly when the compare fails. When the test reads a sum, compareKind is already
        // the test's own kind and nothing is flipped.
        if (m.kindFromCompare && m.invertEquality) holds = !holds;
        if (holds != exitOnElse) return static_cast<int32_t>(n);
    }
    return -1;
}

namespace {

constexpr int32_t kKindConstantBuffer = 66;  // the MEM_INIT of a constant buffer

bool IsStepAdd(const IRInst* i) {
    const int32_t op = i->Opcode();
    return op == OP_ADD_V || op == OP_ADD || op == OP_ADDi;
}

// Follows MOV_V copies to the instruction that computes the value.
IRInst* ThroughMoves(IRInst* i) {
    // If the guard runs out, the result is still a move, which the callers' opcode checks then
    // turn down.
    for (int32_t guard = 0; i && i->Opcode() == OP_MOV_V && guard < 64; ++guard) i = i->SourceDef(1);
    return i;
}

// *last is written only when some channel is, so callers initialise it; it names the counter's
// channel only when the result is 1.
int32_t WrittenChannels(const IRInst* i, int32_t* last) {
    int32_t n = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (i->WritesChannel(c)) {
            ++n;
            *last = c;
        }
    }
    return n;
}

// A literal load that may seed or step a counter (SMI loads are not values of the program).
bool IsCounterLiteral(const IRInst* i) { return i && i->Kind() == OPK_LOAD_CONST && i->DestKind() != RK_SMI; }

}  // namespace

bool CountedLoopMatch::AcceptLoop(LoopHeaderBlock* h, bool* endScan) {
    *endScan = false;
    // With exactly two predecessors, one edge enters and the other is the back edge, so a header
    // phi has one entering and one back operand.
    if (h->PredecessorCount() != 2 || h->hasContinue || h->breakCount <= 0 || !h->loopInst) return false;
    IRInst* loop = h->loopInst;
    if (loop->Opcode() == OP_IR_WHILE_START) {
        loopCountLiteral = -1;
    } else if (loop->Opcode() == OP_IR_LOOP_START) {
        const IRInst* count = h->LoopCountSource();
        if (!count || count->Kind() != OPK_LOAD_CONST || !(count->LiteralPresentBits() & 1u) ||
            count->LiteralType(0) != SC_LIT_INT) {
            *endScan = true;
            return false;
        }
        const int32_t n = static_cast<int32_t>(count->LiteralValue(0));
        if (n != 255 && n != 65535) return false;
        loopCountLiteral = n;
    } else {
        return false;
    }
    header = h;
    loopInst = loop;
    return true;
}

bool CountedLoopMatch::AcceptCounter(IRInst* phi) {
    int32_t channel = 0;
    if (phi->Opcode() != OP_IR_PHI_NODE || WrittenChannels(phi, &channel) != 1) return false;
    counterChannel = channel;
    counterPhi = phi;
    // A single reader sets this as well as a third one. keepCounter stops Rewrite from deleting
    // the phi and its step once the exit test is gone.
    if (phi->UseCount(cfg->useEpoch) != 2) keepCounter = 1;
    return true;
}

bool CountedLoopMatch::MatchInitialValue(IRInst* entering, IRInst* backEdge) {
    if (!entering || entering->Kind() != OPK_MOVE || entering->TestFlag(IRF_FIXED_DEST) ||
        entering->TestFlag(IRF_PREVIOUS_VALUE) || entering->DestKind() == RK_SR) {
        return false;
    }
    IRInst* src = entering->SourceDef(1);
    if (!src) return false;
    // The move may take the counter from another channel: a counter in y moved from the literal's
    // x gives sel 0. Values above 3 name no channel.
    const int32_t sel = static_cast<int32_t>(entering->SwizzleByte(1, counterChannel));
    if (sel > 3) return false;
    if (IsCounterLiteral(src)) {
        if (src->LiteralPresentBits() & (1u << sel)) {
            initKnown = 1;
            initValue = src->LiteralValue(sel);
            const IRInst* step = ThroughMoves(backEdge);
            // The step's opcode tells whether the word is a float or an integer. As a float,
            // 0x80000000 is -0.0 and counts as zero; as an integer it is the smallest value and
            // does not. If the back edge is no add, initIsZero stays 0 and MatchStep refuses the
            // loop later.
            if (step && step->Opcode() == OP_ADD_V) initIsZero = (initValue & 0x7fffffffu) == 0;
            if (step && (step->Opcode() == OP_ADD || step->Opcode() == OP_ADDi)) initIsZero = initValue == 0;
        } else {
            // The channel has no literal value to read, so the register and channel are recorded
            // for the run-time count.
            initKnown = 0;
            initRegister = src->Operand(0).number;
            initChannel = sel;
        }
        return true;
    }
    IRInst* memInit = src->Opcode() == OP_IR_PROJECTION && src->DestKind() == RK_KC ? src->SourceDef(1) : nullptr;
    if (!memInit || memInit->Opcode() != OP_MEM_INIT || memInit->DestKind() != kKindConstantBuffer) return false;
    initKnown = 0;
    initBufferRegister = memInit->Operand(0).number;
    initFromConstantBuffer = 1;
    initRegister = src->Operand(0).number;
    initChannel = sel;
    return true;
}

bool CountedLoopMatch::MatchStep(IRInst* backEdge) {
    IRInst* add = ThroughMoves(backEdge);
    if (!add || !IsStepAdd(add)) return false;
    int32_t other = 0;
    // The add must read the phi directly, in either operand; moves are followed only from the back
    // edge to the add.
    if (add->SourceDef(1) == counterPhi) {
        other = 2;
    } else if (add->SourceDef(2) == counterPhi) {
        other = 1;
    } else {
        return false;
    }
    const IRInst* lit = add->SourceDef(other);
    if (!IsCounterLiteral(lit)) return false;
    const int32_t sel = static_cast<int32_t>(add->SwizzleByte(other, counterChannel));
    if (sel > 3 || !(lit->LiteralPresentBits() & (1u << sel))) return false;
    uint32_t v = lit->LiteralValue(sel);
    const uint32_t mods = add->Operand(other).modifiers;
    if (add->Opcode() == OP_ADD_V) {
        // The operand's modifiers are folded into the stored step, absolute value before negation:
        // 1.0 with MOD_NEG is stored as -1.0.
        if (mods & MOD_ABS) v &= 0x7fffffffu;
        if (mods & MOD_NEG) v ^= 0x80000000u;
        stepType = 2;
    } else {
        int32_t n = static_cast<int32_t>(v);
        // Negating in unsigned arithmetic avoids signed overflow; the smallest integer simply
        // stays itself.
        if ((mods & MOD_ABS) && n < 0) n = static_cast<int32_t>(0u - v);
        if (mods & MOD_NEG) n = static_cast<int32_t>(0u - static_cast<uint32_t>(n));
        v = static_cast<uint32_t>(n);
        stepType = 1;
    }
    // A counter that does not move has no trip count, whatever the bound.
    if ((v & (stepType == 2 ? 0x7fffffffu : 0xffffffffu)) == 0) return false;
    stepValue = v;
    int32_t channel = 0;
    // The step computes something else too, or has another reader, so it has to survive the
    // rewrite.
    if (WrittenChannels(add, &channel) > 1 || add->UseCount(cfg->useEpoch) > 1 ||
        backEdge->UseCount(cfg->useEpoch) > 1) {
        keepCounter = 1;
    }
    // This is the back-edge value itself, which may be a move of the add; MatchExitTest therefore
    // looks for both.
    increment = backEdge;
    return true;
}

// Matches operand k of user as the bound. True with boundIsLiteral 0 means the bound is known only
// as a register and channel. stepType, boundFromInteger and compareKind must be set before the
// call, as they decide how the word is read.
bool CountedLoopMatch::MatchBound(const IRInst* user, int32_t k, int32_t lane) {
    const IRInst* lit = user->SourceDef(k);
    if (!IsCounterLiteral(lit)) return false;
    const int32_t sel = static_cast<int32_t>(user->SwizzleByte(k, lane));
    if (sel > 3) return false;
    boundChannel = sel;
    boundRegister = lit->Operand(0).number;
    boundIsLiteral = 0;
    if (!(lit->LiteralPresentBits() & (1u << sel))) return true;
    const uint32_t v = lit->LiteralValue(sel);
    if (stepType == 1 && !boundFromInteger) {
        boundValue = static_cast<int32_t>(v);
    } else if (stepType == 1) {
        // An integer counter compared as a float: the first integer at or past the bound.
        const float f = AsFloat(v);
        // The limit keeps the conversion to int32_t below in range; a float outside it would make
        // the cast undefined.
        if (std::isnan(f) || std::fabs(f) > 2.0e9f) return false;
        boundValue = static_cast<int32_t>(std::ceil(f));
    } else {
        const float f = AsFloat(v);
        if (std::isnan(f)) return true;  // compared as a register
        if (std::fabs(f) > 2.0e9f) return false;
        const float t = std::trunc(f);
        if (t != f || f < 0) {
            if (compareKind == CMP_EQ) return false;
            boundValue = static_cast<int32_t>(t) + 1;
        } else {
            boundValue = static_cast<int32_t>(t);
        }
    }
    boundIsLiteral = 1;
    return true;
}

bool CountedLoopMatch::MatchExitTest(IRInst* test, IfHeaderBlock* b, bool* exitOnElse) {
    *exitOnElse = false;
    Target* target = scIRContext(cfg->compiler)->IrTarget();
    if (!test || !b || !target->AcceptsLoopExitTest(test, cfg)) return false;
    // The IR_CMP2 forms are read by the units whose exit tests are two-operand compares; none of
    // the units here accepts one.
    if (test->Opcode() != OP_IR_CMP1D) return false;
    testIsCmp2 = 0;
    IRInst* v = test->SourceDef(1);
    if (!v || v->srcCount != 2) return false;
    // The test may read the counter before its step, after it, or from the add behind the moves.
    const IRInst* counterForms[] = {counterPhi, increment, ThroughMoves(increment)};
    int32_t position = 0;
    for (int32_t k = 1; k <= 2 && !position; ++k) {
        IRInst* d = v->SourceDef(k);
        const bool converted = d && d->Opcode() == OP_INT_TO_FLT;
        if (converted) d = d->SourceDef(1);
        for (const IRInst* form : counterForms) {
            if (d && d == form) {
                position = k;
                boundFromInteger = converted ? 1 : 0;
            }
        }
    }
    if (!position) return false;
    counterPosition = position;
    // The lane of v that reads the counter's channel.
    const IRInst* counterRead = v;
    int32_t counterSource = position;
    if (IRInst* d = v->SourceDef(position); d && d->Opcode() == OP_INT_TO_FLT) {
        counterRead = d;
        counterSource = 1;
    }
    // The bound is read in the same lane as the counter: if v reads the counter's y in lane 1, the
    // bound's channel is whatever lane 1 of the other operand selects.
    int32_t lane = -1;
    for (int32_t c = 0; c < 4 && lane < 0; ++c) {
        if (counterRead->SwizzleByte(counterSource, c) == counterChannel) lane = c;
    }
    if (lane < 0) return false;
    const int32_t testKind = scCompareKind(test);
    if (IsStepAdd(v)) {
        sumWithZero = 1;
        compareKind = testKind;
    } else {
        compareKind = scCompareKind(v);
        if (compareKind == CMP_NONE) return false;
        kindFromCompare = 1;
        unsignedCompare = v->Opcode() == OP_SETGTui || v->Opcode() == OP_SETGEui;
    }
    // 3 - position is the other operand: 2 for 1, 1 for 2. The call has to follow the choice of
    // compareKind, which MatchBound consults.
    if (!MatchBound(v, 3 - position, lane)) return false;
    // A run-time count is formed from signed values only.
    if (unsignedCompare && (!boundIsLiteral || stepType != 1)) return false;
    switch (testKind) {
    case CMP_EQ:
    case CMP_INT_EQ: invertEquality = 1; break;
    case CMP_NE:
    case CMP_INT_NE: break;
    default: return false;
    }
    bool onElse = false;
    if (!(boundIsLiteral && initKnown)) {
        onElse = counterPosition == 2;
        if (compareKind != CMP_EQ && compareKind != (onElse ? CMP_GE : CMP_GT)) return false;
        if (testKind == CMP_NE || testKind == CMP_INT_NE) onElse = !onElse;
    } else if (b->elseSide && b->elseSide->SuccessorCount() > 0 && b->elseSide->Successor(0)->IsBreak()) {
        onElse = true;
    }
    // The side must hold no instructions because Rewrite removes it together with the test and the
    // BREAK.
    Block* side = onElse ? b->elseSide : b->thenSide;
    if (!side || side->CountInstructions() != 0 || side->SuccessorCount() == 0 || !side->Successor(0)->IsBreak()) {
        return false;
    }
    // Set only once everything has matched; scLoopTripCount needs exitTest to see whether the step
    // comes before the test, and Rewrite needs both.
    breakBlock = side->Successor(0);
    exitTest = b;
    *exitOnElse = onElse;
    return true;
}
