// Export allocation markers and the dependence of exports on them.
#include <gtest/gtest.h>

#include <string>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/il/register_binding.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"
#include "sc/ir/block_kinds.h"

namespace {

// Builds small shaders on a configurable test target, runs AllocateExports and checks where the
// allocation markers land and what depends on them. Begin makes a straight path from entry through
// body to exit with one value in the body, and must run before exports are added. An export
// depends on its marker by reading it as its last source. The later fixtures go further: there the
// computed values may take over the export register, and with it the marker dependence, so that
// the export instruction can disappear. The scVerifyIR check then confirms that the rewritten
// graph still holds together.
class ExportAllocTest : public ::testing::Test {
protected:
    // A test may call this more than once. Each call replaces cfg, body and value, so instructions
    // kept from the shader before must not be mixed into the new one.
    void Begin(uint32_t flags) {
        cfg = tc.BeginShader(flags | CFG_SSA);
        body = tc.NewBlock();
        scLinkBlocks(cfg->entryBlock, body);
        scLinkBlocks(body, cfg->exitBlock);
        value = tc.NewInst(OP_MOV_V);
        value->SetOperandRegNumber(0, 1, RK_R);
        body->Append(value);
    }
    // Every export made here reads the same value, so these tests look at markers and their
    // counts, not at who computes what. The kind decides which marker serves the export.
    IRInst* Export(int32_t kind, int32_t number, uint32_t type = 0) {
        IRInst* e = tc.NewInst(OP_EXPORT_V);
        e->SetOperandRegNumber(0, number, kind);
        e->payload[PW_INPUT_WORD_A] = type;
        cfg->exitBlock->Append(e);
        e->SetSourceFromInst(1, value, cfg, tc.compiler());
        return e;
    }
    // Sources count from 1, so srcCount is also the index of the last one. Before AllocateExports
    // that is the exported value; afterwards it is the marker.
    static IRInst* LastSource(const IRInst* e) { return e->SourceDef(e->srcCount); }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
    Block* body = nullptr;
    IRInst* value = nullptr;
};

TEST_F(ExportAllocTest, TheStageCountRunsTheStagesAssignmentSlots) {
    // The calls column lists the target queries in the order they are made. The target answers 7,
    // so the 1 and 2 of the last two rows can only be fixed counts that need no query.
    const struct {
        uint32_t stage;
        const char* calls;
        int32_t count;
    } rows[] = {
        {CFG_VERTEX, "IO", 7},  // inputs (125), then outputs (124), whose answer it gives
        {CFG_PIXEL, "P", 7},
        {CFG_GEOMETRY, "", 1},
        {CFG_COMPUTE, "", 2},
    };
    for (const auto& r : rows) {
        Begin(r.stage);
        // The record of calls is shared by all rows and would otherwise run on from one stage into
        // the next.
        tc.ownTarget.stageCalls.clear();
        tc.ownTarget.stageAnswer = 7;
        EXPECT_EQ(cfg->ExportStageCount(), r.count) << r.calls;
        EXPECT_EQ(std::string(tc.ownTarget.stageCalls.begin(), tc.ownTarget.stageCalls.end()), r.calls);
    }
    // Begin also sets CFG_SSA, so this shows that the other shader flags are masked out before the
    // target is asked.
    EXPECT_EQ(tc.ownTarget.pixelInputFlags, static_cast<uint32_t>(CFG_PIXEL)) << "the pixel flag alone";
}

TEST_F(ExportAllocTest, WithoutMarkerSupportOneMarkerAtTheTopServesEveryExport) {
    Begin(CFG_PIXEL);
    IRInst* a = Export(RK_EC, 0);
    IRInst* b = Export(RK_EC, 1);
    cfg->AllocateExports();
    SCOPED_TRACE(scDumpCFG(cfg));
    IRInst* m = cfg->exportAllocMarker;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Opcode(), OP_IR_ALLOC_POS);
    // The entry block comes before every export on every path, so one marker there can serve them
    // all.
    EXPECT_EQ(cfg->entryBlock->FirstInst(), m);
    EXPECT_EQ(LastSource(a), m);
    EXPECT_EQ(LastSource(b), m);
    // Bit 0x8 is found on a block that follows the marker's block.
    EXPECT_TRUE(body->flags & 0x8);
    EXPECT_TRUE(cfg->flags & CFG_EXPORTS_ALLOCATED);
}

