// A device-local resource maps through a linear staging surface: the map copies the resource into
// it on the shader engine, the unmap copies it back. The simulated GPU records those copy draws
// without running them, so what is checked is where each copy reads and writes.
#include <cstdint>

#include "api_fixture.h"
#include "kmd/os_allocation.h"
#include "rt/backend_resources.h"
#include "rt/objects.h"

namespace {

class ApiStagedMap : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        device = InitAndOpen();
        ASSERT_NE(device, 0u);
    }
    KIVResourceObject* Object(KIVResourceHandle h) { return static_cast<KIVResourceObject*>(rtApi.resourceTable.Lookup(h)); }
    static uint32_t GpuUnits(const gsl::MemObject* m) {
        const auto* a = reinterpret_cast<const OsAllocation*>(static_cast<uintptr_t>(m->surface.memory.allocation));
        return static_cast<uint32_t>(sim::FindAllocation(a->handle).gpuAddress >> 8);
    }
    // The colour target of the last copy draw, after the copy has been waited for.
    static uint32_t LastTarget() {
        uint32_t base = 0;
        EXPECT_FALSE(sim::Draws().empty());
        if (!sim::Draws().empty()) {
            EXPECT_EQ(sim::Draws().back().count, 3u);
            EXPECT_TRUE(sim::DrawRegister(sim::Draws().back(), 0xA010, &base));
        }
        return base;
    }
    KIVDeviceHandle device = 0;
};

TEST_F(ApiStagedMap, MapCopiesIntoTheStagingSurfaceAndUnmapBack) {
    // The copy targets a narrow colour format the simulated GPU cannot write: checked as recorded.
    sim::RunDraws(false);
    const struct {
        const char* what;
        uint32_t width, height, format, flags;
    } cases[] = {{"tiled 2D, 4-byte elements", 64, 16, 11, 0},
                 {"linear 2D, 4-byte elements", 64, 16, 11, KIV_ALLOC_UNTILED},
                 {"tiled 2D, 32-bit floats", 128, 8, 7, 0},
                 {"1D", 256, 1, 11, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KIVResourceHandle r = 0;
        ASSERT_EQ(c.height > 1 ? kivResAllocLocal2D(&r, device, c.width, c.height, c.format, c.flags)
                               : kivResAllocLocal1D(&r, device, c.width, c.format, c.flags),
                  KIV_RESULT_NO_ERROR);
        KIVResourceObject* o = Object(r);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->memoryKind, 0u) << "device-local";
        BackendAdapter* a = o->device->adapter;
        void* p = nullptr;
        KIVuint pitch = 0;
        ASSERT_EQ(kivResMap(&p, &pitch, r, 0), KIV_RESULT_NO_ERROR);
        const MapRecord* m = rtMapListFind(a, o->memory);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->staging->desc.tiling, 0u) << "the staging surface is linear";
        EXPECT_GE(pitch, c.width);
        EXPECT_EQ(LastTarget(), GpuUnits(m->staging)) << "the map's copy renders into the staging surface";
        ASSERT_EQ(kivResUnmap(r), KIV_RESULT_NO_ERROR);
        EXPECT_EQ(rtMapListFind(a, o->memory), nullptr);
        EXPECT_EQ(LastTarget(), GpuUnits(o->memory)) << "the unmap's copy renders into the resource";
        EXPECT_EQ(kivResFree(r), KIV_RESULT_NO_ERROR);
    }
    EXPECT_TRUE(sim::TakeCommandErrors().empty());
}

}  // namespace
