// Dummy draws of the IXAR-class layers on a variant X context: the one-vertex runs after a frame-buffer
// bind, the colour-operation draws around variant X's draw, and the degenerate triangle of its sync.
#include "hwl/ixar/dummy_draws.h"

#include "hwl/ixar/draw_ixar.h"
#include "hwl/ixar/sync_emit.h"
#include "ixar3_fixture.h"

namespace {

// Checks the dummy draws by exact word count and decoded text, counted from a mark taken after the
// attach. Some tests call the emitters directly; others reach them through variant X's draw form
// or its sync entry, which shows that they are hooked up there. The state that decides whether
// anything is emitted (pending word, register shadow, depth values) is set by hand in each test,
// after the attach. Device mask 5 appears as the top byte of the predicates.
class DummyDrawTest : public Ixar3Test {
protected:
    void SetUp() override {
        Ixar3Test::SetUp();
        ASSERT_NE(startAndCreate(), nullptr);
        hwlIxar3AttachCmdBuf(context, tb.buf, nullptr, nullptr, &resultBlock);
        context->syncPending = 0;
        context->deviceMask = 5;
        mark = tb.used();
    }
    std::vector<std::string> lines() const { return tb.decodeFrom(mark).lines(); }
    size_t written() const { return tb.used() - mark; }

    HwlMemRef resultBlock{9, 0, 0x40000000ull, 0, 0, 0};
    TestBuffer tb;
    size_t mark = 0;
};

const std::string kWaitIdle = "PM4_SET_CONFIG_REG 0x2010=0x8000";
const std::string kOneVertex[2] = {"PM4_INDEX_TYPE 0x1", "PM4_DRAW_INDEX_AUTO 0x1 0x2"};

TEST_F(DummyDrawTest, SixOneVertexDrawsUnderOnePredicate) {
    hwlIxarEmitDummyDraws(tb.buf, context, 0x1234);
    EXPECT_EQ(written(), 53u);  // 2 + 3 + 6 x (2 + 3 + 3)
    // 0x33 is 51: all 53 words written, less the two of the predicate itself.
    std::vector<std::string> want = {"PM4_PRED_EXEC 0x5000033", "PM4_SET_CONFIG_REG 0x2256=0x0"};
    for (int i = 0; i < 6; ++i) want.insert(want.end(), {kOneVertex[0], kOneVertex[1], "PM4_SET_CONTEXT_REG 0xA028=0x1234"});
    EXPECT_EQ(lines(), want);
    EXPECT_TRUE(tb.buf->relocWrite == tb.buf->relocBegin);
}

TEST_F(DummyDrawTest, ColourOperationDrawsRunOncePerExtraTarget) {
    hwlIxar3EmitColorOpDraw(context, 1);
    hwlIxar3EmitColorOpDraw(context, 0);
    EXPECT_EQ(written(), 0u) << "no extra target bound";

    // Bits 4 to 6 hold 4 here. Mode 1 puts 3 there and keeps the low four bits, so 0x4F becomes
    // 0x3F.
    hwlShadowWord(context, 0xA202) = 0x4F;
    context->fbSpecialOpPending = 1;
    hwlIxar3EmitColorOpDraw(context, 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{kWaitIdle, "PM4_SET_CONTEXT_REG 0xA202=0x3F"}));
    mark = tb.used();
    hwlIxar3EmitColorOpDraw(context, 0);
    EXPECT_EQ(written(), 77u);  // 2 + 3 + 9 x (3 + 2 + 3)
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 2u + 27u);
    // 0x4B is 75, the 77 words less the predicate's two.
    EXPECT_EQ(got[0], "PM4_PRED_EXEC 0x500004B");
    // Mode 0 starts its nine draws with bits 4 to 6 at 0, and the low bits 0xF are kept.
    EXPECT_EQ(got[2], "PM4_SET_CONTEXT_REG 0xA202=0xF");
    EXPECT_EQ(got[3], kOneVertex[0]);
    EXPECT_EQ(got[4], kOneVertex[1]);
    EXPECT_EQ(context->fbSpecialOpPending, 0u);
    mark = tb.used();
    hwlIxar3EmitColorOpDraw(context, 0);
    EXPECT_EQ(written(), 0u) << "the second mode-0 call finds the word cleared";
}

TEST_F(DummyDrawTest, VariantXColourOperationFormBracketsItsDraw) {
    context->fbSpecialOpPending = 1;
    hwlIxar3DrawAutoColorOp(context, 4, 3, 0, 1);
    const std::vector<std::string> got = lines();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], kWaitIdle);
    size_t draws = 0;
    // `rfind` with position 0 can match only at the start of the line, so it acts as a prefix
    // test.
    for (const std::string& l : got) draws += l.rfind("PM4_DRAW_INDEX_AUTO", 0) == 0;
    EXPECT_EQ(draws, 1u + 9u);
    EXPECT_EQ(context->fbSpecialOpPending, 0u);
}

TEST_F(DummyDrawTest, SyncDrawsTheTriangleWithoutAWaitWhenTheBitsAreClear) {
    // The two values differ on purpose. The sync puts 0 in register 0xA203 for the triangle,
    // waits, then writes 0x20 back and records it in `zOrderWritten`.
    context->shaderDepthCtl = 0x20;
    context->zOrderWritten = 0;
    EXPECT_EQ(hwlIxar3DummyTriangle, &hwlIxar3EmitDummyTriangle);
    hwlSyncForms[SYNC_FORM_X].sync(context, 0x4000);
    // All three indices are 0, so the triangle has no area.
    EXPECT_EQ(lines(), (std::vector<std::string>{"PM4_SET_CONTEXT_REG 0xA203=0x0", "PM4_SET_CONFIG_REG 0x2256=0x4",
                                                 "PM4_INDEX_TYPE 0x1", "PM4_NUM_INSTANCES 0x1",
                                                 "PM4_DRAW_INDEX_IMMD 0x3 0x1 0x0 0x0 0x0", kWaitIdle,
                                                 "PM4_SET_CONTEXT_REG 0xA203=0x20"}));
    EXPECT_EQ(context->zOrderWritten, 0x20u);
    mark = tb.used();
    hwlSyncForms[SYNC_FORM_X].sync(context, 0x4004);
    EXPECT_EQ(tb.decodeFrom(mark).find(PM4_DRAW_INDEX_IMMD), nullptr) << "flag bit 2 suppresses the triangle";
}

}  // namespace