TEST_F(ExportAllocTest, CountedMarkersCountTheirExportsLessOne) {
    Begin(CFG_VERTEX);
    tc.ownTarget.placesOutputs = true;
    tc.ownTarget.countsMarkers = true;
    // One export of kind RK_EP and two of kind 31 give two separate groups, each with its own
    // marker and its own count.
    IRInst* pos = Export(RK_EP, 0);
    IRInst* p1 = Export(31, 0);
    IRInst* p2 = Export(31, 1);
    cfg->AllocateExports();
    SCOPED_TRACE(scDumpCFG(cfg));
    IRInst* pm = cfg->positionAllocMarker;
    IRInst* em = cfg->exportAllocMarker;
    ASSERT_TRUE(pm && em);
    EXPECT_EQ(em->Opcode(), OP_IR_ALLOC_INTERP);
    // Both markers stand at the head of the exit block, position first, ahead of the exports that
    // read them.
    EXPECT_EQ(cfg->exitBlock->FirstInst(), pm);
    EXPECT_EQ(pm->NextInst(), em);
    EXPECT_EQ(pm->payload[0], 0u);  // one position export
    EXPECT_EQ(em->payload[0], 1u);  // two others
    EXPECT_EQ(pm->DestKind(), 51);
    EXPECT_EQ(em->DestKind(), 50);
    EXPECT_EQ(LastSource(pos), pm);
    EXPECT_EQ(LastSource(p1), em);
    EXPECT_EQ(LastSource(p2), em);
}

TEST_F(ExportAllocTest, TheExportMarkerRisesToTheLastTextureBlockUnlessThereAreTooManyExports) {
    Begin(CFG_PIXEL);
    tc.ownTarget.placesOutputs = true;
    // The shader holds no texture instruction; setting the bit by hand is what makes the body
    // count as the last texture block.
    body->flags |= 0x1;  // texture work in the body
    IRInst* a = Export(RK_EC, 0);
    Export(RK_EC, 1);
    cfg->AllocateExports();
    SCOPED_TRACE(scDumpCFG(cfg));
    IRInst* m = cfg->exportAllocMarker;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Opcode(), OP_IR_ALLOC_COLOR);
    EXPECT_EQ(m->payload[0], 1u);
    EXPECT_EQ(m->block, body);
    // value was the first instruction of the body, so the marker sits at the top of that block and
    // not at its end.
    EXPECT_EQ(m->NextInst(), value);
    // Only the block below the marker carries bit 0x8; the entry block above it does not.
    EXPECT_TRUE(cfg->exitBlock->flags & 0x8);
    EXPECT_FALSE(cfg->entryBlock->flags & 0x8);
    EXPECT_TRUE(cfg->entryBlock->flags & 0x1) << "texture work after the entry block";
    EXPECT_EQ(LastSource(a), m);

    Begin(CFG_PIXEL);
    tc.exportHoistLimit = 1;
    Export(RK_EC, 0);
    Export(RK_EC, 1);
    cfg->AllocateExports();
    EXPECT_EQ(cfg->exitBlock->FirstInst(), cfg->exportAllocMarker);
}

// ---- retargeting: the values write the export registers themselves ----

class RetargetTest : public ExportAllocTest {
protected:
    // Both target switches matter: with plainAlu off, the exports stay and merely read their
    // marker.
    void SetUp() override {
        Begin(CFG_PIXEL);
        tc.ownTarget.placesOutputs = true;
        tc.ownTarget.plainAlu = true;
    }
    // The instruction's own id serves as its register number, which keeps the results of different
    // instructions in different registers. Listing a source twice makes two reads of it.
    IRInst* Op(int32_t opcode, Block* b, std::initializer_list<IRInst*> sources) {
        IRInst* i = tc.NewInst(opcode);
        i->SetOperandRegNumber(0, i->id, RK_R);
        b->Append(i);
        int32_t k = 1;
        for (IRInst* d : sources) i->SetSourceFromInst(k++, d, cfg, tc.compiler());
        return i;
    }
    // All four channels are exported unless the test narrows the mask afterwards. Two exports in
    // one shader need different numbers, or they would name the same EC register.
    IRInst* ExportOf(IRInst* v, int32_t number = 0) {
        IRInst* e = tc.NewInst(OP_EXPORT_V);
        e->SetOperandRegNumber(0, number, RK_EC);
        e->ops[0].select = SC_MASK_ALL;
        cfg->exitBlock->Append(e);
        e->SetSourceFromInst(1, v, cfg, tc.compiler());
        return e;
    }
    // Counts what is still linked into the blocks, from the first block to the last, stopping in
    // each at its exit marker.
    int32_t Count(int32_t opcode) const {
        int32_t n = 0;
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
            for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) n += i->Opcode() == opcode;
        }
        return n;
    }
    // The fixed-destination flag is needed besides the register itself, as it tells a value bound
    // to the export register from one with a free destination. Only RK_EC passes, so the position
    // tests compare the kind themselves.
    static bool WritesExport(const IRInst* i, int32_t number = 0) {
        return i->IsLive() && i->TestFlag(IRF_FIXED_DEST) && i->DestKind() == RK_EC && i->Operand(0).number == number;
    }
    // The verifier's messages are joined into one string; an empty string means it had no
    // complaint. The dump is printed only on failure.
    void ExpectSound() { EXPECT_EQ(scJoinMessages(scVerifyIR(cfg)), "") << scDumpCFG(cfg); }
};

