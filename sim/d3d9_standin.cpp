// The stand-in Direct3D 9 device, its surfaces, textures and event queries, and the driver's end of
// the command channel.
#include <cstring>
#include <new>

#include "platform/driver_private.h"
#include "sim/d3d_standin.h"
#include "sim/d3d_surfaces.h"
#include "sim/driver.h"

namespace sim {

using namespace plat;

namespace {

constexpr uint32_t kChannelWidth = 6;
constexpr uint32_t kChannelHeight = 2;
constexpr uint32_t kHeaderWords = 6;
constexpr uint32_t kCommandCreate = 2;
constexpr uint32_t kCommandBind = 4;
// Each command has one exact request size, which its first word must repeat: 64 bytes are 16
// words, 68 bytes are 17.
constexpr uint32_t kCreateRequestBytes = 64;
constexpr uint32_t kBindRequestBytes = 68;
constexpr uint32_t kStatusRefused = 1;

// The index counts 32-bit words, so word 3 is read at byte 12.
uint32_t Word(const uint8_t* p, uint32_t i) { return LoadU32(p, i * 4); }

// Addresses in the channel are 32 bits wide and zero-extended here, so whatever they point at must
// lie in the low 4 GB. Share handles pass through it too, as plain values that are not to be
// dereferenced.
template <typename T>
T* FromAddress(uint32_t address) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

}  // namespace

// This also decides which formats can be created: CreateTexture and CreateRenderTarget refuse any
// format that gives 0.
uint32_t D3D9FormatBytes(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_R5G6B5: return 2;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_R32F: return 4;
    case D3DFMT_G32R32F: return 8;
    case D3DFMT_A32B32G32R32F: return 16;
    default: return 0;
    }
}

// --- Surfaces ---------------------------------------------------------------------------------

D3D9Surface::D3D9Surface(D3D9Device* device, D3D9Texture* container, const D3DSURFACE_DESC& desc, bool channel)
    : device_(device), container_(container), desc_(desc), channel_(channel) {
    ++gD3DLiveObjects;
    // Only a standalone surface takes a device reference; a level relies on the one its texture
    // holds.
    if (!container_) device_->AddRef();
}

D3D9Surface::~D3D9Surface() {
    if (share_) ReleaseSharedSurface(share_);
    --gD3DLiveObjects;
    // Comes last because this may be the final reference and delete the device.
    if (!container_) device_->Release();
}

// On failure share_ stays 0, which tells the destructor that there is nothing to release.
bool D3D9Surface::MakeMemory() {
    share_ = NewSharedSurface(desc_.Width, desc_.Height, desc_.Format, D3D9FormatBytes(desc_.Format), &pitch_);
    return share_ != 0;
}

// A level passes its counting to the texture and leaves its own refs_ unused, so holding either
// one keeps both alive.
ULONG D3D9Surface::AddRef() { return container_ ? container_->AddRef() : ++refs_; }

