// Every IXAR-class chip type driven end to end on the simulated machine of its machine file
// (tests/machines/): adaptor open, a context, its hardware context attached through the context's table
// copy, a draw and a 4096-byte copy, flushed and waited for; nothing is left open after the close.
// Chip type 25 has no family of its own: it is the type-24 machine with the settings' chip-type override.
#include <string>

#include "gsl/gsl_fixture.h"
#include "hwl/ixar12_fixture.h"
#include "hwl/ixar/frame_buffer.h"
#include "hwl/ixar/pm4.h"
#include "hwl/shared_routines.h"
#include "kmd/os_adapter_record.h"

namespace {

class ChipMachine : public GslTest {
protected:
    void SetUp() override {
        GslTest::SetUp();
        ixar12ProcessReset();
    }
    void TearDown() override {
        GslTest::TearDown();
        ixar12ProcessReset();
    }
    void Load(uint32_t chip) {
        const std::string path = std::string(KIV_SOURCE_DIR) + "/tests/machines/chip" + std::to_string(chip) + ".machine";
        std::string error;
        ASSERT_TRUE(plat::LoadMachineFile(path.c_str(), &machine, &error)) << path << ": " << error;
        plat::SetMachine(machine);
    }
    // A 4 KB allocation of the context and its reference.
    OsTrackerNode* Allocate(gsCtx* c, HwlMemRef* ref, uint8_t** cpu) {
        const uint32_t domain = 1;
        OsTrackerNode* node = c->AllocateWithRetry(4096, 0, 256, &domain);
        if (!node) return nullptr;
        OsAllocInfo info{};
        osAllocGetInfo(c->queue, node, &info);
        *ref = HwlMemRef{};
        ref->allocation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.allocation));
        ref->base = info.gpuAddressWord;
        *cpu = static_cast<uint8_t*>(sim::FindAllocation(node->allocation->handle).cpuAddress);
        return node;
    }
};

struct MachineCase {
    uint32_t file;      // machine file chip<file>.machine
    uint32_t chipType;  // the type the adaptor ends with
};

class EachChip : public ChipMachine, public ::testing::WithParamInterface<MachineCase> {};

TEST_P(EachChip, DrawsAndCopiesThroughItsOwnTable) {
    const MachineCase mc = GetParam();
    Load(mc.file);
    AdapterSettings settings;
    if (mc.chipType != mc.file) settings.chipType = {1, mc.chipType};
    adaptor = gsAdaptor::Open(nullptr, nullptr, &settings);
    ASSERT_NE(adaptor, nullptr);
    ASSERT_EQ(adaptor->ChipType(), mc.chipType);
    EXPECT_EQ(adaptor->caps.header[0], 1u);
    gsCtx* c = NewContext();
    ASSERT_NE(c, nullptr);
    HwlContext* hw = c->hwlContext;
    ASSERT_NE(hw, nullptr);
    const HwlFuncTable& t = c->funcs;
    t.cmdBuf.hwlAttachCmdBuf(hw, c->mainStream.hwl, gsCtx::FlushCallback, c, &c->reservedDesc);

    HwlMemRef src{}, dst{};
    uint8_t *from = nullptr, *to = nullptr;
    OsTrackerNode* a = Allocate(c, &src, &from);
    OsTrackerNode* b = Allocate(c, &dst, &to);
    ASSERT_TRUE(a && b && from && to);
    for (uint32_t i = 0; i < 4096; ++i) from[i] = static_cast<uint8_t>(i * 29 + 5);
    std::memset(to, 0, 4096);

    const size_t drawsBefore = sim::Draws().size();
    t.draw.hwlDrawAuto(hw, 4, 3, 0, 1);  // triangle list of three vertices
    t.surface.hwlCopyMemory(hw, 4096, 0, &src, &dst);
    t.cmdBuf.hwlDetachCmdBuf(hw);
    c->FlushAndWait();

    for (const sim::CommandError& e : sim::TakeCommandErrors()) ADD_FAILURE() << "engine error: " << e.message;
    const std::vector<sim::DrawRecord>& draws = sim::Draws();
    ASSERT_EQ(draws.size(), drawsBefore + 1) << "one draw reached the engine";
    EXPECT_EQ(draws.back().opcode, PM4_DRAW_INDEX_AUTO);
    EXPECT_EQ(draws.back().count, 3u);
    EXPECT_EQ(draws.back().primitiveType, 0x4u) << "configuration register 0x256: triangle list";
    EXPECT_EQ(std::memcmp(to, from, 4096), 0) << "the copy arrived";
    c->DeferFree(a);
    c->DeferFree(b);
    // The fixture's close checks the live counts of the simulated driver and the table slots.
}

INSTANTIATE_TEST_SUITE_P(IxarChipTypes, EachChip,
                         ::testing::Values(MachineCase{13, 13}, MachineCase{16, 16}, MachineCase{17, 17},
                                           MachineCase{18, 18}, MachineCase{19, 19}, MachineCase{20, 20},
                                           MachineCase{21, 21}, MachineCase{22, 22}, MachineCase{24, 24},
                                           MachineCase{24, 25}),
                         [](const ::testing::TestParamInfo<MachineCase>& i) {
                             return "chip" + std::to_string(i.param.chipType);
                         });

