// Hand-built, register-allocated IR for the older vertex unit's emitter tests: definitions are
// unplaced instructions whose register is their destination's own number. Sources name only their
// definition (no register kind of their own), as in SSA form.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_test_compiler.h"

namespace vertex_ir {

// A source operand: its definition, swizzle and negation.
struct Src {
    Src(IRInst* d, uint32_t s = SC_SWIZZLE_IDENTITY, bool n = false) : def(d), swizzle(s), neg(n) {}
    IRInst* def;
    uint32_t swizzle;
    bool neg;
};

// An unplaced definition of register (kind, number).
inline IRInst* Reg(IrTestCompiler& tc, int32_t kind, int32_t number) {
    IRInst* i = tc.NewInst(OP_MOV_V);
    i->SetOperandRegNumber(0, number, kind);
    i->ops[0].select = SC_MASK_ALL;
    i->destCount = 1;
    return i;
}

// An instruction writing (kind, dst) through mask from the given sources.
inline IRInst* Op(IrTestCompiler& tc, int32_t opcode, int32_t kind, int32_t dst, uint32_t mask,
                  std::initializer_list<Src> sources) {
    IRInst* i = tc.NewInst(opcode);
    i->SetOperandRegNumber(0, dst, kind);
    i->ops[0].select = mask;
    i->destCount = 1;
    int32_t k = 1;
    for (const Src& s : sources) {
        i->SetSourceDef(k, s.def, false, tc.compiler());
        i->SetSwizzle(k, s.swizzle);
        i->SetSourceNeg(k, s.neg);
        ++k;
    }
    return i;
}

}  // namespace vertex_ir
