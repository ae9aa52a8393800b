// The vertex unit's unrolling limit: iterations times the static ifs of the body.
#include "flow_fixture.h"

#include "sc/target/unit_targets.h"

namespace {

using VertexLoopLimitTest = FlowPassTest;

TEST_F(VertexLoopLimitTest, IterationsTimesStaticIfs) {
    struct Row {
        uint32_t count;
        int32_t staticIfs;
        bool tooLarge;
    };
    // 13 records are allowed: 13 x 1 and 6 x 2 pass, 7 x 2 and 14 x 1 do not; plain ifs cost nothing.
    const Row rows[] = {{13, 1, false}, {14, 1, true}, {6, 2, false}, {7, 2, true}, {100, 0, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.count << " x " << r.staticIfs);
        SetUp();
        VertexTargetGen1 vertex{tc.compiler()};
        Block* e = Plain();
        scLinkBlocks(cfg->entryBlock, e);
        LoopHeaderBlock* h = Loop(e);
        Read(h->loopInst, 1, tc.IntLiteral(r.count));
        Block* last = h;
        for (int32_t i = 0; i < r.staticIfs; ++i) {
            auto* s = Place<IfHeaderSBlock>(nullptr, 0);
            scLinkBlocks(last, s);
            Put(s->footer);
            scLinkBlocks(s, s->footer);
            last = s->footer;
        }
        // A plain if region in the body too.
        Block* b = Plain();
        scLinkBlocks(last, b);
        If(nullptr, b, false);
        CloseLoop(h, nullptr);
        EXPECT_EQ(vertex.LoopTooLargeToUnroll(h), r.tooLarge);
        EXPECT_FALSE(vertex.LoopTooLargeToUnroll(e));
    }
}

}  // namespace
