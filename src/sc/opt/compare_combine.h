// Compare combining: an instruction merged with the compare that defines one of its sources.
//
// IR_CMP1D over a single-use SET becomes IR_CMP2 of the SET's sources; ANDi of a DX10 mask compare
// with the bits of 1.0 becomes the float compare; SETEi against all ones becomes a move of the mask;
// KILLNE_INT of a SET against 0 becomes the matching KILL. Each rewrite tests everything before it
// changes anything, keeps use counts exact (user lists follow when the flow graph keeps them) and
// deletes the merged compare when it has no use left. Also the logarithm chain test of the EXP rules.
#pragma once

#include <cstdint>

class Compiler;
class IRInst;
class OpcodeDescriptor;

// Descriptor slot 12 for every opcode: true when inst was rewritten.
bool scCombineWithSource(const OpcodeDescriptor* desc, IRInst* inst, Compiler* compiler);
// Descriptor slot 9 entries of IR_CMP1D, SETEi and KILLNE_INT (SIMPLIFY_AGAIN when slot 12
// combined, else 0); every other opcode has no rule here.
uint32_t scSimplifyByCombining(const OpcodeDescriptor* desc, IRInst* user, int32_t userSource, IRInst* inst,
                               Compiler* compiler);
// Walks back from *cursor along previous-value definitions over LOG_CLAMP (and LOG_IEEE when source
// modifiers need not be kept) to the first one that writes exactly `channel`, stored in *cursor.
bool scFindLogForChannel(IRInst** cursor, int32_t channel, Compiler* compiler);
