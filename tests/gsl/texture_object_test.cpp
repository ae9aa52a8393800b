// Texture resource and sampler objects: defaults, parameters stored by id (with the conversions of each
// id) and read back, and one descriptor rebuild per parameter change.
#include "gsl/texture_object.h"
#include "gsl_fixture.h"

namespace {

class TextureObjectTest : public GslTest {
protected:
    static inline uint32_t builds = 0, inits = 0;
    static void Build(HwlContext*, const void*, void*) { ++builds; }
    static void Init(void* d) {
        ++inits;
        std::memset(d, 0x11, sizeof(HwlTextureDesc));
    }
    gsCtx* Open() {
        builds = inits = 0;
        if (!OpenAdaptor()) return nullptr;
        ctx = NewContext();
        if (ctx) {
            ctx->funcs.texture.hwlBuildSamplerDescriptor = Build;
            ctx->funcs.texture.hwlInitSampler = Init;
            ctx->funcs.texture.hwlInitTextureResource = Init;
        }
        return ctx;
    }
    gsCtx* ctx = nullptr;
};

TEST_F(TextureObjectTest, Defaults) {
    ASSERT_NE(Open(), nullptr);
    TextureSamplerObject* s = TextureSamplerObject::Create(ctx, 3);
    TextureResourceObject* r = TextureResourceObject::Create(ctx, 5);
    ASSERT_TRUE(s && r);
    EXPECT_EQ(inits, 2u);
    EXPECT_EQ(s->descriptor.resource[0], 0x11111111u) << "the initialiser's descriptor";
    EXPECT_EQ(r->params.maxLevel, 16u);
    EXPECT_EQ(r->params.minLevel, 0u);
    EXPECT_EQ(r->scale, 1.0f);
    EXPECT_EQ(r->slot, 5u);
    struct Row {
        uint32_t id;
        float value;
    };
    const Row defaults[] = {{0, 3.0f}, {1, 1.0f}, {2, 0.0f}, {6, 0.0f}, {7, 16.0f}, {10, 1.0f}, {11, 1.0f},
                            {16, 0.0f}, {18, 0.0f}, {22, 0.0f}, {23, 0.0f}, {27, 0.0f}};
    for (const Row& d : defaults) {
        float out[4] = {-9.0f, -9.0f, -9.0f, -9.0f};
        s->GetParameter(d.id, out);
        EXPECT_EQ(out[0], d.value) << "id " << d.id;
    }
    EXPECT_EQ(builds, 0u);
    gslDeleteObject(s);
    gslDeleteObject(r);
}

TEST_F(TextureObjectTest, ParametersByIdRebuildTheDescriptorOnce) {
    ASSERT_NE(Open(), nullptr);
    TextureSamplerObject* s = TextureSamplerObject::Create(ctx, 0);
    ASSERT_NE(s, nullptr);
    struct Row {
        uint32_t id;
        float set;
        float get;
        uint8_t flag;
    };
    const Row rows[] = {
        {16, 3.0f, 0.0f, 0},   // t[3] = 0
        {16, 1.0f, 1.0f, 1},   // t[1] = 1 sets the flag byte
        {16, 2.0f, 2.0f, 0},
        {16, 7.0f, 0.0f, 0},   // outside the table
        {16, -1.0f, 0.0f, 0},
        {18, 0.5f, 0.0f, 0},   // truncated to 0
        {18, -2.0f, 1.0f, 0},  // non-zero
        {7, 15.9f, 15.0f, 0},  // truncated
        {10, 2.5f, 2.5f, 0},
        {0, -2.7f, -2.0f, 0},  // bytes read back signed
        {8, -0.25f, -0.25f, 0},
        {22, 3.0f, 1.0f, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "id " << r.id << " value " << r.set);
        const uint32_t before = builds;
        const float in[4] = {r.set, 0, 0, 0};
        s->SetParameter(in, r.id, ctx);
        EXPECT_EQ(builds, before + 1);
        float out[4] = {};
        s->GetParameter(r.id, out);
        EXPECT_EQ(out[0], r.get);
        if (r.id == 16) {
            EXPECT_EQ(s->flag, r.flag);
        }
    }
    // Four-value parameters, and ids that store or read nothing.
    const float border[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    s->SetParameter(border, 5, ctx);
    float out[4] = {};
    s->GetParameter(5, out);
    EXPECT_EQ(out[3], 0.4f);
    const uint32_t before = builds;
    s->SetParameter(border, 23, ctx);
    EXPECT_EQ(builds, before) << "ids above 22 store nothing";
    s->SetParameter(border, 13, ctx);
    out[0] = -9.0f;
    s->GetParameter(13, out);
    EXPECT_EQ(out[0], -9.0f) << "13 is not read back";
    EXPECT_EQ(s->params.perfModScale, 0.1f);
    gslDeleteObject(s);
}

}  // namespace
