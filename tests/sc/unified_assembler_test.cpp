// The unified emitter on hand-built, already scheduled IR: groups are runs joined by IR flag 0x4,
// registers are the destination operands' numbers. Expected words are worked out by hand from the
// field positions (bit layouts in the comments); listings come from the ISA disassembler.
#include "sc/unified_asm_fixture.h"
#include "sc/compiler.h"

#include "sc/cfg/register_groups.h"
#include "sc/target/reg_alloc.h"

namespace {

using namespace unified_asm_test;

// MOV R1.x := R0.x alone in its group. w0: source 0 R0.x (0), source 1 the missing source 248 in
// bits 13-21, last-in-group bit 31: 248 << 13 | 1 << 31 = 0x801F0000. w1: destination R1 (bits
// 21-27), write mask bit 4, MOV 25 in the opcode field (bit 7 on revision B and generation 2,
// bit 8 on revision A): 0x00200C90 and 0x00201910. Read order 0.
TEST_F(UnifiedAsmTest, MoveWordsOnEachVariant) {
    struct Case {
        const IsaFieldTable* table;
        uint32_t w1;
    };
    for (const Case& c : {Case{&ISA_FIELDS_GEN1A, 0x00201910u}, Case{&ISA_FIELDS_GEN1B, 0x00200C90u},
                          Case{&ISA_FIELDS_GEN2, 0x00200C90u}}) {
        Begin(CFG_PIXEL, c.table);
        Block* b = tc.NewBlock();
        Group(b, {Mov(1, SC_MASK_X, Reg(0))});
        AssembleBlock(b);
        ASSERT_EQ(as->AluCount(), 1u);
        EXPECT_EQ(Alu(0)[0], 0x801F0000u);
        EXPECT_EQ(Alu(0)[1], c.w1);
        EXPECT_EQ(Listing(), "cf0 ALU Barrier\n  a0 x: OP2 25 R1.x, R0.x, 0.0 Last\n");
    }
}

// A compute program of one one-word ALU clause: the clause word after layout addresses 256 / 8 =
// 32 (w0 0x20) with ALU code 8 in bits 26-29 and the barrier bit 31 (w1 0xA0000000, count 0); the
// clause stays (compute) and a no-op word follows carrying the end-of-program bit 21. The image is
// 256 + 8 = 264 bytes: 66 dwords.
TEST_F(UnifiedAsmTest, ComputeProgramOfOneClause) {
    Begin(CFG_COMPUTE, &ISA_FIELDS_GEN2);
    Block* b = tc.NewBlock();
    Group(b, {Mov(1, SC_MASK_X, Reg(0))});
    Assemble();
    uint32_t size = 0;
    as->WriteProgram(&size, 0);
    ASSERT_EQ(as->CfCount(), 2u);
    EXPECT_EQ(Cf(0)[0], 0x00000020u);
    EXPECT_EQ(Cf(0)[1], 0xA0000000u);
    EXPECT_EQ(Cf(1)[0], 0u);
    EXPECT_EQ(Cf(1)[1], 0x00200000u);
    EXPECT_EQ(host.requested, 264u);
    EXPECT_EQ(size, 66u);
    const uint32_t* image = reinterpret_cast<const uint32_t*>(host.block.data());
    EXPECT_EQ(image[64], 0x801F0000u);
    EXPECT_EQ(kivtest::DisasmImage(*host.fields, image, size),
              "cf0 ALU Addr=32 Barrier\n  a32 x: OP2 25 R1.x, R0.x, 0.0 Last\ncf1 NOP EndOfProgram\n");
    EXPECT_EQ(host.words.wavefronts, 1u);  // no thread count: one wavefront
}

// A pixel shader ending in the export of R0.xyzw to colour 0. Last word: w0 = 0 (target 0, type 0,
// register 0); w1 = barrier 1 << 31 | export-done 40 in the instruction field | end of program
// 1 << 21 | selects 0, 1 << 3, 2 << 6, 3 << 9 (0x688). The field starts at bit 23 on generation 1
// (0x94200688), bit 22 on generation 2 (0x8A200688). The trailing ALU clause of a pixel shader
// would compute nothing, but here the move feeds the export and stays.
TEST_F(UnifiedAsmTest, ColourExportIsTheLastWord) {
    struct Case {
        const IsaFieldTable* table;
        uint32_t w1;
    };
    for (const Case& c : {Case{&ISA_FIELDS_GEN1A, 0x94200688u}, Case{&ISA_FIELDS_GEN1B, 0x94200688u},
                          Case{&ISA_FIELDS_GEN2, 0x8A200688u}}) {
        Begin(CFG_PIXEL, c.table);
        Block* b = tc.NewBlock();
        IRInst* value = Mov(0, SC_MASK_ALL, Reg(3));
        Group(b, {value});
        ExportColour(b, value);
        Assemble();
        ASSERT_EQ(as->CfCount(), 2u);
        EXPECT_EQ(Cf(1)[0], 0u);
        EXPECT_EQ(Cf(1)[1], c.w1);
    }
}

// A trailing ALU clause of a pixel shader is dropped with its words; a compute shader keeps it and
// ends on a no-op instead (above). A program ending in a loop end gets a no-op for the end bit.
TEST_F(UnifiedAsmTest, TrailingAluClauseOfAPixelShaderIsDropped) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    Group(b, {Mov(1, SC_MASK_X, Reg(0))});
    Assemble();
    EXPECT_EQ(as->AluCount(), 0u);
    EXPECT_EQ(Listing(), "cf0 NOP EndOfProgram\n");
    EXPECT_EQ(as->CodeInfo()[SCI_ALU_GROUPS], 0u);
}

// 3 control-flow words, 5 ALU words and 2 fetch words: control flow ends at 24, the ALU section
// runs 256-296, the fetch section 384-416 (296 rounded up to 128); the image is 416 bytes and the
// size word 104. Clause addresses become 256 / 8 = 32 and 384 / 8 = 48.
TEST_F(UnifiedAsmTest, SectionLayout) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    IRInst* r0 = Reg(0);
    Group(b, {Mov(1, SC_MASK_ALL, r0)});                           // 4 words
    Group(b, {Mov(2, SC_MASK_X, r0)});                             // 1 word
    IRInst* f0 = Op(OP_LD_BUFFER, 4, SC_MASK_ALL, {r0});
    IRInst* f1 = Op(OP_LD_BUFFER, 5, SC_MASK_ALL, {r0});
    for (IRInst* f : {f0, f1}) {
        f->payload[PW_FETCH_SWIZZLE] = kIdentity;
        Group(b, {f});
    }
    ExportColour(b, f1);
    Assemble();
    uint32_t size = 0;
    as->WriteProgram(&size, 0);
    EXPECT_EQ(host.words.cfEnd[0], 24u);
    EXPECT_EQ(host.words.aluEnd[0], 296u);
    EXPECT_EQ(host.words.fetchEnd[0], 416u);
    EXPECT_EQ(host.requested, 416u);
    EXPECT_EQ(size, 104u);
    const IsaFieldTable& t = *host.fields;
    EXPECT_EQ(t.GetCfAluAddr(Cf(0)), 32u);
    EXPECT_EQ(t.GetCfAluCount(Cf(0)), 4u);
    EXPECT_EQ(t.GetCfAddr(Cf(1)), 48u);
    EXPECT_EQ(t.GetCfCount(Cf(1)), 1u);
    EXPECT_EQ(t.GetCfExportInst(Cf(2)), 40u);
    const uint32_t* image = reinterpret_cast<const uint32_t*>(host.block.data());
    EXPECT_EQ(image[256 / 4], Alu(0)[0]);
    EXPECT_EQ(image[384 / 4 + 3], kIsaFetchPadding);
    const uint32_t* info = as->CodeInfo();
    EXPECT_EQ(info[SCI_ALU_GROUPS], 2u);
    EXPECT_EQ(info[SCI_FETCHES], 2u);
    EXPECT_EQ(info[SCI_CF_WORDS], 3u);
    EXPECT_EQ(info[SCI_TOTAL], 7u);
}

// A texture fetch word: instruction, resource and sampler from the fetch's records, coordinates
// from the register of the coordinate definition with unused selects replicating the first, result
// selects from the fetch swizzle, normalised coordinates, the padding word.
TEST_F(UnifiedAsmTest, TextureFetchWord) {
    Begin(CFG_PIXEL);
    IRInst* f = Op(OP_FETCHTEXTUREMAP, 4, SC_MASK_Z, {Reg(2)}, 0x04040100u);  // coordinates x, y
    f->ops[0].select = 0x01000000u;                                              // x, y, z written
    f->payload[PW_RESOURCE_INDEX] = 3;
    f->payload[PW_FETCH_SWIZZLE] = 0x03000102u;  // z, y, x
    as->VisitTextureFetch(f, 0, tc.compiler());
    as->FlushGroup();
    as->CloseClause();
    // FETCHTEXTUREMAP is texture instruction 16.
    EXPECT_EQ(Listing(),
              "cf0 TEX Barrier\n"
              "  f0 TEX Inst=16 ResourceId=3 SrcGpr=2 DstGpr=4 DstSel=zyx_ CoordTypeX CoordTypeY CoordTypeZ CoordTypeW "
              "SrcSel=xyxx\n");
    EXPECT_EQ(as->FetchWords()[3], kIsaFetchPadding);
}

// Without ALU words the fetch section follows the control flow at the next multiple of 128.
TEST_F(UnifiedAsmTest, LayoutWithoutAluWords) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    IRInst* f = Op(OP_LD_BUFFER, 4, SC_MASK_ALL, {Reg(0)});
    f->payload[PW_FETCH_SWIZZLE] = kIdentity;
    Group(b, {f});
    Assemble();
    // 2 control-flow words (16 bytes); fetch at 128.
    EXPECT_EQ(host.words.aluEnd[0], 0u);
    EXPECT_EQ(host.words.fetchEnd[0], 128u + 16u);
    EXPECT_EQ(host.fields->GetCfAddr(Cf(0)), 128u / 8);
}

// Clause limits: a clause of 124 words or 32 groups takes no further group; one of 123 words still
// takes a five-word group (it reaches 128); one of 122 words takes no group that brings two literal
// words (5 + 2 would make 129, which CfAluCount cannot hold).
TEST_F(UnifiedAsmTest, AluClauseLimits) {
    struct Case {
        const char* name;
        int32_t fourWordGroups;
        WriteMask extraGroup;  // one more group of these channels (SC_MASK_NONE: none)
        int32_t oneWordGroups;
        bool literals;         // the five-word group reads four literals (two literal words)
        uint32_t clauses;
    };
    const Case cases[] = {
        {"124 words", 31, SC_MASK_NONE, 0, false, 2},
        {"32 groups", 0, SC_MASK_NONE, 32, false, 2},
        {"123 words", 30, 0x01000000u, 0, false, 1},         // 120 + x, y, z
        {"122 words, two literal words", 30, 0x01010000u, 0, true, 2},  // 120 + x, y
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Begin(CFG_PIXEL);
        Block* b = tc.NewBlock();
        IRInst* r0 = Reg(0);
        for (int32_t i = 0; i < c.fourWordGroups; ++i) Group(b, {Mov(1, SC_MASK_ALL, r0)});
        if (c.extraGroup != SC_MASK_NONE) Group(b, {Mov(1, c.extraGroup, r0)});
        for (int32_t i = 0; i < c.oneWordGroups; ++i) Group(b, {Mov(1, SC_MASK_X, r0)});
        IRInst* src = c.literals ? Literal(FloatBits(2.0f), FloatBits(3.0f), FloatBits(4.0f), FloatBits(5.0f)) : r0;
        IRInst* wide = Mov(2, SC_MASK_ALL, src);
        IRInst* trans = Mov(3, SC_MASK_X, r0);
        trans->SetFlag(11);  // issued in the scalar slot
        Group(b, {wide, trans});
        AssembleBlock(b);
        EXPECT_EQ(as->CfCount(), c.clauses);
        if (c.clauses == 1) {
            EXPECT_EQ(host.fields->GetCfAluCount(Cf(0)), 127u);
        }
        if (c.clauses == 2) {
            EXPECT_EQ(host.fields->GetCfAluCount(Cf(1)), c.literals ? 6u : 4u);
        }
    }
}

