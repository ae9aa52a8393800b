// Adaptor open and close: what is read from the adapter, selection of the hardware layer, the DMA ring,
// the register patch, and that every failure and every close leaves nothing open.
#include "gsl_fixture.h"

namespace {

class Adaptor : public GslTest {};

TEST_F(Adaptor, OpenFailsCleanlyWhenNoVariantServesTheChip) {
    machine.adapters[0].chipFamily = 85;  // revision 2: CHIP_UNSUPPORTED
    plat::SetMachine(machine);
    EXPECT_EQ(gsAdaptor::Open(nullptr, nullptr, nullptr), nullptr);
    // The fixture checks that no kernel-mode adapter, allocation or table slot is left.
}

TEST_F(Adaptor, OpenReadsTheAdapterAndMakesTheDmaRing) {
    // Row 0 of the IXAR-class list is 0x263C, row 4 0x2254.
    machine.adapters[0].registers = {{0x263C, 0x1234}, {0x2254, 0x77}};
    machine.adapters[0].indexedRegisters = {{5, 6, 0x99, 0xABCD}};
    extraRegisters[0] = {1, 20, 5, 6, 0x99};
    extraRegisters[1] = {2, 21, 0, 0, 0x263C};  // no such kind: slot left alone
    extraRegisterCount = 2;
    ASSERT_NE(OpenAdaptor(), nullptr);
    EXPECT_NE(adaptor->osAdapter, nullptr);
    EXPECT_NE(adaptor->tableKey, 0u);
    EXPECT_EQ(adaptor->caps.header[0], 1u) << "the variant filled the adaptor's caps";
    EXPECT_NE(adaptor->funcs.cmdBuf.hwlCmdBufCreate, nullptr);
    const HwlChipIdentity& id = adaptor->record.identity;
    EXPECT_EQ(id.configRegisters[0], 0x1234u);
    EXPECT_EQ(id.configRegisters[4], 0x77u);
    EXPECT_EQ(id.configRegisters[20], 0xABCDu);
    EXPECT_EQ(id.configRegisters[21], 0u);
    EXPECT_EQ(id.chipRevision, machine.adapters[0].chipRevision);
    EXPECT_EQ(id.gpuCount, 1u);

    const gsDmaRing& ring = adaptor->dmaRing;
    ASSERT_TRUE(adaptor->HasDmaRing());
    EXPECT_EQ(ring.ready, 1u);
    EXPECT_EQ(ring.size, 256u);
    EXPECT_EQ(ring.alignment, 32u);
    ASSERT_NE(ring.stampWord, nullptr);
    EXPECT_EQ(*ring.stampWord, 0u);
    EXPECT_EQ(ring.descriptor.allocation, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ring.allocation->allocation)));
    EXPECT_NE(ring.lock, nullptr);
    EXPECT_EQ(sim::ContextCount(), 0u) << "the ring's temporary context is gone";
    gsAdaptor::Close(adaptor);
    adaptor = nullptr;
}

TEST_F(Adaptor, AdapterWithoutSecondEngineHasNoRing) {
    machine.adapters[0].secondEngine = false;
    ASSERT_NE(OpenAdaptor(), nullptr);
    EXPECT_FALSE(adaptor->HasDmaRing());
    EXPECT_EQ(adaptor->dmaRing.ready, 0u);
    EXPECT_EQ(adaptor->dmaRing.lock, nullptr);
}

TEST_F(Adaptor, RingStepFailureFailsTheOpenAndLeavesNothingOpen) {
    // The adapter asks for the ring. Each kernel step of the ring (its temporary context, the
    // allocation, the lock of its view) refused in turn: the open fails and leaves nothing behind.
    plat::SetMachine(machine);
    StandInVariant();
    const plat::KmtEntryIndex steps[] = {plat::KMT_CreateContext, plat::KMT_CreateSynchronizationObject,
                                         plat::KMT_CreateAllocation, plat::KMT_Lock};
    for (plat::KmtEntryIndex step : steps) {
        SCOPED_TRACE(plat::kKmtEntryNames[step]);
        const uint32_t adapters = sim::OpenAdapterCount(), allocations = sim::AllocationCount(),
                       contexts = sim::ContextCount();
        // The adapter's own fence allocation comes before the ring's.
        sim::FailEntry(step, plat::STATUS_NO_MEMORY, step == plat::KMT_CreateAllocation ? 1 : 0);
        gsAdaptor* a = gsAdaptor::Open(nullptr, nullptr, nullptr);
        sim::ClearEntryFailures();
        EXPECT_EQ(a, nullptr);
        if (a) gsAdaptor::Close(a);
        EXPECT_EQ(sim::OpenAdapterCount(), adapters);
        EXPECT_EQ(sim::AllocationCount(), allocations);
        EXPECT_EQ(sim::ContextCount(), contexts);
    }
}

// Register writes of the kernel-mode interface change nothing on this machine, so the patch is seen by
// its read of the register, which nothing else at open reads.
uint32_t ReadsOf(uint32_t reg) {
    uint32_t n = 0;
    for (const sim::EscapeEntry& e : sim::EscapeLog())
        for (size_t i = 0; i + 4 <= e.request.size(); i += 4) {
            uint32_t w;
            std::memcpy(&w, e.request.data() + i, 4);
            if (w == reg) {
                ++n;
                break;
            }
        }
    return n;
}

TEST_F(Adaptor, RegisterPatchOnlyForChips19To22WithConfigWordZeroSet) {
    struct Row {
        uint32_t chipType;
        uint32_t configWord0;
        bool patched;
    };
    const Row rows[] = {
        {CHIP_IXAR_2A, 1, true}, {CHIP_IXAR_2B, 1, true}, {CHIP_IXAR_2C, 7, true},
        {CHIP_IXAR_2A, 0, false},  // default settings never touch it
        {CHIP_IXAR_1E, 1, false},  {CHIP_IXAR_3A, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.chipType);
        AdapterSettings settings;
        settings.chipType = {1, r.chipType};
        settings.base[0].value = r.configWord0;
        ASSERT_NE(OpenAdaptor(&settings), nullptr);
        EXPECT_EQ(adaptor->ChipType(), r.chipType);
        EXPECT_EQ(ReadsOf(GS_PATCH_REGISTER), r.patched ? 1u : 0u);
        gsAdaptor::Close(adaptor);
        adaptor = nullptr;
        sim::Reset();
    }
}

TEST_F(Adaptor, OpenAndCloseManyTimesInOneProcess) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(OpenAdaptor(), nullptr);
        gsAdaptor::Close(adaptor);
        adaptor = nullptr;
    }
    gsAdaptor::Close(nullptr);
}

TEST_F(Adaptor, FailingEveryKernelCallInTurnLeavesNothingOpen) {
    plat::SetMachine(machine);
    StandInVariant();
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 200u);
        sim::FailNthCall(n);
        gsAdaptor* a = gsAdaptor::Open(nullptr, nullptr, nullptr);
        sim::FailNthCall(0);
        const bool complete = a && a->HasDmaRing();
        if (a) gsAdaptor::Close(a);
        EXPECT_EQ(sim::OpenAdapterCount(), 0u);
        EXPECT_EQ(sim::AllocationCount(), 0u);
        EXPECT_EQ(sim::ContextCount(), 0u);
        EXPECT_EQ(osAdapterListHead, nullptr);
        if (complete) break;
    }
}

}  // namespace
