// The extension registry, the three extension queries, and the counter and sampler extension
// functions. Extension functions neither test the initialised flag nor touch the last error; while
// the runtime is not initialised no handle names anything, so every handle is refused with 6.
#include <cstdlib>
#include <cstring>

#include "rt/api_ext.h"
#include "rt/api_state.h"

namespace {

constexpr uint32_t kExtensionNameChars = 256;

struct ExtensionEntry {
    void* function;
    char name[kExtensionNameChars];
    uint32_t extensionId;
    ExtensionEntry* next;
};

ExtensionEntry* gExtensions = nullptr;

bool Accepted(uint32_t id) {
    return (id >= KIV_EXTENSION_D3D9_INTEROP && id <= KIV_EXTENSION_GRID_RUN) || id == KIV_EXTENSION_SAMPLER_PARAMS ||
           id == KIV_EXTENSION_PRIVATE_COUNTERS || id == KIV_EXTENSION_CONFIG;
}

template <typename F>
void* Fn(F f) {
    return reinterpret_cast<void*>(f);
}

// The context and one of its counters; 2 for counter 0, 6 for a handle that names nothing.
KIVResultCode CounterOf(KIVContextHandle ctx, KIVCounterHandle counter, KIVContextObject** c, CounterRecord** record) {
    if (counter == 0) return KIV_RESULT_BAD_PARAMETER;
    *c = rtLookupContext(ctx);
    if (!*c) return KIV_RESULT_INVALID_HANDLE;
    *record = static_cast<CounterRecord*>((*c)->counterTable.Lookup(counter));
    return *record ? KIV_RESULT_NO_ERROR : KIV_RESULT_INVALID_HANDLE;
}

}  // namespace

bool rtRegisterExtension(const char* name, void* function, uint32_t id) {
    auto* e = static_cast<ExtensionEntry*>(std::calloc(1, sizeof(ExtensionEntry)));
    if (!e) return false;
    e->function = function;
    std::strncpy(e->name, name, kExtensionNameChars - 1);
    e->extensionId = id;
    e->next = gExtensions;
    gExtensions = e;
    return true;
}

bool rtRegisterExtensions() {
    struct Row {
        uint32_t id;
        const char* name;
        void* function;
    };
    const Row rows[] = {
        {KIV_EXTENSION_D3D9_INTEROP, "kivD3D9Associate", Fn(kivD3D9Associate)},
        {KIV_EXTENSION_D3D9_INTEROP, "kivD3D9MapTexture", Fn(kivD3D9MapTexture)},
        {KIV_EXTENSION_D3D9_INTEROP, "kivD3D9MapSurface", Fn(kivD3D9MapSurface)},
        {KIV_EXTENSION_D3D9_INTEROP, "kivD3D9UnmapTexture", Fn(kivD3D9UnmapTexture)},
        {KIV_EXTENSION_D3D10_INTEROP, "kivD3D10MapAssociate", Fn(kivD3D10MapAssociate)},
        {KIV_EXTENSION_D3D10_INTEROP, "kivD3D10MapResource", Fn(kivD3D10MapResource)},
        {KIV_EXTENSION_SAMPLER_PARAMS, "kivCtxSetSamplerParameter", Fn(kivCtxSetSamplerParameter)},
        {KIV_EXTENSION_RUN_PARAMS, "kivCtxRunProgramParams", Fn(kivCtxRunProgramParams)},
        {KIV_EXTENSION_PERF_COUNTERS, "kivCtxCreateCounter", Fn(kivCtxCreateCounter)},
        {KIV_EXTENSION_PERF_COUNTERS, "kivCtxDestroyCounter", Fn(kivCtxDestroyCounter)},
        {KIV_EXTENSION_PERF_COUNTERS, "kivCtxBeginCounter", Fn(kivCtxBeginCounter)},
        {KIV_EXTENSION_PERF_COUNTERS, "kivCtxEndCounter", Fn(kivCtxEndCounter)},
        {KIV_EXTENSION_PERF_COUNTERS, "kivCtxGetCounter", Fn(kivCtxGetCounter)},
        {KIV_EXTENSION_PRIVATE_COUNTERS, "kivCtxCreatePrivateCounter", Fn(kivCtxCreatePrivateCounter)},
        {KIV_EXTENSION_PRIVATE_COUNTERS, "kivCtxConfigPrivateCounter", Fn(kivCtxConfigPrivateCounter)},
        {KIV_EXTENSION_PRIVATE_COUNTERS, "kivCtxGetPrivateCounter", Fn(kivCtxGetPrivateCounter)},
        {KIV_EXTENSION_CONFIG, "kivConfig", Fn(kivConfig)},
        {KIV_EXTENSION_CONFIG, "kivClearConfig", Fn(kivClearConfig)},
        {KIV_EXTENSION_USER_MEMORY, "kivResCreate2D", Fn(kivResCreate2D)},
        {KIV_EXTENSION_USER_MEMORY, "kivResCreate1D", Fn(kivResCreate1D)},
        {KIV_EXTENSION_GRID_RUN, "kivCtxRunProgramGrid", Fn(kivCtxRunProgramGrid)},
        {KIV_EXTENSION_GRID_RUN, "kivModuleGetFuncInfo", Fn(kivModuleGetFuncInfo)},
        {KIV_EXTENSION_GRID_RUN, "kivCtxRunProgramGridArray", Fn(kivCtxRunProgramGridArray)},
    };
    for (const Row& r : rows)
        if (!rtRegisterExtension(r.name, r.function, r.id)) return false;
    return true;
}

