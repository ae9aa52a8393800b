/*
 * Shares memory with Direct3D in both directions. Towards the runtime, a surface or texture
 * supplies only its layout, and the sharing value opens the allocation that an alias object then
 * covers. Towards Direct3D 9, a texture is created between two messages to the driver and then
 * pointed at the runtime's memory by a third. Those messages travel through a command surface that
 * belongs to the associated device, together with an event query used for waiting, so both are
 * dropped when another device is associated.
 */
#include "rt/d3d_interop.h"

#include <cstring>

#include "gsl/gs_ctx.h"
#include "kmd/os_allocation.h"
#include "platform/process.h"

using namespace plat;

namespace {

constexpr uint32_t kTypeSurface2D = 15;
constexpr uint32_t kDomainAlias = 11;
constexpr uint32_t kAliasTiling = 1;
constexpr gslSurfaceFormat kFourFloatFormat = 46;

constexpr uint32_t kCommandCreate = 2;
constexpr uint32_t kCommandBind = 4;
constexpr uint32_t kStatusPending = 1;
constexpr uint32_t kPoolKindRemote = 3;
constexpr uint32_t kFlagsRemote = 0xC0000000u;
constexpr uint32_t kFlagsOther = 0x80000000u;
constexpr DWORD kUsageTiled = 1;
constexpr DWORD kUsageLinear = 0x4001;
constexpr UINT kCommandSurfaceWidth = 6;
constexpr UINT kCommandSurfaceHeight = 2;

struct FormatPair {
    D3DFORMAT d3d;
    gslSurfaceFormat surface;
};
// The two tables are not inverses: A8R8G8B8 maps to 41, which maps back to A8B8G8R8, and 27 has no
// way back. Neither holds surface format 0, which leaves 0 free to mean no mapping.
constexpr FormatPair kFromD3D9[] = {
    {D3DFMT_A8R8G8B8, 41}, {D3DFMT_X8R8G8B8, 27}, {D3DFMT_R32F, 7}, {D3DFMT_G32R32F, 67}, {D3DFMT_A32B32G32R32F, 46},
};
// Texture creation shows 41 as A8B8G8R8: the runtime's four bytes are in that order.
constexpr FormatPair kToD3D9[] = {
    {D3DFMT_R32F, 7}, {D3DFMT_A8B8G8R8, 41}, {D3DFMT_A32B32G32R32F, 46}, {D3DFMT_G32R32F, 67},
};

// The channel's records: every field a u32, pointers as addresses in this process.
struct CommandHeader {
    uint32_t command;
    uint32_t status;   // address of the status word
    uint32_t request;  // address of the request
    uint32_t requestBytes;
    uint32_t zero[2];
};
// The driver reads these records by position, so a field added, dropped or resized would shift
// what follows it.
static_assert(sizeof(CommandHeader) == 24, "the command header is 24 bytes");

struct CreateRequest {
    uint32_t size;
    uint32_t zero0;
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint32_t processId;
    uint32_t poolKind;
    uint32_t flags;
    uint32_t zero[8];
};
static_assert(sizeof(CreateRequest) == 64, "the request of command 2 is 64 bytes");

struct BindRequest {
    uint32_t size;
    uint32_t zero0;
    uint32_t allocation;
    uint32_t zero1;
    uint32_t poolKind;
    uint32_t address;
    uint32_t zero[11];
};
static_assert(sizeof(BindRequest) == 68, "the request of command 4 is 68 bytes");

uint32_t Address(const volatile void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

template <typename T>
void Release(T** object) {
    // Nulling the pointer makes a repeated release harmless and lets OpenChannel see that the
    // object has to be made again.
    if (*object) (*object)->Release();
    *object = nullptr;
}

// Writes the header into the locked command surface and lets the driver answer it at the unlock.
bool Send(BackendAdapter* a, uint32_t command, const void* request, uint32_t bytes) {
    IDirect3DSurface9* surface = a->d3d9CommandSurface;
    if (!surface) return false;
    D3DLOCKED_RECT locked{};
    if (FAILED(surface->LockRect(&locked, nullptr, 0))) return false;
    // The lock succeeded even though it gave no address, so it still has to be undone.
    if (!locked.pBits) {
        surface->UnlockRect();
        return false;
    }
    // Volatile because the driver writes it through the address in the header, which the compiler
    // cannot see. It starts as pending, so a driver that never answers reads as a failure. The
    // status and the request live on the callers' stacks, so the exchange must be over when
    // UnlockRect returns.
    volatile uint32_t status = kStatusPending;
    const CommandHeader header{command, Address(&status), Address(request), bytes, {0, 0}};
    std::memcpy(locked.pBits, &header, sizeof header);
    if (FAILED(surface->UnlockRect())) return false;
    return status == 0;
}

// The command surface and event query of the associated device; false while either cannot be made.
bool OpenChannel(BackendAdapter* a) {
    // Each half is made only if it is absent, so a call after a partial failure keeps what exists
    // and retries the rest.
    if (a->d3d9CommandSurface && a->d3d9EventQuery) return true;
    IDirect3DDevice9* device = a->d3d9Device;
    if (!a->d3d9CommandSurface &&
        FAILED(device->CreateRenderTarget(kCommandSurfaceWidth, kCommandSurfaceHeight, D3DFMT_A8R8G8B8,
                                          D3DMULTISAMPLE_NONE, 0, TRUE, &a->d3d9CommandSurface, nullptr)))
        a->d3d9CommandSurface = nullptr;
    if (!a->d3d9EventQuery && FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &a->d3d9EventQuery)))
        a->d3d9EventQuery = nullptr;
    return a->d3d9CommandSurface && a->d3d9EventQuery;
}

