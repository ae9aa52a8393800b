// An opened adapter with a kernel context, a hardware-layer command buffer bound to the context's
// storage, and kernel allocations to point packets at: what tests of submission, fences and the
// simulated engines build on.
#ifndef KIV_TESTS_KMD_SUBMIT_FIXTURE_H
#define KIV_TESTS_KMD_SUBMIT_FIXTURE_H

#include <vector>

#include "hwl/cmd_buf.h"
#include "hwl/ixar/ixar_cmd_buf.h"
#include "hwl/ixar/pm4.h"
#include "kmd/kmd_fixture.h"
#include "kmd/os_context.h"

class SubmitTest : public KmdTest {
protected:
    void SetUp() override {
        KmdTest::SetUp();
        Open(TestMachine());
        ctx = osCreateContext(adapter, &storage, &storageSize, &relocs, &room, 0);
        ASSERT_NE(ctx, nullptr);
        Bind();
    }
    void TearDown() override {
        for (OsAllocation* a : allocations) osFreeAllocation(adapter, a);
        allocations.clear();
        if (ctx) osDestroyContext(ctx);
        ctx = nullptr;
        KmdTest::TearDown();
    }

    // The machine opened; a fixture of another adapter replaces it.
    virtual plat::Machine TestMachine() const {
        plat::Machine m;
        m.realSleep = false;
        return m;
    }
    // Binds the buffer to the context's current storage (the Y form writes PM4_CMDBUF_START).
    virtual void Bind() { hwlCmdBufBind(&buf, storage, storageSize, relocs, room); }

    // A CPU-visible local allocation of `bytes`; freed by the fixture.
    OsAllocation* Allocation(uint32_t bytes) {
        const uint32_t domain = 1;
        OsAllocation* a = osCreateAllocation(adapter, &domain, 1, bytes, 0, 256, 0, 0, nullptr, 0, 0);
        EXPECT_NE(a, nullptr);
        if (a) allocations.push_back(a);
        return a;
    }
    static uint32_t Handle(OsAllocation* a) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a)); }
    static uint8_t* Memory(OsAllocation* a) { return static_cast<uint8_t*>(sim::FindAllocation(a->handle).cpuAddress); }
    static uint32_t Word(OsAllocation* a, uint32_t offset) {
        uint32_t v = 0;
        std::memcpy(&v, Memory(a) + offset, 4);
        return v;
    }

    // Appends raw words to the buffer.
    void Put(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) *buf.write++ = w;
    }
    // Appends a packet whose body dword `addressWord` is relocated to `offset` in `a` (kind, RW).
    void PutRelocated(std::initializer_list<uint32_t> packet, uint32_t addressWord, OsAllocation* a, uint32_t offset,
                      uint32_t kind) {
        uint32_t* at = buf.write + 1 + addressWord;
        Put(packet);
        hwlCmdBufPutReloc(&buf, hwlRelocKindWord(kind, 0, RELOC_ACCESS_BITS), Handle(a), offset, at);
    }

    // Finishes and submits the buffer, binds the next storage; the submission's fence (0 when refused).
    // The simulated GPU has run what it can of it when this returns.
    uint32_t Submit(uint32_t flags = 0) {
        uint32_t bytes = 0, count = 0;
        hwlCmdBufFinish(&buf, &bytes, &count);
        OsSubmitResult r{};
        osSubmit(ctx, bytes, count, flags, 0, 0, 0, &r);
        sim::WaitIdle();
        if (r.fence) {
            storage = r.commandBuffer;
            storageSize = r.commandBufferSize;
            relocs = r.firstReloc;
            room = r.relocRoom;
        }
        Bind();
        return static_cast<uint32_t>(r.fence);
    }
    uint32_t CompletedFence(uint32_t gpu = 0) const { return Device()->fenceSlots[2 * gpu]; }

    OsContext* ctx = nullptr;
    void* storage = nullptr;
    uint32_t storageSize = 0;
    HwlReloc* relocs = nullptr;
    uint32_t room = 0;
    HwlCmdBuf buf{};
    std::vector<OsAllocation*> allocations;
};

#endif
