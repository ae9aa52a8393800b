// The graphics kernel's thunks (the D3DKMT entry points) as the platform publishes them: their
// names, in the order the kernel-mode interface keeps them, and the shape of an entry point. Each
// entry point takes the address of its argument record and returns a status (negative = failure).
// The argument records are added beside the operations that fill them.
#ifndef KIV_PLATFORM_D3DKMT_H
#define KIV_PLATFORM_D3DKMT_H

#include "platform/types.h"

namespace plat {

using KmtEntryPoint = NTSTATUS (*)(void* args);

// Export of the GPU maker's kernel-thunk library: (library handle, entry-point name) -> entry point.
using GetD3DKMTProcAddressFn = FARPROC (*)(HMODULE library, const char* name);

constexpr const char kMakerThunkLibrary[] = "yozgktxx.dll";
constexpr const char kMakerThunkLookup[] = "GetD3DKMTProcAddress";
constexpr const char kGdiLibrary[] = "gdi32.dll";

// X(Name) for every entry point "D3DKMT" Name, in table order (51 rows).
#define PLAT_D3DKMT_ENTRY_POINTS(X)                                                                   \
    X(CreateAllocation) X(QueryResourceInfo) X(OpenResource) X(DestroyAllocation)                   \
    X(SetAllocationPriority) X(QueryAllocationResidency) X(CreateDevice) X(DestroyDevice)           \
    X(CreateContext) X(DestroyContext) X(CreateSynchronizationObject) X(DestroySynchronizationObject) \
    X(WaitForSynchronizationObject) X(SignalSynchronizationObject) X(Lock) X(Unlock)                \
    X(GetDisplayModeList) X(SetDisplayMode) X(SetDisplayPrivateDriverFormat)                        \
    X(GetMultisampleMethodList) X(Present) X(Render) X(GetRuntimeData) X(QueryAdapterInfo)          \
    X(OpenAdapterFromHdc) X(OpenAdapterFromDeviceName) X(CloseAdapter) X(GetSharedPrimaryHandle)    \
    X(Escape) X(SetVidPnSourceOwner) X(GetPresentHistory) X(CreateOverlay) X(UpdateOverlay)         \
    X(FlipOverlay) X(DestroyOverlay) X(WaitForVerticalBlankEvent) X(SetGammaRamp) X(GetDeviceState) \
    X(CreateDCFromMemory) X(DestroyDCFromMemory) X(SetContextSchedulingPriority)                    \
    X(GetContextSchedulingPriority) X(SetProcessSchedulingPriorityClass)                            \
    X(GetProcessSchedulingPriorityClass) X(ReleaseProcessVidPnSourceOwners) X(GetScanLine)          \
    X(SetQueuedLimit) X(PollDisplayChildren) X(InvalidateActiveVidPn) X(CheckOcclusion)             \
    X(WaitForIdle)

enum KmtEntryIndex : uint32_t {
#define PLAT_KMT_INDEX(n) KMT_##n,
    PLAT_D3DKMT_ENTRY_POINTS(PLAT_KMT_INDEX)
#undef PLAT_KMT_INDEX
    KMT_ENTRY_COUNT
};
static_assert(KMT_ENTRY_COUNT == 51, "the kernel thunk table has 51 entry points");

// The exported names, indexed by KmtEntryIndex.
inline constexpr const char* kKmtEntryNames[KMT_ENTRY_COUNT] = {
#define PLAT_KMT_NAME(n) "D3DKMT" #n,
    PLAT_D3DKMT_ENTRY_POINTS(PLAT_KMT_NAME)
#undef PLAT_KMT_NAME
};

}  // namespace plat

#endif
