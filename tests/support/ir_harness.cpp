/*
 * Checks a program transformation by running the same program before and after it and comparing
 * the results. For each seed the run loop builds a program, records a text dump and the reference
 * runs, applies the transformation to the graph in place, verifies the graph and interprets it
 * again on the same lanes. The first fault or difference ends the run, unless an environment
 * variable asks it to go on. The lane builder supplies the inputs, and the lane predicates drop
 * those on which the chosen tolerance cannot judge a result.
 */
#include "support/ir_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sc/ir/cfg.h"
#include "sc/ir/vreg.h"
#include "support/ir_dump.h"
#include "support/ir_verify.h"

HarnessCompiler::HarnessCompiler() {
    // The simplification rules and the options that gate them.
    for (uint32_t n : {26u, 35u, 37u, 54u, 59u, 71u, 111u, 112u, 113u, 114u, 115u, 116u, 117u, 119u, 120u, 121u, 122u,
                       123u, 124u, 125u, 126u, 127u, 128u}) {
        options.set(n);
    }
}

bool HarnessCompiler::IrTargetHasHardwareOpcode(int32_t opcode) {
    return opcode == OP_SAMPLE_LZ || opcode == OP_Sample_lz_ca;
}

// Returns 42 lanes in a fixed order, so the lane number in a failure tells its kind: 0 to 12 hold
// one special value throughout, 13 to 25 mix them, and 26 to 41 depend on the seed.
std::vector<InterpRegisters> scHarnessLanes(uint32_t seed) {
    std::vector<InterpRegisters> lanes;
    // Must equal the length of IR_GEN_SPECIAL_VALUES, since it bounds the index into that table
    // here and in the modulus below.
    const int32_t n = 13;
    for (int32_t r = 0; r < n; ++r) {
        InterpRegisters lane;
        for (int32_t i = 0; i < IR_GEN_INPUTS; ++i) {
            lane[{IR_GEN_INPUT_KIND, i}] = InterpVec::Splat(IR_GEN_SPECIAL_VALUES[r]);
        }
        lanes.push_back(lane);
    }
    for (int32_t r = 0; r < n; ++r) {
        InterpRegisters lane;
        for (int32_t i = 0; i < IR_GEN_INPUTS; ++i) {
            uint32_t v[4];
            // Steps of 3 per input and 5 per channel give the four channels of an input different
            // table entries: for r = 0, i = 1 the indices are 3, 8, 0 and 5. Over the 13 values of
            // r each channel meets the whole table.
            for (int32_t c = 0; c < 4; ++c) v[c] = IR_GEN_SPECIAL_VALUES[(r + 3 * i + 5 * c) % n];
            lane[{IR_GEN_INPUT_KIND, i}] = InterpVec::Of(v[0], v[1], v[2], v[3]);
        }
        lanes.push_back(lane);
    }
    // The program generator is seeded with the plain seed; this mapping never yields that same
    // number, so inputs and program come from differently seeded generators. The multiplication
    // wraps modulo 2^32.
    std::mt19937 rng(seed * 2654435761u + 17u);
    for (int32_t r = 0; r < 16; ++r) {
        InterpRegisters lane;
        for (int32_t i = 0; i < IR_GEN_INPUTS; ++i) {
            uint32_t v[4];
            for (int32_t c = 0; c < 4; ++c) {
                // Mostly moderate values of either sign, now and then a finite special one.
                uint32_t roll = rng() % 8;
                // Sign, exponent and mantissa are drawn separately. Biased exponents 118 to 135
                // give magnitudes from 2^-9 to just under 2^9.
                v[c] = roll == 0 ? IR_GEN_SPECIAL_VALUES[rng() % 10]
                                 : (rng() & 0x80000000u) | (118u + rng() % 18) << 23 | (rng() & 0x7fffffu);
            }
            lane[{IR_GEN_INPUT_KIND, i}] = InterpVec::Of(v[0], v[1], v[2], v[3]);
        }
        lanes.push_back(lane);
    }
    return lanes;
}

// With the sign bit masked off, a nonzero pattern below 0x00800000 has a zero exponent field and
// is a denormal. Zeros of either sign pass, and undefined channels are ignored.
bool scLaneIsNormal(const InterpRegisters& lane) {
    for (const auto& [reg, value] : lane) {
        for (const InterpChannel& ch : value.c) {
            const uint32_t magnitude = ch.bits & 0x7fffffffu;
            if (ch.defined && magnitude != 0 && magnitude < 0x00800000u) return false;
        }
    }
    return true;
}

