// IL translation of structured control flow, calls and switches, and the macro programs: IL text in,
// the flow graph's dump out, the verifier after each translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "il/il_opcode_table.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/support/grow_array.h"
#include "sc/il/il_macro.h"
#include "sc/il/il_opcode_map.h"
#include "sc/il/il_reader.h"
#include "sc/il/il_translate.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_descriptor.h"
#include "support/il_asm.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

constexpr const char* kNothingMissing = "";  // the translation ran to its end

class IlFlowTest : public ::testing::Test {
protected:
    IlFlowTest() {
        for (uint32_t t = 0; t < 64; ++t) regTypes[t] = {static_cast<int32_t>(t), -1};
        regTypes[0].kind = RK_B;
        regTypes[1].kind = RK_C;
        regTypes[2].kind = RK_I;
        regTypes[4].kind = RK_R;
        regTypes[32].kind = RK_K;
        tc.ownTarget.ilOpcodeMap = kIlOpcodeMapUnified;
        tc.ownTarget.ilRegTypeMap = regTypes;
    }
    struct Result {
        int32_t failCode = 0;
        bool complete = false;
        std::string missing;
        std::string dump;  // every block between ENTRY and EXIT, in list order
    };
    Result Translate(const std::string& body, const char* stage = "compute", uint32_t cfgFlags = CFG_COMPUTE) {
        const std::vector<uint32_t> words = ilAsm(std::string("shader ") + stage + "\n" + body + "end\n");
        stream_.reset(new uint32_t[words.size()]);
        std::memcpy(stream_.get(), words.data(), words.size() * 4);
        cfg = tc.BeginEmptyShader(cfgFlags);
        tc.tempCounter = 0;  // each shader's temporaries count from -1
        cfg->PrepareBuild();
        cfg->localMemoryPerThread = localMemory;
        cfg->threadGroupSize = groupSize;
        Result r;
        ILReaderSettings settings;
        reader_ = new (tc.IrPassArena())
            ILReader(stream_.get(), static_cast<uint32_t>(words.size()), tc.IrPassArena(), settings);
        translator_.reset(new ILTranslator(cfg, reader_));
        if (beforeRun) beforeRun();
        std::vector<uint32_t> second;
        if (!secondStream.empty()) {
            second = ilAsm("shader compute\n" + secondStream + "end\n");
            reader_->SetStream(second.data(), static_cast<uint32_t>(second.size()));
        }
        r.failCode = tc.UnderRecovery([&] { r.complete = translator_->Run(); });
        r.missing = translator_->MissingStep() ? translator_->MissingStep() : "";
        if (r.failCode == 0) {
            for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
                if (b != cfg->entryBlock && b != cfg->exitBlock) r.dump += scDumpBlock(b);
            }
            const std::vector<std::string> faults = scVerifyIR(cfg);
            EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
        }
        return r;
    }
    // One line per block: "id KIND succ=[...] pred=[...]", without instructions.
    static std::string Shape(const std::string& dump) {
        std::string out;
        size_t at = 0;
        while (at < dump.size()) {
            const size_t end = dump.find('\n', at);
            const std::string line = dump.substr(at, end - at);
            if (line.rfind("block ", 0) == 0) out += line.substr(6) + "\n";
            at = end + 1;
        }
        return out;
    }

    IrTestCompiler tc;
    IlRegTypeMapEntry regTypes[64];
    CFG* cfg = nullptr;
    std::function<void()> beforeRun;
    std::string secondStream;
    int32_t localMemory = 0;
    int32_t groupSize = 0;
    ILReader* reader_ = nullptr;
    std::unique_ptr<uint32_t[]> stream_;
    std::unique_ptr<ILTranslator> translator_;
};

// Block numbers follow creation: a region's header makes its then side and footer at once, a loop
// header its LOOP_FOOTER and POST_LOOP_FOOTER; every block is linked after the insertion point.

