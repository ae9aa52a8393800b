// Vertex fetches reading through one address register follow one group head.
#include "flow_fixture.h"

namespace {

constexpr int32_t kKindMfn = 37;

class FetchGroupTest : public FlowPassTest {
protected:
    void SetUp() override {
        FlowPassTest::SetUp();
        b = Plain();
        Chain({cfg->entryBlock, b, cfg->exitBlock});
        address = Value(b);
        address->SetOperandRegNumber(0, 0, RK_SI);
    }
    // A FETCHVERTEX through the address with the swizzle, read by a MOV_V at the end of the block.
    IRInst* Fetch(uint32_t swizzle = SC_SWIZZLE_XXXX) {
        IRInst* f = tc.NewInst(OP_FETCHVERTEX);
        f->SetOperandRegNumber(0, f->id, RK_R);
        f->ops[0].select = 0x01000000u;  // x, y, z
        b->Append(f);
        Read(f, 1, address);
        f->SetSwizzle(1, swizzle);
        f->srcCount = 1;
        readers.push_back(f);
        return f;
    }
    void ReadAll() {
        for (IRInst* f : readers) Read(Value(b), 1, f);
    }
    Block* b = nullptr;
    IRInst* address = nullptr;
    std::vector<IRInst*> readers;
};

TEST_F(FetchGroupTest, FetchesThroughOneRegisterFollowTheFirstAndItsProjection) {
    IRInst* f1 = Fetch();
    IRInst* other = Value(b);  // something between the fetches stays where it is
    IRInst* f2 = Fetch();
    IRInst* f3 = Fetch();
    ReadAll();
    cfg->GroupVertexFetches();
    SCOPED_TRACE(scDumpCFG(cfg));
    // f1 writes MFN 0; the projection gives f1's old destination; f2, f3 follow it reading MFN 0.
    EXPECT_EQ(f1->DestKind(), kKindMfn);
    EXPECT_EQ(f1->Operand(0).number, 0);
    EXPECT_EQ(f1->ops[0].select, SC_MASK_ALL);
    IRInst* proj = f1->NextInst();
    ASSERT_TRUE(proj && proj->Opcode() == OP_IR_PROJECTION);
    EXPECT_EQ(proj->DestKind(), RK_R);
    EXPECT_EQ(proj->Operand(0).number, f1->id);
    EXPECT_EQ(proj->ops[0].select, 0x01000000u);
    EXPECT_EQ(proj->SourceDef(1), f1);
    EXPECT_EQ(reinterpret_cast<IRInst*>(static_cast<uintptr_t>(f1->payload[PW_FETCH_PROJECTION])), proj);
    EXPECT_EQ(f1->payload[PW_FETCH_COUNT], 4u);  // every fetch covers words 0-3
    EXPECT_EQ(proj->NextInst(), f2);
    EXPECT_EQ(f2->NextInst(), f3);
    EXPECT_EQ(f3->NextInst(), other);
    for (IRInst* f : {f2, f3}) {
        EXPECT_EQ(f->SourceDef(f->srcCount), f1);
        EXPECT_EQ(f->Operand(f->srcCount).kind, kKindMfn);
    }
    // The head's reader now reads the projection.
    EXPECT_EQ(proj->UseCount(cfg->useEpoch), 1);
    ExpectSound();
}

TEST_F(FetchGroupTest, ADifferentSwizzleStartsAnotherGroup) {
    IRInst* f1 = Fetch(SC_SWIZZLE_XXXX);
    IRInst* f2 = Fetch(0x01010101u);
    ReadAll();
    cfg->GroupVertexFetches();
    SCOPED_TRACE(scDumpCFG(cfg));
    for (IRInst* f : {f1, f2}) {
        EXPECT_EQ(f->DestKind(), kKindMfn);
        ASSERT_TRUE(f->NextInst());
        EXPECT_EQ(f->NextInst()->Opcode(), OP_IR_PROJECTION);
        EXPECT_EQ(f->srcCount, 1) << "a head reads only its address";
    }
    ExpectSound();
}

}  // namespace
