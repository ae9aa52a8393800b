/*
 * Creates contexts and resources for GPU and CPU devices and ties a GPU device to its back-end
 * adapter. Open has to succeed first, since the GPU device's other adapter calls answer 1 without
 * one.
 */
#include <new>

#include "rt/api_state.h"
#include "rt/d3d_interop.h"
#include "rt/objects.h"

namespace {

// Turns a failed table setup into the same null as a failed allocation, so callers never receive a
// half-built context.
template <typename T>
KIVContextObject* MakeContext() {
    T* c = new (std::nothrow) T();
    if (c && !c->TablesReady()) {
        delete c;
        return nullptr;
    }
    return c;
}

constexpr uint32_t kDummyBoundAsOutput = 1;

}  // namespace

KIVDeviceObject::~KIVDeviceObject() {
    // Dropping a context's memory handle writes to the resource behind it, so resources must
    // outlast contexts.
    contexts.Free();
    resources.Free();
}

uint32_t KIVGPUDeviceObject::Open() {
    if (adapterIndex >= kBackendAdapterSlots || !rtBackendAdapters[adapterIndex]) return 1;
    adapter = rtBackendAdapters[adapterIndex];
    dummyBindKind = kDummyBoundAsOutput;
    return 0;
}

KIVContextObject* KIVGPUDeviceObject::NewContext() { return MakeContext<KIVGPUContextObject>(); }

KIVResourceObject* KIVGPUDeviceObject::NewResource() { return new (std::nothrow) KIVGPUResourceObject(this); }

uint32_t KIVGPUDeviceObject::SetD3D9Device(void* d3d9) {
    if (!adapter) return 1;
    // The cast is unchecked: the caller must pass an IDirect3DDevice9 pointer.
    rtAssociateD3D9Device(adapter, static_cast<plat::IDirect3DDevice9*>(d3d9));
    return 0;
}

uint32_t KIVGPUDeviceObject::GetInfo(KIVDeviceInfo* info) {
    if (!adapter) return 1;
    rtFillDeviceInfo(adapter, info);
    return 0;
}

uint32_t KIVGPUDeviceObject::GetStatus(KIVDeviceStatusInfo* status) {
    return adapter && rtFillDeviceStatus(adapter, status) ? 0 : 1;
}

KIVContextObject* KIVCPUDeviceObject::NewContext() { return MakeContext<KIVCPUContextObject>(); }

KIVResourceObject* KIVCPUDeviceObject::NewResource() { return new (std::nothrow) KIVCPUResourceObject(this); }