// An occlusion query around one draw on the machine of `chip`, each depth back end counting 100 samples
// per draw. Answers the query's result; `relocKind` gets the first word of the begin event's relocation
// and `countBits` the draw's view of the count enables (context registers 0x343 and 0x344).
struct OcclusionRun {
    uint64_t result = 0;
    uint32_t relocKind = 0;
    uint32_t reg343 = 0, reg344 = 0;
    uint32_t after343 = 0;  // the target's 0x343 word after the end
    uint8_t untouched = 0;  // the first result byte past the cleared pairs
};

class Occlusion : public ChipMachine {
protected:
    OcclusionRun Run(uint32_t chip) {
        OcclusionRun run;
        Load(chip);
        adaptor = gsAdaptor::Open(nullptr, nullptr, nullptr);
        EXPECT_NE(adaptor, nullptr);
        if (!adaptor) return run;
        gsCtx* c = NewContext();
        HwlContext* hw = c->hwlContext;
        const HwlFuncTable& t = c->funcs;
        t.cmdBuf.hwlAttachCmdBuf(hw, c->mainStream.hwl, gsCtx::FlushCallback, c, &c->reservedDesc);
        HwlMemRef ref{};
        uint8_t* cpu = nullptr;
        OsTrackerNode* block = Allocate(c, &ref, &cpu);
        std::memset(cpu, 0xEE, 4096);
        void* query = t.renderState.hwlQueryCreate(&ref, cpu);
        void* target = t.frameBuffer.hwlFbCreateRecordB();
        void* const targets[1] = {target};
        sim::SetSamplesPerDraw(100);

        t.renderState.hwlQueryBegin(hw, query, 0, 1, targets);
        run.untouched = cpu[hw->hwC * 16];
        const HwlCmdBuf* buf = c->mainStream.hwl;
        run.relocKind = buf->relocWrite[buf->wideRelocs ? -2 : -1].kindWord;
        t.draw.hwlDrawAuto(hw, 4, 3, 0, 1);
        t.renderState.hwlQueryEnd(hw, query, 1, targets);
        t.cmdBuf.hwlDetachCmdBuf(hw);
        c->FlushAndWait();

        run.result = t.renderState.hwlQueryGetResult(hw, query, 0);
        EXPECT_FALSE(sim::Draws().empty());
        if (!sim::Draws().empty()) {
            sim::DrawRegister(sim::Draws().back(), 0xA343, &run.reg343);
            sim::DrawRegister(sim::Draws().back(), 0xA344, &run.reg344);
        }
        run.after343 = static_cast<HwlFbRecordB*>(target)->word343;
        t.frameBuffer.hwlFbFreeRecordB(target);
        t.renderState.hwlQueryDestroy(query);
        c->DeferFree(block);
        return run;
    }
};

TEST_F(Occlusion, Chip19CountsOnFourBackEndsThroughItsTargets) {
    const OcclusionRun run = Run(CHIP_IXAR_2A);
    EXPECT_EQ(run.untouched, 0xEEu) << "begin clears 4 x 16 = 64 bytes of the slot and no more";
    EXPECT_EQ(run.relocKind, 0x3F000C00u | 0x1000u) << "event-write kind, read-write; 64-bit addresses add bit 12";
    EXPECT_EQ(run.result, 400u) << "4 back ends x (100 - 0)";
    EXPECT_EQ(run.reg343 & 0x8000u, 0x8000u) << "the target counted during the draw";
    EXPECT_EQ(run.reg344 & 0x200u, 0u) << "no 0x344 bit 9 on this chip";
    EXPECT_EQ(run.after343 & 0x8000u, 0u) << "the end clears the enable in the record";
}

TEST_F(Occlusion, Chip16CountsOnOneBackEndThroughRegister344) {
    const OcclusionRun run = Run(CHIP_IXAR_1B);
    EXPECT_EQ(run.untouched, 0xEEu) << "one back end: 16 bytes cleared";
    EXPECT_EQ(run.relocKind, 0x3F000C00u);
    EXPECT_EQ(run.result, 100u);
    EXPECT_EQ(run.reg344 & 0x200u, 0x200u) << "0x344 bit 9 during the draw";
    EXPECT_EQ(run.reg343 & 0x8000u, 0u) << "no per-target enable";
}

uint32_t FailingAddrInit(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

TEST_F(ChipMachine, FailingAddressLibraryOpensNothing) {
    Load(19);
    hwlIxar12AddrInit = FailingAddrInit;
    const uint32_t before = hwlSelectionKeyCounter;
    EXPECT_EQ(gsAdaptor::Open(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(hwlSelectionKeyCounter, before + 1) << "a key was taken and given up: the selection answered 0";
    hwlIxar12AddrInit = addrInitLibrary;
    // The fixture checks that no adapter, device, allocation or table slot is left.
}

}  // namespace
