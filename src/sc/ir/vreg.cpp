/*
 * Turns a (kind, number, extra) key into one shared register object and keeps that object's uses,
 * definitions and renaming stack. A request enters at VRegTable::Get, which looks the key up and,
 * on a miss, has Create call the factory scRegKindTable gives for the kind. New registers go into
 * a hash, whose bucket order the passes walk, and into an open-addressed index, which answers
 * lookups until some key is created twice. In SSA renaming a use reads the top of the register's
 * value stack or, when that is empty, asks the class for an initial definition. Find answers null
 * until Init has run; Create runs Init itself if needed.
 */
#include "sc/ir/vreg.h"

#include <cassert>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/vreg_classes.h"
#include "sc/opt/value_record.h"
#include "sc/target/target.h"

// Name, flags, indexing code, factory. Kinds 19 and 78 are both named P: a fixed physical
// register and a memory resource. PSB has no class and is never looked up.
const RegKindInfo scRegKindTable[REG_KIND_COUNT] = {
    {"R", 0x201, 0, scMakeTempReg},  // 0
    {"Rt", 0x201, 0, scMakeTempReg},  // 1
    {"C", 0x2d0, 0, scMakeConstReg},  // 2
    {"B", 0x40, 0, scMakeConstReg},  // 3
    {"I", 0x40, 0, scMakeConstReg},  // 4
    {"SLOT", 0x802, 0, scMakeSpecialReg},  // 5
    {"EP", 0x2, 0, scMakeExportReg},  // 6
    {"ES", 0x2, 0, scMakeExportReg},  // 7
    {"EZ", 0x2, 0, scMakeExportReg},  // 8
    {"EZS", 0x2, 0, scMakeExportReg},  // 9
    {"EC", 0x2, 0, scMakeExportReg},  // 10
    {"EM", 0x2, 0, scMakeExportReg},  // 11
    {"F", 0x40, 0, scMakeConstReg},  // 12
    {"K", 0x2c0, 0, scMakeConstReg},  // 13
    {"KI", 0x2c0, 0, scMakeConstReg},  // 14
    {"KB", 0xc0, 0, scMakeConstReg},  // 15
    {"BARY_HOS", 0x101, 0, scMakeTempRegForBary},  // 16
    {"PRIM", 0x101, 0, scMakeTempRegForPrim},  // 17
    {"QUAD", 0x101, 0, scMakeTempRegForBary},  // 18
    {"P", 0x201, 0, scMakePhysicalReg},  // 19
    {"AP", 0x103, 0, scMakeInputReg},  // 20
    {"AV", 0x101, 0, scMakeInputReg},  // 21
    {"PARAM", 0x3, 0, scMakeInputReg},  // 22
    {"IN", 0xb03, 0, scMakeInputReg},  // 23
    {"INTEX", 0xb03, 0, scMakeInputReg},  // 24
    {"INC0", 0x703, 0, scMakeInputReg},  // 25
    {"INC1", 0x703, 0, scMakeInputReg},  // 26
    {"INFOG", 0x903, 0, scMakeInputReg},  // 27
    {"INS", 0x103, 0, scMakeInputReg},  // 28
    {"V", 0x1, 0, scMakeTempReg},  // 29
    {"FACE", 0x301, 0, scMakeInputReg},  // 30
    {"SPRITE", 0x301, 0, scMakeInputReg},  // 31
    {"LOD", 0x0, 0, scMakeSpecialReg},  // 32
    {"GRAD", 0x0, 0, scMakeSpecialReg},  // 33
    {"SI", 0x1, 0, scMakeTempRegForBary},  // 34
    {"A", 0x0, 0, scMakeSpecialReg},  // 35
    {"KN", 0x0, 0, scMakeSpecialReg},  // 36
    {"MFN", 0x0, 0, scMakeSpecialReg},  // 37
    {"WP", 0x301, 0, scMakeInputReg},  // 38
    {"PRIMC", 0x301, 0, scMakeInputReg},  // 39
    {"PRIMT", 0x301, 0, scMakeInputReg},  // 40
    {"PIVO", 0xb03, 0, scMakeInputReg},  // 41
    {"SA", 0x1, 0, scMakeTempReg},  // 42
    {"CBI", 0x2c0, 0x402, scMakeBufferIndexReg},  // 43
    {"LOOP", 0x80, 0x301, scMakeLoopReg},  // 44
    {"CLI", 0x2c0, 0x401, scMakeIndexRegCLI},  // 45
    {"VLI", 0x300, 0x201, scMakeIndexRegVLI},  // 46
    {"OLI", 0x2, 0x101, scMakeIndexRegOLI},  // 47
    {"ADDR", 0x0, 0, scMakeAddrReg},  // 48
    {"MEM", 0x0, 0, scMakeMemoryReg},  // 49
    {"IC_RSC", 0x0, 0, scMakeSpecialReg},  // 50
    {"P_RSC", 0x0, 0, scMakeSpecialReg},  // 51
    {"M_RSC", 0x0, 0, scMakeSpecialReg},  // 52
    {"TXK", 0x0, 0, scMakeSpecialReg},  // 53
    {"PSB", 0x0, 0, nullptr},  // 54
    {"U", 0x40, 0, scMakeConstReg},  // 55
    {"ENC", 0xc0, 0, scMakeConstReg},  // 56
    {"FP", 0x2c0, 0, scMakeConstReg},  // 57
    {"PRED", 0x0, 0, scMakeSpecialReg},  // 58
    {"Mix", 0x0, 0, scMakeSpecialReg},  // 59
    {"Vx", 0x340, 0, scMakeVertexFetchReg},  // 60
    {"Call_RSC", 0x0, 0, scMakeSpecialReg},  // 61
    {"BLK", 0x0, 0, scMakeSpecialReg},  // 62
    {"TBI", 0x0, 0x302, scMakeBufferIndexReg},  // 63
    {"SMB", 0x0, 0, scMakeMemoryReg},  // 64
    {"SMI", 0x0, 0, scMakeMemoryReg},  // 65
    {"cb", 0x0, 0, scMakeMemoryReg},  // 66
    {"RTA", 0x2, 0, scMakeMemoryReg},  // 67
    {"CLD", 0x2, 0, scMakeMemoryReg},  // 68
    {"CUD", 0x2, 0, scMakeMemoryReg},  // 69
    {"VPA", 0x2, 0, scMakeMemoryReg},  // 70
    {"TPL", 0x0, 0, scMakeSpecialReg},  // 71
    {"icb", 0x80, 0, scMakeImmConstBufferReg},  // 72
    {"kc", 0x80, 0, scMakeSpecialReg},  // 73
    {"CK", 0x0, 0, scMakeSpecialReg},  // 74
    {"ORI", 0x2, 0x102, scMakeIndexRegOLI},  // 75
    {"TRI", 0x0, 0x301, scMakeIndexRegTRI},  // 76
    {"OMSK", 0x2, 0, scMakeExportReg},  // 77
    {"P", 0x0, 0, scMakeMemoryReg},  // 78
    {"G", 0x0, 0, scMakeMemoryReg},  // 79
    {"EPSFOG", 0x2, 0, scMakeExportReg},  // 80
    {"SR", 0x200, 0, scMakeSrReg},  // 81
    {"TID", 0x1, 0, scMakeTempRegForThreadId},  // 82
    {"A_TID", 0x1, 0, scMakeTempRegForThreadId},  // 83
    {"T_BID", 0x1, 0, scMakeTempRegForThreadId},  // 84
    {"F_T", 0x0, 0, scMakeSpecialReg},  // 85
    {"LDS", 0x0, 0, scMakeMemoryReg},  // 86
    {"SBI", 0x0, 0x502, scMakeBufferIndexReg},  // 87
    {"LDS_Q", 0x0, 0, scMakeMemoryReg},  // 88
    {"BARY_COORD", 0x101, 0, scMakeInputReg},  // 89
};

