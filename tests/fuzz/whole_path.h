// Shared by the fuzz targets that go through the C interface: a fresh process state before each
// input, the symbols of an image bound to small resources, a run kept to what the simulated GPU
// finishes in milliseconds, a bounded wait, and the check that once kivShutdown has answered the
// simulated driver holds no adapter, device, allocation, resource, region, context or
// synchronisation object, and no display device context is left open.
#ifndef KIV_TESTS_FUZZ_WHOLE_PATH_H
#define KIV_TESTS_FUZZ_WHOLE_PATH_H

#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "addrlib/addr_lib.h"
#include "hwl/ixar/cmd_buf_entries.h"
#include "hwl/ixar/ixar12_startup.h"
#include "hwl/ixar/layer_switches.h"
#include "hwl/ixar/reg_shadow.h"
#include "hwl/runtime_config.h"
#include "kiv/kiv.h"
#include "kmd/program_image.h"
#include "platform/display.h"
#include "platform/machine.h"
#include "rt/api_ext.h"
#include "support/empty_program.h"
#include "sim/driver.h"

namespace fuzzpath {

// With FUZZ_PATH_TRACE set, each call's result goes to stderr (for reading what an input reaches).
inline KIVResultCode Traced(const char* what, KIVResultCode r) {
    static const bool on = std::getenv("FUZZ_PATH_TRACE") != nullptr;
    if (on) std::fprintf(stderr, "%s -> %d %s\n", what, r, r ? kivGetErrorString() : "");
    return r;
}
#define FUZZ_CALL(call) ::fuzzpath::Traced(#call, call)

// Reads the input front to back; past its end every read answers 0.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(Byte()) << (8 * i);
        return w;
    }
    bool Done() const { return at >= size; }
    const uint8_t* Rest(size_t* n) const {
        *n = at < size ? size - at : 0;
        return data + (at < size ? at : size);
    }
};

// The process state the hardware layer and the configuration keep between kivInit calls, as
// fresh as at start, and the machine record `m` (never sleeping for real, never reaching host files).
inline void BeginInput(plat::Machine m) {
    m.realSleep = false;
    m.fileRoot.clear();
    hwlRegShadowReset();
    hwlLayerSwitchesReset();
    std::memset(&gslActiveConfig, 0, sizeof gslActiveConfig);
    hwlIxar12RegShadowReset();
    hwlIxar12AttachStateFuncs = {nullptr, nullptr};
    addrResetLibrary();
    plat::SetMachine(m);
    kivClearConfig();
}

// Shuts the runtime down when it is up and checks what the simulated driver still holds. The
// driver's logs of submissions, draws and errors are then dropped, so that inputs stay independent.
inline void EndInput() {
    KIVuint count = 0;
    if (kivDeviceGetCount(&count) != KIV_RESULT_UNINITIALIZED && kivShutdown() != KIV_RESULT_NO_ERROR)
        __builtin_trap();
    if (sim::OpenAdapterCount() || sim::DeviceCount() || sim::AllocationCount() || sim::ResourceCount() ||
        sim::RegionCount() || sim::ContextCount() || sim::SyncObjectCount() || sim::PendingWorkCount())
        __builtin_trap();
    if (plat::OpenDeviceContextCount()) __builtin_trap();
    sim::Reset();
    plat::ResetMachine();
}

// Polls the event a bounded number of times: the simulated GPU may finish the work at the flush or
// on a thread of its own, and the input is torn down either way.
inline KIVResultCode BoundedWait(KIVContextHandle ctx, KIVEventHandle event) {
    KIVResultCode r = KIV_RESULT_STILL_PENDING;
    for (int i = 0; i < 2000 && r == KIV_RESULT_STILL_PENDING; ++i) {
        r = kivCtxIsEventDone(ctx, event);
        if (i >= 100) sched_yield();
    }
    return Traced("kivCtxIsEventDone (bounded wait)", r);
}

// Element formats 0 to 22, and a few past the end.
inline KIVFormat Format(uint8_t b) { return b % 26; }