// Three literals make two literal words, the second (slot 2, 0); inline values take no slot: 1.0
// reads 249, -0.5 reads 252 negated, an integer -1 in a move reads 251.
TEST_F(UnifiedAsmTest, LiteralsAndInlineConstants) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    IRInst* lit = Literal(FloatBits(2.0f), FloatBits(3.0f), FloatBits(4.0f), FloatBits(1.0f));
    Group(b, {Mov(1, SC_MASK_ALL, lit)});
    AssembleBlock(b);
    EXPECT_EQ(Listing(),
              "cf0 ALU Count=5 Barrier\n"
              "  a0 x: OP2 25 R1.x, L0, 0.0\n"
              "  a1 y: OP2 25 R1.y, L1, 0.0\n"
              "  a2 z: OP2 25 R1.z, L2, 0.0\n"
              "  a3 w: OP2 25 R1.w, 1.0, 0.0 Last\n"
              "  a4 lit: 0x40000000 0x40400000\n"
              "  a5 lit: 0x40800000 0x00000000\n");

    struct Case {
        uint32_t value;
        uint32_t type;
        uint32_t sel;
        uint32_t neg;
    };
    for (const Case& c : {Case{FloatBits(1.0f), SC_LIT_FLOAT, 249, 0}, Case{FloatBits(-0.5f), SC_LIT_FLOAT, 252, 1},
                          Case{0xFFFFFFFFu, SC_LIT_INT, 251, 0}, Case{1, SC_LIT_INT, 250, 0},
                          Case{FloatBits(-1.0f), SC_LIT_FLOAT, 249, 1}, Case{0, SC_LIT_FLOAT, 248, 0}}) {
        Begin(CFG_PIXEL);
        Block* m = tc.NewBlock();
        Group(m, {Mov(1, SC_MASK_X, Literal(c.value, c.value, c.value, c.value, c.type))});
        AssembleBlock(m);
        ASSERT_EQ(as->AluCount(), 1u) << c.value;  // no literal word
        EXPECT_EQ(host.fields->GetAluSrc0Sel(Alu(0)), c.sel) << c.value;
        EXPECT_EQ(host.fields->GetAluSrc0Neg(Alu(0)), c.neg) << c.value;
    }
}

// Results of the previous group are read as PV (its vector slot's channel) or PS; a register not
// written there is read from the file. A trans-slot move of channel z with slot z empty puts the
// filler word in z.
TEST_F(UnifiedAsmTest, ForwardingAndTransFiller) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    IRInst* r0 = Reg(0);
    IRInst* a = Mov(1, SC_MASK_Z, r0);
    IRInst* t = Mov(2, SC_MASK_X, r0);
    t->SetFlag(11);
    Group(b, {a, t});
    Group(b, {Op(OP_ADD_V, 3, SC_MASK_X, {a, t}, 0x02020202u)});
    IRInst* zt = Mov(4, SC_MASK_Z, r0);
    zt->SetFlag(11);
    Group(b, {zt});
    AssembleBlock(b);
    // ADD reads R1.z (written by slot z: PV.z) and R2.z: R2 was written in x by the trans slot,
    // so its z is read from the register file.
    // The trans move of R2.x leaves slot x empty: a filler takes it.
    EXPECT_EQ(Listing(),
              "cf0 ALU Count=5 Barrier\n"
              "  a0 x: OP2 26 __.x, PV.x, PV.x\n"
              "  a1 z: OP2 25 R1.z, R0.z, 0.0\n"
              "  a2 t: OP2 25 R2.x, R0.x, 0.0 Last\n"
              "  a3 x: OP2 0 R3.x, PV.z, R2.z Last\n"
              "  a4 z: OP2 26 __.z, PV.z, PV.z\n"
              "  a5 t: OP2 25 R4.z, R0.z, 0.0 Last\n");
}

// A compute shader of 256 threads needing 4 local dwords per thread, 10 registers and a pool of
// 128: groups by memory 4096 / (256 x 4) = 4, wavefronts by registers 128 / 10 = 12, 4 wavefronts
// per group leave 12 / 4 = 3, min(4, 3) = 3, whose highest power-of-two bit is 2: figure 4 x 2 = 8
// and every run-time literal becomes 2 - 1 = 1. Under 4 dwords: ceil(256 / 64) = 4 and nothing is
// patched. 17 dwords: 256 x 17 = 4352 > 4096 is error 19 in mode 0; mode 1 needs 64 x 17 = 1088
// and one group by memory: min(1, 3) = 1, figure 4 x 1 = 4, literals 1 - 1 = 0.
TEST_F(UnifiedAsmTest, ComputeLaunchFigures) {
    struct Case {
        int32_t perThread;
        int32_t mode;
        int32_t error;
        uint32_t figure;
        uint32_t literal;
    };
    for (const Case& c : {Case{4, 0, 0, 8, 1}, Case{3, 0, 0, 4, 0}, Case{17, 0, 19, 0, 0}, Case{17, 1, 0, 4, 0}}) {
        Begin(CFG_COMPUTE, &ISA_FIELDS_GEN2);
        cfg->threadGroupSize = 256;
        cfg->localMemoryPerThread = c.perThread;
        cfg->localMemorySharing = c.mode;
        host.regs = 10;
        Block* b = tc.NewBlock();
        IRInst* placeholder = tc.NewInst(OP_IR_LOAD_CONST);  // run-time literal: no channel known
        placeholder->SetOperandRegNumber(0, 0, RK_K);
        placeholder->destCount = 1;
        Group(b, {Mov(1, SC_MASK_X, placeholder)});
        int32_t error = tc.UnderRecovery([&] { Assemble(); });
        EXPECT_EQ(error, c.error) << c.perThread;
        if (c.error) continue;
        EXPECT_EQ(host.words.wavefronts, c.figure) << c.perThread;
        ASSERT_EQ(as->AluCount(), 2u);
        EXPECT_EQ(host.fields->GetAluSrc0Sel(Alu(0)), kIsaSrcLiteral);
        EXPECT_EQ(Alu(1)[0], c.literal) << c.perThread;
    }
}

// A predicated group opening a clause reads the saved predicate first; under options 92 and 81
// the clause joins the one before and drops that restore word, moving its own words down by one.
// The run-time literal it reads moves with them: the launch figure's patch (2 - 1 = 1, as above)
// lands in the literal word that now follows the moved group (ALU word 2), not one word further.
TEST_F(UnifiedAsmTest, DroppedRestoreMovesThePatchedLiteral) {
    Begin(CFG_COMPUTE, &ISA_FIELDS_GEN2);
    tc.options.set(92);
    tc.options.set(81);
    cfg->threadGroupSize = 256;
    cfg->localMemoryPerThread = 4;
    host.regs = 10;
    Block* b = tc.NewBlock();
    Group(b, {Mov(1, SC_MASK_X, Reg(0))});
    IRInst* placeholder = tc.NewInst(OP_IR_LOAD_CONST);  // run-time literal: no channel known
    placeholder->SetOperandRegNumber(0, 0, RK_K);
    placeholder->destCount = 1;
    IRInst* predicated = Mov(2, SC_MASK_X, placeholder);
    predicated->predicateSelect = 3;
    predicated->SetFlag(10);  // starts a clause
    Group(b, {predicated});
    Assemble();
    ASSERT_EQ(as->AluCount(), 3u);
    EXPECT_EQ(host.fields->GetAluSrc0Sel(Alu(1)), kIsaSrcLiteral);
    EXPECT_EQ(Alu(2)[0], 1u);
    EXPECT_EQ(Alu(2)[1], 0u);
    EXPECT_EQ(host.fields->GetCfAluCount(Cf(0)), 2u);
}

// A null output block ends the compile with error 2 before the size word is written.
TEST_F(UnifiedAsmTest, NoOutputBlockIsErrorTwo) {
    Begin(CFG_COMPUTE);
    Group(tc.NewBlock(), {Mov(1, SC_MASK_X, Reg(0))});
    Assemble();
    host.givesBlock = false;
    uint32_t size = 77;
    EXPECT_EQ(tc.UnderRecovery([&] { as->WriteProgram(&size, 0); }), 2);
    EXPECT_EQ(size, 77u);
}

// An if without else under option 91: the comparison's clause pushes (ALU code 9), the then side's
// clause pops (code 10); there is no push or pop word.
TEST_F(UnifiedAsmTest, IfWithoutElseFoldsIntoClauses) {
    Begin(CFG_PIXEL);
    tc.options.set(91);
    IRInst* r0 = Reg(0);
    IRInst* r1 = Reg(1);
    IRInst* cmp = tc.NewInst(OP_IR_CMP2);
    cmp->SetSourceDef(1, r0, false, tc.compiler());
    cmp->SetSourceDef(2, r1, false, tc.compiler());
    cmp->SetSwizzle(1, SC_SWIZZLE_XXXX);
    cmp->SetSwizzle(2, SC_SWIZZLE_XXXX);
    scSetCompareKind(cmp, 2);  // greater
    Block* then = tc.NewBlock();
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(cmp, 0, then, tc.compiler());
    cfg->InsertBlockBefore(then, h);
    cfg->InsertBlockBefore(cfg->exitBlock, h->footer);
    scLinkBlocks(cfg->entryBlock, h);
    scLinkBlocks(then, h->footer);
    scLinkBlocks(h, h->footer);
    Group(then, {Mov(2, SC_MASK_X, r0)});
    Group(h->footer, {Mov(3, SC_MASK_X, r1)});
    ExportColour(h->footer, r1);
    Assemble();
    // PRED_SETGT is code 33; clause addresses 256 / 8 = 32 onwards.
    EXPECT_EQ(ImageListing(),
              "cf0 ALU_PUSH_BEFORE Addr=32 Barrier\n"
              "  a32 x: OP2 33 __.x, R0.x, R1.x Last UpdateExecMask UpdatePred\n"
              "cf1 ALU_POP_AFTER Addr=33 Barrier\n"
              "  a33 x: OP2 25 R2.x, R0.x, 0.0 Last\n"
              "cf2 ALU Addr=34 Barrier\n"
              "  a34 x: OP2 25 R3.x, R1.x, 0.0 Last\n"
              "cf3 EXPORT_DONE RwGpr=1 Sel=xyzw EndOfProgram Barrier\n");
    EXPECT_EQ(as->StackMaximum(), 1);
    // One predicate instruction (the comparison); the push and the pop folded into clause words.
    EXPECT_EQ(cfg->statistics[CFG::STAT_PREDICATE_INSTS], 1);
    EXPECT_EQ(cfg->statistics[CFG::STAT_FOLDED_FLOW], 2);
}