// The null factory makes scCreateVReg assert for kind 90, which is why Init builds keyRegister
// with the VReg constructor directly.
const RegKindInfo scRegKindNone = {"-", 0, 0, nullptr};

// No kind in the table carries both bits, so the order of the two tests does not matter. INC1
// (0x703) has 0x400 and becomes 25; IN, INFOG and PIVO have 0x800 and become 24.
int32_t scCanonicalInputKind(int32_t kind) {
    uint32_t flags = scRegKindInfo(kind).flags;
    if (flags & RKF_AS_INC0) return 25;
    if (flags & RKF_AS_INTEX) return 24;
    return kind;
}

// Steps over one 32-bit word, so kind, number and extra must start four bytes into both VReg and
// RegKey. The hash and equality callbacks see only untyped pointers and rely on this layout.
static const int32_t* KeyWordsOf(const void* element) { return static_cast<const int32_t*>(element) + 1; }

VReg::VReg(int32_t number_, int32_t kind_, int32_t extra_, Compiler* compiler)
    : kind(kind_), number(number_), extra(extra_), hwNumber(number_) {
    IRContext* ctx = scIRContext(compiler);
    Arena* arena = ctx->IrShaderArena();
    uses = new (arena) GrowArray(arena, 2);
    defs = new (arena) GrowArray(arena, 2);
    id = ctx->IrTakeCounter(IRC_REGISTER_ID);
    valueStack = new (arena) GrowArray(arena, 2);
    // Checking the words on either side of number catches a field or base member placed ahead of
    // kind, which would make the hash read the wrong words.
    assert(KeyWordsOf(this)[0] == kind && KeyWordsOf(this)[2] == extra && "register key words follow the table word");
}