// A resource for a symbol of the given note type, kept small: 2D targets of at most 64 x 64,
// 1D buffers of at most 4096 elements. `choice` picks the format and shape; 0 when refused.
inline KIVResourceHandle ResourceFor(KIVDeviceHandle device, uint32_t noteType, uint32_t bytes, uint8_t choice) {
    KIVResourceHandle r = 0;
    KIVDeviceHandle d = device;
    const bool odd = choice & 0x80;  // the unusual form: another format or placement
    const KIVFormat format = odd ? Format(choice) : 11;
    switch (noteType) {
    case NOTE_INPUTS:
    case NOTE_OUTPUTS:
        if (odd && (choice & 0x40)) FUZZ_CALL(kivResAllocLocal1D(&r, device, 64, format, 0));
        else FUZZ_CALL(kivResAllocLocal2D(&r, device, 64, 64, odd ? format : 13, 0));
        break;
    case NOTE_CONST_BUFFERS: {
        uint32_t elements = (bytes + 15) / 16;
        if (elements == 0 || elements > 4096) elements = 256;
        FUZZ_CALL(kivResAllocRemote1D(&r, &d, 1, elements, odd ? format : 13, 0));
        break;
    }
    default:
        if (odd && (choice & 0x40)) FUZZ_CALL(kivResAllocRemote1D(&r, &d, 1, 4096, format, 0));
        else FUZZ_CALL(kivResAllocLocal1D(&r, device, 4096, odd ? format : 13, 0));
        break;
    }
    return r;
}

// A symbol an image names, with what its list says of it.
struct Symbol {
    std::string name;
    uint32_t noteType;
    uint32_t bytes;  // constant buffers: the size the image gives
};

// The symbols of every encoding of the image (an encoding the device cannot load may still share
// names with the one it loads); none when the image does not parse.
inline std::vector<Symbol> ImageSymbols(const void* image, uint32_t size) {
    std::vector<Symbol> out;
    ImageEncodingList* list = rtImageNewList();
    if (!list) return out;
    if (rtImageParse(list, image, size)) {
        for (uint32_t i = 0; i < list->Count() && out.size() < 64; ++i) {
            const ImageEncoding& e = *list->At(i);
            for (uint32_t k = 0; k < e.symbolCount && out.size() < 64; ++k) {
                Symbol s{e.symbols[k].name, e.symbols[k].noteType, 0};
                if (s.noteType == NOTE_CONST_BUFFERS)
                    for (uint32_t c = 0; c < e.constBuffers.count; ++c)
                        if (e.constBuffers.At(c, 0) == e.symbols[k].value) s.bytes = e.constBuffers.At(c, 1);
                bool seen = false;
                for (const Symbol& o : out) seen = seen || o.name == s.name;
                if (!seen) out.push_back(s);
            }
        }
    }
    rtImageDestroy(list);
    return out;
}

// How an image is run: the pixel domain and grid, the compute grid, and the choice of resources.
struct RunShape {
    uint8_t form;        // bit 0 run over a rectangle, bit 1 grid, bit 2 grid array, bit 3 leave bound
                         // memory and the module for kivShutdown, bit 4 unbind before teardown
    uint8_t width, height, x, y;
    uint8_t groups;      // compute grid: 1 to 16 groups
    uint8_t tiles;       // pixel grid: up to 4 x 4 tiles of 1 to 16 x 16
    uint8_t resources;   // per symbol, a byte of choice is derived from this
};

inline RunShape ReadShape(Reader& in) {
    RunShape s{};
    s.form = in.Byte();
    s.width = in.Byte();
    s.height = in.Byte();
    s.x = in.Byte();
    s.y = in.Byte();
    s.groups = in.Byte();
    s.tiles = in.Byte();
    s.resources = in.Byte();
    return s;
}

// Runs the function of `module` as `shape` says: domains of at most 64 x 64 at offsets below 64,
// grids of at most 16 groups or 4 x 4 tiles; each event is flushed and waited for.
inline void RunShaped(KIVContextHandle ctx, KIVModuleHandle module, KIVFuncHandle func, const RunShape& shape) {
    KIVFunctionInfo info{};
    const bool haveInfo = FUZZ_CALL(kivModuleGetFuncInfo(&info, ctx, module, func)) == KIV_RESULT_NO_ERROR;
    std::vector<KIVEventHandle> events;
    KIVEventHandle event = 0;
    if (shape.form & 1 || !(shape.form & 6)) {
        const KIVRect domain = {shape.x % 64u, shape.y % 64u, shape.width % 65u, shape.height % 65u};
        if (FUZZ_CALL(kivCtxRunProgram(&event, ctx, func, &domain)) == KIV_RESULT_NO_ERROR) events.push_back(event);
    }
    KIVGridRun grids[3];
    for (uint32_t k = 0; k < 3; ++k) {
        KIVGridRun& g = grids[k];
        g.function = func;
        g.flags = 0;
        if (haveInfo && info.numThreadPerGroup && info.numThreadPerGroup <= 1024 && !(shape.tiles & 0x80)) {
            g.gridBlock = {info.numThreadPerGroup, 1, 1};
            g.gridSize = {1u + (shape.groups + k) % 16u, 1, 1};
        } else {
            g.gridBlock = {1u + shape.tiles % 16u, 1u + (shape.tiles >> 4 & 7) % 16u, 1};
            g.gridSize = {(shape.groups & 3) + 0u, (shape.groups >> 2 & 3) + 0u, 1};
        }
    }
    if (shape.form & 2 && FUZZ_CALL(kivCtxRunProgramGrid(&event, ctx, &grids[0])) == KIV_RESULT_NO_ERROR) events.push_back(event);
    if (shape.form & 4) {
        const KIVGridRunArray array{grids, 1u + shape.groups % 3u};
        if (FUZZ_CALL(kivCtxRunProgramGridArray(&event, ctx, &array)) == KIV_RESULT_NO_ERROR) events.push_back(event);
    }
    FUZZ_CALL(kivCtxFlush(ctx));
    for (KIVEventHandle e : events) BoundedWait(ctx, e);
}

