/*
 * Builds the per-opcode behaviour objects of one compiler and routes questions about an
 * instruction to the code that answers them. Get finds an opcode's slot and, once Build has run,
 * constructs the descriptor there from its generated row; a later Build rewrites the ones already
 * made in place, so pointers handed out earlier stay valid. The folding and simplification hooks
 * are thin and forward to free functions. SourceCount, ChannelUse and Accept instead decide from
 * kind_, which a target's initialisation may change, so their answers can differ from what the row
 * alone would give.
 */
#include "sc/ir/opcode_descriptor.h"

#include <cassert>
#include <new>

#include "sc/emit/fetch_records.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/emit/assembler.h"
#include "sc/opt/compare_combine.h"
#include "sc/opt/const_fold.h"
#include "sc/opt/simplify_add.h"
#include "sc/opt/simplify_vn_div.h"
#include "sc/opt/simplify_arith.h"
#include "sc/opt/simplify_cmp2.h"
#include "sc/opt/simplify_compare.h"
#include "sc/opt/simplify_exp.h"

namespace {

// The class of a descriptor is picked once, in Construct, from the row's behaviour. SetKind and
// Rewrite change fields only, so the answers of this class and its siblings below stay the same
// whatever kind the opcode is given later.
class MaskCompareDescriptor final : public OpcodeDescriptor {
public:
    using OpcodeDescriptor::OpcodeDescriptor;
    bool IsMaskCompare() const override { return true; }
};

class FloatCompareDescriptor final : public OpcodeDescriptor {
public:
    using OpcodeDescriptor::OpcodeDescriptor;
    bool IsFloatCompare() const override { return true; }
};

class ExtraReadWDescriptor final : public OpcodeDescriptor {
public:
    using OpcodeDescriptor::OpcodeDescriptor;
    uint32_t ExtraReadChannels() const override { return 0x8; }
};

class ExtraReadXywDescriptor final : public OpcodeDescriptor {
public:
    using OpcodeDescriptor::OpcodeDescriptor;
    // 0xB is binary 1011: bits 0, 1 and 3, so x, y and w are read and z (bit 2) is not.
    uint32_t ExtraReadChannels() const override { return 0xB; }
};

class AddressRegisterDescriptor final : public OpcodeDescriptor {
public:
    using OpcodeDescriptor::OpcodeDescriptor;
    bool WritesAddressRegister() const override { return true; }
};

// Every behaviour is built into the same slot storage.
static_assert(sizeof(MaskCompareDescriptor) == sizeof(OpcodeDescriptor) &&
                  sizeof(FloatCompareDescriptor) == sizeof(OpcodeDescriptor) &&
                  sizeof(ExtraReadWDescriptor) == sizeof(OpcodeDescriptor) &&
                  sizeof(ExtraReadXywDescriptor) == sizeof(OpcodeDescriptor) &&
                  sizeof(AddressRegisterDescriptor) == sizeof(OpcodeDescriptor),
              "descriptor behaviours add no fields");

// Placement new into the caller's slot: nothing is allocated, so the result must not be deleted,
// and the slot must have the size and alignment of an OpcodeDescriptor.
OpcodeDescriptor* Construct(void* where, int32_t opcode, const OpcodeDescriptorRow& row) {
    switch (row.behaviour) {
    case DescriptorBehaviour::MaskCompare: return new (where) MaskCompareDescriptor(opcode, row);
    case DescriptorBehaviour::FloatCompare: return new (where) FloatCompareDescriptor(opcode, row);
    case DescriptorBehaviour::ExtraReadW: return new (where) ExtraReadWDescriptor(opcode, row);
    case DescriptorBehaviour::ExtraReadXyw: return new (where) ExtraReadXywDescriptor(opcode, row);
    case DescriptorBehaviour::AddressRegister: return new (where) AddressRegisterDescriptor(opcode, row);
    case DescriptorBehaviour::Base: break;
    }
    return new (where) OpcodeDescriptor(opcode, row);
}

}  // namespace

// name_ keeps the row's pointer, not a copy of the text. The row's caSample is not stored at all:
// IsCaSample looks it up in the row table by opcode_ on every call.
OpcodeDescriptor::OpcodeDescriptor(int32_t opcode, const OpcodeDescriptorRow& row)
    : kind_(row.kind), opcode_(opcode), channelUse_(row.channelUse), flags_(row.flags), name_(row.name) {}

// Undoes an earlier SetKind by taking the kind from the row again. opcode_ is left alone because a
// descriptor stays in the slot of its opcode.
void OpcodeDescriptor::Rewrite(const OpcodeDescriptorRow& row) {
    kind_ = row.kind;
    channelUse_ = row.channelUse;
    name_ = row.name;
    // Flags are only ever ORed: a bit an initialisation added stays.
    flags_ |= row.flags;
}

bool OpcodeDescriptor::FoldScalar(uint32_t* out, const uint32_t* values, Compiler* compiler) const {
    return scFoldScalar(this, out, values, compiler);
}

