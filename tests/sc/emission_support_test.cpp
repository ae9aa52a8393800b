// Partial writes after register allocation: the copies that give a write of some channels the
// others, counted in the driver; predicates over a list.
#include "flow_fixture.h"

#include <map>

#include "sc/emit/assembler_driver.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/emit/emission_support.h"
#include "support/recording_assembler.h"

namespace {

class PartialWriteTest : public FlowPassTest {
protected:
    void SetUp() override {
        FlowPassTest::SetUp();
        tc.ownTarget.makeAssembler = [this](Compiler* c) -> void* { return RecordingAssembler::New(c, &log); };
        cfg->registerSets.Init(64, tc.IrShaderArena(), &cfg->flags);
        cfg->registerSets.SetClassRange(0, 0, 32);
        cfg->registerSets.SetClassRange(1, 32, 64);
        for (uint32_t r = 0; r < 4; ++r) cfg->registerSets.TakeReg(r);  // what allocation used
        b = Plain();
        Chain({cfg->entryBlock, b, cfg->exitBlock});
        x = Write("x", 0, "xyzw", nullptr);
    }
    // A MOV_V of x into register r through the channels named, reading prev as its previous value
    // (null: a full write), named for the test's lines.
    IRInst* Write(const char* name, int32_t r, const char* channels, IRInst* prev) {
        IRInst* i = tc.NewInst(OP_MOV_V);
        i->SetOperandRegNumber(0, r, RK_R);
        uint32_t mask = SC_MASK_NONE;
        for (const char* c = channels; *c; ++c) mask = scWithByte(mask, static_cast<uint32_t>(*c == 'w' ? 3 : *c - 'x'), 0);
        i->Operand(0).select = mask;
        if (x) i->StoreSourceDef(1, x, tc.compiler());
        if (prev) i->SetPreviousValue(prev, false, tc.compiler());
        b->Append(i);
        names[i] = name;
        return i;
    }
    static void Join(std::initializer_list<IRInst*> group) {
        for (IRInst* i : group) i->SetFlag(IRF_JOINED);
        (*(group.end() - 1))->ClearFlag(IRF_JOINED);
    }
    // "<name> r<n>.<channels> = <source 1>[ prev <previous value>]", one per instruction of b.
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (i == b->exitMarker) break;
            std::string l = Name(i) + " r" + std::to_string(i->Operand(0).number) + "." +
                            scChannelText(i->Operand(0).select, true);
            if (i->SourceDef(1) && !(i->TestFlag(IRF_PREVIOUS_VALUE) && i->srcCount == 1)) l += " = " + Name(i->SourceDef(1));
            if (IRInst* p = i->PreviousValueDef()) l += " prev " + Name(p);
            out.push_back(l);
        }
        return out;
    }
    std::string Name(const IRInst* i) {
        auto it = names.find(i);
        return it != names.end() ? it->second : "copy";
    }
    IRInst* Resolve(IRInst* g, bool* changed) { return scResolvePartialWrites(&b->insts, g, changed, driver); }

    RecordingLog log;
    Block* b = nullptr;
    IRInst* x = nullptr;
    std::map<const IRInst*, std::string> names;
    AssemblerDriver* driver = nullptr;
};

#define WITH_DRIVER()                           \
    AssemblerDriver driverOnStack(cfg, 0);      \
    driver = &driverOnStack

TEST_F(PartialWriteTest, GroupsThatNeedNoCopyAreLeftAlone) {
    WITH_DRIVER();
    IRInst* v = Write("v", 1, "xyzw", nullptr);
    IRInst* full = Write("full", 2, "xyzw", nullptr);
    IRInst* same = Write("same", 1, "x", v);  // its previous value is in its own register
    Join({full, same});
    const std::vector<std::string> before = Lines();
    bool changed = true;
    EXPECT_EQ(Resolve(full, &changed), nullptr);
    EXPECT_FALSE(changed);
    EXPECT_EQ(Resolve(same, &changed), nullptr) << "inside a group: the group's first answers for it";
    EXPECT_EQ(Lines(), before);
    EXPECT_FALSE(same->TestFlag(23));
    EXPECT_EQ(driver->statistics[DRV_PARTIAL_WRITE_COPIES], 0);
}

TEST_F(PartialWriteTest, TwoMembersWritingOneRegisterFromOnePreviousValueGetOneCopy) {
    WITH_DRIVER();
    IRInst* v = Write("v", 1, "xyzw", nullptr);
    IRInst* q = Write("q", 2, "x", v);
    IRInst* r = Write("r", 2, "y", v);
    Join({q, r});
    bool changed = true;
    IRInst* copy = Resolve(q, &changed);
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(changed) << "the copy follows the group";
    // r2 gets z and w from v after the group; x and y are q's and r's.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"x r0.xyzw", "v r1.xyzw = x", "q r2.x___ = x prev v",
                                                 "r r2._y__ = x prev v", "copy r2.__zw = v"}));
    EXPECT_EQ(driver->statistics[DRV_PARTIAL_WRITE_COPIES], 1);

    // Visited again, the group has its copy already.
    EXPECT_EQ(Resolve(q, &changed), nullptr);
    EXPECT_EQ(Lines().size(), 5u);
}