TEST_F(RetargetTest, AOneUseProductWritesTheExportRegisterAndTheExportGoes) {
    IRInst* mul = Op(OP_MUL_V, body, {value, value});
    ExportOf(mul);
    cfg->AllocateExports();
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_TRUE(WritesExport(mul));
    // With the export gone, the product is what has to wait for the allocation, so it takes over
    // the marker as its last source.
    EXPECT_EQ(LastSource(mul), cfg->exportAllocMarker);
    EXPECT_EQ(mul->ops[0].select, SC_MASK_ALL);
    EXPECT_EQ(Count(OP_EXPORT_V), 0);
    ExpectSound();
}

TEST_F(RetargetTest, AValueReadTwiceIsCopiedAfterItself) {
    // pw writes x over mul; mul is read again: pw writes EC 0.x, a MOV_V after mul copies y, z, w.
    IRInst* mul = Op(OP_MUL_V, body, {value, value});
    IRInst* pw = Op(OP_ADD_V, body, {value, value});
    pw->ops[0].select = SC_MASK_X;
    // The previous value becomes the last source, which is why the swizzle is set at srcCount and
    // only after this call.
    pw->SetPreviousValue(mul, false, tc.compiler());
    pw->SetSwizzle(pw->srcCount, SC_SWIZZLE_IDENTITY);
    // The link above is made without a user list, so its read is counted by hand. Together with
    // the read by other, mul then has two uses.
    mul->AddUse(cfg->useEpoch);
    IRInst* other = Op(OP_ADD_V, body, {mul, value});
    ExportOf(pw);
    ExportOf(other, 1);
    cfg->AllocateExports();
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_TRUE(WritesExport(pw));
    EXPECT_EQ(pw->ops[0].select, SC_MASK_X);
    // The export register now does the merging: pw fills x and the copy fills the rest, so pw no
    // longer needs mul as an input.
    EXPECT_FALSE(pw->TestFlag(IRF_PREVIOUS_VALUE));
    // other still reads mul from its ordinary register, so mul itself cannot be moved to the
    // export register.
    EXPECT_FALSE(mul->TestFlag(IRF_FIXED_DEST));
    IRInst* copy = mul->NextInst();
    ASSERT_TRUE(copy && copy->Opcode() == OP_MOV_V);
    EXPECT_TRUE(WritesExport(copy));
    EXPECT_EQ(copy->SourceDef(1), mul);
    // A byte of 1 leaves its channel out. Only the x byte is 1 here, so the copy does not touch
    // the channel pw writes.
    EXPECT_EQ(copy->ops[0].select, 0x00000001u);  // y, z, w
    EXPECT_EQ(LastSource(copy), cfg->exportAllocMarker);
    EXPECT_TRUE(WritesExport(other, 1));
    EXPECT_EQ(Count(OP_EXPORT_V), 0);
    ExpectSound();
}

