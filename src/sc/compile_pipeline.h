// The compile pipeline: every phase of an attempt, in order, as rows of one table.
//
// Nothing else decides which phase runs. A row names its phase, when it runs (always, under an
// option, on the first attempt, for some stages), what it needs, what is reset after it, and its
// body. A row whose phase is not part of this build has no body: it is skipped, and when the
// shader's code needs it the attempt ends with SC_ERR_PIPELINE_INCOMPLETE once every other row has
// run, so a compile never reports success without code. Tests watch the rows through the
// compiler's pipeline observer.
#pragma once

#include <cstdint>

class Compiler;

enum PhaseScope : uint8_t {
    PHASE_ATTEMPT,  // once per attempt, before the shaders
    PHASE_SHADER,   // once per shader, last shader index first
};

enum PhaseGate : uint8_t {
    GATE_ALWAYS,
    GATE_OPTION,               // Compiler::IsOptionOn(option)
    GATE_OPTION_OFF,           // the else-branch of an option
    GATE_FIRST_ATTEMPT,        // the retry state's attempt count is 0
    GATE_VERTEX_OR_GEOMETRY,   // flow-graph stage flag bit 0 or 0x8000
};

// What a row needs to run; a row whose needs are not there is skipped.
enum PhaseNeeds : uint8_t {
    NEEDS_NOTHING = 0,
    NEEDS_IL_INPUT = 0x1,
    NEEDS_CFG = 0x2,
    NEEDS_EARLIER_ROWS = 0x4,  // every required row before it has run (no pass meets IR that skipped one)
};

// What the pipeline resets after a row.
enum PhaseAfter : uint8_t {
    AFTER_NOTHING = 0,
    AFTER_RESET_PASS_ARENA = 0x1,
    AFTER_RESET_SHADER_ARENA = 0x2,
};

using PhaseBody = void (*)(Compiler* compiler);

struct PipelinePhase {
    const char* name;
    PhaseScope scope;
    PhaseGate gate;
    int16_t option;   // for the option gates; -1 otherwise
    uint8_t needs;    // PhaseNeeds bits
    uint8_t after;    // PhaseAfter bits
    bool required;    // the shader's code is incomplete without this row
    PhaseBody body;   // null: not built yet
};

extern const PipelinePhase SC_PIPELINE[];
extern const uint32_t SC_PIPELINE_LENGTH;

// The row of a phase by name; null when there is none.
const PipelinePhase* scFindPhase(const char* name);
