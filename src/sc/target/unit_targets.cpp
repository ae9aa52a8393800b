/*
 * Each constructor here fills a target with its unit's limits, flags, option set, register-type
 * maps and opcode map; later passes read these instead of testing which unit they compile for. A
 * derived constructor runs after its base, so it inherits each value it does not assign and must
 * reset what it wants dropped. The rest builds unit-specific IR: compares become a set instruction
 * plus a test of its result, through one helper shared by the vertex and unified units. Declared
 * vertex inputs become loads, or on the unified unit sometimes a register copy or nothing.
 */
#include "sc/target/unit_targets.h"

#include <initializer_list>

#include "il/il_tokens.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/il/il_operands.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/il/il_opcode_map.h"
#include "sc/target/il_reg_type_maps.h"
#include "sc/target/sched_model.h"

namespace {

void AllowOptions(Target* t, std::initializer_list<uint32_t> options) {
    for (uint32_t n : options) t->AllowOption(n);
}

// Both ends are included: 120 to 128 allows nine options. A first above last allows none.
void AllowOptionRange(Target* t, uint32_t first, uint32_t last) {
    for (uint32_t n = first; n <= last; ++n) t->AllowOption(n);
}

}  // namespace

VertexTargetGen1::VertexTargetGen1(Compiler* compiler) : UnitTargetCommon(compiler) {
    unitNumbers[0] = 5;
    unitNumbers[1] = 2;
    unitNumbers[2] = 72;
    schedExportA = 4;
    // The largest int32_t, so no marker number of that type can exceed it; the unified unit sets 9
    // instead.
    exportMarkerLimit = 2147483647;
    boolConstCount = 32;
    intConstCount = 32;
    floatConstCount = 256;
    unitLimits[0] = 16;
    unitLimits[1] = 16;
    maxInstructions = 256;
    nestingNumbers[0] = 4;
    nestingNumbers[1] = 1023;
    nestingNumbers[2] = 4;
    registerBanks = 32;
    schedNumber = 1;
    // Or-ed in, so flags set by the common base constructor survive.
    flags |= 0x42000;
    ilRegTypeMap = kIlRegTypeMapVertex;
    ResetOptionMask();
    AllowOptions(this, {69, 74, 75, 112, 113, 114, 120});
    // Called from a constructor, this reaches this class's own version even while a derived target
    // is being built. A derived class with its own map must therefore call it again from its own
    // constructor.
    InstallHardwareInfo();
}

void VertexTargetGen1::InstallHardwareInfo() { ilOpcodeMap = kIlOpcodeMapVertex; }

// Count and rows come from the same table entry and must keep naming the same unit, since the
// count is the bound for indexing the rows.
int32_t VertexTargetGen1::OpcodeCount() { return scOpcodeTable(OpcodeUnit::Vertex).count; }
const OpcodeTableEntry* VertexTargetGen1::OpcodeTable() { return scOpcodeTable(OpcodeUnit::Vertex).rows; }

PixelTargetGen1::PixelTargetGen1(Compiler* compiler) : UnitTargetCommon(compiler) {
    schedExportA = 0;
    exportMarkerLimit = 2147483647;
    floatConstCount = 256;
    intConstCount = 0;
    boolConstCount = 0;
    unitLimits[0] = 9;
    unitLimits[1] = 16;
    maxInstructions = 96;
    registerBanks = 32;
    schedNumber = 4;
    outputShiftMin = -3;
    outputShiftMax = 3;
    flags |= 0x220080;
    ilRegTypeMap = kIlRegTypeMapPixel;
    ResetOptionMask();
    AllowOptions(this, {59, 60, 65, 68, 70, 71, 76, 77, 78, 111, 115, 116});
    AllowOptionRange(this, 120, 128);
    InstallHardwareInfo();
}

void PixelTargetGen1::InstallHardwareInfo() { ilOpcodeMap = kIlOpcodeMapPixel1; }

