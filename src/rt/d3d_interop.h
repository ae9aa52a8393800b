// Direct3D interop back end: memory objects that alias a Direct3D 9 surface or a Direct3D 10
// texture through the allocation their sharing value opens, and Direct3D 9 textures over a resource's
// memory, made through a private command channel to the display driver (a locked 6 x 2 command
// surface carrying a header and a request, answered in a status word). The Direct3D objects are the
// caller's and are used only through their published interfaces.
#ifndef KIV_RT_D3D_INTEROP_H
#define KIV_RT_D3D_INTEROP_H

#include <cstdint>

#include "gsl/mem_object.h"
#include "platform/d3d_interfaces.h"
#include "rt/backend_resources.h"

// Surface format of a Direct3D 9 format, 0 for one the interop does not map.
gslSurfaceFormat rtGslFormatOfD3D9(plat::D3DFORMAT format);
// Direct3D 9 format of a surface format for texture creation, 0 for any other.
plat::D3DFORMAT rtD3D9FormatOf(gslSurfaceFormat format);
// The driver's pool kind of a memory domain (0 -> 3, 2 -> 2, 3 -> 1); false for any other domain.
bool rtPoolKindOf(uint32_t domain, uint32_t* kind);
// The alias of an existing allocation named by a sharing value (domain 11).
gsl::gsMemDesc rtAliasMemDesc(uint32_t sharingValue);
// The low 32 bits of where the GPU sees the object's memory: its allocation's address plus the
// record's base and byte offset.
uint32_t rtGpuAddressOf(const gsl::MemObject* memory);

// Stores the adapter's Direct3D 9 device; the command channel of an earlier, different device goes.
void rtAssociateD3D9Device(BackendAdapter* adapter, plat::IDirect3DDevice9* device);
// Releases the command surface and event query (another device associated, adapter close).
void rtReleaseD3D9Channel(BackendAdapter* adapter);

// Null without an associated device, for a surface whose description or format cannot be had, or
// when the alias cannot be made or would reach beyond the allocation it opens.
gsl::MemObject* rtMapD3D9Surface(BackendAdapter* adapter, plat::IDirect3DSurface9* surface, uint32_t sharingValue);
// Null for anything but a 2D texture, and as rtMapD3D9Surface.
gsl::MemObject* rtMapD3D10Resource(BackendAdapter* adapter, uint32_t sharingValue, plat::ID3D10Resource* resource);
// A new texture of `device` (the associated one) showing `memory`, or false with *texture null and
// every reference the attempt took released.
bool rtMapD3D9Texture(BackendAdapter* adapter, plat::IDirect3DTexture9** texture, plat::IDirect3DDevice9* device,
                      gsl::MemObject* memory);

// The channel's commands on the adapter's command surface; true when the driver answered 0 (and, for
// command 4, the blit and the wait that follow succeeded).
bool rtD3D9Command2(BackendAdapter* adapter, uint32_t width, uint32_t height, uint32_t poolKind,
                    plat::D3DFORMAT format);
bool rtD3D9Command4(BackendAdapter* adapter, plat::IDirect3DSurface9* surface, uint32_t allocation,
                    uint32_t address, uint32_t poolKind);
// A blit of `surface` into the command surface, inside a scene when one can be begun.
bool rtD3D9Blit(BackendAdapter* adapter, plat::IDirect3DSurface9* surface);
// Waits until the device has done what was sent so far.
bool rtD3D9Wait(BackendAdapter* adapter);

#endif
