// Constant stores on the chip-19 machine: the host array that Upload writes, the ALU constant
// registers that Unmap fills, and the bool store that never reaches the hardware.
#include "chip19_fixture.h"
#include "gsl/const_store.h"
#include "kmd/os_device.h"

namespace {

using gsl::ConstStoreObject;

// Builds constant stores on a simulated chip and compares two views of them: the host bytes that
// Map returns and the constant registers read back from the simulator. Stores made through the
// helper join the fixture's object list, and the word count of the main stream shows whether a
// call emitted commands. Registers are checked after Unmap and then Finish, in that order.
class ConstStoreSim : public Chip19Test {
protected:
    ConstStoreObject* Store(uint32_t format, uint32_t count) {
        gsl::gsMemDesc d;
        d.type = 13;
        auto* s = static_cast<ConstStoreObject*>(gsl::MemObject::Create(d, ctx, format, count, 1));
        if (s) objects.push_back(s);
        return s;
    }
    // The value starts as 0xBAD so that a failed read does not return an indeterminate word.
    // Constant 11, component 0 is register 0xC000 + 44 = 0xC02C.
    uint32_t AluConst(uint32_t index, uint32_t component) {
        uint32_t v = 0xBAD;
        // Pixel constant c sits at ALU-constant register 0xC000 + 4c.
        EXPECT_TRUE(sim::ReadContextRegister(ctx->queue->context->gpus[0].kernelContext, 0xC000 + 4 * index + component,
                                             &v));
        return v;
    }
    size_t MainWords() const { return static_cast<size_t>(ctx->mainStream.hwl->write - ctx->mainStream.hwl->begin); }
};

TEST_F(ConstStoreSim, FloatUploadThenUnmapFillsTheAluConstants) {
    ConstStoreObject* s = Store(gsl::GS_CONST_FORMAT_FLOAT, 16);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, gsl::MEM_KIND_FLOAT_STORE);
    EXPECT_EQ(s->elementBytes, 16u);
    s->stage = gsl::GS_STAGE_FRAGMENT;
    float values[12];
    for (int i = 0; i < 12; ++i) values[i] = 1.5f + static_cast<float>(i);
    const size_t before = MainWords();
    ASSERT_EQ(s->Upload(ctx, 3, 1, values, 0, 0, 10, 0, 0, 0), 0u);
    EXPECT_EQ(MainWords(), before) << "not bound: nothing goes to the hardware yet";
    const auto* bytes = static_cast<const uint8_t*>(s->Map(ctx, 0));
    // Constants 10-12 of 16 bytes: bytes 160-207.
    EXPECT_EQ(std::memcmp(bytes + 160, values, 48), 0);
    // The store is 16 * 16 = 256 bytes. Bytes 160-207 are compared with themselves here, since
    // memcmp has covered them; the loop shows that the rest is still 0.
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t expected = i >= 160 && i < 208 ? bytes[i] : 0;
        ASSERT_EQ(bytes[i], expected) << "byte " << i;
    }
    // Seven constants from 10 would end at 10 + 7 = 17, beyond the 16 the store holds.
    EXPECT_EQ(s->Upload(ctx, 7, 1, values, 0, 0, 10, 0, 0, 0), 1u) << "past constant 15";

    s->Unmap(ctx);
    Finish();
    const auto* words = static_cast<const uint32_t*>(s->Map(ctx, 0));
    for (uint32_t c = 0; c < 16; ++c)
        for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(AluConst(c, k), words[4 * c + k]) << "constant " << c << "." << k;
    uint32_t bits = 0;
    // Checks against the source array instead of the mapped memory: values[4] = 5.5 is the first
    // component of constant 10 + 1.
    std::memcpy(&bits, &values[4], 4);
    EXPECT_EQ(AluConst(11, 0), bits);
}

TEST_F(ConstStoreSim, BoolStoresAndEmptyStoresStayOnTheHost) {
    ConstStoreObject* b = Store(gsl::GS_CONST_FORMAT_BOOL, 32);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, gsl::MEM_KIND_BOOL_STORE);
    EXPECT_EQ(b->elementBytes, 1u);
    auto* flags = static_cast<uint8_t*>(b->Map(ctx, 0));
    std::memset(flags, 1, 32);
    const size_t before = MainWords();
    b->Unmap(ctx);
    EXPECT_EQ(MainWords(), before) << "no words for a bool store";

    ConstStoreObject* empty = Store(gsl::GS_CONST_FORMAT_FLOAT, 0);
    ASSERT_NE(empty, nullptr);
    // The marker is not a readable address, so it is compared as an integer and not dereferenced.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(empty->Map(ctx, 0)), 1u) << "the empty-array marker";
    empty->Unmap(ctx);
    EXPECT_EQ(MainWords(), before);

    ASSERT_NE(format32, gsl::GS_CONST_FORMAT_FLOAT);
    EXPECT_EQ(Store(format32, 4), nullptr) << "not a constant format";
}

}  // namespace