TEST_F(PartialWriteTest, AFixedDestinationLosesItsPreviousValue) {
    WITH_DRIVER();
    IRInst* v = Write("v", 1, "xyzw", nullptr);
    IRInst* q = Write("q", 2, "x", v);
    q->SetFlag(IRF_FIXED_DEST);
    const int32_t sources = q->srcCount;
    bool changed = true;
    EXPECT_EQ(Resolve(q, &changed), nullptr);
    EXPECT_FALSE(q->TestFlag(IRF_PREVIOUS_VALUE));
    EXPECT_EQ(q->srcCount, sources - 1);
    EXPECT_EQ(q->PreviousValueDef(), nullptr);
}

TEST_F(PartialWriteTest, APreviousValueOverwrittenInTheGroupIsCopiedBeforeIt) {
    // q writes r2.x over v (in r1) while s, in the same group, writes r1: r2's other channels must
    // be filled before the group. Nothing in the group reads r2.
    WITH_DRIVER();
    IRInst* v = Write("v", 1, "xyzw", nullptr);
    IRInst* q = Write("q", 2, "x", v);
    IRInst* s = Write("s", 1, "xyzw", nullptr);
    Join({q, s});
    bool changed = false;
    IRInst* copy = Resolve(q, &changed);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"x r0.xyzw", "v r1.xyzw = x", "copy r2._yzw = v",
                                                 "q r2.x___ = x prev copy", "s r1.xyzw = x"}));
    EXPECT_EQ(driver->spareRegister, -1);
}

TEST_F(PartialWriteTest, WhenTheGroupAlsoReadsTheRegisterTheSpareRegisterCarriesTheValue) {
    // As above, but s reads w, which lives in r2: q may not fill r2 early. q's work moves to the
    // spare register (r4, the next free one), filled from v first, and q copies it back after.
    WITH_DRIVER();
    IRInst* v = Write("v", 1, "xyzw", nullptr);
    IRInst* w = Write("w", 2, "xyzw", nullptr);
    IRInst* q = Write("q", 2, "x", v);
    IRInst* s = Write("s", 1, "xyzw", nullptr);
    s->StoreSourceDef(1, w, tc.compiler());
    Join({q, s});
    bool changed = false;
    IRInst* fill = Resolve(q, &changed);
    ASSERT_NE(fill, nullptr);
    EXPECT_TRUE(changed);
    names[q->SourceDef(1)] = "clone";
    EXPECT_EQ(Lines(), (std::vector<std::string>{"x r0.xyzw", "v r1.xyzw = x", "w r2.xyzw = x", "copy r4._yzw = v",
                                                 "clone r4.x___ = x", "s r1.xyzw = w", "q r2.xyzw = clone"}));
    EXPECT_EQ(fill->Operand(0).number, 4);
    EXPECT_EQ(driver->spareRegister, 4);
    EXPECT_FALSE(cfg->registerSets.IsRegFree(4));
    EXPECT_EQ(driver->statistics[DRV_SPARE_REGISTER_COPIES], 1);
    EXPECT_TRUE(q->SourceDef(1)->TestFlag(IRF_JOINED)) << "the clone stays in the group";
    EXPECT_FALSE(q->TestFlag(IRF_JOINED));
}

TEST_F(PartialWriteTest, WhenOnePreviousValueLivesInTheOtherMembersRegisterEachGetsItsCopy) {
    // q writes r2.x over vq (in r3); r writes r3.y over vr (in r1). vq must be read before r
    // overwrites r3: q's other channels are filled before the group, r's after it.
    WITH_DRIVER();
    IRInst* vq = Write("vq", 3, "xyzw", nullptr);
    IRInst* vr = Write("vr", 1, "xyzw", nullptr);
    IRInst* q = Write("q", 2, "x", vq);
    IRInst* r = Write("r", 3, "y", vr);
    Join({q, r});
    bool changed = false;
    IRInst* copy = Resolve(q, &changed);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"x r0.xyzw", "vq r3.xyzw = x", "vr r1.xyzw = x",
                                                 "copy r2._yzw = vq", "q r2.x___ = x prev copy",
                                                 "r r3._y__ = x prev vr", "copy r3.x_zw = vr"}));
    EXPECT_EQ(driver->statistics[DRV_PARTIAL_WRITE_COPIES], 2);
}