ValueRecord* VReg::MakeInitialDef(Compiler*) { return nullptr; }
VReg* VReg::NoteWrite(uint32_t, Compiler*) { return nullptr; }
IRInst* VReg::SystemValueInstr(Compiler*) { return nullptr; }

// Links both ways: operand 0 names the register and the register's defs list names inst.
// AssignDestination runs after SetOperandReg so that the number and kind it writes are the ones
// that stand.
ValueRecord* VReg::InstallInitialDef(IRInst* inst, Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    assert(cfg && cfg->entryBlock && "initial definitions go into the entry block");
    inst->SetOperandReg(0, this);
    AddDef(inst);
    cfg->entryBlock->AddInitialDef(inst);
    AssignDestination(inst);
    return inst->EnsureValueRecords(compiler)->PtrAt<ValueRecord>(0);
}

void VReg::AssignDestination(IRInst* inst) const {
    IROperand& dest = inst->Operand(0);
    // Fixed is tested before temporary, so a register that is both keeps its hardware number. For
    // a plain temporary, an instruction with id 12 gets destination R 12 whatever the register's
    // own number is, so the operand's number and reg->number may differ.
    if (IsFixed()) {
        dest.number = hwNumber;
        dest.kind = kind;
        inst->SetFlag(IRF_PHYSICAL_DEST);
    } else if (IsTemp()) {
        dest.number = inst->id;
        dest.kind = RK_R;
    }
}

// Operand 0 is the destination, so the scan starts at 1. If operands 1 and 3 both read this
// register, the call for 1 appends inst and the call for 3 finds it at 1 and returns. This needs
// the earlier operands to be set already.
void VReg::AddUse(int32_t operandIndex, IRInst* inst) {
    for (int32_t i = 1; i < operandIndex; ++i) {
        if (inst->Operand(i).reg == this) return;
    }
    uses->Push(reinterpret_cast<uintptr_t>(inst));
}

// The new instruction takes the old one's position, so the order of the list is kept; when oldInst
// is not listed nothing changes.
void VReg::ReplaceUse(IRInst* oldInst, IRInst* newInst) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(oldInst);
    for (uint32_t i = 0; i < uses->Count(); ++i) {
        if (uses->At(i) != v) continue;
        *uses->Slot(i) = reinterpret_cast<uintptr_t>(newInst);
        return;
    }
}

// Keeps at most one entry per block visit, so one PopValue undoes all of a block's writes. If
// block 7 pushes a and then b in the same visit, b overwrites a; on a later visit with a new stamp
// it pushes a separate entry.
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

void VReg::PopValue() {
    if (!valueStack->IsEmpty()) scArrayPop(valueStack);
    // Forgets who pushed last, because the value now on top may belong to another block. Without
    // this, a further push from the popped block in the same visit would overwrite that value
    // instead of adding one.
    lastPushBlock = -1;
    lastPushVisit = -1;
}

ValueRecord* VReg::TopValue() const {
    return valueStack->IsEmpty() ? nullptr : valueStack->PtrAt<ValueRecord>(valueStack->Count() - 1);
}

// The initial definition is not pushed here, so while the stack stays empty each call asks
// MakeInitialDef again.
ValueRecord* VReg::ReachingValue(Block*, Compiler* compiler) {
    if (ValueRecord* top = TopValue()) return top;
    // The phi chains of enclosing loop headers belong to SSA renaming; it walks them before asking.
    return MakeInitialDef(compiler);
}

// Takes number before kind, while the VRegTable methods take kind first. Both are int32_t, so
// swapped arguments compile without complaint.
VReg* scCreateVReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler) {
    VRegFactory factory = scRegKindInfo(kind).factory;
    assert(factory && "register kind without a register class");
    return factory(number, kind, extra, compiler);
}

