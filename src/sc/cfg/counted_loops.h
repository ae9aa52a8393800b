// Counted loops from open ones: what the matcher of a loop's counter and exit test records, and the
// trip count worked out from it.
//
// An open loop (count literal 255 or 65535, or a WHILE loop) steps one counter by a constant and
// leaves through a test of that counter against a bound. From the recorded start, step, bound and
// test the number of iterations is found by stepping the counter as the hardware would.
#pragma once

#include <cstdint>

class Block;
class CFG;
class IfHeaderBlock;
class IRInst;
class LoopHeaderBlock;

// One candidate loop, filled anew for each.
struct CountedLoopMatch {
    // Initial value of the counter.
    uint8_t initKnown = 0;
    uint8_t initIsZero = 0;
    uint32_t initValue = 0;  // integer, or float bits
    int32_t initRegister = -1;
    int32_t initBufferRegister = -1;
    int32_t initFromConstantBuffer = 0;
    int32_t initChannel = 0;
    // Bound.
    uint8_t boundIsLiteral = 0;
    int32_t boundValue = 0;
    int32_t boundRegister = -1;
    int32_t boundSecond = -1;
    int32_t boundFromInteger = 0;  // the counter is compared through INT_TO_FLT
    int32_t boundChannel = 0;
    uint8_t keepCounter = 0;
    uint32_t stepValue = 0;  // integer, or float bits
    int32_t stepType = 1;    // 1 integer, 2 float
    int32_t loopCountLiteral = -1;  // 255, 65535, or -1 for a WHILE loop
    Block* breakBlock = nullptr;
    IfHeaderBlock* exitTest = nullptr;
    LoopHeaderBlock* header = nullptr;
    IRInst* increment = nullptr;
    IRInst* counterPhi = nullptr;
    IRInst* loopInst = nullptr;
    int32_t compareKind = 0;
    uint8_t kindFromCompare = 0;  // the kind is that of a compare producing the tested value
    uint8_t invertEquality = 0;   // an equality test that must be inverted
    uint8_t sumWithZero = 0;      // the test compares a sum with zero
    uint8_t testIsCmp2 = 0;       // the exit test is an IR_CMP2
    uint8_t unsignedCompare = 0;  // the tested value compares as unsigned integers
    int32_t counterPosition = 1;  // the counter's operand in the compare (1 or 2)
    int32_t counterChannel = 0;
    CFG* cfg = nullptr;

    // h is an open loop that may become counted: two predecessors, no CONTINUE, a BREAK, and an
    // IR_LOOP_START of count literal 255 or 65535 or an IR_WHILE_START. *endScan is set when the
    // loop's count is not a literal (the caller stops looking at further loops).
    bool AcceptLoop(LoopHeaderBlock* h, bool* endScan);
    // phi writes exactly one channel; other readers than its two make the counter stay.
    bool AcceptCounter(IRInst* phi);
    // The counter's entering value is a plain move of a literal load or of a constant-buffer
    // projection; backEdge tells how a zero start is recognised.
    bool MatchInitialValue(IRInst* entering, IRInst* backEdge);
    // The back-edge value adds a literal to the counter.
    bool MatchStep(IRInst* backEdge);
    // test (the condition of if header b) compares the counter with a bound, and one side of b is
    // an empty block leading to a BREAK; *exitOnElse: the loop leaves when the test fails.
    bool MatchExitTest(IRInst* test, IfHeaderBlock* b, bool* exitOnElse);
    // Makes the matched loop a counted loop: a new count literal (the trip count, or a run-time
    // bound record) replaces the exit test, its sides and BREAK. False (the loop unchanged) when the
    // count cannot be formed, the loop's shape is not the one matched, or no constant register is free.
    bool Rewrite(bool exitOnElse);

private:
    bool MatchBound(const IRInst* user, int32_t k, int32_t lane);
};

// The run-time bound of a counted loop whose bound is a register, attached to its count literal
// (literal type SC_LIT_LOOP_BOUND, the value word pointing here); the emitters form the hardware
// count from it.
struct LoopBoundInfo {
    int32_t boundRegister;
    int32_t boundSecond;
    int32_t boundFromInteger;
    int32_t boundChannel;
    int32_t loopCountLiteral;  // 255, 65535 or -1
    // -1, -1, (unchanged), -1 when the initial value is a known literal.
    int32_t initRegister;
    int32_t initBufferRegister;
    int32_t initFromConstantBuffer;
    int32_t initChannel;
};
static_assert(sizeof(LoopBoundInfo) == 36, "nine words");

constexpr uint32_t SC_LIT_LOOP_BOUND = 5;

// Steps a trip count may take before the loop counts as unbounded.
constexpr int32_t SC_MAX_TRIP_STEPS = 4096;

// Iterations until the exit test leaves the loop (exitOnElse: it leaves when the test fails);
// -1 when more than SC_MAX_TRIP_STEPS steps would be needed or the step is 0.
int32_t scLoopTripCount(const CountedLoopMatch& m, bool exitOnElse);