ULONG D3D9Surface::Release() {
    // The texture's Release may delete this surface as well, so no member is touched after it.
    if (container_) return container_->Release();
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

HRESULT D3D9Surface::GetDesc(D3DSURFACE_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = desc_;
    return S_OK;
}

uint8_t* D3D9Surface::Bits(uint32_t* pitch) const {
    // A bound allocation takes precedence over the surface's own memory. It is looked up again on
    // each call instead of caching an address.
    if (allocation_) {
        // The allocation is the runtime's: it may be gone, and its record says its row pitch.
        const AllocationView a = FindAllocation(allocation_);
        // A record shorter than kSize is treated like a missing allocation, so the pitch is not
        // read past its end.
        if (!a.found || a.privateData.size() < alloc_private::kSize) return nullptr;
        *pitch = LoadU32(a.privateData.data(), alloc_private::kPitchBytes);
        return static_cast<uint8_t*>(a.cpuAddress);
    }
    *pitch = pitch_;
    return share_ ? SharedSurfaceMemory(share_) : nullptr;
}

HRESULT D3D9Surface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD) {
    // One lock at a time: a second LockRect before UnlockRect is refused.
    if (!pLockedRect || locked_) return D3DERR_INVALIDCALL;
    uint32_t pitch = 0;
    uint8_t* bits = Bits(&pitch);
    if (!bits) return D3DERR_INVALIDCALL;  // an alias level before command 4, or its memory is gone
    uint32_t x = 0, y = 0;
    if (pRect) {
        // The rectangle must be non-empty and lie inside the surface. On a 6 x 2 surface {0, 0, 6,
        // 2} passes, while {6, 0, 6, 2} is refused as empty.
        if (pRect->left < 0 || pRect->top < 0 || pRect->right > static_cast<LONG>(desc_.Width) ||
            pRect->bottom > static_cast<LONG>(desc_.Height) || pRect->left >= pRect->right ||
            pRect->top >= pRect->bottom)
            return D3DERR_INVALIDCALL;
        x = static_cast<uint32_t>(pRect->left);
        y = static_cast<uint32_t>(pRect->top);
    }
    pLockedRect->Pitch = static_cast<INT>(pitch);
    // For a 6-wide surface with 4-byte elements the pitch is 256, so x = 2, y = 1 lands at 256 + 8
    // = byte 264.
    pLockedRect->pBits = bits + y * pitch + x * D3D9FormatBytes(desc_.Format);
    locked_ = true;
    return S_OK;
}

HRESULT D3D9Surface::UnlockRect() {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    uint32_t pitch = 0;
    // The command runs inside this call, so its status word is written before UnlockRect returns.
    // A refused command still gives S_OK here; only the status word tells.
    if (channel_)
        if (uint8_t* bits = Bits(&pitch)) device_->Channel(bits);
    return S_OK;
}

// --- Textures ---------------------------------------------------------------------------------

D3D9Texture::D3D9Texture(D3D9Device* device, bool alias) : device_(device), alias_(alias) {
    ++gD3DLiveObjects;
    device_->AddRef();
}

D3D9Texture::~D3D9Texture() {
    // level0_ is null when CreateTexture could not allocate it, and deleting null does nothing.
    delete level0_;
    --gD3DLiveObjects;
    device_->Release();
}

HRESULT D3D9Texture::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
    if (!ppSurfaceLevel || Level != 0) return D3DERR_INVALIDCALL;
    // The reference handed out is counted on the texture; the caller gives it back by releasing
    // the surface.
    AddRef();
    *ppSurfaceLevel = level0_;
    return S_OK;
}

// --- Queries ----------------------------------------------------------------------------------

D3D9Query::D3D9Query(D3D9Device* device) : device_(device) {
    ++gD3DLiveObjects;
    device_->AddRef();
}

D3D9Query::~D3D9Query() {
    --gD3DLiveObjects;
    device_->Release();
}

HRESULT D3D9Query::Issue(DWORD dwIssueFlags) {
    if (dwIssueFlags != D3DISSUE_END) return D3DERR_INVALIDCALL;
    // The knob is copied at issue, so changing it later leaves this query alone. With 2, GetData
    // answers S_FALSE twice and then S_OK.
    notReady_ = device_->notReadyPolls_;
    return S_OK;
}

HRESULT D3D9Query::GetData(void* pData, DWORD dwSize, DWORD) {
    ++device_->queryPolls_;
    // A query that was never issued has a count of 0 and reports done at once.
    if (notReady_ > 0) {
        --notReady_;
        return S_FALSE;
    }
    // A null or too small buffer is not an error: the poll still succeeds, but nothing is written.
    if (pData && dwSize >= sizeof(BOOL)) {
        const BOOL done = TRUE;
        std::memcpy(pData, &done, sizeof done);
    }
    return S_OK;
}

// --- The device -------------------------------------------------------------------------------

D3D9Device* D3D9Device::Create() {
    auto* d = new (std::nothrow) D3D9Device();
    if (d) ++gD3DLiveObjects;
    return d;
}

D3D9Device::~D3D9Device() { --gD3DLiveObjects; }

// There is one slot, so a second call replaces a refusal still waiting. Command 0 stands for none,
// as Channel never gets as far as the check with it.
void D3D9Device::RefuseCommand(uint32_t command, uint32_t status) {
    refuseCommand_ = command;
    refuseStatus_ = status;
}