namespace {

// A register key: its words 1 to 3 are kind, number and extra, as in a VReg after its table word.
struct RegKey {
    // Only fills the place of a VReg's table word so that the key words line up; neither callback
    // reads it.
    const void* table;
    int32_t kind;
    int32_t number;
    int32_t extra;
};

// Leaves extra out, so registers that differ only there share a hash value and scRegKeyEqual tells
// them apart. R 5 and C 3 also meet, both giving 5. Changing the sum would change the bucket order
// that passes walk.
uint32_t scHashRegKey(const void* element) {
    const int32_t* w = KeyWordsOf(element);
    return static_cast<uint32_t>(w[0] + w[1]);
}

// Answers 0 for a match and -1 otherwise, the opposite sense of a bool.
int scRegKeyEqual(const void* element, const void* key) {
    const int32_t* a = KeyWordsOf(element);
    const int32_t* b = KeyWordsOf(key);
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] ? 0 : -1;
}

}  // namespace

VRegTable::VRegTable(Compiler* owner) : compiler(owner) {}

// Starts everything over, including literal numbering and the position and point-size output
// numbers, so those two must be set after this runs.
void VRegTable::Init(bool vertex) {
    IRContext* ctx = scIRContext(compiler);
    Arena* arena = ctx->IrShaderArena();
    registers_ = new (arena) HashTable(arena, scRegKeyEqual, scHashRegKey, 16);
    ResetIndex();
    floatLiterals = new (arena) GrowArray(arena, 2);
    literalLoads = new (arena) GrowArray(arena, 2);
    literalCount = 0;
    keyRegister = new (arena) VReg(0, RK_NONE, 0, compiler);
    vertexStage = vertex ? 1 : 0;
    word0 = -1;
    targetWord = ctx->IrTarget() ? ctx->IrTarget()->zeroFields[0] : 0;
    positionOutput = pointSizeOutput = -1;
    words[0] = words[1] = -1;
    nextLiteralNumber = -1;
    InitLiteralPools();
    // Comes after keyRegister has drawn an id in its constructor, so that draw does not count
    // against the shader's own registers.
    ctx->IrResetRegisterCounters();
}

// Find and Create each apply this to their own copies of the key, so a miss and the creation that
// follows agree. With positionOutput 3, PIVO 3 is stored and found as EP 0.
void VRegTable::RenameOutputKind(int32_t* kind, int32_t* number) const {
    if (*kind != RK_PIVO) return;
    if (*number == positionOutput) {
        *kind = RK_EP;
        *number = 0;
    } else if (*number == pointSizeOutput) {
        *kind = RK_ES;
        *number = 0;
    }
}

VReg* VRegTable::Find(int32_t kind, int32_t number, int32_t extra) {
    if (!registers_) return nullptr;
    RenameOutputKind(&kind, &number);
    if (!indexOff_) return IndexFind(IndexHash(kind, number, extra), kind, number, extra);
    RegKey key = {nullptr, kind, number, extra};
    return static_cast<VReg*>(registers_->Find(&key));
}

// Does not look for an existing register first; Get does that. A direct call with a known key
// makes a second object.
VReg* VRegTable::Create(int32_t kind, int32_t number, int32_t extra) {
    // A flow graph that was never built sets its table up on first use, as the build would.
    if (!registers_) Init(vertexStage != 0);
    assert(kind >= 0 && kind < REG_KIND_COUNT && "register kind out of range");
    RenameOutputKind(&kind, &number);
    VReg* reg = scCreateVReg(number, kind, extra, compiler);
    registers_->Insert(reg);
    if (!indexOff_) {
        // Keyed by what the hash compares: the register's own words.
        const uint32_t hash = IndexHash(reg->kind, reg->number, reg->extra);
        // The index can hold one register per key, so a duplicate switches it off. From then on it
        // gets no new entries and is incomplete; only ResetIndex, which starts it empty, may turn
        // it on again.
        if (IndexFind(hash, reg->kind, reg->number, reg->extra)) {
            indexOff_ = true;
        } else {
            IndexInsert(hash, reg);
        }
    }
    return reg;
}

VReg* VRegTable::Get(int32_t kind, int32_t number, int32_t extra) {
    // Separate geometry and vertex requests (which renumber PIVO and K here) never reach a compile
    // through the client interface, which hands one request to every stage.
    VReg* reg = Find(kind, number, extra);
    return reg ? reg : Create(kind, number, extra);
}

