// Merges of ring exports and memory stores, and the register groups they leave.
#include <gtest/gtest.h>

#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/register_groups.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"

namespace {

// Builds small geometry shaders by hand, runs one merge pass over the writes in a single block,
// and checks the surviving instructions and the register groups. Fixture helpers append writes to
// the body block and put the values they read in the entry block; a pass then rewrites the body
// and adds to the shared group array. Tests switch on a pass's option before calling it. A channel
// mask has one byte per channel, x lowest, where 00 means written and 01 not: 0x01010000 writes x
// and y.
constexpr uint32_t kMaskXY = 0x01010000u, kMaskZW = 0x00000101u, kMaskYZ = 0x01000001u;

// Some tests call SetUp again midway to start a second case. That replaces the graph, body, groups
// and memory, so instruction pointers from the first case no longer belong to the graph under
// test. The address is not replaced: ring cases must assign it again after each SetUp and before
// the first Ring call.
class MergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = tc.BeginEmptyShader(CFG_GEOMETRY);
        cfg->PrepareBuild();
        // Set by hand, because the helpers link each source straight to its one defining
        // instruction.
        cfg->flags |= CFG_SSA;
        body = tc.NewBlock();
        for (uint32_t r = 0; r < 3; ++r) cfg->registerSets.TakeReg(r);  // allocation numbers start at 3
        groups = new (tc.IrPassArena()) GrowArray(tc.IrPassArena(), 2);
        memory = Value(79);
    }
    // Uses the instruction's id as its register number, so each value gets a destination of its
    // own. If these moves went into the body, they would stand between the writes and end a run,
    // as the gap move does in the colour export test.
    IRInst* Value(int32_t kind = RK_R) {
        IRInst* v = tc.NewInst(OP_MOV_V);
        v->SetOperandRegNumber(0, v->id, kind);
        cfg->entryBlock->Append(v);  // out of the way of the writes under test
        return v;
    }
    // Source 1 is a fresh value and source 2 the shared address, so exports of one case differ
    // only in data, offset, mask and usage. The usage sits in the upper half of payload word 0.
    IRInst* Ring(uint32_t offset, uint32_t mask, uint32_t usage = 0) {
        IRInst* e = tc.NewInst(OP_EXPORT_RING);
        e->SetOperandRegNumber(0, 0, RK_MEM);
        e->Operand(0).select = mask;
        body->Append(e);
        e->srcCount = 2;
        e->SetSourceFromInst(1, Value(), cfg, tc.compiler());
        e->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        e->SetSourceFromInst(2, address, cfg, tc.compiler());
        e->payload[PW_MEM_OFFSET] = offset;
        e->payload[0] = usage << 16;
        return e;
    }
    // Sources are the data, the offset as a literal repeated in four channels, and the incoming
    // memory value. Offsets advance by 4 per row, so offset 12 is row 3.
    IRInst* Store(uint32_t offset, uint32_t mask) {
        IRInst* data = Value();
        IRInst* s = tc.NewInst(OP_STORE);
        s->SetOperandRegNumber(0, 0, RK_SMB);
        s->Operand(0).select = mask;
        body->Append(s);
        s->srcCount = 3;
        s->SetSourceFromInst(1, data, cfg, tc.compiler());
        s->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        s->SetSourceIntLiteral(cfg, 2, offset, offset, offset, offset);
        s->SetSourceFromInst(3, memory, cfg, tc.compiler());
        return s;
    }
    // Does no bounds check of its own; compare the array's count first.
    const RegisterGroup* Group(uint32_t i) const { return groups->PtrAt<RegisterGroup>(i); }
    // Returns matches in block order, which lets tests check where a merged instruction was
    // placed. Absorbed writes drop out by being dead or by having changed opcode.
    std::vector<IRInst*> Live(int32_t opcode) {
        std::vector<IRInst*> out;
        for (IRInst* i = body->FirstInst(); i; i = i->NextInst()) {
            if (i->IsLive() && i->Opcode() == opcode) out.push_back(i);
        }
        return out;
    }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
    Block* body = nullptr;
    GrowArray* groups = nullptr;
    IRInst* memory = nullptr;
    IRInst* address = nullptr;
};

