// A recorded compute dispatch also runs the program the context's registers bind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "kmd/submit_fixture.h"
#include "tests/sim/gpu_program.h"

namespace {

class GpuDispatchTest : public SubmitTest {
protected:
    // Places the program in GPU memory, binds it and dispatches `groups` groups of 64 threads.
    void Dispatch(const gputest::Program& p, uint32_t groups) {
        OsAllocation* code = Allocation(4096);
        std::memcpy(Memory(code), p.Image().data(), p.Image().size() * 4);
        const uint64_t gpu = sim::FindAllocation(code->handle).gpuAddress;
        Put({pm4Type3Header(PM4_SET_CONTEXT_REG, 2), 0x220, static_cast<uint32_t>(gpu >> 8)});
        Put({pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0x300, 0xE4000001});
        Put({pm4Type3Header(PM4_NUM_INSTANCES, 1), groups});
        Put({pm4Type3Header(PM4_DRAW_INDEX_AUTO, 2), 64, 2});
    }
};

TEST_F(GpuDispatchTest, ABoundProgramRunsToItsEnd) {
    gputest::Program p(ISA_FIELDS_GEN1B);
    p.Clause(8);
    p.Op2(52, 1, 0, gputest::R(0, 0), gputest::R(0, 3), true);  // ADD_INT
    p.EndClause();
    p.EndOfProgram();
    Dispatch(p, 3);
    ASSERT_NE(Submit(), 0u);
    EXPECT_TRUE(sim::TakeCommandErrors().empty());
    ASSERT_EQ(sim::Draws().size(), 1u);
    EXPECT_TRUE(sim::Draws()[0].dispatch);
}

TEST_F(GpuDispatchTest, AProgramThatCannotRunFailsTheSubmissionAndIsStillRecorded) {
    gputest::Program bad(ISA_FIELDS_GEN1B);
    bad.Clause(8);
    bad.RawAlu(0x80000000u, 7u << 7);  // two-source opcode 7 means nothing
    bad.EndClause();
    bad.EndOfProgram();
    Dispatch(bad, 1);
    Submit();
    const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("program fails"), std::string::npos) << errors[0].message;
    EXPECT_NE(errors[0].message.find("opcode 7"), std::string::npos) << errors[0].message;
    EXPECT_EQ(sim::Draws().size(), 1u);
}

// Constant 0 of a compute program is the vertex stage's first ALU constant (register offset
// 1024). Lanes where C0.x is 5 stay active and reach a memory-ring write with no global buffer
// bound; with 4 none does, and the jump passes over the write.
TEST_F(GpuDispatchTest, ProgramsReadTheVertexStageConstants) {
    for (uint32_t value : {4u, 5u}) {
        gputest::Program p(ISA_FIELDS_GEN1B);
        gputest::Program::Op2Opts pred;
        pred.write = false;
        pred.pred = true;
        p.Clause(8);
        p.Op2(66, 0, 0, gputest::Src{256}, gputest::Lit(0), true, pred);  // PRED_SETE_INT
        p.Literals(5, 0);
        p.EndClause();
        p.Cf(10, 3);   // JUMP when no lane is active
        p.MemRingWrite(0, 1, 0, 0xF, 1, 0);
        p.EndOfProgram();
        Put({pm4Type3Header(PM4_SET_ALU_CONST, 2), 1024, value});
        Dispatch(p, 1);
        Submit();
        const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
        if (value == 4) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].message.find("no global buffer is bound"), std::string::npos) << errors[0].message;
        }
    }
}

