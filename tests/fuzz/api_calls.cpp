// Sequences of C calls from outside on the default machine: each step is one call of the C
// interface or of an extension, its handles either taken from what earlier calls answered (live or
// since freed) or raw words of the input, with record size words, formats, flags, domains and
// grids from the input. Sizes are kept to what the simulated GPU runs in milliseconds (resources
// of at most 128 x 128, domains of at most 64 x 64, grids of at most 16 groups), apart from a few
// values out of every range, which must be refused. Every call answers one of the result codes,
// and once kivShutdown has answered the simulated driver holds nothing.
//
// Input: steps of an operation byte and its argument bytes, read as far as the step needs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "whole_path.h"

namespace {

using fuzzpath::Reader;

constexpr uint32_t kMaxSteps = 64;

using fuzzpath::Images;
using fuzzpath::kImageFormCount;

// Values past every limit the runtime keeps.
const uint32_t kHuge[] = {0, 0xFFFFFFFFu, 0x80000000u, 0x10000u, 8193, 16385, 0x7FFFFFFFu, 1};

// A width or height: 1 to 128, or (top bit) a value out of range.
uint32_t Extent(Reader& in) {
    const uint8_t b = in.Byte();
    return b & 0x80 ? kHuge[b & 7] : 1u + (b & 0x7F);
}

struct Pools {
    std::vector<KIVuint> devices, contexts, resources, mems, modules, funcs, names, events, counters;
    std::vector<KIVImageHandle> images;  // live only: an image pointer is the caller's to keep valid
};

// A handle of the pool (live or stale), or with the top bit a raw word of the input.
KIVuint Pick(Reader& in, const std::vector<KIVuint>& pool) {
    const uint8_t b = in.Byte();
    if (b & 0x80) return in.Word();
    if (pool.empty()) return b & 0x40 ? 0 : (b & 0x3F) << 28;
    return pool[(b & 0x7F) % pool.size()];
}

void Keep(std::vector<KIVuint>& pool, KIVResultCode r, KIVuint handle) {
    if (r == KIV_RESULT_NO_ERROR && handle && pool.size() < 256) pool.push_back(handle);
}

// Every call answers one of the eleven result codes.
KIVResultCode CheckCode(const char* what, KIVResultCode r) {
    if (static_cast<uint32_t>(r) > KIV_RESULT_WARNING_ISSUED) __builtin_trap();
    return fuzzpath::Traced(what, r);
}
#define Check(call) CheckCode(#call, call)

template <typename F>
F Proc(KIVExtensionId id, const char* name) {
    void* p = nullptr;
    if (kivExtGetProc(&p, id, name) != KIV_RESULT_NO_ERROR) return nullptr;
    return reinterpret_cast<F>(p);
}

const char* const kEntryNames[] = {"main", "Main", "", "g", "mainmainmainmainmainmainmainmainmain"};
const char* const kSymbolNames[] = {"g", "cb0", "a", "o", "main", "", "cb1", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
const char* const kConfigNames[] = {"KIV_DISABLE_ASYNC_DMA", "KIV_FORCE_REMOTE_MEMORY", "KIV_FORCE_TEXTURE_CACHE",
                                    "KIV_TILING_MODE", "KIV_USE_RECT_PRIMITIVE", "KIV_NOTHING", ""};
const char* const kConfigValues[] = {"0", "1", "2", "3", "-1", "", "4294967296", "yes"};
const char* const kProcNames[] = {"kivCtxCreateCounter", "kivConfig", "kivResCreate1D", "kivCtxRunProgramGrid",
                                  "kivD3D9Associate", "kivctxcreatecounter", ""};
const uint32_t kExtensionIds[] = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x8002, 0x8005, 0x8007, 0, 0x1008};

// Memory a user-memory resource is made over; it outlives every resource of the input, since
// the input ends with kivShutdown.
alignas(4096) uint8_t gUserMemory[1u << 20];

constexpr uint8_t kOperations = 41;

// Every symbol of the images on offer that `module` names, bound on `ctx` to a new resource of the
// kind it needs (the handles join the pools), so that the runs of later steps reach the GPU.
void BindAll(Reader& in, Pools& p, KIVContextHandle ctx, KIVDeviceHandle device, KIVModuleHandle module) {
    static const fuzzpath::Symbol kKnown[] = {{"g", NOTE_GLOBAL_BUFFERS, 0},
                                              {"cb0", NOTE_CONST_BUFFERS, 256},
                                              {"a", NOTE_INPUTS, 0},
                                              {"o", NOTE_OUTPUTS, 0}};
    for (const fuzzpath::Symbol& s : kKnown) {
        KIVNameHandle name = 0;
        if (kivModuleGetName(&name, ctx, module, s.name.c_str()) != KIV_RESULT_NO_ERROR) continue;
        Keep(p.names, KIV_RESULT_NO_ERROR, name);
        const KIVResourceHandle r = fuzzpath::ResourceFor(device, s.noteType, s.bytes, in.Byte());
        Keep(p.resources, r ? KIV_RESULT_NO_ERROR : KIV_RESULT_OPERATIONAL_ERROR, r);
        KIVMemHandle mem = 0;
        if (!r || Check(kivCtxGetMem(&mem, ctx, r)) != KIV_RESULT_NO_ERROR) continue;
        Keep(p.mems, KIV_RESULT_NO_ERROR, mem);
        Check(kivCtxSetMem(ctx, name, mem));
    }
}

void Step(Reader& in, Pools& p) {
    const uint8_t op = in.Byte();
    KIVuint h = 0;
    KIVEventHandle event = 0;
    switch (op % kOperations) {
    case 0: Check(kivInit()); break;
    case 1: Check(kivShutdown()); break;
    case 2: {
        KIVuint count = 0;
        Check(kivDeviceGetCount(in.Byte() & 1 ? nullptr : &count));
        break;
    }
    case 3: {
        KIVDeviceInfo info{};
        Check(kivDeviceGetInfo(&info, in.Byte() % 4));
        break;
    }
    case 4: {
        uint32_t words[32] = {};
        const uint8_t b = in.Byte();
        words[0] = b & 0x80 ? in.Word() : b % 72;
        // The record is followed by room the runtime must not write past its size word.
        KIVDeviceAttributes* a = reinterpret_cast<KIVDeviceAttributes*>(words);
        Check(kivDeviceGetAttribs(a, in.Byte() % 4));
        for (uint32_t i = 17; i < 32; ++i)
            if (words[i]) __builtin_trap();
        break;
    }
    case 5: {
        uint32_t words[16] = {};
        const uint8_t b = in.Byte();
        words[0] = b & 0x80 ? in.Word() : b % 20;
        Check(kivDeviceGetStatus(reinterpret_cast<KIVDeviceStatusInfo*>(words), Pick(in, p.devices)));
        for (uint32_t i = 4; i < 16; ++i)
            if (words[i]) __builtin_trap();
        break;
    }
    case 6: {
        const uint8_t b = in.Byte();
        Keep(p.devices, Check(kivDeviceOpen(&h, b & 0x80 ? in.Word() : b % 3)), h);
        break;
    }
    case 7: Check(kivDeviceClose(Pick(in, p.devices))); break;
    case 8: Keep(p.contexts, Check(kivCtxCreate(&h, Pick(in, p.devices))), h); break;
    case 9: Check(kivCtxDestroy(Pick(in, p.contexts))); break;
    case 10: {
        const KIVDeviceHandle d = Pick(in, p.devices);
        const uint32_t w = Extent(in), ht = Extent(in);
        const KIVFormat f = fuzzpath::Format(in.Byte());
        Keep(p.resources, Check(kivResAllocLocal2D(&h, d, w, ht, f, in.Byte() % 5)), h);
        break;
    }
    case 11: {
        KIVDeviceHandle ds[3];
        const uint8_t n = in.Byte() % 4;
        for (uint32_t i = 0; i < n; ++i) ds[i] = Pick(in, p.devices);
        const uint32_t w = Extent(in), ht = Extent(in);
        const KIVFormat f = fuzzpath::Format(in.Byte());
        Keep(p.resources, Check(kivResAllocRemote2D(&h, n ? ds : nullptr, n, w, ht, f, in.Byte() % 5)), h);
        break;
    }
    case 12: {
        const KIVDeviceHandle d = Pick(in, p.devices);
        const uint32_t w = Extent(in) * 32;
        const KIVFormat f = fuzzpath::Format(in.Byte());
        Keep(p.resources, Check(kivResAllocLocal1D(&h, d, w, f, in.Byte() % 5)), h);
        break;
    }
    case 13: {
        KIVDeviceHandle ds[3];
        const uint8_t n = in.Byte() % 4;
        for (uint32_t i = 0; i < n; ++i) ds[i] = Pick(in, p.devices);
        const uint32_t w = Extent(in) * 32;
        const KIVFormat f = fuzzpath::Format(in.Byte());
        Keep(p.resources, Check(kivResAllocRemote1D(&h, n ? ds : nullptr, n, w, f, in.Byte() % 5)), h);
        break;
    }
    case 14: Check(kivResFree(Pick(in, p.resources))); break;
    case 15: {
        void* pointer = nullptr;
        KIVuint pitch = 0;
        const KIVResourceHandle r = Pick(in, p.resources);
        if (Check(kivResMap(&pointer, &pitch, r, in.Byte() & 3)) == KIV_RESULT_NO_ERROR && pointer) {
            volatile uint8_t* first = static_cast<volatile uint8_t*>(pointer);  // the caller's to write
            *first = static_cast<uint8_t>(*first ^ 0x5A);
        }
        break;
    }
    case 16: Check(kivResUnmap(Pick(in, p.resources))); break;
    case 17: {
        const KIVContextHandle c = Pick(in, p.contexts);
        Keep(p.mems, Check(kivCtxGetMem(&h, c, Pick(in, p.resources))), h);
        break;
    }
    case 18: {
        const KIVContextHandle c = Pick(in, p.contexts);
        Check(kivCtxReleaseMem(c, Pick(in, p.mems)));
        break;
    }
    case 19: {
        const KIVContextHandle c = Pick(in, p.contexts);
        const KIVMemHandle from = Pick(in, p.mems), to = Pick(in, p.mems);
        Keep(p.events, Check(kivMemCopy(&event, c, from, to, in.Byte() & 3)), event);
        break;
    }
    case 20: {
        const std::vector<uint8_t>& image = Images()[in.Byte() % kImageFormCount];
        const uint8_t cut = in.Byte();
        // Now and then the buffer ends before the image does.
        const KIVuint size = static_cast<KIVuint>(image.size()) - (cut & 0x80 ? 1u + cut % 64u : 0u);
        KIVImageHandle im = nullptr;
        if (Check(kivImageRead(&im, image.data(), size)) == KIV_RESULT_NO_ERROR && im && p.images.size() < 16)
            p.images.push_back(im);
        else if (im)
            kivImageFree(im);
        break;
    }
    case 21:
        if (!p.images.empty()) {
            const size_t i = in.Byte() % p.images.size();
            // Refused while the runtime is down: the image stays the caller's to free later.
            if (Check(kivImageFree(p.images[i])) == KIV_RESULT_NO_ERROR)
                p.images.erase(p.images.begin() + static_cast<long>(i));
        }
        break;
    case 22: {
        const KIVContextHandle c = Pick(in, p.contexts);
        const uint8_t b = in.Byte();
        KIVImageHandle im = p.images.empty() || (b & 0x80) ? nullptr : p.images[b % p.images.size()];
        Keep(p.modules, Check(kivModuleLoad(&h, c, im)), h);
        break;
    }
    case 23: {
        const KIVContextHandle c = Pick(in, p.contexts);
        Check(kivModuleUnload(c, Pick(in, p.modules)));
        break;
    }
    case 24: {
        const KIVContextHandle c = Pick(in, p.contexts);
        const KIVModuleHandle m = Pick(in, p.modules);
        Keep(p.funcs, Check(kivModuleGetEntry(&h, c, m, kEntryNames[in.Byte() % 5])), h);
        break;
    }
    case 25: {
        const KIVContextHandle c = Pick(in, p.contexts);
        const KIVModuleHandle m = Pick(in, p.modules);
        Keep(p.names, Check(kivModuleGetName(&h, c, m, kSymbolNames[in.Byte() % 8])), h);
        break;
    }
    case 26: {
        KIVFunctionInfo info{};
        const KIVContextHandle c = Pick(in, p.contexts);
        const KIVModuleHandle m = Pick(in, p.modules);
        Check(kivModuleGetFuncInfo(&info, c, m, Pick(in, p.funcs)));
        break;
    }
    case 27: {
        const KIVContextHandle c = Pick(in, p.contexts);
        const KIVNameHandle n = Pick(in, p.names);
        Check(kivCtxSetMem(c, n, in.Byte() & 1 ? 0 : Pick(in, p.mems)));
        break;
    }
    case 28:
    case 29: {
        const KIVContextHandle c = Pick(in, p.contexts);
        const KIVFuncHandle f = Pick(in, p.funcs);
        const uint8_t bx = in.Byte(), by = in.Byte(), bw = in.Byte(), bh = in.Byte();
        const KIVRect domain = {bx & 0x80 ? kHuge[bx & 7] : bx % 64u, by & 0x80 ? kHuge[by & 7] : by % 64u,
                                bw & 0x80 ? kHuge[bw & 7] : bw % 65u, bh & 0x80 ? kHuge[bh & 7] : bh % 65u};
        if (op % kOperations == 28) {
            Keep(p.events, Check(kivCtxRunProgram(&event, c, f, &domain)), event);
        } else if (auto run = Proc<PFNKIVCTXRUNPROGRAMPARAMS>(KIV_EXTENSION_RUN_PARAMS, "kivCtxRunProgramParams")) {
            uint32_t params[256];
            for (uint32_t& w : params) w = in.Word();
            Keep(p.events, Check(run(&event, c, f, &domain, params)), event);
        }
        break;
    }
    case 30:
    case 31: {
        const KIVContextHandle c = Pick(in, p.contexts);
        KIVGridRun grids[4];
        const uint8_t count = in.Byte();
        for (KIVGridRun& g : grids) {
            g.function = Pick(in, p.funcs);
            const uint8_t b = in.Byte(), s = in.Byte();
            // Blocks of 64 threads (the programs on offer), small pixel tiles, or any word.
            g.gridBlock = {b & 0x80 ? kHuge[b & 7] : (b & 0x40 ? 64u : 1u + b % 16u), 1u + (b >> 4 & 1),
                           1u + (b >> 5 & 1) * (b & 1)};
            g.gridSize = {s % 17u, s & 0x80 ? 2u - (s >> 6 & 1) : 1u, s & 0x20 ? 0u : 1u};
            g.flags = in.Byte();
            if (g.gridBlock.height > 1 || g.gridBlock.depth > 1) g.gridBlock.width = 1u + b % 16u;
        }
        if (op % kOperations == 30) {
            Keep(p.events, Check(kivCtxRunProgramGrid(&event, c, count & 0x80 ? nullptr : grids)), event);
        } else {
            const KIVGridRunArray array{grids, count % 5u};
            Keep(p.events, Check(kivCtxRunProgramGridArray(&event, c, count & 0x80 ? nullptr : &array)), event);
        }
        break;
    }
    case 32: {
        const KIVContextHandle c = Pick(in, p.contexts);
        const uint8_t b = in.Byte();
        event = b & 0x80 ? in.Word() : p.events.empty() ? 0 : p.events[b % p.events.size()];
        if (b & 0x40) fuzzpath::BoundedWait(c, event);
        else Check(kivCtxIsEventDone(c, event));
        break;
    }
    case 33: Check(kivCtxFlush(Pick(in, p.contexts))); break;
    case 34: {
        const uint32_t id = kExtensionIds[in.Byte() % 12];
        KIVuint major = 0, minor = 0;
        void* fn = nullptr;
        Check(kivExtSupported(id));
        Check(kivExtGetVersion(&major, &minor, id));
        Check(kivExtGetProc(&fn, id, kProcNames[in.Byte() % 7]));
        break;
    }
    case 35: {
        auto create = Proc<PFNKIVCTXCREATECOUNTER>(KIV_EXTENSION_PERF_COUNTERS, "kivCtxCreateCounter");
        auto destroy = Proc<PFNKIVCTXDESTROYCOUNTER>(KIV_EXTENSION_PERF_COUNTERS, "kivCtxDestroyCounter");
        auto begin = Proc<PFNKIVCTXBEGINCOUNTER>(KIV_EXTENSION_PERF_COUNTERS, "kivCtxBeginCounter");
        auto end = Proc<PFNKIVCTXENDCOUNTER>(KIV_EXTENSION_PERF_COUNTERS, "kivCtxEndCounter");
        auto get = Proc<PFNKIVCTXGETCOUNTER>(KIV_EXTENSION_PERF_COUNTERS, "kivCtxGetCounter");
        if (!create || !destroy || !begin || !end || !get) break;
        const uint8_t what = in.Byte();
        const KIVContextHandle c = Pick(in, p.contexts);
        float value = 0;
        switch (what % 5) {
        case 0: Keep(p.counters, Check(create(&h, c, what & 0x80 ? in.Word() : in.Byte() % 4)), h); break;
        case 1: Check(destroy(c, Pick(in, p.counters))); break;
        case 2: Check(begin(c, Pick(in, p.counters))); break;
        case 3: Check(end(c, Pick(in, p.counters))); break;
        default: Check(get(&value, c, Pick(in, p.counters))); break;
        }
        break;
    }
    case 36: {
        auto create = Proc<PFNKIVCTXCREATEPRIVATECOUNTER>(KIV_EXTENSION_PRIVATE_COUNTERS, "kivCtxCreatePrivateCounter");
        auto config = Proc<PFNKIVCTXCONFIGPRIVATECOUNTER>(KIV_EXTENSION_PRIVATE_COUNTERS, "kivCtxConfigPrivateCounter");
        auto get = Proc<PFNKIVCTXGETPRIVATECOUNTER>(KIV_EXTENSION_PRIVATE_COUNTERS, "kivCtxGetPrivateCounter");
        if (!create || !config || !get) break;
        const uint8_t what = in.Byte();
        const KIVContextHandle c = Pick(in, p.contexts);
        switch (what % 3) {
        case 0: Keep(p.counters, Check(create(&h, c)), h); break;
        case 1: {
            const KIVCounterHandle k = Pick(in, p.counters);
            const uint32_t index = in.Word(), sub = in.Word(), value = in.Word();
            Check(config(c, k, index, sub, value));
            break;
        }
        default: {
            uint32_t result[1024] = {};
            Check(get(result, c, Pick(in, p.counters)));
            break;
        }
        }
        break;
    }
    case 37: {
        const uint8_t b = in.Byte();
        if (b & 0x80) Check(kivClearConfig());
        else Check(kivConfig(kConfigNames[b % 7], kConfigValues[in.Byte() % 8]));
        break;
    }
    case 38: {
        auto sampler = Proc<PFNKIVCTXSETSAMPLERPARAMETER>(KIV_EXTENSION_SAMPLER_PARAMS, "kivCtxSetSamplerParameter");
        if (!sampler) break;
        const KIVContextHandle c = Pick(in, p.contexts);
        const uint32_t which = in.Word(), parameter = in.Word();
        uint32_t value[16];
        for (uint32_t& w : value) w = in.Word();
        Check(sampler(c, which, parameter, value));
        break;
    }
    case 40: {
        const KIVContextHandle c = Pick(in, p.contexts);
        const KIVDeviceHandle d = Pick(in, p.devices);
        BindAll(in, p, c, d, Pick(in, p.modules));
        break;
    }
    default: {
        auto create2D = Proc<PFNKIVRESCREATE2D>(KIV_EXTENSION_USER_MEMORY, "kivResCreate2D");
        auto create1D = Proc<PFNKIVRESCREATE1D>(KIV_EXTENSION_USER_MEMORY, "kivResCreate1D");
        if (!create2D || !create1D) break;
        const KIVDeviceHandle d = Pick(in, p.devices);
        const uint8_t b = in.Byte();
        const uint32_t w = Extent(in), ht = Extent(in);
        const KIVFormat f = fuzzpath::Format(in.Byte());
        // The size word may say more than the memory holds only up to the memory's end.
        const uint32_t offset = (in.Byte() & 0xF) * 4096;
        const uint32_t size = in.Word() % (sizeof gUserMemory - offset + 1);
        if (b & 1) Keep(p.resources, Check(create2D(&h, d, gUserMemory + offset, w, ht, f, size, in.Byte() % 5)), h);
        else Keep(p.resources, Check(create1D(&h, d, gUserMemory + offset, w * 32, f, size, in.Byte() % 5)), h);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    Images();
    fuzzpath::BeginInput(plat::Machine{});
    Reader in{data, size};
    Pools pools;
    for (uint32_t step = 0; step < kMaxSteps && !in.Done(); ++step) Step(in, pools);
    // An image outlives kivShutdown, but kivImageFree needs the runtime up.
    KIVuint count = 0;
    if (!pools.images.empty() && kivDeviceGetCount(&count) == KIV_RESULT_UNINITIALIZED) kivInit();
    for (KIVImageHandle im : pools.images)
        if (kivImageFree(im) != KIV_RESULT_NO_ERROR) std::free(im);
    fuzzpath::EndInput();
    return 0;
}
