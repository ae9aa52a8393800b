/*
 * Holds the table of register kinds and the virtual registers built on it. A register is
 * identified by kind, number and extra, and VRegTable finds it by hashing those words straight
 * from the object's memory, so the field order in VReg is part of the lookup. Each register also
 * keeps its uses, its definitions and a stack of current values for SSA renaming, all in the
 * shader arena like the register itself.
 */
#include "sc/core/vreg.h"

#include <cassert>

#include "sc/core/block.h"
#include "sc/core/cfg.h"
#include "sc/core/ir_context.h"

// Kind, name, flags, indexing code. Kinds 19 and 78 are both named P: a fixed physical register
// and a memory resource.
const RegKindInfo scRegKindTable[REG_KIND_COUNT] = {
    {"R", 0x201, 0},        {"Rt", 0x201, 0},      {"C", 0x2d0, 0},        {"B", 0x40, 0},
    {"I", 0x40, 0},         {"SLOT", 0x802, 0},    {"EP", 0x2, 0},         {"ES", 0x2, 0},
    {"EZ", 0x2, 0},         {"EZS", 0x2, 0},       {"EC", 0x2, 0},         {"EM", 0x2, 0},
    {"F", 0x40, 0},         {"K", 0x2c0, 0},       {"KI", 0x2c0, 0},       {"KB", 0xc0, 0},
    {"BARY_HOS", 0x101, 0}, {"PRIM", 0x101, 0},    {"QUAD", 0x101, 0},     {"P", 0x201, 0},
    {"AP", 0x103, 0},       {"AV", 0x101, 0},      {"PARAM", 0x3, 0},      {"IN", 0xb03, 0},
    {"INTEX", 0xb03, 0},    {"INC0", 0x703, 0},    {"INC1", 0x703, 0},     {"INFOG", 0x903, 0},
    {"INS", 0x103, 0},      {"V", 0x1, 0},         {"FACE", 0x301, 0},     {"SPRITE", 0x301, 0},
    {"LOD", 0x0, 0},        {"GRAD", 0x0, 0},      {"SI", 0x1, 0},         {"A", 0x0, 0},
    {"KN", 0x0, 0},         {"MFN", 0x0, 0},       {"WP", 0x301, 0},       {"PRIMC", 0x301, 0},
    {"PRIMT", 0x301, 0},    {"PIVO", 0xb03, 0},    {"SA", 0x1, 0},         {"CBI", 0x2c0, 0x402},
    {"LOOP", 0x80, 0x301},  {"CLI", 0x2c0, 0x401}, {"VLI", 0x300, 0x201},  {"OLI", 0x2, 0x101},
    {"ADDR", 0x0, 0},       {"MEM", 0x0, 0},       {"IC_RSC", 0x0, 0},     {"P_RSC", 0x0, 0},
    {"M_RSC", 0x0, 0},      {"TXK", 0x0, 0},       {"PSB", 0x0, 0},        {"U", 0x40, 0},
    {"ENC", 0xc0, 0},       {"FP", 0x2c0, 0},      {"PRED", 0x0, 0},       {"Mix", 0x0, 0},
    {"Vx", 0x340, 0},       {"Call_RSC", 0x0, 0},  {"BLK", 0x0, 0},        {"TBI", 0x0, 0x302},
    {"SMB", 0x0, 0},        {"SMI", 0x0, 0},       {"cb", 0x0, 0},         {"RTA", 0x2, 0},
    {"CLD", 0x2, 0},        {"CUD", 0x2, 0},       {"VPA", 0x2, 0},        {"TPL", 0x0, 0},
    {"icb", 0x80, 0},       {"kc", 0x80, 0},       {"CK", 0x0, 0},         {"ORI", 0x2, 0x102},
    {"TRI", 0x0, 0x301},    {"OMSK", 0x2, 0},      {"P", 0x0, 0},          {"G", 0x0, 0},
    {"EPSFOG", 0x2, 0},     {"SR", 0x200, 0},      {"TID", 0x1, 0},        {"A_TID", 0x1, 0},
    {"T_BID", 0x1, 0},      {"F_T", 0x0, 0},       {"LDS", 0x0, 0},        {"SBI", 0x0, 0x502},
    {"LDS_Q", 0x0, 0},      {"BARY_COORD", 0x101, 0},
};

// The fallback record is static, so the returned reference stays valid for any kind passed in.
const RegKindInfo& scRegKindInfo(int32_t kind) {
    static const RegKindInfo none = {"-", 0, 0};
    return kind >= 0 && kind < REG_KIND_COUNT ? scRegKindTable[kind] : none;
}

