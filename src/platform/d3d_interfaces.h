// The Direct3D 9 and Direct3D 10 interfaces the interop back end calls on a caller's device and
// resources, with the published names and argument order but only the methods it uses. Every object
// is reference counted (AddRef and Release answer the new count; the last Release frees it) and
// answers signed results (negative = failure). The objects are the caller's; the runtime keeps only
// the references it takes and releases each of them.
#ifndef KIV_PLATFORM_D3D_INTERFACES_H
#define KIV_PLATFORM_D3D_INTERFACES_H

#include <cstdint>

#include "platform/display.h"  // RECT
#include "platform/types.h"

namespace plat {

using HRESULT = int32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using INT = int32_t;
using LONG = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;  // a query whose answer is not ready yet
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Direct3D 9 values the interop uses.
using D3DFORMAT = uint32_t;
constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;
constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;
constexpr D3DFORMAT D3DFMT_R5G6B5 = 23;
constexpr D3DFORMAT D3DFMT_A8B8G8R8 = 32;
constexpr D3DFORMAT D3DFMT_R32F = 114;
constexpr D3DFORMAT D3DFMT_G32R32F = 115;
constexpr D3DFORMAT D3DFMT_A32B32G32R32F = 116;

using D3DPOOL = uint32_t;
constexpr D3DPOOL D3DPOOL_DEFAULT = 0;
using D3DRESOURCETYPE = uint32_t;
constexpr D3DRESOURCETYPE D3DRTYPE_SURFACE = 1;
using D3DMULTISAMPLE_TYPE = uint32_t;
constexpr D3DMULTISAMPLE_TYPE D3DMULTISAMPLE_NONE = 0;
using D3DTEXTUREFILTERTYPE = uint32_t;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_NONE = 0;
using D3DQUERYTYPE = uint32_t;
constexpr D3DQUERYTYPE D3DQUERYTYPE_EVENT = 8;
constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1;
constexpr DWORD D3DISSUE_END = 0x1;
constexpr DWORD D3DGETDATA_FLUSH = 0x1;

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width;
    UINT Height;
};

struct D3DLOCKED_RECT {
    INT Pitch;  // bytes per row
    void* pBits;
};

class IUnknown {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class IDirect3DSurface9 : public IUnknown {
public:
    virtual HRESULT GetDesc(D3DSURFACE_DESC* pDesc) = 0;
    // pRect null: the whole surface.
    virtual HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) = 0;
    virtual HRESULT UnlockRect() = 0;
};

class IDirect3DTexture9 : public IUnknown {
public:
    // The level's surface with a reference the caller releases.
    virtual HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) = 0;
};

class IDirect3DQuery9 : public IUnknown {
public:
    virtual HRESULT Issue(DWORD dwIssueFlags) = 0;
    // S_OK with the answer, S_FALSE while it is not ready, negative on failure.
    virtual HRESULT GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) = 0;
};

class IDirect3DDevice9 : public IUnknown {
public:
    virtual HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) = 0;
    virtual HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                       DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                                       HANDLE* pSharedHandle) = 0;
    virtual HRESULT CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) = 0;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    // Null rectangles: the whole surface.
    virtual HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                                D3DTEXTUREFILTERTYPE Filter) = 0;
};

// Direct3D 10: the device is only associated, never called.
class ID3D10Device : public IUnknown {};

using D3D10_RESOURCE_DIMENSION = uint32_t;
constexpr D3D10_RESOURCE_DIMENSION D3D10_RESOURCE_DIMENSION_UNKNOWN = 0;
constexpr D3D10_RESOURCE_DIMENSION D3D10_RESOURCE_DIMENSION_BUFFER = 1;
constexpr D3D10_RESOURCE_DIMENSION D3D10_RESOURCE_DIMENSION_TEXTURE1D = 2;
constexpr D3D10_RESOURCE_DIMENSION D3D10_RESOURCE_DIMENSION_TEXTURE2D = 3;

using DXGI_FORMAT = uint32_t;
constexpr DXGI_FORMAT DXGI_FORMAT_R32G32B32A32_FLOAT = 2;
constexpr DXGI_FORMAT DXGI_FORMAT_R8G8B8A8_UNORM = 28;

struct DXGI_SAMPLE_DESC {
    UINT Count;
    UINT Quality;
};

struct D3D10_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    uint32_t Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

class ID3D10Resource : public IUnknown {
public:
    virtual void GetType(D3D10_RESOURCE_DIMENSION* rType) = 0;
};

// A resource whose GetType answers D3D10_RESOURCE_DIMENSION_TEXTURE2D is one of these.
class ID3D10Texture2D : public ID3D10Resource {
public:
    virtual void GetDesc(D3D10_TEXTURE2D_DESC* pDesc) = 0;
};

}  // namespace plat

#endif