int32_t PixelTargetGen1::OpcodeCount() { return scOpcodeTable(OpcodeUnit::Pixel).count; }
const OpcodeTableEntry* PixelTargetGen1::OpcodeTable() { return scOpcodeTable(OpcodeUnit::Pixel).rows; }

// The mode is written on every call, so a different mode set on the model lasts only until the
// next call. With no model installed the result is null.
SchedModel* PixelTargetGen1::GetSchedModel() {
    // The pixel models run in mode 2 whenever the scheduler asks for them.
    if (schedModel) schedModel->mode = 2;
    return schedModel;
}

// The first generation's constructor has already run. What is not assigned again below stays, such
// as the output shift range of -3 to 3 and the pixel register-type map.
PixelTargetGen2::PixelTargetGen2(Compiler* compiler) : PixelTargetGen1(compiler) {
    nestingNumbers[0] = 4;
    nestingNumbers[1] = 4;
    nestingNumbers[2] = 4;
    schedExportA = 0;
    exportMarkerLimit = 2147483647;
    unitLimits[0] = 137;
    unitLimits[1] = 16;
    maxInstructions = 512;
    registerBanks = 32;
    boolConstCount = 32;
    floatConstCount = 256;
    intConstCount = 32;
    schedNumber = 1024;
    // Starts the option set afresh: the first generation allowed 70 and 77, which the lists below
    // leave out.
    ResetOptionMask();
    AllowOptions(this, {58, 59, 60, 71, 72, 73, 76, 78, 86, 89, 90});
    AllowOptionRange(this, 63, 69);
    AllowOptionRange(this, 111, 116);
    AllowOptionRange(this, 119, 128);
    // Of the first generation's 0x220080, bit 0x20000 is cleared while 0x200000 and 0x80 stay.
    // With the new bits that gives 0x10a81d80, besides what the common base set.
    flags = (flags & ~0x20000u) | 0x10881d80u;
    // The base constructor installed the first generation's block; this one replaces it.
    InstallHardwareInfo();
    FillShortFloats();
}

void PixelTargetGen2::InstallHardwareInfo() { ilOpcodeMap = kIlOpcodeMapPixel2; }

UnifiedTargetGen1::UnifiedTargetGen1(Compiler* compiler) : UnitTargetCommon(compiler) {
    unitNumbers[1] = 4;
    schedExportA = 4;
    exportMarkerLimit = 9;
    boolConstCount = 32;
    intConstCount = 32;
    floatConstCount = 256;
    unitLimits[0] = 999999;
    unitLimits[1] = 16;
    maxInstructions = 2047;
    budget = 2048;
    nestingNumbers[0] = 4;
    nestingNumbers[1] = 1023;
    nestingNumbers[2] = 4;
    registerBanks = 160;
    schedNumber = 1024;
    outputShiftMin = -1;
    outputShiftMax = 2;
    flags |= 0x24509a5c;
    ResetOptionMask();
    AllowOptions(this, {57, 61, 67, 73, 80, 81, 82, 84, 85, 87, 90, 91, 112, 113, 117, 118, 121});
    AllowOptionRange(this, 92, 99);
    AllowOptionRange(this, 102, 110);
    AllowOptionRange(this, 129, 138);
    DisallowOption(79);
    DisallowOption(83);
    pixelRegTypeMap = kIlRegTypeMapPixel;
    vertexRegTypeMap = kIlRegTypeMapVertex;
    geometryRegTypeMap = kIlRegTypeMapGeometry;
    // Until a stage is entered the unit reads like its vertex stage.
    ilRegTypeMap = kIlRegTypeMapVertex;
    InstallHardwareInfo();
    // Comes last so that the compiler is handed a target whose fields are already filled. The
    // other constructors here make no such call.
    compiler->SetCurrentTarget(this);
}

void UnifiedTargetGen1::InstallHardwareInfo() { ilOpcodeMap = kIlOpcodeMapUnified; }

int32_t UnifiedTargetGen1::OpcodeCount() { return scOpcodeTable(OpcodeUnit::Unified).count; }
const OpcodeTableEntry* UnifiedTargetGen1::OpcodeTable() { return scOpcodeTable(OpcodeUnit::Unified).rows; }