// Literal pools, literal lists and nextLiteralNumber are left as they are; only Init starts those
// over.
void VRegTable::Clear() {
    if (!registers_) return;
    // The registers themselves stay in the shader arena until the compile ends: destinations still
    // name them (an input load's register keeps the input's kind and number after input assignment
    // renumbers the load's destination), so their memory must not be handed out again.
    registers_->Release();
    Arena* arena = scIRContext(compiler)->IrShaderArena();
    registers_ = new (arena) HashTable(arena, scRegKeyEqual, scHashRegKey, 16);
    ResetIndex();
}

void VRegTable::Destroy() {
    Clear();
    // Clear has just put a new empty hash in registers_, and that one is given back here. The null
    // left behind makes Find answer null and lets a later Create run Init again.
    if (!registers_) return;
    registers_->Release();
    scArenaDelete(registers_);
    registers_ = nullptr;
}

uint32_t VRegTable::IndexHash(int32_t kind, int32_t number, int32_t extra) {
    // Temporaries differ in the number alone and literals count down from -1: every bit of the
    // three words reaches the slot bits.
    uint32_t h = static_cast<uint32_t>(kind) * 0x9E3779B1u ^ static_cast<uint32_t>(number) * 0x85EBCA6Bu ^
                 static_cast<uint32_t>(extra) * 0xC2B2AE35u;
    // The slot is taken from the low bits, so the shifts fold the high bits down into them. The
    // key (0, 0, 0) hashes to 0, which is valid: a free slot is known by its null reg, not by its
    // hash.
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    return h;
}

// Probes onward from the home slot, wrapping from the last slot to 0. Entries are not removed one
// by one, so the first free slot proves the key absent, and the half-full limit guarantees there
// is one to end the loop.
VReg* VRegTable::IndexFind(uint32_t hash, int32_t kind, int32_t number, int32_t extra) const {
    for (uint32_t i = hash & indexMask_;; i = (i + 1) & indexMask_) {
        const IndexSlot& slot = index_[i];
        if (!slot.reg) return nullptr;
        if (slot.hash == hash && slot.reg->kind == kind && slot.reg->number == number && slot.reg->extra == extra)
            return slot.reg;
    }
}

// The caller has already checked that the key is absent. With 64 slots the 32nd register still
// fits (2 * 32 = 64); the 33rd gives 66 and doubles the index to 128 first.
void VRegTable::IndexInsert(uint32_t hash, VReg* reg) {
    if (2 * (indexCount_ + 1) > indexMask_ + 1) {
        // Doubles into fresh (zeroed) arena memory; the old slots stay there until the compile ends.
        const IndexSlot* old = index_;
        const uint32_t oldSize = indexMask_ + 1;
        Arena* arena = scIRContext(compiler)->IrShaderArena();
        index_ = static_cast<IndexSlot*>(arena->Alloc(2 * oldSize * sizeof(IndexSlot)));
        indexMask_ = 2 * oldSize - 1;
        for (uint32_t k = 0; k < oldSize; ++k) {
            if (!old[k].reg) continue;
            // Slots must be worked out again under the wider mask: hash 71 sat at 7 of 64 and now
            // belongs at 71 of 128. The stored hash saves mixing the key again.
            uint32_t i = old[k].hash & indexMask_;
            while (index_[i].reg) i = (i + 1) & indexMask_;
            index_[i] = old[k];
        }
    }
    // Computed after any growth, since the mask may just have changed.
    uint32_t i = hash & indexMask_;
    while (index_[i].reg) i = (i + 1) & indexMask_;
    index_[i] = {hash, reg};
    ++indexCount_;
}

// Must go with an empty register hash, as in Init and Clear, or registers still in the hash would
// no longer be found. The slot count has to be a power of two for the mask to work.
void VRegTable::ResetIndex() {
    constexpr uint32_t kInitialSlots = 64;  // arena memory reads as zero: every slot free
    Arena* arena = scIRContext(compiler)->IrShaderArena();
    index_ = static_cast<IndexSlot*>(arena->Alloc(kInitialSlots * sizeof(IndexSlot)));
    indexMask_ = kInitialSlots - 1;
    indexCount_ = 0;
    indexOff_ = false;
}

// Since Clear does not reset the counter, numbers handed out before a Clear are not reused after
// it.
int32_t VRegTable::NextLiteralNumber() { return nextLiteralNumber--; }
