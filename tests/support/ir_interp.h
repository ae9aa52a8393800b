// Reference interpreter of the compiler's internal representation, for tests that judge a pass by
// what the program computes rather than by the text it leaves.
//
// Each opcode's meaning is written here from what the opcode is defined to compute, independently of
// the compiler's own folders, so that the two can disagree. Values are 32-bit channel words with a
// defined bit: a channel that is undefined, unwritten, or produced by an opcode the interpreter does
// not evaluate (scInterpEvaluates) is undefined and matches anything when two runs are compared.
// An interpolant load (IR_LOAD_INTERP) reads the lane's input keyed (usage, index) of each channel,
// through its mapping (source 1's swizzle). Runs are deterministic: fetches are an opaque hash of what they read; memory loads of locations no
// store wrote are undefined, except in the reduction buffer (P, 78) and global memory (G), whose
// contents the program is given: there they are a hash of the address. A read through an index projection (CBI, TBI) reads the
// register its index names: the constant register, or the physical temporary as the run wrote it
// (kind P or a fixed physical R), else the lane's input register of that kind (RK_C, RK_PHYSICAL). A run is bounded by a step count, so a loop that never ends
// is reported rather than run for ever.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CFG;
class IRInst;

struct InterpChannel {
    uint32_t bits = 0;
    bool defined = false;
};

struct InterpVec {
    InterpChannel c[4];
    static InterpVec Of(uint32_t x, uint32_t y, uint32_t z, uint32_t w);
    static InterpVec Splat(uint32_t v) { return Of(v, v, v, v); }
};

enum class InterpMode {
    Value,     // SSA form: a source reads its definition's result; a source without one reads the input
    Register,  // before SSA or after its destruction: sources read the register file by (kind, number);
               // phis left after their replacement do nothing; the members of an issue group (joined
               // by IRF_JOINED) read their sources before any of them writes
};

// Register (kind, number) -> its value at the start: read by sources without a definition.
using InterpRegisters = std::map<std::pair<int32_t, int32_t>, InterpVec>;

struct InterpOptions {
    InterpMode mode = InterpMode::Value;
    int64_t stepLimit = 200000;  // instructions and blocks executed, per run
    // Dot products as a split or an expansion into multiply-adds computes them: the last product
    // first, each earlier one added by a MULADD_V, every step rounded to float (scInterpEvalDotSteps).
    // A row whose transformation takes dot products apart compares under it, so the rounding the
    // pieces must have is not taken for a fault where a compare, a conversion or an integer read
    // of the float bits makes it large.
    bool dotSteps = false;
    // The square root of -0.0 is left not known (the hardware's value), that of +0.0 is 0.0. Where
    // a comparison leaves the sign of a zero open, SQRT reads -0.0 as +0.0, so that a zero whose
    // sign a rewrite may change does not make a channel look lost.
    bool zeroSignOpen = false;
    // Where a comparison allows rounding, a float x is known only to within |x| * conversionRelative.
    // A conversion to an integer (FLT_TO_INT, FLT_TO_UINT, the float index of an index projection)
    // across whose step that bound reaches gives a channel that is not known, so that a store
    // address or an integer computed from a value rounded otherwise is not taken for a fault (under
    // the Finite tolerance no value beyond 2^16 converts known). A whole number below 2^16 converts
    // as it stands: such values come from literals, floors and small sums, which round alike in
    // both runs. Zero: every conversion is known.
    double conversionRelative = 0.0;
    // Texture fetches give, per result channel, a sum of the coordinates x, y, z times weights and
    // an offset taken from the hash of everything else the fetch reads, instead of a hash of the
    // coordinates too: for comparisons that allow rounding, so that a coordinate rounded otherwise
    // gives a nearby texel value rather than an unrelated one.
    bool smoothFetches = false;
};

// One executed export: the export's destination register and the value of its source 1 (or, for
// an operation that writes the colour output register itself, the channels it writes).
struct InterpExport {
    int32_t kind;
    int32_t number;
    InterpVec value;
};

enum class InterpKill : uint8_t { No, Yes, Unknown };

enum class InterpStatus : uint8_t {
    Ok,
    StepLimit,          // the step bound was reached: a loop that does not end
    UndefinedBranch,    // an if or loop decision read an undefined value; the run stopped there
    BadFlow,            // the flow graph has a shape the walk does not know
};

struct InterpRun {
    InterpStatus status = InterpStatus::Ok;
    std::string message;
    std::vector<InterpExport> exports;
    InterpKill killed = InterpKill::No;
    // Memory after the run: address -> the channels stored there (unstored channels undefined).
    std::map<uint32_t, InterpVec> memory;
    bool memoryKnown = true;  // false once a store wrote to an undefined address
    int64_t steps = 0;
    // Over the float results the run computed: the largest finite magnitude, and whether any was an
    // infinity or a NaN (the reach of the Finite tolerance).
    double magnitude = 0.0;
    bool nonFinite = false;
    // A kill compared an infinity or a NaN: under the Finite tolerance its decision matches anything,
    // as a non-finite value does.
    bool killReadNonFinite = false;
};