// Fails the compile only when everything holds at once: operand type 38, a target kind other than
// 7, not revision B, and option 131 on. That option lies in the 129 to 138 range the constructor
// allows.
void UnifiedTargetGen1::CheckOperandType(uint32_t token, CFG* cfg) {
    constexpr uint32_t kRefusedType = 38;
    constexpr uint32_t kOptionRefuseType38 = 131;
    constexpr int32_t kRefusedOperand = 18;
    if (ILOperandToken::kType.Get(token) != kRefusedType || targetKind == 7 || IsRevisionB()) return;
    IRContext* ctx = scIRContext(cfg->compiler);
    if (ctx->IrIsOptionOn(kOptionRefuseType38)) ctx->IrFail(kRefusedOperand);
}

// The answer goes out through the pointer, which must be valid; the return value is 0 for every
// kind. Kind 83 reads y, 84 reads w, and any other kind falls back to x.
int32_t UnifiedTargetGen1::ThreadIdSwizzle(uint32_t* out, int32_t kind) {
    constexpr int32_t kKindAbsoluteThreadId = 83, kKindGroupId = 84;  // A_TID, T_BID
    *out = kind == kKindAbsoluteThreadId ? SC_SWIZZLE_YYYY : kind == kKindGroupId ? SC_SWIZZLE_WWWW : SC_SWIZZLE_XXXX;
    return 0;
}

namespace {

// The compare of slots 13 and 14 over the operands that a and b read (their source 1): a set whose
// operands are exchanged for codes 4 and 5, tested by an IR_CMP1D. Codes 2 to 5 test their own
// relation's set (a >= b, a > b, b >= a, b > a) for non-zero: the opposite set against zero (a > b
// as b >= a being false) would take the then side whenever an operand is a NaN. Codes 0 and 1 test
// the opposite set for zero: a != b (true when unordered) is SETE_V == 0, a == b is SETNE_V == 0
// (SETNE_V is 1.0 for a NaN).
IRInst* UnifiedCompare(const int32_t opcodes[6], uint32_t channel, int32_t cond, IRInst* a, IRInst* b,
                       Compiler* compiler) {
    constexpr uint32_t kCompareZero = 6, kCompareNonZero = 7;
    // A code outside 0 to 5 must not index the six-entry table; it gets OP_NONE instead.
    const bool known = cond >= 0 && cond < 6;
    const bool swapped = cond == 4 || cond == 5;
    IRInst* set = IRInst::New(known ? opcodes[cond] : OP_NONE, compiler);
    const int32_t temp = scIRContext(compiler)->IrNextTempNumber();
    set->SetOperandRegNumber(0, temp, RK_R);
    // A zero byte marks a written channel, so the set writes just the one: channel 3 writes w and
    // keeps x, y and z.
    set->Operand(0).select = scWithByte(SC_MASK_NONE, channel, 0);
    // With code 4, a = 1 and b = 2, this builds SETGE_V(2, 1), which is 1.0; the non-zero test
    // then takes the then side.
    set->CopyOperandFrom(1, swapped ? *b : *a, 1);
    set->CopyOperandFrom(2, swapped ? *a : *b, 1);
    IRInst* cmp = IRInst::New(OP_IR_CMP1D, compiler);
    // Code 0 with a = 1 and b = 2: SETE_V gives 0 and the zero test passes, so a != b holds.
    cmp->payload[PW_COMPARE_KIND] = cond >= 2 ? kCompareNonZero : kCompareZero;
    cmp->SetOperandRegNumber(1, temp, RK_R);
    // Repeats the channel in all four bytes, 3 becoming 0x03030303, so the test reads the written
    // channel whichever one it looks at.
    cmp->Operand(1).select = channel * 0x01010101u;
    // The set is not placed in a block here and only the compare is returned; this link is how a
    // caller reaches the set.
    cmp->Operand(1).def = set;
    return cmp;
}

}  // namespace

