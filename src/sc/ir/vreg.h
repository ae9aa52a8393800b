// Register kinds and virtual registers.
//
// Every operand names a register by kind and number. scRegKindTable describes the 90 kinds (name,
// flags, indexing code); VReg is the register object, one per (kind, number, extra) and shader,
// found through the flow graph's VRegTable. The kind table names the factory of each kind; the
// register classes (vreg_classes.h) answer the class operations and make the initial definitions.
// Registers live in the shader arena from their first lookup until VRegTable::Clear.
#pragma once

#include <cstdint>

#include "sc/support/arena.h"
#include "sc/support/grow_array.h"
#include "sc/support/hash_table.h"

class Block;
class Compiler;
struct LiteralChannel;
class IRInst;
class ValueRecord;

// Register kinds the IR code names.
enum RegKind : int32_t {
    RK_R = 0,
    RK_RT = 1,
    RK_C = 2,   // float constant
    RK_B = 3,   // boolean constant
    RK_I = 4,   // integer constant
    RK_EP = 6,
    RK_ES = 7,
    RK_EZ = 8,
    RK_EZS = 9,
    RK_EC = 10,
    RK_PHYSICAL = 19,
    RK_INFOG = 27,
    RK_ADDR = 48,
    RK_PIVO = 41,
    RK_OMSK = 77,
    RK_EPSFOG = 80,
    RK_RTA = 67,
    RK_CLD = 68,
    RK_CUD = 69,
    RK_VPA = 70,
    RK_V = 29,
    RK_K = 13,   // literal float constant
    RK_KI = 14,  // literal integer constant
    RK_KB = 15,  // literal boolean constant
    RK_SI = 34,
    RK_KN = 36,    // the null destination
    RK_CBI = 43,
    RK_LOOP = 44,
    RK_OLI = 47,
    RK_MEM = 49,
    RK_ENC = 56,
    RK_PRED = 58,  // the predicate register
    RK_MIX = 59,
    RK_TBI = 63,
    RK_SMB = 64,
    RK_SMI = 65,
    RK_KC = 73,
    RK_CK = 74,
    RK_ORI = 75,
    RK_SR = 81,
    RK_T_BID = 84,  // thread-group id
    RK_LDS = 86,    // local memory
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

class VReg;
// Makes the register object of a kind in the shader arena; null for a kind without a class.
using VRegFactory = VReg* (*)(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);

struct RegKindInfo {
    const char* name;
    uint32_t flags;
    uint32_t indexingCode;  // 0 except for the index and buffer-index kinds
    VRegFactory factory;
};
extern const RegKindInfo scRegKindTable[REG_KIND_COUNT];

// The kind's record; kind 90 (no register) and anything outside the table read as a kind named "-"
// with no flags.
extern const RegKindInfo scRegKindNone;
inline const RegKindInfo& scRegKindInfo(int32_t kind) {
    return kind >= 0 && kind < REG_KIND_COUNT ? scRegKindTable[kind] : scRegKindNone;
}
// A kind's flag bit; the kinds outside the table have none (asked on every instruction's destination,
// so without reading the record of no kind).
inline bool scRegKindHasFlag(int32_t kind, uint32_t flag) {
    return static_cast<uint32_t>(kind) < static_cast<uint32_t>(REG_KIND_COUNT) && (scRegKindTable[kind].flags & flag) != 0;
}
inline bool scRegKindIsGpr(int32_t kind) { return scRegKindHasFlag(kind, RKF_GPR); }
inline bool scRegKindIsConstFile(int32_t kind) { return scRegKindHasFlag(kind, RKF_CONST_FILE); }
inline uint32_t scRegKindIndexingCode(int32_t kind) { return scRegKindInfo(kind).indexingCode; }
// Inputs handled as INC0 (25) or INTEX (24) map to those kinds; every other kind is itself.
int32_t scCanonicalInputKind(int32_t kind);

// The register object; the base class serves the kinds without a class of their own (P, ADDR,
// LOOP). Arena object of the shader arena; VRegTable::Clear destroys it.
class VReg : public ArenaObject {
public:
    VReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
    virtual ~VReg() = default;

