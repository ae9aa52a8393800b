// The opcode check the compile front runs on an IL stream before compiling it.
#include <gtest/gtest.h>

#include <vector>

#include "il/il_opcode_table.h"
#include "il/il_tokens.h"
#include "rt/il_check.h"

namespace {

constexpr uint32_t kMachine2A = 4;  // an architecture with every IL opcode but the oldest-only ones
constexpr uint32_t kMachine1A = 0;

uint32_t Op(uint32_t opcode, uint32_t control = 0) { return ILInstrToken::kControl.Set(opcode, control); }
uint32_t Reg(uint32_t type, uint32_t number = 0) { return ILOperandToken::kType.Set(number, type); }
constexpr uint32_t kTemp = 4;  // a register type outside the constant files

struct Scan {
    uint32_t result;
    const char* message;
};

Scan Check(const std::vector<uint32_t>& body, uint32_t machine = kMachine2A) {
    std::vector<uint32_t> s = {0, 0x00030000};  // header word, version word (compute)
    s.insert(s.end(), body.begin(), body.end());
    const char* message = "untouched";
    const uint32_t r = rtCheckILOpcodes(machine, static_cast<uint32_t>(s.size() * 4), s.data(), &message);
    return Scan{r, message};
}

TEST(ILCheck, AcceptsAPlainStream) {
    const Scan s = Check({Op(IL_OP_ADD), Reg(kTemp, 0), Reg(kTemp, 1), Reg(kTemp, 2), Op(IL_OP_END)});
    EXPECT_EQ(s.result, RT_IL_ACCEPTED);
    EXPECT_STREQ(s.message, "untouched");
}

TEST(ILCheck, ShortStreamsPassUnchecked) {
    const uint32_t junk[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    const char* message = "untouched";
    EXPECT_EQ(rtCheckILOpcodes(kMachine2A, 11, junk, &message), RT_IL_ACCEPTED);
    EXPECT_STREQ(message, "untouched");
    EXPECT_EQ(rtCheckILOpcodes(kMachine2A, 0, nullptr, nullptr), RT_IL_ACCEPTED);
}

TEST(ILCheck, RefusalsAndTheirTexts) {
    struct Case {
        const char* what;
        std::vector<uint32_t> body;
        uint32_t machine;
        uint32_t result;
        const char* message;
    };
    const Case cases[] = {
        {"opcode 241", {Op(241)}, kMachine2A, RT_IL_REFUSED, "Unknown opcode in IL Binary"},
        {"opcode 255", {Op(IL_OP_MOV), Reg(kTemp), Reg(kTemp), Op(255)}, kMachine2A, RT_IL_REFUSED,
         "Unknown opcode in IL Binary"},
        {"double op on the oldest machines", {Op(IL_OP_D_ADD), Reg(kTemp), Reg(kTemp), Reg(kTemp)}, kMachine1A,
         RT_IL_REFUSED, "Unsupported opcode for architecture"},
        {"compute declaration on the oldest machines", {Op(IL_OP_DCL_NUM_THREAD_PER_GROUP, 1), 64}, kMachine1A,
         RT_IL_REFUSED, "Unsupported opcode for architecture"},
        {"unsupported opcode is a warning", {Op(IL_OP_LOOP), Reg(kTemp), Op(IL_OP_END)}, kMachine2A,
         RT_IL_UNSUPPORTED, "Unsupported opcode"},
        {"warning, then a refusal", {Op(IL_OP_KILL), Reg(kTemp), Op(241)}, kMachine2A, RT_IL_REFUSED,
         "Unknown opcode in IL Binary"},
        {"constant-file register", {Op(IL_OP_MOV), Reg(kTemp), Reg(1, 3), Op(IL_OP_END)}, kMachine2A, RT_IL_REFUSED,
         "Fatal Error: Non constant buffer constant detected\n"},
        {"integer constant file inside an index operand",
         {Op(IL_OP_MOV), Reg(kTemp), ILOperandToken::kRelative.Set(Reg(kTemp), 2), Reg(2, 0), Op(IL_OP_END)},
         kMachine2A, RT_IL_REFUSED, "Fatal Error: Non constant buffer constant detected\n"},
        // The constant file is reported after the scan: a later warning does not hide it...
        {"constant file, then a warning", {Op(IL_OP_MOV), Reg(kTemp), Reg(1), Op(IL_OP_LOOP), Reg(kTemp)},
         kMachine2A, RT_IL_REFUSED, "Fatal Error: Non constant buffer constant detected\n"},
        // ...and a later unknown opcode ends the scan first.
        {"constant file, then an unknown opcode", {Op(IL_OP_MOV), Reg(kTemp), Reg(1), Op(250)}, kMachine2A,
         RT_IL_REFUSED, "Unknown opcode in IL Binary"},
        // A refused layout sets no text of its own; both such opcodes are also marked unsupported.
        {"refused layout", {Op(IL_OP_UNKNOWN)}, kMachine2A, RT_IL_REFUSED, "Unsupported opcode"},
        {"refused layout after a warning", {Op(IL_OP_KILL), Reg(kTemp), Op(IL_OP_PRECOMP)}, kMachine2A,
         RT_IL_REFUSED, "Unsupported opcode"},
    };
    for (const Case& c : cases) {
        const Scan s = Check(c.body, c.machine);
        EXPECT_EQ(s.result, c.result) << c.what;
        EXPECT_STREQ(s.message, c.message) << c.what;
    }
}

// Each layout is walked exactly: a 241 placed right after the instruction's tokens must be found,
// and one hidden inside them must not.
TEST(ILCheck, LayoutsSkipExactlyTheirTokens) {
    struct Case {
        const char* what;
        std::vector<uint32_t> instruction;
    };
    const uint32_t mod = ILOperandToken::kModifier.Set(Reg(kTemp), 1);
    const uint32_t addr = ILOperandToken::kRelative.Set(Reg(kTemp), 1);
    const uint32_t imm = ILOperandToken::kImmediate.Set(Reg(kTemp), 1);
    const uint32_t index = ILOperandToken::kRelative.Set(imm, 2);
    const Case cases[] = {
        {"binary", {Op(IL_OP_ADD), Reg(kTemp), Reg(kTemp), Reg(kTemp)}},
        {"operand with modifier and address", {Op(IL_OP_MOV), ILOperandToken::kRelative.Set(mod, 1), 241, 241,
                                               Reg(kTemp)}},
        {"address token", {Op(IL_OP_MOV), addr, 241, Reg(kTemp)}},
        {"nested index operand, outer immediate after it", {Op(IL_OP_MOV), index, mod, 241, 241, Reg(kTemp)}},
        {"one literal", {Op(IL_OP_CALL), 241}},
        {"two literals from the control field", {Op(IL_OP_DCL_NUM_THREAD_PER_GROUP, 3), 64, 241, 241}},
        {"sampling with the extra token", {ILInstrToken::kExtraToken.Set(Op(IL_OP_SAMPLE), 1), 0, Reg(kTemp),
                                           Reg(kTemp)}},
        {"sampling with three sources", {Op(IL_OP_SAMPLE_G), Reg(kTemp), Reg(kTemp), Reg(kTemp), Reg(kTemp)}},
        {"inline constant buffer", {ILInstrToken::kSecondModifier.Set(Op(IL_DCL_CONST_BUFFER), 1), 3, 241, 241, 241}},
        {"declared constant buffer", {Op(IL_DCL_CONST_BUFFER), imm, 241}},
        {"operand and four literals", {Op(IL_OP_DEF), Reg(kTemp), 241, 241, 241, 241}},
        {"comment", {Op(IL_OP_COMMENT), 2, 241, 241}},
        {"operand and literal", {Op(IL_OP_DEFB), Reg(kTemp), 241}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> body = c.instruction;
        body.push_back(Op(IL_OP_END));
        EXPECT_NE(Check(body).result, RT_IL_REFUSED) << c.what;
        body.back() = Op(241);
        EXPECT_EQ(Check(body).result, RT_IL_REFUSED) << c.what;
    }
}

TEST(ILCheck, CountsAreBoundedByTheStream) {
    // A count that points far beyond the stream ends the scan; nothing past the end is read.
    EXPECT_EQ(Check({Op(IL_OP_COMMENT), 0xFFFFFFFF}).result, RT_IL_ACCEPTED);
    EXPECT_EQ(Check({ILInstrToken::kSecondModifier.Set(Op(IL_DCL_CONST_BUFFER), 1), 0x7FFFFFFF}).result,
              RT_IL_ACCEPTED);
    // An instruction whose count token is missing.
    EXPECT_EQ(Check({Op(IL_OP_COMMENT)}).result, RT_IL_ACCEPTED);
}

TEST(ILCheck, OperandLength) {
    const uint32_t mod = 1u << 22, addr = 1u << 23, index = 2u << 23, imm = 1u << 26;
    struct Case {
        std::vector<uint32_t> tokens;
        uint32_t length;
        bool constFile;
    };
    const Case cases[] = {
        {{Reg(kTemp)}, 1, false},
        {{Reg(kTemp) | mod, 0}, 2, false},
        {{Reg(kTemp) | addr, 0}, 2, false},
        {{Reg(kTemp) | mod | addr | imm, 0, 0, 0}, 4, false},
        {{Reg(kTemp) | index | imm, Reg(1) | mod, 0, 0}, 4, true},   // nested operand, then the immediate
        {{Reg(kTemp) | index, Reg(kTemp) | index, Reg(2)}, 3, true},  // two levels
        {{Reg(kTemp) | index | mod}, 1, false},                       // claims more than is left
    };
    for (const Case& c : cases) {
        bool constFile = false;
        EXPECT_EQ(rtILOperandLength(c.tokens.data(), static_cast<uint32_t>(c.tokens.size()), 0, &constFile),
                  c.length);
        EXPECT_EQ(constFile, c.constFile);
    }
    // A long chain of index operands is walked without recursion and stops at the end.
    std::vector<uint32_t> chain(100000, Reg(kTemp) | index);
    EXPECT_EQ(rtILOperandLength(chain.data(), static_cast<uint32_t>(chain.size()), 0, nullptr), chain.size());
    const uint32_t three[3] = {Reg(kTemp), Reg(kTemp) | mod, 0};
    EXPECT_EQ(rtILSkipOperands(three, 3, 0, 2, nullptr), 3u);
    EXPECT_EQ(rtILSkipOperands(three, 3, 0, 5, nullptr), 3u);
}

}  // namespace
