// IL text assembler and disassembler: encodings both ways, and stability over every opcode.
#include "support/il_asm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "il/il_opcode_table.h"
#include "sc/il/il_reader.h"
#include "sc/test_arena_owner.h"

namespace {

// Text can only stand for a program if each row's short name leads back to its own index. Two rows
// sharing a name would make one of them unreachable from text, so duplicates fail here by name.
TEST(ILAsmTest, NamesAreTheTableNamesAndUnique) {
    std::set<std::string> seen;
    for (uint32_t i = 0; i < kILTableSize; ++i) {
        const char* s = ilShortName(i);
        // This has to stop the test, since the next line builds a std::string from s and that must
        // not be done from null.
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(seen.insert(s).second) << s;
        EXPECT_EQ(ilOpcodeByName(s), static_cast<int32_t>(i));
        EXPECT_EQ(ilOpcodeByName(kILOpcodeTable[i].name), static_cast<int32_t>(i));
    }
    EXPECT_STREQ(ilShortName(IL_OP_MOV), "mov");
    EXPECT_STREQ(ilShortName(IL_DCL_CONST_BUFFER), "dcl_const_buffer");
    EXPECT_EQ(ilOpcodeByName("MOV"), static_cast<int32_t>(IL_OP_MOV));
    EXPECT_EQ(ilOpcodeByName("nosuchop"), -1);
    // The table's size is one past its last index, and the expected answer there is null. The
    // reverse lookup reports an unknown name as -1 instead.
    EXPECT_EQ(ilShortName(kILTableSize), nullptr);
}

struct EncodingCase {
    const char* text;           // as the disassembler prints it
    // In `mov r0.x_01, -r1.yxzw[abs]` the destination's modifier word holds two bits per channel,
    // x first: written 1, masked 0, constant zero 2, constant one 3, so 1 + (2 << 4) + (3 << 6) =
    // 0xE1. A source takes four bits per channel, with 8 added for negation: -y, -x, -z, -w give
    // 9, 8, A, B, hence 0xBA89, and abs adds bit 20.
    std::vector<uint32_t> words;
};

// Words by hand from the token layout: opcode | control << 16; operand number | type << 16,
// bit 22 modifier, bits 23-24 relative, bit 25 dimension, bit 26 immediate, bit 31 high number.
const EncodingCase kEncodings[] = {
    {"mov r0, r1", {IL_OP_MOV, 0x40000, 0x40001}},
    {"mov r0.x_01, -r1.yxzw[abs]", {IL_OP_MOV, 0x440000, 0xE1, 0x440001, 0xBA89 | 1u << 20}},
    {"add[ctrl=3 mod=0x5] r2.xyzw[sat x2], c4.x-y01, i7", {IL_OP_ADD | 3u << 16 | 1u << 30, 5, 0x440002, 0x355,
                                                          0x410004, 0x5490, 0x20007}},
    {"mov r0, c2[addr=0x10000 imm=0x9]", {IL_OP_MOV, 0x40000, 0x4810002, 0x10000, 9}},
    {"mov r0, c2[idx=r3.xxxx[imm=0x4]]", {IL_OP_MOV, 0x40000, 0x1010002, 0x4440003, 0, 4}},
    {"mov r0, cb1[hi=0x2 dim=t30:5[extra=0x8]]", {IL_OP_MOV, 0x40000, 0x821F0001, 2, 0x21E0005, 8}},
    {"mov t33:1[extra=0x6], r2", {IL_OP_MOV, 0x2210001, 6, 0x40002}},
    {"def c3, 0x3f800000, 0x40000000, 0x00000000, 0xbf800000",
     {IL_OP_DEF, 0x10003, 0x3f800000, 0x40000000, 0, 0xbf800000}},
    {"dcl_const_buffer[data=0x1:0x2:0x3]", {IL_DCL_CONST_BUFFER | 1u << 31, 3, 1, 2, 3}},
    {"comment[words=0x41:0x42] 0x00000002", {IL_OP_COMMENT, 2, 0x41, 0x42}},
    {"sample[ctrl=1 fetch=0x77] r0, r1", {IL_OP_SAMPLE | 1u << 16 | 1u << 29, 0x77, 0x40000, 0x40001}},
    {"dcl_resource[ctrl=2 bits=0x80000000] 0x00000007", {IL_DCL_RESOURCE | 2u << 16 | 1u << 31, 7}},
};

TEST(ILAsmTest, EncodesAndDecodesBothWays) {
    for (const EncodingCase& c : kEncodings) {
        std::vector<uint32_t> words;
        std::string error;
        ASSERT_TRUE(ilAssemble(c.text, &words, &error)) << c.text << ": " << error;
        EXPECT_EQ(words, c.words) << c.text;
        // Decoding starts from the expected words, not the assembled ones, so matching mistakes in
        // the two directions cannot cancel out. The text therefore has to be spelled exactly as
        // the disassembler prints it.
        EXPECT_EQ(ilDisassembleInstruction(c.words.data(), static_cast<uint32_t>(c.words.size())), c.text);
    }
}

TEST(ILAsmTest, LiteralsAndHeaderForms) {
    // A decimal point or an exponent makes a literal a float: 1.5 becomes 0x3fc00000 and 2e0
    // becomes 0x40000000. Without either it is an integer, so -2 becomes 0xFFFFFFFE.
    EXPECT_EQ(ilAsm("shader compute\ndefb b1, -1\ndef c0, 1.5, 0x10, -2, 2e0\n"),
              (std::vector<uint32_t>{0, 3u << 16, IL_OP_DEFB, 0x1, 0xFFFFFFFFu, IL_OP_DEF, 0x10000, 0x3fc00000, 0x10,
                                     0xFFFFFFFEu, 0x40000000}));
    EXPECT_EQ(ilAsm("header 0x12 0x34\nword 0x1 0x2 ; raw\n"), (std::vector<uint32_t>{0x12, 0x34, 1, 2}));
    EXPECT_EQ(ilDisassemble(ilAsm("header 0x12 0x34\nword 0x1\n")), "header 0x12 0x34\nword 0x1\n");
    EXPECT_EQ(ilDisassemble(ilAsm("shader geometry\nend\n")), "shader geometry\nend\n");
}

TEST(ILAsmTest, RefusesBadText) {
    const char* bad[] = {
        "nosuchop r0", "mov q0, r1", "mov r0.xq, r1", "mov r0, r1.xy", "mov r0, r1[nosuch]", "add[ctrl=99999] r0",
        "dcl_output[mod=0x1] r0", "shader sideways", "mov -r0, r1", "mov r0, r1[", "def c0, 1.2.3",
    };
    for (const char* text : bad) {
        std::vector<uint32_t> words;
        std::string error;
        EXPECT_FALSE(ilAssemble(text, &words, &error)) << text;
        EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << text << ": " << error;
    }
}

// A text line for every row of the table, with the operands and literals the row frames.
std::string LineFor(uint32_t op) {
    const ILOpcodeInfo& info = kILOpcodeTable[op];
    std::string s = ilShortName(op);
    std::vector<std::string> items;
    // Rows with inline data or comment words return early, because their payload is given in the
    // brackets and the operand and modifier lists below do not apply.
    if (info.flags & IL_FLAG_INLINE_DATA) return s + "[data=0x1:0x3f800000]";
    if (info.flags & IL_FLAG_COMMENT) return s + "[words=0xabc] 0x00000001";
    std::string attrs = "ctrl=1";
    if (!(info.flags & (IL_FLAG_NO_INSTR_MODIFIERS | IL_FLAG_ONE_INSTR_MODIFIER))) attrs += " mod=0x10 mod2=0x20";
    if (info.flags & IL_FLAG_ONE_INSTR_MODIFIER) attrs += " mod=0x11";
    if (info.flags & IL_FLAG_FETCH_EXTRA_TOKEN) attrs += " fetch=0x30";
    // This assigns where the lines above append, so any modifiers collected so far are dropped.
    // The control field is 2 to agree with the two literals ensured below.
    if (info.flags & IL_FLAG_CONTROL_LITERAL_COUNT) attrs = "ctrl=2";
    s += "[" + attrs + "]";
    if (info.dstCount) items.push_back("r1.xy_1[sat d4]");
    const char* sources[] = {"-r2.wzyx[abs]", "c3[addr=0x10000]", "r4.x-y01[idx=r5.x dim=t30:2]", "i6[imm=0x7]"};
    // The four source forms are used in turn, so an opcode with three sources gets a negated
    // swizzle, an absolute address and a relative index; a fifth source would start again at the
    // first form.
    for (uint32_t i = 0; i < info.srcCount; ++i) items.push_back(sources[i % 4]);
    uint32_t literals = info.literalCount;
    if ((info.flags & IL_FLAG_CONTROL_LITERAL_COUNT) && literals < 2) literals = 2;
    for (uint32_t i = 0; i < literals; ++i) items.push_back(i ? "0x3f800000" : "0x00000005");
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : " ") + items[i];
    return s;
}

