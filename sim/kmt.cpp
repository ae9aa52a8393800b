// Name -> entry point table of the simulated graphics kernel, and the libraries exporting it.
#include "sim/kmt.h"

#include <cstring>

#include "platform/module.h"
#include "sim/driver.h"

namespace sim {
namespace {

plat::NTSTATUS NotImplemented(void* /*args*/) { return plat::STATUS_NOT_IMPLEMENTED; }

struct EntryRow {
    const char* name;
    plat::KmtEntryPoint fn;
};

// Entry points the simulation carries out; every other name of the 51 answers NotImplemented.
// Add a row when an operation of the kernel-mode interface starts calling an entry point.
const EntryRow kImplemented[] = {
    {"D3DKMTOpenAdapterFromHdc", &OpenAdapterFromHdc},
    {"D3DKMTCloseAdapter", &CloseAdapter},
    {"D3DKMTQueryAdapterInfo", &QueryAdapterInfo},
    {"D3DKMTCreateDevice", &CreateDevice},
    {"D3DKMTDestroyDevice", &DestroyDevice},
    {"D3DKMTCreateAllocation", &CreateAllocation},
    {"D3DKMTDestroyAllocation", &DestroyAllocation},
    {"D3DKMTSetAllocationPriority", &SetAllocationPriority},
    {"D3DKMTLock", &Lock},
    {"D3DKMTUnlock", &Unlock},
    {"D3DKMTQueryResourceInfo", &QueryResourceInfo},
    {"D3DKMTOpenResource", &OpenResource},
    {"D3DKMTEscape", &Escape},
    {"D3DKMTCreateContext", &CreateContext},
    {"D3DKMTDestroyContext", &DestroyContext},
    {"D3DKMTCreateSynchronizationObject", &CreateSynchronizationObject},
    {"D3DKMTDestroySynchronizationObject", &DestroySynchronizationObject},
    {"D3DKMTWaitForSynchronizationObject", &WaitForSynchronizationObject},
    {"D3DKMTSignalSynchronizationObject", &SignalSynchronizationObject},
    {"D3DKMTRender", &Render},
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
    AutoRegister() { RegisterModules(); }
} autoRegister;

}  // namespace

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
    done = true;
    const plat::ModuleExport maker[] = {
        {plat::kMakerThunkLookup, reinterpret_cast<plat::FARPROC>(&GetD3DKMTProcAddress)},
    };
    plat::RegisterBuiltinModule(plat::kMakerThunkLibrary, maker, 1);
    plat::ModuleExport gdi[plat::KMT_ENTRY_COUNT];
    for (uint32_t i = 0; i < plat::KMT_ENTRY_COUNT; ++i)
        gdi[i] = {plat::kKmtEntryNames[i], AsProc(FindEntryPoint(plat::kKmtEntryNames[i]))};
    plat::RegisterBuiltinModule(plat::kGdiLibrary, gdi, plat::KMT_ENTRY_COUNT);
}

}  // namespace sim
