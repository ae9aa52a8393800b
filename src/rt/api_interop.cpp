// The Direct3D 9 and Direct3D 10 interop extension functions and the resource operations behind
// them. Like every extension function they neither test the initialised flag nor touch the last
// error; while the runtime is not initialised no handle names anything, so handles answer 6.
#include "rt/api_ext.h"
#include "rt/api_state.h"
#include "rt/d3d_interop.h"

namespace {

struct AliasArgs {
    void* object;  // the Direct3D 9 surface or Direct3D 10 resource
    uint32_t sharingValue;
};

uint32_t MapSurface(KIVResourceObject* r, void* user) {
    const auto* a = static_cast<const AliasArgs*>(user);
    return r->MapD3D9Surface(static_cast<plat::IDirect3DSurface9*>(a->object), a->sharingValue);
}

uint32_t MapResource(KIVResourceObject* r, void* user) {
    const auto* a = static_cast<const AliasArgs*>(user);
    return r->MapD3D10Resource(static_cast<plat::ID3D10Resource*>(a->object), a->sharingValue);
}

}  // namespace

KIVResultCode KIVAPI_CALL kivD3D9Associate(KIVDeviceHandle device, void* d3d9Device) {
    KIVDeviceObject* d = rtLookupDevice(device);
    if (!d) return KIV_RESULT_INVALID_HANDLE;
    d->SetD3D9Device(d3d9Device);
    return KIV_RESULT_NO_ERROR;
}

KIVResultCode KIVAPI_CALL kivD3D9MapTexture(plat::IDirect3DTexture9** texture, plat::IDirect3DDevice9* d3d9Device,
                                            KIVResourceHandle res) {
    if (!texture) return KIV_RESULT_BAD_PARAMETER;
    *texture = nullptr;
    if (!d3d9Device) return KIV_RESULT_BAD_PARAMETER;
    KIVResourceObject* r = rtLookupResource(res);
    if (!r) return KIV_RESULT_INVALID_HANDLE;
    if (r->MapD3D9Texture(texture, d3d9Device) != 0) {
        *texture = nullptr;
        return KIV_RESULT_OPERATIONAL_ERROR;
    }
    return KIV_RESULT_NO_ERROR;
}

KIVResultCode KIVAPI_CALL kivD3D9MapSurface(KIVResourceHandle* res, KIVDeviceHandle device,
                                            plat::IDirect3DSurface9* surface, KIVuint sharingValue) {
    if (!res) return KIV_RESULT_BAD_PARAMETER;
    *res = 0;
    if (!surface || device == 0 || sharingValue == 0) return KIV_RESULT_BAD_PARAMETER;
    KIVDeviceObject* d = rtLookupDevice(device);
    if (!d) return KIV_RESULT_INVALID_HANDLE;
    AliasArgs args{surface, sharingValue};
    return rtEnterNewResource(res, d, MapSurface, &args);
}

KIVResultCode KIVAPI_CALL kivD3D9UnmapTexture(void* texture) {
    return texture ? KIV_RESULT_OPERATIONAL_ERROR : KIV_RESULT_BAD_PARAMETER;
}

KIVResultCode KIVAPI_CALL kivD3D10MapAssociate(KIVDeviceHandle device, void* d3d10Device) {
    KIVDeviceObject* d = rtLookupDevice(device);
    if (!d) return KIV_RESULT_INVALID_HANDLE;
    d->d3d10Device = d3d10Device;
    return KIV_RESULT_NO_ERROR;
}

KIVResultCode KIVAPI_CALL kivD3D10MapResource(KIVResourceHandle* res, KIVDeviceHandle device,
                                              plat::ID3D10Resource* resource, KIVuint sharingValue) {
    if (!res) return KIV_RESULT_BAD_PARAMETER;
    // Written before every refusal: a stale handle left there could name another resource.
    *res = 0;
    if (!resource || device == 0 || sharingValue == 0) return KIV_RESULT_BAD_PARAMETER;
    KIVDeviceObject* d = rtLookupDevice(device);
    if (!d || !d->d3d10Device) return KIV_RESULT_INVALID_HANDLE;
    AliasArgs args{resource, sharingValue};
    return rtEnterNewResource(res, d, MapResource, &args);
}

uint32_t KIVGPUResourceObject::MapD3D9Texture(plat::IDirect3DTexture9** texture, plat::IDirect3DDevice9* d3d9) {
    return rtMapD3D9Texture(device->adapter, texture, d3d9, memory) ? 0 : 1;
}

uint32_t KIVGPUResourceObject::MapD3D9Texture2(plat::IDirect3DTexture9** texture, plat::IDirect3DDevice9* d3d9) {
    return MapD3D9Texture(texture, d3d9);
}

// The resource keeps the values of a new object; views and maps take the format and size from the
// memory object.
uint32_t KIVGPUResourceObject::MapD3D9Surface(plat::IDirect3DSurface9* surface, uint32_t sharingValue) {
    return Keep(rtMapD3D9Surface(device->adapter, surface, sharingValue));
}

uint32_t KIVGPUResourceObject::MapD3D10Resource(plat::ID3D10Resource* resource, uint32_t sharingValue) {
    return Keep(rtMapD3D10Resource(device->adapter, sharingValue, resource));
}
