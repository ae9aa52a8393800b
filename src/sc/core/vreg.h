// Register kinds and virtual registers.
//
// Every operand names a register by kind and number. scRegKindTable describes the 90 kinds (name,
// flags, indexing code); VReg is the register object, one per (kind, number, extra) and shader,
// found through the flow graph's VRegTable. This holds the part the IR itself relies on: the kind
// table, the register record with its use and definition lists and value stack, and lookup. The
// register classes with their initial definitions build on it.
#pragma once

#include <cstdint>

#include "sc/core/arena.h"
#include "sc/core/grow_array.h"
#include "sc/core/hash_table.h"

class Block;
class Compiler;
class IRInst;
class ValueRecord;

// Register kinds the IR code names.
enum RegKind : int32_t {
    RK_R = 0,
    RK_C = 2,   // float constant
    RK_B = 3,   // boolean constant
    RK_I = 4,   // integer constant
    RK_V = 29,
    RK_K = 13,   // literal float constant
    RK_KI = 14,  // literal integer constant
    RK_KB = 15,  // literal boolean constant
    RK_SI = 34,
    RK_CBI = 43,
    RK_LOOP = 44,
    RK_OLI = 47,
    RK_MEM = 49,
    RK_ENC = 56,
    RK_MIX = 59,
    RK_TBI = 63,
    RK_SMB = 64,
    RK_SMI = 65,
    RK_KC = 73,
    RK_CK = 74,
    RK_ORI = 75,
    RK_SR = 81,
    RK_SBI = 87,
    RK_NONE = 90,  // no register
};
constexpr int32_t REG_KIND_COUNT = 90;

// Flag bits of a register kind.
enum RegKindFlag : uint32_t {
    RKF_GPR = 0x1,
    RKF_FLOAT_CONST = 0x10,
    RKF_CONSTANT = 0x40,
    RKF_CONST_FILE = 0x80,
    RKF_EXPORT_INPUT = 0x100,
    RKF_OPTIMISER = 0x200,
    RKF_AS_INC0 = 0x400,
    RKF_AS_INTEX = 0x800,
};

struct RegKindInfo {
    const char* name;
    uint32_t flags;
    uint32_t indexingCode;  // 0 except for the index and buffer-index kinds
};
extern const RegKindInfo scRegKindTable[REG_KIND_COUNT];

// The kind's record; kind 90 (no register) and anything outside the table read as a kind named "-"
// with no flags.
const RegKindInfo& scRegKindInfo(int32_t kind);
inline bool scRegKindIsGpr(int32_t kind) { return (scRegKindInfo(kind).flags & RKF_GPR) != 0; }
inline bool scRegKindIsConstFile(int32_t kind) { return (scRegKindInfo(kind).flags & RKF_CONST_FILE) != 0; }
inline uint32_t scRegKindIndexingCode(int32_t kind) { return scRegKindInfo(kind).indexingCode; }
// Inputs handled as INC0 (25) or INTEX (24) map to those kinds; every other kind is itself.
int32_t scCanonicalInputKind(int32_t kind);

// The register object. Arena object of the shader arena.
class VReg : public ArenaObject {
public:
    VReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
    virtual ~VReg() = default;

    virtual int32_t HwNumber() const { return hwNumber; }
    virtual bool IsBufferIndex() const { return false; }
    virtual bool IsIndex() const { return false; }
    virtual IRInst* IndexInstr() const { return nullptr; }

    void AddDef(IRInst* inst) { defs->Push(reinterpret_cast<uintptr_t>(inst)); }
    // Appends inst unless one of its earlier sources (1 to operandIndex - 1) already reads this register.
    void AddUse(int32_t operandIndex, IRInst* inst);
    // Removes the first occurrence of inst from the use list.
    void RemoveUse(IRInst* inst) { uses->RemoveValue(reinterpret_cast<uintptr_t>(inst)); }
    // SSA renaming: a second push from the same block in the same visit replaces the top.
    void PushValue(Block* block, ValueRecord* value);
    void PopValue();
    ValueRecord* TopValue() const;
    IRInst* FirstDef() const { return defs->IsEmpty() ? nullptr : defs->PtrAt<IRInst>(0); }

    int32_t kind;
    int32_t number;
    int32_t extra;
    int32_t hwNumber;
    GrowArray* uses;  // instructions that read the register
    GrowArray* defs;  // instructions that write it
    int32_t secondNumber = -1;
    int32_t id = 0;
    uint32_t flags = 0;  // 2: fixed physical register number
    int32_t lastPushBlock = -1;
    int32_t lastPushVisit = -1;
    GrowArray* valueStack;
};

// The registers of one flow graph, keyed by (kind, number, extra).
class VRegTable : public ArenaObject {
public:
    explicit VRegTable(Compiler* compiler);

    VReg* Find(int32_t kind, int32_t number, int32_t extra = 0);
    VReg* Create(int32_t kind, int32_t number, int32_t extra = 0);
    // The register for an operand: found, or created on first use.
    VReg* Get(int32_t kind, int32_t number, int32_t extra = 0);

private:
    Compiler* compiler_;
    HashTable* registers_;
};