// A comparison of R0.x with R1.x of the given kind, unplaced.
IRInst* Compare(UnifiedAsmTest*, IrTestCompiler& tc, IRInst* a, IRInst* b, int32_t kind) {
    IRInst* cmp = tc.NewInst(OP_IR_CMP2);
    cmp->SetSourceDef(1, a, false, tc.compiler());
    cmp->SetSwizzle(1, SC_SWIZZLE_XXXX);
    if (b) {
        cmp->SetSourceDef(2, b, false, tc.compiler());
        cmp->SetSwizzle(2, SC_SWIZZLE_XXXX);
    }
    scSetCompareKind(cmp, kind);
    return cmp;
}

// An if with an else side, nothing folded: push, comparison clause, then clause, else, else clause,
// pop. The push continues after the pop; the else, whose target is the pop and the pop's
// successor, absorbs that pop at layout (one pop is all an else carries).
TEST_F(UnifiedAsmTest, IfElseWithPushElsePop) {
    Begin(CFG_PIXEL);
    IRInst* r0 = Reg(0);
    IRInst* r1 = Reg(1);
    Block* then = tc.NewBlock();
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(Compare(this, tc, r0, r1, 1), 0, then, tc.compiler());
    cfg->InsertBlockBefore(then, h);
    h->elseSide = tc.NewBlock();
    cfg->InsertBlockBefore(cfg->exitBlock, h->footer);
    scLinkBlocks(h, h->elseSide);
    scLinkBlocks(then, h->footer);
    scLinkBlocks(h->elseSide, h->footer);
    Group(then, {Mov(2, SC_MASK_X, r0)});
    Group(h->elseSide, {Mov(2, SC_MASK_X, r1)});
    Assemble();
    // PRED_SETNE is code 35.
    EXPECT_EQ(ImageListing(),
              "cf0 PUSH Addr=6 Barrier\n"
              "cf1 ALU Addr=32 Barrier\n"
              "  a32 x: OP2 35 __.x, R0.x, R1.x Last UpdateExecMask UpdatePred\n"
              "cf2 ALU Addr=33 Barrier\n"
              "  a33 x: OP2 25 R2.x, R0.x, 0.0 Last\n"
              "cf3 ELSE Addr=6 PopCount=1 Barrier\n"
              "cf4 ALU Addr=34 Barrier\n"
              "  a34 x: OP2 25 R2.x, R1.x, 0.0 Last\n"
              "cf5 POP Addr=6 PopCount=1 Barrier\n"
              "cf6 NOP EndOfProgram\n");
    EXPECT_EQ(as->StackMaximum(), 1);
}

// A BREAK guarded by an if under option 91 becomes one ALU clause with code 14 that computes the
// inverted comparison: greater (kind 2) inverts to less or equal, PRED_SETGE (34) with the
// sources swapped. No push, pop or break word; the loop end closes the loop.
TEST_F(UnifiedAsmTest, GuardedBreakFoldsIntoAClause) {
    Begin(CFG_PIXEL);
    tc.options.set(91);
    IRInst* r0 = Reg(0);
    IRInst* r1 = Reg(1);
    auto* l = scNewBlock<LoopHeaderBlock>(tc.compiler(), 3, nullptr, false);
    cfg->InsertBlockBefore(cfg->exitBlock, l);
    Block* then = tc.NewBlock();
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(Compare(this, tc, r0, r1, 2), 0, then, tc.compiler());
    cfg->InsertBlockBefore(then, h);
    auto* k = scNewBlock<BreakBlock>(tc.compiler(), l, l->postLoopFooter);
    cfg->InsertBlockBefore(cfg->exitBlock, k);
    h->elseSide = tc.NewBlock();
    cfg->InsertBlockBefore(cfg->exitBlock, h->footer);
    cfg->InsertBlockBefore(cfg->exitBlock, l->loopFooter);
    cfg->InsertBlockBefore(cfg->exitBlock, l->postLoopFooter);
    scLinkBlocks(l, h);
    scLinkBlocks(then, k);
    scLinkBlocks(h, h->elseSide);
    scLinkBlocks(h->elseSide, h->footer);
    ++l->breakCount;
    Assemble();
    EXPECT_EQ(ImageListing(),
              "cf0 LOOP_START Addr=3 Const=3 Barrier\n"
              "cf1 ALU_BREAK Addr=32 Barrier\n"
              "  a32 x: OP2 34 __.x, R1.x, R0.x Last UpdateExecMask UpdatePred\n"
              "cf2 LOOP_END Addr=1 Const=3 Barrier\n"
              "cf3 NOP EndOfProgram\n");
    EXPECT_EQ(as->StackMaximum(), 5);  // the loop's four entries and the folded push
    EXPECT_EQ(as->StackDepth(), 0);
}

// An if on a boolean constant (IF_HEADER_S): a conditional jump on the constant, patched to the
// word after the region by the footer.
TEST_F(UnifiedAsmTest, BooleanConstantIf) {
    Begin(CFG_PIXEL);
    IRInst* b7 = Reg(7);
    b7->ops[0].kind = RK_B;
    IRInst* cmp = tc.NewInst(OP_IR_CMP1S);
    cmp->SetSourceDef(1, b7, false, tc.compiler());
    scSetCompareKind(cmp, 1);
    auto* h = scNewBlock<IfHeaderSBlock>(tc.compiler(), cmp, 0);
    cfg->InsertBlockBefore(cfg->exitBlock, h);
    cfg->InsertBlockBefore(cfg->exitBlock, h->thenSide);
    cfg->InsertBlockBefore(cfg->exitBlock, h->footer);
    scLinkBlocks(h->thenSide, h->footer);
    scLinkBlocks(h, h->footer);
    Group(h->thenSide, {Mov(2, SC_MASK_X, Reg(0))});
    ExportColour(h->footer, Reg(2));
    Assemble();
    // Kind 1 is the one case not inverted: condition 2 (jump when the constant is true).
    EXPECT_EQ(ImageListing(),
              "cf0 JUMP Addr=2 Const=7 Cond=2 Barrier\n"
              "cf1 ALU Addr=32 Barrier\n"
              "  a32 x: OP2 25 R2.x, R0.x, 0.0 Last\n"
              "cf2 EXPORT_DONE RwGpr=2 Sel=xyzw EndOfProgram Barrier\n");
}

// Without option 91 the same region is a push, the clauses and a pop; the push addresses the word
// after the pop.
TEST_F(UnifiedAsmTest, IfWithoutFoldingUsesPushAndPop) {
    Begin(CFG_PIXEL);
    IRInst* r0 = Reg(0);
    IRInst* cmp = tc.NewInst(OP_IR_CMP2);
    cmp->SetSourceDef(1, r0, false, tc.compiler());
    cmp->SetSwizzle(1, SC_SWIZZLE_XXXX);
    scSetCompareKind(cmp, 0);
    Block* then = tc.NewBlock();
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(cmp, 0, then, tc.compiler());
    cfg->InsertBlockBefore(then, h);
    cfg->InsertBlockBefore(cfg->exitBlock, h->footer);
    scLinkBlocks(then, h->footer);
    scLinkBlocks(h, h->footer);
    Group(then, {Mov(2, SC_MASK_X, r0)});
    Assemble();
    const IsaFieldTable& t = *host.fields;
    // push, comparison clause, then clause, pop, and a no-op for the end bit (a pop cannot carry it)
    ASSERT_EQ(as->CfCount(), 5u);
    EXPECT_EQ(t.GetCfInst(Cf(0)), static_cast<uint32_t>(CF_PUSH));
    EXPECT_EQ(t.GetCfAddr(Cf(0)), 4u);  // past the pop
    EXPECT_EQ(t.GetCfInst(Cf(3)), static_cast<uint32_t>(CF_POP));
    EXPECT_EQ(t.GetCfPopCount(Cf(3)), 1u);
    // The one-source comparison is against 0.0; PRED_SETE is code 32.
    const std::string image = ImageListing();
    EXPECT_NE(image.find("a32 x: OP2 32 __.x, R0.x, 0.0 Last UpdateExecMask UpdatePred"), std::string::npos) << image;
}

// A counted loop with one break: the break addresses the loop end (3), the loop start the word
// after the loop end (4), the loop end the first word of the body (1).
TEST_F(UnifiedAsmTest, CountedLoopWithBreak) {
    Begin(CFG_PIXEL);
    auto* l = scNewBlock<LoopHeaderBlock>(tc.compiler(), 3, nullptr, false);
    cfg->InsertBlockBefore(cfg->exitBlock, l);
    Block* body = tc.NewBlock();
    auto* k = scNewBlock<BreakBlock>(tc.compiler(), l, l->postLoopFooter);
    cfg->InsertBlockBefore(cfg->exitBlock, k);
    cfg->InsertBlockBefore(cfg->exitBlock, l->loopFooter);
    cfg->InsertBlockBefore(cfg->exitBlock, l->postLoopFooter);
    ++l->breakCount;
    Group(body, {Mov(1, SC_MASK_X, Reg(0))});
    ExportColour(l->postLoopFooter, Reg(1));
    Assemble();
    EXPECT_EQ(ImageListing(),
              "cf0 LOOP_START Addr=4 Const=3 Barrier\n"
              "cf1 ALU Addr=32 Barrier\n"
              "  a32 x: OP2 25 R1.x, R0.x, 0.0 Last\n"
              "cf2 LOOP_BREAK Addr=3 Barrier\n"
              "cf3 LOOP_END Addr=1 Const=3 Barrier\n"
              "cf4 EXPORT_DONE RwGpr=1 Sel=xyzw EndOfProgram Barrier\n");
    EXPECT_EQ(as->StackMaximum(), 4);
    EXPECT_EQ(as->StackDepth(), 0);
}

// A counter loop in the second form starts with code 7 instead of 4; its end word is the same.
TEST_F(UnifiedAsmTest, SecondFormLoopStart) {
    for (uint8_t second : {0, 1}) {
        Begin(CFG_PIXEL);
        auto* l = scNewBlock<LoopHeaderBlock>(tc.compiler(), 3, nullptr, false);
        l->secondForm = second;
        cfg->InsertBlockBefore(cfg->exitBlock, l);
        Block* body = tc.NewBlock();
        cfg->InsertBlockBefore(cfg->exitBlock, l->loopFooter);
        cfg->InsertBlockBefore(cfg->exitBlock, l->postLoopFooter);
        Group(body, {Mov(1, SC_MASK_X, Reg(0))});
        ExportColour(l->postLoopFooter, Reg(1));
        Assemble();
        EXPECT_EQ(host.fields->GetCfInst(Cf(0)), second ? 7u : 4u);
        EXPECT_EQ(host.fields->GetCfConst(Cf(0)), 3u);
        EXPECT_EQ(host.fields->GetCfInst(Cf(2)), 5u);
    }
}

// A continue runs the loop footer's instructions before its continue word (the jump back skips
// the footer): the continue block's move and the footer's move share a clause, the continue word
// (code 8) addresses the loop end (4), and the footer's move follows again for the path that falls
// through.
TEST_F(UnifiedAsmTest, ContinueRunsTheFooterFirst) {
    Begin(CFG_PIXEL);
    auto* l = scNewBlock<LoopHeaderBlock>(tc.compiler(), 3, nullptr, false);
    cfg->InsertBlockBefore(cfg->exitBlock, l);
    auto* k = scNewBlock<ContinueBlock>(tc.compiler(), l, l->loopFooter);
    cfg->InsertBlockBefore(cfg->exitBlock, k);
    cfg->InsertBlockBefore(cfg->exitBlock, l->loopFooter);
    cfg->InsertBlockBefore(cfg->exitBlock, l->postLoopFooter);
    l->hasContinue = 1;
    Group(k, {Mov(1, SC_MASK_X, Reg(0))});
    Group(l->loopFooter, {Mov(2, SC_MASK_Y, Reg(0))});
    ExportColour(l->postLoopFooter, Reg(1));
    Assemble();
    EXPECT_EQ(ImageListing(),
              "cf0 LOOP_START Addr=5 Const=3 Barrier\n"
              "cf1 ALU Addr=32 Count=1 Barrier\n"
              "  a32 x: OP2 25 R1.x, R0.x, 0.0 Last\n"
              "  a33 y: OP2 25 R2.y, R0.y, 0.0 Last\n"
              "cf2 LOOP_CONTINUE Addr=4 Barrier\n"
              "cf3 ALU Addr=34 Barrier\n"
              "  a34 y: OP2 25 R2.y, R0.y, 0.0 Last\n"
              "cf4 LOOP_END Addr=1 Const=3 Barrier\n"
              "cf5 EXPORT_DONE RwGpr=1 Sel=xyzw EndOfProgram Barrier\n");
}

