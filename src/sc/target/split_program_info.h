// Program information of the split generations' vertex and pixel units (target slot 48): the
// machine code copied out of the shader arena into the client's output block, the program words,
// and the unit's input and output records packed into the client's stage words.
#pragma once

#include <cstdint>

#include "sc/sc_client.h"

class Compiler;
class Target;

// The stage words of a record large enough to hold them; null otherwise.
ScSplitStage* scSplitStageWords(ShaderRecord* record);
// The target's input and output records as the client reads them (every entry, filled or not).
void scPackSplitIoRecords(const Target& target, ScSplitStage* stage);
// Copies `bytes` from each of the `count` parts into one client output block (record->codeBlock,
// whose size goes to record->codeSize). Ends the compile with error 2 when the client gives none.
struct ScCodePart {
    const void* data;
    uint32_t bytes;
};
void scCopyProgramToClient(ShaderRecord* record, const ScCodePart* parts, int32_t count, Compiler* compiler);