TEST_F(IlFlowTest, IfElseRegion) {
    // 2 first block; 3 header, 4 then side, 5 footer; 6 else side (linked after 4); 7 after footer.
    const Result r = Translate("if_logicalnz r1\nmov r2, r3\nelse\nmov r4, r5\nendif\nmov r6, r7\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.missing, kNothingMissing);
    EXPECT_EQ(r.dump,
              "block 2 SIMPLE #2 succ=[3] pred=[0]\n"
              "block 3 IF_HEADER #3 succ=[4,6] pred=[2]\n"
              "  7 IR_CMP1D - <- R1.xxxx uses=0 flags=0x19\n"
              "block 4 SIMPLE #4 succ=[5] pred=[3]\n"
              "  14 MOV_V R2.xyzw <- R3.xyzw uses=0 flags=0x1\n"
              "block 6 SIMPLE #6 succ=[5] pred=[3]\n"
              "  17 MOV_V R4.xyzw <- R5.xyzw uses=0 flags=0x1\n"
              "block 5 IF_FOOTER #5 succ=[7] pred=[4,6]\n"
              "block 7 SIMPLE #7 succ=[1] pred=[5]\n"
              "  20 MOV_V R6.xyzw <- R7.xyzw uses=0 flags=0x1\n");
    EXPECT_TRUE(cfg->flags & CFG_KEEP_EXIT_EDGES) << "translation done";
}

TEST_F(IlFlowTest, LogicalConditionsReadTheRegisterTheProgramWrote) {
    // The condition of each region reads IL r9 as the move before it wrote it: one register
    // object, the move's destination.
    for (const char* test : {"if_logicalnz r9\nendif\n", "if_logicalz r9\nendif\n",
                             "while\nbreak_logicalnz r9\nendloop\n"}) {
        const Result r = Translate(std::string("mov r9, r3\n") + test);
        ASSERT_EQ(r.failCode, 0) << test;
        const IRInst* move = nullptr;
        const IRInst* condition = nullptr;
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
            for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
                if (i->Opcode() == OP_MOV_V && !move) move = i;
                if (i->Opcode() == OP_IR_CMP1D) condition = i;
            }
        }
        ASSERT_TRUE(move && condition) << test << r.dump;
        EXPECT_NE(condition->Operand(1).reg, nullptr) << test;
        EXPECT_EQ(condition->Operand(1).reg, move->Operand(0).reg) << test << r.dump;
    }
}