// Without the sign bit, float patterns order by magnitude, so one integer comparison covers large
// values, infinities and NaNs. Exactly 2^20 (0x49800000) still passes.
bool scLaneIsModerate(const InterpRegisters& lane) {
    for (const auto& [reg, value] : lane) {
        for (const InterpChannel& ch : value.c) {
            if (!ch.defined) continue;
            uint32_t magnitude = ch.bits & 0x7fffffffu;
            if (magnitude > 0x49800000u) return false;  // beyond 2^20, an infinity or a NaN
        }
    }
    return true;
}

std::string scDescribeLane(const InterpRegisters& lane) {
    std::string out;
    for (const auto& [reg, value] : lane) {
        char text[64];
        std::snprintf(text, sizeof text, "%s%d=(%08x %08x %08x %08x) ", reg.first == RK_C ? "c" : "v", reg.second,
                      value.c[0].bits, value.c[1].bits, value.c[2].bits, value.c[3].bits);
        out += text;
    }
    return out;
}

// Looks in one direction: a channel that was undefined before and is computed afterwards is no
// loss. Exports beyond the shorter of the two lists are not examined.
std::string scLostChannels(const InterpRun& expected, const InterpRun& actual) {
    for (size_t e = 0; e < expected.exports.size() && e < actual.exports.size(); ++e) {
        for (int32_t c = 0; c < 4; ++c) {
            if (expected.exports[e].value.c[c].defined && !actual.exports[e].value.c[c].defined) {
                return "export " + std::to_string(e) + " channel " + "xyzw"[c] + ": computed before, undefined after";
            }
        }
    }
    return "";
}

namespace {

// Wider local runs without editing the committed counts: KIV_HARNESS_SEEDS=first:count replaces the
// range of every run of more than one seed, and KIV_HARNESS_ROW=text runs only the rows whose name
// contains the text (the others report no seeds, so their tests' own checks on the counts fail).
bool OverriddenRange(const char* name, uint32_t& firstSeed, int32_t& count) {
    // Tested before the range, so the row filter also applies to runs of a single seed.
    if (const char* row = std::getenv("KIV_HARNESS_ROW"); row && !std::strstr(name, row)) return false;
    const char* range = std::getenv("KIV_HARNESS_SEEDS");
    // A run of one seed keeps the seed its caller named, whatever the range says.
    if (!range || count <= 1) return true;
    unsigned first = 0;
    int n = 0;
    // A value that does not parse, or has a zero seed or a count below 1, leaves the caller's
    // range in place. "500:2000" runs seeds 500 to 2499.
    if (std::sscanf(range, "%u:%d", &first, &n) == 2 && first > 0 && n > 0) {
        firstSeed = first;
        count = n;
    }
    return true;
}

// KIV_HARNESS_ALL=1 (with a wider range): every failing seed is printed on standard error and the
// run goes on, so that one run over many seeds shows them all; the report keeps the first.
bool KeepGoing() {
    const char* all = std::getenv("KIV_HARNESS_ALL");
    return all && *all == '1';
}

// Prints the failure without its program dumps, then clears it, because the seed loop stops as
// soon as report.failure is set.
void NoteAndGoOn(HarnessReport& report, std::string& first) {
    std::fprintf(stderr, "HARNESS FAILURE %s\n", report.failure.substr(0, report.failure.find("\nbefore:")).c_str());
    if (first.empty()) first = report.failure;
    report.failure.clear();
}

}  // namespace