// Jump threading: a jump to a pop whose address is the pop's successor absorbs the pop; a jump to
// a jump on the same condition takes the second jump's target.
TEST_F(UnifiedAsmTest, JumpThreading) {
    Begin(CFG_PIXEL);
    const IsaFieldTable& t = *host.fields;
    auto word = [&](uint32_t inst, uint32_t addr, uint32_t pops) {
        uint32_t w[2] = {0, 0};
        t.SetCfInst(w, inst);
        t.SetCfAddr(w, addr);
        t.SetCfPopCount(w, pops);
        t.SetCfBarrier(w, 1);
        as->AppendCfWord(w);
    };
    word(CF_JUMP, 2, 6);   // 0: to the pop at 2, 6 + 1 pops fit
    word(CF_JUMP, 3, 7);   // 1: to the pop at 3, 7 + 1 do not
    word(CF_POP, 3, 1);    // 2
    word(CF_POP, 4, 1);    // 3
    word(CF_ELSE, 5, 0);   // 4: to the jump at 5
    word(CF_JUMP, 7, 1);   // 5
    word(CF_NOP, 0, 0);    // 6
    as->LayoutProgram(0);
    EXPECT_EQ(t.GetCfAddr(Cf(0)), 3u);
    EXPECT_EQ(t.GetCfPopCount(Cf(0)), 7u);
    EXPECT_EQ(t.GetCfAddr(Cf(1)), 3u);
    EXPECT_EQ(t.GetCfPopCount(Cf(1)), 7u);
    EXPECT_EQ(t.GetCfAddr(Cf(4)), 7u);  // an else carries one pop at most: 0 + 1 fits
    EXPECT_EQ(t.GetCfPopCount(Cf(4)), 1u);
}

// Two ALU clauses with nothing between them merge under option 92 into one clause word; a clause
// after one that changes the execution mask keeps its own word.
TEST_F(UnifiedAsmTest, ClauseMergeUnderOption92) {
    for (bool execMask : {false, true}) {
        Begin(CFG_PIXEL);
        tc.options.set(92);
        Block* b = tc.NewBlock();
        IRInst* r0 = Reg(0);
        if (execMask) {
            Group(b, {Op(OP_PRED_SETE, 2, SC_MASK_X, {r0})});
        } else {
            Group(b, {Mov(1, SC_MASK_X, r0)});
        }
        AssembleBlock(b);
        Block* c = tc.NewBlock();
        Group(c, {Mov(3, SC_MASK_X, r0)});
        AssembleBlock(c);
        EXPECT_EQ(as->CfCount(), execMask ? 2u : 1u);
        if (!execMask) {
            EXPECT_EQ(host.fields->GetCfAluCount(Cf(0)), 1u);
        }
        EXPECT_EQ(as->CodeInfo()[SCI_ALU_GROUPS], 2u);
        EXPECT_EQ(cfg->statistics[CFG::STAT_MERGED_CLAUSES], execMask ? 0 : 1);
        tc.options.reset(92);
    }
}

// Vertex clauses close when the fetch count field is full: 8 fetches on generation 1 (three bits),
// 64 on generation 2.
TEST_F(UnifiedAsmTest, VertexClauseClosesAtItsCountField) {
    struct Case {
        const IsaFieldTable* table;
        int32_t limit;
    };
    for (const Case& c : {Case{&ISA_FIELDS_GEN1B, 8}, Case{&ISA_FIELDS_GEN2, 64}}) {
        Begin(CFG_VERTEX, c.table);
        Block* b = tc.NewBlock();
        for (int32_t i = 0; i <= c.limit; ++i) {
            IRInst* f = Op(OP_LD_BUFFER, 1, SC_MASK_X, {Reg(0)});
            f->payload[PW_FETCH_SWIZZLE] = kIdentity;
            Group(b, {f});
        }
        AssembleBlock(b);
        ASSERT_EQ(as->CfCount(), 2u);
        EXPECT_EQ(c.table->GetCfCount(Cf(0)), static_cast<uint32_t>(c.limit - 1));
        EXPECT_EQ(c.table->GetCfCount(Cf(1)), 0u);
        // Each fetch is counted once; an x-only buffer read fetches 4 bytes (count 3).
        EXPECT_EQ(as->CodeInfo()[SCI_VERTEX_FETCHES], static_cast<uint32_t>(c.limit + 1));
        EXPECT_EQ(c.table->GetVtxMegaFetchCount(as->FetchWords()), 3u);
    }
}

// The halving output modifier is code 3 in the two-source field and in the three-source opcode
// (base + 3), never -1.
TEST_F(UnifiedAsmTest, HalvingOutputModifier) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    IRInst* r0 = Reg(0);
    IRInst* add = Op(OP_ADD_V, 1, SC_MASK_X, {r0, r0});
    add->outputShift = -1;
    IRInst* mad = Op(OP_MULADD_V, 2, SC_MASK_Y, {r0, r0, r0});
    mad->outputShift = -1;
    Group(b, {add, mad});
    as->AssembleList(&b->insts, false);
    const IsaFieldTable& t = *host.fields;
    EXPECT_EQ(t.GetAluOutputModifier(Alu(0)), 3u);
    EXPECT_EQ(t.GetAluOp3Opcode(Alu(1)), 16u + 3u);  // MULADD_V is 16
}

// Slot 37: an if whose then side is empty and leads to the footer swaps its sides and inverts its
// comparison; one whose then side holds code, or that guards a break, is left alone.
TEST_F(UnifiedAsmTest, EmptyThenSidesSwap) {
    Begin(CFG_PIXEL);
    IRInst* r0 = Reg(0);
    auto region = [&](bool thenHoldsCode) {
        Block* then = tc.NewBlock();
        IfHeaderBlock* h = IfHeaderBlock::MakeRegion(Compare(this, tc, r0, nullptr, 2), 0, then, tc.compiler());
        cfg->InsertBlockBefore(then, h);
        h->elseSide = tc.NewBlock();
        cfg->InsertBlockBefore(cfg->exitBlock, h->footer);
        scLinkBlocks(h, h->elseSide);
        scLinkBlocks(then, h->footer);
        scLinkBlocks(h->elseSide, h->footer);
        Group(h->elseSide, {Mov(1, SC_MASK_X, r0)});
        if (thenHoldsCode) Group(then, {Mov(2, SC_MASK_X, r0)});
        return h;
    };
    IfHeaderBlock* empty = region(false);
    Block* formerElse = empty->elseSide;
    IfHeaderBlock* full = region(true);
    Block* fullThen = full->thenSide;
    scSwapEmptyIfSides(cfg);
    EXPECT_EQ(empty->thenSide, formerElse);
    EXPECT_EQ(scCompareKind(empty->condition), 5);  // greater inverted: less or equal
    EXPECT_EQ(full->thenSide, fullThen);
    EXPECT_EQ(scCompareKind(full->condition), 2);
}

// A buffer read fetches up to the end of the widest selected channel: x alone 4 bytes (count 3),
// x and z 12 bytes (11), nothing selected the minimum of 3 bytes (2).
TEST_F(UnifiedAsmTest, BufferReadFetchCount) {
    struct Case {
        WriteMask mask;
        uint32_t count;
    };
    for (const Case& c : {Case{SC_MASK_X, 3}, Case{0x01000100u, 11}, Case{SC_MASK_NONE, 2}}) {
        Begin(CFG_COMPUTE);
        IRInst* f = Op(OP_LD_BUFFER, 1, c.mask, {Reg(0)});
        f->payload[PW_FETCH_SWIZZLE] = kIdentity;
        f->payload[PW_RESOURCE_INDEX] = 6;
        as->VisitVertexFetch(f, 0, tc.compiler());
        as->FlushGroup();
        EXPECT_EQ(host.fields->GetVtxMegaFetchCount(as->FetchWords()), c.count) << c.mask;
        EXPECT_EQ(host.fields->GetVtxBufferId(as->FetchWords()), 6u);
    }
}

// A ring write through its declaration: code 58, constant index added to the base, the data
// register, the written channels and four-dword elements. A store whose declaration chain meets a
// projection of some other value ends the attempt instead of dropping the write.
TEST_F(UnifiedAsmTest, StoreThroughItsDeclaration) {
    Begin(CFG_GEOMETRY);
    const IsaFieldTable& t = *host.fields;
    IRInst* ring = Reg(0);
    ring->ops[0].kind = 79;  // G
    IRInst* index = Literal(4, 4, 4, 4, SC_LIT_INT);
    IRInst* store = Op(OP_STORE, 0, 0x01000000u, {Reg(5), index, ring});
    as->VisitStore(store, 0, tc.compiler());
    ASSERT_EQ(as->CfCount(), 1u);
    EXPECT_EQ(t.GetCfExportInst(Cf(0)), 58u);
    EXPECT_EQ(t.GetExportType(Cf(0)), 0u);
    EXPECT_EQ(t.GetExportArrayBase(Cf(0)), 4u);
    EXPECT_EQ(t.GetExportRwGpr(Cf(0)), 5u);
    EXPECT_EQ(t.GetExportCompMask(Cf(0)), 7u);  // x, y, z
    EXPECT_EQ(t.GetExportElemSize(Cf(0)), 3u);

    IRInst* projection = tc.NewInst(OP_IR_PROJECTION);
    projection->SetSourceDef(1, Reg(2), false, tc.compiler());
    IRInst* bad = Op(OP_STORE, 0, SC_MASK_ALL, {Reg(5), index, projection});
    EXPECT_EQ(tc.UnderRecovery([&] { as->VisitStore(bad, 0, tc.compiler()); }), 4);
}

// A store merged over four consecutive rows (the register groups leave rows - 1 = 3 in its offset
// word and the first row's data as source 1) writes all four from consecutive registers: burst
// count 3 from R5; a store of one row has burst 0.
TEST_F(UnifiedAsmTest, MergedStoreWritesEveryRow) {
    Begin(CFG_COMPUTE);
    IRInst* ring = Reg(0);
    ring->ops[0].kind = 79;  // G
    IRInst* index = Literal(4, 4, 4, 4, SC_LIT_INT);
    for (uint32_t rows : {1u, 4u}) {
        IRInst* store = Op(OP_STORE, 0, SC_MASK_ALL, {Reg(5), index, ring});
        store->srcCount = 3;
        for (uint32_t k = 1; k < rows; ++k) store->AppendSource(Reg(5 + static_cast<int32_t>(k)), tc.compiler());
        store->payload[PW_MEM_OFFSET] = rows - 1;
        if (rows > 1) store->SetFlag(10);
        const uint32_t before = as->CfCount();
        as->VisitStore(store, 0, tc.compiler());
        ASSERT_EQ(as->CfCount(), before + 1) << rows;
        const uint32_t* w = Cf(before);
        EXPECT_EQ(host.fields->GetExportBurstCount(w), rows - 1) << rows;
        EXPECT_EQ(host.fields->GetExportRwGpr(w), 5u) << rows;
        EXPECT_EQ(host.fields->GetExportArrayBase(w), 4u) << rows;
    }
}

