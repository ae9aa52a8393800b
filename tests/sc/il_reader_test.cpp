// IL reader: what the translator sees for a given IL text, and the faults of malformed streams.
#include "sc/il/il_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sc/test_arena_owner.h"
#include "support/il_asm.h"

namespace {

// The fault belongs beside the text because NextToken() returns false both at a normal END and on
// a malformed stream, so the text alone cannot tell a finished read from a broken one.
struct ReadResult {
    std::string text;  // one disassembled line per delivered instruction
    ILReaderFault fault;
};

// Common base of the plain and the parameterized tests. Each test gets its own arena, and the
// readers are locals of a test or of Read(), so they are gone before TearDown() resets that arena.
class ILReaderTest : public ::testing::Test {
protected:
    // Reads the whole program from a heap block of exactly its size, so that AddressSanitizer sees
    // any read past the stream.
    ReadResult Read(const std::vector<uint32_t>& words, const ILReaderSettings& settings = {}) {
        // An empty program still gets a one-word block, so the reader is handed a real address,
        // while the count passed below stays 0. That lets the empty-stream case test the header
        // length check and not a null pointer.
        std::unique_ptr<uint32_t[]> block(new uint32_t[words.size() ? words.size() : 1]);
        // The copy is skipped for an empty vector, whose data() may be null. The size here is in
        // bytes, whereas the reader's constructor takes a count of words.
        if (!words.empty()) std::memcpy(block.get(), words.data(), words.size() * 4);
        ILReader reader(block.get(), static_cast<uint32_t>(words.size()), &arena_, settings);
        ReadResult r;
        while (reader.NextToken()) r.text += ilDisassembleInstruction(reader.Tokens(), reader.TokenCount()) + "\n";
        // Fetched only after the loop has run dry, because a fault may show up at any later
        // instruction, or not before the end of the stream.
        r.fault = reader.Fault();
        return r;
    }
    // Puts a pixel shader header in front, so the text in the tables starts at the first
    // instruction, which is word 2 of the stream. Callers must supply their own "end"; leaving it
    // out yields IL_FAULT_MISSING_END.
    ReadResult Read(const std::string& text, const ILReaderSettings& settings = {}) {
        return Read(ilAsm("shader pixel\n" + text), settings);
    }
    // Switches on folding alone and leaves the other settings at their defaults, so a test sees
    // the effect of one feature at a time.
    static ILReaderSettings Folding() {
        ILReaderSettings s;
        s.foldConstants = true;
        return s;
    }
    static ILReaderSettings Inlining() {
        ILReaderSettings s;
        s.inlineCalls = true;
        return s;
    }