// A malformed program is refused before any lane runs: the write at its start lands nowhere when a
// later word means nothing or a jump leaves the program, and the next dispatch still runs.
TEST_F(GpuDispatchTest, AMalformedProgramChangesNothing) {
    const std::function<void(gputest::Program&)> faults[] = {
        [](gputest::Program& p) { p.Clause(8); p.RawAlu(0x80000000u, 7u << 7); p.EndClause(); },
        [](gputest::Program& p) { p.Cf(10, 0x20000); },  // a jump beyond any program
    };
    const char* const reasons[] = {"two-source ALU opcode 7", "control flow reaches word 131072, outside the program"};
    OsAllocation* buffer = Allocation(4096);
    const uint64_t gpu = sim::FindAllocation(buffer->handle).gpuAddress;
    for (size_t f = 0; f < 2; ++f) {
        std::memset(Memory(buffer), 0xEE, 4096);
        gputest::Program bad(ISA_FIELDS_GEN1B);
        bad.Clause(8);
        bad.Op2(25, 1, 0, gputest::Src{250}, gputest::kZero, true);
        bad.EndClause();
        bad.MemRingWrite(0, 1, 0, 0x1, 1, 0);
        faults[f](bad);
        bad.EndOfProgram();
        gputest::Program good(ISA_FIELDS_GEN1B);
        good.Clause(8);
        good.Op2(25, 1, 0, gputest::Src{250}, gputest::kZero, true);
        good.EndClause();
        good.MemRingWrite(0, 1, 0, 0x1, 1, 4);
        good.EndOfProgram();
        Put({pm4Type3Header(PM4_SET_CONFIG_REG, 3), 0x404, static_cast<uint32_t>(gpu >> 8), 1});
        Dispatch(bad, 1);
        Dispatch(good, 1);
        Submit();
        const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
        ASSERT_EQ(errors.size(), 1u) << f;
        EXPECT_NE(errors[0].message.find(reasons[f]), std::string::npos) << errors[0].message;
        EXPECT_EQ(Word(buffer, 0), 0xEEEEEEEEu) << "the malformed program wrote nothing";
        EXPECT_EQ(Word(buffer, 16), 1u) << "the dispatch after it ran";
    }
}

// Each thread writes (thread in group, absolute thread, group) to element = its absolute number
// of the global buffer (config 0x404 address, 0x405 size, both in 256-byte units): the index
// counts dwords, so it is 4 x the thread's number. The component mask 0x7 leaves channel w as it
// was.
TEST_F(GpuDispatchTest, MemoryRingWritesReachTheGlobalBuffer) {
    gputest::Program p(ISA_FIELDS_GEN1B);
    p.Clause(8);
    p.Op2(25, 1, 0, gputest::R(0, 0), gputest::kZero, false);
    p.Op2(25, 1, 1, gputest::R(0, 1), gputest::kZero, false);
    p.Op2(25, 1, 2, gputest::R(0, 3), gputest::kZero, true);
    p.Op2(52, 2, 0, gputest::R(0, 1), gputest::R(0, 1), true);   // ADD_INT: 2t
    p.Op2(52, 2, 0, gputest::PV(0), gputest::PV(0), true);       // the index, 4t
    p.EndClause();
    p.MemRingWrite(1, 1, 2, 0x7, 1, 0);
    p.EndOfProgram();
    for (uint32_t sizeUnits : {8u, 1u}) {  // 128 elements fit in 2048 bytes; in 256 bytes 16 do
        OsAllocation* buffer = Allocation(4096);
        std::memset(Memory(buffer), 0xEE, 4096);
        const uint64_t gpu = sim::FindAllocation(buffer->handle).gpuAddress;
        Put({pm4Type3Header(PM4_SET_CONFIG_REG, 3), 0x404, static_cast<uint32_t>(gpu >> 8), sizeUnits});
        Dispatch(p, 2);
        Submit();
        const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
        if (sizeUnits == 1) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].message.find("outside the global buffer"), std::string::npos) << errors[0].message;
            EXPECT_EQ(Word(buffer, 0), 0xEEEEEEEEu) << "a write that does not fit writes nothing";
            continue;
        }
        ASSERT_TRUE(errors.empty()) << errors[0].message;
        for (uint32_t e : {0u, 63u, 64u, 127u}) {
            EXPECT_EQ(Word(buffer, 16 * e), e % 64) << e;
            EXPECT_EQ(Word(buffer, 16 * e + 4), e) << e;
            EXPECT_EQ(Word(buffer, 16 * e + 8), e / 64) << e;
            EXPECT_EQ(Word(buffer, 16 * e + 12), 0xEEEEEEEEu) << e;
        }
        EXPECT_EQ(Word(buffer, 16 * 128), 0xEEEEEEEEu) << "nothing past the last thread's element";
    }
}

