// Walks of the geometry shader's emit chain: the ring-memory value threaded through EMIT, CUT,
// EMIT+CUT, ring exports and phi nodes.
#pragma once

#include <cstdint>

class IRInst;

// CFG flag: the number of emits differs between paths (some path may emit none).
constexpr uint32_t CFG_EMITS_VARY = 0x8000000;

// From the definition of source k, the next live EMIT, EMIT+CUT or phi of the chain, or the chain's
// first instruction (one without sources); null when the chain is broken.
IRInst* scNextEmitNode(const IRInst* inst, int32_t k);
// Removes the chain from source k's definition back to (not including) the next emit node or the
// chain's start.
void scRemoveEmitChainTo(IRInst* inst, int32_t k);
// Ring exports on the chain from source k that read a moved literal x read the literal directly.
void scFoldRingLiterals(IRInst* inst, int32_t k);
