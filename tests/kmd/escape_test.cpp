// Private escape requests: the header and body every request carries to the driver, and what the
// operations make of the answers.
#include <cstring>
#include <functional>
#include <vector>

#include "kmd/kmd_fixture.h"
#include "kmd/os_escape.h"
#include "platform/driver_private.h"

namespace {

using EscapeTest = KmdTest;

// The offset counts bytes from the start of the whole request, header included, so a row can also
// name a word below 128.
struct Word {
    uint32_t offset, value;
};

// Checks the last escape against its call fields, header and the named body words; every other
// body byte must be 0.
void ExpectRequest(const sim::EscapeEntry& e, uint32_t code, uint32_t size, uint32_t flags, plat::D3DKMT_HANDLE adapter,
                   plat::D3DKMT_HANDLE device, const std::vector<Word>& body) {
    // These call fields sit outside the private data, so they are compared first, before any byte
    // of the request is looked at.
    EXPECT_EQ(e.adapter, adapter);
    EXPECT_EQ(e.device, device);
    EXPECT_EQ(e.type, 0u);
    EXPECT_EQ(e.flags, flags);
    EXPECT_EQ(e.context, 0u);
    // A wrong size has to end the helper here, because the loop below reads size bytes from the
    // request. ASSERT leaves only this function, so the calling test still goes on.
    ASSERT_EQ(e.request.size(), size);
    std::vector<uint8_t> expected(size, 0);
    // Three header words are fixed for every code: 128 at offset 0, 0x10000 at 4 and the code
    // itself at 8.
    plat::StoreU32(expected.data(), 0, 128);
    plat::StoreU32(expected.data(), 4, 0x10000);
    plat::StoreU32(expected.data(), 8, code);
    // Named words go in after the header, over a zeroed buffer, so a stray nonzero word anywhere
    // else in the request fails the comparison.
    for (const Word& w : body) plat::StoreU32(expected.data(), w.offset, w.value);
    // Stepping by 4 covers the whole buffer only when size is a multiple of 4, which holds for
    // every row below, for example 188 and 172.
    for (uint32_t i = 0; i < size; i += 4)
        EXPECT_EQ(plat::LoadU32(e.request.data(), i), plat::LoadU32(expected.data(), i))
            << "code " << std::hex << code << " offset " << std::dec << i;
}

TEST_F(EscapeTest, EveryRequestCarriesItsHeaderAndBody) {
    plat::Machine m;
    m.adapters[0].registers = {{0x2000, 0x12345678}};
    // The second and third numbers swap places in the request: the call passes 11, 22, 33, while
    // the body carries 33 at offset 136 and 22 at 140.
    m.adapters[0].indexedRegisters = {{11, 22, 33, 0xCAFE}};
    // Bit 16 matches the capability row's selector: 0x00100000 has 0x10, that is 16, in bits
    // 16-23, so the call answers 1.
    m.adapters[0].capabilityWord = 1u << 16;
    m.adapters[0].clocks[0] = 60000;
    ASSERT_TRUE(Open(m));
    OsDeviceState* d = Device();
    const plat::D3DKMT_HANDLE A = d->adapter, D = d->device;
    uint32_t r1 = 0, r2 = 0, r3 = 0, r4 = 0;
    // Filled by the region row and freed by the release row, so those two rows must stay in this
    // order.
    OsAllocation* region = nullptr;
    // Each row pairs an operation with the one request it must send. The check runs after the
    // comparison, while that request is still the last in the log.
    struct Row {
        const char* what;
        std::function<void()> call;
        uint32_t code, size, flags;
        plat::D3DKMT_HANDLE device;
        std::vector<Word> body;
        std::function<void()> check;
    } rows[] = {
        {"owner flags", [&] { d->ownerFlags[1] = 1; osNotifyDeviceFlags(d); d->ownerFlags[1] = 0; },
         plat::OS_ESC_OWNER_FLAGS, 188, 0, D, {{128, 3}}, [&] { EXPECT_EQ(sim::FindDevice(D).ownerFlags, 3u); }},
        {"owner state", [&] { EXPECT_EQ(osSetOwnerState(d, 1), 1u); },
         plat::OS_ESC_OWNER_STATE, 140, 1, D, {{132, 1}}, [&] { EXPECT_EQ(d->ownerState, 1u); }},
        {"register", [&] { EXPECT_EQ(osFunctions.osReadRegister(adapter, 0x2000), 0x12345678u); },
         plat::OS_ESC_READ_REGISTER, 144, 0, D, {{128, 8}, {132, 0x2000}, {136, 8}, {140, 0xBAD2BABE}}, [] {}},
        {"indexed register", [&] { EXPECT_EQ(osFunctions.osReadRegisterIndexed(adapter, 11, 22, 33), 0xCAFEu); },
         plat::OS_ESC_READ_REGISTER_INDEXED, 152, 0, D, {{128, 16}, {132, 11}, {136, 33}, {140, 22}, {144, 8}}, [] {}},
        {"region", [&] { region = osAcquireDriverRegion3(adapter, 1000, 0); },
         plat::OS_ESC_DRIVER_REGION, 256, 0, D, {{128, 64}, {136, 1}, {140, 3}, {144, 250}, {148, 4}, {192, 64}},
         [&] {
             // The row asked for 1000 bytes, which the body carries as 250 at offset 144 and 4 at
             // 148.
             ASSERT_NE(region, nullptr);
             const auto& answer = sim::EscapeLog().back().answer;
             EXPECT_EQ(region->regionId, plat::LoadU32(answer.data(), 196));
             EXPECT_EQ(region->gpuAddressWord, plat::LoadU32(answer.data(), 204));
             // The size word of the answer counts units of 16 bytes, so it is multiplied before
             // the comparison with the allocation's size.
             EXPECT_EQ(region->size, plat::LoadU32(answer.data(), 208) * 16ull);
         }},
        {"release region", [&] { osFreeAllocation(adapter, region); },
         plat::OS_ESC_RELEASE_REGION, 192, 0, D, {{128, 64}, {132, 1}}, [] { EXPECT_EQ(sim::RegionCount(), 0u); }},
        {"capability", [&] { EXPECT_EQ(osFunctions.osQueryCapabilityBit(adapter, 5, 6, 7, 0x00100000, 0), 1u); },
         plat::OS_ESC_CAPABILITY, 256, 0, D, {{128, 64}, {132, 0}, {136, 5}, {140, 6}, {144, 7}, {192, 64}}, [] {}},
        {"clocks", [&] { osFunctions.osQueryClocks(adapter, &r1, &r2, &r3, &r4); },
         plat::OS_ESC_CLOCKS, 172, 0, 0,
         {{76, plat::escape::kClocksMarker}, {128, 16}, {132, 16}, {136, 0xC00003}, {148, 20}, {152, 20}},
         [&] {
             // The 60000 set above comes back divided by 100. The fourth output repeats the third,
             // as ClockAnswersAreInHundreds also shows.
             EXPECT_EQ(r1, 600u);
             EXPECT_EQ(r2, 800u);
             EXPECT_EQ(r3, 1000u);
             EXPECT_EQ(r4, 1000u);
         }},
        {"multi-GPU mode", [&] { EXPECT_TRUE(osSendMultiGpuMode(adapter, 3)); },
         plat::OS_ESC_MULTI_GPU_MODE, 256, 0, D, {{128, 64}, {132, 3}, {192, 64}},
         [&] { EXPECT_EQ(sim::FindDevice(D).multiGpuMode, 3u); }},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t before = sim::EscapeLog().size();
        row.call();
        // Exactly one escape per call: none would leave back() pointing at the previous row's
        // request, and a second one would hide the first.
        ASSERT_EQ(sim::EscapeLog().size(), before + 1);
        ExpectRequest(sim::EscapeLog().back(), row.code, row.size, row.flags, A, row.device, row.body);
        row.check();
    }
    // Undoes the owner state row, which left the state at 1. The escape this sends falls after the
    // last count, so it disturbs no row.
    osSetOwnerState(d, 0);
}

TEST_F(EscapeTest, UnansweredRegisterReads) {
    ASSERT_TRUE(Open());
    EXPECT_EQ(osReadRegister(adapter, 0x2542), 0x7000003u);
    EXPECT_EQ(osReadRegister(adapter, 0x2543), 0u);
    // The failure lasts until ClearEntryFailures, so all the calls in between meet it.
    sim::FailEntry(plat::KMT_Escape, plat::STATUS_INVALID_PARAMETER);
    // The same offset gave 0x7000003 above, so the 0 comes from the failure and not from the
    // register.
    EXPECT_EQ(osReadRegister(adapter, 0x2542), 0u) << "a failed escape";
    EXPECT_EQ(osReadRegisterIndexed(adapter, 1, 2, 3), 0u);
    // Selector 0x00010000 names bit 1, one of the selectable bits, so the selector itself is no
    // reason for the 0.
    EXPECT_EQ(osQueryCapabilityBit(adapter, 0, 0, 0, 0x00010000, 0), 0u);
    EXPECT_FALSE(osSendMultiGpuMode(adapter, 1));
    sim::ClearEntryFailures();
}

TEST_F(EscapeTest, CapabilityBitSelector) {
    // Bit 3 is not selectable, so the answer is 0 even with the whole word set.
    EXPECT_EQ(osTestCapabilityBit(0xFFFFFFFF, 0x00030000), 0u);
    EXPECT_EQ(osTestCapabilityBit(1u << 16, 0x00100000), 1u);
    EXPECT_EQ(osTestCapabilityBit(~(1u << 16), 0x00100000), 0u);
    for (uint32_t n = 0; n < 32; ++n) {
        // Only these eight bit numbers can be asked for; the others answer 0 whatever the word
        // holds.
        const bool allowed = n == 1 || n == 2 || n == 8 || n == 10 || n == 11 || n == 14 || n == 15 || n == 16;
        // The low 16 bits of the selector are all set here to show that they have no influence.
        EXPECT_EQ(osTestCapabilityBit(0xFFFFFFFF, n << 16 | 0xFFFF), allowed ? 1u : 0u) << n;
        EXPECT_EQ(osTestCapabilityBit(1u << n, n << 16), allowed ? 1u : 0u) << n;
    }
    // Bits 16-23 hold 3, which is refused; the 1 in the top byte must not turn it into another
    // selector.
    EXPECT_EQ(osTestCapabilityBit(0xFFFFFFFF, 0x01030000), 0u) << "only bits 16-23 select";
    // Here bits 16-23 hold 8, which is selectable, and the set bits around them are ignored.
    EXPECT_EQ(osTestCapabilityBit(1u << 8, 0xFF08FFFF), 1u);
}

TEST_F(EscapeTest, ClockAnswersAreInHundreds) {
    plat::Machine m;
    // The three values show that division by 100 drops the remainder: 99 gives 0, 100 gives 1 and
    // 250 gives 2.
    m.adapters[0].clocks[0] = 99;
    m.adapters[0].clocks[1] = 100;
    m.adapters[0].clocks[2] = 250;
    ASSERT_TRUE(Open(m));
    // Starting from 9 tells an output written as 0 from one that was left alone.
    uint32_t r[4] = {9, 9, 9, 9};
    EXPECT_EQ(osQueryClocks(adapter, &r[0], &r[1], &r[2], &r[3]), 1u);
    EXPECT_EQ(r[0], 0u);
    EXPECT_EQ(r[1], 1u);
    EXPECT_EQ(r[2], 2u);
    EXPECT_EQ(r[3], 2u);
    sim::FailEntry(plat::KMT_Escape, plat::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(osQueryClocks(adapter, &r[0], &r[1], &r[2], &r[3]), 1u) << "the status is not looked at";
    EXPECT_EQ(r[0], 0u);
    // This output held 2 after the first query, so a failed escape overwrites the outputs with 0
    // instead of keeping old clocks.
    EXPECT_EQ(r[3], 0u);
    sim::ClearEntryFailures();
}

TEST_F(EscapeTest, OwnerStateIsSentOnlyWhenItChanges) {
    ASSERT_TRUE(Open());
    OsDeviceState* d = Device();
    const size_t before = sim::EscapeLog().size();
    EXPECT_EQ(osSetOwnerState(d, 1), 1u);
    // Repeating the stored value reports success without an escape, which is why the log grows by
    // one and not by two.
    EXPECT_EQ(osSetOwnerState(d, 1), 1u);
    EXPECT_EQ(sim::EscapeLog().size(), before + 1);
    sim::FailEntry(plat::KMT_Escape, plat::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(osSetOwnerState(d, 0), 0u);
    EXPECT_EQ(d->ownerState, 1u) << "not stored when the escape fails";
    EXPECT_EQ(osNotifyDeviceFlags(d), 1u) << "always reports success";
    sim::ClearEntryFailures();
    // Since the failed attempt left 1 stored, 0 still counts as a change and is sent now. Had the
    // failure been stored, the device would never hear of it.
    EXPECT_EQ(osSetOwnerState(d, 0), 1u);
    EXPECT_EQ(sim::FindDevice(d->device).ownerState, 0u);
}

TEST_F(EscapeTest, MultiGpuModeNeedsDriverStatusZero) {
    ASSERT_TRUE(Open());
    // The hook puts 1 at offset 72, inside the 128-byte header, so the mode is refused on the
    // answer's content.
    sim::SetEscapeHook([](plat::D3DKMT_ESCAPE* e, void*) { plat::StoreU32(e->pPrivateDriverData, 72, 1); }, nullptr);
    EXPECT_FALSE(osSendMultiGpuMode(adapter, 4));
    sim::SetEscapeHook(nullptr, nullptr);
    EXPECT_TRUE(osSendMultiGpuMode(adapter, 4));
}

}  // namespace
