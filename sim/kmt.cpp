// Name -> entry point table of the simulated graphics kernel, and the libraries exporting it.
#include "sim/kmt.h"

#include <cstring>
#include <new>

#include "platform/module.h"
#include "sim/driver.h"

namespace sim {
namespace {

plat::NTSTATUS NotImplemented(void* /*args*/) { return plat::STATUS_NOT_IMPLEMENTED; }

thread_local uint32_t kernelDepth = 0;
thread_local bool kernelThread = false;

// Every entry point handed out runs inside the kernel's mark. The kernel running out of memory in
// the middle of a call answers STATUS_NO_MEMORY, as a driver's entry point does; the entry points
// commit their records only once nothing more can fail, so such a call changes nothing.
template <plat::NTSTATUS (*F)(void*)>
plat::NTSTATUS InKernel(void* args) {
    ++kernelDepth;
    plat::NTSTATUS status;
    try {
        status = F(args);
    } catch (const std::bad_alloc&) {
        status = plat::STATUS_NO_MEMORY;
    }
    --kernelDepth;
    return status;
}

struct EntryRow {
    const char* name;
    plat::KmtEntryPoint fn;
};

// Entry points the simulation carries out; every other name of the 51 answers NotImplemented.
// Add a row when an operation of the kernel-mode interface starts calling an entry point.
const EntryRow kImplemented[] = {
    {"D3DKMTOpenAdapterFromHdc", &InKernel<&OpenAdapterFromHdc>},
    {"D3DKMTCloseAdapter", &InKernel<&CloseAdapter>},
    {"D3DKMTQueryAdapterInfo", &InKernel<&QueryAdapterInfo>},
    {"D3DKMTCreateDevice", &InKernel<&CreateDevice>},
    {"D3DKMTDestroyDevice", &InKernel<&DestroyDevice>},
    {"D3DKMTCreateAllocation", &InKernel<&CreateAllocation>},
    {"D3DKMTDestroyAllocation", &InKernel<&DestroyAllocation>},
    {"D3DKMTSetAllocationPriority", &InKernel<&SetAllocationPriority>},
    {"D3DKMTLock", &InKernel<&Lock>},
    {"D3DKMTUnlock", &InKernel<&Unlock>},
    {"D3DKMTQueryResourceInfo", &InKernel<&QueryResourceInfo>},
    {"D3DKMTOpenResource", &InKernel<&OpenResource>},
    {"D3DKMTEscape", &InKernel<&Escape>},
    {"D3DKMTCreateContext", &InKernel<&CreateContext>},
    {"D3DKMTDestroyContext", &InKernel<&DestroyContext>},
    {"D3DKMTCreateSynchronizationObject", &InKernel<&CreateSynchronizationObject>},
    {"D3DKMTDestroySynchronizationObject", &InKernel<&DestroySynchronizationObject>},
    {"D3DKMTWaitForSynchronizationObject", &InKernel<&WaitForSynchronizationObject>},
    {"D3DKMTSignalSynchronizationObject", &InKernel<&SignalSynchronizationObject>},
    {"D3DKMTRender", &InKernel<&Render>},
    {"D3DKMTGetDeviceState", &InKernel<&GetDeviceState>},
};

const EntryRow* FindImplemented(const char* name) {
    for (const EntryRow& r : kImplemented)
        if (r.name && std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

bool IsEntryName(const char* name) {
    for (const char* n : plat::kKmtEntryNames)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

plat::FARPROC AsProc(plat::KmtEntryPoint fn) { return reinterpret_cast<plat::FARPROC>(fn); }

struct AutoRegister {
    // At the library's load: short of memory, the libraries stay unregistered and cannot be
    // loaded (the runtime then finds no kernel interface), rather than the load failing.
    AutoRegister() {
        try {
            RegisterModules();
        } catch (const std::bad_alloc&) {
        }
    }
} autoRegister;

}  // namespace

uint32_t KernelDepth() { return kernelDepth; }

void MarkKernelThread() {
    ++kernelDepth;
    kernelThread = true;
}

bool IsKernelThread() { return kernelThread; }

plat::KmtEntryPoint FindEntryPoint(const char* name) {
    if (!name || !IsEntryName(name)) return nullptr;
    const EntryRow* r = FindImplemented(name);
    return r ? r->fn : &NotImplemented;
}

bool IsImplemented(const char* name) { return name && FindImplemented(name) != nullptr; }

plat::FARPROC GetD3DKMTProcAddress(plat::HMODULE /*library*/, const char* name) {
    return AsProc(FindEntryPoint(name));
}

void RegisterModules() {
    static bool done = false;
    if (done) return;
    const plat::ModuleExport maker[] = {
        {plat::kMakerThunkLookup, reinterpret_cast<plat::FARPROC>(&GetD3DKMTProcAddress)},
    };
    plat::RegisterBuiltinModule(plat::kMakerThunkLibrary, maker, 1);
    plat::ModuleExport gdi[plat::KMT_ENTRY_COUNT];
    for (uint32_t i = 0; i < plat::KMT_ENTRY_COUNT; ++i)
        gdi[i] = {plat::kKmtEntryNames[i], AsProc(FindEntryPoint(plat::kKmtEntryNames[i]))};
    plat::RegisterBuiltinModule(plat::kGdiLibrary, gdi, plat::KMT_ENTRY_COUNT);
    done = true;
}

}  // namespace sim