// A store that asks for an acknowledgement takes the acknowledged export types: 2 through a
// literal index, 3 through a register index (plain: 0 and 1).
TEST_F(UnifiedAsmTest, AcknowledgedStoreTypes) {
    Begin(CFG_PIXEL);
    IRInst* decl = TwoScratchArrays();
    struct Case {
        bool registerIndex;
        uint32_t acknowledge, type;
    };
    const Case cases[] = {{false, 0, 0}, {false, 1, 2}, {true, 0, 1}, {true, 1, 3}};
    for (const Case& c : cases) {
        IRInst* index = c.registerIndex ? Reg(6) : Literal(1, 1, 1, 1, SC_LIT_INT);
        IRInst* store = Op(OP_STORE, 0, SC_MASK_ALL, {Reg(4), index, decl});
        store->payload[PW_ACKNOWLEDGE] = c.acknowledge;
        const uint32_t before = as->CfCount();
        as->VisitStore(store, 0, tc.compiler());
        ASSERT_EQ(as->CfCount(), before + 1);
        EXPECT_EQ(host.fields->GetExportType(Cf(before)), c.type) << c.registerIndex << " " << c.acknowledge;
    }
}

// Operations whose values the units are not known to compute (the double-precision pairs, the
// cube-face selection, the lighting multiply) are refused: the attempt ends as a missing step and
// no ALU word is written for them, so no program holding one is reported as compiled.
TEST_F(UnifiedAsmTest, OperationsWithoutKnownValuesAreRefused) {
    for (int32_t op : {OP_ADD_64, OP_MUL_64, OP_MULADD_64, OP_CUBE_V, OP_MUL_LIT}) {
        Begin(CFG_COMPUTE);
        Block* b = tc.NewBlock();
        Group(b, {Op(op, 1, 0x01010000u, {Reg(2), Reg(3), Reg(5)})});
        AssembleBlock(b);
        EXPECT_TRUE(tc.TakeRowIncomplete()) << op;
        EXPECT_EQ(as->AluCount(), 0u) << op;
    }
}

// A call placed before its subroutine gets the subroutine's first word when the entry is visited;
// the subroutine ends in a return. The call holds one stack entry while it runs.
TEST_F(UnifiedAsmTest, CallBeforeItsSubroutine) {
    Begin(CFG_PIXEL);
    auto* e = scNewBlock<SubrEntryBlock>(tc.compiler(), 1);
    auto* x = scNewBlock<SubrExitBlock>(tc.compiler());
    auto* c = scNewBlock<CallBlock>(tc.compiler(), 0, e);
    e->callers->Push(reinterpret_cast<uintptr_t>(c));
    cfg->InsertBlockBefore(cfg->exitBlock, c);
    cfg->InsertBlockAfter(cfg->exitBlock, e);
    cfg->InsertBlockAfter(e, x);
    Group(e, {Mov(1, SC_MASK_X, Reg(0))});
    Assemble();
    // The main program ends at the call; the subroutine's words follow it.
    EXPECT_EQ(ImageListing(), "cf0 CALL Addr=1 CallCount=1 EndOfProgram Barrier\n");
    ASSERT_EQ(as->CfCount(), 3u);
    EXPECT_EQ(kivtest::DisasmCfWord(*host.fields, Cf(1)), "ALU Addr=32 Barrier");
    EXPECT_EQ(kivtest::DisasmCfWord(*host.fields, Cf(2)), "RETURN Barrier");
    EXPECT_EQ(host.words.stackSize, 1u);
}

// A predicated if (block flag 0x1000) keeps its nesting counter in R60.w: the header's comparison
// becomes PRED_SETGT_PUSH_V (code 41) of the counter, first in the then side; the then side's ALU
// words read predicate select 3; a fetch inside runs under a push and a clause that turns the
// counter into the execution mask (PRED_SETE, code 32), closed by a pop addressed past it; the
// next clause restores the predicate (PRED_SET_RSTORE, code 39); the footer lowers the counter
// (PRED_SET_POP, code 37, by 1.0).
TEST_F(UnifiedAsmTest, PredicatedIfWithAGuardedFetch) {
    Begin(CFG_PIXEL);
    IRInst* r0 = Reg(0);
    Block* then = tc.NewBlock();
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(Compare(this, tc, r0, nullptr, 2), 0, then, tc.compiler());
    h->flags |= 0x1000;
    cfg->InsertBlockBefore(then, h);
    cfg->InsertBlockBefore(cfg->exitBlock, h->footer);
    scLinkBlocks(then, h->footer);
    scLinkBlocks(h, h->footer);
    Group(then, {Mov(2, SC_MASK_X, r0)});
    IRInst* f = Op(OP_LD_BUFFER, 4, SC_MASK_X, {r0});
    f->payload[PW_FETCH_SWIZZLE] = kIdentity;
    f->payload[PW_RESOURCE_INDEX] = 2;
    Group(then, {f});
    Group(then, {Mov(3, SC_MASK_X, f)});
    ExportColour(h->footer, Reg(3));
    Assemble();
    EXPECT_EQ(ImageListing(),
              "cf0 ALU Addr=32 Count=1 Barrier\n"
              "  a32 w: OP2 41 R60.w, 0.0, R0.x Last UpdatePred\n"
              "  a33 x: OP2 25 R2.x, R0.x, 0.0 PredSel=3 Last\n"
              "cf1 PUSH Addr=5 Barrier\n"
              "cf2 ALU Addr=34 Barrier\n"
              "  a34 x: OP2 32 __.x, R60.w, 0.0 Last UpdateExecMask UpdatePred\n"
              "cf3 VTX Addr=48 Barrier\n"
              "  f48 VFETCH FetchType=2 MegaFetchCount=3 BufferId=2 DstGpr=4 DstSel=x___ UseResourceFormat MegaFetch\n"
              "cf4 POP Addr=5 PopCount=1 Barrier\n"
              "cf5 ALU Addr=35 Count=1 Barrier\n"
              "  a35 x: OP2 39 __.x, R60.w, 0.0 Last UpdatePred\n"
              "  a36 x: OP2 25 R3.x, R4.x, 0.0 PredSel=3 Last\n"
              "cf6 ALU Addr=37 Barrier\n"
              "  a37 w: OP2 37 R60.w, R60.w, 1.0 Last UpdatePred\n"
              "cf7 EXPORT_DONE RwGpr=3 Sel=xyzw EndOfProgram Barrier\n");
    // Four predicate instructions: the push form (41), the guard's PRED_SETE (32), the restore (39)
    // and the pop (37).
    EXPECT_EQ(cfg->statistics[CFG::STAT_PREDICATE_INSTS], 4);
}

// Under option 81 the only predicated region runs its else side on predicate select 2 instead of
// inverting the counter (no PRED_SET_INV, code 36), and, ending at the outermost level, needs no
// PRED_SET_POP either.
TEST_F(UnifiedAsmTest, PredicatedElseShortcutUnderOption81) {
    Begin(CFG_PIXEL);
    tc.options.set(81);
    IRInst* r0 = Reg(0);
    Block* then = tc.NewBlock();
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(Compare(this, tc, r0, nullptr, 0), 0, then, tc.compiler());
    h->flags |= 0x1000;
    cfg->InsertBlockBefore(then, h);
    h->elseSide = tc.NewBlock();
    cfg->InsertBlockBefore(cfg->exitBlock, h->footer);
    scLinkBlocks(h, h->elseSide);
    scLinkBlocks(then, h->footer);
    scLinkBlocks(h->elseSide, h->footer);
    Group(then, {Mov(2, SC_MASK_X, r0)});
    Group(h->elseSide, {Mov(3, SC_MASK_X, r0)});
    ExportColour(h->footer, Reg(3));
    Assemble();
    // PRED_SETE_PUSH_V is code 40. Nothing separates the two sides: one clause.
    EXPECT_EQ(ImageListing(),
              "cf0 ALU Addr=32 Count=2 Barrier\n"
              "  a32 w: OP2 40 R60.w, 0.0, R0.x Last UpdatePred\n"
              "  a33 x: OP2 25 R2.x, R0.x, 0.0 PredSel=3 Last\n"
              "  a34 x: OP2 25 R3.x, R0.x, 0.0 PredSel=2 Last\n"
              "cf1 EXPORT_DONE RwGpr=3 Sel=xyzw EndOfProgram Barrier\n");
}

// A predicated loop jumps back instead of using loop words: its header pushes the counter
// (PRED_SETE_PUSH_V of 0.0, code 40), each clause of the body restores the predicate first, a break
// sets the counter to 1.0 (no predicated if lies between it and the loop), and the footer pushes,
// makes the counter the execution mask (code 32) and jumps back to the body's first word (1) while
// an element stays active, popping once, with a pop after it that the push addresses past.
//
// With a predicate level of its own the header pushes a second time from the counter (code 40 of
// R60.w) in a group of its own, the break sets the counter one further (2.0), and the footer first
// pops that level (PRED_SET_POP, code 37, of R60.w and 1.0) in a new clause. The loop start is the
// word of the second push (cf1), so each jump back pushes again; the break's literal is
// e + 1 + 1 = 2.0 with no predicated if between it and the loop.
TEST_F(UnifiedAsmTest, PredicatedLoopWithBreak) {
    const char* const expected[2] = {
        "cf0 ALU Addr=32 Barrier\n"
        "  a32 w: OP2 40 R60.w, 0.0, 0.0 Last UpdatePred\n"
        "cf1 ALU Addr=33 Count=1 Barrier\n"
        "  a33 x: OP2 39 __.x, R60.w, 0.0 Last UpdatePred\n"
        "  a34 x: OP2 25 R1.x, R0.x, 0.0 PredSel=3 Last\n"
        "cf2 ALU Addr=35 Count=1 Barrier\n"
        "  a35 x: OP2 39 __.x, R60.w, 0.0 Last UpdatePred\n"
        "  a36 w: OP2 25 R60.w, 1.0, 0.0 PredSel=3 Last\n"
        "cf3 PUSH Addr=7 Barrier\n"
        "cf4 ALU Addr=37 Barrier\n"
        "  a37 x: OP2 32 __.x, R60.w, 0.0 Last UpdateExecMask UpdatePred\n"
        "cf5 JUMP Addr=1 PopCount=1 Cond=1 Barrier\n"
        "cf6 POP Addr=7 PopCount=1 Barrier\n"
        "cf7 EXPORT_DONE RwGpr=1 Sel=xyzw EndOfProgram Barrier\n",
        "cf0 ALU Addr=32 Barrier\n"
        "  a32 w: OP2 40 R60.w, 0.0, 0.0 Last UpdatePred\n"
        "cf1 ALU Addr=33 Count=1 Barrier\n"
        "  a33 w: OP2 40 R60.w, R60.w, 0.0 Last UpdatePred\n"
        "  a34 x: OP2 25 R1.x, R0.x, 0.0 PredSel=3 Last\n"
        "cf2 ALU Addr=35 Count=2 Barrier\n"
        "  a35 x: OP2 39 __.x, R60.w, 0.0 Last UpdatePred\n"
        "  a36 w: OP2 25 R60.w, L0, 0.0 PredSel=3 Last\n"
        "  a37 lit: 0x40000000 0x00000000\n"
        "cf3 ALU Addr=38 Barrier\n"
        "  a38 w: OP2 37 R60.w, R60.w, 1.0 Last UpdatePred\n"
        "cf4 PUSH Addr=8 Barrier\n"
        "cf5 ALU Addr=39 Barrier\n"
        "  a39 x: OP2 32 __.x, R60.w, 0.0 Last UpdateExecMask UpdatePred\n"
        "cf6 JUMP Addr=1 PopCount=1 Cond=1 Barrier\n"
        "cf7 POP Addr=8 PopCount=1 Barrier\n"
        "cf8 EXPORT_DONE RwGpr=1 Sel=xyzw EndOfProgram Barrier\n"};
    for (uint8_t ownLevel : {0, 1}) {
        Begin(CFG_PIXEL);
        auto* l = scNewBlock<LoopHeaderBlock>(tc.compiler(), 3, nullptr, false);
        l->flags |= 0x1000;
        l->ownPredicateLevel = ownLevel;
        cfg->InsertBlockBefore(cfg->exitBlock, l);
        Block* body = tc.NewBlock();
        auto* k = scNewBlock<BreakBlock>(tc.compiler(), l, l->postLoopFooter);
        cfg->InsertBlockBefore(cfg->exitBlock, k);
        cfg->InsertBlockBefore(cfg->exitBlock, l->loopFooter);
        cfg->InsertBlockBefore(cfg->exitBlock, l->postLoopFooter);
        Group(body, {Mov(1, SC_MASK_X, Reg(0))});
        ExportColour(l->postLoopFooter, Reg(1));
        Assemble();
        EXPECT_EQ(ImageListing(), expected[ownLevel]) << "own level " << int(ownLevel);
    }
}