    // Must be declared before arena_, whose initializer takes its address. Members are destroyed
    // in reverse order, so the owner also outlives the arena.
    TestArenaOwner owner_;
    Arena arena_{&owner_};
    void TearDown() override { arena_.Reset(); }
};

// Expected reader output: the same text form, normalised by the assembler and disassembler.
std::string Norm(const std::string& text) {
    // The round trip gives expected text the spelling that the disassembler prints: "case 1"
    // becomes "case 0x00000001" and "r1.x" becomes "r1.xxxx". Without it, table entries would have
    // to be written in exactly that form.
    const std::string full = ilDisassemble(ilAsm("shader pixel\n" + text));
    // Cuts off the first line, which is the shader header, since the reader delivers no
    // instruction for it.
    return full.substr(full.find('\n') + 1);
}

// Two instructions chosen so that token counts and offsets differ from the simplest form: the mov
// carries a modifier word on both of its operands, and the add has a control field.
TEST_F(ILReaderTest, HeaderAndPlainInstructions) {
    const std::vector<uint32_t> words = ilAsm(
        "header 0x11 0x00020005\n"
        "mov r0.xy__, -r1.yxzw[abs]\n"
        "add[ctrl=3] r2, r0, c4.x\n"
        "end\n");
    std::unique_ptr<uint32_t[]> block(new uint32_t[words.size()]);
    std::memcpy(block.get(), words.data(), words.size() * 4);
    ILReader reader(block.get(), static_cast<uint32_t>(words.size()), &arena_, {});
    EXPECT_EQ(reader.HeaderWord(), 0x11u);
    // The shader type comes from the upper half of the second header word: 0x00020005 gives 2, and
    // the 5 in the lower half has no part in it.
    EXPECT_EQ(reader.ShaderType(), 2u);
    ASSERT_TRUE(reader.NextToken());
    EXPECT_EQ(reader.CurrentOpcode(), IL_OP_MOV);
    // One opcode word, then a register word and a modifier word for the destination, and the same
    // pair for the source: 1 + 2 + 2 = 5. The source therefore starts at token 3, as checked
    // below.
    EXPECT_EQ(reader.TokenCount(), 5u);
    EXPECT_EQ(reader.DestCount(), 1u);
    EXPECT_EQ(reader.SourceCount(), 1u);
    EXPECT_EQ(reader.Source(0), reader.Tokens() + 3);
    // Positions count words from the start of the stream, header included, so the first
    // instruction sits at 2.
    EXPECT_EQ(reader.InstructionPosition(), 2u);
    ASSERT_TRUE(reader.NextToken());
    EXPECT_EQ(ilDisassembleInstruction(reader.Tokens(), reader.TokenCount()), "add[ctrl=3] r2, r0, c4.xxxx");
    // The last END is not delivered as an instruction. It makes NextToken() return false with no
    // fault and raises the finished count to 1.
    EXPECT_FALSE(reader.NextToken());
    EXPECT_EQ(reader.Fault(), IL_FAULT_NONE);
    EXPECT_EQ(reader.FinishedCount(), 1u);
}

// The stream may start at any byte address (image sections are not aligned).
TEST_F(ILReaderTest, ReadsUnalignedStream) {
    const std::vector<uint32_t> words = ilAsm("shader vertex\nmov r0, r1\nend\n");
    // One spare byte in front shifts the whole stream off word alignment. The words are copied in
    // with memcpy because writing through a misaligned uint32_t pointer would be undefined
    // behaviour. The length given to the reader is still in words.
    std::vector<uint8_t> bytes(words.size() * 4 + 1);
    std::memcpy(bytes.data() + 1, words.data(), words.size() * 4);
    ILReader reader(bytes.data() + 1, static_cast<uint32_t>(words.size()), &arena_, {});
    ASSERT_TRUE(reader.NextToken());
    EXPECT_EQ(ilDisassembleInstruction(reader.Tokens(), reader.TokenCount()), "mov r0, r1");
    EXPECT_FALSE(reader.NextToken());
    EXPECT_EQ(reader.Fault(), IL_FAULT_NONE);
}

// One program and the text expected from it. Neither side has a header, and `out` has no "end"
// because the reader does not deliver the final one.
struct FlowCase {
    const char* name;
    const char* in;
    const char* out;  // what the translator sees
    int settings;     // 0 plain, 1 folding, 2 inlining, 3 dropping definitions
};

// With c0 = 1.0 and c1 = 2.0, relational code 5 holds and code 1 does not, so the same ifc keeps
// its then or its else branch, and the ifc, else and endif vanish. In the switch rows the default
// body is delivered after the cases and loses its closing break. A case that falls through gets a
// copy of the next body: case 1 yields r1, r2, break, and case 2 still yields r2, break. A break
// nested in an if inside a switch becomes internal_ret_dyn_sw, while the one that ends the case
// stays a break.
const FlowCase kFlowCases[] = {
    {"IfcFoldedTrueKeepsThen",
     "def c0, 1.0, 0.0, 0.0, 0.0\ndef c1, 2.0, 0.0, 0.0, 0.0\n"
     "ifc[ctrl=5] c0, c1\nmov r0, r1\nelse\nmov r0, r2\nendif\nmov r3, r4\nend\n",
     "def c0, 1.0, 0.0, 0.0, 0.0\ndef c1, 2.0, 0.0, 0.0, 0.0\nmov r0, r1\nmov r3, r4\n", 1},
    {"IfcFoldedFalseKeepsElse",
     "def c0, 1.0, 0.0, 0.0, 0.0\ndef c1, 2.0, 0.0, 0.0, 0.0\n"
     "ifc[ctrl=1] c0, c1\nmov r0, r1\nelse\nmov r0, r2\nendif\nmov r3, r4\nend\n",
     "def c0, 1.0, 0.0, 0.0, 0.0\ndef c1, 2.0, 0.0, 0.0, 0.0\nmov r0, r2\nmov r3, r4\n", 1},
    {"IfcFoldsThroughSourceModifier",  // -c0.y = -3 < c1.x = 2
     "def c0, 1.0, 3.0, 0.0, 0.0\ndef c1, 2.0, 0.0, 0.0, 0.0\n"
     "ifc[ctrl=5] -c0.y, c1\nmov r0, r1\nendif\nend\n",
     "def c0, 1.0, 3.0, 0.0, 0.0\ndef c1, 2.0, 0.0, 0.0, 0.0\nmov r0, r1\n", 1},
    {"IfcNestedInDeadThenIsSkippedWhole",
     "def c0, 1.0, 0.0, 0.0, 0.0\ndef c1, 2.0, 0.0, 0.0, 0.0\n"
     "ifc[ctrl=1] c0, c1\nifc[ctrl=0] r0, r1\nelse\nmov r5, r5\nendif\nelse\nmov r0, r2\nendif\nend\n",
     "def c0, 1.0, 0.0, 0.0, 0.0\ndef c1, 2.0, 0.0, 0.0, 0.0\nmov r0, r2\n", 1},
    {"IfcWithoutFoldingReachesTranslator",
     "def c0, 1.0, 0.0, 0.0, 0.0\ndef c1, 2.0, 0.0, 0.0, 0.0\n"
     "ifc[ctrl=5] c0, c1\nmov r0, r1\nelse\nmov r0, r2\nendif\nend\n",
     "def c0, 1.0, 0.0, 0.0, 0.0\ndef c1, 2.0, 0.0, 0.0, 0.0\n"
     "ifc[ctrl=5] c0, c1\nmov r0, r1\nelse\nmov r0, r2\nendif\n", 0},
    {"IfcOnIndexedConstantIsNotFolded",
     "def c0, 1.0, 0.0, 0.0, 0.0\ndef c1, 2.0, 0.0, 0.0, 0.0\n"
     "ifc[ctrl=5] c0[addr=0x10000], c1\nmov r0, r1\nendif\nend\n",
     "def c0, 1.0, 0.0, 0.0, 0.0\ndef c1, 2.0, 0.0, 0.0, 0.0\n"
     "ifc[ctrl=5] c0[addr=0x10000], c1\nmov r0, r1\nendif\n", 1},
    {"IfnzFoldsOnBooleanDefinition",
     "defb b2, 0\nifnz b2\nmov r0, r1\nelse\nmov r0, r2\nendif\nend\n",
     "defb b2, 0x00000000\nmov r0, r2\n", 1},
    {"DefinitionsDropped", "def c0, 1.0, 0.0, 0.0, 0.0\ndefb b0, 1\nmov r0, r1\nend\n", "mov r0, r1\n", 3},
    {"CommentDroppedWithItsWords", "comment[words=0x41:0x42:0x43]\nmov r0, r1\nend\n", "mov r0, r1\n", 0},
    {"BreakcBecomesIfBreakEndif",
     "loop r0\nbreakc[ctrl=2] r1, r2\nmov r3, r4\nendloop\nend\n",
     "loop r0\nifc[ctrl=2] r1, r2\nbreak\nendif\nmov r3, r4\nendloop\n", 0},
    {"BreakLogicalzBecomesIfLogicalz",
     "while\nbreak_logicalz r1.x\nmov r3, r4\nendloop\nend\n",
     "while\nif_logicalz r1.xxxx\nbreak\nendif\nmov r3, r4\nendloop\n", 0},
    {"CodeAfterBreakDroppedToEndloop",
     "loop r0\nmov r1, r1\nbreak\nmov r2, r2\nifc r1, r2\nmov r5, r5\nelse\nmov r6, r6\nendif\n"
     "loop r1\nmov r7, r7\nendloop\nendloop\nmov r8, r8\nend\n",
     "loop r0\nmov r1, r1\nbreak\nendloop\nmov r8, r8\n", 0},
    {"BreakInsideIfDropsToElse",
     "loop r0\nifc r1, r2\nbreak\nmov r2, r2\nelse\nmov r3, r3\nendif\nendloop\nend\n",
     "loop r0\nifc r1, r2\nbreak\nelse\nmov r3, r3\nendif\nendloop\n", 0},
    {"WhileLoopSkippedWhole",
     "loop r0\nbreak\nwhile\nmov r2, r2\nendloop\nmov r3, r3\nendloop\nmov r4, r4\nend\n",
     "loop r0\nbreak\nendloop\nmov r4, r4\n", 0},
    {"NestedSwitchInSkippedDefault",
     "switch r0\ndefault\nswitch r1\ncase 5\nmov r5, r5\nbreak\nendswitch\nbreak\ncase 1\nmov r1, r1\nbreak\n"
     "endswitch\nend\n",
     "switch r0\ncase 0x00000001\nmov r1, r1\nbreak\ndefault\nswitch r1\ncase 0x00000005\nmov r5, r5\nbreak\n"
     "endswitch\nendswitch\n", 0},
    {"FoldedIfOpenAtBreakOfLastDefault",
     "def c0, 1.0, 0.0, 0.0, 0.0\ndef c1, 2.0, 0.0, 0.0, 0.0\n"
     "switch r0\ncase 1\nbreak\ndefault\nifc[ctrl=5] c0, c1\nbreak\nendif\nendswitch\nend\n",
     "def c0, 1.0, 0.0, 0.0, 0.0\ndef c1, 2.0, 0.0, 0.0, 0.0\nswitch r0\ncase 0x00000001\nbreak\ndefault\n"
     "endswitch\n", 1},
    {"CodeAfterContinueDropped",
     "loop r0\ncontinue\nmov r2, r2\nendloop\nend\n", "loop r0\ncontinue\nendloop\n", 0},
    {"SwitchDefaultFirstDeliveredLast",
     "switch r0\ndefault\nmov r9, r9\nbreak\ncase 1\nmov r1, r1\nbreak\ncase 2\nmov r2, r2\nbreak\nendswitch\n"
     "mov r3, r3\nend\n",
     "switch r0\ncase 0x00000001\nmov r1, r1\nbreak\ncase 0x00000002\nmov r2, r2\nbreak\ndefault\nmov r9, r9\n"
     "endswitch\nmov r3, r3\n", 0},
    {"SwitchFallthroughRepeatsTheNextCase",
     "switch r0\ncase 1\nmov r1, r1\ncase 2\nmov r2, r2\nbreak\nendswitch\nend\n",
     "switch r0\ncase 0x00000001\nmov r1, r1\nmov r2, r2\nbreak\ncase 0x00000002\nmov r2, r2\nbreak\nendswitch\n", 0},
    {"SwitchLastCaseGetsBreak",
     "switch r0\ncase 1\nmov r1, r1\nendswitch\nend\n",
     "switch r0\ncase 0x00000001\nmov r1, r1\nbreak\nendswitch\n", 0},
    {"BreakInsideIfOfSwitchIsInternal",
     "switch r0\ncase 1\nif_logicalnz r1\nbreak\nendif\nbreak\nendswitch\nend\n",
     "switch r0\ncase 0x00000001\nif_logicalnz r1\ninternal_ret_dyn_sw\nendif\nbreak\nendswitch\n", 0},
    {"CallnzBecomesIfnzCallEndif",
     "callnz r1, 3\nmov r0, r0\nendmain\nfunc 3\nmov r5, r5\nret\nend\n",
     "ifnz r1\ncall 0x00000003\nendif\nmov r0, r0\nendmain\nfunc 0x00000003\nmov r5, r5\nret\n", 0},
    {"RetLogicalnzBecomesIfRetDynEndif",
     "ret_logicalnz r1\nmov r0, r0\nendmain\nend\n",
     "if_logicalnz r1\nret_dyn 0x00000000\nendif\nmov r0, r0\nendmain\n", 0},
    {"CallInlined",
     "mov r0, r0\ncall 2\nmov r1, r1\nendmain\nfunc 1\nmov r8, r8\nret\nfunc 2\nmov r9, r9\nret\nend\n",
     "mov r0, r0\nmov r9, r9\nmov r1, r1\n", 2},
    {"ConditionalCallInlined",
     "call_logicalz r3, 1\nmov r1, r1\nendmain\nfunc 1\nmov r8, r8\nret\nend\n",
     "if_logicalz r3\nmov r8, r8\nendif\nmov r1, r1\n", 2},
    {"InlinedDynamicReturnEndsWithEndinlinefunc",
     "call 1\nendmain\nfunc 1\nif_logicalz r1\nret_dyn 0\nmov r4, r4\nendif\nmov r5, r5\nret\nend\n",
     "if_logicalz r1\nret_dyn 0x00000001\nendif\nmov r5, r5\nendinlinefunc 0x00000001\n", 2},
    {"MatrixRenumberedByControlField",
     "mmul[ctrl=2] r0, r1, r4\nend\n", "internal_mmul_3x4[ctrl=2] r0, r1, r4\n", 0},
    {"DeclarationExceptions",
     "dcl_output[bits=0x40000000] r0\nresinfo[mod=0x7] r1, r2\ndcl_num_thread_per_group[ctrl=3] 64, 1, 1\n"
     "sample[fetch=0x1234] r0, r1\nend\n",
     "dcl_output[bits=0x40000000] r0\nresinfo[mod=0x7] r1, r2\ndcl_num_thread_per_group[ctrl=3] 64, 1, 1\n"
     "sample[fetch=0x1234] r0, r1\n", 0},
};

// TEST_P needs a fixture that is both a Test and a WithParamInterface. Deriving from ILReaderTest
// supplies the first and brings Read() and the arena along.
class ILReaderFlowTest : public ILReaderTest, public ::testing::WithParamInterface<FlowCase> {};

// Besides folding and switches, the table covers calls. An inlined body replaces its call, and the
// functions after endmain disappear from the output. If the body returns from within an if, its
// "ret_dyn 0" arrives as "ret_dyn 1" and a matching "endinlinefunc 1" closes the body; a body with
// a single ret at its end needs neither.
TEST_P(ILReaderFlowTest, TranslatorSees) {
    const FlowCase& c = GetParam();
    ILReaderSettings s;
    // The three flags are set from one number, so at most one is on, and 0 turns all three off
    // whatever their defaults are.
    s.foldConstants = c.settings == 1;
    s.inlineCalls = c.settings == 2;
    s.dropDefinitions = c.settings == 3;
    const ReadResult r = Read(c.in, s);
    // Checked apart from the text, because a stream could deliver every expected line and still
    // end in a fault, for instance on a construct left open.
    EXPECT_EQ(r.fault, IL_FAULT_NONE);
    EXPECT_EQ(r.text, Norm(c.out));
}

// The row name becomes part of the test name, so it must be unique within the table and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ILReaderFlowTest, ::testing::ValuesIn(kFlowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The declaration is the one instruction here whose length in the stream differs from the number
// of tokens delivered, so both are checked.
TEST_F(ILReaderTest, ConstBufferWithInlineDataOccupiesFiveWords) {
    const std::vector<uint32_t> words = ilAsm("shader pixel\ndcl_const_buffer[data=1.0:2.0:3.0]\nmov r0, r1\nend\n");
    // Two header words, then five for the declaration (opcode, count and three data words), three
    // for the mov and one for the end.
    ASSERT_EQ(words.size(), 2u + 5u + 3u + 1u);
    std::unique_ptr<uint32_t[]> block(new uint32_t[words.size()]);
    std::memcpy(block.get(), words.data(), words.size() * 4);
    ILReader reader(block.get(), static_cast<uint32_t>(words.size()), &arena_, {});
    ASSERT_TRUE(reader.NextToken());
    EXPECT_EQ(reader.CurrentOpcode(), IL_DCL_CONST_BUFFER);
    // An ASSERT, because the next line reads token 1, which has to exist.
    ASSERT_EQ(reader.TokenCount(), 2u);
    EXPECT_EQ(reader.Tokens()[1], 2u);  // the instruction's word offset: its data stay in the stream
    ASSERT_TRUE(reader.NextToken());
    EXPECT_EQ(reader.CurrentOpcode(), IL_OP_MOV);
    // Though only two tokens were delivered, the reader moved past all five words of the
    // declaration: 2 + 5 = 7. Had it advanced by the token count, the data words would be read as
    // opcodes.
    EXPECT_EQ(reader.InstructionPosition(), 2u + 5u);
    EXPECT_FALSE(reader.NextToken());
    EXPECT_EQ(reader.Fault(), IL_FAULT_NONE);
}

// A matrix operand names just its first register; the reader supplies the remaining rows as copies
// with rising register numbers, so a consumer need not work them out.
TEST_F(ILReaderTest, RepeatedOperandsAreCopiesWithFollowingRegisters) {
    const std::vector<uint32_t> words = ilAsm("shader pixel\ndet r0, r4.yxzw\nmmul[ctrl=4] r1, r2, r8\nend\n");
    std::unique_ptr<uint32_t[]> block(new uint32_t[words.size()]);
    std::memcpy(block.get(), words.data(), words.size() * 4);
    ILReader reader(block.get(), static_cast<uint32_t>(words.size()), &arena_, {});
    ASSERT_TRUE(reader.NextToken());
    ASSERT_EQ(reader.DestCount(), 1u);
    // det takes four rows: the operand r4 itself and three copies, r5 to r7. The loop below
    // depends on this count, hence the ASSERT.
    ASSERT_EQ(reader.SourceCopies(0), 3u);
    EXPECT_EQ(reader.TokenCount(), 4u);  // the copies are kept apart from the instruction's tokens
    // Index 0 is the operand as written and 1 to 3 are the copies, so k runs up to and including
    // the copy count.
    for (uint32_t k = 0; k <= 3; ++k) {
        EXPECT_EQ(ILOperandToken::kRegister.Get(reader.Source(0, k)[0]), 4u + k) << k;
        EXPECT_EQ(reader.Source(0, k)[1], reader.Source(0)[1]) << k;  // the modifier goes with each copy
    }
    // An index past the last copy yields null and not a neighbouring word, so a caller may walk
    // the copies until null.
    EXPECT_EQ(reader.Source(0, 4), nullptr);
    ASSERT_TRUE(reader.NextToken());
    // Control field 4 selects the 3x2 form under its own opcode. There the first source stays a
    // single register, and the second, r8, gets one copy, r9.
    EXPECT_EQ(reader.CurrentOpcode(), IL_INTERNAL_MMUL_3X2);
    EXPECT_EQ(reader.SourceCopies(0), 0u);
    ASSERT_EQ(reader.SourceCopies(1), 1u);
    EXPECT_EQ(ILOperandToken::kRegister.Get(reader.Source(1, 1)[0]), 9u);
    EXPECT_FALSE(reader.NextToken());
}

// Calls come before the functions they name, so a call can't be judged when it is read. The first
// program repeats call 9 and defines the functions in a different order from the calls; the second
// names function 3 next to a valid call, so one match must not hide the missing one.
TEST_F(ILReaderTest, CallsAreCheckedAgainstEveryDefinition) {
    EXPECT_EQ(Read("call 9\ncall 2\ncall 9\nendmain\nfunc 9\nret\nfunc 2\nret\nend\n").fault, IL_FAULT_NONE);
    EXPECT_EQ(Read("call 9\ncall 3\nendmain\nfunc 9\nret\nfunc 2\nret\nend\n").fault,
              IL_FAULT_UNDEFINED_FUNCTION);
}

// Streams are read in the order they were given, as one sequence. The END between them is
// delivered, with AtStreamEnd() true, so a consumer can tell where one shader stops; the last END
// is not. The second header is skipped like the first.
TEST_F(ILReaderTest, SecondStreamFollowsTheFirst) {
    const std::vector<uint32_t> a = ilAsm("shader vertex\nmov r0, r1\nend\n");
    const std::vector<uint32_t> b = ilAsm("shader pixel\nmov r2, r3\nend\n");
    ILReader reader(a.data(), static_cast<uint32_t>(a.size()), &arena_, {});
    reader.SetStream(b.data(), static_cast<uint32_t>(b.size()));
    std::string seen;
    while (reader.NextToken()) {
        seen += ilDisassembleInstruction(reader.Tokens(), reader.TokenCount()) + (reader.AtStreamEnd() ? " |" : "") + "\n";
    }
    EXPECT_EQ(seen, "mov r0, r1\nend |\nmov r2, r3\n");
    EXPECT_EQ(reader.Fault(), IL_FAULT_NONE);
    EXPECT_EQ(reader.FinishedCount(), 2u);
}

TEST_F(ILReaderTest, FailSinkHearsTheFaultOnce) {
    struct Sink {
        int calls = 0;
        int32_t code = 0;
    } sink;
    ILReaderSettings s;
    // The lambda captures nothing and reaches the sink through the context pointer, so the sink
    // has to live until Read() has returned.
    s.failSink = [](void* ctx, int32_t code) {
        auto* k = static_cast<Sink*>(ctx);
        ++k->calls;
        k->code = code;
    };
    s.failContext = &sink;
    const ReadResult r = Read("mov r0, r1\n", s);
    EXPECT_EQ(r.fault, IL_FAULT_MISSING_END);
    // Exactly one call, so whoever handles the failure need not guard against hearing of it twice.
    EXPECT_EQ(sink.calls, 1);
    // The sink gets the reader's general error code, not the particular ILReaderFault; that detail
    // is available from Fault().
    EXPECT_EQ(sink.code, kILReaderErrorCode);
}

// The setting numbers mean the same as in FlowCase, but only 0 and 2 occur here.
struct FaultCase {
    const char* name;
    const char* in;  // after the header
    ILReaderFault fault;
    int settings;  // 0 plain, 2 inlining
};

// Each row breaks one rule. A count larger than what is left must be caught before its words are
// read: the comment claims 9 words when one follows. Constructs have to close innermost first, so
// an endif while a loop is open is unbalanced even though an if is open further out. Relational
// codes 6 and 7 and matrix shape 5 are out of range. With inlining, a function that returns with a
// loop open is a fault too, since its body would leave the caller's nesting wrong.
const FaultCase kFaultCases[] = {
    {"MissingEnd", "mov r0, r1\n", IL_FAULT_MISSING_END, 0},
    {"InstructionPastStream", "mov r0.xyzw, r1\nword 0x47\n", IL_FAULT_PAST_STREAM, 0},
    {"OperandPastStream", "word 0x3 0x4\n", IL_FAULT_PAST_STREAM, 0},
    {"CommentCountPastStream", "comment 0x00000009\nend\n", IL_FAULT_PAST_STREAM, 0},
    {"ConstBufferCountPastStream", "word 0x80000076 0x7 0x1\nend\n", IL_FAULT_PAST_STREAM, 0},
    {"UnknownOpcode", "word 0x12c\nend\n", IL_FAULT_UNKNOWN_OPCODE, 0},
    {"BreakOutsideConstruct", "break\nend\n", IL_FAULT_STRAY_BREAK, 0},
    {"BreakInFunctionOutsideLoop", "endmain\nfunc 1\nbreak\nret\nend\n", IL_FAULT_STRAY_BREAK, 0},
    {"EndifWithoutIf", "endif\nend\n", IL_FAULT_UNBALANCED, 0},
    {"ElseWithoutIf", "else\nend\n", IL_FAULT_UNBALANCED, 0},
    {"EndloopWithoutLoop", "endloop\nend\n", IL_FAULT_UNBALANCED, 0},
    {"EndswitchWithoutSwitch", "endswitch\nend\n", IL_FAULT_UNBALANCED, 0},
    {"CaseOutsideSwitch", "loop r0\ncase 1\nendloop\nend\n", IL_FAULT_UNBALANCED, 0},
    {"EndifClosesAcrossLoop", "ifc r0, r1\nloop r0\nendif\nendloop\nend\n", IL_FAULT_UNBALANCED, 0},
    {"LoopOpenAtEnd", "loop r0\nmov r0, r0\nend\n", IL_FAULT_UNBALANCED, 0},
    {"IfOpenAtEndmain", "if_logicalz r0\nendmain\nend\n", IL_FAULT_UNBALANCED, 0},
    {"RelationalCodeSix", "ifc[ctrl=6] r0, r1\nendif\nend\n", IL_FAULT_RELATIONAL_CODE, 0},
    {"BreakcRelationalCodeSeven", "loop r0\nbreakc[ctrl=7] r0, r1\nendloop\nend\n", IL_FAULT_RELATIONAL_CODE, 0},
    {"MatrixShapePastTable", "mmul[ctrl=5] r0, r1, r2\nend\n", IL_FAULT_CONTROL_FIELD, 0},
    {"CallOfUndefinedFunction", "call 4\nendmain\nfunc 3\nret\nend\n", IL_FAULT_UNDEFINED_FUNCTION, 0},
    {"InlinedCallOfUndefinedFunction", "call 4\nendmain\nfunc 3\nret\nend\n", IL_FAULT_UNDEFINED_FUNCTION, 2},
    {"InlinedFunctionLeavesLoopOpen", "call 1\nendmain\nfunc 1\nloop r0\nret\nend\n", IL_FAULT_UNBALANCED, 2},
    {"InstructionTooLong", "dcl_num_thread_per_group[ctrl=300]\nend\n", IL_FAULT_TOO_LONG, 0},
};

class ILReaderFaultTest : public ILReaderTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ILReaderFaultTest, EndsWithIlError) {
    const FaultCase& c = GetParam();
    std::vector<uint32_t> words = ilAsm("shader pixel\n" + std::string(c.in));
    // This row's control field announces 300 values. The zero words provide them, so the case
    // reaches the limit on instruction length and is not stopped by the end of the stream.
    if (std::string(c.name) == "InstructionTooLong") words.resize(words.size() + 300, 0);
    ILReaderSettings s;
    s.inlineCalls = c.settings == 2;
    const ReadResult r = Read(words, s);
    // On a mismatch the delivered text is printed, which shows how far the reader got before it
    // stopped.
    EXPECT_EQ(r.fault, c.fault) << r.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ILReaderFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The header is two words long, so streams of one word and of none both fail before any
// instruction is read.
TEST_F(ILReaderTest, ShortHeaderAndEndedReaderYieldNothing) {
    EXPECT_EQ(Read(std::vector<uint32_t>{0}).fault, IL_FAULT_SHORT_HEADER);
    EXPECT_EQ(Read(std::vector<uint32_t>{}).fault, IL_FAULT_SHORT_HEADER);
}

// Nesting is 21 functions deep, below the inlining cap of 32, so the cap can't end this program
// and the read budget has to.
TEST_F(ILReaderTest, InliningThatMultipliesTheProgramHitsTheBudget) {
    // Each function calls the next one twice: 2^20 copies of the innermost body.
    std::string text = "call 0\nendmain\n";
    // Functions 0 to 19 each double the work of the next, giving 2^20 = 1,048,576 copies of
    // function 20's mov from a text of about a hundred lines.
    for (int f = 0; f < 20; ++f) {
        text += "func " + std::to_string(f) + "\ncall " + std::to_string(f + 1) + "\ncall " + std::to_string(f + 1) +
                "\nret\n";
    }
    text += "func 20\nmov r0, r0\nret\nend\n";
    ILReaderSettings s = Inlining();
    // Far below the million copies the program would expand to, so the test ends quickly and the
    // fault is certain.
    s.readBudget = 10000;
    EXPECT_EQ(Read(text, s).fault, IL_FAULT_BUDGET);
}

// Reaching the depth cap is not a fault, unlike running out of budget: the surplus call simply
// yields nothing and reading goes on.
TEST_F(ILReaderTest, InlineDepthIsCapped) {
    // A function that calls itself: calls past depth 32 are dropped.
    const ReadResult r = Read("call 1\nendmain\nfunc 1\nmov r0, r0\ncall 1\nret\nend\n", Inlining());
    EXPECT_EQ(r.fault, IL_FAULT_NONE);
    std::string expected;
    // The call in the main program opens level 1 and each body opens one more, so the mov appears
    // once for each of the 32 levels.
    for (int i = 0; i < 32; ++i) expected += "mov r0, r0\n";
    EXPECT_EQ(r.text, expected);
}

// Exercises the literal lookup directly; the program is just a header and an END, and no
// instruction is read from it.
TEST_F(ILReaderTest, ReadLiteralAppliesModifiers) {
    const std::vector<uint32_t> words = ilAsm("shader pixel\nend\n");
    ILReader reader(words.data(), static_cast<uint32_t>(words.size()), &arena_, Folding());
    const float v[4] = {2.0f, -4.0f, 0.5f, 8.0f};
    uint32_t bits[4];
    // The record takes raw 32-bit words, so the floats are copied bit for bit; a numeric
    // conversion would turn 2.0f into the integer 2.
    std::memcpy(bits, v, sizeof bits);
    reader.AddLiteralRecord(7, bits);
    struct Row {
        uint32_t modifier;
        float x;
    };
    // The low four hex digits of a modifier choose a source for x, y, z and w, with x lowest: 0 to
    // 3 pick a component, 4 and 5 the constants 0 and 1, and adding 8 negates. Higher bits then
    // change the result. Shifts bind tighter than the bitwise or, so 0x3210 | 3u << 21 needs no
    // parentheses; it divides by w, and 2.0 / 8.0 = 0.25.
    const Row rows[] = {
        {0x3210, 2.0f},                 // identity
        {0x3211, -4.0f},                // x selects y
        {0x3214, 0.0f},                 // constant 0
        {0x3215, 1.0f},                 // constant 1
        {0x3218, -2.0f},                // negate x
        {0x3210 | 1u << 16, -1.0f},     // invert: 1 - 2
        {0x3210 | 1u << 17, 1.5f},      // bias
        {0x3210 | 1u << 18, 4.0f},      // times two
        {0x3211 | 1u << 19, -1.0f},     // sign of y
        {0x3211 | 1u << 20, 4.0f},      // abs of y
        {0x3210 | 3u << 21, 0.25f},     // divide by w
    };
    for (const Row& row : rows) {
        float out[4];
        // An ASSERT, because `out` has no initial value and must not be compared if the lookup
        // fails.
        ASSERT_TRUE(reader.ReadLiteral(7, out, &row.modifier)) << std::hex << row.modifier;
        EXPECT_FLOAT_EQ(out[0], row.x) << std::hex << row.modifier;
    }
    float out[4];
    // The first values past the accepted ranges: selector 6 for x and divide code 4. Both make
    // ReadLiteral() return false even though record 7 exists.
    const uint32_t refusedSelect = 0x3216, refusedDivide = 0x3210 | 4u << 21;
    EXPECT_FALSE(reader.ReadLiteral(7, out, &refusedSelect));
    EXPECT_FALSE(reader.ReadLiteral(7, out, &refusedDivide));
    // No record 8 was added, so the lookup fails whatever the modifier.
    EXPECT_FALSE(reader.ReadLiteral(8, out, nullptr));
    reader.AddLabel(3, 1);
    EXPECT_EQ(reader.FindLabel(3), 1);
    // An unknown label gives -1, so callers must test for it before using the result.
    EXPECT_EQ(reader.FindLabel(4), -1);
}

TEST_F(ILReaderTest, ConstructHelpers) {
    EXPECT_TRUE(scIlOpensConstruct(IL_OP_IFC));
    // An extra high bit in the token must not hide the opcode, so callers may pass the raw
    // instruction word. An else counts as opening a construct, whereas while does not, although an
    // endloop closes it.
    EXPECT_TRUE(scIlOpensConstruct(IL_OP_ELSE | 0x40000000u));
    EXPECT_FALSE(scIlOpensConstruct(IL_OP_ENDIF));
    EXPECT_FALSE(scIlOpensConstruct(IL_OP_WHILE));
    const uint32_t t16 = ILOperandToken::kType.Set(7, 16);
    // The register number changes only when the operand has type 16 and the flag is true: 7
    // becomes 15. The two lines below change one condition each and expect the token back
    // untouched.
    EXPECT_EQ(ILOperandToken::kRegister.Get(scAdjustOperandToken(t16, true)), 15u);
    EXPECT_EQ(scAdjustOperandToken(t16, false), t16);
    EXPECT_EQ(scAdjustOperandToken(ILOperandToken::kType.Set(7, 4), true), ILOperandToken::kType.Set(7, 4));
}

// ILInput::Create() takes its size in bytes, unlike the reader, which counts words: the 12 bytes
// of `compute` are recorded as 3 stream words.
TEST_F(ILReaderTest, InputRecordsShaderTypeFlags) {
    const uint32_t compute[3] = {0, 3u << 16, IL_OP_END};
    ILReaderFault fault;
    ILInput* in = ILInput::Create(&arena_, nullptr, compute, sizeof compute, &fault);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->typeFlags, 64u);
    EXPECT_EQ(in->shaderCount, 1u);
    EXPECT_EQ(in->streamWords[0], 3u);
    // The test holds the input it created and gives it back itself; the refused ones below return
    // null, so there is nothing to release.
    in->Release();
    const uint32_t badType[2] = {0, 4u << 16};
    EXPECT_EQ(ILInput::Create(&arena_, nullptr, badType, sizeof badType, &fault), nullptr);
    // Seven bytes is one short of the two-word header, so the size is refused although the data
    // behind it is valid.
    EXPECT_EQ(ILInput::Create(&arena_, nullptr, compute, 7, &fault), nullptr);
    EXPECT_EQ(fault, IL_FAULT_SHORT_HEADER);
}

}  // namespace