TEST_F(PartialWriteTest, OfThreePartialWritesEachGetsItsCopyOverTheCallsOnTheGroup) {
    // q1, q2, q3 write x of r2, r3 and r5 over v (in r1). The first call gives q1 its copy through
    // the spare register (r4, the next free one after the r0 to r3 allocation took) and leaves q2
    // and q3 to the call on the group that follows, which gives both their copies after it.
    WITH_DRIVER();
    IRInst* v = Write("v", 1, "xyzw", nullptr);
    IRInst* q1 = Write("q1", 2, "x", v);
    IRInst* q2 = Write("q2", 3, "x", v);
    IRInst* q3 = Write("q3", 5, "x", v);
    Join({q1, q2, q3});
    bool changed = false;
    ASSERT_NE(Resolve(q1, &changed), nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(driver->statistics[DRV_SPARE_REGISTER_COPIES], 1);
    EXPECT_FALSE(q2->TestFlag(23));
    EXPECT_FALSE(q3->TestFlag(23));
    // The group now starts with q1's clone; the second call pairs q2 and q3.
    IRInst* clone = q1->SourceDef(1);
    names[clone] = "clone";
    ASSERT_NE(Resolve(clone, &changed), nullptr);
    EXPECT_TRUE(q2->TestFlag(23));
    EXPECT_TRUE(q3->TestFlag(23));
    EXPECT_EQ(driver->statistics[DRV_PARTIAL_WRITE_COPIES], 2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"x r0.xyzw", "v r1.xyzw = x", "copy r4._yzw = v",
                                                 "clone r4.x___ = x", "q2 r3.x___ = x prev v",
                                                 "q3 r5.x___ = x prev v", "copy r3._yzw = v",
                                                 "copy r5._yzw = v", "q1 r2.xyzw = clone"}));
}

TEST_F(PartialWriteTest, ALiteralLoadHandsItsPresentChannelsAndReferencesToTheClientLists) {
    // K7: x = 1.0, y a reference (low half 3, high half 5), z absent, w = 2.0; a pixel shader, so
    // the pixel side's float list gets three entries, in channel order.
    WITH_DRIVER();
    IRInst* k = tc.IntLiteral(0, 0, 0, 0, RK_K, 7);
    k->SetLiteralChannel(0, SC_LIT_FLOAT, 0x3f800000u);
    k->SetLiteralChannel(1, SC_LIT_REF, 0x00050003u);
    k->SetLiteralChannel(2, 0, 0);
    k->SetLiteralChannel(3, SC_LIT_FLOAT, 0x40000000u);
    ScLiteralEntry entries[8] = {};
    ShaderRecord record{};
    record.list[SC_CONST_FLOAT] = entries;
    record.listCapacity[SC_CONST_FLOAT] = 8;
    CompilerHandle handle{};
    handle.result[SLOT_PIXEL] = &record;

    scHandConstOperands(k, driver->assembler, &handle, false);
    ASSERT_EQ(record.listCount[SC_CONST_FLOAT], 3u);
    struct Row {
        uint32_t channel;
        int32_t kind;
        uint32_t word4, value;
    };
    const Row rows[] = {{0, 1, 0, 0x3f800000u}, {1, 3, 5, 0}, {3, 1, 0, 0x40000000u}};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].reg, 7u);
        EXPECT_EQ(entries[i].channel, rows[i].channel);
        EXPECT_EQ(entries[i].kind, rows[i].kind);
        EXPECT_EQ(entries[i].word4, rows[i].word4);
        EXPECT_EQ(entries[i].value, rows[i].value);
    }
    // A temporary's load hands nothing.
    IRInst* r = tc.IntLiteral(1, 1, 1, 1, RK_R, 4);
    scHandConstOperands(r, driver->assembler, &handle, false);
    EXPECT_EQ(record.listCount[SC_CONST_FLOAT], 3u);
}

TEST(PredicateAllTest, EveryLiveInstructionButPredicateSetsPhisAndMixesGetsTheCondition) {
    IrTestCompiler tc;
    tc.BeginShader(CFG_KEEP_EXIT_EDGES | CFG_SSA);
    Block* b = tc.NewBlock();
    std::vector<IRInst*> insts;
    for (int32_t op : {OP_MOV_V, OP_PRED_SET_INV, OP_IR_PHI_NODE, OP_MOV_V}) {
        insts.push_back(tc.NewInst(op));
        b->Append(insts.back());
    }
    scPredicateAll(&b->insts, 3);
    EXPECT_EQ(insts[0]->predicateCondition, 3);
    EXPECT_EQ(insts[1]->predicateCondition, 0);
    EXPECT_EQ(insts[2]->predicateCondition, 0);
    EXPECT_EQ(insts[3]->predicateCondition, 3);
}

}  // namespace