// COLOR+FOG on revision A adds a move of the register after the highest one (R2 here) in the scalar
// slot with the fog-merge bit; revision B has no such move.
TEST_F(UnifiedAsmTest, FogMoveOnRevisionA) {
    for (const IsaFieldTable* table : {&ISA_FIELDS_GEN1A, &ISA_FIELDS_GEN1B}) {
        Begin(CFG_PIXEL, table);
        Block* b = tc.NewBlock();
        Group(b, {Op(OP_COLOR_FOG, 1, 0x01000000u, {Reg(0)})});
        AssembleBlock(b);
        std::string expected = "cf0 ALU Count=" + std::string(table == &ISA_FIELDS_GEN1A ? "3" : "2") +
                               " Barrier\n"
                               "  a0 x: OP2 25 R1.x, R0.x, 0.0\n"
                               "  a1 y: OP2 25 R1.y, R0.y, 0.0\n";
        if (table == &ISA_FIELDS_GEN1A) {
            expected += "  a2 z: OP2 25 R1.z, R0.z, 0.0\n  a3 t: OP2 25 R2.x, R2.x, 0.0 Last FogMerge\n";
            EXPECT_EQ(host.words.fogRegister, 2);
        } else {
            expected += "  a2 z: OP2 25 R1.z, R0.z, 0.0 Last\n";
            EXPECT_EQ(host.words.fogRegister, -1);
        }
        EXPECT_EQ(Listing(), expected);
    }
}

// Export selects: an unused channel takes the export's default, which is 0.0 / 1.0 for a
// position (x, y, 0, 1), 1.0 everywhere for a parameter of usage 7; a parameter export that writes
// no channel emits nothing and takes no parameter index; clip distances go to target 61 and note
// their channels.
TEST_F(UnifiedAsmTest, ExportSelectsAndTargets) {
    Begin(CFG_VERTEX);
    Block* b = tc.NewBlock();
    auto exportOf = [&](int32_t kind, int32_t number, WriteMask mask, uint32_t swizzle) {
        IRInst* e = tc.NewInst(OP_EXPORT_V);
        e->SetOperandRegNumber(0, number, kind);
        e->ops[0].select = mask;
        e->SetSourceDef(1, Reg(1), false, tc.compiler());
        e->SetSwizzle(1, swizzle);
        return e;
    };
    Group(b, {exportOf(6, 0, SC_MASK_ALL, 0x04040100u)});   // EP: x, y
    IRInst* none = exportOf(25, 0, SC_MASK_NONE, kIdentity);  // INC0, nothing written
    Group(b, {none});
    IRInst* fog = exportOf(25, 1, 0x01010100u, 0x04040400u);  // INC0, x
    fog->SetInputChannel(0, 7, 0);
    Group(b, {fog});
    Group(b, {exportOf(68, 0, 0x01010000u, kIdentity)});     // CLD: x, y
    for (IRInst* i = b->FirstInst(); i && i->Kind() == OPK_EXPORT; i = i->NextInst())
        as->VisitExport(i, 0, tc.compiler());
    const IsaFieldTable& t = *host.fields;
    ASSERT_EQ(as->CfCount(), 3u);
    EXPECT_EQ(kivtest::DisasmCfWord(t, Cf(0)), "EXPORT ArrayBase=60 Type=1 RwGpr=1 Sel=xy01");
    EXPECT_EQ(kivtest::DisasmCfWord(t, Cf(1)), "EXPORT Type=2 RwGpr=1 Sel=x111");  // parameter 0
    EXPECT_EQ(kivtest::DisasmCfWord(t, Cf(2)), "EXPORT ArrayBase=61 Type=1 RwGpr=1 Sel=xyzw Barrier");
    EXPECT_EQ(host.words.clipDistanceBits, 3u);
    EXPECT_EQ(host.words.paramExportCount, 1u);
}

// Two sources reading the same literal share its slot; the run-time literal never shares a slot
// with an ordinary literal of value 0 (it is patched later).
TEST_F(UnifiedAsmTest, LiteralSlotSharing) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    IRInst* three = Literal(FloatBits(3.0f), FloatBits(3.0f), FloatBits(3.0f), FloatBits(3.0f));
    IRInst* zeroInt = Literal(7, 7, 7, 7, SC_LIT_INT);
    IRInst* placeholder = tc.NewInst(OP_IR_LOAD_CONST);
    placeholder->SetOperandRegNumber(0, 0, RK_K);
    placeholder->destCount = 1;
    Group(b, {Op(OP_ADD_V, 1, SC_MASK_X, {three, three}), Op(OP_ADD_V, 1, SC_MASK_Y, {three, zeroInt}),
              Op(OP_ADD_V, 1, SC_MASK_Z, {placeholder, Reg(0)})});
    AssembleBlock(b);
    // 3.0 in slot 0 (read twice), the integer 7 in slot 1, the run-time literal in slot 2 (value 0).
    EXPECT_EQ(Listing(),
              "cf0 ALU Count=4 Barrier\n"
              "  a0 x: OP2 0 R1.x, L0, L0\n"
              "  a1 y: OP2 0 R1.y, L0, L1\n"
              "  a2 z: OP2 0 R1.z, L2, R0.z Last\n"
              "  a3 lit: 0x40400000 0x00000007\n"
              "  a4 lit: 0x00000000 0x00000000\n");
}

// Registers at or past the temporaries (64 on the test unit) count down from 127: R64 is 127 and
// R65 is 126; two-source results into 127 and 126 (no client registers) are only forwarded, not
// written, and the next group reads them as PV.
TEST_F(UnifiedAsmTest, RegistersPastTheTemporaries) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    IRInst* high = Mov(64, SC_MASK_X, Reg(0));
    Group(b, {high, Mov(65, SC_MASK_Y, Reg(0))});
    Group(b, {Mov(1, SC_MASK_X, high)});
    AssembleBlock(b);
    EXPECT_EQ(Listing(),
              "cf0 ALU Count=2 Barrier\n"
              "  a0 x: OP2 25 __.x, R0.x, 0.0\n"
              "  a1 y: OP2 25 __.y, R0.y, 0.0 Last\n"
              "  a2 x: OP2 25 R1.x, PV.x, 0.0 Last\n");
}

// A result only forwarded that a later group reads from its register (another group came between,
// as an inserted copy group or a clause break puts one): its word writes the register after all.
// 127 (R64) from slot x: the word gets R127.x, the reader R127.x. 126 (R65) written by a move with
// flag 0x800 (the scalar position): its word goes to the trans slot with destination channel x (a
// filler word takes slot x), so its z is written to x of 126 and the reader of z reads R126.x.
TEST_F(UnifiedAsmTest, AForwardedResultReadLaterIsWrittenToItsRegister) {
    const struct {
        int32_t reg;
        WriteMask mask;
        bool scalar;
        uint32_t swizzle;
        const char* listing;
    } cases[] = {
        {64, SC_MASK_X, false, SC_SWIZZLE_XXXX,
         "cf0 ALU Count=2 Barrier\n"
         "  a0 x: OP2 25 R127.x, R0.x, 0.0 Last\n"
         "  a1 x: OP2 25 R2.x, R0.x, 0.0 Last\n"
         "  a2 x: OP2 25 R1.x, R127.x, 0.0 Last\n"},
        {65, SC_MASK_Z, true, SC_SWIZZLE_ZZZZ,
         "cf0 ALU Count=3 Barrier\n"
         "  a0 x: OP2 26 __.x, PV.x, PV.x\n"
         "  a1 t: OP2 25 R126.x, R0.z, 0.0 Last\n"
         "  a2 x: OP2 25 R2.x, R0.x, 0.0 Last\n"
         "  a3 x: OP2 25 R1.x, R126.x, 0.0 Last\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.reg);
        Begin(CFG_PIXEL);
        Block* b = tc.NewBlock();
        IRInst* high = Mov(row.reg, row.mask, Reg(0));
        if (row.scalar) high->SetFlag(11);
        Group(b, {high});
        Group(b, {Mov(2, SC_MASK_X, Reg(0))});
        Group(b, {Mov(1, SC_MASK_X, high, row.swizzle)});
        AssembleBlock(b);
        EXPECT_EQ(Listing(), row.listing);
    }
}

// DOT3_V takes the DOT4_V opcode (80) with 0.0 * 0.0 in slot w; DOT4_8S (also 80) reads sources
// 2p + 1 and 2p + 2 in slot p.
TEST_F(UnifiedAsmTest, ReductionOperands) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    IRInst* r[9];
    for (int32_t i = 1; i <= 8; ++i) r[i] = Reg(10 + i);
    Group(b, {Op(OP_DOT3_V, 1, SC_MASK_X, {r[1], r[2]})});
    Group(b, {Op(OP_DOT4_8S, 2, SC_MASK_X, {r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]})});
    AssembleBlock(b);
    const std::string l = Listing();
    EXPECT_NE(l.find("  a0 x: OP2 80 R1.x, R11.x, R12.x\n"
                     "  a1 y: OP2 80 __.y, R11.y, R12.y\n"
                     "  a2 z: OP2 80 __.z, R11.z, R12.z\n"
                     "  a3 w: OP2 80 __.w, 0.0, 0.0 Last\n"),
              std::string::npos)
        << l;
    EXPECT_NE(l.find("  a5 y: OP2 80 __.y, R13.y, R14.y\n"), std::string::npos) << l;
}