void OpcodeDescriptor::FoldVector(uint32_t* out, const uint32_t* src1, const uint32_t* src2, const uint32_t* src3,
                                  Compiler*) const {
    scFoldVector(this, out, src1, src2, src3);
}

void OpcodeDescriptor::EncodeCompareResult(uint32_t* out, bool outcome) const {
    scEncodeCompareResult(this, out, outcome);
}

int32_t OpcodeDescriptor::FoldReadiness(ValueRecord* record, const uint32_t* values, Compiler* compiler) const {
    return scFoldReadiness(opcode_, record, values, compiler);
}

bool OpcodeDescriptor::ReservedQuery(uintptr_t, uintptr_t) const { return false; }

bool OpcodeDescriptor::FoldConstantSources(IRInst* inst, Compiler* compiler) const {
    return scFoldConstantSources(this, inst, compiler);
}

// The rule set is chosen by opcode_, not kind_, so changing a descriptor's kind does not change
// which simplifier runs. A new opcode that needs its own rules must get a case here; otherwise it
// takes the default.
uint32_t OpcodeDescriptor::Simplify(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler) const {
    switch (opcode_) {
    case OP_ADD_V:
    case OP_ADD: return scSimplifyAdd(user, userSource, inst, compiler);
    case OP_ANDi: return scSimplifyAndi(user, userSource, inst, compiler);
    case OP_MAX_DX10:
    case OP_MIN_DX10:
    case OP_ORi:
    case OP_XORi:
    case OP_ADDi:
    case OP_MAXi:
    case OP_MINi:
    case OP_MAXui:
    case OP_MINui: return scSimplifyChainOnly(user, userSource, inst, compiler);
    case OP_MAX_V:
    case OP_MIN_V: return scSimplifyMinMax(user, userSource, inst, compiler);
    case OP_MUL_V: return scSimplifyMul(user, userSource, inst, compiler);
    case OP_MULADD_V: return scSimplifyMulAdd(user, userSource, inst, compiler);
    case OP_DOT3_V:
    case OP_DOT4_V: return scSimplifyDot(user, userSource, inst, compiler);
    case OP_KILLGT_V:
    case OP_KILLGE_V:
    case OP_KILLNE_V:
    case OP_KILLE_INT: return scSimplifyKill(user, userSource, inst, compiler);
    case OP_CNDE_V:
    case OP_CNDGE_V:
    case OP_CNDGT_V:
    case OP_CNDGT_250: return scSimplifyCnd(user, userSource, inst, compiler);
    case OP_SETE_V:
    case OP_SETGT_V:
    case OP_SETGE_V:
    case OP_SETNE_V:
    case OP_SETE:
    case OP_SETGT:
    case OP_SETGE:
    case OP_SETNE: return scSimplifySet(user, userSource, inst, compiler);
    case OP_IR_CMP2: return scSimplifyCmp2(user, userSource, inst, compiler);
    case OP_EXP: return scSimplifyExp(user, userSource, inst, compiler);
    case OP_FETCHTEXTURELOD:
    case OP_SAMPLE_L:
    case OP_Sample_l_ca: return scSimplifyLodFetch(user, userSource, inst, compiler);
    // The one branch that passes the descriptor itself along, since this path serves many opcodes
    // and has to be told which one it works for.
    default: return scSimplifyByCombining(this, user, userSource, inst, compiler);
    }
}

bool OpcodeDescriptor::CombineWithSource(IRInst* inst, Compiler* compiler) const {
    return scCombineWithSource(this, inst, compiler);
}

// Asks the kind first: a count of 0 or more is final, and the negative codes say where else to
// look. KSC_OPEN reaches the default and comes back as -1, which tells the caller to use the
// instruction's own count.
int32_t OpcodeDescriptor::SourceCount(int32_t instSourceCount) const {
    const int32_t code = scKindSourceCount(kind_);
    if (code >= 0) return code;
    switch (code) {
    case KSC_OWN: return instSourceCount;
    case KSC_OWN_LESS_ONE: return instSourceCount - 1;
    case KSC_BY_OPCODE: break;
    default: return -1;
    }
    switch (kind_) {
    case OPK_TEXTURE_FETCH:
        // Must be tested before the general answer, which would give this opcode one source. For
        // the other texture fetches the row's caSample adds one: 2 instead of 1, just as it makes
        // 4 out of 3 below.
        if (opcode_ == OP_SAMPLEINFO) return 0;
        return IsCaSample() ? 2 : 1;
    case OPK_LOAD_B:
        // Any own count other than 1 gives 2, including 0.
        return instSourceCount == 1 ? 1 : 2;
    default:
        // Ternaries, special fetches and the compare-exchange.
        return IsCaSample() ? 4 : 3;
    }
}

// Turns the -1 answer into the stored count. An export ring instruction with srcCount 3 gives 2;
// with srcCount 0 the subtraction itself gives -1, so the result is 0 and not negative.
int32_t IRInst::SourceCountByOpcode() const {
    const int32_t n = desc->SourceCount(srcCount);
    return n == -1 ? srcCount : n;
}

