// OpcodeDescriptor: the behaviour object of one IR opcode, shared by every instruction of it.
//
// A descriptor says what kind of instruction its opcode is, how many sources it has, how the sources
// are read per result channel, which emitter visit it takes, and carries the opcode's folding and
// simplification hooks (virtual operations, in slot order; opcodes of one behaviour share a class).
//
// The descriptors live in an OpcodeDescriptorTable that belongs to one compiler, never to the
// process: the target-dependent initialisations change a descriptor's kind and flags during a
// compile, and two compilers may run on two threads. The owner rebuilds its table at the start of
// every compile, which resets what the previous compile's initialisations changed.
#pragma once

#include <cstdint>

#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"

class Assembler;
class Compiler;
class IRInst;
class ValueRecord;

// How a kind fixes the source count of its instructions: a count 0-8, or one of these codes.
enum KindSourceCount : int8_t {
    KSC_OPEN = -1,          // the kind fixes no count: the instruction's own applies
    KSC_OWN = -2,           // the instruction's own count, by the kind's rule
    KSC_OWN_LESS_ONE = -3,  // one fewer than the instruction's own
    KSC_BY_OPCODE = -4,     // decided by the opcode or the instruction (OpcodeDescriptor::SourceCount)
};

constexpr int8_t scKindSourceCount(int32_t kind) {
    switch (kind) {
    case OPK_CMP2:
    case OPK_KILL:
    case OPK_BINARY:
    case OPK_PRESUB_BINARY:
    case OPK_STORE:
    case OPK_STORE_B:
    case OPK_LOAD:
    case OPK_LOAD_C:
    case OPK_DS_LOAD:
    case OPK_DS_STORE:
    case OPK_LDS_WRITE:
    case OPK_LDS_READ_OP:
        return 2;
    case OPK_EXPORT_RING:
        return KSC_OWN_LESS_ONE;
    case OPK_TERNARY:
    case OPK_FETCH_SPECIAL:
    case OPK_LDS_CMP_XCHG:
    case OPK_TEXTURE_FETCH:
    case OPK_LOAD_B:
        return KSC_BY_OPCODE;
    case OPK_DOT4_8S:
        return 8;
    case OPK_PHI:
    case OPK_MIX:
    case OPK_MERGE:
    case OPK_FENCE:
        return KSC_OWN;
    case OPK_PRED_CLEAR:
    case OPK_ENTRY:
    case OPK_EXIT:
        return 0;
    case OPK_LOOP_START:
    case OPK_ADDRESS_LOAD:
    case OPK_SCALAR_KILL:
    case OPK_CMP1D:
    case OPK_CMP1S:
    case OPK_UNARY:
    case OPK_EXPORT:
    case OPK_DERIVATIVE:
    case OPK_MOVE:
    case OPK_PRESUB_UNARY:
    case OPK_PROJECTION:
    case OPK_VERTEX_FETCH:
    case OPK_LDS_READ:
        return 1;
    default:
        // Kinds 0-3, 5, 9, 10, 31-35 and 44-47, and anything past the last kind.
        return KSC_OPEN;
    }
}

// scKindSourceCount of every kind, for the instruction's count (asked more than any other question).
struct KindSourceCountTable {
    int8_t code[OPCODE_KIND_COUNT];
    constexpr KindSourceCountTable() : code() {
        for (int32_t k = 0; k < OPCODE_KIND_COUNT; ++k) code[k] = scKindSourceCount(k);
    }
    int32_t operator[](int32_t kind) const {
        return static_cast<uint32_t>(kind) < static_cast<uint32_t>(OPCODE_KIND_COUNT) ? code[kind] : int32_t{KSC_OPEN};
    }
};
inline constexpr KindSourceCountTable kKindSourceCounts{};

// Which class of descriptor serves a row; the classes differ in slots 1, 2, 10 and 11.
enum class DescriptorBehaviour : uint8_t {
    Base,
    MaskCompare,      // slot 1 true
    FloatCompare,     // slot 2 true
    ExtraReadW,       // slot 10: also reads w
    ExtraReadXyw,     // slot 10: also reads x, y and w
    AddressRegister,  // slot 11 true
};

// What the builder writes into the descriptor of one opcode (generated: ir_opcode_tables.cpp).
struct OpcodeDescriptorRow {
    int32_t kind;           // OpcodeKind
    int32_t channelUse;     // stored channel-use code
    uint32_t flags;         // OpcodeDescriptorFlag bits
    const char* name;       // printable name, or null
    DescriptorBehaviour behaviour;
    bool caSample;          // IsCaSample
};
extern const OpcodeDescriptorRow OPCODE_DESCRIPTOR_ROWS[IR_OPCODE_COUNT];

// Result bits of OpcodeDescriptor::Simplify.
constexpr uint32_t SIMPLIFY_AGAIN = 0x1;
constexpr uint32_t SIMPLIFY_CHANGED = 0x2;
constexpr uint32_t SIMPLIFY_NO_RULE = 0x4;

class OpcodeDescriptor {
public:
    OpcodeDescriptor(int32_t opcode, const OpcodeDescriptorRow& row);