    // ---- class operations, in slot order ----
    // The register's initial definition and its value record; null for classes without one.
    virtual ValueRecord* MakeInitialDef(Compiler* compiler);
    virtual int32_t HwNumber() const { return hwNumber; }
    virtual bool IsRemapped() const { return false; }
    virtual bool IsInput() const { return false; }
    virtual bool IsOutput() const { return false; }
    virtual bool IsConstant() const { return false; }
    virtual bool IsTemp() const { return false; }
    virtual bool IsBufferIndex() const { return false; }
    virtual bool IsIndex() const { return false; }
    virtual bool IsSpecial() const { return false; }
    virtual IRInst* IndexInstr() const { return nullptr; }
    // Index registers: the first instruction that writes one is its index instruction.
    virtual void NoteIndexInstr(IRInst*) {}
    // A write with the given mask reaches the register (exports merge it, inputs record it).
    virtual VReg* NoteWrite(uint32_t mask, Compiler* compiler);
    virtual IRInst* LinkedInstr() const { return nullptr; }
    virtual IRInst* SystemValueInstr(Compiler* compiler);

    // Gives inst this register as its destination: a fixed register writes its hardware number and
    // kind and marks the instruction pre-assigned; a temporary writes the instruction's id and kind R;
    // other registers leave the destination as it is.
    void AssignDestination(IRInst* inst) const;
    void AddDef(IRInst* inst) { defs->Push(reinterpret_cast<uintptr_t>(inst)); }
    // Appends inst unless one of its earlier sources (1 to operandIndex - 1) already reads this register.
    void AddUse(int32_t operandIndex, IRInst* inst);
    // Removes the first occurrence of inst from the use list.
    void RemoveUse(IRInst* inst) { uses->RemoveValue(reinterpret_cast<uintptr_t>(inst)); }
    // Replaces the first occurrence of oldInst in the use list.
    void ReplaceUse(IRInst* oldInst, IRInst* newInst);
    // SSA renaming: a second push from the same block in the same visit replaces the top.
    void PushValue(Block* block, ValueRecord* value);
    void PopValue();
    ValueRecord* TopValue() const;
    // The value that reaches a use: the top of the value stack, else the initial definition (made
    // on first need). Null for a class without initial definition read before any write.
    ValueRecord* ReachingValue(Block* block, Compiler* compiler);
    IRInst* FirstDef() const { return defs->IsEmpty() ? nullptr : defs->PtrAt<IRInst>(0); }
    bool IsFixed() const { return (flags & VRF_FIXED) != 0; }

    static constexpr uint32_t VRF_NON_LOCAL = 1;  // read in a block that does not define it
    static constexpr uint32_t VRF_FIXED = 2;      // fixed physical register number

    int32_t kind;
    int32_t number;
    int32_t extra;
    int32_t hwNumber;
    GrowArray* uses;  // instructions that read the register
    GrowArray* defs;  // instructions that write it
    int32_t secondNumber = -1;
    int32_t id = 0;
    uint32_t flags = 0;
    int32_t lastPushBlock = -1;
    int32_t lastPushVisit = -1;
    GrowArray* valueStack;

protected:
    // Records inst as the register's definition among the entry block's initial definitions, with
    // this register as destination, and answers its value record (pass arena).
    ValueRecord* InstallInitialDef(IRInst* inst, Compiler* compiler);
};

// Creates the register object of (kind, number, extra) through the kind's factory. A kind without
// a class (PSB) is never looked up.
VReg* scCreateVReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);

// The registers of one flow graph, keyed by (kind, number, extra), and its literal pools.
// Made by the flow graph's constructor in the shader arena; Init sets it up per shader.
class VRegTable : public ArenaObject {
public:
    // Stores the compiler and nothing else.
    explicit VRegTable(Compiler* compiler);

