// Counters as performance queries of a back-end context on the simulated chip 19: the counter sample
// copies the counter registers out, the simulated registers answer what the test set, and the
// counter's float comes from those counts.
#include "backend_fixture.h"
#include "gsl/query_object.h"
#include "rt/counters.h"
#include "support/pm4_decoder.h"

namespace {

class CounterQuery : public BackendTest {
protected:
    void TearDown() override {
        for (QueryObject* q : queries) {
            q->ReleaseMemory(ctx);
            gslDeleteObject(q);
        }
        BackendTest::TearDown();
    }
    QueryObject* Keep(QueryObject* q) {
        EXPECT_NE(q, nullptr);
        if (q) queries.push_back(q);
        return q;
    }
    // Begins and ends the counter around a compute run, answering the registers the sample copies out,
    // in copy order, with `values`.
    void Measure(QueryObject* q, const std::vector<uint32_t>& values) {
        gsProgramBinding* cs = ComputeProgram(64);
        const KIVGridRun grid = {0, {64, 1, 1}, {1, 1, 1}, 0};
        RtEventPair e{};
        ASSERT_EQ(rtBeginCounter(q, bc), 0u);
        EXPECT_EQ(ctx->perfQuery, q);
        ASSERT_TRUE(rtRunCompute(bc, &e, cs, &grid));
        HwlCmdBuf* buf = ctx->mainStream.hwl;
        const uint32_t* from = buf->write;
        rtEndCounter(q, bc);
        EXPECT_EQ(ctx->perfQuery, nullptr);
        const Pm4Stream s = pm4DecodeWords(std::vector<uint32_t>(from, static_cast<const uint32_t*>(buf->write)));
        std::vector<uint32_t> regs;
        for (const Pm4Packet& p : s.packets)
            if (p.opcode == PM4_COPY_DW) regs.push_back(p.body[1]);
        ASSERT_GE(regs.size(), values.size());
        for (size_t i = 0; i < regs.size(); ++i) sim::SetCounterRegister(regs[i], i < values.size() ? values[i] : 0);
    }

    std::vector<QueryObject*> queries;
};

TEST_F(CounterQuery, TypeZeroReadsTheIdleShare) {
    QueryObject* q = Keep(rtCreateCounter(bc, 0));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(static_cast<PerformanceQueryObject*>(q)->request[1 * 8 + 0], 0) << "block 1, counter 0 = event 0";
    EXPECT_EQ(static_cast<PerformanceQueryObject*>(q)->request[1 * 8 + 1], 1);
    // Each count is copied out as a low and a high word: A = 1000, B = 250.
    Measure(q, {1000, 0, 250, 0});
    float v = -1.0f;
    ASSERT_TRUE(rtGetCounterValue(q, bc, &v, 0));
    EXPECT_FLOAT_EQ(v, 0.75f) << "(1000 - 250) / 1000";
}

TEST_F(CounterQuery, TypeTwoHasNoSelectorsAndLeavesTheFloat) {
    QueryObject* q = Keep(rtCreateCounter(bc, 2));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(rtCounterResultCount(static_cast<PerformanceQueryObject*>(q)->request), 0u);
    Measure(q, {});
    float v = 12.5f;
    ASSERT_TRUE(rtGetCounterValue(q, bc, &v, 2));
    EXPECT_EQ(v, 12.5f);
}

TEST_F(CounterQuery, APrivateCounterStartsWithoutSelectors) {
    QueryObject* q = Keep(rtCreatePrivateCounter(bc));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(rtCounterResultCount(static_cast<PerformanceQueryObject*>(q)->request), 0u);
    rtConfigCounterSelector(static_cast<PerformanceQueryObject*>(q)->request, 1, 0, 0);
    Measure(q, {1234, 0});
    uint64_t counts[kCounterSelectors] = {};
    q->GetResult64(ctx, counts);
    EXPECT_EQ(counts[0], 1234u);
}

}  // namespace
