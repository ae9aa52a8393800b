// Stand-in Direct3D 9 and Direct3D 10 objects for the interop paths, and the display driver's end of
// the private command channel the runtime opens through a Direct3D 9 device.
//
// Every surface lives in a shared surface of the simulated driver (CreateSharedSurface): its share
// handle is the sharing value a runtime alias opens, and LockRect gives the host that same memory.
// Objects are reference counted; a texture's level surface counts with its texture, and every object
// holds a reference to the device that made it. Knobs make calls fail; the device keeps a log of
// what the channel and the calls around it carried.
//
// The channel: a lockable 6 x 2 render target is the device's command surface. At its UnlockRect
// the driver takes the 24-byte header {command, status pointer, request pointer, request bytes, 0, 0}
// (clearing its command word) and the request, logs both and writes the status word (0, or the
// refusal a test asked for).
// Command 2 makes the next CreateTexture an alias without memory of its own, until an all-zero
// request ends the pending creation; command 4 names an allocation, and the next StretchRect of an
// alias texture's level 0 into the command surface points that surface at the allocation, whose bytes
// its LockRect then shows.
#ifndef KIV_SIM_D3D_STANDIN_H
#define KIV_SIM_D3D_STANDIN_H

#include <cstdint>
#include <vector>

#include "platform/d3d_interfaces.h"
#include "platform/d3dkmt_args.h"

namespace sim {

class D3D9Device;
class D3D9Texture;

// Bytes per element of the Direct3D 9 formats the stand-ins make; 0 for any other.
uint32_t D3D9FormatBytes(plat::D3DFORMAT format);
// Stand-in objects alive now, of every kind (a leak shows here).
uint32_t D3DLiveObjects();

// The reference count of a stand-in: one reference at creation, freed by the last Release.
template <typename Interface>
class Counted : public Interface {
public:
    plat::ULONG AddRef() override { return ++refs_; }
    plat::ULONG Release() override {
        const plat::ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

protected:
    plat::ULONG refs_ = 1;
};

class D3D9Surface final : public plat::IDirect3DSurface9 {
public:
    plat::ULONG AddRef() override;
    plat::ULONG Release() override;
    plat::HRESULT GetDesc(plat::D3DSURFACE_DESC* pDesc) override;
    plat::HRESULT LockRect(plat::D3DLOCKED_RECT* pLockedRect, const plat::RECT* pRect, plat::DWORD Flags) override;
    plat::HRESULT UnlockRect() override;

    // The sharing value of its own memory (0 for an alias level).
    plat::D3DKMT_HANDLE ShareHandle() const { return share_; }
    // The allocation it shows since a command 4 pointed it there; 0 before.
    plat::D3DKMT_HANDLE Allocation() const { return allocation_; }
    bool Locked() const { return locked_; }

private:
    friend class D3D9Device;
    friend class D3D9Texture;
    D3D9Surface(D3D9Device* device, D3D9Texture* container, const plat::D3DSURFACE_DESC& desc, bool channel);
    ~D3D9Surface() override;
    bool MakeMemory();
    uint8_t* Bits(uint32_t* pitch) const;

    D3D9Device* device_;
    D3D9Texture* container_;  // a texture level counts with its texture
    plat::D3DSURFACE_DESC desc_;
    bool channel_;
    plat::D3DKMT_HANDLE share_ = 0;
    uint32_t pitch_ = 0;
    plat::D3DKMT_HANDLE allocation_ = 0;
    bool locked_ = false;
    plat::ULONG refs_ = 1;
};

class D3D9Texture final : public Counted<plat::IDirect3DTexture9> {
public:
    plat::HRESULT GetSurfaceLevel(plat::UINT Level, plat::IDirect3DSurface9** ppSurfaceLevel) override;

    bool IsAlias() const { return alias_; }
    D3D9Surface* Level0() const { return level0_; }

private:
    friend class D3D9Device;
    D3D9Texture(D3D9Device* device, bool alias);
    ~D3D9Texture() override;

    D3D9Device* device_;
    bool alias_;
    D3D9Surface* level0_ = nullptr;
};

class D3D9Query final : public Counted<plat::IDirect3DQuery9> {
public:
    plat::HRESULT Issue(plat::DWORD dwIssueFlags) override;
    plat::HRESULT GetData(void* pData, plat::DWORD dwSize, plat::DWORD dwGetDataFlags) override;

private:
    friend class D3D9Device;
    explicit D3D9Query(D3D9Device* device);
    ~D3D9Query() override;

    D3D9Device* device_;
    uint32_t notReady_ = 0;
};

enum class D3D9Call : uint32_t {
    Command,        // words: the six header words, then the request's words
    CreateTexture,  // words: width, height, levels, usage, format, pool
    StretchRect,    // words: 1 when the source was an alias level and the destination the command surface
};

struct D3D9LogEntry {
    D3D9Call call;
    std::vector<uint32_t> words;
};

class D3D9Device final : public Counted<plat::IDirect3DDevice9> {
public:
    // A new device with one reference.
    static D3D9Device* Create();