TEST_F(IlFlowTest, LoopWithConditionalBreak) {
    // 3 loop header (4 LOOP_FOOTER, 5 POST_LOOP_FOOTER), 6 body; the BREAKC region: 7 header, 8 then
    // side, 9 footer, 10 BREAK to the post-loop footer, 11 the made else side; 12 after the region;
    // end loop: 4 after 12 and back to 3, 13 from the header to 5, 14 after.
    const Result r = Translate("loop i0\nmov r2, r3\nbreakc[ctrl=2] r1, r2\nmov r4, r5\nendloop\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.missing, kNothingMissing);
    EXPECT_EQ(r.dump,
              "block 2 SIMPLE #2 succ=[3] pred=[0]\n"
              "block 3 LOOP_HEADER #3 succ=[6,13] pred=[2,4]\n"
              "  13 IR_LOOP_START LOOP0.xyzw <- I0.xyzw uses=0 flags=0x18019\n"
              "block 6 SIMPLE #6 succ=[7] pred=[3]\n"
              "  17 MOV_V R1.xyzw <- R2.xyzw uses=0 flags=0x1\n"
              "block 7 IF_HEADER #7 succ=[8,11] pred=[6]\n"
              "  20 IR_CMP2 R0.xyzw <- R3.xxxx, R1.xxxx uses=0 flags=0x19\n"
              "block 8 SIMPLE #8 succ=[10] pred=[7]\n"
              "block 10 BREAK #10 succ=[5] pred=[8]\n"
              "block 11 SIMPLE #11 succ=[9] pred=[7]\n"
              "block 9 IF_FOOTER #9 succ=[12] pred=[11]\n"
              "block 12 SIMPLE #12 succ=[4] pred=[9]\n"
              "  33 MOV_V R4.xyzw <- R5.xyzw uses=0 flags=0x1\n"
              "block 4 LOOP_FOOTER #4 succ=[3] pred=[12]\n"
              "block 13 SIMPLE #13 succ=[5] pred=[3]\n"
              "block 5 POST_LOOP_FOOTER #5 succ=[14] pred=[10,13]\n"
              "block 14 SIMPLE #14 succ=[1] pred=[5]\n");
    const auto* header = static_cast<const LoopHeaderBlock*>(CFG::NextBlock(CFG::NextBlock(cfg->entryBlock)));
    EXPECT_EQ(header->breakCount, 1);
    EXPECT_EQ(header->openIfCount, 0) << "the BREAKC region is closed again";
    // Nesting depth: the header and what follows the loop at 0, the body and its footer at 1.
    EXPECT_EQ(header->regionDepth, 0);
    EXPECT_EQ(header->Successor(0)->regionDepth, 1);
    EXPECT_EQ(header->loopFooter->regionDepth, 1);
    EXPECT_EQ(header->postLoopFooter->regionDepth, 0);
    EXPECT_EQ(header->postLoopFooter->Successor(0)->regionDepth, 0);
}

TEST_F(IlFlowTest, SwitchWithCasesBreaksAndDefault) {
    // Each CASE opens a region; a BREAK directly in the switch opens its else side and counts one
    // pending exit, so the next CASE nests in that else side; ENDSWITCH closes both regions.
    // 2 selector move; 3 case 1 (4 then, 5 footer); 6 its else; 7 case 2 (8 then, 9 footer); 10 its
    // else holding the default clause; 11 after footer 9; 12 after footer 5.
    const Result r = Translate(
        "switch r1\ncase 1\nmov r2, r3\nbreak\ncase 2\nmov r4, r5\nbreak\ndefault\nmov r6, r7\nbreak\n"
        "endswitch\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.missing, kNothingMissing);
    EXPECT_EQ(Shape(r.dump),
              "2 SIMPLE #2 succ=[3] pred=[0]\n"
              "3 IF_HEADER #3 succ=[4,6] pred=[2]\n"
              "4 SIMPLE #4 succ=[5] pred=[3]\n"
              "6 SIMPLE #6 succ=[7] pred=[3]\n"
              "7 IF_HEADER #7 succ=[8,10] pred=[6]\n"
              "8 SIMPLE #8 succ=[9] pred=[7]\n"
              "10 SIMPLE #10 succ=[9] pred=[7]\n"
              "9 IF_FOOTER #9 succ=[11] pred=[8,10]\n"
              "11 SIMPLE #11 succ=[5] pred=[9]\n"
              "5 IF_FOOTER #5 succ=[12] pred=[4,11]\n"
              "12 SIMPLE #12 succ=[1] pred=[5]\n");
    // The selector goes to a new temporary; each case compares it (integer form: code 100 + 1).
    EXPECT_NE(r.dump.find("7 MOV_V R1.xyzw <- R2.xyzw"), std::string::npos) << r.dump;
    const auto* case1 = static_cast<const IfHeaderBlock*>(CFG::NextBlock(CFG::NextBlock(cfg->entryBlock)));
    const auto* case2 = static_cast<const IfHeaderBlock*>(case1->elseSide->Successor(0));
    EXPECT_EQ(case1->condition->payload[PW_COMPARE_KIND], 101u);
    EXPECT_NE(case1->condition->Operand(1).reg, nullptr) << "the condition's registers are bound";
    EXPECT_TRUE(case1->condition->SourceMatchesLiterals(2, SC_MASK_X, std::vector<uint32_t>{1, 1, 1, 1}.data()));
    EXPECT_TRUE(case2->condition->SourceMatchesLiterals(2, SC_MASK_X, std::vector<uint32_t>{2, 2, 2, 2}.data()));
    EXPECT_EQ(case2->extraFlag, 1) << "chained to the case before";
    EXPECT_EQ(case2->extraInst, case1->condition);
    EXPECT_NE(r.dump.find("34 MOV_V R7"), std::string::npos) << "the default clause sits in the last else side";
}

TEST_F(IlFlowTest, CallsShareOneSubroutineEntry) {
    // 3 SUBR_ENTRY made by the first call, linked only by FUNC (after EXIT, the insertion point after
    // ENDMAIN); 4 and 6 the call blocks, 5 and 7 after them; 8 the body, 9 SUBR_EXIT.
    const Result r = Translate("call 3\ncall 3\nendmain\nfunc 3\nmov r1, r2\nret\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.missing, kNothingMissing);
    EXPECT_EQ(Shape(r.dump),
              "2 SIMPLE #2 succ=[4] pred=[0]\n"
              "4 CALL_BLOCK #4 succ=[5] pred=[2]\n"
              "5 SIMPLE #5 succ=[6] pred=[4]\n"
              "6 CALL_BLOCK #6 succ=[7] pred=[5]\n"
              "7 SIMPLE #7 succ=[1] pred=[6]\n"
              "3 SUBR_ENTRY #3 succ=[8] pred=[1]\n"
              "8 SIMPLE #8 succ=[9] pred=[3]\n"
              "9 SUBR_EXIT #9 succ=[] pred=[8]\n");
    ASSERT_EQ(cfg->subroutines->Count(), 1u);
    auto* entry = cfg->subroutines->PtrAt<SubrEntryBlock>(0);
    EXPECT_EQ(entry->key, 3);
    ASSERT_EQ(entry->callers->Count(), 2u);
    for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(entry->callers->PtrAt<CallBlock>(i)->subroutine, entry);
    ASSERT_NE(entry->exit, nullptr);
    EXPECT_EQ(entry->exit->entry, entry);
    // The only edge into EXIT is ENDMAIN's: the subroutine's end gets none.
    EXPECT_EQ(cfg->exitBlock->PredecessorCount(), 1);
}

TEST_F(IlFlowTest, ReturnInTheMainProgramEndsIt) {
    const Result r = Translate("mov r1, r2\nret\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(Shape(r.dump), "2 SIMPLE #2 succ=[1] pred=[0]\n");
}

// ---- every opcode of every map ----

struct MapCase {
    const char* name;
    const IlOpcodeMapEntry* map;
    uint32_t entries;
};
const MapCase kMaps[] = {
    {"vertex", kIlOpcodeMapVertex, IL_MAP_BASE_ENTRIES},
    {"pixel1", kIlOpcodeMapPixel1, IL_MAP_BASE_ENTRIES},
    {"pixel2", kIlOpcodeMapPixel2, IL_MAP_BASE_ENTRIES},
    {"unified", kIlOpcodeMapUnified, IL_MAP_BASE_ENTRIES},
};

// A minimal program around one instruction of the opcode: its operands from the map's counts (r1 the
// destination, r2 up the sources, zero literals), inside the construct the opcode needs.
std::string MinimalProgram(uint32_t op, const IlOpcodeMapEntry& e) {
    std::string name = kILOpcodeTable[op].name;
    std::string line = name;
    // Definitions name the constant file they define.
    const char* first = op == IL_OP_DEF ? "c" : op == IL_OP_DEFB ? "b" : op == IL_DCL_LITERAL ? "l" : "r";
    for (int32_t i = 0; i < e.destCount + e.sourceCount; ++i) {
        line += std::string(i ? ", " : " ") + (i ? "r" : first) + std::to_string(i + 1);
    }
    for (int32_t i = 0; i < e.literalCount; ++i) line += (e.destCount + e.sourceCount + i ? ", 0" : " 0");
    line += "\n";
    switch (op) {
    case IL_OP_ELSE: return "ifnz r1\nelse\nendif\n";
    case IL_OP_ENDIF: return "ifnz r1\nendif\n";
    case IL_OP_IFC: case IL_OP_IFNZ: case IL_OP_IF_LOGICALZ: case IL_OP_IF_LOGICALNZ: return line + "endif\n";
    case IL_OP_LOOP: return "loop i0\nendloop\n";
    case IL_OP_WHILE: return "while\nendloop\n";
    case IL_OP_ENDLOOP: return "loop i0\nendloop\n";
    case IL_OP_BREAK: case IL_OP_BREAKC: case IL_OP_BREAK_LOGICALZ: case IL_OP_BREAK_LOGICALNZ:
    case IL_OP_CONTINUE: case IL_OP_CONTINUEC: case IL_OP_CONTINUE_LOGICALZ: case IL_OP_CONTINUE_LOGICALNZ:
        return "loop i0\n" + line + "endloop\n";
    case IL_OP_SWITCH: case IL_OP_CASE: case IL_OP_DEFAULT: case IL_OP_ENDSWITCH:
        return "switch r1\ncase 0\nbreak\ndefault\nbreak\nendswitch\n";
    case IL_OP_CALL: case IL_OP_FUNC: case IL_OP_RET: return "call 1\nendmain\nfunc 1\nret\n";
    default: return line;
    }
}

bool Swept(int32_t kind) {
    return kind == IL_MAP_CASE || kind == IL_MAP_CASE_B || kind == IL_MAP_DIRECT || kind == IL_MAP_MACRO ||
           kind == IL_MAP_DIRECT_CHANNELS;
}

TEST_F(IlFlowTest, EveryTranslatedOpcodeOfEveryMap) {
    localMemory = 40;  // local memory and a group: the local-memory programs need both
    groupSize = 64;
    // Every step of the translation is part of this build: no opcode stops at a missing one but
    // the local-memory reads, writes and atomics, which no unit encodes.
    const std::vector<std::string> elsewhere = {"the local-memory access"};
    for (const MapCase& mc : kMaps) {
        tc.ownTarget.ilOpcodeMap = mc.map;
        for (uint32_t op = 0; op < kILOpcodeCount; ++op) {
            const IlOpcodeMapEntry& e = mc.map[op];
            if (!Swept(e.kind)) continue;
            // FETCH4 records its resource in the compiler's usage record, which only a real compiler has.
            if (op == IL_OP_FETCH4) continue;
            const std::string program = MinimalProgram(op, e);
            const Result r = Translate(program);
            const std::string what = std::string(mc.name) + " " + kILOpcodeTable[op].name;
            if (r.failCode == kILBadField && e.kind == IL_MAP_MACRO && mc.map != kIlOpcodeMapUnified) {
                // The older maps' refusing programs.
                ASSERT_NE(e.macroProgram, nullptr) << what;
                EXPECT_EQ(e.macroProgram[1], static_cast<uint32_t>(MW_REFUSE)) << what;
                continue;
            }
            if (op == IL_OP_NOISE) {
                EXPECT_EQ(r.failCode, kILBadField) << what;
                continue;
            }
            EXPECT_EQ(r.failCode, 0) << what << "\n" << program;
            if (r.missing == kNothingMissing) {
                if (e.kind == IL_MAP_DIRECT || e.kind == IL_MAP_DIRECT_CHANNELS || e.kind == IL_MAP_MACRO) {
                    EXPECT_FALSE(r.dump.empty()) << what;
                }
                continue;
            }
            bool known = false;
            for (const std::string& m : elsewhere) known |= r.missing == m;
            EXPECT_TRUE(known) << what << ": " << r.missing;
        }
        // The matrix shapes come from IL_OP_MMUL by its control field.
        for (uint32_t shape = 0; shape < 5; ++shape) {
            if (mc.map[IL_INTERNAL_MMUL_4X4 + shape].kind != IL_MAP_MACRO) continue;
            const Result r = Translate("mmul[ctrl=" + std::to_string(shape) + "] r1, r2, r3\n");
            EXPECT_EQ(r.failCode, 0) << mc.name << " shape " << shape;
            EXPECT_EQ(r.missing, kNothingMissing) << mc.name << " shape " << shape;
        }
    }
}

TEST_F(IlFlowTest, FieldsThatNameNoEntryAndRefusals) {
    struct Case {
        const char* program;
        int32_t code;
    };
    const Case cases[] = {
        {"cmp[ctrl=5] r1, r2, r3, r4\n", 0},   // the last relational code
        {"cmp[ctrl=6] r1, r2, r3, r4\n", kILBadField},
        {"cmp[ctrl=7] r1, r2, r3, r4\n", kILBadField},
        {"set[ctrl=6] r1, r2, r3\n", kILBadField},
        {"log[ctrl=3] r1, r2\n", 0},           // control fields 0 to 3 choose a variant
        {"log[ctrl=4] r1, r2\n", kILBadField},
        {"rcp[ctrl=9] r1, r2\n", kILBadField},
        {"cmp[ctrl=1 bits=0x1000000] r1, r2, r3, r4\n", 0},  // compare offset k = 4
        {"cmp[ctrl=1 bits=0x1400000] r1, r2, r3, r4\n", kILBadField},  // k = 5 to 7 name no offset
        {"cmp[ctrl=1 bits=0x1c00000] r1, r2, r3, r4\n", kILBadField},
        {"noise r1, r2\n", kILBadField},
        {"lds_add r1, r2\n", kILBadField},     // no local memory declared
        {"call 1\nendmain\nfunc 1\nmov r1, r2\n", kILBadField},  // a function the stream ends inside
    };
    for (const Case& k : cases) {
        const Result r = Translate(k.program);
        EXPECT_EQ(r.failCode, k.code) << k.program;
    }
    // A refused opcode of the map.
    IlOpcodeMapEntry refusing[IL_MAP_UNIFIED_ENTRIES];
    std::memcpy(refusing, kIlOpcodeMapUnified, sizeof refusing);
    refusing[IL_OP_SUB].kind = IL_MAP_REFUSED;
    tc.ownTarget.ilOpcodeMap = refusing;
    EXPECT_EQ(Translate("sub r1, r2, r3\n").failCode, kILRefusedOpcode);
    // An operation the unit does not support (an integer add on the vertex unit) is refused: skipped,
    // its destination would never be written while the compile reports success. A declaration the
    // unit does not support (the persistent-register declaration) is skipped: nothing is placed.
    tc.ownTarget.ilOpcodeMap = kIlOpcodeMapVertex;
    EXPECT_EQ(Translate("i_add r1, r2, r3\n").failCode, kILRefusedOpcode);
    const Result r = Translate("dcl_persist r1\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.missing, kNothingMissing);
    EXPECT_EQ(r.dump.find("  "), std::string::npos) << "no instruction: " << r.dump;
}

TEST_F(IlFlowTest, CompareOffsetAndSetForms) {
    // CMP with k = 2 (bits 22-24): c0 = s0 + -1.0 in a temporary; code 3 (greater): CNDGT_V d, c0, s1, s2.
    Result r = Translate("cmp[ctrl=3 bits=0x800000] r1, r2, r3, r4\n");
    EXPECT_EQ(r.dump,
              "block 2 SIMPLE #2 succ=[1] pred=[0]\n"
              "  8 ADD_V R1.xyzw <- R2.xyzw, K-1.xxxx uses=0 flags=0x1\n"
              "  7 CNDGT_V R3.xyzw <- R1.xyzw, R4.xyzw, R5.xyzw uses=0 flags=0x1\n");
    // SET code 4 (less or equal): the third form when the target prefers set compares (SETGE_V d,
    // s1, s0), else the second (ADD_V t0, s0, -s1; CNDGT_V d, t0, 0.0, 1.0).
    r = Translate("set[ctrl=4] r1, r2, r3\n");
    // Bound in order of reading: d (r1) R1, s1 (r3) R2, s0 (r2) R3.
    EXPECT_NE(r.dump.find("SETGE_V R1.xyzw <- R2.xyzw, R3.xyzw"), std::string::npos) << r.dump;
}

TEST_F(IlFlowTest, EndOfMainReplacesExportsByPlaceholders) {
    IRInst* exp = nullptr;
    int32_t slot = 38;
    beforeRun = [&] {
        exp = tc.NewInst(OP_EXPORT_V);
        exp->SetOperandRegNumber(0, slot, RK_EC);
        exp->SetOperandRegNumber(1, 5, RK_R);
        cfg->entryBlock->Append(exp);
        cfg->AddFixedRegInstr(exp);
    };
    secondStream = "mov r7, r8\n";  // the export step runs where the main stream ends
    Result r = Translate("mov r5, r6\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_NE(r.dump.find("MOV_V R3.xyzw <- R4.xyzw"), std::string::npos) << r.dump;
    IRInst* placeholder = cfg->exportTable[slot - 32];
    ASSERT_NE(placeholder, nullptr);
    EXPECT_NE(scDumpInst(placeholder).find("MOV_V R5.____ <- R5.xyzw"), std::string::npos) << scDumpInst(placeholder);
    EXPECT_FALSE(exp->IsLive()) << "the export is removed";
    for (uint32_t i = 0; i < cfg->fixedRegInstrs->Count(); ++i) EXPECT_NE(cfg->fixedRegInstrs->PtrAt<IRInst>(i), exp);
    // A slot past the table.
    for (int32_t outside : {31, 32 + CFG::EXPORT_TABLE_SLOTS}) {
        slot = outside;
        EXPECT_EQ(Translate("mov r5, r6\n").failCode, kILBadField) << outside;
    }
}

TEST_F(IlFlowTest, MacroProgramsBuildTheirInstructions) {
    // KILL: the smallest of the four selected channels, negated against 0.0 into the null register.
    Result r = Translate("kill r1.wzyx\n");
    EXPECT_EQ(r.dump,
              "block 2 SIMPLE #2 succ=[1] pred=[0]\n"
              "  7 MIN_V R1.__z_ <- R2.wwww, R2.zzzz uses=0 flags=0x1\n"
              "  8 MIN_V R1.___w <- R2.yyyy, R2.xxxx uses=0 flags=0x1\n"
              "  9 MIN_V R3.___w <- R1.zzzz, R1.wwww uses=0 flags=0x1\n"
              "  10 KILLGT_V KN0.xyzw <- -R3.wwww, K-1.xxxx uses=0 flags=0x11\n");
    struct Case {
        const char* program;
        std::vector<const char*> has;  // substrings of the dump, in order
    };
    const Case cases[] = {
        // The variant by control field: 0 CLAMP, 1 FF, 2 and 3 IEEE, in all four channels.
        {"div r1, r2, r3\n", {"RECIP_CLAMP R1.x___ <- R1.xxxx", "RECIP_CLAMP R1.___w <- R1.wwww", "MUL_V R3"}},
        {"div[ctrl=1] r1, r2, r3\n", {"RECIP_FF R1.x___", "RECIP_FF R1._y__", "RECIP_FF R1.__z_", "RECIP_FF R1.___w"}},
        {"log[ctrl=2] r1, r2\n", {"LOG_IEEE R1.xyzw <- R2.wwww"}},
        // NRM: four channels with opcode token bit 18, three without; MUL_V keeps its form.
        {"nrm[ctrl=1 bits=0x40000] r1, r2\n", {"DOT4_ieee", "RECIPSQRT_FF R3.xyzw <- R3.xxxx", "MUL_V R5"}},
        {"nrm r1, r2\n", {"DOT3_V", "RECIPSQRT_CLAMP"}},
        // An operand after a literal reads the swizzle the program gave before the literal.
        {"i_negate r1, r2.yxwz\n", {"SUBi R1.xyzw <- K-1.xxxx, R2.yxwz"}},
        {"lt r1, r2, r3\n", {"SETGT_DX10 R1.xyzw <- R2.xyzw, R3.xyzw"}},
        {"cmov r1, r2, r3\n", {"CNDE_V R1.xyzw <- R2.xyzw, R1.xyzw, R3.xyzw"}},
        {"crs r1, r2, r3\n", {"MUL_V R5.xyzw <- R1.yzxw, R3.zxyw", "MULADD_V R6.xyz_ <- -R3.yzxw, R1.zxyw, R5.xyzw"}},
        {"sin_vec r1, r2\n", {"CNDE_V R1.xyzw <- R2.xyzw, R2.xyzw, R1.xyzw", "SIN R3.x___ <- R1.xxxx",
                              "SIN R3.___w <- R1.wwww"}},
        // The shifted value is copied first: the destination may be that source, read per channel.
        // The count mask is one literal channel (31), read in all four.
        {"i_shl r1, r2, r3\n", {"ANDi R1.xyzw <- R2.xyzw, K-1.xxxx", "MOV_V R3.xyzw <- R4.xyzw", "LSHL_INT R5.x___ <- R3.xxxx, R1.xxxx"}},
        {"deq r1, r2, r3\n", {"PRED_SETE_64 R1.x___ <- R2.xyzw, R3.xyzw", "NOTi R4.xyzw <- R1.xxxx"}},
    };
    // Registers show their bound numbers, given in the order the placed instructions read them.
    for (const Case& k : cases) {
        r = Translate(k.program);
        EXPECT_EQ(r.failCode, 0) << k.program;
        size_t at = 0;
        for (const char* h : k.has) {
            const size_t found = r.dump.find(h, at);
            EXPECT_NE(found, std::string::npos) << k.program << "wants " << h << " in\n" << r.dump;
            if (found != std::string::npos) at = found;
        }
    }
}

TEST_F(IlFlowTest, ScalarOpcodesKeepTheirHighestChannelAndReplicate) {
    // On units with scalar opcodes a macro destination writing several channels keeps the highest
    // and a replicating move follows: RCP d.xy -> RECIP_CLAMP d.y, then MOV_V d.xy from d.yyyy.
    tc.targetFlags |= TGF_SCALAR_OPCODES;
    const Result r = Translate("rcp r1.xy, r2\n");
    EXPECT_EQ(r.dump,
              "block 2 SIMPLE #2 succ=[1] pred=[0]\n"
              "  7 RECIP_CLAMP R1._y__ <- R2.wwww uses=0 flags=0x1\n"
              "  8 MOV_V R1.xy__ <- R1.yyyy uses=0 flags=0x1\n");
}

TEST_F(IlFlowTest, CodeAfterABreakIsDropped) {
    const Result r = Translate("loop i0\nbreak\nmov r1, r2\nendloop\nmov r3, r4\n");
    EXPECT_EQ(r.failCode, 0);
    // Only the move after the loop is placed; its registers are the first bound.
    EXPECT_EQ(r.dump.find("MOV_V"), r.dump.rfind("MOV_V")) << r.dump;
    EXPECT_NE(r.dump.find("MOV_V R1.xyzw <- R2.xyzw"), std::string::npos) << r.dump;
    EXPECT_GT(r.dump.find("MOV_V"), r.dump.find("POST_LOOP_FOOTER")) << r.dump;
    EXPECT_NE(r.dump.find("BREAK"), std::string::npos) << r.dump;
}

TEST_F(IlFlowTest, SwizzledDerivativeReadsUnswizzledIntoATemporary) {
    // Second-generation pixel DSX: DSX_V d, s0, -1.0 [sw]. With selects .yyxx on s0 the derivative
    // writes the channels those selects read (x, y) of a temporary from s0 as it is, and a move
    // applies .yyxx into d under d's mask.
    tc.ownTarget.ilOpcodeMap = kIlOpcodeMapPixel2;
    // The unit's initialisation makes its derivatives two-source opcodes.
    tc.Descriptors().Get(OP_DSX_V)->SetKind(OPK_BINARY);
    const Result r = Translate("dsx r1.xyz, r2.yyxx\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_NE(r.dump.find("DSX_V R1.xy__ <- R2.xyzw"), std::string::npos) << r.dump;
    EXPECT_NE(r.dump.find("MOV_V R3.xyz_ <- R1.yyxx"), std::string::npos) << r.dump;
}

TEST_F(IlFlowTest, BreakBeforeTheFirstCaseLeavesTheEnclosingRegionAlone) {
    // The switch has no case region yet: the break opens nothing, so the if's own else and endif
    // still find their region.
    const Result r = Translate("if_logicalnz r1\nswitch r2\nbreak\nendswitch\nmov r3, r4\nelse\nmov r5, r6\nendif\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.missing, kNothingMissing);
    const auto* region = static_cast<const IfHeaderBlock*>(CFG::NextBlock(CFG::NextBlock(cfg->entryBlock)));
    ASSERT_TRUE(region->IsIfHeader());
    ASSERT_NE(region->elseSide, nullptr);
    EXPECT_EQ(region->elseSide->CountInstructions(), 1) << r.dump;
}

TEST_F(IlFlowTest, ManyOperandStepsOverflowNoList) {
    // Every source asks for each modifier step that needs its own instruction; the extra
    // instructions of one IL instruction outgrow the lists' inline room.
    const std::string src = ".-x-yzw[abs clamp inv bias x2 sign divz]";
    const Result r = Translate("mad r1, r2" + src + ", r3" + src + ", r4" + src + "\n");
    EXPECT_EQ(r.failCode, 0);
    const size_t lines = static_cast<size_t>(std::count(r.dump.begin(), r.dump.end(), '\n'));
    EXPECT_GT(lines, 18u) << r.dump;
    EXPECT_NE(r.dump.find("MULADD_V R1"), std::string::npos) << r.dump;
}

TEST_F(IlFlowTest, DynamicReturnInsideARegion) {
    // A dynamic return inside a region stays one (outside any the reader makes it a plain return).
    const Result r = Translate("if_logicalnz r1\nret_dyn 5\nendif\nmov r3, r4\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.missing, kNothingMissing);
    ASSERT_EQ(cfg->dynamicExits->Count(), 1u);
    const IRInst* ret = cfg->dynamicExits->PtrAt<IRInst>(0);
    EXPECT_EQ(ret->Opcode(), OP_RET_DYN);
    EXPECT_EQ(ret->payload[0], 5u);
    const auto* region = static_cast<const IfHeaderBlock*>(CFG::NextBlock(CFG::NextBlock(cfg->entryBlock)));
    EXPECT_EQ(ret->block, region->thenSide) << "in the current block";
}

TEST_F(IlFlowTest, InlinedFunctionEndIsABlockOfItsOwn) {
    // The inlined function's end: its own block, keyed by the function, between two plain blocks.
    const Result r = Translate("mov r1, r2\nendinlinefunc 7\nmov r3, r4\n");
    EXPECT_EQ(r.failCode, 0);
    const auto* end = CFG::NextBlock(CFG::NextBlock(cfg->entryBlock))->AsInlineFuncEnd();
    ASSERT_NE(end, nullptr) << r.dump;
    EXPECT_EQ(end->key, 7);
    EXPECT_EQ(Shape(r.dump),
              "2 SIMPLE #2 succ=[3] pred=[0]\n"
              "3 INLINE_FUNC_END #3 succ=[4] pred=[2]\n"
              "4 SIMPLE #4 succ=[1] pred=[3]\n");
}

TEST_F(IlFlowTest, LocalMemoryOfMoreThanOneWavefrontGetsTheExitBarrier) {
    // Local memory written by a group of more than 64 threads: the barrier instruction ends the
    // program in the exit block; a single wavefront needs none.
    localMemory = 4;
    tc.ownTarget.remappedIntConst = 0;  // the barrier's -1 constant in the unit's integer file
    for (const int32_t group : {64, 65}) {
        groupSize = group;
        const Result r = Translate("lds_write_vec r1.x, r2\n");
        EXPECT_EQ(r.failCode, 0) << group;
        if (group == 64) {
            EXPECT_EQ(cfg->barrierInst, nullptr);
            continue;
        }
        ASSERT_NE(cfg->barrierInst, nullptr);
        EXPECT_EQ(cfg->barrierInst->block, cfg->exitBlock);
        EXPECT_EQ(cfg->barrierInst->Opcode(), OP_FENCE);
    }
}

}  // namespace
