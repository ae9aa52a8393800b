// A machine, the simulated driver and a stand-in hardware-layer variant for tests of the adaptor and its
// contexts. The stand-in fills the entries the command streams need with the shared and IXAR-class
// command-buffer entries (binding without a start packet, so an untouched buffer is empty) and records
// every re-patching walk. Every test ends by checking that nothing opened is left open.
#ifndef KIV_TESTS_GSL_GSL_FIXTURE_H
#define KIV_TESTS_GSL_GSL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gsl/adaptor.h"
#include "gsl/cmd_submit.h"
#include "gsl/gs_ctx.h"
#include "hwl/cmd_buf.h"
#include "hwl/ixar/cmd_buf_entries.h"
#include "hwl/ixar/ixar_cmd_buf.h"
#include "hwl/ixar/pm4.h"
#include "hwl/select.h"
#include "kmd/kmt_entries.h"
#include "kmd/os_table.h"
#include "platform/machine.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "sim/driver.h"

struct RepatchCall {
    uint32_t reasons;
    uint32_t display;
    bool dmaBuffer;
};

class GslTest : public ::testing::Test {
public:
    static inline std::vector<RepatchCall> repatches;
    // Set by NewContext once creation has returned, so a walk over the DMA buffer of an earlier
    // context is recorded with dmaBuffer false.
    static inline HwlCmdBuf* dmaBufOfLastCtx = nullptr;
    // Blocks alive now, not a total: FakeDestroyContext counts down. One destroy too many wraps
    // the unsigned value and fails the zero check as well.
    static inline uint32_t contextsMade = 0;
    static inline uint32_t failCreateContext = 0;
    static inline HwlConfigRegister extraRegisters[2];
    // At most 2, the size of extraRegisters.
    static inline uint32_t extraRegisterCount = 0;

    static HwlContext* FakeCreateContext(uint32_t, const void*, uint32_t, uint32_t) {
        if (failCreateContext) return nullptr;
        ++contextsMade;
        // Comes from calloc because FakeDestroyContext gives it back with free.
        return static_cast<HwlContext*>(std::calloc(1, 64));
    }
    static void FakeDestroyContext(HwlContext* c) {
        --contextsMade;
        std::free(c);
    }
    static void FakeAppend(void* walker, HwlContext*, void* const*, HwlCmdBuf* buf, uint32_t reasons) {
        repatches.push_back({reasons, static_cast<gsWalkerRecord*>(walker)->display, buf == dmaBufOfLastCtx});
    }
    static void FakeConfigRegisters(HwlConfigRegister* list, uint32_t chipType, uint32_t* count) {
        // Runs first because it sets *count, from which the places of the extras are reckoned:
        // with 24 entries and two extras, indices 22 and 23 are overwritten and the count stays
        // 24.
        hwlIxarConfigRegisterList(list, chipType, count);
        // The list is full (24 entries): extras take the places of the last ones.
        for (uint32_t i = 0; i < extraRegisterCount; ++i) list[*count - extraRegisterCount + i] = extraRegisters[i];
    }
    static uint32_t FakeStartUp(uint32_t, const void*) { return 1; }
    static uint32_t FakeFill(HwlFuncTable* t, HwlCaps* caps, uint32_t, const void*, uint32_t) {
        // Only context creation, its destruction and the re-patching walk are faked. The other
        // entries are the real command-buffer functions, so streams in these tests are built by
        // production code.
        t->device.hwlCreateContext = FakeCreateContext;
        t->device.hwlDestroyContext = FakeDestroyContext;
        t->cmdBuf.hwlCmdBufRoom = hwlCmdBufRoom;
        t->cmdBuf.hwlCmdBufCreate = hwlCmdBufCreate;
        t->cmdBuf.hwlCmdBufDestroy = hwlCmdBufDestroy;
        t->cmdBuf.hwlCmdBufSetAutoFlush = hwlCmdBufSetAutoFlush;
        t->cmdBuf.hwlCmdBufBind = hwlIxarBindWide;
        t->cmdBuf.hwlCmdBufFinish = hwlCmdBufFinish;
        t->cmdBuf.hwlAppendCmdStream = FakeAppend;
        t->cmdBuf.hwlDmaBufBind = hwlDmaBufBind;
        t->cmdBuf.hwlDmaBufFinish = hwlDmaBufFinish;
        t->cmdBuf.hwlDmaEmitFence = hwlDmaEmitFence;
        caps->header[0] = 1;
        return 1;
    }

protected:
    void SetUp() override {
        machine = plat::Machine{};
        machine.realSleep = false;
        plat::SetMachine(machine);
        plat::ResetModules();
        osResetKmtEntries();
        osClearFunctionTable();
        sim::Reset();
        hwlSelectionReset();
        // Saved before any test calls StandInVariant, which overwrites the rows; TearDown copies
        // them back for later tests.
        std::memcpy(savedVariants_, hwlVariants, sizeof savedVariants_);
        repatches.clear();
        dmaBufOfLastCtx = nullptr;
        contextsMade = failCreateContext = extraRegisterCount = 0;
        handles_ = plat::OpenHandleCount();
    }
    void TearDown() override {
        // Contexts go before the adaptor they were created from.
        for (gsCtx* c : contexts_) gsCtx::Destroy(c);
        contexts_.clear();
        if (adaptor) gsAdaptor::Close(adaptor);
        adaptor = nullptr;
        EXPECT_EQ(osAdapterListHead, nullptr);
        EXPECT_EQ(sim::OpenAdapterCount(), 0u);
        EXPECT_EQ(sim::DeviceCount(), 0u);
        EXPECT_EQ(sim::AllocationCount(), 0u);
        EXPECT_EQ(sim::ContextCount(), 0u);
        EXPECT_EQ(contextsMade, 0u) << "hardware context blocks left";
        for (const HwlTableSlot& s : hwlTableSlots) EXPECT_EQ(s.key, 0u) << "table slot left";
        for (const sim::CommandError& e : sim::TakeCommandErrors()) ADD_FAILURE() << "engine error: " << e.message;
        // Handles the OS layer keeps until shutdown would look like leaks, so the count is
        // compared only after this call.
        osShutdown();
        EXPECT_EQ(plat::OpenHandleCount(), handles_);
        // Follows the checks above, which read the simulator's counts and command errors.
        sim::Reset();
        osClearFunctionTable();
        osResetKmtEntries();
        std::memcpy(hwlVariants, savedVariants_, sizeof savedVariants_);
        hwlSelectionReset();
        plat::ResetMachine();
    }

