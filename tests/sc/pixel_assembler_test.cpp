// PixelAssemblerGen1 on hand-built, scheduled IR (groups are runs joined by IRF_JOINED, registers
// the definitions' own numbers), checked through the output block's dump. Expected records are
// worked from the block layout and the unit's select codes (fields at zero are not shown).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/emit/pixel_assembler.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "support/ir_test_compiler.h"
#include "support/pixel_block_dump.h"
#include "vertex_ir_fixture.h"

namespace {

constexpr int32_t kInc0 = 25;
constexpr uint32_t kConstantDef = 16;

class Host final : public PixelAsmHost {
public:
    uint32_t InstructionLimit() override { return limit; }
    uint32_t limit = 96;
    uint8_t* AllocOutputBlock(int32_t) override { return block.data(); }
    bool CanCoalesce(IRInst*) override { return false; }
    uint32_t TextureDimension(uint32_t) override { return 2; }
    uint32_t FreeTemporaries() override { return 0; }
    uint32_t StageRecordWord() override { return 0; }
    bool EncodeShortFloat(uint32_t bits, int32_t* code, int32_t* scale) override {
        return shortFloats && shortFloats->EncodeShortFloat(bits, code, scale);
    }
    const PixelTargetGen2* shortFloats = nullptr;
    std::vector<uint8_t> block = std::vector<uint8_t>(kPixelBlockBytes, 0xAB);
};

class PixelAsm : public ::testing::Test {
protected:
    void SetUp() override {
        tc.opcodeTable = scOpcodeTable(OpcodeUnit::Pixel);
        tc.BeginShader(CFG_PIXEL);
        block = tc.NewBlock();
        as = new (tc.IrPassArena()) PixelAssemblerGen1(tc.compiler(), &host);
        as->BeginShader(nullptr, 0, tc.compiler());
    }
    // An interpolated input of (kind, number) into register reg, every channel written.
    IRInst* Input(int32_t kind, int32_t number) {
        IRInst* i = tc.NewInst(OP_IR_LOAD_INTERP);
        i->SetOperandRegNumber(0, number, kind);
        i->ops[0].select = SC_MASK_ALL;
        i->destCount = 1;
        i->SetFlag(kConstantDef);
        return i;
    }
    // An inline literal with the same value in every channel.
    IRInst* Literal(uint32_t bits) {
        IRInst* i = vertex_ir::Reg(tc, RK_ENC, 0);
        for (int32_t c = 0; c < 4; ++c) i->payload[PW_LIT_CHANNELS + 2 * c + 1] = bits;
        return i;
    }
    IRInst* Op(int32_t opcode, int32_t kind, int32_t dst, uint32_t mask, std::initializer_list<vertex_ir::Src> s) {
        return vertex_ir::Op(tc, opcode, kind, dst, mask, s);
    }
    void Group(std::initializer_list<IRInst*> insts) {
        const IRInst* last = *(insts.end() - 1);
        for (IRInst* i : insts) {
            if (i != last) i->SetFlag(IRF_JOINED);
            block->Append(i);
        }
    }
    int32_t Assemble() {
        return tc.UnderRecovery([&] {
            as->AssembleList(&block->insts, false);
            as->FinishProgram();
        });
    }
    std::string Dump() { return kivtest::DumpPixelBlock(host.block.data(), 1); }

