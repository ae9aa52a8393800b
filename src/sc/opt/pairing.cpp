#include "sc/opt/pairing.h"

#include <cstring>

#include "sc/core/ir_inst.h"
#include "sc/core/vreg.h"
#include "sc/opt/opcode_descriptor.h"
#include "sc/opt/simplify_support.h"

namespace {

// The definition and select that feed channel c of source i, looked through a MIX.
const IRInst* ChannelSource(const IRInst* inst, int32_t i, int32_t c, uint32_t* select) {
    const IRInst* def = inst->SourceDef(i);
    uint32_t s = inst->SwizzleByte(i, c);
    if (!def || s > 3 || def->Kind() != OPK_MIX) {
        *select = s;
        return def;
    }
    for (int32_t j = 1; j <= def->SourceCount(); ++j) {
        uint32_t t = def->SwizzleByte(j, static_cast<int32_t>(s));
        if (t <= 3) {
            *select = t;
            return def->SourceDef(j);
        }
    }
    *select = 4;
    return nullptr;
}

bool ChannelIsZero(const IRInst* inst, int32_t i, int32_t c) {
    uint32_t s;
    const IRInst* def = ChannelSource(inst, i, c, &s);
    if (!def || s > 3 || !def->IsLiteralLoad() || def->DestKind() == RK_SMI) return false;
    if (!def->LiteralChannelDefined(static_cast<int32_t>(s))) return false;
    return (def->LiteralValue(static_cast<int32_t>(s)) & 0x7fffffffu) == 0;
}

}  // namespace

bool scSamePresub(const IRInst* a, const IRInst* b) {
    if (!a->IsPresub() || !b->IsPresub() || a->Opcode() != b->Opcode()) return false;
    if (a->SourceCount() != b->SourceCount() || a->SourceDef(1) != b->SourceDef(1)) return false;
    return a->Kind() != OPK_PRESUB_BINARY || a->SourceDef(2) == b->SourceDef(2);
}

bool scSameValue(const IRInst* a, const IRInst* b) { return a && b && (a == b || scSamePresub(a, b)); }

bool scOperandIsLiteral(const IRInst* inst, int32_t i, float x) {
    uint32_t bits;
    if (!scSourceScalarLiteral(inst, i, &bits)) return false;
    for (int32_t c = 0; c < 4; ++c) {
        uint32_t s = inst->SwizzleByte(i, c);
        if (s <= 3 && inst->WritesChannel(c) && inst->SourceDef(i)->LiteralType(static_cast<int32_t>(s)) != SC_LIT_FLOAT) {
            return false;
        }
    }
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v == x;
}

IRInst* scSourceDefThroughMix(const IRInst* inst, int32_t i) {
    IRInst* def = inst->SourceDef(i);
    return def && def->Kind() == OPK_MIX ? def->SourceDef(1) : def;
}

bool scAddIsChannelSelect(const IRInst* inst) {
    if (inst->Opcode() != OP_ADD_V) return false;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        if (!ChannelIsZero(inst, 1, c) && !ChannelIsZero(inst, 2, c)) return false;
    }
    return true;
}

bool scIsSimpleValueOp(const IRInst* inst) {
    switch (inst->Opcode()) {
    case OP_MUL_V: case OP_CNDE_V: case OP_CNDGE_V: case OP_CNDGT_V: case OP_MOV_V:
    case OP_RECIP_CLAMP: case OP_RECIP_FF: case OP_RECIP_IEEE: return true;
    default: return scAddIsChannelSelect(inst);
    }
}
