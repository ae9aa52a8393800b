// Extension functions of the C interface: not exported, reached through kivExtGetProc.
#ifndef KIV_RT_API_EXT_H
#define KIV_RT_API_EXT_H

#include <cstdint>

#include "kiv/kiv.h"
#include "rt/counters.h"

class KIVContextObject;
namespace plat {
class IDirect3DDevice9;
class IDirect3DSurface9;
class IDirect3DTexture9;
class ID3D10Resource;
}  // namespace plat

KIVResultCode KIVAPI_CALL kivCtxSetSamplerParameter(KIVContextHandle ctx, KIVuint sampler, KIVuint parameter,
                                                    const void* value);
KIVResultCode KIVAPI_CALL kivCtxRunProgramParams(KIVEventHandle* event, KIVContextHandle ctx, KIVFuncHandle func,
                                                 const KIVRect* domain, const void* parameters);
KIVResultCode KIVAPI_CALL kivCtxCreateCounter(KIVCounterHandle* counter, KIVContextHandle ctx, KIVuint type);
KIVResultCode KIVAPI_CALL kivCtxDestroyCounter(KIVContextHandle ctx, KIVCounterHandle counter);
KIVResultCode KIVAPI_CALL kivCtxBeginCounter(KIVContextHandle ctx, KIVCounterHandle counter);
KIVResultCode KIVAPI_CALL kivCtxEndCounter(KIVContextHandle ctx, KIVCounterHandle counter);
KIVResultCode KIVAPI_CALL kivCtxGetCounter(float* value, KIVContextHandle ctx, KIVCounterHandle counter);
KIVResultCode KIVAPI_CALL kivCtxCreatePrivateCounter(KIVCounterHandle* counter, KIVContextHandle ctx);
KIVResultCode KIVAPI_CALL kivCtxConfigPrivateCounter(KIVContextHandle ctx, KIVCounterHandle counter, KIVuint index,
                                                     KIVuint subIndex, KIVuint value);
KIVResultCode KIVAPI_CALL kivCtxGetPrivateCounter(void* result, KIVContextHandle ctx, KIVCounterHandle counter);
KIVResultCode KIVAPI_CALL kivConfig(const char* name, const char* value);
KIVResultCode KIVAPI_CALL kivClearConfig(void);
KIVResultCode KIVAPI_CALL kivResCreate2D(KIVResourceHandle* res, KIVDeviceHandle device, void* memory, KIVuint width,
                                         KIVuint height, KIVFormat format, KIVuint size, KIVuint flags);
KIVResultCode KIVAPI_CALL kivResCreate1D(KIVResourceHandle* res, KIVDeviceHandle device, void* memory, KIVuint width,
                                         KIVFormat format, KIVuint size, KIVuint flags);
// Direct3D interop. The Direct3D objects stay the caller's; a texture made by kivD3D9MapTexture is
// the caller's to release.
KIVResultCode KIVAPI_CALL kivD3D9Associate(KIVDeviceHandle device, void* d3d9Device);
KIVResultCode KIVAPI_CALL kivD3D9MapTexture(plat::IDirect3DTexture9** texture, plat::IDirect3DDevice9* d3d9Device,
                                            KIVResourceHandle res);
KIVResultCode KIVAPI_CALL kivD3D9MapSurface(KIVResourceHandle* res, KIVDeviceHandle device,
                                            plat::IDirect3DSurface9* surface, KIVuint sharingValue);
KIVResultCode KIVAPI_CALL kivD3D9UnmapTexture(void* texture);
KIVResultCode KIVAPI_CALL kivD3D10MapAssociate(KIVDeviceHandle device, void* d3d10Device);
KIVResultCode KIVAPI_CALL kivD3D10MapResource(KIVResourceHandle* res, KIVDeviceHandle device,
                                              plat::ID3D10Resource* resource, KIVuint sharingValue);

#endif