// Ring reads take four-dword elements of the global buffer at a dword index: thread t reads the
// element at dword 4t (R3.x, from the absolute id in R0.y) through the selects y, x, 1.0, 0.0 and
// writes the result to the element at dword 4t + 256. Word i holds i, so element 64 + t gets
// (4t + 1, 4t, 1.0, 0). Reading from array base 400, thread 28 reaches dword 512, past the
// 2048-byte buffer: the run fails and the buffer keeps its words.
TEST_F(GpuDispatchTest, RingReadsComeFromTheGlobalBuffer) {
    for (uint32_t base : {0u, 400u}) {
        gputest::Program p(ISA_FIELDS_GEN1B);
        const uint32_t sel[4] = {1, 0, 5, 4};
        p.Clause(8);
        p.Op2(52, 3, 0, gputest::R(0, 1), gputest::R(0, 1), true);  // ADD_INT: 2t
        p.Op2(52, 3, 0, gputest::PV(0), gputest::PV(0), true);      // R3.x = 4t
        p.EndClause();
        p.FetchClause(2, {p.MemRead(1, sel, base, true, 3, 0)});
        p.Clause(8);
        p.Op2(52, 2, 0, gputest::R(3, 0), gputest::Lit(0), true);  // ADD_INT: R2.x = 4t + 256
        p.Literals(256, 0);
        p.EndClause();
        p.MemRingWrite(1, 1, 2, 0xF, 1, 0);
        p.EndOfProgram();
        OsAllocation* buffer = Allocation(4096);
        for (uint32_t i = 0; i < 1024; ++i) std::memcpy(static_cast<uint8_t*>(Memory(buffer)) + 4 * i, &i, 4);
        const uint64_t gpu = sim::FindAllocation(buffer->handle).gpuAddress;
        Put({pm4Type3Header(PM4_SET_CONFIG_REG, 3), 0x404, static_cast<uint32_t>(gpu >> 8), 8});
        Dispatch(p, 1);
        Submit();
        const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
        if (base == 400) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].message.find("element at dword 512 lies outside the global buffer"), std::string::npos)
                << errors[0].message;
            EXPECT_EQ(Word(buffer, 16 * 64), 256u) << "nothing written";
            continue;
        }
        ASSERT_TRUE(errors.empty()) << errors[0].message;
        for (uint32_t t : {0u, 1u, 63u}) {
            EXPECT_EQ(Word(buffer, 16 * (64 + t)), 4 * t + 1) << t;
            EXPECT_EQ(Word(buffer, 16 * (64 + t) + 4), 4 * t) << t;
            EXPECT_EQ(Word(buffer, 16 * (64 + t) + 8), 0x3F800000u) << t;
            EXPECT_EQ(Word(buffer, 16 * (64 + t) + 12), 0u) << t;
        }
    }
}

// Constant buffer 1 of the compute stage: its cache base at context register 0x261 and its size at
// 0x61, both in 256-byte units. The program copies constant 2 of it (locked in bank 0 from line 0)
// into element 0 of the global buffer; with a size of 0 the buffer is not bound and the run fails.
TEST_F(GpuDispatchTest, ConstantCacheReadsComeFromTheBoundConstantBuffer) {
    gputest::Program p(ISA_FIELDS_GEN1B);
    p.Clause(8);
    for (uint32_t c = 0; c < 4; ++c) p.Op2(25, 1, c, gputest::Src{128 + 2, c}, gputest::kZero, c == 3);
    p.Op2(25, 2, 0, gputest::kZero, gputest::kZero, true);
    p.Kcache(0, 1, 1, 0);
    p.EndClause();
    p.MemRingWrite(1, 1, 2, 0xF, 1, 0);
    p.EndOfProgram();
    for (uint32_t sizeUnits : {1u, 0u}) {
        OsAllocation* constants = Allocation(4096);
        for (uint32_t i = 0; i < 64; ++i) std::memcpy(static_cast<uint8_t*>(Memory(constants)) + 4 * i, &i, 4);
        OsAllocation* global = Allocation(4096);
        std::memset(Memory(global), 0xEE, 4096);
        const uint64_t cb = sim::FindAllocation(constants->handle).gpuAddress;
        const uint64_t gb = sim::FindAllocation(global->handle).gpuAddress;
        Put({pm4Type3Header(PM4_SET_CONTEXT_REG, 2), 0x261, static_cast<uint32_t>(cb >> 8)});
        Put({pm4Type3Header(PM4_SET_CONTEXT_REG, 2), 0x61, sizeUnits});
        Put({pm4Type3Header(PM4_SET_CONFIG_REG, 3), 0x404, static_cast<uint32_t>(gb >> 8), 1});
        Dispatch(p, 1);
        Submit();
        const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
        if (sizeUnits == 0) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].message.find("constant buffer 1 is not bound"), std::string::npos) << errors[0].message;
            EXPECT_EQ(Word(global, 0), 0xEEEEEEEEu);
            continue;
        }
        ASSERT_TRUE(errors.empty()) << errors[0].message;
        for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(Word(global, 4 * c), 8 + c) << "word c of constant 2";
    }
}