// Nested ifs without else ending together under option 91: each comparison clause pushes (code
// 9); the innermost footer turns the last clause into code 10, the next into code 11; a third
// level cannot fold further and writes a pop word.
TEST_F(UnifiedAsmTest, NestedIfsFoldTheirPops) {
    for (int32_t levels : {2, 3}) {
        SCOPED_TRACE(levels);
        Begin(CFG_PIXEL);
        tc.options.set(91);
        IRInst* r0 = Reg(0);
        std::vector<IfHeaderBlock*> headers;
        Block* then = tc.NewBlock();
        for (int32_t i = 0; i < levels; ++i) {
            Block* inner = i + 1 < levels ? nullptr : then;
            IfHeaderBlock* h = IfHeaderBlock::MakeRegion(Compare(this, tc, r0, nullptr, 1), 0, inner, tc.compiler());
            cfg->InsertBlockBefore(then, h);
            headers.push_back(h);
        }
        for (int32_t i = levels; i-- > 0;) cfg->InsertBlockBefore(cfg->exitBlock, headers[i]->footer);
        Group(then, {Mov(2, SC_MASK_X, r0)});
        ExportColour(headers[0]->footer, Reg(2));
        Assemble();
        const IsaFieldTable& t = *host.fields;
        std::vector<uint32_t> codes;
        for (uint32_t i = 0; i < as->CfCount(); ++i)
            codes.push_back(scIsAluClauseWord(t, Cf(i)) ? 100 + t.GetCfAluInst(Cf(i)) : t.GetCfExportInst(Cf(i)));
        // 100 + clause-of-ALU code; 14 pop; 40 the last export.
        std::vector<uint32_t> expected = levels == 2 ? std::vector<uint32_t>{109, 109, 111, 40}
                                                     : std::vector<uint32_t>{109, 109, 109, 111, 14, 40};
        EXPECT_EQ(codes, expected);
        EXPECT_EQ(as->StackMaximum(), levels);
    }
}

// Scratch arrays of 3 and 5 rows: the second starts at row 3, the scratch area spans 8 rows
// (array size 8 - 1), and a write through a register index (type 1) of the second array reaches row
// 3 + 5 = 8 at most.
TEST_F(UnifiedAsmTest, ScratchWriteThroughARegisterIndex) {
    Begin(CFG_PIXEL);
    IRInst* decl = TwoScratchArrays();
    IRInst* store = Op(OP_STORE, 0, SC_MASK_ALL, {Reg(4), Reg(6), decl});
    as->VisitStore(store, 0, tc.compiler());
    const IsaFieldTable& t = *host.fields;
    ASSERT_EQ(as->CfCount(), 1u);
    EXPECT_EQ(t.GetCfExportInst(Cf(0)), 36u);
    EXPECT_EQ(t.GetExportType(Cf(0)), 1u);
    EXPECT_EQ(t.GetExportIndexGpr(Cf(0)), 6u);
    EXPECT_EQ(t.GetExportArrayBase(Cf(0)), 3u);
    EXPECT_EQ(t.GetExportArraySize(Cf(0)), 7u);
    EXPECT_EQ(t.GetExportRwGpr(Cf(0)), 4u);
    EXPECT_EQ(host.words.scratchTotal, 8u);
    EXPECT_EQ(host.words.scratchExtent, 8u);
}

// Explicit-gradient samples set their gradients with two fetches (codes 11, 12) first; the second
// of two samples in a row with the same gradients, resource and sampler needs none, one with other
// gradients needs its own.
TEST_F(UnifiedAsmTest, GradientFetchesAreShared) {
    for (bool sameGradients : {true, false}) {
        Begin(CFG_PIXEL);
        Block* b = tc.NewBlock();
        IRInst* coord = Reg(1);
        IRInst* gx = Reg(2);
        IRInst* gy = Reg(3);
        IRInst* first = Op(OP_SAMPLE_G, 4, SC_MASK_ALL, {coord, gx, gy});
        IRInst* second = Op(OP_SAMPLE_G, 5, SC_MASK_ALL, {coord, sameGradients ? gx : Reg(6), gy});
        for (IRInst* f : {first, second}) {
            f->payload[PW_RESOURCE_INDEX] = 1;
            f->payload[PW_FETCH_SWIZZLE] = kIdentity;
            Group(b, {f});
            as->VisitTextureFetch(f, 0, tc.compiler());
            as->FlushGroup();
        }
        as->CloseClause();
        const IsaFieldTable& t = *host.fields;
        ASSERT_EQ(as->FetchCount(), sameGradients ? 4u : 6u);
        EXPECT_EQ(t.GetTexInst(as->FetchWords()), 11u);
        EXPECT_EQ(t.GetTexSrcGpr(as->FetchWords()), 2u);
        EXPECT_EQ(t.GetTexInst(as->FetchWords() + 4), 12u);
        EXPECT_EQ(t.GetTexSrcGpr(as->FetchWords() + 4), 3u);
        EXPECT_EQ(t.GetTexDstSelX(as->FetchWords() + 4), 7u);
        EXPECT_EQ(t.GetCfCount(Cf(0)), sameGradients ? 3u : 5u);
    }
}

// A SAMPLE_C result is replicated from x into every written channel.
TEST_F(UnifiedAsmTest, ComparisonSampleReplicatesX) {
    Begin(CFG_PIXEL);
    IRInst* f = Op(OP_SAMPLE_C, 4, SC_MASK_ALL, {Reg(1), Reg(2)});
    f->payload[PW_FETCH_SWIZZLE] = kIdentity;
    as->VisitTextureFetch(f, 0, tc.compiler());
    as->FlushGroup();
    const IsaFieldTable& t = *host.fields;
    for (uint32_t sel : {t.GetTexDstSelX(as->FetchWords()), t.GetTexDstSelY(as->FetchWords()),
                         t.GetTexDstSelZ(as->FetchWords()), t.GetTexDstSelW(as->FetchWords())})
        EXPECT_EQ(sel, 0u);
}

// Interpolated-input declarations record where their system values arrive: a position in R3
// without z, a face in R5 (not counted as an ordinary input), a plain input in R4; they emit no words.
TEST_F(UnifiedAsmTest, PixelInputDeclarations) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    auto input = [&](int32_t r, WriteMask mask, uint32_t usage) {
        IRInst* i = tc.NewInst(OP_IR_LOAD_INTERP);
        i->SetOperandRegNumber(0, r, RK_R);
        i->ops[0].select = mask;
        i->destCount = 1;
        for (int32_t c = 0; c < 4; ++c) i->SetInputChannel(c, usage, 0);
        i->SetFlag(16);  // a declaration
        Group(b, {i});
    };
    input(3, 0x00010000u, 0);  // x, y, w: position without z
    input(5, SC_MASK_X, 5);
    input(4, SC_MASK_ALL, 3);
    as->AssembleList(&b->insts, false);
    const UnifiedProgramWords& w = host.words;
    EXPECT_EQ(as->CfCount() + as->AluCount(), 0u);
    EXPECT_EQ(w.positionPresent, 1u);
    EXPECT_EQ(w.positionRegister, 3);
    EXPECT_EQ(w.positionZUnused, 1u);
    EXPECT_EQ(w.faceRegister, 5);
    EXPECT_EQ(w.highestInputRegister, 4);
}

// A copy alone in its group whose source and result share a register emits no word and is counted;
// one marked to stay (IR flag 0x20000000) is emitted.
TEST_F(UnifiedAsmTest, CoalescedCopyIsLeftOut) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    IRInst* r3 = Reg(3);
    Group(b, {Mov(3, SC_MASK_ALL, r3)});
    IRInst* kept = Mov(3, SC_MASK_X, r3);
    kept->SetFlag(29);
    Group(b, {kept});
    AssembleBlock(b);
    EXPECT_EQ(as->RemovedCopies(), 1);
    EXPECT_EQ(Listing(), "cf0 ALU Barrier\n  a0 x: OP2 25 R3.x, R3.x, 0.0 Last\n");
}

// A group marked to read a source through a copy (the previous group wrote it) gets, under option
// 87, a copy group before it: R1.x := R1.x, read forwarded (PV.x), and the group then reads the
// copy's result. Without the option the marks are left alone and no word is added.
TEST_F(UnifiedAsmTest, MarkedSourcesAreCopiedUnderOption87) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "option 87" : "no option");
        Begin(CFG_PIXEL);
        tc.options.set(87, on);
        Block* b = tc.NewBlock();
        IRInst* r0 = Reg(0);
        IRInst* a = Mov(1, SC_MASK_X, r0);
        Group(b, {a});
        IRInst* reader = Op(OP_ADD_V, 2, SC_MASK_X, {a, r0}, SC_SWIZZLE_XXXX);
        reader->SetFlag(IRF2_MARKED_GROUP);
        reader->Operand(1).modifiers |= MOD_READ_THROUGH_COPY;
        Group(b, {reader});
        AssembleBlock(b);
        if (on) {
            EXPECT_EQ(Listing(),
                      "cf0 ALU Count=2 Barrier\n"
                      "  a0 x: OP2 25 R1.x, R0.x, 0.0 Last\n"
                      "  a1 x: OP2 25 R1.x, PV.x, 0.0 Last\n"
                      "  a2 x: OP2 0 R2.x, PV.x, R0.x Last\n");
            EXPECT_EQ(reader->SourceDef(1)->SourceDef(1), a);
        } else {
            EXPECT_EQ(Listing(),
                      "cf0 ALU Count=1 Barrier\n"
                      "  a0 x: OP2 25 R1.x, R0.x, 0.0 Last\n"
                      "  a1 x: OP2 0 R2.x, PV.x, R0.x Last\n");
            EXPECT_EQ(reader->SourceDef(1), a);
        }
    }
}

// A BARRIER block emits nothing on the second generation (the hardware synchronises the group).
TEST_F(UnifiedAsmTest, BarrierBlocks) {
    Begin(CFG_COMPUTE, &ISA_FIELDS_GEN2);
    IRInst* barrier = tc.NewInst(OP_FENCE);
    auto* b = scNewBlock<BarrierBlock>(tc.compiler(), barrier);
    cfg->InsertBlockBefore(cfg->exitBlock, b);
    as->VisitNode(b);
    EXPECT_EQ(as->CfCount(), 0u);
}