    // Slot 0: sets up a new instruction of this opcode (destination and source counts, flags,
    // payload, fixed registers); instruction_init.cpp.
    virtual void InitInstruction(IRInst* inst, Compiler* compiler);
    // Slot 1: a compare whose result is an all-ones / zero integer mask.
    virtual bool IsMaskCompare() const { return false; }
    // Slot 2: a compare whose result is 1.0 / 0.0.
    virtual bool IsFloatCompare() const { return false; }
    // Slot 3: folds one channel from the source values (element i is source i); false: declines.
    virtual bool FoldScalar(uint32_t* out, const uint32_t* values, Compiler* compiler) const;
    // Slot 4: folds one scalar result from three four-channel source vectors.
    virtual void FoldVector(uint32_t* out, const uint32_t* src1, const uint32_t* src2, const uint32_t* src3,
                            Compiler* compiler) const;
    // Slot 5: the compare's result word for an outcome.
    virtual void EncodeCompareResult(uint32_t* out, bool outcome) const;
    // Slot 6: 0 rewrote the instruction, 1 a per-channel rule matched, 2 nothing to report.
    virtual int32_t FoldReadiness(ValueRecord* record, const uint32_t* values, Compiler* compiler) const;
    // Slot 7: no descriptor answers other than false.
    virtual bool ReservedQuery(uintptr_t a, uintptr_t b) const;
    // Slot 8: true when the instruction was replaced by a move of a literal.
    virtual bool FoldConstantSources(IRInst* inst, Compiler* compiler) const;
    // Slot 9: the algebraic simplifier; SIMPLIFY_* bits.
    virtual uint32_t Simplify(IRInst* user, int32_t userSource, IRInst* inst, Compiler* compiler) const;
    // Slot 10: source channels read beyond the channel-use code (bit 0 x ... bit 3 w). Another name of
    // this slot is the descriptor's sub-kind.
    virtual uint32_t ExtraReadChannels() const { return 0; }
    // Slot 11.
    virtual bool WritesAddressRegister() const { return false; }
    // Slot 12: only a few opcodes combine an instruction with its source (compare_combine.cpp).
    virtual bool CombineWithSource(IRInst* inst, Compiler* compiler) const;

    int32_t Kind() const { return kind_; }
    // Target-dependent initialisations change the kind of their own compiler's descriptor.
    void SetKind(int32_t kind) { kind_ = kind; }
    int32_t Opcode() const { return opcode_; }
    int32_t StoredChannelUse() const { return channelUse_; }
    uint32_t Flags() const { return flags_; }
    void AddFlags(uint32_t flags) { flags_ |= flags; }
    const char* Name() const { return name_; }

    bool IsCaSample() const { return OPCODE_DESCRIPTOR_ROWS[opcode_].caSample; }
    // Sources fixed by the kind, given the instruction's own source count; -1: the instruction's own
    // count applies.
    int32_t SourceCount(int32_t instSourceCount) const;
    // The channel-use code for the source-channel analysis, on the unit whose table is given.
    int32_t ChannelUse(OpcodeTableView table) const;
    // Double dispatch into the emitter's instruction visit for this kind; kinds without a visit do
    // nothing.
    void Accept(IRInst* inst, Assembler* visitor, int32_t arg, Compiler* compiler) const;

private:
    friend class OpcodeDescriptorTable;
    void Rewrite(const OpcodeDescriptorRow& row);

    int32_t kind_;
    int32_t opcode_;
    int32_t channelUse_;
    uint32_t flags_;
    const char* name_;
};
static_assert(sizeof(OpcodeDescriptor) == 24, "descriptor: behaviour table and five words");

// The descriptors of one compiler, for opcodes 13-332; entries 0-12 stay null. Built in place, with
// no allocation; not copyable (the entries point into its own storage). A compile uses a few dozen
// opcodes, so a descriptor is made on its first lookup after Build, from the same row Build would
// have written; one made before is rewritten by every later Build.
class OpcodeDescriptorTable {
public:
    OpcodeDescriptorTable() = default;
    OpcodeDescriptorTable(const OpcodeDescriptorTable&) = delete;
    OpcodeDescriptorTable& operator=(const OpcodeDescriptorTable&) = delete;

    // Writes every descriptor: kind, opcode, channel-use code and name anew, flags ORed in.
    void Build();
    bool IsBuilt() const { return built_; }
    // The descriptor of an opcode 0-332; null for 0-12 and before Build.
    OpcodeDescriptor* Get(int32_t opcode) const;

private:
    alignas(OpcodeDescriptor) mutable unsigned char storage_[IR_OPCODE_COUNT][sizeof(OpcodeDescriptor)];
    mutable OpcodeDescriptor* entries_[IR_OPCODE_COUNT] = {};
    bool built_ = false;
};

// The builder and the lookup under their pipeline names.
inline void scBuildOpcodeDescriptors(OpcodeDescriptorTable* table) { table->Build(); }
inline OpcodeDescriptor* scGetOpcodeDescriptor(const OpcodeDescriptorTable* table, int32_t opcode) {
    return table->Get(opcode);
}