// Vertex fetches from buffer b read through resource 160 + b of the compute stage (seven resource
// words from register 7 x that number: the buffer's address, its size in bytes, in word 2 the
// element stride at bits 8-18 and the data format at bits 20-25, and 3 in bits 30-31 of word 6);
// constant buffer n is buffer 128 + n. Thread t fetches element t + 1 plus the 32-byte offset and
// writes it to the element at dword 4t. Word i of the buffer holds i, so with stride 16 element t
// gets 4t + 12 to 4t + 15, with stride 32 8t + 16 to 8t + 19. A format of two 32-bit components
// (29) gives x and y from memory and 0, 1.0 in z, w. With a 1024-byte size, thread 61 reaches
// byte 16 x 62 + 32 = 1024: the fetch fails and nothing is written; so does a resource of 8-bit
// components (format 26) and one that is no valid buffer.
TEST_F(GpuDispatchTest, BufferFetchesReadThroughTheBufferResource) {
    const struct {
        uint32_t buffer, stride, bytes, format, word6;
        const char* refusal;  // null when the run must succeed
    } rows[] = {
        {128, 16, 4096, 34, 0xC0000000u, nullptr},
        {5, 32, 4096, 35, 0xC0000000u, nullptr},
        {5, 32, 4096, 29, 0xC0000000u, nullptr},
        {128, 16, 1024, 34, 0xC0000000u, "element 62 (offset 32) of buffer resource 128 is not bound"},
        {5, 32, 4096, 26, 0xC0000000u, "buffer resource 5 has data format 26"},
        {5, 32, 4096, 34, 0x80000000u, "buffer resource 5 is not a buffer"},
        {5, 32, 4096, 34, 0, "buffer resource 5 is not bound"},
    };
    for (const auto& row : rows) {
        gputest::Program p(ISA_FIELDS_GEN1B);
        p.Clause(8);
        p.Op2(52, 3, 0, gputest::R(0, 1), gputest::Lit(0), true);  // ADD_INT: R3.x = t + 1
        p.Literals(1, 0);
        p.Op2(52, 2, 0, gputest::R(0, 1), gputest::R(0, 1), true);  // 2t
        p.Op2(52, 2, 0, gputest::PV(0), gputest::PV(0), true);      // R2.x = 4t
        p.EndClause();
        p.FetchClause(2, {p.VFetch(1, row.buffer, 3, 0, 32)});
        p.MemRingWrite(1, 1, 2, 0xF, 1, 0);
        p.EndOfProgram();
        OsAllocation* data = Allocation(4096);
        for (uint32_t i = 0; i < 1024; ++i) std::memcpy(Memory(data) + 4 * i, &i, 4);
        OsAllocation* global = Allocation(4096);
        std::memset(Memory(global), 0xEE, 4096);
        const uint64_t db = sim::FindAllocation(data->handle).gpuAddress;
        const uint64_t gb = sim::FindAllocation(global->handle).gpuAddress;
        const uint32_t word2 = static_cast<uint32_t>(db >> 32) | row.stride << 8 | row.format << 20;
        Put({pm4Type3Header(PM4_SET_RESOURCE, 8), 7 * (160 + row.buffer), static_cast<uint32_t>(db), row.bytes, word2, 0, 0,
             0, row.word6});
        Put({pm4Type3Header(PM4_SET_CONFIG_REG, 3), 0x404, static_cast<uint32_t>(gb >> 8), 16});
        Dispatch(p, 1);
        Submit();
        const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
        if (row.refusal) {
            ASSERT_EQ(errors.size(), 1u) << row.refusal;
            EXPECT_NE(errors[0].message.find(row.refusal), std::string::npos) << errors[0].message;
            EXPECT_EQ(Word(global, 0), 0xEEEEEEEEu);
            continue;
        }
        ASSERT_TRUE(errors.empty()) << errors[0].message;
        const uint32_t perThread = row.stride / 4, first = (row.stride + 32) / 4;
        const uint32_t components = row.format == 29 ? 2 : 4;
        for (uint32_t t : {0u, 1u, 63u}) {
            for (uint32_t c = 0; c < 4; ++c) {
                const uint32_t expected = c < components ? perThread * t + first + c : c == 3 ? 0x3F800000u : 0;
                EXPECT_EQ(Word(global, 16 * t + 4 * c), expected) << row.buffer << " " << t << " " << c;
            }
        }
    }
}

}  // namespace