void rtFreeExtensions() {
    while (gExtensions) {
        ExtensionEntry* next = gExtensions->next;
        std::free(gExtensions);
        gExtensions = next;
    }
}

KIVAPI KIVResultCode KIVAPI_CALL kivExtSupported(KIVExtensionId id) {
    return Accepted(id) ? KIV_RESULT_NO_ERROR : KIV_RESULT_BAD_PARAMETER;
}

KIVAPI KIVResultCode KIVAPI_CALL kivExtGetVersion(KIVuint* major, KIVuint* minor, KIVExtensionId id) {
    if (!major || !minor || !Accepted(id)) return KIV_RESULT_BAD_PARAMETER;
    *major = 0;
    *minor = 0;
    return KIV_RESULT_UNSUPPORTED;
}

KIVAPI KIVResultCode KIVAPI_CALL kivExtGetProc(void** function, KIVExtensionId id, const char* name) {
    if (!function || !name || !Accepted(id)) return KIV_RESULT_BAD_PARAMETER;
    for (ExtensionEntry* e = gExtensions; e; e = e->next)
        if (e->extensionId == id && std::strcmp(e->name, name) == 0) {
            *function = e->function;
            return KIV_RESULT_NO_ERROR;
        }
    *function = nullptr;
    return KIV_RESULT_UNSUPPORTED;
}

KIVResultCode KIVAPI_CALL kivCtxCreateCounter(KIVCounterHandle* counter, KIVContextHandle ctx, KIVuint type) {
    if (!counter) return KIV_RESULT_BAD_PARAMETER;
    *counter = 0;
    KIVContextObject* c = rtLookupContext(ctx);
    if (!c) return KIV_RESULT_INVALID_HANDLE;
    uint32_t h = 0;
    if (c->CreateCounter(&h, type) != 0) return KIV_RESULT_OPERATIONAL_ERROR;
    *counter = h;
    return KIV_RESULT_NO_ERROR;
}

KIVResultCode KIVAPI_CALL kivCtxCreatePrivateCounter(KIVCounterHandle* counter, KIVContextHandle ctx) {
    if (!counter) return KIV_RESULT_BAD_PARAMETER;
    *counter = 0;
    KIVContextObject* c = rtLookupContext(ctx);
    if (!c) return KIV_RESULT_INVALID_HANDLE;
    uint32_t h = 0;
    if (c->CreatePrivateCounter(&h) != 0) return KIV_RESULT_OPERATIONAL_ERROR;
    *counter = h;
    return KIV_RESULT_NO_ERROR;
}

