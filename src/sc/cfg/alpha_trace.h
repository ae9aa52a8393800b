// Which texture fetches feed the alpha channel of the colour exports.
#pragma once

#include <cstdint>

class CFG;

// Left in the flow graph's flags by the dead-code sweep when no live colour export writing w stays,
// cleared when one does: the trace that follows it has no channel to start from.
constexpr uint32_t CFG_NO_ALPHA_EXPORT = 0x20;

// Told the resource index of every fetch found on the trace.
using AlphaFetchNote = void (*)(uint32_t resourceIndex, void* context);

// Traces channel w of every live colour export back through the instructions that compute it and
// notes each fetch it reaches. A channel mark counts only within the walk that made it.
void scTraceAlphaFetches(CFG* cfg, AlphaFetchNote note, void* context);
