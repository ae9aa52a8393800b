// Sampler descriptors: the sampler words of both variants' builds, the combined build, the per-stage
// sampler upload with border colours and quantisation, the masked upload, and the cube-map step.
#include <gtest/gtest.h>

#include <cmath>

#include "texture_fixture.h"

namespace {

using BuildFn = void (*)(HwlContext*, const void*, void*);

// The descriptor is initialised before the build because a build fills in fields of an existing
// descriptor and leaves some of its words alone. The context passed is null, so this helper suits
// builds that work from the record alone.
HwlTextureDesc built(BuildFn build, const TextureSamplerRecord& p) {
    HwlTextureDesc d;
    hwlInitSampler(&d);
    build(nullptr, &p, &d);
    return d;
}

TEST(SamplerBuild, RecordAsConstructed) {
    for (BuildFn build : {&hwlIxar3BuildSamplerDescriptor, &hwlIxar12BuildSamplerDescriptor}) {
        const HwlTextureDesc d = built(build, constructedSampler());
        EXPECT_EQ(d.sampler[0], 1u << 9 | 0u << 12 | 2u << 17);  // magnification 1, minification 0, mip 2
        EXPECT_EQ(d.sampler[1], 0u);  // maximum LOD min(16, 0.0) = 0
        EXPECT_EQ(d.sampler[2], 0u);
        EXPECT_EQ(d.plainPoint, 0);
        EXPECT_EQ(d.noBorderX & d.noBorderY & d.noBorderZ, 1);
    }
}

TEST(SamplerBuild, FieldsFromParameters) {
    // A row changes some record fields through set, then names the bit field that must come out of
    // it: sampler word, lowest bit, width and value. The lambdas capture nothing, so they convert
    // to the plain function pointer.
    struct Case {
        const char* what;
        void (*set)(TextureSamplerRecord&);
        uint32_t word, shift, width, expected;
    };
    // LODs and bias are fixed point with 64 steps to 1.0: the smaller of level 3 and LOD 8.0 gives
    // 3 x 64 = 192, the larger of level 1 and 2.5 gives 160, and level 40 would be 2560 and
    // saturates at 1023. A bias of -40 stops at -32 x 64 = -2048, or 0x800 in 12 bits, where NaN
    // lands too. Anisotropy 16 less bias 4 is 12, whose whole base-2 logarithm is 3. Wrap 9 and
    // compare function 13 keep their low three bits, 1 and 5. Fraction 24 is 0.75 x 32, and 0xFE3
    // is -29, from -(0.75 / 1.65) x 64.
    const Case cases[] = {
        {"max LOD", [](TextureSamplerRecord& p) { p.maxLevel = 3; p.maxLod = 8.0f; }, 1, 10, 10, 192},
        {"min LOD", [](TextureSamplerRecord& p) { p.minLevel = 1; p.minLod = 2.5f; }, 1, 0, 10, 160},
        {"min LOD clamp", [](TextureSamplerRecord& p) { p.minLevel = 40; }, 1, 0, 10, 1023},
        {"bias floor", [](TextureSamplerRecord& p) { p.lodBias = -40.0f; }, 1, 20, 12, 0x800},
        {"bias ceiling", [](TextureSamplerRecord& p) { p.lodBias = 31.99f; }, 1, 20, 12, 2047},
        {"bias NaN", [](TextureSamplerRecord& p) { p.lodBias = std::nanf(""); }, 1, 20, 12, 0x800},
        {"aniso 12", [](TextureSamplerRecord& p) { p.anisoBias = 4.0f; p.maxAnisotropy = 16.0f; }, 0, 19, 3, 3},
        {"aniso 12 mag", [](TextureSamplerRecord& p) { p.anisoBias = 4.0f; p.maxAnisotropy = 16.0f; }, 0, 9, 3, 3},
        {"aniso 12 min", [](TextureSamplerRecord& p) { p.anisoBias = 4.0f; p.maxAnisotropy = 16.0f; }, 0, 12, 3, 2},
        {"aniso below 1", [](TextureSamplerRecord& p) { p.maxAnisotropy = 0.5f; }, 0, 19, 3, 0},
        {"aniso 3", [](TextureSamplerRecord& p) { p.maxAnisotropy = 3.9f; }, 0, 19, 3, 1},
        {"wraps", [](TextureSamplerRecord& p) { p.wrapX = 1; p.wrapY = 6; p.wrapZ = 9; }, 0, 0, 9, 1 | 6 << 3 | 1 << 6},
        {"compare", [](TextureSamplerRecord& p) { p.compareEnable = 1; p.compareFunc = 13; }, 0, 26, 3, 5},
        {"compare off", [](TextureSamplerRecord& p) { p.compareFunc = 5; }, 0, 26, 3, 0},
        {"gather", [](TextureSamplerRecord& p) { p.minFilter = 8; p.magFilter = 4; }, 2, 26, 1, 1},
        {"no gather", [](TextureSamplerRecord& p) { p.minFilter = 6; p.magFilter = 4; }, 2, 26, 1, 0},
        {"degamma", [](TextureSamplerRecord& p) { p.forceDegamma = 2; }, 2, 13, 1, 1},
        {"manual mip blend", [](TextureSamplerRecord& p) { p.perfMipScale = 0.5f; }, 2, 15, 3, 4},
        {"auto mip blend", [](TextureSamplerRecord& p) { p.autoPerfMip = 1; }, 2, 15, 3, 3},
        {"auto aniso blend",
         [](TextureSamplerRecord& p) { p.autoPerfMip = 1; p.maxAnisotropy = 16.0f; p.minFilter = 5; }, 2, 15, 3, 4},
        {"auto aniso fraction",
         [](TextureSamplerRecord& p) { p.autoPerfMip = 1; p.maxAnisotropy = 16.0f; p.minFilter = 5; }, 2, 20, 6, 24},
        {"auto aniso bias",
         [](TextureSamplerRecord& p) { p.autoPerfMip = 1; p.maxAnisotropy = 16.0f; p.minFilter = 5; }, 2, 0, 12, 0xFE3},
        {"auto linear unbiased",
         [](TextureSamplerRecord& p) { p.autoPerfMip = 1; p.maxAnisotropy = 16.0f; p.minFilter = 1; }, 2, 20, 6, 0},
        {"out-of-range filters", [](TextureSamplerRecord& p) { p.magFilter = 9; p.minFilter = -3; }, 0, 9, 6, 1 << 3},
    };
    for (const Case& c : cases) {
        // A fresh copy per row keeps one row's changes out of the next, so a row's result depends
        // on the constructed defaults and its own setter.
        TextureSamplerRecord p = constructedSampler();
        c.set(p);
        const HwlTextureDesc d = built(&hwlIxar3BuildSamplerDescriptor, p);
        EXPECT_EQ(bits(d.sampler[c.word], c.shift, c.width), c.expected) << c.what;
    }
}

TEST(SamplerBuild, AutomaticBlendWithLevelRaise) {
    // The configuration is global and outlives a test, so it is cleared before the one switch is
    // set and again at the end. Without the second clear, later builds with automatic blending
    // would run with the raise still on.
    std::memset(&gslActiveConfig, 0, sizeof gslActiveConfig);
    gslActiveConfig.words[GSRC_SAMPLER_LEVEL_RAISE] = 1;
    TextureSamplerRecord p = constructedSampler();
    p.autoPerfMip = 1;
    // The same record without the level raise gives 3 in the field table above.
    EXPECT_EQ(bits(built(&hwlIxar3BuildSamplerDescriptor, p).sampler[2], 15, 3), 4u);
    p.maxAnisotropy = 16.0f;
    const HwlTextureDesc d = built(&hwlIxar3BuildSamplerDescriptor, p);
    EXPECT_EQ(bits(d.sampler[2], 20, 6), 32u);  // fraction 1.0
    // 64 / 1.65 is 38.78 and the fraction is dropped towards zero, hence -38 and not -39. The mask
    // turns the negative number into the 12-bit two's complement field.
    EXPECT_EQ(bits(d.sampler[2], 0, 12), static_cast<uint32_t>(-38) & 0xFFF);  // -(1 / 1.65) x 64
    std::memset(&gslActiveConfig, 0, sizeof gslActiveConfig);
}

TEST(SamplerBuild, BorderTypesAndStoredColour) {
    struct Case {
        float c[4];
        uint32_t type;
        bool stored;
    };
    // Transparent black, opaque black and opaque white have codes of their own, 0 to 2, and need
    // no stored colour. Other colours take code 3 and are copied to the descriptor. The last two
    // rows differ from a coded colour in alpha alone, so all four components must take part in the
    // choice.
    const Case cases[] = {{{0, 0, 0, 0}, 0, false},     {{0, 0, 0, 1}, 1, false},  {{1, 1, 1, 1}, 2, false},
                          {{0.5f, 0, 0, 1}, 3, true},   {{0, 0, 0, 0.5f}, 3, true}, {{1, 1, 1, 0}, 3, true}};
    for (const Case& c : cases) {
        TextureSamplerRecord p = constructedSampler();
        std::memcpy(p.borderColor, c.c, sizeof c.c);
        HwlTextureDesc d;
        hwlInitSampler(&d);
        // The value 9 occurs in no row, so a border equal to the row's colour afterwards can only
        // have been written by the build.
        const float old[4] = {9, 9, 9, 9};
        std::memcpy(d.border, old, sizeof old);
        hwlIxar3BuildSamplerDescriptor(nullptr, &p, &d);
        EXPECT_EQ(bits(d.sampler[0], 22, 2), c.type);
        EXPECT_EQ(std::memcmp(d.border, c.c, sizeof c.c) == 0, c.stored);
    }
}

TEST(SamplerBuild, ModulationPlainPointAndNoBorderFlags) {
    TextureSamplerRecord p = constructedSampler();
    p.perfModScale = 0.5f;
    p.magFilter = 0;
    p.minFilter = 1;  // minification 0, mip 0
    p.wrapY = 5;
    HwlTextureDesc d;
    // The modulation field lies in resource word 6, not in a sampler word, so this test starts
    // from an initialised texture resource. Its default bit 4 shows whether the build overwrites
    // the neighbouring bits.
    hwlInitTextureResource(&d);
    hwlIxar3BuildSamplerDescriptor(nullptr, &p, &d);
    EXPECT_EQ(bits(d.resource[6], 5, 3), 4u);
    EXPECT_EQ(bits(d.resource[6], 4, 1), 1u);  // the rest of the default stays
    EXPECT_EQ(d.plainPoint, 1);
    EXPECT_EQ(d.noBorderX, 1);
    // Wrap mode 5 can reach the border, so Y loses its flag while X keeps the constructed mode.
    // The flags matter at upload, where the plain-point number format is used if no axis can reach
    // the border.
    EXPECT_EQ(d.noBorderY, 0);
    EXPECT_EQ(d.wrapY, 5);
    // The same descriptor is built again on purpose: plainPoint is 1 from the first build, so the
    // second one has to clear it and not merely leave it unset.
    p.minFilter = 3;  // mip 2: not plain
    hwlIxar3BuildSamplerDescriptor(nullptr, &p, &d);
    EXPECT_EQ(d.plainPoint, 0);
}

TEST(SamplerBuild, FilterTablesOfTheVariants) {
    // {magFilter, minFilter, maxAnisotropy} -> magnification and minification codes, X then Y.
    struct Case {
        int8_t mag, min;
        float aniso;
        uint32_t magX, minX, magY, minY;
    };
    // The first two rows show variant X folding filters 2 and 3 into one magnification code, where
    // variant Y tells them apart as 2 and 3. With anisotropy 16 even filter 0 moves to an
    // anisotropic code, 2 and 3 in X, 4 and 5 in Y. The last row holds filters that fall back to
    // code 0 in both.
    const Case cases[] = {{2, 6, 1.0f, 1, 1, 2, 2}, {3, 10, 1.0f, 1, 1, 3, 3}, {2, 9, 16.0f, 3, 3, 6, 6},
                          {0, 0, 16.0f, 2, 3, 4, 5}, {4, 7, 1.0f, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        TextureSamplerRecord p = constructedSampler();
        p.magFilter = c.mag;
        p.minFilter = c.min;
        p.maxAnisotropy = c.aniso;
        const HwlTextureDesc x = built(&hwlIxar3BuildSamplerDescriptor, p);
        const HwlTextureDesc y = built(&hwlIxar12BuildSamplerDescriptor, p);
        // The filters are int8_t, which a stream would print as characters, so they are converted
        // to int for the trace.
        SCOPED_TRACE(testing::Message() << int(c.mag) << "/" << int(c.min));
        EXPECT_EQ(bits(x.sampler[0], 9, 3), c.magX);
        EXPECT_EQ(bits(x.sampler[0], 12, 3), c.minX);
        EXPECT_EQ(bits(y.sampler[0], 9, 3), c.magY);
        EXPECT_EQ(bits(y.sampler[0], 12, 3), c.minY);
    }
}

TEST(SamplerHelpers, QuantisationAndCubeStep) {
    // The value is scaled to the largest code, rounded and scaled back: 0.5 x 31 = 15.5 becomes
    // 16, giving 16 / 31. With one bit, 0.3 rounds down to 0.
    EXPECT_FLOAT_EQ(hwlQuantizeComponent(0.5f, 5), 16.0f / 31.0f);
    EXPECT_FLOAT_EQ(hwlQuantizeComponent(1.0f, 8), 1.0f);
    EXPECT_FLOAT_EQ(hwlQuantizeComponent(0.3f, 1), 0.0f);
    // Format 20: three 8-bit components, no alpha: alpha keeps its value.
    float c[4] = {0.5f, 0.25f, 0.0f, 0.3f};
    hwlQuantizeBorderColor(20, c);
    EXPECT_FLOAT_EQ(c[0], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(c[1], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(c[3], 0.3f);

    // The step lowers filter code 2 to 1 and code 6 to 5, in the magnification field at bit 9 and
    // the minification field at bit 12 independently. Codes 3 and 4 and the wrap bits below pass
    // through unchanged.
    const uint32_t rows[][2] = {{2u << 9 | 6u << 12, 1u << 9 | 5u << 12}, {6u << 9 | 2u << 12, 5u << 9 | 1u << 12},
                                {3u << 9 | 4u << 12 | 0x7, 3u << 9 | 4u << 12 | 0x7}};
    for (const auto& r : rows) EXPECT_EQ(hwlIxar12CubeFilterFix(r[0]), r[1]);
}

// Uploads against one texture slot: samplers and textures built through the entries.
template <class Base>
class SamplerUploadT : public Base {
protected:
    // Must run after the base SetUp, since the texture build takes the fixture's context. Names
    // from the base need this-> or Base:: because the base class depends on the template parameter
    // and is not searched otherwise.
    void prepare() {
        MemSurfaceRecord r = plainSurface(Base::kFormat);
        TextureSamplerRecord p = constructedSampler();
        hwlInitTextureResource(&tex);
        hwlBuildTextureDescriptor(this->context, &r, &p, &tex);
        // Resource slot 3 is the one slot with a texture; the other bindings keep a null
        // descriptor. The bindings point at the fixture's own descriptors, so a test that edits
        // tex or smp changes what the next upload reads.
        res[3].desc = &tex;
        for (uint32_t i = 0; i < HWL_TEXTURE_SAMPLER_SLOTS; ++i) {
            hwlInitSampler(&smp[i]);
            samp[i].desc = &smp[i];
        }
    }
    void buildSampler(uint32_t i, const TextureSamplerRecord& p, bool variantY) {
        (variantY ? hwlIxar12BuildSamplerDescriptor : hwlIxar3BuildSamplerDescriptor)(this->context, &p, &smp[i]);
    }

    HwlTextureDesc tex;
    HwlTextureDesc smp[HWL_TEXTURE_SAMPLER_SLOTS];
    HwlTextureBinding res[HWL_TEXTURE_RESOURCE_SLOTS]{};
    HwlTextureBinding samp[HWL_TEXTURE_SAMPLER_SLOTS]{};
    // A nonzero entry marks the sampler of that index as used and names the resource slot of its
    // texture, 3 for the bound one. Zero means unused, even though the sampler binding has a
    // descriptor.
    uint32_t values[HWL_TEXTURE_SAMPLER_SLOTS]{};
};

class SamplerUpload : public SamplerUploadT<TextureTest> {
protected:
    void SetUp() override {
        TextureTest::SetUp();
        prepare();
    }
};
class SamplerUploadY : public SamplerUploadT<TextureTestY> {
protected:
    void SetUp() override {
        TextureTestY::SetUp();
        prepare();
    }
};

float asFloat(uint32_t u) {
    float f;
    // Copying the bytes reads the register's bit pattern as a float without breaking the aliasing
    // rules.
    std::memcpy(&f, &u, 4);
    return f;
}

TEST_F(SamplerUpload, SamplerPacketsAndBorderColours) {
    TextureSamplerRecord p = constructedSampler();
    p.borderColor[0] = 0.5f;
    p.borderColor[1] = 0.25f;
    p.borderColor[3] = 1.0f;
    buildSampler(2, p, false);
    buildSampler(4, p, false);
    buildSampler(5, constructedSampler(), false);
    values[2] = values[4] = values[5] = 3;
    tex.selectB[0] = 3;  // red border register takes alpha
    context->borderSelect[4][1] = 3;  // sampler 4: green register through selectB[3] = 3, the alpha
    hwlIxar3SetSamplers(context, 1, values, res, samp);
    const Pm4Stream s = stream();
    const std::vector<std::string> lines = s.lines();
    ASSERT_EQ(lines.size(), 6u) << s.text();
    // Stage 1: samplers from 18, border registers from config 0x980.
    EXPECT_EQ(s.packets[0].header, 0xC0036E00u);
    // The first body word is an offset in dwords: three words per sampler, and stage 1 starts at
    // sampler 18, so sampler 2 sits at 3 x (18 + 2) = 60.
    EXPECT_EQ(s.packets[0].body,
              (std::vector<uint32_t>{3 * 20, smp[2].sampler[0], smp[2].sampler[1], smp[2].sampler[2]}));
    // The wait comes before the border registers are first changed, after the sampler packet of
    // the same slot.
    EXPECT_EQ(lines[1], "PM4_SET_CONFIG_REG 0x2010=0x8000");
    const Pm4Packet& b2 = s.packets[2];
    // A sampler has four border registers, red to alpha, and is counted from the start of its
    // stage: sampler 2 begins at 0x980 + 8.
    EXPECT_EQ(b2.body[0], 0x980u + 4 * 2);
    // Red reads 1.0 and not 0.5 because selectB[0] = 3 routes the colour's alpha to it.
    EXPECT_EQ(asFloat(b2.body[1]), 1.0f);
    EXPECT_EQ(asFloat(b2.body[2]), 0.25f);
    EXPECT_EQ(asFloat(b2.body[3]), 0.0f);
    EXPECT_EQ(asFloat(b2.body[4]), 1.0f);
    EXPECT_EQ(s.packets[3].body[0], 3u * 22);
    // The second border colour of the call waits no more.
    EXPECT_EQ(s.packets[4].body[0], 0x980u + 4 * 4);
    EXPECT_EQ(asFloat(s.packets[4].body[2]), 1.0f);
    // Sampler 5 has a black border: no colour registers.
    EXPECT_EQ(s.packets[5].body[0], 3u * 23);
    // Variant X does not quantise.
    EXPECT_EQ(smp[2].border[0], 0.5f);
    EXPECT_EQ(tb.buf->nesting, 0);

    mark = tb.used();
    // Stage 3 is accepted but has no samplers to write, so the used entries still set in values
    // produce no packet.
    hwlIxar3SetSamplers(context, 3, values, res, samp);
    EXPECT_EQ(tb.used(), mark);
}

TEST_F(SamplerUpload, WrapRestoreRemapAndMultisampledTexture) {
    TextureSamplerRecord p = constructedSampler();
    p.magFilter = 0;
    p.minFilter = 1;
    p.wrapX = 4;
    p.wrapY = 2;
    buildSampler(0, p, false);
    // Wrap fields 7, 0, 0 disagree with the modes 4 and 2 saved by the build, which makes it
    // visible whether the upload takes them from the saved modes.
    smp[0].sampler[0] = (smp[0].sampler[0] & ~0x1FFu) | 0x7;  // stale wrap fields from an earlier upload
    values[0] = 3;
    tex.resource[1] = (tex.resource[1] & 0x03FFFFFF) | 30u << 26;  // 32-bit channels
    const uint32_t sentBefore = smp[0].sampler[0];
    hwlIxar3SetSamplers(context, 0, values, res, samp);
    const Pm4Stream s = stream();
    ASSERT_EQ(s.packets.size(), 1u);
    // The packet is written before the wrap fields are restored and remapped in the descriptor, so
    // the corrected word is first sent by a later upload.
    EXPECT_EQ(s.packets[0].body[1], sentBefore);  // the word as stored on entry goes out
    EXPECT_EQ(bits(smp[0].sampler[0], 0, 9), 2u | 2u << 3);  // restored 4, 2, then remapped 4 -> 2

    // A multisampled texture clears the sampler's LOD fields before the packet.
    smp[0].sampler[1] = 0xABC12345;
    // The low three bits of resource word 0 hold the texture's kind; 6 is the multisampled one.
    tex.resource[0] = (tex.resource[0] & ~7u) | 6;
    mark = tb.used();
    hwlIxar3SetSamplers(context, 0, values, res, samp);
    EXPECT_EQ(smp[0].sampler[1], 0xABC00000u);
    EXPECT_EQ(stream().packets[0].body[2], 0xABC00000u);
}

TEST_F(SamplerUpload, SamplerWithoutTextureGetsNoBorder) {
    TextureSamplerRecord p = constructedSampler();
    p.borderColor[0] = 0.5f;
    buildSampler(0, p, false);
    buildSampler(1, p, false);
    values[0] = 9;      // slot 9 has no descriptor
    values[1] = 0xC8;   // 200: past the resource bindings
    hwlIxar3SetSamplers(context, 2, values, res, samp);
    const Pm4Stream s = stream();
    // Both samplers have a colour that would need border registers, yet without a texture there
    // are no selectors or format to apply to it. The sampler packets are still sent, at 36 and 37
    // because stage 2 starts at 36.
    ASSERT_EQ(s.packets.size(), 2u);
    EXPECT_EQ(s.packets[0].body[0], 3u * 36);
    EXPECT_EQ(s.packets[1].body[0], 3u * 37);
}

// A list without a used slot writes nothing in either variant, on every stage, and leaves no group
// open; a masked upload whose mask names no slot of the block writes nothing either.
TEST_F(SamplerUpload, EmptyListsAndMasksWriteNothing) {
    buildSampler(0, constructedSampler(), false);
    for (auto set : {hwlIxar3SetSamplers, hwlIxar12SetSamplers})
        for (uint32_t stage = 0; stage < 4; ++stage) {
            mark = tb.used();
            set(context, stage, values, res, samp);
            EXPECT_EQ(tb.used(), mark) << "stage " << stage;
            EXPECT_EQ(tb.buf->nesting, 0);
        }
    HwlTextureBinding block[HWL_TEXTURE_MASKED_SLOTS]{};
    for (auto upload : {hwlIxar3SetTextureResourcesMasked, hwlIxar12SetTextureResourcesMasked})
        for (uint32_t mask : {0u, 0x10000u, 0xFFFF0000u}) {
            mark = tb.used();
            upload(context, 0, 0xFFFF, mask, block);  // block holds no descriptor: nothing may read it
            EXPECT_EQ(tb.used(), mark) << std::hex << mask;
            EXPECT_EQ(tb.buf->nesting, 0);
        }
    // One used slot after the empty calls is written as usual.
    values[0] = 3;
    mark = tb.used();
    hwlIxar3SetSamplers(context, 0, values, res, samp);
    EXPECT_GT(tb.used(), mark);
}

TEST_F(SamplerUploadY, QuantisedBorderAndCubeStep) {
    ASSERT_EQ(context->quantizeBorder, 1u);
    MemSurfaceRecord r = plainSurface(19);  // three 5-bit components
    // The data format has to be in the table before the texture is built, because the upload later
    // judges from the built descriptor whether the border needs quantising.
    formats[19].dataFormat = 15;
    TextureSamplerRecord tp = constructedSampler();
    hwlBuildTextureDescriptor(context, &r, &tp, &tex);
    tex.resource[0] = (tex.resource[0] & ~7u) | 3;  // cube
    TextureSamplerRecord p = constructedSampler();
    p.magFilter = 2;  // variant Y magnification 2
    p.minFilter = 6;  // variant Y minification 2
    p.borderColor[0] = 0.5f;
    p.borderColor[3] = 0.5f;
    buildSampler(0, p, true);
    values[0] = 3;
    hwlIxar12SetSamplers(context, 0, values, res, samp);
    const Pm4Stream s = stream();
    ASSERT_EQ(s.packets.size(), 3u);
    // The cube step applies to the word in the packet: both filter codes go out as 1 while the
    // descriptor stays at 2. Stepping the stored word would lose the code needed if the sampler is
    // later used with another kind of texture.
    EXPECT_EQ(bits(s.packets[0].body[1], 9, 6), 1u | 1u << 3);
    EXPECT_EQ(bits(smp[0].sampler[0], 9, 6), 2u | 2u << 3);  // the descriptor keeps its codes
    // Quantising, unlike the cube step, is written back to the descriptor: 0.5 in five bits
    // becomes 16 / 31.
    EXPECT_FLOAT_EQ(smp[0].border[0], 16.0f / 31.0f);
    EXPECT_FLOAT_EQ(smp[0].border[3], 0.5f);  // no alpha component
    EXPECT_FLOAT_EQ(asFloat(s.packets[2].body[1]), 16.0f / 31.0f);

    // A data format with exact border colours is sent as given.
    smp[0].border[0] = 0.5f;
    tex.resource[1] = (tex.resource[1] & 0x03FFFFFF) | 16u << 26;
    mark = tb.used();
    hwlIxar12SetSamplers(context, 0, values, res, samp);
    EXPECT_EQ(smp[0].border[0], 0.5f);
}

TEST_F(SamplerUpload, CombinedBuild) {
    MemSurfaceRecord r = plainSurface(kFormat);
    HwlTextureDesc d;
    hwlInitTextureResource(&d);
    hwlBuildCombinedTextureImage(context, &r, &d);
    // The 12-bit bias field is filled by hand first, because the combined sampler build must
    // replace the LOD fields below it and keep the bias.
    d.sampler[1] = 0x12300000;
    TextureSamplerRecord p = constructedSampler();
    p.minLevel = 1;
    p.maxLevel = 3;
    p.maxLod = 2.0f;
    p.magFilter = 0;
    p.minFilter = 1;
    p.singleReloc = 1;
    p.borderColor[0] = 0.5f;
    p.borderColor[3] = 1.0f;
    hwlIxar3BuildCombinedTextureSampler(context, &p, &d);
    // The level range goes into the resource words here, first level in word 4 and last level in
    // word 5, besides limiting the LOD fields.
    EXPECT_EQ(bits(d.resource[4], 28, 4), 1u);
    EXPECT_EQ(bits(d.resource[5], 0, 4), 3u);
    EXPECT_EQ(d.sampler[1], 0x12300000u | 64u | 128u << 10);  // bias kept, LOD 1 to 2
    EXPECT_EQ(bits(d.sampler[0], 22, 2), 3u);
    EXPECT_EQ(d.border[0], 0.5f);  // variant X: not quantised
    EXPECT_EQ(d.plainPoint, 0);    // plain, but not a 32-bit channel format
    EXPECT_EQ(d.singleReloc, 1u);

    // Multisampled: no level range, LOD fields 0; a 32-bit channel format makes it plain.
    r.sampleCount = 4;
    r.format = kSmallFormat;
    formats[kSmallFormat].dataFormat = 13;
    hwlBuildCombinedTextureImage(context, &r, &d);
    // A first level of 5 stands in the word as a tell-tale: the record asks for level 1, so a
    // build that wrote the range for a multisampled texture would change it.
    d.resource[4] |= 5u << 28;
    hwlIxar3BuildCombinedTextureSampler(context, &p, &d);
    EXPECT_EQ(bits(d.resource[4], 28, 4), 5u);
    EXPECT_EQ(d.sampler[1], 0x12300000u);
    EXPECT_EQ(d.plainPoint, 1);
}

TEST_F(SamplerUploadY, CombinedBuildQuantisesUnlessExact) {
    MemSurfaceRecord r = plainSurface(19);
    formats[19].dataFormat = 15;
    HwlTextureDesc d;
    hwlInitTextureResource(&d);
    hwlBuildCombinedTextureImage(context, &r, &d);
    TextureSamplerRecord p = constructedSampler();
    p.borderColor[0] = 0.5f;
    p.borderColor[1] = 0.0f;
    p.borderColor[2] = 0.0f;
    p.borderColor[3] = 1.0f;
    hwlIxar12BuildCombinedTextureSampler(context, &p, &d);
    EXPECT_FLOAT_EQ(d.border[0], 16.0f / 31.0f);
    formats[19].dataFormat = 14;
    // The image is rebuilt so that the new data format reaches the descriptor, then the sampler is
    // built again from the record. The record still holds 0.5, since the first build quantised the
    // descriptor's copy.
    hwlBuildCombinedTextureImage(context, &r, &d);
    hwlIxar12BuildCombinedTextureSampler(context, &p, &d);
    EXPECT_EQ(d.border[0], 0.5f);
}

class MaskedUpload : public TextureTest {
protected:
    void SetUp() override {
        TextureTest::SetUp();
        MemSurfaceRecord r = plainSurface(kFormat);
        for (auto& d : comb) {
            hwlInitTextureResource(&d);
            hwlBuildCombinedTextureImage(context, &r, &d);
        }
        for (uint32_t i = 0; i < HWL_TEXTURE_MASKED_SLOTS; ++i) {
            block[i].desc = &comb[i];
            // Selectors 0, 1, 2, 3 pass the channels through in order, so tests that need a
            // swizzle replace them per slot.
            for (int k = 0; k < 4; ++k) block[i].select[k] = static_cast<int8_t>(k);
        }
    }
    HwlTextureDesc comb[HWL_TEXTURE_MASKED_SLOTS];
    HwlTextureBinding block[HWL_TEXTURE_MASKED_SLOTS]{};
};

TEST_F(MaskedUpload, SamplerTextureAndBorderPerSlot) {
    TextureSamplerRecord p = constructedSampler();
    p.borderColor[1] = 0.75f;
    p.singleReloc = 1;
    hwlIxar3BuildCombinedTextureSampler(context, &p, &comb[0]);
    // The binding's bias is applied at upload: -1.5 x 64 = -96, in the top 12 bits of sampler word
    // 1.
    block[0].lodBias = -1.5f;
    block[0].identitySelect = 1;
    block[2].kind = 1;
    // Mask 0x5 picks slots 0 and 2. Slot 0 writes sampler, marker, texture, wait and border colour
    // in that order, and slot 2, of kind 1, writes its resource packet alone, which makes six
    // packets.
    hwlIxar3SetTextureResourcesMasked(context, 1, 0xDEAD, 0x00100005, block);  // bit 20 names nothing
    const Pm4Stream s = stream();
    const std::vector<std::string> lines = s.lines();
    ASSERT_EQ(lines.size(), 6u) << s.text();
    EXPECT_EQ(s.packets[0].opcode, PM4_SET_SAMPLER);
    EXPECT_EQ(s.packets[0].body[0], 3u * 18);
    EXPECT_EQ(bits(s.packets[0].body[2], 20, 12), static_cast<uint32_t>(-96) & 0xFFF);
    // The marker names descriptor words 2 and 3 as addresses, and must stand directly before its
    // resource packet for the replay walk to translate them.
    EXPECT_EQ(lines[1], "PM4_NOP 0x1337F55D 0xDEADBEEF 0x0 0x2 0x3");
    const Pm4Packet& t = s.packets[2];
    // A resource takes seven words and stage 1 starts at resource 160.
    EXPECT_EQ(t.body[0], 7u * 160);
    // Body word 5 is resource word 4, as body word 0 is the offset. The identity selectors pack as
    // 0 | 1 << 3 | 2 << 6 | 3 << 9 = 0x688.
    EXPECT_EQ(bits(t.body[5], 16, 12), 0x688u);
    ASSERT_EQ(t.relocs.size(), 1u);
    EXPECT_EQ(hwlRelocKind(t.relocs[0].entry.kindWord), 0x5Eu);
    EXPECT_EQ(lines[3], "PM4_SET_CONFIG_REG 0x2010=0x8000");
    EXPECT_EQ(s.packets[4].body[0], 0x980u);
    EXPECT_EQ(asFloat(s.packets[4].body[2]), 0.75f);
    // Slot 2: buffer form only.
    EXPECT_EQ(s.packets[5].body[0], 7u * 162);
    EXPECT_EQ(s.packets[5].relocs.size(), 1u);
    EXPECT_EQ(tb.buf->nesting, 0);
}

TEST_F(MaskedUpload, PlainPointRemapsAndSelectors) {
    MemSurfaceRecord r = plainSurface(kFormat);
    formats[kFormat].dataFormat = 13;
    hwlBuildCombinedTextureImage(context, &r, &comb[1]);
    // The saved number format differs from the 1 that a plain-point upload puts in, so the two
    // outcomes below can be told apart.
    comb[1].savedNumFormat = 2;
    TextureSamplerRecord p = constructedSampler();
    p.magFilter = 0;
    p.minFilter = 1;
    p.wrapX = 4;
    hwlIxar3BuildCombinedTextureSampler(context, &p, &comb[1]);
    ASSERT_EQ(comb[1].plainPoint, 1);
    const int8_t sel[4] = {3, 2, 1, 0};
    std::memcpy(block[1].select, sel, 4);
    hwlIxar3SetTextureResourcesMasked(context, 0, 0, 0x2, block);
    EXPECT_EQ(bits(comb[1].resource[4], 8, 2), 1u);
    EXPECT_EQ(bits(comb[1].sampler[0], 0, 3), 2u);
    // The binding's selectors index selectA: 3, 2, 1, 0 fetch 5, 0, 1, 2, packed three bits each
    // from bit 16.
    EXPECT_EQ(bits(comb[1].resource[4], 16, 12), 5u | 0u << 3 | 1u << 6 | 2u << 9);  // selectA 2 1 0 5 reversed

    // A wrap mode that may reach the border keeps the saved number format.
    comb[1].noBorderX = 0;
    hwlIxar3SetTextureResourcesMasked(context, 0, 0, 0x2, block);
    EXPECT_EQ(bits(comb[1].resource[4], 8, 2), 2u);
}

TEST_F(SamplerUploadY, MaskedCubeStepOnlyInVariantY) {
    MemSurfaceRecord r = plainSurface(kFormat);
    r.kind = MEM_SURFACE_CUBE;
    HwlTextureDesc d;
    hwlInitTextureResource(&d);
    hwlBuildCombinedTextureImage(context, &r, &d);
    TextureSamplerRecord p = constructedSampler();
    p.magFilter = 2;
    hwlIxar12BuildCombinedTextureSampler(context, &p, &d);
    HwlTextureBinding block[HWL_TEXTURE_MASKED_SLOTS]{};
    block[0].desc = &d;
    // Variant Y uploads first and variant X then sends the same descriptor. X still finding code 2
    // shows that Y's step stayed in its packet.
    hwlIxar12SetTextureResourcesMasked(context, 0, 0, 1, block);
    hwlIxar3SetTextureResourcesMasked(context, 0, 0, 1, block);
    const Pm4Stream s = stream();
    const Pm4Packet* y = s.find(PM4_SET_SAMPLER, 0);
    const Pm4Packet* x = s.find(PM4_SET_SAMPLER, 1);
    ASSERT_TRUE(x && y);
    EXPECT_EQ(bits(y->body[1], 9, 3), 1u);
    EXPECT_EQ(bits(x->body[1], 9, 3), 2u);
}

}  // namespace
