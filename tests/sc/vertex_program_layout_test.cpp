// The older vertex unit's program layout: filler words around flow-control points, the flow
// records and table, the limits, and the totals of the output block.
#include <gtest/gtest.h>

#include <vector>

#include "sc/emit/vertex_program_layout.h"

namespace {

// Checks where the layout puts instructions and flow records in buffers the test owns. The layout
// keeps an index and a small state that remembers how recently an instruction or flow point came.
// From the state it decides how many zero filler words a flow point needs and whether the next
// instruction takes the last filler's place. Records are made at a loop or if start and completed
// by the matching end call, so tests hold the returned pointer between the two.
class VertexLayout : public ::testing::Test {
protected:
    void SetUp() override {
        // Four words per instruction. The non-zero pattern lets a test tell a filler that was
        // written as zeros from a slot never touched.
        code.assign(64 * 4, 0xDDDDDDDDu);  // what the arena held before
        // Forty records leave room for a 17th, so the record limit is reported by ExceedsLimits
        // and not by a full buffer.
        records.assign(40, VertexFlowRecord{});
        layout.Reset(code.data(), 64, records.data(), 40);
    }
    // One encoded instruction with a marker in word 0.
    void Instruction(uint32_t marker) {
        ASSERT_TRUE(layout.PadHazard(VFE_INSTRUCTION));
        uint32_t* w = layout.BeginInstruction();
        ASSERT_NE(w, nullptr);
        w[0] = marker;
        layout.EndInstruction();
    }
    uint32_t Word0(uint32_t index) const { return code[index * 4]; }

    std::vector<uint32_t> code;
    std::vector<VertexFlowRecord> records;
    VertexProgramLayout layout;
};

TEST_F(VertexLayout, FillersBeforeTheFirstFlowStartDependOnWhatCameBefore) {
    // No instruction yet (state 0): three fillers; after one (state 1): two; after two (state 2): one.
    for (uint32_t before : {0u, 1u, 2u}) {
        SCOPED_TRACE(before);
        // Starts each round from an empty layout and a repainted buffer, since gtest runs SetUp
        // just once per test.
        SetUp();
        for (uint32_t i = 0; i < before; ++i) Instruction(0x100 + i);
        const VertexFlowRecord* loop = layout.EmitLoopStart(7, 1);
        ASSERT_NE(loop, nullptr);
        // One instruction before gives 3 - 1 = 2 fillers, in slots 1 and 2. The index is therefore
        // 3 in all three rounds, which is why the start below is 1 each time.
        const uint32_t fillers = 3 - before;
        EXPECT_EQ(layout.Index(), before + fillers);
        EXPECT_EQ(layout.State(), 4u);
        for (uint32_t f = before; f < before + fillers; ++f)
            for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(code[f * 4 + k], 0u) << "filler " << f << " word " << k;
        // Start = index - 2 when the record is made.
        EXPECT_EQ(loop->w[VFR_KIND], kVertexFlowLoop);
        EXPECT_EQ(loop->w[VFR_START], 1u);
        EXPECT_EQ(loop->w[VFR_REGISTER], 7u);
        EXPECT_EQ(loop->w[VFR_REPEAT], 1u);
    }
}

TEST_F(VertexLayout, AnInstructionAfterAFlowPointTakesTheLastFiller) {
    Instruction(0x100);
    Instruction(0x101);
    VertexFlowRecord* loop = layout.EmitLoopStart(3, 0);  // one filler: index 3
    ASSERT_EQ(layout.Index(), 3u);
    Instruction(0x102);  // state 4: written over the filler at 2
    EXPECT_EQ(Word0(2), 0x102u);
    EXPECT_EQ(layout.Index(), 3u);
    Instruction(0x103);
    layout.EmitLoopEnd(loop);  // state 2: one filler at 4, end = 5 - 2
    EXPECT_EQ(layout.Index(), 5u);
    // Slot 3 is where 0x103 went, so the recorded end is the last body instruction and not the
    // filler after it.
    EXPECT_EQ(loop->w[VFR_END], 3u);
    EXPECT_EQ(layout.State(), 3u);
    Instruction(0x104);  // state 3: over the filler at 4
    EXPECT_EQ(Word0(4), 0x104u);
    EXPECT_EQ(layout.Index(), 5u);
}

TEST_F(VertexLayout, ARegionEndAtTheProgramStartAddsNothing) {
    for (uint32_t before : {0u, 1u}) {
        SetUp();
        for (uint32_t i = 0; i < before; ++i) Instruction(0x100);
        // Unlike a loop start, a region end needs no fillers in state 0 or 1, yet it still moves
        // the state to 2.
        ASSERT_TRUE(layout.PadHazard(VFE_REGION_END));
        EXPECT_EQ(layout.Index(), before);
        EXPECT_EQ(layout.State(), 2u);
    }
}

TEST_F(VertexLayout, IfRecordsElseAndEnd) {
    for (bool withElse : {false, true}) {
        SCOPED_TRACE(withElse);
        SetUp();
        Instruction(0x100);
        Instruction(0x101);
        VertexFlowRecord* r = layout.EmitIfJump(1, 9);  // index 3, start 1
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->w[VFR_KIND], kVertexFlowIf);
        EXPECT_EQ(r->w[VFR_INVERT], 1u);
        EXPECT_EQ(r->w[VFR_REGISTER], 9u);
        EXPECT_EQ(r->w[VFR_START], 1u);
        EXPECT_EQ(r->w[VFR_ELSE], 0u);
        Instruction(0x102);  // over the filler: index 3
        // Set by hand to slot 2, where 0x102 went. CloseIf must raise it because the write lies
        // inside the if.
        layout.totals.lastSlot0Write = 2;
        if (withElse) {
            layout.MarkElse(r);  // state 2: one filler, index 4, else 2
            EXPECT_EQ(r->w[VFR_ELSE], 2u);
            Instruction(0x103);  // index 4
        }
        layout.CloseIf(r);
        // The end is the index before the closing filler: 3 with one body instruction, 4 once the
        // else adds a slot. A loop end is instead the index after its filler, minus 2.
        const uint32_t end = withElse ? 4u : 3u;
        EXPECT_EQ(r->w[VFR_END], end);
        EXPECT_EQ(r->w[VFR_ELSE], withElse ? 2u : 1u) << "no else: the start";
        EXPECT_EQ(static_cast<uint32_t>(layout.totals.lastSlot0Write), end) << "a write inside moves to the end";
        EXPECT_EQ(layout.Index(), end + 1) << "the region end's filler";
    }
}