// The later export survives and takes the even offset. The earlier one turns into a move, so its
// pointer stays usable but now names a different kind of instruction.
TEST_F(MergeTest, RingExportsAtAnEvenAndTheNextOffsetBecomeOneTwoRowExport) {
    tc.options.set(107);
    address = Value();
    IRInst* p = Ring(4, SC_MASK_ALL, 1);
    IRInst* s = Ring(5, SC_MASK_ALL, 2);
    IRInst* pData = p->SourceDef(1);
    IRInst* sData = s->SourceDef(1);
    cfg->MergeRingExports(groups);
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_EQ(s->payload[PW_MEM_OFFSET], 4u);
    EXPECT_EQ(s->payload[PW_EXTRA_ROWS], 1u);
    ASSERT_EQ(groups->Count(), 1u);
    ASSERT_EQ(Group(0)->count, 2);
    EXPECT_EQ(Group(0)->numbers[1], Group(0)->numbers[0] + 1);
    EXPECT_GE(Group(0)->numbers[0], 3) << "numbers count the registers already taken";
    // Row 4 comes from p's value, row 5 from s's, in consecutive temporaries.
    IRInst* u = s->SourceDef(1);
    ASSERT_TRUE(u && u->Opcode() == OP_MOV_V);
    EXPECT_EQ(u->SourceDef(1), pData);
    EXPECT_EQ(p->Opcode(), OP_MOV_V);
    // The data crosses over: p, once the export of row 4, now carries the value for row 5, while
    // the new move u carries p's old value for row 4.
    EXPECT_EQ(p->SourceDef(1), sData);
    EXPECT_EQ(p->ops[0].number, u->ops[0].number + 1);
    // SetUp took registers 0 to 2, so a group number is the temporary's number plus 3.
    EXPECT_EQ(u->ops[0].number + 3, Group(0)->numbers[0]);
    ASSERT_NE(scExportRowAt(s, 1), nullptr);
    // Row records are not in offset order here: the surviving export's own row comes first, then
    // the absorbed one.
    EXPECT_EQ(scExportRowAt(s, 0)->offset, 5u);
    EXPECT_EQ(scExportRowAt(s, 0)->usage, 2u);
    EXPECT_EQ(scExportRowAt(s, 1)->offset, 4u);
    EXPECT_EQ(scExportRowAt(s, 1)->usage, 1u);
}

// Offsets 5 and 6 are adjacent, but the lower one is odd, so they must not pair.
TEST_F(MergeTest, RingExportsPairOnlyFromAnEvenOffsetOrDisjointChannelsOfOneRow) {
    tc.options.set(107);
    address = Value();
    IRInst* a = Ring(5, SC_MASK_ALL);
    IRInst* b = Ring(6, SC_MASK_ALL);
    cfg->MergeRingExports(groups);
    EXPECT_TRUE(groups->IsEmpty());
    EXPECT_EQ(a->Opcode(), OP_EXPORT_RING);
    EXPECT_EQ(b->Opcode(), OP_EXPORT_RING);
    EXPECT_EQ(b->payload[PW_EXTRA_ROWS], 0u);

    // Same offset and usage, xy then zw: one export of xyzw.
    SetUp();
    tc.options.set(107);
    address = Value();
    IRInst* xy = Ring(8, kMaskXY);
    IRInst* zw = Ring(8, kMaskZW);
    cfg->MergeRingExports(groups);
    EXPECT_EQ(xy->Opcode(), OP_MOV_V);
    EXPECT_EQ(zw->Operand(0).select, SC_MASK_ALL);
    EXPECT_EQ(zw->SourceDef(1), xy);
    // One row needs no consecutive registers, hence no group.
    EXPECT_TRUE(groups->IsEmpty());

    // Overlapping channels stay apart.
    SetUp();
    tc.options.set(107);
    address = Value();
    IRInst* c = Ring(8, kMaskXY);
    // Both masks write y, which is enough to block the merge.
    IRInst* d = Ring(8, kMaskYZ);
    cfg->MergeRingExports(groups);
    EXPECT_EQ(c->Opcode(), OP_EXPORT_RING);
    EXPECT_EQ(d->Operand(0).select, kMaskYZ);
}

