// Extension queries and registry, the configuration functions, and the handle checks of the
// extension functions.
#include "api_fixture.h"

namespace {

using ApiExt = ApiTest;

// An id is first sorted into known or unknown: a known id makes kivExtGetVersion answer
// KIV_RESULT_UNSUPPORTED, an unknown one KIV_RESULT_BAD_PARAMETER. The second half follows
// kivExtGetProc across kivInit and kivShutdown, because its lookups succeed only between the two.
TEST_F(ApiExt, SupportedVersionAndProcs) {
    // The ids sit at the edges of what is accepted. 0x1000 and 0x1008 are refused right beside
    // 0x1001 and 0x1007, and 0x8006 is refused between 0x8005 and 0x8007, so the upper ids have
    // gaps and cannot be tested as one range.
    struct Row {
        uint32_t id;
        KIVResultCode supported;
    } rows[] = {
        {0x1001, KIV_RESULT_NO_ERROR}, {0x1002, KIV_RESULT_NO_ERROR}, {0x1007, KIV_RESULT_NO_ERROR},
        {0x8002, KIV_RESULT_NO_ERROR}, {0x8005, KIV_RESULT_NO_ERROR}, {0x8007, KIV_RESULT_NO_ERROR},
        {0x1000, KIV_RESULT_BAD_PARAMETER}, {0x1008, KIV_RESULT_BAD_PARAMETER}, {0x8001, KIV_RESULT_BAD_PARAMETER},
        {0x8006, KIV_RESULT_BAD_PARAMETER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(kivExtSupported(row.id), row.supported);
        KIVuint major = 9, minor = 9;
        EXPECT_EQ(kivExtGetVersion(&major, &minor, row.id),
                  row.supported == KIV_RESULT_NO_ERROR ? KIV_RESULT_UNSUPPORTED : KIV_RESULT_BAD_PARAMETER);
    }
    // Both start at 9 to show that the call writes them: it answers unsupported and still leaves 0
    // in each.
    KIVuint major = 9, minor = 9;
    EXPECT_EQ(kivExtGetVersion(&major, &minor, 0x1001), KIV_RESULT_UNSUPPORTED);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(minor, 0u);
    EXPECT_EQ(kivExtGetVersion(nullptr, &minor, 0x1001), KIV_RESULT_BAD_PARAMETER);

    // Starts non-null, so the null check below proves that a failed lookup clears the caller's
    // pointer.
    void* fn = &major;
    // Before kivInit the registry is empty.
    EXPECT_EQ(kivExtGetProc(&fn, 0x1004, "kivCtxCreateCounter"), KIV_RESULT_UNSUPPORTED);
    EXPECT_EQ(fn, nullptr);
    ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivExtGetProc(&fn, 0x1004, "kivCtxCreateCounter"), KIV_RESULT_NO_ERROR);
    // The registry hands out the address of the exported function itself, so a call through the
    // pointer and a direct call run the same code.
    EXPECT_EQ(fn, reinterpret_cast<void*>(&kivCtxCreateCounter));
    // A lookup has to match id and name together. The name is found under 0x1004 but not under
    // 0x1005 or 0x1002, and its lower-case spelling is not found at all.
    EXPECT_EQ(kivExtGetProc(&fn, 0x1005, "kivCtxCreateCounter"), KIV_RESULT_UNSUPPORTED);
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(kivExtGetProc(&fn, 0x1004, "kivctxcreatecounter"), KIV_RESULT_UNSUPPORTED);
    EXPECT_EQ(kivExtGetProc(&fn, 0x1002, "kivCtxCreateCounter"), KIV_RESULT_UNSUPPORTED);
    // 0x1008 is an unknown id, so this is a bad parameter and not just a function that was not
    // found.
    EXPECT_EQ(kivExtGetProc(&fn, 0x1008, "kivCtxCreateCounter"), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivExtGetProc(nullptr, 0x1004, "kivCtxCreateCounter"), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivExtGetProc(&fn, 0x1004, nullptr), KIV_RESULT_BAD_PARAMETER);
    // The grid functions are exported and registered alike.
    EXPECT_EQ(kivExtGetProc(&fn, 0x1007, "kivCtxRunProgramGrid"), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(fn, reinterpret_cast<void*>(&kivCtxRunProgramGrid));
    EXPECT_EQ(kivExtGetProc(&fn, 0x8007, "kivConfig"), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(fn, reinterpret_cast<void*>(&kivConfig));
    EXPECT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivExtGetProc(&fn, 0x8007, "kivConfig"), KIV_RESULT_UNSUPPORTED);
}

// No kivInit is needed here: the keys go straight into the process-wide rtApiConfig, which the
// fixture clears before and after each test so that no setting leaks into the next one.
TEST_F(ApiExt, ConfigurationWords) {
    EXPECT_EQ(kivConfig(nullptr, "1"), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivConfig("KIV_TILING_MODE", nullptr), KIV_RESULT_BAD_PARAMETER);
    // An unknown key is no error for the caller; only the parser's own return value, 3, tells it
    // apart.
    EXPECT_EQ(kivConfig("NO_SUCH_KEY", "1"), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(rtParseConfigKey("NO_SUCH_KEY", "1"), 3u);

    EXPECT_EQ(kivConfig("KIV_FORCE_TEXTURE_CACHE", "3"), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(rtApiConfig.textureCacheValue, 3);
    EXPECT_EQ(rtApiConfig.textureCacheDirty, 1u);
    rtApiConfig.textureCacheDirty = 0;  // as a run leaves it
    EXPECT_EQ(kivConfig("KIV_FORCE_TEXTURE_CACHE", "3"), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(rtApiConfig.textureCacheDirty, 0u);  // the same value again: no new hand-over
    // The leading integer counts and the text after it is dropped: "-2x" is stored as -2.
    EXPECT_EQ(kivConfig("KIV_USE_RECT_PRIMITIVE", "-2x"), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(rtApiConfig.useRectPrimitive, -2);
    // This key is kept as a flag, so 12 is stored as 1.
    EXPECT_EQ(kivConfig("KIV_DISABLE_ASYNC_DMA", "12"), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(rtApiConfig.disableAsyncDma, 1u);
    // The sense is reversed: "1" sets tilingEnabled to 0, and clearing the configuration brings
    // back 1.
    EXPECT_EQ(kivConfig("KIV_TILING_MODE", "1"), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(rtApiConfig.tilingEnabled, 0u);

    // Clearing a non-zero cache value arms the run to write the default once.
    EXPECT_EQ(kivClearConfig(), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(rtApiConfig.textureCacheValue, 0);
    EXPECT_EQ(rtApiConfig.textureCacheDirty, 1u);
    EXPECT_EQ(rtApiConfig.useRectPrimitive, 0);
    EXPECT_EQ(rtApiConfig.disableAsyncDma, 0u);
    EXPECT_EQ(rtApiConfig.tilingEnabled, 1u);
    // Reset by hand as a run would do it. The second clear finds the cache value already 0, so it
    // arms no further write.
    rtApiConfig.textureCacheDirty = 0;
    EXPECT_EQ(kivClearConfig(), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(rtApiConfig.textureCacheDirty, 0u);
}

// Extension functions do not need kivInit, and without it no handle names anything.
TEST_F(ApiExt, ExtensionFunctionHandlesWithoutInit) {
    KIVCounterHandle counter = 7;
    // The top four bits of a handle give its kind, so 2u << 28 has the form of a context handle in
    // slot 0, yet nothing is stored there.
    EXPECT_EQ(kivCtxCreateCounter(&counter, 2u << 28, 0), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(counter, 0u);
    EXPECT_EQ(kivCtxCreateCounter(nullptr, 2u << 28, 0), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivCtxBeginCounter(2u << 28, 0), KIV_RESULT_BAD_PARAMETER);  // counter 0 before the context
    EXPECT_EQ(kivCtxBeginCounter(2u << 28, 11u << 28), KIV_RESULT_INVALID_HANDLE);
    float value = 0;
    // A null output and a counter of 0 are both refused before the context is looked up; otherwise
    // these two calls would answer KIV_RESULT_INVALID_HANDLE.
    EXPECT_EQ(kivCtxGetCounter(nullptr, 2u << 28, 11u << 28), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivCtxGetCounter(&value, 2u << 28, 0), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivCtxSetSamplerParameter(2u << 28, 0, 0, &value), KIV_RESULT_INVALID_HANDLE);
    KIVEventHandle event = 0;
    const KIVRect domain = {0, 0, 8, 8};
    // With the event and the parameters null, the argument check answers first. With both given,
    // the handles are what fails.
    EXPECT_EQ(kivCtxRunProgramParams(nullptr, 2u << 28, 5u << 28, &domain, nullptr), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivCtxRunProgramParams(&event, 2u << 28, 5u << 28, &domain, &value), KIV_RESULT_INVALID_HANDLE);
}

}  // namespace