namespace {

// One counter operation without a value: the handle checks, then the operation on the record.
template <typename Op>
KIVResultCode CounterCall(KIVContextHandle ctx, KIVCounterHandle counter, Op op) {
    KIVContextObject* c = nullptr;
    CounterRecord* record = nullptr;
    const KIVResultCode r = CounterOf(ctx, counter, &c, &record);
    if (r != KIV_RESULT_NO_ERROR) return r;
    return op(c, record) == 0 ? KIV_RESULT_NO_ERROR : KIV_RESULT_OPERATIONAL_ERROR;
}

}  // namespace

KIVResultCode KIVAPI_CALL kivCtxDestroyCounter(KIVContextHandle ctx, KIVCounterHandle counter) {
    return CounterCall(ctx, counter,
                       [counter](KIVContextObject* c, CounterRecord* r) { return c->DestroyCounter(counter, r); });
}

KIVResultCode KIVAPI_CALL kivCtxBeginCounter(KIVContextHandle ctx, KIVCounterHandle counter) {
    return CounterCall(ctx, counter, [](KIVContextObject* c, CounterRecord* r) { return c->BeginCounter(r); });
}

KIVResultCode KIVAPI_CALL kivCtxEndCounter(KIVContextHandle ctx, KIVCounterHandle counter) {
    return CounterCall(ctx, counter, [](KIVContextObject* c, CounterRecord* r) { return c->EndCounter(r); });
}

KIVResultCode KIVAPI_CALL kivCtxGetCounter(float* value, KIVContextHandle ctx, KIVCounterHandle counter) {
    if (!value) return KIV_RESULT_BAD_PARAMETER;
    KIVContextObject* c = nullptr;
    CounterRecord* record = nullptr;
    const KIVResultCode r = CounterOf(ctx, counter, &c, &record);
    if (r != KIV_RESULT_NO_ERROR) return r;
    return c->GetCounter(value, record) == 0 ? KIV_RESULT_NO_ERROR : KIV_RESULT_OPERATIONAL_ERROR;
}

KIVResultCode KIVAPI_CALL kivCtxConfigPrivateCounter(KIVContextHandle ctx, KIVCounterHandle counter, KIVuint index,
                                                     KIVuint subIndex, KIVuint value) {
    KIVContextObject* c = nullptr;
    CounterRecord* record = nullptr;
    const KIVResultCode r = CounterOf(ctx, counter, &c, &record);
    if (r != KIV_RESULT_NO_ERROR) return r;
    c->ConfigPrivateCounter(record, index, subIndex, value);
    return KIV_RESULT_NO_ERROR;
}

KIVResultCode KIVAPI_CALL kivCtxGetPrivateCounter(void* result, KIVContextHandle ctx, KIVCounterHandle counter) {
    if (!result) return KIV_RESULT_BAD_PARAMETER;
    KIVContextObject* c = nullptr;
    CounterRecord* record = nullptr;
    const KIVResultCode r = CounterOf(ctx, counter, &c, &record);
    if (r != KIV_RESULT_NO_ERROR) return r;
    c->GetPrivateCounter(result, record);
    return KIV_RESULT_NO_ERROR;
}

KIVResultCode KIVAPI_CALL kivCtxSetSamplerParameter(KIVContextHandle ctx, KIVuint sampler, KIVuint parameter,
                                                    const void* value) {
    KIVContextObject* c = rtLookupContext(ctx);
    if (!c) return KIV_RESULT_INVALID_HANDLE;
    if (!value) return KIV_RESULT_OPERATIONAL_ERROR;
    return c->SetSamplerParameter(sampler, parameter, value) == 0 ? KIV_RESULT_NO_ERROR : KIV_RESULT_OPERATIONAL_ERROR;
}