// Both the unified and the vertex units test the relation itself.
constexpr int32_t kFloatSetOps[6] = {OP_SETE_V, OP_SETNE_V, OP_SETGE_V, OP_SETGT_V, OP_SETGE_V, OP_SETGT_V};

// Float compares put their result in w, integer compares in x.
IRInst* UnifiedTargetGen1::MakeCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler) {
    return UnifiedCompare(kFloatSetOps, 3, cond, a, b, compiler);
}

IRInst* VertexTargetGen1::MakeCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler) {
    return UnifiedCompare(kFloatSetOps, 3, cond, a, b, compiler);
}

IRInst* UnifiedTargetGen1::MakeIntCompare(int32_t cond, IRInst* a, IRInst* b, Compiler* compiler) {
    // Indexed by the same condition codes as the float table. Entries 4 and 5 repeat 2 and 3
    // because the helper exchanges the operands for those codes.
    static constexpr int32_t kOps[6] = {OP_SETEi, OP_SETNEi, OP_SETGEi, OP_SETGTi, OP_SETGEi, OP_SETGTi};
    return UnifiedCompare(kOps, 0, cond, a, b, compiler);
}

namespace {

// The declared input register: the destination token's number, the unit's kind for its type.
IRInst* NewVertexInputLoad(CFG* cfg, uint32_t type, const uint32_t* dest, uint32_t selects, Target* target) {
    IRContext* ctx = scIRContext(cfg->compiler);
    const int32_t kind = scIlRegisterKind(target, type);
    if (kind < 0) ctx->IrFail(SC_ERR_BAD_INPUT_SLOT);
    IRInst* load = IRInst::New(OP_IR_LOAD_VERTEX, cfg->compiler);
    const int32_t number = static_cast<int32_t>(ILOperandToken::kRegister.Get(dest[0]));
    load->SetOperandRegNumber(0, number, kind);
    // All four channels are written whatever the selects say; the selects travel in the payload as
    // the fetch swizzle.
    load->Operand(0).select = SC_MASK_ALL;
    load->payload[0] = static_cast<uint32_t>(number);
    load->payload[PW_FETCH_SWIZZLE] = selects;
    return load;
}

}  // namespace

void VertexTargetGen1::TranslateVertexInput(CFG* cfg, uint32_t type, const uint32_t* dest, uint32_t selects,
                                            Block* block, int32_t, const uint32_t*, int32_t) {
    cfg->AppendToBlock(NewVertexInputLoad(cfg, type, dest, selects, this), block);
}

// A geometry shader gets no code here. Types 10 and 11 are copied from physical register 0, and
// other types are fetched by a load as on the vertex unit.
void UnifiedTargetGen1::TranslateVertexInput(CFG* cfg, uint32_t type, const uint32_t* dest, uint32_t selects,
                                             Block* block, int32_t, const uint32_t*, int32_t) {
    if (cfg->flags & CFG_GEOMETRY) return;
    if (type == 10 || type == 11) {
        const int32_t kind = scIlRegisterKind(this, type);
        // This path bypasses the load builder, so it needs its own check for a type without a
        // register kind.
        if (kind < 0) scIRContext(cfg->compiler)->IrFail(SC_ERR_BAD_INPUT_SLOT);
        IRInst* copy = IRInst::New(OP_MOV_V, cfg->compiler);
        copy->SetOperandRegNumber(0, static_cast<int32_t>(ILOperandToken::kRegister.Get(dest[0])), kind);
        copy->Operand(0).select = SC_MASK_ALL;
        copy->SetOperandRegNumber(1, 0, RK_PHYSICAL);
        // Type 10 takes x and type 11 takes w, repeated across all four channels, so a reader of
        // any channel gets the value.
        copy->Operand(1).select = type == 10 ? SC_SWIZZLE_XXXX : SC_SWIZZLE_WWWW;
        cfg->AppendToBlock(copy, block);
        return;
    }
    IRInst* load = NewVertexInputLoad(cfg, type, dest, selects, this);
    // The vertex unit appends the same load without touching this flag.
    load->ClearFlag(15);
    cfg->AppendToBlock(load, block);
}
