// The lists of an ANY block: pruned of dead definitions, then refilled from the reads that follow
// it in its if region.
#include "flow_fixture.h"

#include "sc/support/bit_vector.h"
#include "sc/cfg/liveness.h"

namespace {

class AnyListsTest : public FlowPassTest {
protected:
    std::vector<IRInst*> Entries(const GrowArray* list) {
        std::vector<IRInst*> out;
        for (uint32_t k = 0; k < list->Count(); ++k) out.push_back(list->PtrAt<IRInst>(k));
        return out;
    }
    // A gradient-sensitive fetch at the coordinates a, appended to blk.
    void Fetch(Block* blk, IRInst* a) {
        IRInst* f = tc.NewInst(OP_FETCHTEXTUREMAP);
        f->SetOperandRegNumber(0, f->id, RK_R);
        blk->Append(f);
        Read(f, 1, a);
    }
    // A value that was removed since it was listed.
    IRInst* Removed(Block* blk) {
        IRInst* z = Value(blk);
        z->RemoveFromList();
        return z;
    }
};

TEST_F(AnyListsTest, InsideAnIfTheListsTakeTheReadsOfTheRestOfTheRegion) {
    // ENTRY -> P (x) -> H -> ANY (y) -> S (fetches at x and y) -> F; H -> E -> F -> EXIT.
    Block* p = Plain();
    IRInst* x = Value(p);
    auto* any = scNewBlock<AnyBlock>(tc.compiler());
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(Compare(OP_IR_CMP2, CMP_EQ, x, x), 0, any, tc.compiler());
    Put(h);
    Put(any);
    Block* s = Plain();
    h->elseSide = Plain();
    Put(h->footer);
    Chain({cfg->entryBlock, p, h});
    Chain({any, s, h->footer, cfg->exitBlock});
    Chain({h, h->elseSide, h->footer});
    p->idom = cfg->entryBlock;
    h->idom = p;
    any->idom = h;
    IRInst* y = Value(any);
    Fetch(s, x);
    Fetch(s, y);
    any->AddToFirstList(Removed(p));

    EXPECT_TRUE(any->RefreshLists());
    EXPECT_EQ(Entries(any->firstList), (std::vector<IRInst*>{x}));
    EXPECT_EQ(Entries(any->secondList), (std::vector<IRInst*>{y}));
    EXPECT_FALSE(any->RefreshLists()) << "nothing left to prune";
}

TEST_F(AnyListsTest, OutsideAnIfThePrunedListsStay) {
    // ENTRY -> P (x) -> ANY -> S (fetch at x) -> EXIT: no enclosing if region bounds a walk.
    Block* p = Plain();
    IRInst* x = Value(p);
    Block* any = Place<AnyBlock>();
    Block* s = Plain();
    Fetch(s, x);
    Chain({cfg->entryBlock, p, any, s, cfg->exitBlock});
    auto* a = static_cast<AnyBlock*>(any);
    a->AddToSecondList(Removed(p));

    EXPECT_TRUE(a->RefreshLists());
    EXPECT_TRUE(a->firstList->IsEmpty());
    EXPECT_TRUE(a->secondList->IsEmpty());
}

TEST_F(AnyListsTest, AMirrorIsLiveInWithTheAnyBlocksListsAndItsIfDefinesTheAnyBlocksOwn) {
    // ENTRY -> P (x) -> H -> ANY (y) -> MIRROR -> S (fetches at x and y) -> F; H -> E -> F -> EXIT.
    // The mirror reads nothing itself, and S reads one channel of each value: the others are live
    // into the mirror through its step alone. The dead entry is pruned and gives no bit.
    Block* p = Plain();
    IRInst* x = Value(p);
    auto* any = scNewBlock<AnyBlock>(tc.compiler());
    IfHeaderBlock* h = IfHeaderBlock::MakeRegion(Compare(OP_IR_CMP2, CMP_EQ, x, x), 0, any, tc.compiler());
    Put(h);
    Put(any);
    Block* mirror = Place<MirrorBlock>(any);
    Block* s = Plain();
    h->elseSide = Plain();
    Put(h->footer);
    Chain({cfg->entryBlock, p, h});
    Chain({any, mirror, s, h->footer, cfg->exitBlock});
    Chain({h, h->elseSide, h->footer});
    p->idom = cfg->entryBlock;
    h->idom = p;
    any->idom = h;
    IRInst* y = Value(any);
    y->Operand(0).select = 0x00010001u;  // writes y and w only
    for (auto [value, swizzle] : {std::pair{x, SC_SWIZZLE_XXXX}, std::pair{y, 0x01010101u}}) {
        IRInst* f = tc.NewInst(OP_FETCHTEXTUREMAP);
        f->SetOperandRegNumber(0, f->id, RK_R);
        s->Append(f);
        Read(f, 1, value);
        f->SetSwizzle(1, swizzle);
    }
    IRInst* dead = Removed(p);
    any->AddToFirstList(dead);
    cfg->raVirtualRegCount = 64;
    ASSERT_LT(y->ops[0].number, 60);  // the fetches come next

    scComputeLiveness(cfg, tc.compiler());
    SCOPED_TRACE(scDumpCFG(cfg));
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_TRUE(scTestChannelBit(*mirror->liveIn, x->ops[0].number, c)) << c;
        EXPECT_EQ(scTestChannelBit(*mirror->liveIn, y->ops[0].number, c), c == 1 || c == 3) << c;
        EXPECT_FALSE(scTestChannelBit(*mirror->liveIn, dead->ops[0].number, c)) << c;
        // The header stands for the region: it defines what the ANY block defines, not x.
        EXPECT_EQ(scTestChannelBit(*h->liveDefs, y->ops[0].number, c), c == 1 || c == 3) << c;
        EXPECT_FALSE(scTestChannelBit(*h->liveDefs, x->ops[0].number, c)) << c;
    }
}

}  // namespace