TEST_F(RetargetTest, APhiOfOneUseValuesGoesAndEachValueWritesTheExport) {
    // body -> H -> T, E -> F -> exit, phi(t, e) in F exported.
    scUnlinkBlocks(body, cfg->exitBlock);
    IRInst* cond = tc.NewInst(OP_IR_CMP1D);
    cond->SetSourceFromInst(1, value, cfg, tc.compiler());
    // The region comes with a then side and a footer. The else side is made separately and needs
    // its own links from the header and to the footer.
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(cond, 0, nullptr, tc.compiler());
    cfg->InsertBlockBefore(cfg->exitBlock, h);
    cfg->InsertBlockBefore(cfg->exitBlock, h->thenSide);
    h->elseSide = tc.NewBlock();
    cfg->InsertBlockBefore(cfg->exitBlock, h->footer);
    scLinkBlocks(body, h);
    scLinkBlocks(h, h->elseSide);
    scLinkBlocks(h->thenSide, h->footer);
    scLinkBlocks(h->elseSide, h->footer);
    scLinkBlocks(h->footer, cfg->exitBlock);
    IRInst* t = Op(OP_MUL_V, h->thenSide, {value, value});
    IRInst* e = Op(OP_ADD_V, h->elseSide, {value, value});
    IRInst* phi = tc.NewInst(OP_IR_PHI_NODE);
    phi->SetOperandRegNumber(0, phi->id, RK_R);
    h->footer->Prepend(phi);
    // Source 1 belongs to the then side and source 2 to the else side, the order in which the two
    // are linked to the footer.
    phi->SetSourceFromInst(1, t, cfg, tc.compiler());
    phi->SetSourceFromInst(2, e, cfg, tc.compiler());
    phi->srcCount = 2;
    ExportOf(phi);
    cfg->AllocateExports();
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_FALSE(phi->IsLive());
    // Both values may name EC 0 because a path runs through only one of the two sides, so the
    // register gets one of them and no join is needed.
    EXPECT_TRUE(WritesExport(t));
    EXPECT_TRUE(WritesExport(e));
    EXPECT_EQ(Count(OP_EXPORT_V), 0);
    ExpectSound();
}

TEST_F(RetargetTest, AConstantChannelBesideLeftOutOnesIsWrittenByALiteralMove) {
    // EC 0 takes x from the value and the constant of byte 2 in z; y and w are not written.
    IRInst* mul = Op(OP_MUL_V, body, {value, value});
    IRInst* e = ExportOf(mul);
    // Byte by byte from x: 0 takes the channel from the source, 1 leaves it out and 2 writes the
    // constant zero.
    e->ops[0].select = 0x01020100u;  // x 0, y 1, z 2, w 1
    cfg->AllocateExports();
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_TRUE(WritesExport(mul));
    // The product had computed more than x, but writing it would disturb the channels left out and
    // the constant in z.
    EXPECT_EQ(mul->ops[0].select, SC_MASK_X);
    IRInst* zero = mul->NextInst();
    ASSERT_TRUE(zero && zero->Opcode() == OP_MOV_V);
    EXPECT_TRUE(WritesExport(zero));
    EXPECT_EQ(zero->ops[0].select, SC_MASK_Z);
    IRInst* lit = zero->SourceDef(1);
    ASSERT_TRUE(lit && lit->IsLiteralLoad());
    // Channel 2 is z, the only one the move writes, so the literal's other channels do not matter.
    EXPECT_EQ(lit->LiteralValue(2), 0u);
    ExpectSound();
}

TEST_F(RetargetTest, AMoveOfTwoBecomesAMoveOfOneShiftedOnce) {
    tc.ownTarget.acceptsLiterals = true;
    IRInst* two = tc.NewInst(OP_IR_LOAD_CONST);
    two->SetOperandRegNumber(0, 5, RK_K);
    // 0x40000000 is 2.0 as a float, put in all four channels.
    for (int32_t c = 0; c < 4; ++c) two->SetLiteralChannel(c, SC_LIT_FLOAT, 0x40000000u);
    cfg->entryBlock->AddInitialDef(two);
    IRInst* mov = Op(OP_MOV_V, body, {two});
    ExportOf(mov);
    cfg->AllocateExports();
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_TRUE(WritesExport(mov));
    // The literal becomes 0x3f800000, which is 1.0, and an output shift of 1 doubles it: 1.0 * 2 =
    // 2.0, the value the move had before.
    EXPECT_EQ(mov->outputShift, 1);
    ASSERT_TRUE(mov->SourceDef(1)->IsLiteralLoad());
    EXPECT_EQ(mov->SourceDef(1)->LiteralValue(0), 0x3f800000u);
    ExpectSound();
}

