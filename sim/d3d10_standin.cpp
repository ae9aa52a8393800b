// The stand-in Direct3D 10 device and resources, and the shared surfaces every stand-in lives in.
#include <new>
#include <vector>

#include "platform/driver_private.h"
#include "sim/d3d_standin.h"
#include "sim/d3d_surfaces.h"
#include "sim/driver.h"

namespace sim {

using namespace plat;

uint32_t gD3DLiveObjects = 0;

uint32_t D3DLiveObjects() { return gD3DLiveObjects; }

namespace {

// Rows are laid out in whole groups of 64 elements, as the runtime's linear layouts are.
constexpr uint32_t kPitchElements = 64;
// Linear: the format descriptor code whose layout byte selects no tiling.
constexpr uint32_t kLinearPixelCode = 1;

// One accepted format: `bytes` is the size of an element and feeds the row pitch, `d3d9` goes into
// the private record.
struct Dxgi {
    DXGI_FORMAT format;
    D3DFORMAT d3d9;  // what the private record reports
    uint32_t bytes;
};
constexpr Dxgi kDxgiFormats[] = {
    {DXGI_FORMAT_R32G32B32A32_FLOAT, D3DFMT_A32B32G32R32F, 16},
    {DXGI_FORMAT_R8G8B8A8_UNORM, D3DFMT_A8B8G8R8, 4},
    {41 /* R32_FLOAT */, D3DFMT_R32F, 4},
};

}  // namespace

D3DKMT_HANDLE NewSharedSurface(uint32_t width, uint32_t height, uint32_t d3dFormat, uint32_t bytesPerElement,
                               uint32_t* pitchBytes) {
    namespace ap = alloc_private;
    // Rounds the width up to whole groups before scaling to bytes: width 100 at 16 bytes gives
    // (100 + 63) / 64 = 2 groups, 128 elements, 2048 bytes. A width of 64 stays 64.
    const uint32_t pitch = (width + kPitchElements - 1) / kPitchElements * kPitchElements * bytesPerElement;
    // Zero-filled first, so every field not stored below reads as 0.
    std::vector<uint8_t> record(ap::kSize, 0);
    StoreU32(record.data(), ap::kRecordSize, ap::kSize);
    StoreU32(record.data(), ap::kBytes, pitch * height);
    StoreU32(record.data(), ap::kPixelFormat, kLinearPixelCode);
    StoreU32(record.data(), ap::kResourceType, 2);
    StoreU32(record.data(), ap::kD3dFormat, d3dFormat);
    StoreU32(record.data(), ap::kWidth, width);
    StoreU32(record.data(), ap::kHeight, height);
    StoreU32(record.data(), ap::kPitchBytes, pitch);
    StoreU32(record.data(), ap::kRows, height);
    StoreU32(record.data(), ap::kLevels, 1);
    *pitchBytes = pitch;
    // The size must match the one written at kBytes. Callers take a 0 handle as failure and own
    // any other.
    return CreateSharedSurface(record, pitch * height);
}

D3D10Device* D3D10Device::Create() { return new (std::nothrow) D3D10Device(); }
D3D10Device::D3D10Device() { ++gD3DLiveObjects; }
D3D10Device::~D3D10Device() { --gD3DLiveObjects; }

D3D10Texture2D* D3D10Texture2D::Create(UINT width, UINT height, DXGI_FORMAT format) {
    for (const Dxgi& f : kDxgiFormats) {
        // A zero width or height skips every row, so it ends in the same null as an unknown
        // format.
        if (f.format != format || width == 0 || height == 0) continue;
        uint32_t pitch = 0;
        const D3DKMT_HANDLE share = NewSharedSurface(width, height, f.d3d9, f.bytes, &pitch);
        if (!share) return nullptr;
        D3D10_TEXTURE2D_DESC desc{};
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = format;
        desc.SampleDesc = {1, 0};
        auto* t = new (std::nothrow) D3D10Texture2D(desc, share, pitch);
        // With no texture made, no destructor will ever give the share back, so it is released
        // here.
        if (!t) ReleaseSharedSurface(share);
        return t;
    }
    return nullptr;
}

D3D10Texture2D::D3D10Texture2D(const D3D10_TEXTURE2D_DESC& desc, D3DKMT_HANDLE share, uint32_t pitch)
    : desc_(desc), share_(share), pitch_(pitch) {
    ++gD3DLiveObjects;
}

D3D10Texture2D::~D3D10Texture2D() {
    // The object has owned the share since construction, so a handle from ShareHandle() must not
    // be used after the last Release.
    ReleaseSharedSurface(share_);
    --gD3DLiveObjects;
}

void D3D10Texture2D::GetType(D3D10_RESOURCE_DIMENSION* rType) { *rType = D3D10_RESOURCE_DIMENSION_TEXTURE2D; }
void D3D10Texture2D::GetDesc(D3D10_TEXTURE2D_DESC* pDesc) { *pDesc = desc_; }

uint8_t* D3D10Texture2D::Bits(uint32_t* pitch) const {
    *pitch = pitch_;
    return SharedSurfaceMemory(share_);
}

D3D10OtherResource* D3D10OtherResource::Create(D3D10_RESOURCE_DIMENSION dimension, uint32_t bytes) {
    // 2D textures are refused because D3D10Texture2D stands for them.
    if (dimension == D3D10_RESOURCE_DIMENSION_TEXTURE2D) return nullptr;
    uint32_t pitch = 0;
    // The bytes become one row of 1-byte elements, so the memory is rounded up: 100 bytes get a
    // row of 128.
    const D3DKMT_HANDLE share = NewSharedSurface(bytes, 1, D3DFMT_UNKNOWN, 1, &pitch);
    if (!share) return nullptr;
    auto* r = new (std::nothrow) D3D10OtherResource(dimension, share);
    if (!r) ReleaseSharedSurface(share);
    return r;
}

D3D10OtherResource::D3D10OtherResource(D3D10_RESOURCE_DIMENSION dimension, D3DKMT_HANDLE share)
    : dimension_(dimension), share_(share) {
    ++gD3DLiveObjects;
}

D3D10OtherResource::~D3D10OtherResource() {
    ReleaseSharedSurface(share_);
    --gD3DLiveObjects;
}

}  // namespace sim