TEST_F(MergeTest, StoresToConsecutiveRowsMergeUpToTheRowLimit) {
    tc.options.set(110);
    std::vector<IRInst*> stores;
    for (uint32_t offset : {0u, 4u, 8u, 12u, 16u}) stores.push_back(Store(offset, SC_MASK_ALL));
    cfg->MergeGStores(groups);
    SCOPED_TRACE(scDumpCFG(cfg));
    // Limit 4: rows 0 to 3 (offsets 0 to 12) in one store; offset 16 is left as it was.
    auto live = Live(OP_STORE);
    // The merged store goes after the last store of the group in program order.
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0], stores[4]);
    IRInst* merged = live[1];
    // On a merged store this word holds the extra row count, not an offset: four rows give 3.
    EXPECT_EQ(merged->payload[PW_MEM_OFFSET], 3u);  // rows - 1
    EXPECT_TRUE(merged->TestFlag(10));
    // The three original sources plus one data source for each extra row; row 1's data is
    // therefore source 4.
    EXPECT_EQ(merged->srcCount, 3 + 3);
    for (int32_t k = 0; k < 4; ++k) EXPECT_FALSE(stores[k]->IsLive()) << k;
    ASSERT_EQ(groups->Count(), 1u);
    EXPECT_EQ(Group(0)->count, 4);
    IRInst* first = merged->SourceDef(1);
    ASSERT_TRUE(first && first->Opcode() == OP_MOV_V);
    EXPECT_EQ(first->SourceDef(1), stores[0]->SourceDef(1));
    EXPECT_EQ(merged->SourceDef(4)->SourceDef(1), stores[1]->SourceDef(1));
    EXPECT_EQ(first->ops[0].number + 3, Group(0)->numbers[0]);
}

TEST_F(MergeTest, StoresWithDifferentMasksStayApartAndOneOffsetsChannelsJoin) {
    tc.options.set(110);
    IRInst* a = Store(0, SC_MASK_ALL);
    IRInst* b = Store(4, kMaskXY);
    cfg->MergeGStores(groups);
    EXPECT_TRUE(a->IsLive());
    EXPECT_TRUE(b->IsLive());
    EXPECT_TRUE(groups->IsEmpty());

    SetUp();
    tc.options.set(110);
    IRInst* x = Store(8, SC_MASK_X);
    // This mask writes y, z and w, so with x it fills the row at offset 8 without overlap.
    IRInst* yzw = Store(8, 0x00000001u);
    cfg->MergeGStores(groups);
    SCOPED_TRACE(scDumpCFG(cfg));
    auto live = Live(OP_STORE);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]->Operand(0).select, SC_MASK_ALL);
    IRInst* h = live[0]->SourceDef(1);
    ASSERT_TRUE(h && h->Opcode() == OP_MOV_V);
    // Either store may be the one reused as the move; the test does not fix which.
    EXPECT_TRUE(h == x || h == yzw);
}

TEST_F(MergeTest, AColourExportBetweenStoresIsSteppedOverAndAnAddEndsTheGroup) {
    tc.options.set(110);
    Store(0, SC_MASK_ALL);
    IRInst* colour = tc.NewInst(OP_EXPORT_V);
    colour->SetOperandRegNumber(0, 0, RK_EC);
    body->Append(colour);
    Store(4, SC_MASK_ALL);
    cfg->MergeGStores(groups);
    EXPECT_EQ(groups->Count(), 1u);
    EXPECT_TRUE(colour->IsLive());

    SetUp();
    tc.options.set(110);
    Store(0, SC_MASK_ALL);
    // The add has no operands set, so its presence alone ends the group.
    IRInst* add = tc.NewInst(OP_ADD_V);
    body->Append(add);
    Store(4, SC_MASK_ALL);
    cfg->MergeGStores(groups);
    EXPECT_TRUE(groups->IsEmpty());
}

TEST_F(MergeTest, ARowRunNeverPassesSixteenMembers) {
    // A row limit of 32 would let twenty stores form one group; a group records sixteen.
    tc.options.set(110);
    tc.storeRowLimit = 32;
    for (uint32_t r = 0; r < 20; ++r) Store(4 * r, SC_MASK_ALL);
    cfg->MergeGStores(groups);
    ASSERT_EQ(groups->Count(), 2u);
    // Rows 0 to 15 (offsets 0 to 60) fill the first group; offsets 64 to 76 form the second.
    EXPECT_EQ(Group(0)->count, 16);
    EXPECT_EQ(Group(1)->count, 4);
}