TEST_F(RetargetTest, AMixOfAOneUseProductGivesWayToTheProductWritingTheExport) {
    // EC 0 <- MIX(mul.wzyx): with the user lists kept the product computes w, z, y, x itself,
    // reading its operands through MIXes, and writes the export register; without them the export
    // keeps its plain form.
    for (bool lists : {true, false}) {
        cfg = tc.BeginShader(CFG_PIXEL | CFG_SSA | (lists ? CFG_USER_LISTS : 0u));
        body = tc.NewBlock();
        scLinkBlocks(cfg->entryBlock, body);
        scLinkBlocks(body, cfg->exitBlock);
        // One use per read, the user lists kept when they are.
        auto read = [&](IRInst* user, int32_t k, IRInst* def) {
            user->SetSourceDef(k, def, lists, tc.compiler());
            if (!lists) def->AddUse(cfg->useEpoch);
            user->SetSwizzle(k, SC_SWIZZLE_IDENTITY);
            if (user->srcCount < k) user->srcCount = k;
        };
        // The export goes to EC 0; everything else gets a register numbered by its own id.
        auto place = [&](int32_t opcode, int32_t kind, Block* b) {
            IRInst* i = tc.NewInst(opcode);
            i->SetOperandRegNumber(0, kind == RK_EC ? 0 : i->id, kind);
            i->ops[0].select = SC_MASK_ALL;
            b->Append(i);
            return i;
        };
        value = place(OP_MOV_V, RK_R, body);
        IRInst* mul = place(OP_MUL_V, RK_R, body);
        read(mul, 1, value);
        read(mul, 2, value);
        IRInst* mix = place(OP_MIX, RK_MIX, body);
        read(mix, 1, mul);
        // The low byte is x: 3 picks w for x, 2 picks z for y, 1 picks y for z and 0 picks x for
        // w.
        mix->SetSwizzle(1, 0x00010203u);  // .wzyx
        IRInst* e = place(OP_EXPORT_V, RK_EC, cfg->exitBlock);
        read(e, 1, mix);
        cfg->AllocateExports();
        SCOPED_TRACE(std::string(lists ? "user lists\n" : "no user lists\n") + scDumpCFG(cfg));
        // A value with a single reader is not enough here: without the lists neither the mix nor
        // the product changes, and the export just gains its marker.
        if (!lists) {
            EXPECT_TRUE(e->IsLive());
            EXPECT_EQ(e->SourceDef(1), mix);
            EXPECT_EQ(LastSource(e), cfg->exportAllocMarker);
            EXPECT_FALSE(mul->TestFlag(IRF_FIXED_DEST));
            ExpectSound();
            continue;
        }
        EXPECT_FALSE(e->IsLive());
        EXPECT_FALSE(mix->IsLive());
        EXPECT_TRUE(WritesExport(mul));
        EXPECT_EQ(mul->ops[0].select, SC_MASK_ALL);
        for (int32_t k = 1; k <= 2; ++k) {
            IRInst* m = mul->SourceDef(k);
            ASSERT_EQ(m->Opcode(), OP_MIX) << k;
            EXPECT_EQ(m->SourceDef(1), value) << k;
            // The reordering moves from the result to the operands. The product's x is now value.w
            // * value.w, which is what the mix used to deliver in x.
            EXPECT_EQ(m->Swizzle(1), 0x00010203u) << k;
        }
        ExpectSound();
    }
}

TEST_F(RetargetTest, WithoutDirectWritesTheExportOnlyWaitsForItsMarker) {
    // This is the same one-use product that takes over the export register in the first
    // retargeting test; only this switch differs.
    tc.ownTarget.plainAlu = false;
    IRInst* mul = Op(OP_MUL_V, body, {value, value});
    IRInst* e = ExportOf(mul);
    cfg->AllocateExports();
    EXPECT_TRUE(e->IsLive());
    EXPECT_EQ(LastSource(e), cfg->exportAllocMarker);
    EXPECT_FALSE(mul->TestFlag(IRF_FIXED_DEST));
    ExpectSound();
}

// ---- exports of values written through an index ----