    // Every variant row answers with the stand-in.
    void StandInVariant() {
        // All rows are replaced, so it does not matter which one the selection picks for the
        // machine's chip.
        for (HwlVariant& v : hwlVariants) {
            v.configRegisters = FakeConfigRegisters;
            v.startUp = FakeStartUp;
            v.fill = FakeFill;
        }
    }
    // Opens the adaptor on `machine` with the stand-in variant; the test fails when it does not open.
    gsAdaptor* OpenAdaptor(const AdapterSettings* settings = nullptr, const gsOpenParams* params = nullptr) {
        plat::SetMachine(machine);
        StandInVariant();
        // Overwrites the pointer without closing what it held, so a test that opens again must
        // close the previous adaptor first.
        adaptor = gsAdaptor::Open(nullptr, params, settings);
        EXPECT_NE(adaptor, nullptr);
        return adaptor;
    }
    gsCtx* NewContext() {
        gsCtx* c = gsCtx::Create(adaptor);
        EXPECT_NE(c, nullptr);
        if (c) {
            contexts_.push_back(c);
            dmaBufOfLastCtx = c->dmaStream.hwl;
        }
        // Null on failure: EXPECT_NE records the failure but does not stop the test, so callers
        // assert on the result.
        return c;
    }
    void DestroyContext(gsCtx* c) {
        // Taken off the list first, otherwise TearDown would destroy the context again.
        for (size_t i = 0; i < contexts_.size(); ++i)
            if (contexts_[i] == c) contexts_.erase(contexts_.begin() + static_cast<long>(i));
        gsCtx::Destroy(c);
    }
    // A PM4 NOP of n body words into the main stream.
    static void PutNop(gsCtx* c, uint32_t body = 1) {
        // Writes straight through the buffer's write pointer and reserves nothing, so body + 1
        // dwords must fit in the room left.
        HwlCmdBuf* b = c->mainStream.hwl;
        *b->write++ = pm4Type3Header(PM4_NOP, body);
        for (uint32_t i = 0; i < body; ++i) *b->write++ = 0;
    }
    static size_t MainSubmissions() {
        size_t n = 0;
        // Adds 1 for a submission on node 0 and nothing for other nodes. The list is filled only
        // because keep_records.cpp turns recording on.
        for (const sim::Submission& s : sim::Submissions()) n += s.node == 0;
        return n;
    }

    // Edits take effect at the next OpenAdaptor or SetMachine, not at once.
    plat::Machine machine;
    gsAdaptor* adaptor = nullptr;

private:
    std::vector<gsCtx*> contexts_;
    HwlVariant savedVariants_[HWL_VARIANT_COUNT];
    uint32_t handles_ = 0;
};

#endif