// Codes 0 and 15 are resolved here and the others are returned as stored. 0 becomes 1 for an
// opcode that is scalar in the given table and 0 otherwise, so the same descriptor can answer
// differently for two units. 15 becomes 9 for the fetch-like kinds and is treated like 0 for the
// rest.
int32_t OpcodeDescriptor::ChannelUse(OpcodeTableView table) const {
    bool scalar = scOpIsScalar(opcode_, table);
    if (channelUse_ == 0) return scalar ? 1 : 0;
    if (channelUse_ == 15) {
        // A derivative whose kind an initialisation changed (to a binary opcode) reads like an ALU op.
        if (kind_ == OPK_DERIVATIVE || kind_ == OPK_FETCH_SPECIAL || kind_ == OPK_TEXTURE_FETCH) return 9;
        return scalar ? 1 : 0;
    }
    return channelUse_;
}

// Dispatches on the current kind_, so a SetKind made before emission also redirects the visit.
// Several kinds share one visit, which then has to tell them apart from the instruction.
void OpcodeDescriptor::Accept(IRInst* inst, Assembler* visitor, int32_t arg, Compiler* compiler) const {
    switch (kind_) {
    case OPK_ADDRESS_LOAD: visitor->VisitAddressLoad(inst, arg, compiler); break;
    case OPK_SCALAR_KILL: visitor->VisitScalarKill(inst, arg, compiler); break;
    case OPK_SCATTER:
    case OPK_CMP2:
    case OPK_UNARY:
    case OPK_TERNARY:
    case OPK_DOT4_8S:
    case OPK_BINARY:
    case OPK_PRED_CLEAR: visitor->VisitAlu(inst, arg, compiler); break;
    case OPK_KILL: visitor->VisitKill(inst, arg, compiler); break;
    case OPK_EXPORT_RING: visitor->VisitExportRing(inst, arg, compiler); break;
    case OPK_EXPORT: visitor->VisitExport(inst, arg, compiler); break;
    case OPK_DERIVATIVE:
    case OPK_FETCH_SPECIAL:
    case OPK_TEXTURE_FETCH:
        visitor->VisitTextureFetch(inst, arg, compiler);
        // Tests flags_ and not the row, so a flag added with AddFlags counts too. The use is
        // recorded after the visit, against the flow graph that is current at that moment.
        if (flags_ & OPD_RESOURCE_FETCH) scRecordFetchUse(scIRContext(compiler)->IrCurrentCFG(), inst);
        break;
    case OPK_MOVE: visitor->VisitMove(inst, arg, compiler); break;
    case OPK_VERTEX_FETCH: visitor->VisitVertexFetch(inst, arg, compiler); break;
    case OPK_STORE: visitor->VisitStore(inst, arg, compiler); break;
    case OPK_STORE_B: visitor->VisitStoreB(inst, arg, compiler); break;
    case OPK_LOAD: visitor->VisitLoad(inst, arg, compiler); break;
    case OPK_LOAD_B: visitor->VisitLoadB(inst, arg, compiler); break;
    case OPK_LOAD_C: visitor->VisitLoadC(inst, arg, compiler); break;
    case OPK_DS_LOAD: visitor->VisitDsLoad(inst, arg, compiler); break;
    case OPK_DS_STORE: visitor->VisitDsStore(inst, arg, compiler); break;
    case OPK_FENCE: visitor->VisitFence(inst, arg, compiler); break;
    case OPK_LDS_READ:
    case OPK_LDS_WRITE:
    case OPK_LDS_READ_OP:
    case OPK_LDS_CMP_XCHG: visitor->VisitLocalMemoryAccess(inst, arg, compiler); break;
    default: break;  // no visit: markers, loads of inputs, phis and the like emit nothing here
    }
}

// Touches only descriptors that exist. The first call finds none and merely sets built_, which
// allows Get to start constructing.
void OpcodeDescriptorTable::Build() {
    for (int32_t op = FIRST_DESCRIBED_OPCODE; op < IR_OPCODE_COUNT; ++op) {
        if (entries_[op]) entries_[op]->Rewrite(OPCODE_DESCRIPTOR_ROWS[op]);
    }
    built_ = true;
}

// Const, yet the first lookup of an opcode writes storage_ and entries_, so even lookups on one
// table must not run on two threads at once. Opcodes below FIRST_DESCRIBED_OPCODE stay null after
// Build, and callers have to expect that.
OpcodeDescriptor* OpcodeDescriptorTable::Get(int32_t opcode) const {
    assert(opcode >= 0 && opcode < IR_OPCODE_COUNT && "IR opcode out of range");
    OpcodeDescriptor* d = entries_[opcode];
    if (!d && built_ && opcode >= FIRST_DESCRIBED_OPCODE) {
        d = entries_[opcode] = Construct(storage_[opcode], opcode, OPCODE_DESCRIPTOR_ROWS[opcode]);
    }
    return d;
}