    // The register hash and the lists; clears the compiler's register-id, constant and temporary
    // counters (temporaries restart at 1).
    void Init(bool vertexStage);
    VReg* Find(int32_t kind, int32_t number, int32_t extra = 0);
    VReg* Create(int32_t kind, int32_t number, int32_t extra = 0);
    // The register for an operand: found, or created on first use.
    VReg* Get(int32_t kind, int32_t number, int32_t extra = 0);
    // Forgets every register (their memory stays until the compile ends); the table stays usable.
    void Clear();
    // Clears and gives the hash back to the arena.
    void Destroy();
    static bool IsSystemValueKind(int32_t kind) { return kind >= RK_RTA && kind <= RK_VPA; }
    // PIVO with the position-output number becomes EP 0, with the point-size-output number ES 0.
    void RenameOutputKind(int32_t* kind, int32_t* number) const;
    bool IsInitialised() const { return registers_ != nullptr; }
    // The number of the next literal register (-1, -2, ...).
    int32_t NextLiteralNumber();

    // ---- literal loads (literal_pool.cpp) ----
    // SSA form: the K load holding the n channels, found in pool n or new; *remap maps key channel
    // k to the load's channel.
    IRInst* GetLiteralLoad(int32_t n, uint32_t* remap, const LiteralChannel* channels);
    // Before SSA form: the same, answering the load's register; an existing load with room may be
    // extended (targets with flag bit 0, no reference channels).
    VReg* GetLiteralRegister(int32_t n, uint32_t* remap, const LiteralChannel* channels);
    // Walking back from start to the list head or an IR_ENTRY: the first live K load whose present
    // channels are a prefix with room for n more gets the key channels appended; null when that load
    // holds a reference or none fits.
    IRInst* FindAppendableLiteralLoad(IRInst* start, int32_t n, const IRInst* key);
    // Enters the load into the pools once per non-empty subset of its first n channels.
    void RegisterLiteralPermutations(int32_t n, IRInst* load);
    void ForgetLiteralLoad(IRInst* load);
    // The defining load of a constant register.
    IRInst* ConstRegLoad(int32_t kind, int32_t number);
    // Appends the load to the literal list; when it is listed already, answers whether one of its
    // first n present channels holds a value other than the given one.
    bool RecordLiteralLoad(IRInst* load, int32_t n, const uint32_t* values);
    IRInst* FindLiteralLoadExact(const uint32_t values[4], uint32_t swizzle);
    IRInst* FindLiteralLoadAnyOrder(const uint32_t values[4], uint32_t* swizzle);
    // The four pools (16 buckets each) and the never-placed key instruction; part of Init.
    void InitLiteralPools();
    // Pool n's live load holding the n channels; its operand 1 select word then holds the remap.
    IRInst* FindInPool(int32_t n, const LiteralChannel* channels);

    Compiler* compiler;
    // The registers, walked in its bucket order by the passes that visit every register.
    HashTable* registers_ = nullptr;
    HashTable* literalPools[4] = {};
    GrowArray* floatLiterals = nullptr;
    GrowArray* literalLoads = nullptr;
    int32_t literalCount = 0;
    VReg* keyRegister = nullptr;
    IRInst* keyInstruction = nullptr;
    uint8_t vertexStage = 0;
    int32_t word0 = -1;
    int32_t targetWord = 0;
    int32_t positionOutput = -1;   // set by IL translation
    int32_t pointSizeOutput = -1;  // set by IL translation
    int32_t words[2] = {-1, -1};
    int32_t nextLiteralNumber = -1;

private:
    // Lookups go through an open-addressed index beside the register hash, which keeps its own
    // bucket order for the walks: the hash buckets grow long before the table doubles. Each slot
    // holds a key's mixed hash and its register (null: free); the index is at most half full.
    struct IndexSlot {
        uint32_t hash;
        VReg* reg;
    };
    static uint32_t IndexHash(int32_t kind, int32_t number, int32_t extra);
    VReg* IndexFind(uint32_t hash, int32_t kind, int32_t number, int32_t extra) const;
    void IndexInsert(uint32_t hash, VReg* reg);
    void ResetIndex();
    IndexSlot* index_ = nullptr;
    uint32_t indexMask_ = 0;   // slot count - 1
    uint32_t indexCount_ = 0;
    // Set when a key was created twice: the hash answers with the copy it finds first, so lookups
    // go to it until the table is cleared.
    bool indexOff_ = false;
};