// An alias memory object over the allocation the sharing value opens. An alias whose layout needs
// more than that allocation holds would let copies and views run past its end, so it is refused.
gsl::MemObject* MakeAlias(BackendAdapter* a, uint32_t sharingValue, gslSurfaceFormat format, uint32_t width,
                          uint32_t height) {
    if (!a || !a->internalCtx) return nullptr;
    gsCtx* ctx = a->internalCtx;
    gsl::MemObject* m = gsl::MemObject::Create(rtAliasMemDesc(sharingValue), ctx, format, width, height);
    if (!m) return nullptr;
    const OsTrackerNode* node = m->GetAllocation();
    // The size is known only once the object has been laid out, so a refusal here has to destroy
    // an object that already exists.
    if (!node || !node->allocation || m->size > node->allocation->size) {
        ctx->DestroyMemObject(m);
        return nullptr;
    }
    return m;
}

}  // namespace

gslSurfaceFormat rtGslFormatOfD3D9(D3DFORMAT format) {
    for (const FormatPair& p : kFromD3D9)
        if (p.d3d == format) return p.surface;
    return 0;
}

D3DFORMAT rtD3D9FormatOf(gslSurfaceFormat format) {
    for (const FormatPair& p : kToD3D9)
        if (p.surface == format) return p.d3d;
    return D3DFMT_UNKNOWN;
}

bool rtPoolKindOf(uint32_t domain, uint32_t* kind) {
    switch (domain) {
    case 0: *kind = 3; return true;
    case 2: *kind = 2; return true;
    case 3: *kind = 1; return true;
    default: return false;
    }
}

gsl::gsMemDesc rtAliasMemDesc(uint32_t sharingValue) {
    gsl::gsMemDesc d = rtInitMemDesc(kTypeSurface2D, kDomainAlias, kAliasTiling);
    // The field carries the sharing value here, not a CPU address.
    d.userPointer = sharingValue;
    return d;
}

uint32_t rtGpuAddressOf(const gsl::MemObject* memory) {
    const OsTrackerNode* node = memory->GetAllocation();
    const uint64_t allocation = node ? node->gpuAddress : 0;
    // The sum is formed in 64 bits and then cut. An allocation at 0x10000000 with base 0x1000 and
    // offset 0x40 gives 0x10001040.
    return static_cast<uint32_t>(allocation + memory->surface.memory.base + memory->surface.memory.offset);
}

void rtReleaseD3D9Channel(BackendAdapter* a) {
    Release(&a->d3d9CommandSurface);
    Release(&a->d3d9EventQuery);
}

void rtAssociateD3D9Device(BackendAdapter* a, IDirect3DDevice9* device) {
    // The command surface and query were created by the earlier device and cannot serve another.
    // Associating the same device again keeps them.
    if (device != a->d3d9Device) rtReleaseD3D9Channel(a);
    // No reference is taken, so the caller must keep the device alive while it is associated.
    a->d3d9Device = device;
}

gsl::MemObject* rtMapD3D9Surface(BackendAdapter* a, IDirect3DSurface9* surface, uint32_t sharingValue) {
    if (!a || !a->d3d9Device || !surface) return nullptr;
    D3DSURFACE_DESC desc{};
    if (FAILED(surface->GetDesc(&desc))) return nullptr;
    const gslSurfaceFormat format = rtGslFormatOfD3D9(desc.Format);
    // Without a surface format the alias could not be laid out.
    if (format == 0) return nullptr;
    return MakeAlias(a, sharingValue, format, desc.Width, desc.Height);
}

gsl::MemObject* rtMapD3D10Resource(BackendAdapter* a, uint32_t sharingValue, ID3D10Resource* resource) {
    if (!resource) return nullptr;
    D3D10_RESOURCE_DIMENSION dimension = D3D10_RESOURCE_DIMENSION_UNKNOWN;
    resource->GetType(&dimension);
    // Only a 2D texture has a width and a height to lay the alias out with.
    if (dimension != D3D10_RESOURCE_DIMENSION_TEXTURE2D) return nullptr;
    D3D10_TEXTURE2D_DESC desc{};
    // The dimension test above is what makes this downcast valid.
    static_cast<ID3D10Texture2D*>(resource)->GetDesc(&desc);
    return MakeAlias(a, sharingValue, kFourFloatFormat, desc.Width, desc.Height);
}

