// Contexts, memory handles and the handle checks of every export that takes a handle.
#include "api_fixture.h"
#include "rt/last_error.h"

namespace {

class ApiContext : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        device = InitAndOpen();
        ASSERT_NE(device, 0u);
    }
    KIVDeviceHandle device = 0;
};

TEST_F(ApiContext, CreateDestroyAndTheContextLimit) {
    KIVContextHandle first = 0;
    ASSERT_EQ(kivCtxCreate(&first, device), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(first, 2u << 28);
    auto* c = static_cast<KIVContextObject*>(rtApi.contextTable.Lookup(first));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->memTable.tag, 0);
    KIVContextHandle second = 0;
    ASSERT_EQ(kivCtxCreate(&second, device), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(second, 2u << 28 | 1);
    EXPECT_EQ(static_cast<KIVContextObject*>(rtApi.contextTable.Lookup(second))->counterTable.tag, 1);
    EXPECT_EQ(kivCtxDestroy(second), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivCtxDestroy(second), KIV_RESULT_INVALID_HANDLE);
    KIVContextHandle h = 5;
    EXPECT_EQ(kivCtxCreate(&h, 0), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(kivCtxCreate(nullptr, device), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivCtxDestroy(first), KIV_RESULT_NO_ERROR);
}

TEST_F(ApiContext, ContextTableHoldsAtMost256) {
    std::vector<KIVContextHandle> made;
    for (uint32_t i = 0; i < 256; ++i) {
        KIVContextHandle h = 0;
        ASSERT_EQ(kivCtxCreate(&h, device), KIV_RESULT_NO_ERROR) << i;
        made.push_back(h);
    }
    KIVContextHandle h = 5;
    EXPECT_EQ(kivCtxCreate(&h, device), KIV_RESULT_OPERATIONAL_ERROR);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(rtApi.contextTable.usedCount, 256);
    // The refused context was closed again: freeing one slot lets the next in.
    EXPECT_EQ(kivCtxDestroy(made.back()), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivCtxCreate(&h, device), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(h, made.back());
    // kivShutdown (the fixture's) closes the rest.
}

}  // namespace
