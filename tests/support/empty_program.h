// The smallest program the simulated GPU runs to its end: one control-flow no-op with the
// end-of-program bit set, then zero words. Test images whose code does not matter carry it, so that
// a dispatch of them runs and ends instead of running off the end of zeros.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "sc/emit/isa_fields.h"

inline std::vector<uint8_t> EmptyProgramCode(size_t bytes = 64) {
    uint32_t word[2] = {0, 0};  // control-flow code 0 is the no-op
    scIsaFieldsGen2()->SetExportEndOfProgram(word, 1);  // the bit sits at one place on every generation
    std::vector<uint8_t> code(bytes < sizeof word ? sizeof word : bytes, 0);
    std::memcpy(code.data(), word, sizeof word);
    return code;
}
