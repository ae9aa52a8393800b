#include "sc/opt/value_record.h"

void ValueRecord::SetOwner(IRInst* owner, uint32_t view, Compiler* owningCompiler) {
    results = {};
    computed = {};
    previous = {};
    inst = owner;
    swizzle = view;
    compiler = owningCompiler;
}