// The first generation's software barrier, for 256 threads (W = 4 wavefronts, 4.0f = 0x40800000),
// the barrier's source R4 (X = R4.x, Y = R4.y, Z = R4.z), shared registers from G = 2, loop
// constant K = 9. 10 registers and a pool of 128 (2 x 10 x 4 = 80 fit) without local memory give
// the fast form: the opcode-24 (MOVA_INT) words of Y and index mode 6. Words n = 0 to 12 as the
// table of the form gives them: the jumps to 13 (past the pop) and 5 (the else), the else and the
// loop start to 12 (the pop), the loop end back to the first read (7); clauses of 1, 3 (opcode 24
// and 51 in one group, 37 in the next), 4 (24 | two moves | the literal word) and 2 words.
TEST_F(UnifiedAsmTest, SoftwareBarrierOnTheFirstGeneration) {
    Begin(CFG_COMPUTE, &ISA_FIELDS_GEN1B);
    cfg->threadGroupSize = 256;
    cfg->sharedRegisterBase = 2;
    host.regs = 10;
    IRInst* barrier = Op(OP_FENCE, 0, SC_MASK_NONE, {Reg(4)});
    barrier->destCount = 0;
    barrier->srcCount = 1;
    auto* b = scNewBlock<BarrierBlock>(tc.compiler(), barrier);
    cfg->InsertBlockBefore(cfg->exitBlock, b);
    as->VisitNode(b);
    EXPECT_EQ(Listing(),
              "cf0 ALU_PUSH_BEFORE Barrier\n"
              "  a0 x: OP2 66 __.x, R4.z, 0.0 Last UpdateExecMask UpdatePred\n"
              "cf1 JUMP Addr=13 PopCount=1 Barrier\n"
              "cf2 ALU_PUSH_BEFORE Addr=1 Count=2 Barrier\n"
              "  a1 x: OP2 24 __.x, R4.y, 0.0\n"
              "  a2 t: OP2 51 R4.x, R4.x, 0.0 Last\n"
              "  a3 y: OP2 37 R2[rel].y, R2[rel].y, 1.0.y IndexMode=6 Last UpdateExecMask UpdatePred BankSwizzle=5\n"
              "cf3 JUMP Addr=5 Barrier\n"
              "cf4 ALU Addr=4 Count=3 Barrier\n"
              "  a4 x: OP2 24 __.x, R4.y, 0.0 Last\n"
              "  a5 x: OP2 25 R2[rel].x, R4.x, 0.0 IndexMode=6\n"
              "  a6 y: OP2 25 R2[rel].y, L0, 0.0 IndexMode=6 Last\n"
              "  a7 lit: 0x40800000 0x00000000\n"
              "cf5 ELSE Addr=12 Barrier\n"
              "cf6 LOOP_START_DEFAULT Addr=12 Const=9 Barrier\n"
              "cf7 VTX Barrier\n"
              "  f0 MEM_READ Inst=2 ElemSize=3 Op=2 Uncached SrcSelY=1 DstSel=____ DataFormat=35 MegaFetch\n"
              "cf8 VTX Addr=1 Barrier\n"
              "  f1 MEM_READ Inst=2 ElemSize=3 Op=2 Uncached SrcSelY=1 DstSel=____ DataFormat=35 MegaFetch\n"
              "cf9 VTX Addr=2 Barrier\n"
              "  f2 MEM_READ Inst=2 ElemSize=3 Op=2 Uncached SrcSelY=1 DstSel=____ DataFormat=35 MegaFetch\n"
              "cf10 ALU_BREAK Addr=8 Count=1 Barrier\n"
              "  a8 x: OP2 24 __.x, R4.y, 0.0 Last\n"
              "  a9 x: OP2 69 __.x, R2[rel].x, R4.x IndexMode=6 Last UpdateExecMask UpdatePred\n"
              "cf11 LOOP_END Addr=7 Const=9 Barrier\n"
              "cf12 POP Addr=13 PopCount=2 Barrier\n");
    // Local-memory mode 1 takes the slow form: no opcode-24 words (one word less in the clauses at
    // 2, 4 and 10), index mode 5.
    Begin(CFG_COMPUTE, &ISA_FIELDS_GEN1B);
    cfg->threadGroupSize = 256;
    cfg->localMemorySharing = 1;
    auto* slow = scNewBlock<BarrierBlock>(tc.compiler(), barrier);
    cfg->InsertBlockBefore(cfg->exitBlock, slow);
    as->VisitNode(slow);
    const IsaFieldTable& t = *host.fields;
    EXPECT_EQ(t.GetCfAluCount(Cf(2)), 1u);
    EXPECT_EQ(t.GetCfAluCount(Cf(4)), 2u);
    EXPECT_EQ(t.GetCfAluCount(Cf(10)), 0u);
    EXPECT_EQ(Listing().find("OP2 24"), std::string::npos);
    EXPECT_NE(Listing().find("IndexMode=5"), std::string::npos);
}

// Set-up words: with flow-graph flag bit 27 a control-flow word of code 23 comes first; under option
// 103 each vertex input starts as (0, 0, 0, 1) in its register, one group of four moves, closed.
TEST_F(UnifiedAsmTest, SetUpWords) {
    cfg = tc.BeginShader(CFG_VERTEX | (1u << 27));
    tc.options.set(103);
    IRInst* in = tc.NewInst(OP_IR_LOAD_VERTEX);
    in->SetOperandRegNumber(0, 2, RK_R);
    in->destCount = 1;
    cfg->entryBlock->Append(in);
    host.words = UnifiedProgramWords{};
    as = new (tc.IrPassArena()) UnifiedAssembler(tc.compiler(), &host);
    as->BeginShader(nullptr, 0, tc.compiler());
    as->BeginAssembly();
    EXPECT_EQ(Listing(),
              "cf0 CF23 Barrier\n"
              "cf1 ALU Count=3 Barrier\n"
              "  a0 x: OP2 25 R2.x, 0.0, 0.0\n"
              "  a1 y: OP2 25 R2.y, 0.0, 0.0\n"
              "  a2 z: OP2 25 R2.z, 0.0, 0.0\n"
              "  a3 w: OP2 25 R2.w, 1.0, 0.0 Last\n");
}

// Under option 73 a pixel shader's texture clauses run on valid pixels only, except the first one
// after an instruction marked 0x1000.
TEST_F(UnifiedAsmTest, ValidPixelModeOnTextureClauses) {
    Begin(CFG_PIXEL);
    tc.options.set(73);
    for (bool marked : {false, true, false}) {
        IRInst* f = Op(OP_FETCHTEXTUREMAP, 4, SC_MASK_ALL, {Reg(1)});
        f->payload[PW_FETCH_SWIZZLE] = kIdentity;
        if (marked) f->SetFlag(12);
        as->VisitTextureFetch(f, 0, tc.compiler());
        as->FlushGroup();
        as->CloseClause();
    }
    const IsaFieldTable& t = *host.fields;
    ASSERT_EQ(as->CfCount(), 3u);
    EXPECT_EQ(t.GetCfValidPixelMode(Cf(0)), 1u);
    EXPECT_EQ(t.GetCfValidPixelMode(Cf(1)), 0u);
    EXPECT_EQ(t.GetCfValidPixelMode(Cf(2)), 1u);
}

// The mark spares the next texture clause even when it is set by a vertex fetch whose own clause
// comes first (a coordinate fetched from a buffer): that clause has no mode to lose and passes the
// suppression on; the texture clause after the spared one has the mode again.
TEST_F(UnifiedAsmTest, ValidPixelSuppressionPassesOverAVertexClause) {
    Begin(CFG_PIXEL);
    tc.options.set(73);
    IRInst* v = Op(OP_LD_BUFFER, 1, SC_MASK_ALL, {Reg(0)});
    v->payload[PW_FETCH_SWIZZLE] = kIdentity;
    v->SetFlag(12);
    as->VisitVertexFetch(v, 0, tc.compiler());
    as->FlushGroup();
    as->CloseClause();
    for (int32_t k = 0; k < 2; ++k) {
        IRInst* f = Op(OP_FETCHTEXTUREMAP, 4, SC_MASK_ALL, {Reg(1)});
        f->payload[PW_FETCH_SWIZZLE] = kIdentity;
        as->VisitTextureFetch(f, 0, tc.compiler());
        as->FlushGroup();
        as->CloseClause();
    }
    const IsaFieldTable& t = *host.fields;
    ASSERT_EQ(as->CfCount(), 3u);
    EXPECT_EQ(t.GetCfInst(Cf(0)), 2u);  // the vertex clause
    EXPECT_EQ(t.GetCfValidPixelMode(Cf(0)), 0u);
    EXPECT_EQ(t.GetCfInst(Cf(1)), 1u);  // texture clauses
    EXPECT_EQ(t.GetCfValidPixelMode(Cf(1)), 0u);
    EXPECT_EQ(t.GetCfValidPixelMode(Cf(2)), 1u);
}

// A region that needs a jump over its then side (block flag 0x400) under option 91: when the pop
// folds into the then side's clause (code 10), the jump that skips that clause pops for itself.
TEST_F(UnifiedAsmTest, JumpPopsWhenThePopFolds) {
    Begin(CFG_PIXEL);
    tc.options.set(91);
    IRInst* r0 = Reg(0);
    Block* then = tc.NewBlock();
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(Compare(this, tc, r0, nullptr, 0), 0, then, tc.compiler());
    h->flags |= 0x400;
    cfg->InsertBlockBefore(then, h);
    cfg->InsertBlockBefore(cfg->exitBlock, h->footer);
    Group(then, {Mov(2, SC_MASK_X, r0)});
    ExportColour(h->footer, Reg(2));
    Assemble();
    EXPECT_EQ(ImageListing(),
              "cf0 ALU_PUSH_BEFORE Addr=32 Barrier\n"
              "  a32 x: OP2 32 __.x, R0.x, 0.0 Last UpdateExecMask UpdatePred\n"
              "cf1 JUMP Addr=3 PopCount=1 Barrier\n"
              "cf2 ALU_POP_AFTER Addr=33 Barrier\n"
              "  a33 x: OP2 25 R2.x, R0.x, 0.0 Last\n"
              "cf3 EXPORT_DONE RwGpr=2 Sel=xyzw EndOfProgram Barrier\n");
}

// Under option 81 two predicated regions ending together leave the inner pop to the outer footer,
// which lowers the counter by both levels (2.0) at once; the outermost region needs no pop.
TEST_F(UnifiedAsmTest, PredicatedRegionsEndingTogetherPopOnce) {
    Begin(CFG_PIXEL);
    tc.options.set(81);
    IRInst* r0 = Reg(0);
    Block* then = tc.NewBlock();
    IfHeaderBlock* h[3];
    for (int32_t i = 0; i < 3; ++i) {
        h[i] = IfHeaderBlock::MakeRegion(Compare(this, tc, r0, nullptr, 1), 0, i == 2 ? then : nullptr, tc.compiler());
        h[i]->flags |= 0x1000;
        cfg->InsertBlockBefore(then, h[i]);
        if (i > 0) {
            scLinkBlocks(h[i - 1], h[i]);
            h[i]->idom = h[i - 1];
        }
    }
    Group(then, {Mov(2, SC_MASK_X, r0)});
    Block* between = tc.NewBlock();  // empty: the inner region ends right before the middle one
    Block* after = tc.NewBlock();    // code: the middle region does not end with the outer one
    Group(after, {Mov(3, SC_MASK_X, r0)});
    cfg->InsertBlockBefore(between, h[2]->footer);
    cfg->InsertBlockBefore(after, h[1]->footer);
    cfg->InsertBlockBefore(cfg->exitBlock, h[0]->footer);
    h[2]->footer->idom = h[2];
    scLinkBlocks(then, h[2]->footer);
    scLinkBlocks(h[2], h[2]->footer);
    scLinkBlocks(h[2]->footer, between);
    scLinkBlocks(between, h[1]->footer);
    scLinkBlocks(h[1], h[1]->footer);
    scLinkBlocks(h[1]->footer, after);
    scLinkBlocks(after, h[0]->footer);
    ExportColour(h[0]->footer, Reg(3));
    Assemble();
    const std::string l = ImageListing();
    size_t pop = l.find("OP2 37 ");
    ASSERT_NE(pop, std::string::npos) << l;
    EXPECT_EQ(l.find("OP2 37 ", pop + 1), std::string::npos) << l;  // one pop
    EXPECT_NE(l.find("OP2 37 R60.w, R60.w, L0"), std::string::npos) << l;
    EXPECT_NE(l.find("lit: 0x40000000 0x00000000"), std::string::npos) << l;
}

// The immediate constant buffer's declaration copies its words into a block of the client's.
TEST_F(UnifiedAsmTest, ImmediateConstantsReachTheClient) {
    Begin(CFG_PIXEL);
    const uint32_t stream[5] = {0xAA, 3, 10, 20, 30};  // data from word 2
    cfg->immConstData = stream;
    cfg->immConstOffset = 2;
    cfg->immConstWords = 3;
    IRInst* icb = tc.NewInst(OP_IMMED_CONST_BUFFER);
    icb->SetOperandRegNumber(0, -1, 72);
    Block* b = tc.NewBlock();
    Group(b, {icb});
    AssembleBlock(b);
    EXPECT_EQ(host.constants, (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(as->CfCount() + as->AluCount(), 0u);
}

}  // namespace