HRESULT D3D9Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) {
    // Logged before any check, so refused and failed calls appear too.
    log_.push_back({D3D9Call::CreateTexture, {Width, Height, Levels, Usage, Format, Pool}});
    if (!ppTexture) return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    // This knob clears itself after one failure, unlike those of the other calls. A call with a
    // null ppTexture returns earlier and does not use it up.
    if (failTexture_ != S_OK) {
        const HRESULT hr = failTexture_;
        failTexture_ = S_OK;
        return hr;
    }
    if (Levels != 1 || Width == 0 || Height == 0 || D3D9FormatBytes(Format) == 0) return D3DERR_INVALIDCALL;
    // One create command yields one alias. Later textures get memory of their own until another
    // create command arrives.
    const bool alias = aliasPending_ && !aliasUsed_;
    // The alias the driver was told of must be the texture asked for.
    if (alias && (Width != aliasWidth_ || Height != aliasHeight_ || Format != aliasFormat_)) return D3DERR_INVALIDCALL;
    auto* t = new (std::nothrow) D3D9Texture(this, alias);
    if (!t) return E_OUTOFMEMORY;
    const D3DSURFACE_DESC desc{Format, D3DRTYPE_SURFACE, Usage, Pool, D3DMULTISAMPLE_NONE, 0, Width, Height};
    t->level0_ = new (std::nothrow) D3D9Surface(this, t, desc, false);
    // An alias gets no memory here; its level cannot be locked until StretchRect binds an
    // allocation to it.
    if (!t->level0_ || (!alias && !t->level0_->MakeMemory())) {
        // Drops the only reference, so the destructor frees the level and returns the device
        // reference.
        t->Release();
        return E_OUTOFMEMORY;
    }
    // Set only once nothing can fail any more, so a failed attempt leaves the alias pending for a
    // retry.
    if (alias) aliasUsed_ = true;
    if (pSharedHandle) *pSharedHandle = FromAddress<void>(t->level0_->share_);
    *ppTexture = t;
    return S_OK;
}

HRESULT D3D9Device::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE, DWORD,
                                       BOOL Lockable, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) {
    if (!ppSurface) return D3DERR_INVALIDCALL;
    *ppSurface = nullptr;
    if (failTarget_ != S_OK) return failTarget_;
    if (Width == 0 || Height == 0 || D3D9FormatBytes(Format) == 0) return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC desc{Format, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, D3DMULTISAMPLE_NONE,
                               0, Width, Height};
    // Size and lockability alone mark the command surface; the format is not part of the test.
    const bool channel = Lockable && Width == kChannelWidth && Height == kChannelHeight;
    auto* s = new (std::nothrow) D3D9Surface(this, nullptr, desc, channel);
    if (!s) return E_OUTOFMEMORY;
    if (!s->MakeMemory()) {
        s->Release();
        return E_OUTOFMEMORY;
    }
    if (pSharedHandle) *pSharedHandle = FromAddress<void>(s->share_);
    *ppSurface = s;
    return S_OK;
}

HRESULT D3D9Device::CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) {
    if (!ppQuery) return D3DERR_INVALIDCALL;
    *ppQuery = nullptr;
    if (failQuery_ != S_OK) return failQuery_;
    if (Type != D3DQUERYTYPE_EVENT) return D3DERR_INVALIDCALL;
    auto* q = new (std::nothrow) D3D9Query(this);
    if (!q) return E_OUTOFMEMORY;
    *ppQuery = q;
    return S_OK;
}

HRESULT D3D9Device::BeginScene() {
    if (failBegin_ != S_OK) return failBegin_;
    // Scenes do not nest, so the count is only ever 0 or 1.
    if (scenes_ != 0) return D3DERR_INVALIDCALL;
    ++scenes_;
    return S_OK;
}

HRESULT D3D9Device::EndScene() {
    if (scenes_ == 0) return D3DERR_INVALIDCALL;
    --scenes_;
    return S_OK;
}

