// Contexts, memory handles and the handle checks of every export that takes a handle.
#include "api_fixture.h"
#include "rt/last_error.h"

#include <functional>
#include <vector>

namespace {

// Checks how contexts are created, limited and destroyed, and that calls refuse handles which are
// zero, from another table or owned by another context. Each test starts with the runtime
// initialised and one device open, and makes its own contexts on that device. The expected values
// rest on the handle layout: the table number sits in the top four bits, the slot in the low bits,
// and handles from a context's own tables carry that context's slot from bit 16 up. Because the
// runtime's tables are global, the tests also look straight into them to confirm slots and counts.
class ApiContext : public ApiTest {
protected:
    // The base set-up has to run before the device is opened. A fatal assertion here makes
    // GoogleTest skip the test body, so no test runs with device 0.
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
    // Table 2 in the top four bits and slot 0 below give 0x20000000; the second context takes slot
    // 1 and becomes 0x20000001.
    EXPECT_EQ(first, 2u << 28);
    auto* c = static_cast<KIVContextObject*>(rtApi.contextTable.Lookup(first));
    ASSERT_NE(c, nullptr);
    // A context's own tables are tagged with the context's slot, here 0 and for the second context
    // 1. This is what makes equal slots of two contexts yield different handles.
    EXPECT_EQ(c->memTable.tag, 0);
    KIVContextHandle second = 0;
    ASSERT_EQ(kivCtxCreate(&second, device), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(second, 2u << 28 | 1);
    EXPECT_EQ(static_cast<KIVContextObject*>(rtApi.contextTable.Lookup(second))->counterTable.tag, 1);
    EXPECT_EQ(kivCtxDestroy(second), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivCtxDestroy(second), KIV_RESULT_INVALID_HANDLE);
    // Starting from 5 shows that the failed create really writes 0, instead of leaving the
    // caller's value in place.
    KIVContextHandle h = 5;
    EXPECT_EQ(kivCtxCreate(&h, 0), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(kivCtxCreate(nullptr, device), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivCtxDestroy(first), KIV_RESULT_NO_ERROR);
}

TEST_F(ApiContext, ContextTableHoldsAtMost256) {
    std::vector<KIVContextHandle> made;
    // Slots 0 to 255 are filled in turn, so the last handle kept is 0x200000FF. The loop asserts
    // because the limit check below means nothing unless all 256 creations succeed.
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
    // A handle holds no generation count: the only free slot is the one just given up, so the new
    // context gets exactly the old value.
    EXPECT_EQ(h, made.back());
    // kivShutdown (the fixture's) closes the rest.
}

}  // namespace

namespace {

// Every handle argument of the exports, given 0, a handle of the wrong table and a handle of the
// right table that another context owns, names nothing: 6. Memory handle 0 of kivCtxSetMem is the
// exception (it unbinds), as is counter handle 0 (2, before the context is looked at).
TEST_F(ApiContext, EveryHandleArgumentIsChecked) {
    // Context a makes the calls, while b only supplies the slot number for the foreign handles. b
    // is created second and so sits in slot 1, which keeps its tag different from a's tag of 0.
    KIVContextHandle a = 0, b = 0;
    ASSERT_EQ(kivCtxCreate(&a, device), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxCreate(&b, device), KIV_RESULT_NO_ERROR);
    KIVResourceHandle res = 0;
    ASSERT_EQ(kivResAllocRemote1D(&res, &device, 1, 64, 11, 0), KIV_RESULT_NO_ERROR);
    // Handles of context b's tables (slot 0 of each), and a handle of the wrong table.
    const uint32_t tagB = (b & 0xFFu) << 16;
    // With b at 0x20000001 the tag is 0x00010000, so memB is 0x40010000 and counterB is
    // 0xB0010000. The table number is right for each argument and only the owner is wrong.
    const uint32_t memB = 4u << 28 | tagB, funcB = 5u << 28 | tagB, nameB = 6u << 28 | tagB,
                   moduleB = 8u << 28 | tagB, counterB = 11u << 28 | tagB;
    // None of the handles built above has 7 in its top four bits, so this value fails on the table
    // number alone.
    const uint32_t wrongTable = 7u << 28;
    // The rows share this as their output. The kivModuleLoad row also passes its address as a
    // non-null image pointer, so the context must be refused before any image is read.
    KIVuint out = 0;
    void* ptr = nullptr;
    float value = 0;
    const KIVRect domain = {0, 0, 8, 8};
    // Each row wraps one export so that the handle under test is its only varying argument. The
    // lambdas capture the locals above by reference, so the rows must not outlive them.
    struct Row {
        const char* what;
        std::function<KIVResultCode(uint32_t)> call;
        uint32_t otherContexts;  // a handle of the right table owned by context b (0: none applies)
    } rows[] = {
        {"kivDeviceGetStatus", [&](uint32_t h) { KIVDeviceStatusInfo s{16, 0, 0, 0}; return kivDeviceGetStatus(&s, h); }, 0},
        {"kivDeviceClose", [&](uint32_t h) { return kivDeviceClose(h); }, 0},
        {"kivCtxCreate", [&](uint32_t h) { return kivCtxCreate(&out, h); }, 0},
        {"kivCtxDestroy", [&](uint32_t h) { return kivCtxDestroy(h); }, 0},
        {"kivResAllocLocal2D", [&](uint32_t h) { return kivResAllocLocal2D(&out, h, 64, 64, 11, 0); }, 0},
        {"kivResAllocLocal1D", [&](uint32_t h) { return kivResAllocLocal1D(&out, h, 64, 11, 0); }, 0},
        {"kivResAllocRemote2D", [&](uint32_t h) { return kivResAllocRemote2D(&out, &h, 1, 64, 64, 11, 0); }, 0},
        {"kivResFree", [&](uint32_t h) { return kivResFree(h); }, 0},
        {"kivResMap", [&](uint32_t h) { return kivResMap(&ptr, &out, h, 0); }, 0},
        {"kivResUnmap", [&](uint32_t h) { return kivResUnmap(h); }, 0},
        {"kivCtxGetMem context", [&](uint32_t h) { return kivCtxGetMem(&out, h, res); }, 0},
        {"kivCtxGetMem resource", [&](uint32_t h) { return kivCtxGetMem(&out, a, h); }, 0},
        {"kivCtxReleaseMem", [&](uint32_t h) { return kivCtxReleaseMem(a, h); }, memB},
        {"kivMemCopy source", [&](uint32_t h) { return kivMemCopy(&out, a, h, h, 0); }, memB},
        {"kivModuleLoad", [&](uint32_t h) { return kivModuleLoad(&out, h, reinterpret_cast<KIVImageHandle>(&out)); }, 0},
        {"kivModuleUnload", [&](uint32_t h) { return kivModuleUnload(a, h); }, moduleB},
        {"kivModuleGetEntry", [&](uint32_t h) { return kivModuleGetEntry(&out, a, h, "main"); }, moduleB},
        {"kivModuleGetName", [&](uint32_t h) { return kivModuleGetName(&out, a, h, "x"); }, moduleB},
        {"kivModuleGetFuncInfo", [&](uint32_t h) { KIVFunctionInfo i; return kivModuleGetFuncInfo(&i, a, h, funcB); }, moduleB},
        {"kivCtxSetMem name", [&](uint32_t h) { return kivCtxSetMem(a, h, 0); }, nameB},
        {"kivCtxRunProgram", [&](uint32_t h) { return kivCtxRunProgram(&out, a, h, &domain); }, funcB},
        {"kivCtxRunProgramGrid", [&](uint32_t h) { KIVGridRun g{h, {64, 1, 1}, {1, 1, 1}, 0}; return kivCtxRunProgramGrid(&out, a, &g); }, funcB},
        {"kivCtxIsEventDone", [&](uint32_t h) { return kivCtxIsEventDone(h, 12u << 28); }, 0},
        {"kivCtxFlush", [&](uint32_t h) { return kivCtxFlush(h); }, 0},
        {"kivCtxCreateCounter", [&](uint32_t h) { return kivCtxCreateCounter(&out, h, 0); }, 0},
        {"kivCtxDestroyCounter", [&](uint32_t h) { return kivCtxDestroyCounter(h, counterB); }, 0},
        {"kivCtxBeginCounter", [&](uint32_t h) { return kivCtxBeginCounter(a, h == 0 ? wrongTable : h); }, counterB},
        {"kivCtxGetCounter", [&](uint32_t h) { return kivCtxGetCounter(&value, a, h == 0 ? wrongTable : h); }, counterB},
        {"kivCtxSetSamplerParameter", [&](uint32_t h) { return kivCtxSetSamplerParameter(h, 0, 0, &value); }, 0},
    };
    // Some rows close or destroy what they are given, and later rows still need the device and
    // context a. The loop must therefore pass only handles that are expected to be refused.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The begin and get counter rows swap 0 for wrongTable, since counter handle 0 answers a
        // different code; that case is checked on its own after the loop.
        EXPECT_EQ(row.call(0), KIV_RESULT_INVALID_HANDLE);
        EXPECT_EQ(row.call(wrongTable), KIV_RESULT_INVALID_HANDLE);
        if (row.otherContexts) {
            EXPECT_EQ(row.call(row.otherContexts), KIV_RESULT_INVALID_HANDLE);
        }
    }
    EXPECT_EQ(kivCtxBeginCounter(a, 0), KIV_RESULT_BAD_PARAMETER);