// On a unit without allocation markers, where exports written through an index are told apart.
class IndexedRetargetTest : public RetargetTest {
protected:
    void SetUp() override {
        RetargetTest::SetUp();
        // This has to follow the parent's SetUp, which turns the switch on.
        tc.ownTarget.placesOutputs = false;
    }
    // The projection of an indexed write (a write to OLI 0) over prior, in block b.
    IRInst* Projection(Block* b, IRInst* prior) {
        IRInst* w = Op(OP_MOV_V, b, {value});
        // Replaces the ordinary register that Op has just assigned.
        w->SetOperandRegNumber(0, 0, RK_OLI);
        w->ops[0].select = SC_MASK_ALL;
        IRInst* p = tc.NewInst(OP_IR_PROJECTION);
        p->SetOperandRegNumber(0, p->id, RK_R);
        p->ops[0].select = SC_MASK_ALL;
        b->Append(p);
        p->SetSourceFromInst(1, w, cfg, tc.compiler());
        p->SetPreviousValue(prior, false, tc.compiler());
        p->SetSwizzle(p->srcCount, SC_SWIZZLE_IDENTITY);
        prior->AddUse(cfg->useEpoch);
        return p;
    }
    IRInst* IndexedExportOf(IRInst* v) {
        IRInst* e = ExportOf(v);
        // The bit is added with an or, so whatever else the word holds is kept.
        e->payload[PW_EXPORT_INDEXED] |= 1u << EXPORT_INDEXED_SHIFT;
        return e;
    }
};

TEST_F(IndexedRetargetTest, TheProjectionWritesTheExportRegisterOverACopyOfWhatWasThere) {
    IRInst* prior = Op(OP_MOV_V, body, {value});
    prior->ops[0].select = SC_MASK_ALL;
    IRInst* proj = Projection(body, prior);
    IRInst* e = IndexedExportOf(proj);
    cfg->AllocateExports();
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_TRUE(proj->IsOutputIndexProjection());
    EXPECT_TRUE(WritesExport(proj));
    // The index may pick another register at run time: what prior left must be there already.
    IRInst* copy = prior->NextInst();
    ASSERT_EQ(copy->Opcode(), OP_MOV_V);
    EXPECT_TRUE(WritesExport(copy));
    EXPECT_EQ(copy->SourceDef(1), prior);
    // All four channels are copied, not only some, because it is not known before run time which
    // of them the indexed write will replace.
    EXPECT_EQ(copy->ops[0].select, SC_MASK_ALL);
    // Reading the copy instead of prior also keeps the order: the copy must fill the register
    // before the projection writes over it.
    EXPECT_EQ(proj->PreviousValueDef(), copy);
    EXPECT_FALSE(prior->TestFlag(IRF_FIXED_DEST));
    // The export stays, waiting for its marker.
    EXPECT_TRUE(e->IsLive());
    EXPECT_EQ(LastSource(e), cfg->exportAllocMarker);
    ExpectSound();
}

TEST_F(IndexedRetargetTest, AJoinOfAProjectionAndAPartialValueWritesTheRegisterAndTheExportGoes) {
    // body -> H -> T (projection over prior), E (u writes x only) -> F (phi) -> exit.
    scUnlinkBlocks(body, cfg->exitBlock);
    IRInst* cond = tc.NewInst(OP_IR_CMP1D);
    cond->SetSourceFromInst(1, value, cfg, tc.compiler());
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(cond, 0, nullptr, tc.compiler());
    cfg->InsertBlockBefore(cfg->exitBlock, h);
    cfg->InsertBlockBefore(cfg->exitBlock, h->thenSide);
    h->elseSide = tc.NewBlock();
    cfg->InsertBlockBefore(cfg->exitBlock, h->footer);
    scLinkBlocks(body, h);
    scLinkBlocks(h, h->elseSide);
    scLinkBlocks(h->thenSide, h->footer);
    scLinkBlocks(h->elseSide, h->footer);
    scLinkBlocks(h->footer, cfg->exitBlock);
    IRInst* prior = Op(OP_MOV_V, body, {value});
    prior->ops[0].select = SC_MASK_ALL;
    IRInst* proj = Projection(h->thenSide, prior);
    IRInst* u = Op(OP_MOV_V, h->elseSide, {value});
    // This side defines x alone, while the projection covers all four channels, so the two sides
    // of the join do not match.
    u->ops[0].select = SC_MASK_X;
    IRInst* phi = tc.NewInst(OP_IR_PHI_NODE);
    phi->SetOperandRegNumber(0, phi->id, RK_R);
    phi->ops[0].select = SC_MASK_ALL;
    h->footer->Prepend(phi);
    phi->SetSourceFromInst(1, proj, cfg, tc.compiler());
    phi->SetSourceFromInst(2, u, cfg, tc.compiler());
    phi->srcCount = 2;
    IRInst* e = IndexedExportOf(phi);
    cfg->AllocateExports();
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_TRUE(WritesExport(proj));
    EXPECT_TRUE(WritesExport(phi)) << "u does not cover what the projection writes";
    EXPECT_EQ(phi->SourceDef(1), proj) << "already in the register";
    // u's channel reaches the register by a copy at the end of its side.
    IRInst* copy = phi->SourceDef(2);
    ASSERT_NE(copy, u);
    EXPECT_EQ(copy->Opcode(), OP_MOV_V);
    EXPECT_TRUE(WritesExport(copy));
    // The copy must sit on the else side. In the footer it would also run after the projection and
    // overwrite its x.
    EXPECT_EQ(copy->block, h->elseSide);
    EXPECT_EQ(copy->SourceDef(1), u);
    // Only x is copied, since u gives the other channels no value.
    EXPECT_EQ(copy->ops[0].select, SC_MASK_X);
    EXPECT_EQ(proj->PreviousValueDef()->SourceDef(1), prior);
    // In the straight-line test the export stays; here both sides have already put their result in
    // the register by the time the footer is reached.
    EXPECT_FALSE(e->IsLive()) << "nothing is left for the export to copy";
    ExpectSound();
}

