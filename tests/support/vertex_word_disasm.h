// Text of the older vertex unit's instruction words, read through the unit's one field table:
//   "op=7 dtype=0 dreg=5 mask=xyzw | A r3.xyzw | B r3.xyzw | C r3.xyzw"
// Word 0 lists its non-zero fields by name (the write mask as channel letters); each source word
// is "<type><reg>.<selects>" with selects x y z w 0 1, a '-' before a negated channel and the
// relative forms "[a.<comp>]" (address register) and "[aL]" (loop index) after the register; a
// paired scalar word lists its non-zero fields by name. Types print as r (0), v (1), c (2), t (3)
// and ?<n> otherwise.
#pragma once

#include <cstdint>
#include <string>

namespace kivtest {

std::string DisasmVertexWords(const uint32_t words[4]);
// The text of one source word (the "r3.xyzw" part).
std::string DisasmVertexSource(uint32_t word);

}  // namespace kivtest
