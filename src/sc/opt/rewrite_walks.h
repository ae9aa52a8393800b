// The two walks of the inner sequence that visit every instruction a root reaches, each after the
// definitions of its sources: the lowering walk and the peephole Rewrite pass (CFG members), and
// the source order of the peephole walk.
#pragma once

#include <cstdint>

class CFG;
class Compiler;
class GrowArray;
class IRInst;

// Progress words of the peephole walk. Plain (top byte 0): the index of the source being visited,
// sources in index order. Packed (top byte not 0): four bytes, lowest first, the source indices in
// visiting order, 0xFF for done or absent; the first byte not 0xFF is the source being visited.
//
// Pushes inst's progress word and answers the first source to visit: two to four sources in
// ascending use count of their definitions (ties keep index order, except that two equal sources
// visit source 2 first), more than four in index order.
int32_t scPushSourceOrder(IRInst* inst, GrowArray* progress, CFG* cfg);
// The top word, for an instruction of n sources, stands at its last source.
bool scSourceOrderDone(const GrowArray* progress, int32_t n);
// Moves the top word to its next source and answers that source's index.
int32_t scAdvanceSourceOrder(GrowArray* progress);
// The source index a progress word points at (0 when every byte of a packed word is done).
int32_t scSourceOrderPosition(uint32_t word);
// What the peephole drivers look at again after a rewrite: the definition now in user's source i,
// or fallback when there is no user.
IRInst* scSourceDefOr(IRInst* user, int32_t i, IRInst* fallback);
// The peephole drivers' simplifier step: p's descriptor simplifies it, again while it asks for
// another pass and p stays live. Sets *changed when a pass changed something; answers the last
// pass's result word.
uint32_t scPeepSimplifyRepeated(IRInst* user, int32_t k, IRInst* p, Compiler* compiler, bool* changed);