    IrTestCompiler tc;
    Block* block = nullptr;
    Host host;
    PixelAssemblerGen1* as = nullptr;
};

// An interpolated colour moved to colour output 0: record 1 the colour input (mode 1), record 2
// MULADD (opcode 0) of slot 0 (colour rgb 0, alpha a 9) with 1.0 (21, 17) and 0.0 (20, 16).
TEST_F(PixelAsm, OneMoveFromAnInterpolatedColour) {
    IRInst* in = Input(kInc0, 0);
    Group({in});
    Group({Op(OP_MOV_V, RK_EC, 0, SC_MASK_ALL, {in})});
    ASSERT_EQ(Assemble(), 0);
    EXPECT_EQ(Dump(),
              "r0 header limit+1=97 last=2 b13=6 w20=1 phases+1=1 lastin=1 alu=1 alu+ph=1\n"
              "r1 input cmode=1\n"
              "r2 alu csrc1=32768 csrc2=32768 comask=7 asrc1=32768 asrc2=32768 aout=1 cargB=21 cargC=20 aargA=9 "
              "aargB=17 aargC=16\n"
              "trailer colours=1\n");
}

// FACE and WP are colour inputs indexed by their number: the facing input in mode 3, or 1 when the
// client's input flag bit 10 asks for it as +-1; the window position in mode 2.
TEST_F(PixelAsm, FacingAndWindowPositionAreColourInputs) {
    for (bool bit10 : {false, true}) {
        SCOPED_TRACE(bit10);
        SetUp();
        uint32_t settings[4] = {bit10 ? SC_SETTINGS_FLAG_BIT10 : 0u, 0, 0, 0};
        CompileRequest request{};
        request.settings = settings;
        tc.clientRequest = &request;
        IRInst* face = Input(30, 1);
        IRInst* wp = Input(38, 2);
        Group({face, wp});
        Group({Op(OP_ADD_V, RK_EC, 0, SC_MASK_ALL, {face, wp})});
        ASSERT_EQ(Assemble(), 0);
        const std::string dump = Dump();
        EXPECT_NE(dump.find(std::string("r1 input cdst=1 cidx=1 cmode=") + (bit10 ? "1" : "3") + "\n"), std::string::npos)
            << dump;
        EXPECT_NE(dump.find("r2 input cdst=2 cidx=2 cmode=2\n"), std::string::npos) << dump;
        tc.clientRequest = nullptr;
    }
}

// SUB is ADD of the negated second source: MULADD of slot 0 a (9) with 1.0 (17) plus slot 1 a
// (10) negated (modifier bit 0). A MIX is read through its source 1 when every channel read comes
// from there; a read of a channel the MIX takes from a literal has no encoding here.
TEST_F(PixelAsm, SubtractsAndMixReads) {
    IRInst* in = Input(kInc0, 0);
    IRInst* c3 = vertex_ir::Reg(tc, RK_C, 3);
    Group({in});
    Group({Op(OP_scalar_SUB, RK_R, 5, SC_MASK_W, {{in, SC_SWIZZLE_WWWW}, {c3, SC_SWIZZLE_WWWW}})});
    ASSERT_EQ(Assemble(), 0);
    EXPECT_NE(Dump().find("r2 alu csrc0=32768 csrc1=32768 csrc2=32768 adst=5 asrc1=32771 asrc2=32768 aw=1 cargA=20 "
                          "cargB=20 cargC=20 aargA=9 aargB=17 aargC=10 amodC=1\n"),
              std::string::npos)
        << Dump();

    for (bool literalChannel : {false, true}) {
        SCOPED_TRACE(literalChannel);
        SetUp();
        IRInst* in2 = Input(kInc0, 0);
        Group({in2});
        IRInst* mix = Op(OP_MIX, RK_MIX, 9, SC_MASK_ALL,
                         {{in2, 0x04020100}, {Literal(0x3F800000), 0x03040404}});
        const uint32_t read = literalChannel ? SC_SWIZZLE_IDENTITY : 0x04020100;
        Group({Op(OP_MOV_V, RK_EC, 0, literalChannel ? SC_MASK_ALL : 0x01000000, {{mix, read}})});
        if (literalChannel) {
            EXPECT_EQ(Assemble(), SC_ERR_COMPARE_UNSUPPORTED);
            continue;
        }
        ASSERT_EQ(Assemble(), 0);
        EXPECT_NE(Dump().find("r2 alu csrc1=32768 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargB=21 "
                              "cargC=20 aargA=16 aargB=16 aargC=16\n"),
                  std::string::npos)
            << Dump();
    }
}

// The second generation: a predicated instruction carries the predicate's channel (bytes 5 and 7,
// from the marked extra source's swizzle) and whether it runs when the predicate is false (bytes 6
// and 8, condition 3); conditions other than 2 and 3 write nothing. SIN takes this generation's
// own opcode 12 on the alpha half, whatever the shared table holds.
TEST_F(PixelAsm, SecondGenerationPredicatesAndOpcodes) {
    struct Row {
        int32_t condition;
        uint32_t swizzle;
        const char* fields;
    };
    const Row rows[] = {
        {3, SC_SWIZZLE_YYYY, "psel0=3 pcond0=1 psel1=3 pcond1=1"},
        {2, SC_SWIZZLE_YYYY, "psel0=3 psel1=3"},
        {2, SC_SWIZZLE_IDENTITY, "psel0=1 psel1=5"},
        {1, SC_SWIZZLE_YYYY, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.condition);
        SetUp();
        auto* as2 = new (tc.IrPassArena()) PixelAssemblerGen2(tc.compiler(), &host);
        as2->BeginShader(nullptr, 0, tc.compiler());
        IRInst* in = Input(kInc0, 0);
        IRInst* pred = vertex_ir::Reg(tc, RK_PRED, 0);
        pred->SetFlag(IRF_MARKED_EXTRA);
        IRInst* sin = Op(OP_SIN, RK_R, 2, SC_MASK_W, {{in, SC_SWIZZLE_WWWW}, {pred, r.swizzle}});
        sin->srcCount = 2;  // the predicate is read past SIN's one source
        sin->predicateCondition = r.condition;
        Group({in});
        Group({sin});
        ASSERT_EQ(tc.UnderRecovery([&] {
            as2->AssembleList(&block->insts, false);
            as2->FinishProgram();
        }), 0);
        const std::string dump = kivtest::DumpPixelBlock(host.block.data(), 2);
        const std::string line = dump.substr(dump.find("r2 alu"));
        EXPECT_NE(line.find("aop=12"), std::string::npos) << dump;
        if (*r.fields) {
            EXPECT_NE(line.find(std::string(" ") + r.fields + " "), std::string::npos) << line;
        } else {
            EXPECT_EQ(line.find("psel"), std::string::npos) << line;
            EXPECT_EQ(line.find("pcond"), std::string::npos) << line;
        }
    }
}

// Second-generation dynamic ifs, visited as the assembly driver visits an if region.
class PixelAsmFlow : public PixelAsm {
protected:
    void SetUp() override {
        PixelAsm::SetUp();
        as2 = new (tc.IrPassArena()) PixelAssemblerGen2(tc.compiler(), &host);
        as2->BeginShader(nullptr, 0, tc.compiler());
    }
    // a > b on r1.x and r2.x.
    IRInst* Greater() {
        IRInst* c = tc.NewInst(OP_IR_CMP2);
        c->SetSourceDef(1, vertex_ir::Reg(tc, RK_R, 1), false, tc.compiler());
        c->SetSourceDef(2, vertex_ir::Reg(tc, RK_R, 2), false, tc.compiler());
        c->SetSwizzle(1, SC_SWIZZLE_XXXX);
        c->SetSwizzle(2, SC_SWIZZLE_XXXX);
        scSetCompareKind(c, 2);
        return c;
    }
    // A then side holding one move of the input into r3.
    Block* Body(IRInst* in) {
        block = tc.NewBlock();
        Group({Op(OP_MOV_V, RK_R, 3, SC_MASK_ALL, {in})});
        return block;
    }
    void Run(std::function<void()> visits) {
        ASSERT_EQ(tc.UnderRecovery([&] {
            visits();
            as2->FinishProgram();
        }), 0);
    }
    std::string Dump2() { return kivtest::DumpPixelBlock(host.block.data(), 2); }
    PixelAssemblerGen2* as2 = nullptr;
};

// On a > b the compare is ADD_V(-a, b): MULADD of r1 (slot 0, x: codes 0) negated, 1.0 (438) and
// r2 (slot 1), compare mode 1, writing no register and setting the predicate (wpred). The jump on
// the predicate (cond 15, b20 2) lands just after the pop record: r6, position 6 - 1 - 1 = 4
// (positions count from the first record after the input record). The program ends on a flow
// record, so an empty ALU record closes it.
TEST_F(PixelAsmFlow, ADynamicIfComparesTheDifference) {
    IRInst* in = Input(kInc0, 0);
    Group({in});
    Block* entry = block;
    Block* then = Body(in);
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(Greater(), 0, then, tc.compiler());
    Run([&] {
        as2->AssembleList(&entry->insts, false);
        as2->VisitIfHeader(h, &h->insts, tc.compiler());
        as2->AssembleList(&then->insts, false);
        as2->VisitIfFooter(h->footer, &h->footer->insts, tc.compiler());
    });
    const std::string d = Dump2();
    EXPECT_NE(d.find("r2 alu csrc0=1 csrc1=2 csrc2=32768 asrc0=32768 asrc1=32768 asrc2=32768 cswzB=438 cargA=128 "
                     "cargB=129 cargC=129 cmodA=1 aswzA=4 aswzB=4 aswzC=4 aargA=128 aargB=128 aargC=128 pcmp=1 wpred=1\n"
                     "r3 flow onpred=1 addr=4 cond=15 b20=2\n"
                     "r4 alu cdst=3 "),
              std::string::npos)
        << d;
    EXPECT_NE(d.find("r5 flow b16=1 nest=1 b20=1\nr6 alu "), std::string::npos) << d;
}

// Two dynamic ifs that end together: with option 90 one pop record (r7) of nesting 2, which both
// jumps pass (to r8, position 8 - 2 = 6); the inner jump pops the outer level too (nest 1, b21 1).
// Without it each if has its own pop.
TEST_F(PixelAsmFlow, NestedIfsEndingTogetherShareOnePop) {
    for (bool merge : {false, true}) {
        SCOPED_TRACE(merge);
        SetUp();
        tc.options.reset();
        if (merge) tc.options.set(90);
        IRInst* in = Input(kInc0, 0);
        Group({in});
        Block* entry = block;
        Block* body = Body(in);
        IfHeaderBlock* inner = IfHeaderBlock::MakeRegion(Greater(), 0, body, tc.compiler());
        IfHeaderBlock* outer = IfHeaderBlock::MakeRegion(Greater(), 0, inner, tc.compiler());
        Run([&] {
            as2->AssembleList(&entry->insts, false);
            as2->VisitIfHeader(outer, &outer->insts, tc.compiler());
            as2->VisitIfHeader(inner, &inner->insts, tc.compiler());
            as2->AssembleList(&body->insts, false);
            as2->VisitIfFooter(inner->footer, &inner->footer->insts, tc.compiler());
            as2->VisitIfFooter(outer->footer, &outer->footer->insts, tc.compiler());
        });
        const std::string d = Dump2();
        // r2/r3 the outer compare and jump, r4/r5 the inner ones, r6 the body. Without merging the
        // pops are r7 and r8: the inner jump lands at r8 (position 6), the outer at r9 (7).
        const std::vector<std::string> parts =
            merge ? std::vector<std::string>{"r3 flow onpred=1 addr=6 cond=15 b20=2\n",
                                             "r5 flow onpred=1 addr=6 cond=15 nest=1 b20=2 b21=1\n",
                                             "r7 flow b16=1 nest=2 b20=1\nr8 alu "}
                  : std::vector<std::string>{"r3 flow onpred=1 addr=7 cond=15 b20=2\n",
                                             "r5 flow onpred=1 addr=6 cond=15 b20=2\n",
                                             "r7 flow b16=1 nest=1 b20=1\nr8 flow b16=1 nest=1 b20=1\nr9 alu "};
        for (const std::string& part : parts) EXPECT_NE(d.find(part), std::string::npos) << part << "\n" << d;
    }
}

// A REP loop on i3 with a BREAK: start (op 3) and end (op 4) records, the BREAK out of a REP loop
// op 6, unconditional (cond 255). The start and the BREAK land after the end record (r6: position
// 6 - 1 - 1 = 4); the end jumps back to the body (position 2 - 1 = 1, the record after the start).
TEST_F(PixelAsmFlow, ARepLoopWithABreak) {
    IRInst* in = Input(kInc0, 0);
    Group({in});
    Block* entry = block;
    auto* loop = scNewBlock<LoopHeaderBlock>(tc.compiler(), 3, nullptr, false);
    loop->repFlag = 1;
    Block* body = Body(in);
    auto* brk = scNewBlock<BreakBlock>(tc.compiler(), loop, loop->postLoopFooter);
    Run([&] {
        as2->AssembleList(&entry->insts, false);
        as2->VisitLoopHeader(loop, &loop->insts, tc.compiler());
        as2->AssembleList(&body->insts, false);
        as2->VisitBreak(brk, &brk->insts, tc.compiler());
        as2->VisitLoopFooter(loop->loopFooter, &loop->loopFooter->insts, tc.compiler());
    });
    const std::string d = Dump2();
    EXPECT_NE(d.find("r2 flow addr=4 op=3 counter=3\nr3 alu cdst=3 "), std::string::npos) << d;
    EXPECT_NE(d.find("r4 flow addr=4 op=6 cond=255\nr5 flow addr=1 op=4 b16=1 cond=255 counter=3\nr6 alu "),
              std::string::npos)
        << d;
}

// Option 90 lets the record before a pop do the pop. A loop around if (a > b) { r3 = in; BREAK }:
// the BREAK (r6, leaving one if level) takes the if's pop (b20 1), so the if jump lands on the
// loop end r7 (position 7 - 2 = 5) and every exit after it (position 6). A loop around
// if (a > b) { r3 = in }: the loop end (r6) takes the pop (b20 1, b21 1, nest 1), the if jump lands
// on it (position 4) with b21 2. Without the option each if has its own pop record.
TEST_F(PixelAsmFlow, PopsMergeIntoABreakOrTheLoopEnd) {
    for (bool withBreak : {true, false}) {
        for (bool merge : {false, true}) {
            SCOPED_TRACE(testing::Message() << "break " << withBreak << " merge " << merge);
            SetUp();
            tc.options.reset();
            if (merge) tc.options.set(90);
            IRInst* in = Input(kInc0, 0);
            Group({in});
            Block* entry = block;
            auto* loop = scNewBlock<LoopHeaderBlock>(tc.compiler(), 3, nullptr, false);
            Block* then = nullptr;
            if (withBreak) {
                then = scNewBlock<BreakBlock>(tc.compiler(), loop, loop->postLoopFooter);
                block = then;
                Group({Op(OP_MOV_V, RK_R, 3, SC_MASK_ALL, {in})});
            } else {
                then = Body(in);
            }
            IfHeaderBlock* h = IfHeaderBlock::MakeRegion(Greater(), 0, then, tc.compiler());
            Run([&] {
                as2->AssembleList(&entry->insts, false);
                as2->VisitLoopHeader(loop, &loop->insts, tc.compiler());
                as2->VisitIfHeader(h, &h->insts, tc.compiler());
                if (withBreak) as2->VisitBreak(then, &then->insts, tc.compiler());
                else as2->AssembleList(&then->insts, false);
                as2->VisitIfFooter(h->footer, &h->footer->insts, tc.compiler());
                as2->VisitLoopFooter(loop->loopFooter, &loop->loopFooter->insts, tc.compiler());
            });
            const std::string d = Dump2();
            std::vector<std::string> parts;
            if (withBreak && merge) {
                parts = {"r2 flow addr=6 op=1 counter=3\n", "r4 flow onpred=1 addr=5 cond=15 b20=2\n",
                         "r6 flow addr=6 op=5 cond=255 nest=1 b20=1 b21=1\nr7 flow addr=1 op=2 b16=1 cond=255 counter=3\nr8 alu "};
            } else if (withBreak) {
                parts = {"r2 flow addr=7 op=1 counter=3\n", "r4 flow onpred=1 addr=6 cond=15 b20=2\n",
                         "r6 flow addr=7 op=5 cond=255 nest=1 b21=1\nr7 flow b16=1 nest=1 b20=1\n"
                         "r8 flow addr=1 op=2 b16=1 cond=255 counter=3\nr9 alu "};
            } else if (merge) {
                parts = {"r2 flow addr=5 op=1 counter=3\n", "r4 flow onpred=1 addr=4 cond=15 b20=2 b21=2\n",
                         "r6 flow addr=1 op=2 b16=1 cond=255 nest=1 b20=1 b21=1 counter=3\nr7 alu "};
            } else {
                parts = {"r2 flow addr=6 op=1 counter=3\n", "r4 flow onpred=1 addr=5 cond=15 b20=2\n",
                         "r6 flow b16=1 nest=1 b20=1\nr7 flow addr=1 op=2 b16=1 cond=255 counter=3\nr8 alu "};
            }
            for (const std::string& part : parts) EXPECT_NE(d.find(part), std::string::npos) << part << "\n" << d;
        }
    }
}

// A write to memory (kind MEM, number 2) is an output. The first generation gives it its number
// and the channels written (x, y, z: 7; w) as for any output; the second writes every channel (7
// and 1) and puts in both index bytes how it is written: 2 for a first payload word of 0, plus 1
// for flag 0x400; it also counts as a colour output in the trailer. y is not written here.
TEST_F(PixelAsmFlow, MemoryOutputs) {
    for (int32_t gen : {1, 2}) {
        for (bool flagged : {false, true}) {
            SCOPED_TRACE(testing::Message() << "generation " << gen << " flag 0x400 " << flagged);
            SetUp();
            IRInst* in = Input(kInc0, 0);
            IRInst* store = Op(OP_MOV_V, RK_MEM, 2, 0x00000100u, {in});  // x, z, w written
            store->payload[0] = 0;
            if (flagged) store->SetFlag(10);
            Group({in});
            Group({store});
            ASSERT_EQ(tc.UnderRecovery([&] {
                PixelAssembler* a = gen == 1 ? static_cast<PixelAssembler*>(as) : as2;
                a->AssembleList(&block->insts, false);
                a->FinishProgram();
            }), 0);
            const std::string d = kivtest::DumpPixelBlock(host.block.data(), gen);
            const std::string fields = gen == 1 ? "comask=5 coidx=2 " : flagged ? "comask=7 coidx=3 " : "comask=7 coidx=2 ";
            const std::string alpha = gen == 1 ? "aout=1 aoidx=2 " : flagged ? "aout=1 aoidx=3 " : "aout=1 aoidx=2 ";
            EXPECT_NE(d.find(fields), std::string::npos) << d;
            EXPECT_NE(d.find(alpha), std::string::npos) << d;
            EXPECT_EQ(d.find("colours=1") != std::string::npos, gen == 2) << d;
        }
    }
}

// A static if on b7 without else: one jump (compare kind 1 is the case not inverted: 0x55 = 85,
// taken when b7 is false) landing just after the region. The program ends there, so an empty ALU
// record gives the jump a record to land on: r4, position 4 - 1 - 1 = 2.
TEST_F(PixelAsmFlow, AStaticIfJumpsPastItsRegion) {
    IRInst* in = Input(kInc0, 0);
    Group({in});
    Block* entry = block;
    IRInst* b7 = vertex_ir::Reg(tc, RK_B, 7);
    IRInst* cmp = tc.NewInst(OP_IR_CMP1S);
    cmp->SetSourceDef(1, b7, false, tc.compiler());
    scSetCompareKind(cmp, 1);
    auto* h = scNewBlock<IfHeaderSBlock>(tc.compiler(), cmp, 0);
    Block* then = Body(in);
    Run([&] {
        as2->AssembleList(&entry->insts, false);
        as2->VisitIfHeaderS(h, &h->insts, tc.compiler());
        as2->AssembleList(&then->insts, false);
        as2->VisitIfFooterS();
    });
    const std::string d = Dump2();
    EXPECT_NE(d.find("r2 flow addr=2 cond=85 bool=7\nr3 alu cdst=3 "), std::string::npos) << d;
    EXPECT_NE(d.find("\nr4 alu "), std::string::npos) << d;
}

// Second-generation texture records: two fetches of one phase, then an ALU instruction, then a
// kill of a computed coordinate. The coordinate swizzle takes two bits per channel (xyzw: 0 | 1 << 2
// | 2 << 4 | 3 << 6 = 228); written x, y, z and w apart; 2D stages mask 12. The phase's first record
// directly follows the inputs, so it gets no start byte; its last record (r3) ends the phase (byte
// 27 and the mark bit). The kill writes the channels its coordinate reads (x, y: 3) and reads them
// in place, with no destination, stage or mask; the program then ends on it: an empty ALU record.
TEST_F(PixelAsmFlow, SecondGenerationTextureRecords) {
    IRInst* t0 = Input(24, 0);
    t0->SetOperandRegNumber(0, 1, 24);
    Group({t0});
    auto fetch = [&](int32_t opcode, int32_t dst, IRInst* coord, uint32_t stage, uint32_t swizzle) {
        IRInst* f = Op(opcode, RK_R, dst, SC_MASK_ALL, {{coord, swizzle}});
        f->payload[PW_RESOURCE_INDEX] = stage;
        return f;
    };
    IRInst* a = fetch(OP_FETCHTEXTUREMAP, 2, t0, 0, SC_SWIZZLE_IDENTITY);
    IRInst* b = fetch(OP_FETCHTEXTUREMAP, 3, t0, 1, SC_SWIZZLE_IDENTITY);
    Group({a});
    Group({b});
    IRInst* sum = Op(OP_ADD_V, RK_R, 6, SC_MASK_ALL, {a, b});
    Group({sum});
    Group({fetch(OP_FETCHTEXTUREMAPKILL, 0, sum, 0, 0x04040100)});
    Run([&] { as2->AssembleList(&block->insts, false); });
    const std::string d = Dump2();
    EXPECT_NE(d.find("r2 texture dst=2 coord=1 swz=228 op=1 written=7 wwritten=1 cmask=12\n"
                     "r3 texture mark=1 dst=3 coord=1 swz=228 stage=1 op=1 phaseend=1 written=7 wwritten=1 cmask=12\n"
                     "r4 alu "),
              std::string::npos)
        << d;
    // The kill opens a phase after an ALU record: byte 11 marks its start.
    EXPECT_NE(d.find("r5 texture mark=1 phase=1 coord=6 swz=228 op=2 phaseend=1 written=3\nr6 alu "), std::string::npos)
        << d;
    // Three texture records, one counted ALU record and no flow record; the closing empty ALU
    // record is in no count.
    EXPECT_NE(d.find("r0 header limit+1=97 last=6 b13=6 after=4 w20=1 phases+1=1 lastin=1 tex=3 alu=1 alu+ph=1\n"),
              std::string::npos)
        << d;
    EXPECT_NE(d.find("trailer stages=2 fetchkill=1"), std::string::npos) << d;
}

// A compare whose output is the predicate (flag 0x80000) on a > b: a kind-4 record with no
// register written; the negate of argument A is toggled in both halves and the mode is 1 (less
// than 0: -a + b < 0 exactly when a > b), in bytes 22 and 34. CMP2 is MULADD: C takes B (r2), B 1.0.
TEST_F(PixelAsmFlow, ACompareSettingThePredicateThroughItsOutput) {
    IRInst* c = Greater();
    c->SetOperandRegNumber(0, 5, RK_R);
    c->ops[0].select = SC_MASK_X;
    c->destCount = 1;
    c->SetFlag(19);  // 0x80000
    Group({c});
    Run([&] { as2->AssembleList(&block->insts, false); });
    const std::string d = Dump2();
    EXPECT_NE(d.find("r2 alu-pred csrc0=1 csrc1=2 csrc2=32768 comask=1 coidx=1 asrc0=32768 asrc1=32768 asrc2=32768 "
                     "aoidx=1 cswzB=438 cargA=128 cargB=129 cargC=129 cmodA=1 aswzA=4 aswzB=4 aswzC=4 aargA=128 "
                     "aargB=128 aargC=128 amodA=1\n"),
              std::string::npos)
        << d;
}

// Another instruction that sets the predicate through its output keeps its register and writes
// the mode of its predicate condition (3, greater or equal: 2) into both output index bytes, with
// the x it writes as colour output mask: r5.x = r1.x + r2.x gives a kind-4 record.
TEST_F(PixelAsmFlow, AnAddSettingThePredicateThroughItsOutput) {
    IRInst* add = Op(OP_ADD_V, RK_R, 5, SC_MASK_X, {vertex_ir::Reg(tc, RK_R, 1), vertex_ir::Reg(tc, RK_R, 2)});
    add->SetSwizzle(1, SC_SWIZZLE_XXXX);
    add->SetSwizzle(2, SC_SWIZZLE_XXXX);
    add->SetFlag(19);  // 0x80000
    add->predicateKind = 3;
    Group({add});
    Run([&] { as2->AssembleList(&block->insts, false); });
    const std::string d = Dump2();
    EXPECT_NE(d.find("r2 alu-pred cdst=5 csrc0=1 csrc1=2 csrc2=32768 cmask=1 comask=1 coidx=2 "), std::string::npos) << d;
    EXPECT_NE(d.find(" aoidx=2 "), std::string::npos) << d;
}

// SCATTER on the second generation: MULADD (0) of its three sources with colour A's z and B's x
// and y reading 1.0 (code 6), C reading 0.0 (4, 4, 4: 292), alpha A and B reading 0.0; the header
// notes the SCATTER (byte 14).
TEST_F(PixelAsmFlow, Scatter) {
    IRInst* in = Input(kInc0, 0);
    IRInst* s = Op(OP_SCATTER, RK_R, 5, SC_MASK_ALL, {in, in, in});
    Group({in});
    Group({s});
    Run([&] { as2->AssembleList(&block->insts, false); });
    const std::string d = Dump2();
    // A: x, y from the slot (0, 1), z 1.0: 0 | 1 << 3 | 6 << 6 = 392; B: 6 | 6 << 3 | 2 << 6 = 182.
    EXPECT_NE(d.find(" cswzA=392 cswzB=182 cswzC=292 "), std::string::npos) << d;
    EXPECT_NE(d.find(" aswzA=4 aswzB=4 "), std::string::npos) << d;
    EXPECT_NE(d.find("r0 header limit+1=97 last=2 b13=6 scatter=1 "), std::string::npos) << d;
}

// A literal the unit holds as a short float (form word 3) takes a slot on the second generation:
// 3.0 (0x40400000: exponent 128, mantissa bits 100) is code 4 at scale 128 - 120 = 8, the slot
// value (8 | 0x400) << 3 | 4 = 8260. r5.xyz = in * 3.0 reads it from colour slot 1 through x.
// Without the form word the literal has no slot and no code of its own: error 14.
TEST_F(PixelAsmFlow, AShortFloatLiteralTakesASlot) {
    for (bool slotForm : {true, false}) {
        SCOPED_TRACE(slotForm);
        SetUp();
        PixelTargetGen2 target{tc.compiler()};
        host.shortFloats = &target;
        IRInst* in = Input(kInc0, 0);
        IRInst* lit = tc.NewInst(OP_IR_LOAD_CONST);
        lit->SetOperandRegNumber(0, lit->id, RK_ENC);
        for (int32_t c = 0; c < 4; ++c) lit->SetLiteralChannel(c, SC_LIT_FLOAT, 0x40400000);
        lit->payload[PW_LIT_KEY] = slotForm ? 3 : 0;
        IRInst* mul = Op(OP_MUL_V, RK_R, 5, 0x01000000u, {in, lit});  // x, y, z written
        mul->SetSwizzle(2, SC_SWIZZLE_XXXX);
        Group({in});
        Group({mul});
        const int32_t error = tc.UnderRecovery([&] {
            as2->AssembleList(&block->insts, false);
            as2->FinishProgram();
        });
        if (!slotForm) {
            EXPECT_EQ(error, 14);
            continue;
        }
        ASSERT_EQ(error, 0);
        const std::string d = Dump2();
        // A reads in (slot 0, xyz: 136), B the literal (slot 1, x x x: 0), C 0.0 (292).
        EXPECT_NE(d.find("r2 alu cdst=5 csrc1=8260 "), std::string::npos) << d;
        EXPECT_NE(d.find(" cswzA=136 cswzC=292 cargA=128 cargB=129 cargC=128 "), std::string::npos) << d;
    }
}

// An instruction of an ANY block carries byte 9 on the second generation; the first has no field.
TEST_F(PixelAsmFlow, AnyBlockInstructionsAreMarked) {
    IRInst* in = Input(kInc0, 0);
    Group({in});
    Block* entry = block;
    block = scNewBlock<AnyBlock>(tc.compiler());
    Block* any = block;
    Group({Op(OP_MOV_V, RK_R, 3, SC_MASK_ALL, {in})});
    Run([&] {
        as2->AssembleList(&entry->insts, false);
        as2->VisitNode(any);
    });
    const std::string d = Dump2();
    EXPECT_NE(d.find("r2 alu any=1 cdst=3 "), std::string::npos) << d;
}

// The first record of a block with flag 0x4000 carries the mark bit on the second generation; the
// records after it do not.
TEST_F(PixelAsmFlow, TheFirstRecordOfAMarkedBlockIsMarked) {
    IRInst* in = Input(kInc0, 0);
    Group({in});
    Block* entry = block;
    Block* body = Body(in);
    Group({Op(OP_MOV_V, RK_R, 4, SC_MASK_ALL, {in})});
    Run([&] {
        as2->AssembleList(&entry->insts, false);
        as2->AssembleList(&body->insts, true);
    });
    const std::string d = Dump2();
    EXPECT_NE(d.find("r2 alu mark=1 cdst=3 "), std::string::npos) << d;
    EXPECT_NE(d.find("r3 alu cdst=4 "), std::string::npos) << d;
}

// Two calls of one subroutine, one before its body and one after: both carry the body's entry
// position (r3: 3 - 1 - 1 = 1); a call record has b16 1, b17 2, b21 2, a return b17 1, b21 1 and
// nesting 1.
TEST_F(PixelAsmFlow, CallsBeforeAndAfterTheBodyReachIt) {
    IRInst* in = Input(kInc0, 0);
    Group({in});
    Block* entry = block;
    auto* subr = scNewBlock<SubrEntryBlock>(tc.compiler(), 1);
    auto* before = scNewBlock<CallBlock>(tc.compiler(), 0, subr);
    auto* after = scNewBlock<CallBlock>(tc.compiler(), 0, subr);
    subr->callers->Push(reinterpret_cast<uintptr_t>(before));
    subr->callers->Push(reinterpret_cast<uintptr_t>(after));
    Block* body = Body(in);
    auto* ret = scNewBlock<SubrExitBlock>(tc.compiler());
    Run([&] {
        as2->AssembleList(&entry->insts, false);
        as2->VisitCallBlock(before, &before->insts, tc.compiler());
        as2->VisitSubrEntry(subr, &subr->insts, tc.compiler());
        as2->AssembleList(&body->insts, false);
        as2->VisitSubrExit(ret, &ret->insts, tc.compiler());
        as2->VisitCallBlock(after, &after->insts, tc.compiler());
    });
    const std::string d = Dump2();
    EXPECT_NE(d.find("r2 flow addr=1 b16=1 b17=2 cond=255 b21=2\nr3 alu cdst=3 "), std::string::npos) << d;
    EXPECT_NE(d.find("r4 flow b17=1 cond=255 nest=1 b21=1\nr5 flow addr=1 b16=1 b17=2 cond=255 b21=2\nr6 alu "),
              std::string::npos)
        << d;
}

// A literal 0.5 takes no slot: colour select 22, alpha 18. A constant register c3 is stored as
// 3 + 0x8000 in the slot that holds it. ADD is MULADD with B moved to C and B := 1.0.
TEST_F(PixelAsm, LiteralsTakeNoSlotAndConstantsAreOffset) {
    IRInst* in = Input(kInc0, 0);
    IRInst* c3 = vertex_ir::Reg(tc, RK_C, 3);
    Group({in});
    IRInst* mul = Op(OP_MUL_V, RK_R, 4, SC_MASK_ALL, {in, Literal(0x3F000000)});
    Group({mul});
    Group({Op(OP_ADD_V, RK_EC, 0, SC_MASK_ALL, {mul, c3})});
    ASSERT_EQ(Assemble(), 0);
    // r2: slot 0 (r0) times 0.5 plus 0.0 into r4, every channel. r3: slot 0 (r4) times 1.0 plus
    // slot 1 (c3: 32771; colour select 4 * 1 + 0, alpha 9 + 1). The header's highest constant is 3.
    EXPECT_EQ(Dump(),
              "r0 header limit+1=97 last=3 b13=6 w20=1 phases+1=1 lastin=1 alu=2 alu+ph=2 hiconst=3\n"
              "r1 input cmode=1\n"
              "r2 alu cdst=4 csrc1=32768 csrc2=32768 cmask=7 adst=4 asrc1=32768 asrc2=32768 aw=1 cargB=22 cargC=20 "
              "aargA=9 aargB=18 aargC=16\n"
              "r3 alu csrc0=4 csrc1=32771 csrc2=32768 comask=7 asrc0=4 asrc1=32771 asrc2=32768 aout=1 cargB=21 cargC=4 "
              "aargA=9 aargB=17 aargC=10\n"
              "trailer colours=1\n");
    EXPECT_EQ(as->HighestConstant(), 3u);
}

// The halves each issue class drives, on r0 (in slot 0 of both banks) into r5. Opcodes from the
// unit's table: DOT3_V 1, DOT4_V 2 (alpha 1), EXP 8 on alpha with colour byte 10 when x, y or z is
// written; a plain vector op on w only drives the alpha half alone.
TEST_F(PixelAsm, IssueClassesChooseTheHalves) {
    struct Row {
        int32_t opcode;
        uint32_t mask;
        const char* record;
        uint32_t swizzle = SC_SWIZZLE_IDENTITY;
    };
    const Row rows[] = {
        // The alpha half is idle: its slots stay empty and its arguments 0.0. Colour C has no source.
        // The colour half writes x alone: y and z of r5 may hold other values.
        {OP_DOT3_V, SC_MASK_X,
         "r2 alu cdst=5 csrc1=32768 csrc2=32768 cmask=1 asrc0=32768 asrc1=32768 asrc2=32768 cargC=20 cop=1 "
         "aargA=16 aargB=16 aargC=16\n"},
        // Written to w from factors read through x, y, z: the colour half computes (colour opcode 1)
        // and writes nothing, the alpha half (opcode 1) takes the product into w and reads no
        // factor of its own (arguments 0.0, code 16).
        {OP_DOT3_V, SC_MASK_W,
         "r2 alu cdst=5 csrc1=32768 csrc2=32768 adst=5 asrc0=32768 asrc1=32768 asrc2=32768 aw=1 cargC=20 cop=1 "
         "aargA=16 aargB=16 aargC=16 aop=1\n",
         0x04020100u},
        {OP_DOT4_V, SC_MASK_ALL,
         "r2 alu cdst=5 csrc1=32768 csrc2=32768 cmask=7 adst=5 asrc1=32768 asrc2=32768 aw=1 cargC=20 cop=2 "
         "aargA=9 aargB=9 aargC=16 aop=1\n"},
        // The colour half reads nothing: its slots stay empty and its arguments 0.0.
        {OP_EXP, SC_MASK_X,
         "r2 alu cdst=5 csrc0=32768 csrc1=32768 csrc2=32768 cmask=1 adst=5 asrc1=32768 asrc2=32768 cargA=20 "
         "cargB=20 cargC=20 cop=10 aargA=9 aargB=16 aargC=16 aop=8\n"},
        {OP_MUL_V, SC_MASK_W,
         "r2 alu csrc0=32768 csrc1=32768 csrc2=32768 adst=5 asrc1=32768 asrc2=32768 aw=1 cargA=20 cargB=20 "
         "cargC=20 aargA=9 aargB=9 aargC=16\n"},
    };
    for (const Row& row : rows) {
        SetUp();
        IRInst* in = Input(kInc0, 0);
        Group({in});
        const bool one = row.opcode == OP_EXP;
        Group({one ? Op(row.opcode, RK_R, 5, row.mask, {{in, SC_SWIZZLE_IDENTITY}})
                   : Op(row.opcode, RK_R, 5, row.mask, {{in, row.swizzle}, {in, row.swizzle}})});
        ASSERT_EQ(Assemble(), 0) << row.opcode;
        const std::string dump = Dump();
        const size_t at = dump.find("r2 ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(dump.substr(at, dump.find('\n', at) + 1 - at), row.record) << row.opcode;
    }
}

// Two fetches back to back form one texture phase; an ALU instruction between fetches starts a
// second. Texture-coordinate input 1 (register 1) feeds stage 0; stage 3 reads r6, which is no
// input, so its coordinate flag is set in the trailer.
TEST_F(PixelAsm, TextureFetchesAndPhases) {
    IRInst* t0 = Input(24, 0);
    t0->SetOperandRegNumber(0, 1, 24);
    Group({t0});
    auto fetch = [&](int32_t dst, IRInst* coord, uint32_t stage) {
        IRInst* f = Op(OP_FETCHTEXTUREMAP, RK_R, dst, SC_MASK_ALL, {coord});
        f->payload[PW_RESOURCE_INDEX] = stage;
        return f;
    };
    IRInst* a = fetch(2, t0, 0);
    Group({a});
    IRInst* b = fetch(3, t0, 1);
    Group({b});
    IRInst* sum = Op(OP_ADD_V, RK_R, 6, SC_MASK_ALL, {a, b});
    Group({sum});
    Group({fetch(7, sum, 3)});
    ASSERT_EQ(Assemble(), 0);
    const uint8_t* h = scPixelRecord(host.block.data(), 0);
    EXPECT_EQ(scPixelGet(h, PixelField::HdrTextureCount), 3u);
    // The phase count counts the phases that follow the first: one, and the header holds it + 1.
    EXPECT_EQ(scPixelGet(h, PixelField::HdrPhasesPlusOne), 2u);
    EXPECT_EQ(scPixelGet(h, PixelField::HdrLastRecord), 5u);
    // Records 2 and 3 the first phase's fetches (opcode 1, 2D coordinates: mask 12), 5 the second's.
    for (uint32_t r : {2u, 3u, 5u}) {
        const uint8_t* rec = scPixelRecord(host.block.data(), r);
        EXPECT_EQ(scPixelGet(rec, PixelField::Kind), uint32_t{PRK_TEXTURE}) << r;
        EXPECT_EQ(scPixelGet(rec, PixelField::TexOpcode), 1u) << r;
        EXPECT_EQ(scPixelGet(rec, PixelField::TexCoordMask), 12u) << r;
    }
    EXPECT_EQ(scPixelGet(scPixelRecord(host.block.data(), 3), PixelField::TexStage), 1u);
    EXPECT_EQ(scPixelGet(scPixelRecord(host.block.data(), 5), PixelField::TexCoord), 6u);
    EXPECT_EQ(scPixelGet(scPixelRecord(host.block.data(), 5), PixelField::TexDst), 7u);
    EXPECT_EQ(scPixelGet(host.block.data(), PixelField::TrlTextureStages), 4u) << "stage 3 + 1";
    EXPECT_EQ(scPixelGet(host.block.data(), PixelField::TrlStageCoords, 0), 0u);
    EXPECT_EQ(scPixelGet(host.block.data(), PixelField::TrlStageCoords, 3), 1u);
}

// An IR_PRESUB_SUB of r0 - r1 read as rgb (colour select 15) and a (alpha select 12 + 3): opcode 1
// on both halves, inputs in slots 0 and 1. The read-slot assignment put input 1 in slot 0, where
// the unit computes slot 1 - slot 0: the source's negate is toggled, unless it has the absolute
// value, whose sign the negate would not change.
TEST_F(PixelAsm, PresubtractInputsInSlotZeroAndOne) {
    IRInst* a = Input(kInc0, 0);
    IRInst* b = Input(24, 1);
    b->SetOperandRegNumber(0, 1, 24);
    Group({a, b});
    IRInst* sub = Op(OP_IR_PRESUB_SUB, RK_R, 9, SC_MASK_ALL, {a, b});
    Group({Op(OP_MOV_V, RK_EC, 0, SC_MASK_ALL, {sub})});
    IRInst* absolute = Op(OP_MOV_V, RK_EC, 1, SC_MASK_ALL, {sub});
    absolute->SetSourceAbs(1, true);
    Group({absolute});
    ASSERT_EQ(Assemble(), 0);
    EXPECT_EQ(Dump(),
              "r0 header limit+1=97 last=3 b13=6 w20=1 phases+1=1 lastin=1 alu=2 alu+ph=2\n"
              "r1 input tdst=1 tnum=1 tmode=1 cmode=1 tflag=1\n"
              "r2 alu csrc1=1 csrc2=32768 comask=7 asrc1=1 asrc2=32768 aout=1 cargA=15 cargB=21 cargC=20 cmodA=1 "
              "cpre=1 aargA=15 aargB=17 aargC=16 amodA=1 apre=1\n"
              "r3 alu csrc1=1 csrc2=32768 comask=7 coidx=1 asrc1=1 asrc2=32768 aout=1 aoidx=1 cargA=15 cargB=21 "
              "cargC=20 cmodA=2 cpre=1 aargA=15 aargB=17 aargC=16 amodA=2 apre=1\n"
              "trailer stages=2 colours=2\n");
}

// Error 4 once the record index passes the limit + 1; error 14 for a literal the unit has no code
// for (2.0 would otherwise read as 0.0).
TEST_F(PixelAsm, WhatTheUnitCannotHoldFails) {
    host.limit = 1;
    SetUp();
    IRInst* in = Input(kInc0, 0);
    Group({in});
    for (int32_t k = 0; k < 3; ++k) Group({Op(OP_MOV_V, RK_R, 2 + k, SC_MASK_ALL, {in})});
    EXPECT_EQ(Assemble(), SC_ERR_EMIT_LIMITS);

    host.limit = 96;
    SetUp();
    IRInst* in2 = Input(kInc0, 0);
    Group({in2});
    Group({Op(OP_MUL_V, RK_EC, 0, SC_MASK_ALL, {in2, Literal(0x40000000)})});
    EXPECT_EQ(Assemble(), SC_ERR_COMPARE_UNSUPPORTED);

}

// A source in a loop-index (LOOP 44, VLI 46) or relatively addressed (TRI 76) register has no
// encoding yet: its own number would name another register.
TEST_F(PixelAsm, IndexedRegisterSourcesFail) {
    for (int32_t kind : {44, 46, 76}) {
        SCOPED_TRACE(kind);
        SetUp();
        Group({Op(OP_MOV_V, RK_R, 2, SC_MASK_ALL, {vertex_ir::Reg(tc, kind, 1)})});
        EXPECT_EQ(Assemble(), SC_ERR_COMPARE_UNSUPPORTED);
    }
}

// The first generation has no flow control: a loop, branch, guarded break or call that reaches the
// assembler ends the compile with error 14 instead of emitting the blocks' code without it.
TEST_F(PixelAsm, FlowControlBlocksFail) {
    Compiler* c = tc.compiler();
    bool isContinue = false;
    const std::pair<const char*, std::function<void()>> visits[] = {
        {"if", [&] { as->VisitIfHeader(block, &block->insts, c); }},
        {"static if", [&] { as->VisitIfHeaderS(block, &block->insts, c); }},
        {"loop", [&] { as->VisitLoopHeader(block, &block->insts, c); }},
        {"break", [&] { as->VisitBreak(block, &block->insts, c); }},
        {"continue", [&] { as->VisitContinue(block, &block->insts, c); }},
        {"guarded break", [&] { as->VisitGuardedJump(block, &block->insts, &isContinue, nullptr, c); }},
        {"call", [&] { as->VisitCallBlock(block, &block->insts, c); }},
    };
    for (const auto& [what, visit] : visits) {
        SCOPED_TRACE(what);
        SetUp();
        EXPECT_EQ(tc.UnderRecovery(visit), SC_ERR_COMPARE_UNSUPPORTED);
    }
}

// A derivative of the previous group's result: that record cannot forward it (byte 52 set). Of a
// texture result, or of a value two groups back, nothing is marked.
TEST_F(PixelAsm, DerivativesOfThePreviousResultBlockForwarding) {
    IRInst* in = Input(kInc0, 0);
    Group({in});
    IRInst* f = Op(OP_FETCHTEXTUREMAP, RK_R, 3, SC_MASK_ALL, {in});
    Group({f});                                                    // record 2
    IRInst* m = Op(OP_MUL_V, RK_R, 2, SC_MASK_ALL, {in, in});
    Group({m});                                                    // record 3
    Group({Op(OP_DSX_V, RK_R, 4, SC_MASK_ALL, {m})});              // record 4
    Group({Op(OP_DSY_V, RK_R, 5, SC_MASK_ALL, {m})});              // record 5: m is two back
    Group({Op(OP_DSX_V, RK_R, 6, SC_MASK_ALL, {f})});              // record 6: a texture result
    ASSERT_EQ(Assemble(), 0);
    for (uint32_t r = 2; r <= 6; ++r)
        EXPECT_EQ(scPixelGet(scPixelRecord(host.block.data(), r), PixelField::AluNoForward), r == 3 ? 1u : 0u) << r;
}

// A marked block that emits no record hands its mark to its successor; one that emits keeps it.
TEST_F(PixelAsm, AnEmptyMarkedBlockPassesItsMarkOn) {
    Block* next = tc.NewBlock();
    Block* after = tc.NewBlock();
    scLinkBlocks(block, next);
    scLinkBlocks(next, after);
    block->flags |= BLK_EMIT_FLAG;
    IRInst* in = Input(kInc0, 0);
    next->Append(Op(OP_MOV_V, RK_EC, 0, SC_MASK_ALL, {in}));
    ASSERT_EQ(tc.UnderRecovery([&] {
        as->VisitNode(block);
        as->VisitNode(next);
    }), 0);
    EXPECT_TRUE(next->flags & BLK_EMIT_FLAG);
    EXPECT_FALSE(after->flags & BLK_EMIT_FLAG) << "the MOV's record was emitted";
}
// Indexed temporaries 0-3 with a literal index: LOAD r5 = x[2] reads temporary 2's register and
// STORE x[1] = r4 writes temporary 1's; the dumps of the two records show only that.
TEST_F(PixelAsmFlow, LiteralIndexedTemporariesBecomeMoves) {
    CFG* cfg = tc.IrCurrentCFG();
    cfg->indexedTempRange[0] = 0;
    cfg->indexedTempRange[1] = 3;
    auto index = [&](uint32_t n) {
        IRInst* l = tc.NewInst(OP_IR_LOAD_CONST);
        l->SetOperandRegNumber(0, l->id, RK_K);
        for (int32_t c = 0; c < 4; ++c) l->SetLiteralChannel(c, SC_LIT_INT, n);
        return l;
    };
    IRInst* load = Op(OP_LOAD, RK_R, 5, SC_MASK_ALL, {});
    load->StoreSourceDef(2, index(2), tc.compiler());
    load->srcCount = 2;
    IRInst* value = vertex_ir::Reg(tc, RK_R, 4);
    IRInst* store = Op(OP_STORE, RK_R, 0, 0x01000000u, {value});  // x, y and z written
    store->StoreSourceDef(2, index(1), tc.compiler());
    store->srcCount = 2;
    Group({load});
    Group({store});
    Run([&] { as2->AssembleList(&block->insts, false); });
    cfg->DefineIndexedTemps();
    const IRInst* t1 = cfg->FindRegDefine(1);
    const IRInst* t2 = cfg->FindRegDefine(2);
    ASSERT_TRUE(t1 && t2);
    EXPECT_EQ(load->Opcode(), OP_MOV_V);
    EXPECT_EQ(load->SourceDef(1), t2);
    EXPECT_EQ(load->Swizzle(1), SC_SWIZZLE_IDENTITY);
    EXPECT_EQ(store->Opcode(), OP_MOV_V);
    EXPECT_EQ(store->SourceDef(1), value);
    EXPECT_EQ(store->DestKind(), RK_R);
    EXPECT_EQ(store->ops[0].number, t1->ops[0].number);
    EXPECT_TRUE(store->TestFlag(IRF_PHYSICAL_DEST));
    EXPECT_EQ(store->Swizzle(1), 0x04020100u);  // w not written: no channel read
    // The test target numbers the temporaries from 0 (no input range before them), so temporary t is
    // register t. r2: a move of register 2 into r5, both halves (identity selects 0, 1, 2 = 136, w =
    // 3; B 6, 6, 6 = 438, C 4, 4, 4 = 292). r3: register 4 into temporary 1's register, x, y, z
    // only, so the alpha half reads nothing (codes 4) and writes nothing.
    const std::string d = Dump2();
    EXPECT_NE(d.find("r2 alu cdst=5 csrc0=2 csrc1=32768 csrc2=32768 cmask=7 adst=5 asrc0=2 asrc1=32768 asrc2=32768 "
                     "aw=1 cswzA=136 cswzB=438 cswzC=292 cargA=128 cargB=128 cargC=128 aswzA=3 aswzB=6 aswzC=4 "),
              std::string::npos)
        << d;
    EXPECT_NE(d.find("r3 alu cdst=1 csrc0=4 csrc1=32768 csrc2=32768 cmask=7 asrc0=32768 asrc1=32768 asrc2=32768 "
                     "cswzA=136 cswzB=438 cswzC=292 cargA=128 cargB=128 cargC=128 aswzA=4 aswzB=4 aswzC=4 "),
              std::string::npos)
        << d;
}

// A computed index would need the index register laid out: the compile ends with error 14.
TEST_F(PixelAsmFlow, ComputedIndexedTemporariesFail) {
    CFG* cfg = tc.IrCurrentCFG();
    cfg->indexedTempRange[0] = 0;
    cfg->indexedTempRange[1] = 3;
    IRInst* load = Op(OP_LOAD, RK_R, 5, SC_MASK_ALL, {});
    load->StoreSourceDef(2, vertex_ir::Reg(tc, RK_R, 3), tc.compiler());
    load->srcCount = 2;
    Group({load});
    EXPECT_EQ(tc.UnderRecovery([&] { as2->AssembleList(&block->insts, false); }), SC_ERR_COMPARE_UNSUPPORTED);
}

}  // namespace
