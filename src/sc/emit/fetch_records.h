// Fetch records of the flow graph: what the program information learns of every texture fetch as
// machine code is emitted.
#pragma once

class CFG;
class IRInst;

// Called right after the emitter's visit of a fetch-kind instruction. For an opcode that reads a
// resource (descriptor flag OPD_RESOURCE_FETCH) the current target notes the resource under the
// fetch's sampler, counts it and notes every channel the fetch writes; otherwise nothing.
void scRecordFetchUse(CFG* cfg, IRInst* fetch);