TEST_F(MergeTest, ColourExportsToConsecutiveTargetsBecomeOneExportOfConsecutiveTemporaries) {
    // EC2, EC0, EC1 in one block (all channels), then a lone EC5: sorted, 0-1-2 merge; 5 stays.
    tc.options.set(108);
    auto colour = [&](int32_t target) {
        IRInst* e = tc.NewInst(OP_EXPORT_V);
        e->SetOperandRegNumber(0, target, RK_EC);
        e->Operand(0).select = SC_MASK_ALL;
        body->Append(e);
        e->srcCount = 1;
        e->SetSourceFromInst(1, Value(), cfg, tc.compiler());
        // A distinct offset per target, 10 to 12 for the merged three, lets the row records be
        // traced back to their exports.
        e->payload[PW_MEM_OFFSET] = static_cast<uint32_t>(10 + target);
        return e;
    };
    IRInst* ec2 = colour(2);
    IRInst* ec0 = colour(0);
    IRInst* ec1 = colour(1);
    IRInst* gap = tc.NewInst(OP_MOV_V);  // ends the run: EC5 is a run of its own
    gap->SetOperandRegNumber(0, gap->id, RK_R);
    body->Append(gap);
    IRInst* ec5 = colour(5);
    IRInst* data0 = ec0->SourceDef(1);
    cfg->MergeColorExports(groups);
    SCOPED_TRACE(scDumpCFG(cfg));

    const std::vector<IRInst*> exports = Live(OP_EXPORT_V);
    ASSERT_EQ(exports.size(), 2u);
    // The merged export (a copy of EC0's) follows the anchor, the first colour export that the
    // backward walk met: EC5.
    EXPECT_EQ(exports[0], ec5);
    IRInst* merged = exports[1];
    EXPECT_EQ(merged->PrevInst(), ec5);
    EXPECT_EQ(merged->Operand(0).number, 0);
    // Counts rows beyond the first: three targets give 2.
    EXPECT_EQ(merged->payload[PW_EXTRA_ROWS], 2u);
    ASSERT_EQ(merged->srcCount, 3);
    EXPECT_EQ(merged->SourceDef(1), ec0);
    EXPECT_EQ(merged->SourceDef(2), ec1);
    EXPECT_EQ(merged->SourceDef(3), ec2);
    for (IRInst* m : {ec0, ec1, ec2}) EXPECT_EQ(m->Opcode(), OP_MOV_V);
    EXPECT_EQ(ec0->SourceDef(1), data0) << "each move keeps its export's value";
    EXPECT_EQ(ec1->ops[0].number, ec0->ops[0].number + 1);
    EXPECT_EQ(ec2->ops[0].number, ec0->ops[0].number + 2);
    ASSERT_EQ(groups->Count(), 1u);
    EXPECT_EQ(Group(0)->count, 3);
    EXPECT_EQ(Group(0)->numbers[0], ec0->ops[0].number + 3) << "three registers were taken";
    for (int32_t r = 0; r < 3; ++r) {
        ASSERT_NE(scExportRowAt(merged, r), nullptr);
        // Unlike the ring pair, records follow ascending target order, although EC2 was appended
        // first.
        EXPECT_EQ(scExportRowAt(merged, r)->offset, static_cast<uint32_t>(10 + r));
    }
}

// Both pairs would merge with options 107 and 110 set, so an empty group array shows that the
// options gate the passes.
TEST_F(MergeTest, MergesAreOffWithoutTheirOptions) {
    address = Value();
    IRInst* p = Ring(4, SC_MASK_ALL);
    Ring(5, SC_MASK_ALL);
    Store(0, SC_MASK_ALL);
    Store(4, SC_MASK_ALL);
    cfg->MergeRingExports(groups);
    cfg->MergeGStores(groups);
    EXPECT_TRUE(groups->IsEmpty());
    EXPECT_EQ(p->Opcode(), OP_EXPORT_RING);
}

}  // namespace
