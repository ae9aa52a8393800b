// A context with stand-in surface entries for memory-object tests: the layout is width x height
// elements per face, copies and syncs are recorded, and the per-format capability words are set by the
// test. Every test ends with nothing allocated (the base fixture checks).
#ifndef KIV_TESTS_GSL_MEM_FIXTURE_H
#define KIV_TESTS_GSL_MEM_FIXTURE_H

#include <vector>

#include "gsl/mem_object.h"
#include "gsl_fixture.h"

struct LayoutCall {
    uint32_t allocClass, samples, faces, mipCount, tiling;
    bool tilingInfo;
};
struct CopyCall {
    uint32_t size;
    HwlMemRef source, destination;
    uint32_t deviceMask;  // the mask in effect
};

class MemTest : public GslTest {
public:
    static inline std::vector<LayoutCall> layouts;
    static inline std::vector<CopyCall> copies;
    static inline std::vector<uint32_t> syncs;
    static inline uint32_t deviceMask = 0;
    static inline bool emptyLayout = false;
    static inline bool auxTiling = false;

    // Only levels[0] is filled. sliceSize covers one face and the returned size covers them all:
    // 16 x 8 elements of 4 bytes give 512 and, with 6 faces, 3072. Samples and mips add nothing to
    // either.
    static uint64_t FakeLayout(HwlContext*, uint32_t format, uint32_t, uint32_t allocClass, uint32_t, uint32_t width,
                               uint32_t height, uint32_t* tiling, uint32_t samples, uint32_t tilingInfoPresent,
                               uint32_t faces, uint32_t mipCount, void* levels, uint32_t* alignment, uint32_t* extra,
                               void* tilingInfo) {
        layouts.push_back({allocClass, samples, faces, mipCount, *tiling, tilingInfoPresent != 0});
        auto* l = static_cast<gsl::MipLevelRecord*>(levels);
        l[0].pitch = width;
        l[0].height = height;
        l[0].tiling = *tiling;
        l[0].sliceSize = width * height * gslBytesPerElement(gslSurfaceFormatTable[format]);
        *alignment = 256;
        *extra = 0;
        // Needs a caller's TilingInfo, so an object made without one is not affected by auxTiling.
        if (auxTiling && tilingInfo) static_cast<uint32_t*>(tilingInfo)[11] = 1;
        if (emptyLayout) return 0;
        return uint64_t{width} * height * faces * gslBytesPerElement(gslSurfaceFormatTable[format]);
    }
    static void FakeCopy(HwlContext*, uint32_t size, uint32_t, const HwlMemRef* s, const HwlMemRef* d) {
        copies.push_back({size, *s, *d, deviceMask});
    }
    static void FakeSync(HwlContext*, uint32_t flags) { syncs.push_back(flags); }
    // Returns the mask it replaces, which the caller needs to restore it after a copy; FakeCopy
    // records the one set at that moment.
    static uint32_t FakeMask(HwlContext*, uint32_t mask) {
        const uint32_t previous = deviceMask;
        deviceMask = mask;
        return previous;
    }

protected:
    void SetUp() override {
        GslTest::SetUp();
        layouts.clear();
        copies.clear();
        syncs.clear();
        // 3 differs from the masks the staged copies use, 1 and 0xF, so a mask that is not
        // restored is noticed.
        deviceMask = 3;
        emptyLayout = auxTiling = false;
        for (uint32_t f = 0; f < GSL_SURFACE_FORMAT_COUNT; ++f)
            if (gslSurfaceFormatTable[f].bitsPerElement == 32) {
                format32 = f;
                break;
            }
    }
    // A context whose format `format32` may be made as every plain type, single-sampled.
    gsCtx* Open(const AdapterSettings* settings = nullptr) {
        if (!OpenAdaptor(settings)) return nullptr;
        gsCtx* c = NewContext();
        if (!c) return nullptr;
        c->funcs.surface.hwlComputeSurfaceLayout = FakeLayout;
        c->funcs.surface.hwlCopyMemory = FakeCopy;
        c->funcs.cmdBuf.hwlEmitSync = FakeSync;
        c->funcs.cmdBuf.hwlSetDeviceMask = FakeMask;
        SetFormatCaps(format32, gsl::GS_CAP_TYPE0 | gsl::GS_CAP_TYPE1_2 | gsl::GS_CAP_SURFACE | gsl::GS_CAP_TYPE18 |
                                    gsl::GS_CAP_MULTISAMPLE);
        return c;
    }
    void SetFormatCaps(uint32_t format, uint32_t bits) {
        // Replaces the whole word, so bits set by an earlier call are gone.
        adaptor->caps.surface[HWL_CAPS_SURFACE_FORMAT_FIELD + format] = bits;
    }
    static gsl::gsMemDesc Desc(uint32_t type, uint32_t domain = 0) {
        gsl::gsMemDesc d;
        d.type = type;
        d.domain = domain;
        return d;
    }
    gsl::MemoryObject* Make(gsCtx* c, const gsl::gsMemDesc& d, uint32_t width = 64, uint32_t height = 1) {
        // The default 64 x 1 gives 256 bytes. The cast is unchecked but keeps null as null, so a
        // refused creation can be tested by comparing with nullptr.
        return static_cast<gsl::MemoryObject*>(gsl::MemObject::Create(d, c, format32, width, height));
    }

    uint32_t format32 = 0;
};

#endif