TEST_F(RetargetTest, UnderOption43ThePositionIsComputedInItsRegister) {
    const struct {
        const char* name;
        bool partial;      // the value writes x, y over an earlier value
        bool earlierKept;  // that earlier value is read elsewhere too
    } cases[] = {{"one value", false, false}, {"a partial write over a value", true, false},
                 {"over a value read twice", true, true}};
    // The three cases differ in where z and w come from: d itself, an earlier value nobody else
    // reads, or an earlier value that must also survive for another reader.
    for (const auto& c : cases) {
        Begin(CFG_VERTEX);
        tc.ownTarget.placesOutputs = true;
        tc.options.set(43);
        IRInst* earlier = Op(OP_MUL_V, body, {value, value});
        IRInst* d = Op(OP_ADD_V, body, {value, value});
        if (c.partial) {
            // The bytes of x and y are 0 and so written; those of z and w are 1 and so left to the
            // earlier value.
            d->ops[0].select = 0x01010000u;  // x, y
            d->SetPreviousValue(earlier, false, tc.compiler());
            d->SetSwizzle(d->srcCount, SC_SWIZZLE_IDENTITY);
            earlier->AddUse(cfg->useEpoch);
        }
        // This second export is the extra read that ties the earlier value to its own register.
        if (c.earlierKept) ExportOf(earlier, 1);
        IRInst* pos = tc.NewInst(OP_EXPORT_V);
        pos->SetOperandRegNumber(0, 0, RK_EP);
        pos->ops[0].select = SC_MASK_ALL;
        pos->payload[PW_INPUT_WORD_A] = 6;  // the position
        cfg->exitBlock->Append(pos);
        pos->SetSourceFromInst(1, d, cfg, tc.compiler());
        cfg->AllocateExports();
        SCOPED_TRACE(std::string(c.name) + "\n" + scDumpCFG(cfg));
        IRInst* m = cfg->positionAllocMarker;
        EXPECT_FALSE(pos->IsLive());
        // The marker leaves the exit block, because d now reads it and must find it above itself
        // in the body.
        EXPECT_EQ(m->block, body);
        EXPECT_TRUE(d->TestFlag(IRF_FIXED_DEST));
        EXPECT_EQ(d->DestKind(), RK_EP);
        EXPECT_EQ(LastSource(d), m);
        // The channels are merged in the position register, so d has no earlier value left to
        // read.
        EXPECT_FALSE(d->TestFlag(IRF_PREVIOUS_VALUE));
        if (!c.partial) continue;
        if (!c.earlierKept) {
            // z and w come from the earlier value, which writes the register first.
            EXPECT_TRUE(earlier->TestFlag(IRF_FIXED_DEST));
            EXPECT_EQ(earlier->DestKind(), RK_EP);
        } else {
            // The earlier value cannot move, so a copy placed just before d brings its z and w
            // into the position register.
            IRInst* mov = d->PrevInst();
            ASSERT_TRUE(mov && mov->Opcode() == OP_MOV_V);
            EXPECT_EQ(mov->SourceDef(1), earlier);
            EXPECT_EQ(mov->DestKind(), RK_EP);
            EXPECT_EQ(mov->ops[0].select, 0x00000101u);  // z, w
        }
        ExpectSound();
    }
}

