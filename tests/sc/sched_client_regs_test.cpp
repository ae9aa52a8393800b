// Register choice over whole live ranges on a unit with a client file: values settle, when their
// last reader issues, in a client register or a temporary, or are left to the allocator.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/bundle_sched_model.h"
#include "sc/target/issue_groups.h"
#include "sc/target/sched_model.h"
#include "sc/target/scheduler.h"
#include "support/ir_test_compiler.h"
#include "sched_block_fixture.h"

namespace {

constexpr WriteMask Mask(int32_t c) { return 0x01010101u & ~(1u << (8 * c)); }
constexpr uint32_t kTransForced = 11;  // 0x800: the scalar position

class ClientFileTest : public kivtest::UnifiedSchedBlocks {
protected:
    // Two temporaries (0, 1), two client registers (2, 3) and the two reserved ones (4, 5).
    void SetUp() override { Fresh(2, 2); }
    void Fresh(int32_t clients, int32_t reserved, bool packed = false) {
        tc.ownTarget.tempRegs = 2;
        tc.ownTarget.clientRegs = clients;
        tc.ownTarget.reservedRegs = reserved;
        tc.ownTarget.allowsChannelRemap = false;  // every request is for the whole register
        BeginBlocks(0);
        // Program order: one instruction a group, group k in cycle k; packed: the list scheduler
        // fills each group.
        if (packed) {
            tc.options.set(44);
        } else {
            tc.options.reset(44);
        }
        tc.options.set(45);
        MakeScheduler();
    }
};

// One chain in program order, one instruction a group (group k issues in cycle k + 1), every
// request the whole register (the unit does not move channels). A value is placed when its last
// reader issues, from its issue cycle s to that cycle e; the ALU clause starts at cycle 1, the
// fetch f (cycle 5) starts a fetch clause and d (cycle 6) the next ALU clause.
//   a  [1, 2]: s at or after the clause start: client file, nothing given yet: client 0 (2);
//              its last use 2.
//   b  [2, 4]: client 0 was freed at 2 <= 2 (read and written in one group): 2 again; last use 4.
//   t  [3, 4]: client 0 busy (4 > 3); past the highest given, nothing fitted: client 1 (3).
//   c  [4, 6]: s before the clause start 6: temporaries, nothing given yet: 0; last use 6.
//   p1 [7, 12]: client 0 and 1 both freed at 4, slack 3 each: the first, 2.
//   p2 [8, 12]: client 0 busy (12 > 8), client 1 fits: 3.
//   p3 [9, 13]: both client registers busy until 12: temporaries, 0 (freed at 6). p4 [10, 13]: 1.
//   p5 [11, 14]: every register busy past 11: left to the allocator, no register.
//   s1 [12, 14]: client 0 and 1 both freed at 12, slack 0: the first, 2.
TEST_F(ClientFileTest, ValuesSettleInTheFileTheirLiveRangeAllows) {
    Fresh(2, 0);  // no reserved pair: a value read by the next group takes no register of its own
    IRInst* a = Add(OP_ADD_V, Mask(0), {outside, outside});
    IRInst* b = Add(OP_MUL_V, Mask(0), {a, outside});
    IRInst* t = Add(OP_ADD_V, Mask(0), {outside, outside});
    t->SetFlag(kTransForced);
    IRInst* c = Add(OP_MUL_V, Mask(0), {b, t});
    IRInst* f = Exported(Add(OP_FETCHTEXTUREMAP, SC_MASK_ALL, {outside}));
    IRInst* d = Exported(Add(OP_ADD_V, Mask(0), {c, outside}));
    IRInst* p[5];
    for (IRInst*& v : p) v = Add(OP_ADD_V, Mask(0), {outside, outside});
    const int32_t p5Number = p[4]->ops[0].number;
    IRInst* s1 = Add(OP_ADD_V, Mask(0), {p[0], p[1]});
    IRInst* s2 = Exported(Add(OP_ADD_V, Mask(0), {p[2], p[3]}));
    IRInst* s3 = Exported(Add(OP_ADD_V, Mask(0), {p[4], s1}));
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(Groups(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    ASSERT_TRUE(f->TestFlag(IRF_GROUP_START)) << "the fetch starts a clause";
    const struct {
        IRInst* value;
        int32_t reg;
    } placed[] = {{a, 2}, {b, 2}, {t, 3}, {c, 0}, {p[0], 2}, {p[1], 3}, {p[2], 0}, {p[3], 1}, {s1, 2}};
    for (const auto& row : placed) {
        SCOPED_TRACE(testing::Message() << "value " << row.value->id);
        EXPECT_TRUE(row.value->TestFlag(IRF_PHYSICAL_DEST));
        EXPECT_EQ(row.value->ops[0].number, row.reg);
    }
    EXPECT_EQ(b->Operand(1).number, 2) << "readers name the register";
    EXPECT_EQ(c->Operand(1).number, 2);
    EXPECT_EQ(c->Operand(2).number, 3);
    EXPECT_EQ(d->Operand(1).number, 0);
    EXPECT_EQ(s3->Operand(2).number, 2);
    EXPECT_FALSE(p[4]->TestFlag(IRF_PHYSICAL_DEST)) << "nothing fits: left to the allocator";
    EXPECT_EQ(p[4]->ops[0].number, p5Number) << "under its own virtual number";
    EXPECT_EQ(s3->Operand(1).number, p5Number);
    for (IRInst* v : {f, d, s2, s3}) EXPECT_FALSE(v->TestFlag(IRF_PHYSICAL_DEST)) << "live across blocks";
}

// Partial writes read together (x, then y extending it) form a value group: its live range runs
// from the first member's issue (cycle 1) to its reader's (cycle 4), groupStartCycle 3, the
// clause started at 1: the client file, client 0 (2), for both members along the chain; the
// previous-value operand and the reader name it. Without a client file (the same program) the
// group keeps the temporary it took when it issued.
TEST_F(ClientFileTest, AValueGroupSettlesAlongItsChain) {
    for (const bool clients : {true, false}) {
        SCOPED_TRACE(clients ? "client file" : "no client file");
        if (!clients) Fresh(0, 0);
        IRInst* x = Add(OP_ADD_V, Mask(0), {outside, outside});
        IRInst* y = Add(OP_MUL_V, Mask(1), {outside, outside});
        y->SetPreviousValue(x, true, tc.compiler());
        y->Operand(y->srcCount).select = SC_SWIZZLE_IDENTITY;
        Exported(Add(OP_ADD_V, Mask(0), {outside, outside}));
        IRInst* r = Exported(Add(OP_DOT4_V, Mask(0), {y, outside}));
        r->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        ASSERT_EQ(Run(), 0);
        ASSERT_EQ(Groups(), (std::vector<int32_t>{0, 1, 2, 3}));
        const int32_t reg = clients ? 2 : 0;
        for (IRInst* v : {x, y}) {
            EXPECT_TRUE(v->TestFlag(IRF_PHYSICAL_DEST)) << v->id;
            EXPECT_EQ(v->ops[0].number, reg) << v->id;
        }
        EXPECT_EQ(y->Operand(y->srcCount).number, reg) << "y extends x in place";
        EXPECT_EQ(r->Operand(1).number, reg);
    }
}

// A value group that extends an input the unit placed in r0.x (so live into the block, its range
// starting at 0) holds r0 from the block's start. When the DOT4 reading it issues, the group's
// register is r0, which the block may not give (a placed input writes it): it is left where it
// is, neither moved to client 0 (2) nor to a reserved register (4), which a block-local value
// read by the next group alone would take.
TEST_F(ClientFileTest, AGroupExtendingAPlacedInputKeepsItsRegister) {
    IRInst* in = Add(OP_IR_LOAD_VERTEX, Mask(0), {});
    in->SetOperandRegNumber(0, 0, RK_R);
    in->SetFlag(IRF_PHYSICAL_DEST);
    IRInst* y = Add(OP_MUL_V, Mask(1), {outside, outside});
    y->SetPreviousValue(in, true, tc.compiler());
    y->Operand(y->srcCount).select = SC_SWIZZLE_IDENTITY;
    y->Operand(y->srcCount).number = 0;
    IRInst* r = Exported(Add(OP_DOT4_V, Mask(0), {y, outside}));
    r->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    ASSERT_EQ(Run(), 0);
    ASSERT_TRUE(y->TestFlag(IRF_PHYSICAL_DEST));
    EXPECT_EQ(y->ops[0].number, 0);
    EXPECT_EQ(r->Operand(1).number, 0);
}

// The reserved pair (registers 4 and 5 here) hands a value to the group right after the one that
// wrote it: one instruction a group in program order, group k in cycle k + 1, the ALU clause from
// cycle 1. When the last reader of a value issues, groupStartCycle is the previous group's cycle.
//   a  [1, 2]: start 1 at or after groupStartCycle 1, read by an ALU word: the reserved register
//              before the last, 4.
//   t  [3, 4]: flag 0x800 (the scalar position), start 3 at or after 3: the last, 5.
//   b  [2, 4]: start 2 before groupStartCycle 3: the client file, nothing given yet: client 0 (2).
//   v  [5, 7]: start 5 before groupStartCycle 6 (k issued between): client 0, freed at 4 <= 5: 2.
//   u  [4, 7]: released after v (x reads v first): client 0 busy until 7, past the highest
//              given, client 1 (3).
//   e  [8, 9]: the fetch that reads it starts a clause at 9: start 8 lies before the clause
//              start, so the temporaries, nothing given there yet: 0.
TEST_F(ClientFileTest, AValueReadByTheNextGroupTakesAReservedRegister) {
    IRInst* a = Add(OP_ADD_V, Mask(0), {outside, outside});
    IRInst* b = Add(OP_MUL_V, Mask(0), {a, outside});
    IRInst* t = Add(OP_ADD_V, Mask(0), {outside, outside});
    t->SetFlag(kTransForced);
    IRInst* u = Add(OP_MUL_V, Mask(0), {t, b});
    IRInst* v = Add(OP_ADD_V, Mask(0), {outside, outside});
    IRInst* k = Exported(Add(OP_ADD_V, Mask(0), {outside, outside}));
    IRInst* x = Exported(Add(OP_MUL_V, Mask(0), {v, u}));
    IRInst* e = Add(OP_ADD_V, Mask(0), {outside, outside});
    IRInst* f = Exported(Add(OP_FETCHTEXTUREMAP, SC_MASK_ALL, {e}));
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(Groups(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    const struct {
        IRInst* value;
        int32_t reg;
    } placed[] = {{a, 4}, {t, 5}, {b, 2}, {v, 2}, {u, 3}, {e, 0}};
    for (const auto& row : placed) {
        SCOPED_TRACE(testing::Message() << "value " << row.value->id);
        EXPECT_TRUE(row.value->TestFlag(IRF_PHYSICAL_DEST));
        EXPECT_EQ(row.value->ops[0].number, row.reg);
    }
    EXPECT_EQ(b->Operand(1).number, 4) << "the reader names the reserved register";
    EXPECT_EQ(u->Operand(1).number, 5);
    EXPECT_EQ(f->Operand(1).number, e->ops[0].number);
    for (IRInst* w : {k, x, f}) EXPECT_FALSE(w->TestFlag(IRF_PHYSICAL_DEST)) << "live across blocks";
}

// Values of one group that the next group reads, with the list scheduler filling the groups.
//   p, q: an ADD_V and a reciprocal in group 0 (cycle 1), read by group 1 (cycle 2): the model
//         puts the reciprocal in the scalar position (flag 0x800): p takes the register before
//         the last (4), q the last (5).
//   x, y: a value group, x written by a MUL_V with flag 0x800 and y by an ADD_V extending it,
//         both in group 0, read together by group 1: not every member is in the scalar
//         position, so both take the register before the last (4), where a lone value with
//         flag 0x800 takes 5.
TEST_F(ClientFileTest, TheScalarPositionTakesTheLastReservedRegister) {
    Fresh(2, 2, true);
    IRInst* p = Add(OP_ADD_V, Mask(0), {outside, outside});
    IRInst* q = Add(OP_RECIP_IEEE, Mask(0), {outside});
    IRInst* pr = Exported(Add(OP_MUL_V, Mask(0), {p, outside}));
    IRInst* qr = Exported(Add(OP_MUL_V, Mask(0), {q, outside}));
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(Groups(), (std::vector<int32_t>{0, 0, 1, 1}));
    ASSERT_TRUE(q->TestFlag(kTransForced));
    EXPECT_EQ(p->ops[0].number, 4);
    EXPECT_EQ(q->ops[0].number, 5);
    EXPECT_EQ(pr->Operand(1).number, 4);
    EXPECT_EQ(qr->Operand(1).number, 5);

    Fresh(2, 2, true);
    IRInst* x = Add(OP_MUL_V, Mask(0), {outside, outside});
    x->SetFlag(kTransForced);
    IRInst* y = Add(OP_ADD_V, Mask(1), {outside, outside});
    y->SetPreviousValue(x, true, tc.compiler());
    y->Operand(y->srcCount).select = SC_SWIZZLE_IDENTITY;
    IRInst* r = Exported(Add(OP_DOT4_V, Mask(0), {y, outside}));
    r->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(Groups(), (std::vector<int32_t>{0, 0, 1}));
    for (IRInst* v : {x, y}) {
        EXPECT_TRUE(v->TestFlag(IRF_PHYSICAL_DEST)) << v->id;
        EXPECT_EQ(v->ops[0].number, 4) << v->id;
    }
    EXPECT_EQ(r->Operand(1).number, 4);
}

}  // namespace