// Each output register's channels as the run left them (later writes over earlier ones): the
// order in which the parts of an output are written is the scheduler's.
InterpRegisters scInterpOutputs(const InterpRun& run);

// Runs the flow graph once (one lane) from its entry block.
InterpRun scInterpret(const CFG* cfg, const InterpRegisters& input, const InterpOptions& options = {});

// True for the opcodes whose meaning the interpreter evaluates. Every other opcode (interpolation,
// opcodes whose result the hardware decides, and those not yet described here) gives undefined
// channels; a kill of such an opcode makes the lane's kill record Unknown.
bool scInterpEvaluates(int32_t opcode);

// One channel of a component-wise or scalar opcode: v[1..3] are the source words (v[0] unused).
// False when the result is undefined for these inputs or the opcode is not one of those classes.
bool scInterpEvalChannel(int32_t opcode, const uint32_t* v, uint32_t* out);
// The same channel when some sources are undefined (defined[1..3]): true, with the result, where
// the operation's meaning leaves it independent of them: a select whose chosen operand is defined
// (or whose operands are equal, when the condition is undefined; with zeroSignOpen, two zeros of
// either sign count as equal), and the zero-factor rule of MUL_V (+0.0) and MULADD_V (the addend
// plus +0.0).
bool scInterpEvalChannelPartly(int32_t opcode, const uint32_t* v, const bool* defined, uint32_t* out,
                               bool zeroSignOpen = false);
// The dot products: a, b, c the source vectors (x, y, z, w). False for other opcodes.
bool scInterpEvalDot(int32_t opcode, const uint32_t* a, const uint32_t* b, const uint32_t* c, uint32_t* out);
// The same dot products in steps: DOT3_V, DOT4_V and DOT4_8S start from the last product (MUL_V),
// DOT2ADD_V and IR_DP3ADD from the last product plus the addend's z or w (MULADD_V), and every
// earlier product is added to the partial sum by a MULADD_V, from the last down to x. DOT4_8S drops
// trailing products whose second factor is +0.0 and starts from the first factor of a last product
// whose second factor is 1.0 (its addend), as its pieces do. False for other opcodes (the IEEE
// forms keep scInterpEvalDot).
bool scInterpEvalDotSteps(int32_t opcode, const uint32_t* a, const uint32_t* b, const uint32_t* c, uint32_t* out);

// How two runs may differ and still count as equal.
enum class InterpTolerance : uint8_t {
    Exact,     // bit for bit; any NaN equals any NaN
    ZeroSign,  // as Exact, and +0.0 equals -0.0
    // For rules that may change rounding and, outside finite arithmetic, more: a lane is compared only
    // when its inputs are finite and moderate (the caller skips the others) and the reference run
    // computed no infinity or NaN. Results agree within 2^-16 of their own magnitude plus 2^-18 of the
    // largest value either run computed (so cancellation after a reassociation passes); +0.0 equals
    // -0.0; a non-finite result on either side matches anything.
    Finite,
    // For rules whose rewrite rounds differently by a bounded amount: lanes as for Finite (finite,
    // moderate inputs), but every result is compared. Finite results agree within the case's number
    // of units in the last place, counted along the ordered float line (+0.0 and -0.0 one point),
    // or, for a rule that re-associates or fuses a sum (whose rounding error is relative to the
    // addends, not to a sum that cancels), within the case's number of units in the last place of
    // the largest value the runs computed; a NaN agrees only with a NaN, an infinity only with the
    // same infinity.
    Ulps,
};

// Empty when the runs agree; otherwise the first difference ("export 2 channel y: 0x... vs 0x...").
// An undefined channel on either side matches anything.
// The bounds of InterpTolerance::Ulps: units in the last place of the result, and of the largest
// value the runs computed.
struct InterpUlps {
    int32_t result = 0;
    int32_t largest = 0;
};
std::string scCompareRuns(const InterpRun& expected, const InterpRun& actual, InterpTolerance tolerance,
                          InterpUlps ulps = {});
// scale: the largest magnitude the runs computed (Finite and Ulps).
bool scInterpChannelsMatch(uint32_t a, uint32_t b, InterpTolerance tolerance, double scale = 0.0, InterpUlps ulps = {});
// The distance of two floats in units in the last place: the number of floats between them, plus
// one, along the ordered line (+0.0 and -0.0 one point). For finite, non-NaN words.
int64_t scUlpDistance(uint32_t a, uint32_t b);
std::string scInterpStatusName(InterpStatus status);