HRESULT D3D9Device::StretchRect(IDirect3DSurface9* pSourceSurface, const RECT*, IDirect3DSurface9* pDestSurface,
                                const RECT*, D3DTEXTUREFILTERTYPE) {
    // Every surface a caller can hold comes from a stand-in device.
    auto* source = static_cast<D3D9Surface*>(pSourceSurface);
    auto* destination = static_cast<D3D9Surface*>(pDestSurface);
    // Both surfaces must belong to this device, the source must be an alias level and the
    // destination the command surface. Anything else is a plain blit.
    const bool bind = source && destination && destination->channel_ && destination->device_ == this &&
                      source->container_ && source->container_->alias_ && source->device_ == this;
    // Logged ahead of the failure checks, so a 1 means the surfaces qualified, not that an
    // allocation was bound.
    log_.push_back({D3D9Call::StretchRect, {bind ? 1u : 0u}});
    if (!source || !destination) return D3DERR_INVALIDCALL;
    if (failStretch_ != S_OK) return failStretch_;
    // A plain blit moves no texels here: nothing reads them.
    if (bind && boundAllocation_) {
        source->allocation_ = boundAllocation_;
        boundAllocation_ = 0;
    }
    return S_OK;
}

// Runs one command from the locked memory: copies header and request to the log, checks their
// form, applies a refusal asked for by a test, then updates the alias or binding state that
// CreateTexture and StretchRect read later.
void D3D9Device::Channel(uint8_t* header) {
    const uint32_t command = Word(header, 0);
    if (command != kCommandCreate && command != kCommandBind) return;  // a plain use of the surface
    auto* status = FromAddress<uint32_t>(Word(header, 1));
    const uint8_t* request = FromAddress<const uint8_t>(Word(header, 2));
    const uint32_t bytes = Word(header, 3);
    D3D9LogEntry entry{D3D9Call::Command, {}};
    for (uint32_t i = 0; i < kHeaderWords; ++i) entry.words.push_back(Word(header, i));
    // Taken: a later unlock without a new header must not run it again through stale pointers.
    StoreU32(header, 0, 0);
    const uint32_t expected = command == kCommandCreate ? kCreateRequestBytes : kBindRequestBytes;
    // The size is checked twice, in the header and in the request's first word. The order matters:
    // the request is read only when its pointer is non-null and the header size is right.
    const bool wellFormed = status && request && bytes == expected && Word(request, 0) == expected;
    // Request words are logged only at the expected size, which bounds the read. A create entry
    // then holds 6 + 16 = 22 words and a bind entry 6 + 17 = 23; otherwise just the 6 header
    // words.
    if (request && bytes == expected)
        for (uint32_t i = 0; i < bytes / 4; ++i) entry.words.push_back(Word(request, i));
    log_.push_back(entry);
    // Without a status pointer there is nowhere to answer, so the command is logged but not
    // carried out.
    if (!status) return;
    if (!wellFormed) {
        *status = kStatusRefused;
        return;
    }
    // Comes after the form check, so a malformed command does not use up the refusal.
    if (refuseCommand_ == command) {
        refuseCommand_ = 0;
        *status = refuseStatus_;
        return;
    }
    if (command == kCommandCreate) {
        const uint32_t width = Word(request, 2), height = Word(request, 3), format = Word(request, 4);
        const uint32_t kind = Word(request, 6);
        if (width == 0 && height == 0 && format == 0 && kind == 0) {
            aliasPending_ = false;
        } else {
            // A new create command replaces a pending one and clears the used mark, so the next
            // matching CreateTexture makes an alias again.
            aliasPending_ = true;
            aliasUsed_ = false;
            aliasWidth_ = width;
            aliasHeight_ = height;
            aliasFormat_ = format;
        }
        *status = 0;
        return;
    }
    // Command 4 must name an allocation the driver has.
    const plat::D3DKMT_HANDLE allocation = Word(request, 2);
    if (!FindAllocation(allocation).found) {
        *status = kStatusRefused;
        return;
    }
    // Held until a qualifying StretchRect takes it; a second command 4 before that replaces it.
    boundAllocation_ = allocation;
    *status = 0;
}

}  // namespace sim