TEST_F(RetargetTest, UnderOption43PositionAndPointSizeComputedInOneBlockWriteTheirRegisters) {
    const struct {
        const char* name;
        bool sizeReadTwice;  // the point size's value is also exported elsewhere
    } cases[] = {{"both hoisted", false}, {"the size's value read twice", true}};
    for (const auto& c : cases) {
        Begin(CFG_VERTEX);
        tc.ownTarget.placesOutputs = true;
        tc.options.set(43);
        IRInst* earlier = Op(OP_MUL_V, body, {value, value});
        IRInst* d1 = Op(OP_ADD_V, body, {value, value});
        d1->ops[0].select = 0x01010000u;  // x, y over earlier
        d1->SetPreviousValue(earlier, false, tc.compiler());
        d1->SetSwizzle(d1->srcCount, SC_SWIZZLE_IDENTITY);
        earlier->AddUse(cfg->useEpoch);
        IRInst* d2 = Op(OP_MUL_V, body, {value, value});
        // The export to EC 1 gives d2 a second reader next to the point size export.
        if (c.sizeReadTwice) ExportOf(d2, 1);
        // Both exports use register number 0 and are told apart by kind. The point size passes a
        // mask of x alone, as it is a single number.
        auto exportTo = [&](int32_t kind, uint32_t type, IRInst* v, uint32_t mask) {
            IRInst* e = tc.NewInst(OP_EXPORT_V);
            e->SetOperandRegNumber(0, 0, kind);
            e->ops[0].select = mask;
            e->payload[PW_INPUT_WORD_A] = type;
            cfg->exitBlock->Append(e);
            e->SetSourceFromInst(1, v, cfg, tc.compiler());
            return e;
        };
        IRInst* pos = exportTo(RK_EP, 6, d1, SC_MASK_ALL);
        IRInst* size = exportTo(RK_ES, 7, d2, SC_MASK_X);
        cfg->AllocateExports();
        SCOPED_TRACE(std::string(c.name) + "\n" + scDumpCFG(cfg));
        IRInst* m = cfg->positionAllocMarker;
        // The field holds the count less one, so position and point size give 2 - 1 = 1, whether
        // or not the exports themselves survive.
        EXPECT_EQ(m->payload[0], 1u) << "two exports depend on it";
        // It is both or neither: d1 has the form that is hoisted when the position stands alone,
        // yet the second read of d2 holds it back too.
        if (c.sizeReadTwice) {
            // The values stay; the exports wait for the marker after the exit block's phis.
            EXPECT_EQ(m->block, pos->block);
            EXPECT_EQ(LastSource(pos), m);
            EXPECT_EQ(LastSource(size), m);
            EXPECT_FALSE(d1->TestFlag(IRF_FIXED_DEST));
            EXPECT_FALSE(d2->TestFlag(IRF_FIXED_DEST));
            ExpectSound();
            continue;
        }
        EXPECT_FALSE(pos->IsLive());
        EXPECT_FALSE(size->IsLive());
        EXPECT_EQ(m->block, body);
        // earlier is in the list because it supplies z and w of the position, so it writes that
        // register as well and has to wait for the marker like the others.
        for (auto [v, kind] : {std::pair{d1, RK_EP}, std::pair{earlier, RK_EP}, std::pair{d2, RK_ES}}) {
            EXPECT_TRUE(v->TestFlag(IRF_FIXED_DEST)) << v->id;
            EXPECT_EQ(v->DestKind(), kind) << v->id;
            bool readsMarker = false;
            // All sources are searched, since d1 also carries its previous value and the marker
            // need not be at a fixed place among them.
            for (int32_t k = 1; k <= v->srcCount; ++k) readsMarker |= v->SourceDef(k) == m;
            EXPECT_TRUE(readsMarker) << v->id;
        }
        // Here the partial write keeps reading what it is written over.
        EXPECT_EQ(d1->PreviousValueDef(), earlier);
        ExpectSound();
    }
}

}  // namespace