HarnessReport scRunHarness(const HarnessCase& c, uint32_t firstSeed, int32_t count) {
    HarnessReport report;
    if (!OverriddenRange(c.name, firstSeed, count)) return report;
    InterpOptions options;
    options.mode = c.ssa ? InterpMode::Value : InterpMode::Register;
    options.dotSteps = c.dotSteps;
    if (c.stepLimit > 0) options.stepLimit = c.stepLimit;
    // Every tolerance but Exact takes +0.0 and -0.0 as one value.
    options.zeroSignOpen = c.tolerance != InterpTolerance::Exact;
    options.smoothFetches = c.tolerance == InterpTolerance::Finite || c.tolerance == InterpTolerance::Ulps;
    // The bound within which the tolerance knows a value by its own magnitude, as
    // scInterpChannelsMatch applies it (a unit in the last place is at most 2^-23 of the value).
    if (c.tolerance == InterpTolerance::Finite) {
        options.conversionRelative = 0x1p-16;
    } else if (c.tolerance == InterpTolerance::Ulps) {
        // For example, a result bound of 4 units gives 4 * 2^-23 = 2^-21.
        options.conversionRelative = c.ulps.result * 0x1p-23;
    }
    const bool keepGoing = KeepGoing();
    std::string first;
    for (int32_t k = 0; k < count && report.failure.empty(); ++k) {
        uint32_t seed = firstSeed + static_cast<uint32_t>(k);
        HarnessCompiler tc;
        IrBuilder b(tc, c.ssa);
        std::mt19937 rng(seed);
        IRInst* target = c.build(b, rng);
        b.Finish();
        // Taken now because the transformation changes this same graph; afterwards the original
        // program can no longer be printed.
        std::string before = scDumpCFG(b.cfg);
        std::vector<InterpRegisters> lanes = scHarnessLanes(seed);
        if (c.constantInputs) {
            for (InterpRegisters& lane : lanes) {
                for (int32_t n = 0; n < IR_GEN_CONSTANTS; ++n) {
                    // C0 takes the value of input 1 and C1 that of input 2. Both the reference run
                    // and the later run read this lane.
                    lane[{RK_C, n}] = lane[{IR_GEN_INPUT_KIND, (n + 1) % IR_GEN_INPUTS}];
                }
            }
        }
        std::vector<InterpRun> expected;
        // All reference runs must finish before the transformation touches the graph.
        for (const InterpRegisters& lane : lanes) expected.push_back(scInterpret(b.cfg, lane, options));
        ++report.seeds;
        bool fired = c.transform(target, b.cfg, tc.compiler());
        if (fired) ++report.fired;
        std::string prefix = std::string(c.name) + ": seed " + std::to_string(seed);
        // A graph with verifier faults is reported without being interpreted.
        auto faults = scVerifyIR(b.cfg);
        if (!faults.empty()) {
            report.failure = prefix + ": verifier: " + scJoinMessages(faults) + "\nbefore:\n" + before + "\nafter:\n" + scDumpCFG(b.cfg);
            if (keepGoing) {
                NoteAndGoOn(report, first);
                continue;
            }
            break;
        }
        for (size_t l = 0; l < lanes.size(); ++l) {
            const bool moderateOnly = c.tolerance == InterpTolerance::Finite || c.tolerance == InterpTolerance::Ulps;
            if (moderateOnly && !scLaneIsModerate(lanes[l])) continue;
            if (c.normalInputs && !scLaneIsNormal(lanes[l])) continue;
            // A lane whose reference run could not finish has nothing to compare.
            if (expected[l].status != InterpStatus::Ok) continue;
            if (c.tolerance == InterpTolerance::Finite && expected[l].nonFinite) continue;
            // The reference run used the form the program was built in; the later run switches
            // mode when the transformation changes that form.
            InterpOptions afterOptions = options;
            if (c.after != HarnessCase::After::SameForm) {
                afterOptions.mode = c.after == HarnessCase::After::Value ? InterpMode::Value : InterpMode::Register;
            }
            InterpRun actual = scInterpret(b.cfg, lanes[l], afterOptions);
            ++report.lanesCompared;
            std::string diff = scCompareRuns(expected[l], actual, c.tolerance, c.ulps);
            // Asked once the comparison has found no difference, since an undefined channel passes
            // there as a match.
            if (diff.empty() && c.keepsDefined) diff = scLostChannels(expected[l], actual);
            if (diff.empty()) continue;
            report.failure = prefix + " lane " + std::to_string(l) + " [" + scDescribeLane(lanes[l]) + "]: " + diff +
                             "\nbefore:\n" + before + "after:\n" + scDumpCFG(b.cfg);
            // Leaves the lane loop, so a seed reports its first differing lane; the seed loop then
            // ends through its own condition unless the failure is noted and cleared below.
            break;
        }
        if (keepGoing && !report.failure.empty()) NoteAndGoOn(report, first);
    }
    // Each noted failure was cleared on the way, so the first is put back here; otherwise a run
    // with failing seeds would return as passed.
    if (keepGoing && report.failure.empty()) report.failure = first;
    return report;
}