// Kind 26 has flags 0x703, which contain 0x400, and maps to 25. Kind 27 has 0x903, which contain
// 0x800 but not 0x400, and maps to 24.
int32_t scCanonicalInputKind(int32_t kind) {
    uint32_t flags = scRegKindInfo(kind).flags;
    if (flags & RKF_AS_INC0) return 25;
    if (flags & RKF_AS_INTEX) return 24;
    return kind;
}

// Skips one 32-bit word; kind, number and extra must follow it in this order.
static const int32_t* KeyWordsOf(const void* element) { return static_cast<const int32_t*>(element) + 1; }

// The hardware number starts out equal to the register number.
VReg::VReg(int32_t number_, int32_t kind_, int32_t extra_, Compiler* compiler)
    : kind(kind_), number(number_), extra(extra_), hwNumber(number_) {
    Arena* arena = scIRContext(compiler)->IrShaderArena();
    uses = new (arena) GrowArray(arena, 2);
    defs = new (arena) GrowArray(arena, 2);
    valueStack = new (arena) GrowArray(arena, 2);
    assert(KeyWordsOf(this)[0] == kind && KeyWordsOf(this)[2] == extra && "register key words follow the table word");
}

// An instruction that reads the register through several sources is listed once, so a single
// RemoveUse takes it out. The earlier operands must already have their registers set; operand 0,
// the destination, is not looked at.
void VReg::AddUse(int32_t operandIndex, IRInst* inst) {
    for (int32_t i = 1; i < operandIndex; ++i) {
        if (inst->Operand(i).reg == this) return;
    }
    uses->Push(reinterpret_cast<uintptr_t>(inst));
}

// Keeps at most one entry for consecutive pushes from a block in one visit, so one PopValue undoes
// them. A block without a flow graph counts as visit 0.
void VReg::PushValue(Block* block, ValueRecord* value) {
    int32_t visit = block->flowGraph ? block->flowGraph->visitStamp : 0;
    if (!valueStack->IsEmpty() && lastPushBlock == block->id && lastPushVisit == visit) {
        *scArrayBack(valueStack) = reinterpret_cast<uintptr_t>(value);
        return;
    }
    valueStack->Push(reinterpret_cast<uintptr_t>(value));
    lastPushBlock = block->id;
    lastPushVisit = visit;
}

// Forgetting the last push matters: the entry now on top belongs to an earlier push, and the next
// PushValue must add to it rather than overwrite it.
void VReg::PopValue() {
    if (!valueStack->IsEmpty()) scArrayPop(valueStack);
    lastPushBlock = -1;
    lastPushVisit = -1;
}

ValueRecord* VReg::TopValue() const {
    return valueStack->IsEmpty() ? nullptr : valueStack->PtrAt<ValueRecord>(valueStack->Count() - 1);
}

namespace {

// A register key: its words 1 to 3 are kind, number and extra, as in a VReg after its table word.
struct RegKey {
    // Only holds the place of the table word, so that a key and a VReg can be read the same way.
    const void* table;
    int32_t kind;
    int32_t number;
    int32_t extra;
};

const int32_t* KeyWords(const void* element) { return KeyWordsOf(element); }

// Leaves extra out, so registers that differ only there share a hash value and are told apart by
// scRegKeyEqual.
uint32_t scHashRegKey(const void* element) {
    const int32_t* w = KeyWords(element);
    return static_cast<uint32_t>(w[0] + w[1]);
}

// Follows the comparison convention in which 0 means equal.
int scRegKeyEqual(const void* element, const void* key) {
    const int32_t* a = KeyWords(element);
    const int32_t* b = KeyWords(key);
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] ? 0 : -1;
}

}  // namespace

VRegTable::VRegTable(Compiler* compiler) : compiler_(compiler) {
    Arena* arena = scIRContext(compiler)->IrShaderArena();
    registers_ = new (arena) HashTable(arena, scRegKeyEqual, scHashRegKey, 16);
}

// The key is a temporary on the stack, used for the search and not stored. The result is null when
// no such register exists.
VReg* VRegTable::Find(int32_t kind, int32_t number, int32_t extra) {
    RegKey key = {nullptr, kind, number, extra};
    return static_cast<VReg*>(registers_->Find(&key));
}

// Does not look for an existing register with the same key; Get does that first, and a direct
// caller has to know the key is new.
VReg* VRegTable::Create(int32_t kind, int32_t number, int32_t extra) {
    assert(kind >= 0 && kind < REG_KIND_COUNT && "register kind out of range");
    // The constructor takes number before kind, the reverse of the order used by the table's
    // methods.
    VReg* reg = new (scIRContext(compiler_)->IrShaderArena()) VReg(number, kind, extra, compiler_);
    registers_->Insert(reg);
    return reg;
}

VReg* VRegTable::Get(int32_t kind, int32_t number, int32_t extra) {
    VReg* reg = Find(kind, number, extra);
    return reg ? reg : Create(kind, number, extra);
}