    // Null outputs: 2, and a creating call writes 0 first.
    EXPECT_EQ(kivCtxGetMem(nullptr, a, res), KIV_RESULT_BAD_PARAMETER);
    // The handles are 0 as well, which alone would give the invalid handle code, so this result
    // shows that the output pointer is checked first.
    EXPECT_EQ(kivMemCopy(nullptr, a, 0, 0, 0), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivModuleLoad(nullptr, a, nullptr), KIV_RESULT_BAD_PARAMETER);
    out = 5;
    EXPECT_EQ(kivModuleLoad(&out, a, nullptr), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(out, 0u);
    out = 5;
    // moduleB is not valid in context a, yet the answer is the bad parameter code: the null name
    // is found before the module is looked up, and the output is still cleared.
    EXPECT_EQ(kivModuleGetName(&out, a, moduleB, nullptr), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(kivModuleGetFuncInfo(nullptr, a, moduleB, funcB), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivCtxRunProgramGrid(nullptr, a, nullptr), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(kivCtxRunProgramGridArray(&out, a, nullptr), KIV_RESULT_BAD_PARAMETER);

    // After kivShutdown no handle names anything, for the extension functions too.
    ASSERT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
    // The value of a was valid until the shutdown, so the refusal comes from the emptied table and
    // not from a malformed handle.
    EXPECT_EQ(kivCtxCreateCounter(&out, a, 0), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(kivCtxSetSamplerParameter(a, 0, 0, &value), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(kivCtxRunProgramParams(&out, a, funcB, &domain, &value), KIV_RESULT_INVALID_HANDLE);
}

}  // namespace

namespace {

// Counters and private counters share a context's counter table; a handle of one context is refused
// by another.
TEST_F(ApiContext, CounterFunctions) {
    KIVContextHandle a = 0, b = 0;
    ASSERT_EQ(kivCtxCreate(&a, device), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxCreate(&b, device), KIV_RESULT_NO_ERROR);
    PFNKIVCTXCREATECOUNTER create = nullptr;
    PFNKIVCTXDESTROYCOUNTER destroy = nullptr;
    PFNKIVCTXBEGINCOUNTER begin = nullptr;
    PFNKIVCTXENDCOUNTER end = nullptr;
    PFNKIVCTXGETCOUNTER get = nullptr;
    PFNKIVCTXCREATEPRIVATECOUNTER createPrivate = nullptr;
    PFNKIVCTXCONFIGPRIVATECOUNTER config = nullptr;
    PFNKIVCTXGETPRIVATECOUNTER getPrivate = nullptr;
    // Each entry pairs an extension id and a function name with the address of the pointer to
    // fill. A new function needs its pointer declared above and an entry here, or it stays null.
    const struct {
        uint32_t id;
        const char* name;
        void** out;
    } procs[] = {
        {0x1004, "kivCtxCreateCounter", reinterpret_cast<void**>(&create)},
        {0x1004, "kivCtxDestroyCounter", reinterpret_cast<void**>(&destroy)},
        {0x1004, "kivCtxBeginCounter", reinterpret_cast<void**>(&begin)},
        {0x1004, "kivCtxEndCounter", reinterpret_cast<void**>(&end)},
        {0x1004, "kivCtxGetCounter", reinterpret_cast<void**>(&get)},
        {0x8005, "kivCtxCreatePrivateCounter", reinterpret_cast<void**>(&createPrivate)},
        {0x8005, "kivCtxConfigPrivateCounter", reinterpret_cast<void**>(&config)},
        {0x8005, "kivCtxGetPrivateCounter", reinterpret_cast<void**>(&getPrivate)},
    };
    // This asserts instead of expecting because the rest of the test calls through these pointers,
    // and a null one would crash it.
    for (const auto& p : procs) ASSERT_EQ(kivExtGetProc(p.out, p.id, p.name), KIV_RESULT_NO_ERROR) << p.name;

    KIVCounterHandle counter = 0;
    ASSERT_EQ(create(&counter, a, 0), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(counter >> 28, 11u);
    EXPECT_EQ(begin(a, 0), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(begin(b, counter), KIV_RESULT_INVALID_HANDLE);  // a's counter in b
    ASSERT_EQ(begin(a, counter), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(end(a, counter), KIV_RESULT_NO_ERROR);
    // The value only has to be accepted as an output here. No particular count is expected, since
    // nothing is run between begin and end.
    float value = -1;
    EXPECT_EQ(get(&value, a, counter), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(get(&value, b, counter), KIV_RESULT_INVALID_HANDLE);

    KIVCounterHandle own = 0;
    ASSERT_EQ(createPrivate(&own, a), KIV_RESULT_NO_ERROR);
    // Both counters are alive in the same table, so they must occupy different slots and cannot
    // share a handle.
    EXPECT_NE(own, counter);
    EXPECT_EQ(config(a, own, 0, 0, 7), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(config(a, own, 46, 0, 7), KIV_RESULT_NO_ERROR);  // past the blocks: ignored
    EXPECT_EQ(config(a, 0, 0, 0, 7), KIV_RESULT_BAD_PARAMETER);
    ASSERT_EQ(begin(a, own), KIV_RESULT_NO_ERROR);  // private counters take the counter functions too
    ASSERT_EQ(end(a, own), KIV_RESULT_NO_ERROR);
    uint64_t result[8] = {};
    EXPECT_EQ(getPrivate(result, a, own), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(getPrivate(nullptr, a, own), KIV_RESULT_BAD_PARAMETER);

    EXPECT_EQ(destroy(a, counter), KIV_RESULT_NO_ERROR);
    // The first destroy frees the slot, so the same value no longer names a counter; own is
    // untouched and is used again below.
    EXPECT_EQ(destroy(a, counter), KIV_RESULT_INVALID_HANDLE);
    // An active counter is ended when its context goes.
    ASSERT_EQ(begin(a, own), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivCtxDestroy(a), KIV_RESULT_NO_ERROR);
}

}  // namespace
