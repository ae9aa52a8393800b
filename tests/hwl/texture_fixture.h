// Texture and sampler tests on an attached variant X or Y context with a private copy of the per-format
// records, so that a test can give a format exactly the selectors, strides and data format it needs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hwl/ixar/sampler_desc.h"
#include "hwl/ixar/texture_desc.h"
#include "ixar12_fixture.h"

// A single-sample two-dimensional surface of 256 x 64, pitch 256, five levels, linear.
inline MemSurfaceRecord plainSurface(uint32_t format) {
    MemSurfaceRecord r{};
    r.memory = HwlMemRef{7, 0, 0x12340000ull, 0x1200, 0, 1};
    r.format = format;
    r.sampleCount = 1;
    r.depth = 1;
    r.mipCount = 5;
    r.levels[0].pitch = 256;
    r.levels[0].sliceSize = 256 * 64 * 4;
    r.width = 256;
    r.height = 64;
    r.levels[1].offset = 0x10000;  // the mip chain
    return r;
}

// A sampler record as the graphics-service layer constructs it.
inline TextureSamplerRecord constructedSampler() {
    TextureSamplerRecord p{};
    p.magFilter = 1;
    p.minFilter = 3;
    p.maxLevel = 16;
    p.maxAnisotropy = 1.0f;
    return p;
}

inline uint32_t bits(uint32_t word, uint32_t shift, uint32_t width) { return word >> shift & ((1u << width) - 1); }

template <class Base>
class TextureTestT : public Base {
protected:
    // Format 20 (32 bits per element, data format 26 here), format 0 (8 bits per element).
    static constexpr uint32_t kFormat = 20;
    static constexpr uint32_t kSmallFormat = 0;

    void attach(HwlContext* c, bool variantY) {
        ASSERT_NE(c, nullptr);
        std::memcpy(formats, c->formatTable, sizeof formats);
        HwlFormatInfo& f = formats[kFormat];
        f.bytesPerElement = 4;
        f.roundWidthShift = 2;
        f.dataFormat = 26;
        const uint32_t a[4] = {2, 1, 0, 5}, b[4] = {0, 1, 2, 3};
        std::memcpy(f.dstSelect, a, sizeof a);
        std::memcpy(f.dstSelect2, b, sizeof b);
        f.tileType = 1;
        f.surfaceMode = 1;
        formats[kSmallFormat] = f;
        c->formatTable = formats;
        if (variantY)
            hwlIxar12AttachCmdBuf(c, tb.buf, nullptr, nullptr, &resultBlock);
        else
            hwlIxar3AttachCmdBuf(c, tb.buf, nullptr, nullptr, &resultBlock);
        mark = tb.used();
    }
    Pm4Stream stream() const { return tb.decodeFrom(mark); }
    std::vector<std::string> written() const { return stream().lines(); }

    HwlFormatInfo formats[HWL_FORMAT_COUNT]{};
    HwlMemRef resultBlock{9, 0, 0x40000000ull, 0, 0, 0};
    TestBuffer tb;
    size_t mark = 0;
};

class TextureTest : public TextureTestT<Ixar3Test> {
protected:
    void SetUp() override {
        Ixar3Test::SetUp();
        attach(startAndCreate(), false);
    }
};

class TextureTestY : public TextureTestT<Ixar12Test> {
protected:
    void SetUp() override {
        Ixar12Test::SetUp();
        attach(startAndCreate(CHIP_IXAR_1B), true);
    }
};