// Sent twice for each texture: first with the real size and format to announce a creation, then
// with all zeros to end it.
bool rtD3D9Command2(BackendAdapter* a, uint32_t width, uint32_t height, uint32_t poolKind, D3DFORMAT format) {
    CreateRequest r{};
    r.size = sizeof r;
    r.width = width;
    r.height = height;
    r.format = format;
    r.processId = GetCurrentProcessId();
    r.poolKind = poolKind;
    // Pool kind 3 comes from domain 0. The closing call passes kind 0 and so takes the other
    // flags.
    r.flags = poolKind == kPoolKindRemote ? kFlagsRemote : kFlagsOther;
    return Send(a, kCommandCreate, &r, sizeof r);
}

bool rtD3D9Command4(BackendAdapter* a, IDirect3DSurface9* surface, uint32_t allocation, uint32_t address,
                    uint32_t poolKind) {
    BindRequest r{};
    r.size = sizeof r;
    r.allocation = allocation;
    r.poolKind = poolKind;
    r.address = address;
    // If the driver refused the request there is nothing to carry through, so the blit and the
    // wait are skipped.
    if (!Send(a, kCommandBind, &r, sizeof r)) return false;
    const bool blitted = rtD3D9Blit(a, surface);
    // Run as its own statement so that a failed blit does not skip the wait through a
    // short-circuit.
    const bool waited = rtD3D9Wait(a);
    return blitted && waited;
}

bool rtD3D9Blit(BackendAdapter* a, IDirect3DSurface9* surface) {
    IDirect3DDevice9* device = a->d3d9Device;
    const RECT whole = {0, 0, static_cast<LONG>(kCommandSurfaceWidth), static_cast<LONG>(kCommandSurfaceHeight)};
    // BeginScene fails when the application already has a scene open. The blit then runs inside
    // that scene, which is left open for its owner.
    const HRESULT begun = device->BeginScene();
    const HRESULT blit = device->StretchRect(surface, nullptr, a->d3d9CommandSurface, &whole, D3DTEXF_NONE);
    // A failed blit fails however the scene ended: the driver never saw the surface to point it.
    if (SUCCEEDED(begun)) {
        const HRESULT ended = device->EndScene();
        return SUCCEEDED(blit) && SUCCEEDED(ended);
    }
    return SUCCEEDED(blit);
}

bool rtD3D9Wait(BackendAdapter* a) {
    IDirect3DQuery9* query = a->d3d9EventQuery;
    if (FAILED(query->Issue(D3DISSUE_END))) return false;
    BOOL done = FALSE;
    HRESULT hr = S_FALSE;
    // S_FALSE means the event is still outstanding. The flush flag pushes queued commands to the
    // device, without which the event might never be reached. An error code such as a lost device
    // also leaves the loop and is reported as a failure.
    while ((hr = query->GetData(&done, sizeof done, D3DGETDATA_FLUSH)) == S_FALSE) {
    }
    return SUCCEEDED(hr);
}

// The order is fixed: announce the creation, create the texture, end the announcement, then bind
// level 0 to the memory. The caller's pointer is set only after the last step, and each earlier
// exit releases what was taken.
bool rtMapD3D9Texture(BackendAdapter* a, IDirect3DTexture9** texture, IDirect3DDevice9* device,
                      gsl::MemObject* memory) {
    *texture = nullptr;
    // The device must be the associated one because the command surface belongs to it, and a blit
    // cannot cross devices.
    if (!a || !device || device != a->d3d9Device || !memory) return false;
    uint32_t poolKind = 0;
    const OsTrackerNode* node = memory->GetAllocation();
    // Checked before anything is sent, so memory that cannot be shared leaves no creation pending
    // in the driver.
    if (!rtPoolKindOf(memory->desc.domain, &poolKind) || !node || !node->allocation) return false;
    if (!OpenChannel(a)) return false;
    const D3DFORMAT format = rtD3D9FormatOf(memory->surface.format);
    const uint32_t width = memory->surface.width, height = memory->surface.height;
    if (!rtD3D9Command2(a, width, height, poolKind, format)) return false;

    IDirect3DTexture9* t = nullptr;
    const DWORD usage = memory->desc.tiling != 0 ? kUsageTiled : kUsageLinear;
    // A failure is only noted here; returning now would leave the announced creation open.
    if (FAILED(device->CreateTexture(width, height, 1, usage, format, D3DPOOL_DEFAULT, &t, nullptr))) t = nullptr;
    // The pending creation ends whatever became of the texture.
    const bool ended = rtD3D9Command2(a, 0, 0, 0, 0);
    if (!ended || !t) {
        Release(&t);
        return false;
    }
    IDirect3DSurface9* level0 = nullptr;
    if (FAILED(t->GetSurfaceLevel(0, &level0)) || !level0) {
        Release(&t);
        return false;
    }
    // The allocation is named by its handle, while the address also includes the object's own
    // offset within it.
    const bool bound = rtD3D9Command4(a, level0, node->allocation->handle, rtGpuAddressOf(memory), poolKind);
    // The level's reference keeps the texture alive; the caller's release of the texture must end it.
    Release(&level0);
    if (!bound) {
        Release(&t);
        return false;
    }
    *texture = t;
    return true;
}
