// The simulated command processor behind D3DKMTRender: register writes, memory packets, queries,
// waits and semaphores, predicates, recorded draws, and the errors it reports.
#include <gtest/gtest.h>

#include <cstring>

#include "hwl/ixar/relocs.h"
#include "hwl/mem_ref.h"
#include "kmd/submit_fixture.h"

namespace {

// Each test here fills the fixture's command buffer with PM4 packets, submits it, and compares
// what the simulated engine left in memory, registers, draw records or its error list with
// hand-worked values. Packets run in the order they are put, so a later packet can use what an
// earlier one stored. Addresses are mostly filled in by relocation entries at submission. Errors
// pile up in the simulator until a test takes them, so a test that submits in a loop must take
// them in each round. The two-GPU test opens its own machine and builds its buffer by hand.
class CommandProcessorTest : public SubmitTest {
protected:
    // Takes the absolute register number, not the offset a packet carries: context offset 0x203 is
    // 0xA203 and configuration offset 0x17C is 0x217C. A failed read is recorded by EXPECT_TRUE
    // and the test goes on with whatever is in v, which starts as 0xBAD rather than a plausible
    // zero.
    uint32_t Reg(uint32_t reg) {
        uint32_t v = 0xBAD;
        EXPECT_TRUE(sim::ReadContextRegister(ctx->gpus[0].kernelContext, reg, &v)) << std::hex << reg;
        return v;
    }
    uint64_t Gpu(OsAllocation* a) { return sim::FindAllocation(a->handle).gpuAddress; }
    // Takes the engine errors the test provoked; each must mention `what`.
    void ExpectErrors(size_t n, const std::string& what) {
        // Taking also clears the list, which lets a loop expect exactly one error per submission.
        // The ASSERT below leaves only this helper, not the test that called it.
        const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
        ASSERT_EQ(errors.size(), n);
        for (const sim::CommandError& e : errors) EXPECT_NE(e.message.find(what), std::string::npos) << e.message;
    }
};

TEST_F(CommandProcessorTest, RegisterWritesOfEveryCategoryReachTheRegisterFile) {
    // Here reg is the absolute register that receives the packet's last dword, and value is that
    // dword. SET_RESOURCE at offset 7 with seven values ends at 0xE000 + 7 + 6 = 0xE00D;
    // SET_SAMPLER at 3 with three values ends at 0xF000 + 3 + 2 = 0xF005.
    struct Case {
        std::vector<uint32_t> packet;
        uint32_t reg, value;
    } cases[] = {
        {{pm4Type3Header(PM4_SET_CONTEXT_REG, 2), 0x203, 0x10}, 0xA203, 0x10},
        {{pm4Type3Header(PM4_SET_CONTEXT_REG_ALT, 2), 0x1B2, 0x77}, 0xA1B2, 0x77},
        {{pm4Type3Header(PM4_SET_CONFIG_REG, 3), 0x17C, 0x11, 0x22}, 0x217D, 0x22},
        {{pm4Type3Header(PM4_SET_ALU_CONST, 2), 0x10, 0x3F800000}, 0xC010, 0x3F800000},
        {{pm4Type3Header(PM4_SET_BOOL_CONST, 2), 1, 5}, 0xF8E1, 5},
        {{pm4Type3Header(PM4_SET_LOOP_CONST, 2), 0x20, 9}, 0xF8A0, 9},
        {{pm4Type3Header(PM4_SET_RESOURCE, 8), 7, 1, 2, 3, 4, 5, 6, 0xC0000000}, 0xE00D, 0xC0000000},
        {{pm4Type3Header(PM4_SET_SAMPLER, 4), 3, 1, 2, 0x33}, 0xF005, 0x33},
        {{pm4Type3Header(PM4_SET_CTL_CONST, 2), 0, 0x1234}, 0xF3FC, 0x1234},
        {{pm4Type0Header(0x194D, 1), 0x10}, 0x194D, 0x10},
        {{pm4Type0Header(0x2012, 1), 4}, 0x2012, 4},
        {{pm4Type0Header(0x1844, 2) | 0x8000, 1, 2}, 0x1844, 2},  // one-register form: the last value stays
    };
    // All packets go into one submission and are checked afterwards, so the cases must name
    // different registers: a repeated one would show only its last value.
    for (const Case& k : cases)
        for (uint32_t w : k.packet) *buf.write++ = w;
    ASSERT_NE(Submit(), 0u);
    for (const Case& k : cases) EXPECT_EQ(Reg(k.reg), k.value) << std::hex << k.reg;
    // Had the register number advanced after the first value, 0x1844 would hold 1 and 0x1845 would
    // hold 2.
    EXPECT_EQ(Reg(0x1845), 0u) << "the one-register form writes no neighbour";
}

TEST_F(CommandProcessorTest, MemoryPacketsWriteAndCopyAtTheirRelocatedAddresses) {
    OsAllocation* a = Allocation(4096);
    OsAllocation* b = Allocation(4096);
    std::memcpy(Memory(a) + 0x100, "0123456789abcdef", 16);
    // The number after the packet is the body dword to relocate, counted from 0 behind the header.
    // The stored value keeps the low 20 bits of its data word: 0xFFABCDEF becomes 0xBCDEF.
    PutRelocated({pm4Type3Header(PM4_MEM_WRITE_SHORT, 3), 0, 0, 0xFFABCDEF}, 0, a, 0x10, 0x41);
    PutRelocated({pm4Type3Header(PM4_EVENT_WRITE_EOP, 5), 0x514, 0, 0x40000000, 1, 0}, 1, a, 0x20, 0x3F);
    // The data selection sits in the top three bits of the third body dword: 0x40000000 is 2,
    // 0x20000000 is 1. The 0x77 is a high data word that must not appear at 0x34.
    PutRelocated({pm4Type3Header(PM4_EVENT_WRITE_EOP, 5), 0x514, 0, 0x20000000, 0x99, 0x77}, 1, a, 0x30, 0x3F);
    // The register must be set ahead of the COPY_DW that reads it. The set packet uses the offset
    // 0x300, the copy the absolute number 0x2300.
    Put({pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0x300, 0x5150});
    PutRelocated({pm4Type3Header(PM4_COPY_DW, 5), 2, 0x2300, 0, 0, 0}, 3, a, 0x40, 0x3D);
    // CP_DMA: source and destination relocated (kind 0x04 with the copy's indexes).
    uint32_t* dma = buf.write;
    // The start of the packet was saved in dma before this call because the relocations need
    // pointers into it. Dword 1 is the low source address and dword 3 the low destination address;
    // the last dword holds the byte count, 16, in its low bits.
    Put({pm4Type3Header(PM4_CP_DMA, 5), 0, 0x80000000, 0, 0, 0xC0200000 | 16});
    hwlCmdBufPutReloc(&buf, hwlRelocKindWord(0x04, 4, RELOC_READ), Handle(a), 0x100, dma + 1);
    hwlCmdBufPutReloc(&buf, hwlRelocKindWord(0x04, 5, RELOC_ACCESS_BITS), Handle(b), 0x8, dma + 3);
    ASSERT_NE(Submit(), 0u);
    EXPECT_EQ(Word(a, 0x10), 0xBCDEFu) << "a 20-bit value";
    EXPECT_EQ(Word(a, 0x20), 1u);
    EXPECT_EQ(Word(a, 0x24), 0u);
    EXPECT_EQ(Word(a, 0x30), 0x99u) << "data selection 1 writes the low word only";
    EXPECT_EQ(Word(a, 0x34), 0u);
    EXPECT_EQ(Word(a, 0x40), 0x5150u) << "COPY_DW of configuration register 0x2300";
    EXPECT_EQ(std::memcmp(Memory(b) + 8, "0123456789abcdef", 16), 0);
}

TEST_F(CommandProcessorTest, WideRelocationsPatchTheHighDwordAndKeepItsOtherBits) {
    OsAllocation* a = Allocation(4096);
    hwlRelocHighKindInit(true);
    // Binds the fixture's storage anew, in the wide form, so that one relocated address can yield
    // two entries: one for the low dword and one for the high.
    hwlIxarBindWide(&buf, storage, storageSize, relocs, room);
    const HwlMemRef ref{Handle(a), 0, 0, 0x28, 0, 0};
    uint32_t* p = buf.write;
    Put({pm4Type3Header(PM4_EVENT_WRITE_EOP, 5), 0x514, 0, 0x40000000, 0x5A, 0});
    // The last argument carries the bits of the high dword that are not address, here the data
    // selection. It must equal what the packet already holds there, since the check below expects
    // those bits unchanged after patching.
    hwlCmdBufRelocate(&buf, ref, hwlRelocKindWord(0x3F, 0, RELOC_ACCESS_BITS), p + 2, p + 3, 0x40000000);
    ASSERT_EQ(buf.relocWrite - relocs, 2) << "low entry and companion";
    ASSERT_NE(Submit(), 0u);
    const sim::Submission& s = sim::Submissions().back();
    // The packet is the first thing in the newly bound buffer, so indexes 2 and 3 of the patched
    // stream are the words at p + 2 and p + 3.
    EXPECT_EQ(s.patched[2], static_cast<uint32_t>(Gpu(a) + 0x28));
    EXPECT_EQ(s.patched[3], 0x40000000u) << "the data selection stays; the address has no high bits here";
    EXPECT_EQ(Word(a, 0x28), 0x5Au);
}

TEST_F(CommandProcessorTest, SampleCountAndStatisticsEventsWriteTheCountersAroundDraws) {
    OsAllocation* q = Allocation(4096);
    sim::SetSamplesPerDraw(10);
    // Both kinds of event use the same three-dword body, with the address in body dword 1. They
    // differ in the event word and in how much they write.
    auto sample = [&](uint32_t event, uint32_t offset) {
        PutRelocated({pm4Type3Header(PM4_EVENT_WRITE, 3), event, 0, 0}, 1, q, offset, 0x3F);
    };
    // Each back end writes its 8-byte count 16 bytes after the previous one's. Starting the
    // closing sample at offset 8 therefore interleaves the two: back end k has its begin at 16k
    // and its end at 16k + 8. The eight pairs end at 0x80, clear of the statistics at 0x200.
    sample(0x115, 0);
    sample(0x320, 0x200);
    // The instance count stays in force for the second draw, which does not set it again.
    Put({pm4Type3Header(PM4_NUM_INSTANCES, 1), 2, pm4Type3Header(PM4_DRAW_INDEX_AUTO, 2), 3, 2});
    Put({pm4Type3Header(PM4_DRAW_INDEX_AUTO, 2), 6, 2});
    sample(0x115, 8);
    sample(0x320, 0x210);
    ASSERT_NE(Submit(), 0u);
    uint64_t sum = 0;
    for (uint32_t k = 0; k < 8; ++k) {
        uint64_t begin = 0, end = 0;
        std::memcpy(&begin, Memory(q) + 16 * k, 8);
        std::memcpy(&end, Memory(q) + 16 * k + 8, 8);
        sum += end - begin;
    }
    // The instance count does not enter into the samples: each draw adds 10 on each back end, so 8
    // x 2 x 10 = 160.
    EXPECT_EQ(sum, 8u * 2 * 10) << "two draws on eight back ends";
    EXPECT_EQ(Word(q, 0x210) - Word(q, 0x200), 2u) << "draws";
    // The element counter lies 8 bytes into each statistics block, behind the draw counter.
    EXPECT_EQ(Word(q, 0x218) - Word(q, 0x208), 18u) << "elements times instances (3 x 2 + 6 x 2)";
}

TEST_F(CommandProcessorTest, WaitsAreEvaluatedAgainstMemoryAndRegisters) {
    OsAllocation* a = Allocation(4096);
    PutRelocated({pm4Type3Header(PM4_MEM_WRITE, 4), 0, 0, 0xFFFFFFFF, 0}, 0, a, 0x80, 0x41);
    // The value waited for was written by the packet just before, so this passes only if the
    // engine carries out writes in order and reads memory when it reaches the wait.
    PutRelocated({pm4Type3Header(PM4_WAIT_REG_MEM, 6), 0x115, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 10}, 1, a, 0x80, 0x42);
    // Without bit 4 in the first body dword the next one is a register number instead of an
    // address. The register's top bit, picked by the mask, is compared with 0.
    Put({pm4Type3Header(PM4_WAIT_REG_MEM, 6), 3, 0x217F, 0, 0, 0x80000000, 10});
    // A marker behind both waits: it reaches memory only if neither of them blocks.
    PutRelocated({pm4Type3Header(PM4_MEM_WRITE_SHORT, 3), 0, 0, 1}, 0, a, 0x90, 0x41);
    const uint32_t fence = Submit();
    EXPECT_EQ(CompletedFence(), fence);
    EXPECT_EQ(Word(a, 0x90), 1u);
}

TEST_F(CommandProcessorTest, AWaitNothingMeetsIsReportedAsADeadlockAndPassed) {
    OsAllocation* a = Allocation(4096);
    // Nothing writes the dword at offset 0, so it never becomes the 5 that is waited for.
    PutRelocated({pm4Type3Header(PM4_WAIT_REG_MEM, 6), 0x13, 0, 0, 5, 0xFFFFFFFF, 10}, 1, a, 0, 0x42);
    PutRelocated({pm4Type3Header(PM4_MEM_WRITE_SHORT, 3), 0, 0, 7}, 0, a, 4, 0x41);
    const uint32_t fence = Submit();
    // A zero timeout makes this a poll. It has to come before osWaitFence, whose yields let the
    // simulator give up on the wait.
    EXPECT_EQ(osIsFenceReached(ctx, fence, 0), 0u) << "blocked, not skipped";
    EXPECT_EQ(sim::PendingWorkCount(), 1u);
    EXPECT_EQ(osWaitFence(ctx, fence, 0), 1u) << "the waiting thread's yields end the deadlock";
    EXPECT_EQ(Word(a, 4), 7u) << "the work behind the wait completes";
    ExpectErrors(1, "deadlock: the wait at dword 2");
}

TEST_F(CommandProcessorTest, SemaphoresCountInMemory) {
    OsAllocation* a = Allocation(4096);
    PutRelocated({pm4Type3Header(PM4_MEM_SEMAPHORE, 2), 0, 0xC0000000}, 0, a, 0x10, 0x40);
    PutRelocated({pm4Type3Header(PM4_MEM_SEMAPHORE, 2), 0, 0xC0000000}, 0, a, 0x10, 0x40);
    // 0xC0000000 signals and 0xE0000000 waits, so the count goes 0, 1, 2 and back to 1. The wait
    // finds a positive count and does not block.
    PutRelocated({pm4Type3Header(PM4_MEM_SEMAPHORE, 2), 0, 0xE0000000}, 0, a, 0x10, 0x40);
    ASSERT_NE(Submit(), 0u);
    EXPECT_EQ(Word(a, 0x10), 1u) << "two signals, one wait";
    EXPECT_EQ(sim::PendingWorkCount(), 0u);
}

TEST_F(CommandProcessorTest, PredicateSkipsWhatIsNotForThisGpu) {
    OsAllocation* a = Allocation(4096);
    // The packet for the other GPU comes first, so the second one runs only if the skip ended
    // exactly at the next header.
    for (uint32_t mask : {2u, 1u}) {
        // The mask of GPUs sits from bit 24 up, and the low bits count the dwords it governs: 4 is
        // the header and three body dwords of the write. Another count would resume in the middle
        // of a packet or swallow the next one.
        Put({pm4Type3Header(PM4_PRED_EXEC, 1), mask << 24 | 4});
        PutRelocated({pm4Type3Header(PM4_MEM_WRITE_SHORT, 3), 0, 0, mask}, 0, a, 4 * mask, 0x41);
    }
    ASSERT_NE(Submit(), 0u);
    EXPECT_EQ(Word(a, 8), 0u) << "GPU 1 only";
    EXPECT_EQ(Word(a, 4), 1u);
}

TEST_F(CommandProcessorTest, DrawsAreRecordedWithTheRegistersTheyRead) {
    OsAllocation* indices = Allocation(4096);
    Put({pm4Type3Header(PM4_SET_CONTEXT_REG, 2), 0x203, 0x30, pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0x256, 4});
    Put({pm4Type3Header(PM4_INDEX_TYPE, 1), 1, pm4Type3Header(PM4_NUM_INSTANCES, 1), 3});
    PutRelocated({pm4Type3Header(PM4_DRAW_INDEX, 4), 0, 0, 36, 0}, 0, indices, 0x40, 0x12);
    // Changed after the first draw, so that a record which looked registers up late would show
    // 0x31 instead of 0x30 for it.
    Put({pm4Type3Header(PM4_SET_CONTEXT_REG, 2), 0x203, 0x31, pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0x256, 0});
    Put({pm4Type3Header(PM4_SET_CTL_CONST, 2), 0, 5});
    // The top byte of 0x300 decides how the next draw packet is recorded, so it must be set before
    // that packet.
    Put({pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0x300, 0xE4000001});
    Put({pm4Type3Header(PM4_DRAW_INDEX_AUTO, 2), 64, 2});
    Put({pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0x300, 0x1B000001});
    Put({pm4Type3Header(PM4_DRAW_INDEX_IMMD, 5), 3, 1, 0, 0, 0});
    ASSERT_NE(Submit(), 0u);
    const std::vector<sim::DrawRecord>& draws = sim::Draws();
    ASSERT_EQ(draws.size(), 3u);
    uint32_t v = 0;
    EXPECT_EQ(draws[0].opcode, PM4_DRAW_INDEX);
    EXPECT_EQ(draws[0].count, 36u);
    EXPECT_EQ(draws[0].instances, 3u);
    EXPECT_EQ(draws[0].indexType, 1u);
    EXPECT_EQ(draws[0].primitiveType, 4u);
    EXPECT_FALSE(draws[0].dispatch);
    EXPECT_TRUE(sim::DrawRegister(draws[0], 0xA203, &v));
    EXPECT_EQ(v, 0x30u) << "as it stood at the draw";
    EXPECT_EQ(draws[1].count, 64u);
    EXPECT_TRUE(draws[1].dispatch) << "dispatch mode 0xE4 in 0x300";
    EXPECT_TRUE(sim::DrawRegister(draws[1], 0xA203, &v));
    EXPECT_EQ(v, 0x31u);
    EXPECT_TRUE(sim::DrawRegister(draws[1], 0xF3FC, &v));
    EXPECT_EQ(v, 5u);
    // The record of a dispatch does not hold the primitive type register, although the stream has
    // set it.
    EXPECT_FALSE(sim::DrawRegister(draws[1], 0x2256, &v));
    EXPECT_EQ(draws[2].opcode, PM4_DRAW_INDEX_IMMD);
    EXPECT_FALSE(draws[2].dispatch) << "mode 0x1B draws, although 0x256 is still 0";
    // Between the two headers lie the DRAW_INDEX_AUTO packet and one SET_CONFIG_REG packet, each a
    // header and two body dwords.
    EXPECT_EQ(draws[2].dword, draws[1].dword + 3 + 3);
}

// An indexed pixel draw whose indices cannot be read fails before any program runs (the programs
// here are at 0x100 << 8, which is no GPU memory).
TEST_F(CommandProcessorTest, AnIndexedPixelDrawWhoseIndicesCannotBeReadIsRefused) {
    // Each case breaks one thing only. Two body dwords of DRAW_INDEX_IMMD precede the indices, so
    // a body of 5 holds three index words. That is enough for any size, which leaves the index
    // type or the restart as the only reason to refuse.
    struct Case {
        uint32_t indexType, restart;
        std::vector<uint32_t> draw;
        const char* message;
    } cases[] = {
        {2, 0, {pm4Type3Header(PM4_DRAW_INDEX_IMMD, 5), 3, 1, 0, 0, 0}, "index type 2 names no index size"},
        // Three 32-bit indices need three words, three 16-bit ones two.
        {1, 0, {pm4Type3Header(PM4_DRAW_INDEX_IMMD, 4), 3, 1, 0, 0}, "holds 2 words, too few for its 3 indices"},
        {0, 0, {pm4Type3Header(PM4_DRAW_INDEX_IMMD, 3), 3, 1, 0}, "holds 1 words, too few for its 3 indices"},
        {1, 0, {pm4Type3Header(PM4_DRAW_INDEX, 4), 0x10, 0, 3, 0}, "indices at 0x10 lie outside GPU memory"},
        {1, 1, {pm4Type3Header(PM4_DRAW_INDEX_IMMD, 5), 3, 1, 0, 0, 0}, "primitive restart on"},
    };
    for (const Case& k : cases) {
        // Pixel, vertex and fetch programs; a triangle list.
        Put({pm4Type3Header(PM4_SET_CONTEXT_REG, 2), 0x210, 0x100, pm4Type3Header(PM4_SET_CONTEXT_REG, 2), 0x216, 0x100,
             pm4Type3Header(PM4_SET_CONTEXT_REG, 2), 0x225, 0x100, pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0x256, 4});
        // Restart and index type are written in every round, as the previous case's values would
        // otherwise still apply.
        Put({pm4Type3Header(PM4_SET_CONTEXT_REG, 2), 0x2A5, k.restart, pm4Type3Header(PM4_INDEX_TYPE, 1), k.indexType});
        for (uint32_t w : k.draw) Put({w});
        // The submission itself is accepted; the refusal comes from the engine when it reaches the
        // draw.
        ASSERT_NE(Submit(), 0u);
        ExpectErrors(1, k.message);
    }
}

TEST_F(CommandProcessorTest, LoadPacketsReadRegistersFromMemory) {
    OsAllocation* area = Allocation(4096);
    const uint32_t values[2] = {0xAAAA, 0xBBBB};
    // The memory is laid out as an image of the register category: the register at offset n is
    // read from byte 4n, so offset 0x10 comes from byte 0x40.
    std::memcpy(Memory(area) + 4 * 0x10, values, sizeof values);
    // The body is an address followed by pairs of offset and count. The first pair loads two
    // registers from 0x10; the second has count 0 and loads nothing.
    Put({pm4Type3Header(PM4_LOAD_CONTEXT_REG, 6), static_cast<uint32_t>(Gpu(area)), 0, 0x10, 2, 0, 0});
    ASSERT_NE(Submit(), 0u);
    EXPECT_EQ(Reg(0xA010), 0xAAAAu);
    EXPECT_EQ(Reg(0xA011), 0xBBBBu);
}

TEST_F(CommandProcessorTest, WhatItCannotCarryOutIsReportedAndEndsTheStream) {
    OsAllocation* a = Allocation(4096);
    // The truncated packet has no tail because the tail would complete it: its header promises
    // five body dwords, one is present, and the four of a memory write would make up the rest.
    struct Case {
        std::vector<uint32_t> packet;
        const char* message;
        bool tail;  // a memory write follows the fault
    } cases[] = {
        {{0xC0009900, 0}, "unknown type-3 opcode 0x99 at dword 2", true},
        {{0x40000000}, "type-1 header", true},
        {{pm4Type3Header(PM4_MEM_WRITE, 3), 0, 0, 0}, "PM4_MEM_WRITE with 3 body dwords", true},
        {{pm4Type3Header(PM4_SET_CONTEXT_REG, 2), 0x400, 1}, "beyond its register category", true},
        {{pm4Type3Header(PM4_MEM_WRITE, 4), 0x10, 0, 1, 2}, "which is no GPU memory", true},
        {{pm4Type3Header(PM4_EVENT_WRITE, 3), 0x16, 0, 0}, "event 0x16 with an address", true},
        {{pm4Type3Header(PM4_SET_CONFIG_REG, 5), 0x10}, "runs past the end", false},
    };
    for (const Case& k : cases) {
        for (uint32_t w : k.packet) *buf.write++ = w;
        if (k.tail)
            PutRelocated({pm4Type3Header(PM4_MEM_WRITE_SHORT, 3), 0, 0, 1}, 0, a, 0, 0x41);
        const uint32_t fence = Submit();
        EXPECT_EQ(CompletedFence(), fence) << "the submission still completes: " << k.message;
        ExpectErrors(1, k.message);
        // All rounds share this dword, and it stays 0 to the end, so not one of the tails has run.
        EXPECT_EQ(Word(a, 0), 0u) << "nothing after the fault runs: " << k.message;
    }
}

TEST_F(CommandProcessorTest, PatchOutsideTheBufferIsRefused) {
    OsAllocation* a = Allocation(4096);
    Put({pm4Type3Header(PM4_NOP, 1), 0});
    *buf.relocWrite++ = HwlReloc{hwlRelocKindWord(0x41, 0, RELOC_ACCESS_BITS), Handle(a), 0, 0x1000};
    // The entry's patch position, 0x1000, is a byte offset far past the few dwords submitted. The
    // submission is turned down as a whole and gets no fence, unlike a fault in the stream, which
    // still completes.
    EXPECT_EQ(Submit(), 0u);
    ExpectErrors(1, "outside the");
}

using MultiGpuTest = KmdTest;

TEST_F(MultiGpuTest, EveryGpuRunsTheStreamAndThePredicatePicksItsPackets) {
    plat::Machine m;
    m.realSleep = false;
    // The GPU count has to be in the machine description before Open, which is why this test does
    // not use the fixture that opens a default machine.
    m.adapters[0].gpuCount = 2;
    Open(m);
    const uint32_t domain = 1;
    OsAllocation* a = osCreateAllocation(adapter, &domain, 1, 4096, 0, 256, 0, 0, nullptr, 0, 0);
    ASSERT_NE(a, nullptr);
    void* storage = nullptr;
    uint32_t size = 0, room = 0;
    HwlReloc* relocs = nullptr;
    OsContext* c = osCreateContext(adapter, &storage, &size, &relocs, &room, 0);
    ASSERT_NE(c, nullptr);
    HwlCmdBuf buf{};
    hwlCmdBufBind(&buf, storage, size, relocs, room);
    const uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a));
    for (uint32_t gpu = 0; gpu < 2; ++gpu) {
        uint32_t* p = buf.write;
        // Each GPU gets its own predicated write: mask 1 for GPU 0 and 2 for GPU 1, with the
        // values 0x100 and 0x101. The address is dword 3, behind the two-dword predicate and the
        // write's header.
        const uint32_t words[] = {pm4Type3Header(PM4_PRED_EXEC, 1), (1u << gpu) << 24 | 4,
                                  pm4Type3Header(PM4_MEM_WRITE_SHORT, 3), 0, 0, 0x100 + gpu};
        for (uint32_t w : words) *buf.write++ = w;
        hwlCmdBufPutReloc(&buf, hwlRelocKindWord(0x41, 0, RELOC_ACCESS_BITS), handle, 4 * gpu, p + 3);
    }
    *buf.write++ = pm4Type3Header(PM4_SET_CONTEXT_REG, 2);
    *buf.write++ = 0x10;
    *buf.write++ = 0x77;
    uint32_t bytes = 0, count = 0;
    hwlCmdBufFinish(&buf, &bytes, &count);
    OsSubmitResult r{};
    osSubmit(c, bytes, count, 0, 0, 0, 0, &r);
    ASSERT_NE(r.fence, 0u);
    // One bit per GPU: 1 | 2 = 3 means both have finished.
    EXPECT_EQ(sim::Submissions().back().completedGpus, 3u);
    const uint8_t* mem = static_cast<const uint8_t*>(sim::FindAllocation(a->handle).cpuAddress);
    uint32_t w0 = 0, w1 = 0;
    std::memcpy(&w0, mem, 4);
    std::memcpy(&w1, mem + 4, 4);
    // Both GPUs write to the same allocation, at offsets 0 and 4, so one view of the memory shows
    // both results.
    EXPECT_EQ(w0, 0x100u);
    EXPECT_EQ(w1, 0x101u);
    // Each GPU's kernel context has its own register file.
    for (uint32_t gpu = 0; gpu < 2; ++gpu) {
        uint32_t v = 0;
        EXPECT_TRUE(sim::ReadContextRegister(c->gpus[gpu].kernelContext, 0xA010, &v));
        EXPECT_EQ(v, 0x77u);
    }
    osDestroyContext(c);
    osFreeAllocation(adapter, a);
}

}  // namespace