    plat::HRESULT CreateTexture(plat::UINT Width, plat::UINT Height, plat::UINT Levels, plat::DWORD Usage,
                                plat::D3DFORMAT Format, plat::D3DPOOL Pool, plat::IDirect3DTexture9** ppTexture,
                                plat::HANDLE* pSharedHandle) override;
    plat::HRESULT CreateRenderTarget(plat::UINT Width, plat::UINT Height, plat::D3DFORMAT Format,
                                     plat::D3DMULTISAMPLE_TYPE MultiSample, plat::DWORD MultisampleQuality,
                                     plat::BOOL Lockable, plat::IDirect3DSurface9** ppSurface,
                                     plat::HANDLE* pSharedHandle) override;
    plat::HRESULT CreateQuery(plat::D3DQUERYTYPE Type, plat::IDirect3DQuery9** ppQuery) override;
    plat::HRESULT BeginScene() override;
    plat::HRESULT EndScene() override;
    plat::HRESULT StretchRect(plat::IDirect3DSurface9* pSourceSurface, const plat::RECT* pSourceRect,
                              plat::IDirect3DSurface9* pDestSurface, const plat::RECT* pDestRect,
                              plat::D3DTEXTUREFILTERTYPE Filter) override;

    // --- Knobs ---
    // The next command of this number is answered with `status` (non-zero) and not carried out.
    void RefuseCommand(uint32_t command, uint32_t status);
    // The next CreateTexture fails with `hr`.
    void FailNextCreateTexture(plat::HRESULT hr) { failTexture_ = hr; }
    // Every CreateRenderTarget, CreateQuery, BeginScene or StretchRect fails with `hr` until set to S_OK.
    void FailCreateRenderTarget(plat::HRESULT hr) { failTarget_ = hr; }
    void FailCreateQuery(plat::HRESULT hr) { failQuery_ = hr; }
    void FailBeginScene(plat::HRESULT hr) { failBegin_ = hr; }
    void FailStretchRect(plat::HRESULT hr) { failStretch_ = hr; }
    // An event query issued from now on answers "not ready" this many times before it is done.
    void SetQueryNotReadyPolls(uint32_t polls) { notReadyPolls_ = polls; }

    // --- Observations ---
    const std::vector<D3D9LogEntry>& Log() const { return log_; }
    plat::ULONG RefCount() const { return refs_; }
    bool AliasPending() const { return aliasPending_; }
    uint32_t QueryPolls() const { return queryPolls_; }
    uint32_t OpenScenes() const { return scenes_; }

private:
    friend class D3D9Surface;
    friend class D3D9Query;
    D3D9Device() = default;
    ~D3D9Device() override;
    // The driver's end of the channel, at the command surface's unlock.
    void Channel(uint8_t* header);

    std::vector<D3D9LogEntry> log_;
    uint32_t refuseCommand_ = 0;
    uint32_t refuseStatus_ = 0;
    plat::HRESULT failTexture_ = plat::S_OK;
    plat::HRESULT failTarget_ = plat::S_OK;
    plat::HRESULT failQuery_ = plat::S_OK;
    plat::HRESULT failBegin_ = plat::S_OK;
    plat::HRESULT failStretch_ = plat::S_OK;
    uint32_t notReadyPolls_ = 0;
    uint32_t queryPolls_ = 0;
    uint32_t scenes_ = 0;
    bool aliasPending_ = false;
    bool aliasUsed_ = false;  // the pending creation made its texture already
    uint32_t aliasWidth_ = 0, aliasHeight_ = 0, aliasFormat_ = 0;
    plat::D3DKMT_HANDLE boundAllocation_ = 0;  // named by command 4, for the next StretchRect
};

// Direct3D 10 stand-ins: a device that is only associated, and resources over shared surfaces.
class D3D10Device final : public Counted<plat::ID3D10Device> {
public:
    static D3D10Device* Create();

private:
    D3D10Device();
    ~D3D10Device() override;
};

// A 2D texture (format R32G32B32A32_FLOAT, R8G8B8A8_UNORM or R32_FLOAT, one level) in a shared surface.
class D3D10Texture2D final : public Counted<plat::ID3D10Texture2D> {
public:
    // Null for a format it does not know.
    static D3D10Texture2D* Create(plat::UINT width, plat::UINT height, plat::DXGI_FORMAT format);
    void GetType(plat::D3D10_RESOURCE_DIMENSION* rType) override;
    void GetDesc(plat::D3D10_TEXTURE2D_DESC* pDesc) override;

    plat::D3DKMT_HANDLE ShareHandle() const { return share_; }
    // Host memory and row pitch in bytes.
    uint8_t* Bits(uint32_t* pitch) const;

private:
    D3D10Texture2D(const plat::D3D10_TEXTURE2D_DESC& desc, plat::D3DKMT_HANDLE share, uint32_t pitch);
    ~D3D10Texture2D() override;
    plat::D3D10_TEXTURE2D_DESC desc_;
    plat::D3DKMT_HANDLE share_;
    uint32_t pitch_;
};

// Any other resource (a buffer or a 1D texture) of `bytes` in a shared surface.
class D3D10OtherResource final : public Counted<plat::ID3D10Resource> {
public:
    static D3D10OtherResource* Create(plat::D3D10_RESOURCE_DIMENSION dimension, uint32_t bytes);
    void GetType(plat::D3D10_RESOURCE_DIMENSION* rType) override { *rType = dimension_; }

    plat::D3DKMT_HANDLE ShareHandle() const { return share_; }

private:
    D3D10OtherResource(plat::D3D10_RESOURCE_DIMENSION dimension, plat::D3DKMT_HANDLE share);
    ~D3D10OtherResource() override;
    plat::D3D10_RESOURCE_DIMENSION dimension_;
    plat::D3DKMT_HANDLE share_;
};

}  // namespace sim

#endif
