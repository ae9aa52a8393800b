// The IL opcode table: the numbers the IL format fixes, the counts by architecture mask and by
// supported flag, and the agreement between layout classes and operand counts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "il/il_opcode_table.h"
#include "il/il_tokens.h"

namespace {

TEST(ILOpcodeTable, FixedNumbersHold) {
    struct Row { uint32_t opcode; const char* name; };
    const Row rows[] = {
        {15, "IL_OP_COMMENT"}, {18, "IL_OP_COS"}, {39, "IL_OP_ELSE"}, {40, "IL_OP_END"}, {41, "IL_OP_ENDIF"},
        {43, "IL_OP_ENDMAIN"}, {50, "IL_OP_FUNC"}, {52, "IL_OP_IFC"}, {53, "IL_OP_IFNZ"}, {62, "IL_OP_LOOP"},
        {88, "IL_OP_SIN"}, {110, "IL_OP_ENDINLINEFUNC"}, {111, "IL_OP_IF_LOGICALZ"},
        {112, "IL_OP_IF_LOGICALNZ"}, {118, "IL_DCL_CONST_BUFFER"}, {121, "IL_DCL_LITERAL"},
        {125, "IL_DCL_OUTPUT"}, {126, "IL_DCL_INPUT"}, {128, "IL_DCL_RESOURCE"}, {135, "IL_OP_RESINFO"},
        {136, "IL_OP_SAMPLE"}, {185, "IL_OP_SIN_VEC"}, {186, "IL_OP_COS_VEC"}, {187, "IL_OP_SQRT_VEC"},
        {190, "IL_OP_SCATTER"}, {210, "IL_OP_DCL_NUM_THREAD_PER_GROUP"},
        {243, "IL_INTERNAL_MMUL_4X4"}, {249, "IL_INTERNAL_RET_DYN_SW"},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(kILOpcodeTable[r.opcode].name, r.name) << r.opcode;
    }
    EXPECT_EQ(IL_OP_IFC, 52u);
    EXPECT_EQ(IL_OP_DCL_NUM_THREAD_PER_GROUP, 210u);
    for (uint32_t i = 0; i < kILTableSize; ++i) {
        EXPECT_EQ(kILOpcodeTable[i].opcode, i);
    }
    EXPECT_EQ(ilFindOpcode(IL_OP_ENDMAIN), &kILOpcodeTable[43]);
    EXPECT_EQ(ilFindOpcode(kILTableSize), nullptr);
}

TEST(ILOpcodeTable, CountsByMaskAndSupportedFlag) {
    ASSERT_EQ(kILOpcodeCount, 241u);
    uint32_t all = 0, newest = 0, doubles = 0, memory = 0, unsupported = 0;
    std::set<std::string> refused, names;
    for (uint32_t i = 0; i < kILOpcodeCount; ++i) {
        const ILOpcodeInfo& r = kILOpcodeTable[i];
        all += r.archMask == 0xF;
        newest += r.archMask == 0xC;
        doubles += r.archMask == 0x6;
        memory += r.archMask == 0xE;
        unsupported += r.supported == 0;
        if (r.layoutClass == IL_LAYOUT_REFUSED) refused.insert(r.name);
        names.insert(r.name);
    }
    EXPECT_EQ(all, 194u);
    EXPECT_EQ(newest, 32u);
    EXPECT_EQ(doubles, 13u);
    EXPECT_EQ(memory, 2u);
    EXPECT_EQ(unsupported, 61u);
    EXPECT_EQ(names.size(), 241u);
    EXPECT_EQ(refused, (std::set<std::string>{"IL_OP_PRECOMP", "IL_OP_UNKNOWN"}));
    EXPECT_EQ(kILOpcodeTable[IL_OP_DCL_NUM_THREAD_PER_GROUP].archMask, 0xCu);
    EXPECT_EQ(kILOpcodeTable[IL_OP_D_ADD].archMask, 0x6u);
    EXPECT_EQ(kILOpcodeTable[IL_OP_DEQ].archMask, 0x6u);
    EXPECT_EQ(kILOpcodeTable[IL_OP_MEMEXPORT].archMask, 0xEu);
    EXPECT_EQ(kILOpcodeTable[IL_OP_MEMIMPORT].archMask, 0xEu);
    for (ILOpcode op : {IL_OP_CLAMP, IL_OP_KILL, IL_OP_LOOP, IL_OP_TEXLD, IL_OP_SAMPLE_B, IL_OP_EMIT, IL_OP_FETCH4}) {
        EXPECT_EQ(kILOpcodeTable[op].supported, 0) << kILOpcodeTable[op].name;
    }
}

// What the IL reader collects must be what the runtime's scan walks.
TEST(ILOpcodeTable, OperandCountsMatchLayoutClass) {
    struct Shape { int operands; int literals; };
    const Shape shape[16] = {{2, 0}, {3, 0}, {4, 0}, {1, 0}, {0, 0}, {-1, -1}, {0, 1}, {2, 0},
                             {3, 0}, {4, 0}, {0, 1}, {1, 0}, {1, 4}, {0, 1}, {1, 1}, {2, 0}};
    for (uint32_t i = 0; i < kILOpcodeCount; ++i) {
        const ILOpcodeInfo& r = kILOpcodeTable[i];
        ASSERT_LT(r.layoutClass, 16u);
        const Shape s = shape[r.layoutClass];
        if (s.operands < 0) continue;
        EXPECT_EQ(r.dstCount + r.srcCount, s.operands) << r.name;
        EXPECT_EQ(r.literalCount, s.literals) << r.name;
        EXPECT_LE(r.dstCount, 1) << r.name;
    }
    // Literal counts and repeats the compiler relies on.
    EXPECT_EQ(kILOpcodeTable[IL_OP_DEF].literalCount, 4);
    EXPECT_EQ(kILOpcodeTable[IL_DCL_LITERAL].literalCount, 4);
    EXPECT_EQ(kILOpcodeTable[IL_OP_DEFB].literalCount, 1);
    EXPECT_EQ(kILOpcodeTable[IL_OP_CALL].literalCount, 1);
    EXPECT_EQ(kILOpcodeTable[IL_OP_FUNC].literalCount, 1);
    EXPECT_EQ(kILOpcodeTable[IL_DCL_RESOURCE].literalCount, 1);
    EXPECT_EQ(kILOpcodeTable[IL_OP_CASE].literalCount, 1);
    EXPECT_EQ(kILOpcodeTable[IL_OP_DET].repeat[1], 3);
    EXPECT_EQ(kILOpcodeTable[IL_OP_TRANSPOSE].repeat[0], 3);
    EXPECT_EQ(kILOpcodeTable[IL_OP_TRANSPOSE].repeat[1], 3);
    EXPECT_EQ(kILOpcodeTable[IL_INTERNAL_MMUL_4X4].repeat[2], 3);
    EXPECT_EQ(kILOpcodeTable[IL_INTERNAL_MMUL_4X3].repeat[2], 2);
    EXPECT_EQ(kILOpcodeTable[IL_INTERNAL_MMUL_3X2].repeat[2], 1);
    // The nine fetch opcodes take the extra instruction token of bit 29.
    uint32_t fetch = 0;
    for (uint32_t i = 0; i < kILTableSize; ++i) fetch += (kILOpcodeTable[i].flags & IL_FLAG_FETCH_EXTRA_TOKEN) != 0;
    EXPECT_EQ(fetch, 9u);
}

// Groups the compiler names as "first to last" are numbered consecutively, in the order it lists them.
TEST(ILOpcodeTable, NamedRangesAreConsecutive) {
    struct Range { ILOpcode first, last; uint32_t size; };
    const Range ranges[] = {
        {IL_OP_I_NOT, IL_OP_U_MUL_HIGH, 26}, {IL_OP_I_NOT, IL_OP_UTOF, 30}, {IL_OP_AND, IL_OP_RSQ_VEC, 13},
        {IL_OP_D_FREXP, IL_OP_D_DIV, 13},    {IL_OP_DCL_SHARED_TEMP, IL_OP_LDS_READ_CMP_XCHG, 32},
        {IL_OP_LDS_ADD, IL_OP_LDS_XOR, 10},  {IL_OP_LDS_READ_ADD, IL_OP_LDS_READ_CMP_XCHG, 12},
        {IL_INTERNAL_MMUL_4X4, IL_INTERNAL_MMUL_3X2, 5},
    };
    for (const Range& r : ranges) {
        EXPECT_EQ(r.last - r.first + 1, r.size) << kILOpcodeTable[r.first].name;
    }
    // The double-precision order the unified map repeats at entries 250-262.
    const ILOpcode doubles[13] = {IL_OP_D_FREXP, IL_OP_D_ADD, IL_OP_D_MUL, IL_OP_D_2_F, IL_OP_F_2_D,
                                  IL_OP_D_LDEXP, IL_OP_D_FRAC, IL_OP_D_MULADD, IL_OP_DNE, IL_OP_DEQ,
                                  IL_OP_DGE, IL_OP_DLT, IL_OP_D_DIV};
    for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(doubles[i], IL_OP_D_FREXP + i);
    EXPECT_EQ(IL_OP_ITOF, IL_OP_FTOU + 1);
    EXPECT_EQ(IL_OP_UTOF, IL_OP_ITOF + 1);
}

TEST(ILTokens, FieldsReadAndWriteTheirBits) {
    uint32_t t = ILInstrToken::kOpcode.Set(0, IL_OP_IFC);
    t = ILInstrToken::kCompare.Set(t, 5);
    t = ILInstrToken::kSecondModifier.Set(t, 1);
    EXPECT_EQ(t, 0x80050034u);
    EXPECT_EQ(ILInstrToken::kControl.Get(t), 5u);
    const uint32_t op = ILOperandToken::kType.Set(ILOperandToken::kRelative.Set(7, 2), 1);
    EXPECT_EQ(op, (2u << 23) | (1u << 16) | 7u);
    EXPECT_EQ(ILModifierToken::Negate(2).Get(1u << 11), 1u);
    EXPECT_EQ(ILModifierToken::kDivide.Get(3u << 21), 3u);
    const uint8_t bytes[6] = {0xAA, 0x78, 0x56, 0x34, 0x12, 0xBB};
    EXPECT_EQ(ilTokenAt(bytes + 1, 0), 0x12345678u);  // any alignment
}

}  // namespace
