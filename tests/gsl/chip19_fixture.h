// The chip-19 machine of tests/machines with an adaptor, a context whose hardware context is attached
// to the main stream (and the DMA stream), and a 32-bit format that every plain buffer and surface type
// may use; memory objects made through Buffer are destroyed at the end.
#ifndef KIV_TESTS_GSL_CHIP19_FIXTURE_H
#define KIV_TESTS_GSL_CHIP19_FIXTURE_H

#include <string>
#include <vector>

#include "gsl/gsl_fixture.h"
#include "gsl/mem_object.h"
#include "hwl/ixar12_fixture.h"
#include "kmd/os_adapter_record.h"

// SetUp replaces the base fixture's machine before it opens the adaptor, and TearDown releases in
// reverse: objects, then the attachment, then the base fixture's adaptor and contexts.
class Chip19Test : public GslTest {
protected:
    void SetUp() override {
        GslTest::SetUp();
        // The reset is done again in TearDown, so that no process-wide state passes from one test
        // to the next.
        ixar12ProcessReset();
        const std::string path = std::string(KIV_SOURCE_DIR) + "/tests/machines/chip19.machine";
        std::string error;
        // A failed ASSERT ends SetUp, but gtest still runs TearDown; that is why `ctx` may be null
        // there.
        ASSERT_TRUE(plat::LoadMachineFile(path.c_str(), &machine, &error)) << error;
        plat::SetMachine(machine);
        adaptor = gsAdaptor::Open(nullptr, nullptr, nullptr);
        ASSERT_NE(adaptor, nullptr);
        ASSERT_EQ(adaptor->ChipType(), 19u);
        ctx = NewContext();
        ASSERT_NE(ctx, nullptr);
        ctx->funcs.cmdBuf.hwlAttachCmdBuf(ctx->hwlContext, ctx->mainStream.hwl, gsCtx::FlushCallback, ctx,
                                          &ctx->reservedDesc);
        if (ctx->HasDmaRing())
            ctx->funcs.cmdBuf.hwlAttachDmaBuf(ctx->hwlContext, ctx->dmaStream.hwl, gsCtx::FlushCallback, ctx,
                                              &dmaFence);
        for (uint32_t f = 0; f < GSL_SURFACE_FORMAT_COUNT; ++f) {
            const uint32_t caps = adaptor->caps.surface[HWL_CAPS_SURFACE_FORMAT_FIELD + f];
            if (gslSurfaceFormatTable[f].bitsPerElement == 32 && (caps & gsl::GS_CAP_TYPE0) &&
                (caps & gsl::GS_CAP_SURFACE)) {
                // The first match wins. If none is found `format32` keeps the count, which is no
                // valid index, and the assertion below stops the test.
                format32 = f;
                break;
            }
        }
        ASSERT_NE(format32, GSL_SURFACE_FORMAT_COUNT);
    }
    void TearDown() override {
        // `objects` can only be filled through a live context, so a null `ctx` is never used here.
        for (gsl::MemObject* m : objects) ctx->DestroyMemObject(m);
        objects.clear();
        if (ctx) ctx->funcs.cmdBuf.hwlDetachCmdBuf(ctx->hwlContext);
        GslTest::TearDown();
        ixar12ProcessReset();
    }
    // A one-row linear buffer of `bytes` (whole 4-byte elements), zero-filled.
    gsl::MemoryObject* Buffer(uint32_t bytes) {
        gsl::gsMemDesc d;
        d.type = 0;
        d.sampleMode = 1;
        auto* m = static_cast<gsl::MemoryObject*>(gsl::MemObject::Create(d, ctx, format32, bytes / 4, 1));
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        // Recorded at once, so the object is destroyed even if the test fails later.
        objects.push_back(m);
        std::memset(Bytes(m), 0, bytes);
        return m;
    }
    static uint8_t* Bytes(gsl::MemObject* m) {
        // The object's memory starts at an offset inside its allocation, so the allocation's
        // address alone is not enough.
        return static_cast<uint8_t*>(sim::FindAllocation(m->allocation->allocation->handle).cpuAddress) +
               m->surface.memory.offset;
    }
    void Draw() { ctx->funcs.draw.hwlDrawAuto(ctx->hwlContext, 4, 3, 0, 1); }
    void Finish() {
        ctx->FlushAndWait();
        // Errors are collected after the wait, when the engine has worked through the commands.
        for (const sim::CommandError& e : sim::TakeCommandErrors()) ADD_FAILURE() << "engine error: " << e.message;
    }

    gsCtx* ctx = nullptr;
    uint32_t dmaFence = 0;
    uint32_t format32 = GSL_SURFACE_FORMAT_COUNT;
    std::vector<gsl::MemObject*> objects;
};

#endif