TEST_F(VertexLayout, LimitsFlowTableAndTotals) {
    // 17 records fail however short the program is.
    for (uint32_t i = 0; i < 16; ++i) ASSERT_NE(layout.EmitLoopStart(i, 0), nullptr);
    EXPECT_FALSE(layout.ExceedsLimits(1000));
    ASSERT_NE(layout.EmitIfJump(0, 1), nullptr);
    EXPECT_TRUE(layout.ExceedsLimits(1000));
    // Drops the 17 records, so the checks that follow depend on program length alone.
    SetUp();
    for (uint32_t i = 0; i < 5; ++i) Instruction(i);
    EXPECT_FALSE(layout.ExceedsLimits(5));
    // The limit is inclusive: five instructions fit 5 but not 4.
    EXPECT_TRUE(layout.ExceedsLimits(4));

    VertexFlowRecord* loop = layout.EmitLoopStart(2, 1);  // index 6, start 4
    Instruction(0x200);                                  // index 6
    layout.EmitLoopEnd(loop);                            // index 7, end 5
    std::vector<uint32_t> table(kVertexFlowTableWords, 0xAB);
    layout.WriteFlowTable(table.data());
    EXPECT_EQ(table[0], 1u);
    // The table is a record count followed by seven words per record. Here register 2, start 4 and
    // end 5 come from the loop above.
    const uint32_t expect[7] = {0, 1, kVertexFlowLoop, 2, 4, 0, 5};
    for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(table[1 + k], expect[k]) << "word " << k;
    EXPECT_EQ(table[8], 0xABu) << "nothing past the records";

    layout.totals.usesRelative = true;
    // Largest numbers become counts by adding one: register 6 gives 7 and constant 255 gives 256.
    // The last input read stays 3.
    layout.totals.largestR = 6;
    layout.totals.largestConst = 255;
    layout.totals.lastInputRead = 3;
    uint32_t block[kVertexOutputBlockWords] = {};
    layout.WriteTotals(block);
    const uint32_t words[7] = {1, 7, 7, 0, 0, 3, 256};  // words 3-9: Rt none written gives 0
    for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(block[3 + k], words[k]) << "word " << 3 + k;
}

TEST_F(VertexLayout, FullBuffersRefuse) {
    std::vector<uint32_t> buffer(8 * 4);
    VertexFlowRecord one[1];
    layout.Reset(buffer.data(), 2, one, 1);
    EXPECT_EQ(layout.EmitLoopStart(0, 0), nullptr) << "three fillers do not fit two instructions";
    // Eight instructions hold the first jump's three fillers, so the single record is what runs
    // out.
    layout.Reset(buffer.data(), 8, one, 1);
    ASSERT_NE(layout.EmitIfJump(0, 0), nullptr);
    EXPECT_EQ(layout.EmitIfJump(0, 0), nullptr) << "no room for a second record";
}

}  // namespace