// kivImageRead of the bytes, a module loaded from it on `ctx`, every symbol of the image looked up
// and bound to a resource of its own, the entry "main" run as `shape` says, and what was made
// released again (or left to kivShutdown when the shape says so).
inline void LoadBindRun(KIVDeviceHandle device, KIVContextHandle ctx, const uint8_t* bytes, uint32_t size,
                        const RunShape& shape) {
    KIVImageHandle image = nullptr;
    if (FUZZ_CALL(kivImageRead(&image, bytes, size)) != KIV_RESULT_NO_ERROR) return;
    KIVModuleHandle module = 0;
    const KIVResultCode loaded = FUZZ_CALL(kivModuleLoad(&module, ctx, image));
    kivImageFree(image);
    // The runtime keeps the image's own bytes, which its headers size.
    uint32_t imageSize = 0;
    std::vector<Symbol> symbols;
    if (rtImageSize(bytes, size, &imageSize) && imageSize <= size) symbols = ImageSymbols(bytes, imageSize);
    if (loaded != KIV_RESULT_NO_ERROR) return;

    std::vector<KIVResourceHandle> resources;
    std::vector<KIVMemHandle> mems;
    std::vector<KIVNameHandle> names;
    uint8_t choice = shape.resources;
    for (const Symbol& s : symbols) {
        KIVNameHandle name = 0;
        if (FUZZ_CALL(kivModuleGetName(&name, ctx, module, s.name.c_str())) != KIV_RESULT_NO_ERROR) continue;
        names.push_back(name);
        const KIVResourceHandle r = ResourceFor(device, s.noteType, s.bytes, choice);
        choice = static_cast<uint8_t>(choice * 167u + 13u);
        if (!r) continue;
        resources.push_back(r);
        KIVMemHandle mem = 0;
        if (FUZZ_CALL(kivCtxGetMem(&mem, ctx, r)) != KIV_RESULT_NO_ERROR) continue;
        mems.push_back(mem);
        FUZZ_CALL(kivCtxSetMem(ctx, name, mem));
    }
    KIVFuncHandle func = 0;
    if (FUZZ_CALL(kivModuleGetEntry(&func, ctx, module, "main")) == KIV_RESULT_NO_ERROR) RunShaped(ctx, module, func, shape);
    if (shape.form & 8) return;
    if (shape.form & 16)
        for (KIVNameHandle n : names) kivCtxSetMem(ctx, n, 0);
    for (KIVMemHandle m : mems) kivCtxReleaseMem(ctx, m);
    kivModuleUnload(ctx, module);
    for (KIVResourceHandle r : resources) kivResFree(r);
}

// IL streams of the images on offer: a compute program of 64 threads a group that doubles element
// 0 of "g" read from cb0, an empty compute program, an empty pixel program, a vertex move.
inline const uint32_t kIlCompute[] = {0x00000000, 0x00030000, 0x000100d2, 0x00000040, 0x00000047, 0x00040000, 0x041f0000,
                               0x00000000, 0x00000047, 0x00040001, 0x041f0000, 0x00000001, 0x00000047, 0x00040002,
                               0x01260000, 0x00440000, 0x00000000, 0x00000040, 0x00040002, 0x00040002, 0x00040002,
                               0x00040002, 0x00000047, 0x01260000, 0x00440001, 0x00000000, 0x00040002, 0x00000028};