TEST(ILAsmTest, AssembleDisassembleAssembleIsStableForEveryOpcode) {
    std::string program = "shader pixel\n";
    for (uint32_t op = 0; op < kILTableSize; ++op) program += LineFor(op) + "\n";
    const std::vector<uint32_t> first = ilAsm(program);
    const std::string text = ilDisassemble(first);
    const std::vector<uint32_t> second = ilAsm(text);
    // The words are compared, not the input text, because the disassembler may spell an operand
    // differently from LineFor. The second check then shows that its own spelling is a fixed
    // point.
    EXPECT_EQ(second, first);
    EXPECT_EQ(ilDisassemble(second), text);
    // One line per opcode: the disassembler frames every instruction where the assembler put it.
    EXPECT_EQ(static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n')), 1 + kILTableSize);
    // Words that are not framed as an instruction are printed as `word` lines, so one of these
    // would mean that framing had slipped.
    EXPECT_EQ(text.find("\nword "), std::string::npos);
}

// The disassembler's framing and the reader's agree: every instruction the reader delivers starts
// where the disassembler's line does and disassembles to that line.
TEST(ILAsmTest, ReaderFramesLikeTheDisassembler) {
    std::string program = "shader pixel\n";
    for (uint32_t op = 0; op < kILOpcodeCount; ++op) {
        const ILOpcodeInfo& info = kILOpcodeTable[op];
        // Flow opcodes and those the reader rewrites are framed in the reader's own tests.
        if (info.flags & (IL_FLAG_INLINE_DATA | IL_FLAG_COMMENT | IL_FLAG_MATRIX_SHAPE)) continue;
        // An end in the middle would cut the program short, so the single one is appended after
        // the loop.
        if (op == IL_OP_END || op == IL_OP_ENDMAIN || op == IL_OP_DEF || op == IL_OP_DEFB) continue;
        if (scIlOpensConstruct(op) || op == IL_OP_WHILE || op == IL_OP_SWITCH) continue;
        bool flow = false;
        for (uint32_t f : {IL_OP_BREAK, IL_OP_BREAKC, IL_OP_CALL, IL_OP_CALLNZ, IL_OP_CONTINUE, IL_OP_ENDIF,
                           IL_OP_ENDLOOP, IL_OP_RET, IL_OP_CASE, IL_OP_DEFAULT, IL_OP_ENDSWITCH, IL_OP_RET_DYN,
                           IL_OP_BREAK_LOGICALZ, IL_OP_BREAK_LOGICALNZ, IL_OP_CALL_LOGICALZ, IL_OP_CALL_LOGICALNZ,
                           IL_OP_RET_LOGICALZ, IL_OP_RET_LOGICALNZ}) {
            flow |= op == f;
        }
        if (!flow) program += LineFor(op) + "\n";
    }
    program += "end\n";
    const std::vector<uint32_t> words = ilAsm(program);
    const std::string text = ilDisassemble(words);
    TestArenaOwner owner;
    Arena arena(&owner);
    // The reader delivers neither the header nor the closing end, so both are supplied by hand
    // around the collected lines to match the full disassembly.
    std::string seen = "shader pixel\n";
    {
        // The reader works on the arena, and the enclosing braces destroy it before the arena is
        // reset.
        ILReader reader(words.data(), static_cast<uint32_t>(words.size()), &arena, {});
        while (reader.NextToken()) seen += ilDisassembleInstruction(reader.Tokens(), reader.TokenCount()) + "\n";
        // The loop stops on any false return, so the fault code is checked to tell a normal end
        // from a stream the reader gave up on.
        EXPECT_EQ(reader.Fault(), IL_FAULT_NONE);
    }
    EXPECT_EQ(seen + "end\n", text);
    arena.Reset();
}

}  // namespace