inline const uint32_t kIlComputeEmpty[] = {0x00000000, 0x00030000, 0x000100d2, 0x00000040, 0x00000028};
inline const uint32_t kIlPixelEmpty[] = {0x00000000, 0x00010000, 0x00000028};
inline const uint32_t kIlVertexMove[] = {0x00000000, 0x00000000, 0x00000047, 0x00040000, 0x00040001, 0x00000028};

struct ImageForm {
    uint32_t machine, kind;
    const uint32_t* il;  // null: the empty machine-code program
    uint32_t ilWords;
    bool symbols;        // g, cb0, a, o
};

inline const ImageForm kImageForms[] = {
    {MACHINE_IXAR_2A, PROGRAM_PIXEL, nullptr, 0, true},
    {MACHINE_IXAR_2A, PROGRAM_COMPUTE, nullptr, 0, true},
    {MACHINE_IXAR_2A, PROGRAM_VERTEX, nullptr, 0, false},
    {MACHINE_IL_2, PROGRAM_COMPUTE, kIlCompute, sizeof kIlCompute / 4, true},
    {MACHINE_IL_2, PROGRAM_COMPUTE, kIlComputeEmpty, sizeof kIlComputeEmpty / 4, false},
    {MACHINE_IL_2, PROGRAM_PIXEL, kIlPixelEmpty, sizeof kIlPixelEmpty / 4, true},
    {MACHINE_IL_2, PROGRAM_VERTEX, kIlVertexMove, sizeof kIlVertexMove / 4, false},
};
constexpr uint32_t kImageFormCount = sizeof kImageForms / sizeof kImageForms[0];

inline std::vector<uint8_t> BuildImage(const ImageForm& f) {
    static const uint32_t kLists[1] = {0};
    static const uint32_t kConstBuffers[2] = {0, 256};
    static const ImageSymbol kSymbols[4] = {
        {"g", 0, NOTE_GLOBAL_BUFFERS}, {"cb0", 0, NOTE_CONST_BUFFERS}, {"a", 0, NOTE_INPUTS}, {"o", 0, NOTE_OUTPUTS}};
    static const uint32_t kPixelInfo[8] = {0x80000000, 1, 0xA191, 0x100, 0xA08F, 0xF, 0xA1E8, 0x1};
    static const uint32_t kComputeInfo[8] = {0x80000003, 120, 0x80000004, 120, 0x80000006, 64, 0x8000000A, 7};
    const std::vector<uint8_t> code = EmptyProgramCode(64);
    ImageEncoding e{};
    if (f.symbols) {
        e.globalBuffers = ImageWords{1, kLists};
        e.constBuffers = ImagePairs{1, kConstBuffers};
        e.symbolCount = 2;
        if (f.kind == PROGRAM_PIXEL) {
            e.inputs = ImageWords{1, kLists};
            e.outputs = ImageWords{1, kLists};
            e.symbolCount = 4;
        }
        e.symbols = kSymbols;
    }
    if (f.il) {
        e.text = reinterpret_cast<const uint8_t*>(f.il);
        e.textSize = f.ilWords * 4;
    } else {
        e.text = code.data();
        e.textSize = static_cast<uint32_t>(code.size());
        if (f.kind == PROGRAM_PIXEL) e.programInfo = ImagePairs{4, kPixelInfo};
        if (f.kind == PROGRAM_COMPUTE) e.programInfo = ImagePairs{4, kComputeInfo};
    }
    std::vector<uint8_t> bytes;
    ImageEncodingList* list = rtImageNewList();
    uint32_t size = 0;
    void* block = nullptr;
    if (list && rtImageAddEncoding(list, f.machine, f.kind, e) == 1 && rtImageWrite(&size, &block, list) == 1)
        bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    rtImageDestroy(list);
    return bytes;
}

// The images on offer, in the order of kImageForms; built once.
inline const std::vector<std::vector<uint8_t>>& Images() {
    static const std::vector<std::vector<uint8_t>> images = [] {
        std::vector<std::vector<uint8_t>> all;
        for (const ImageForm& f : kImageForms) all.push_back(BuildImage(f));
        return all;
    }();
    return images;
}

// kivInit, device `ordinal` and a context on it; false when any step is refused.
inline bool OpenContext(KIVuint ordinal, KIVDeviceHandle* device, KIVContextHandle* ctx) {
    if (FUZZ_CALL(kivInit()) != KIV_RESULT_NO_ERROR) return false;
    return FUZZ_CALL(kivDeviceOpen(device, ordinal)) == KIV_RESULT_NO_ERROR && FUZZ_CALL(kivCtxCreate(ctx, *device)) == KIV_RESULT_NO_ERROR;
}

}  // namespace fuzzpath

#endif
