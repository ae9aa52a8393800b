// The objects behind the handles of the C interface: devices, contexts, resources and memory handles.
// Each family is an abstract base with a GPU variant that works through the back end and a CPU
// placeholder whose operations fail. Results are 0 for success and non-zero for failure. Objects live
// on the C heap (new (std::nothrow)) and are deleted through their base.
#ifndef KIV_RT_OBJECTS_H
#define KIV_RT_OBJECTS_H

#include <cstdint>

#include "kiv/kiv.h"
#include "kmd/growable.h"
#include "rt/backend_resources.h"
#include "rt/counters.h"
#include "rt/handle_table.h"

class KIVContextObject;
class KIVResourceObject;
struct ModuleFunction;
struct ModuleSymbol;
namespace plat {
class IDirect3DDevice9;
class IDirect3DSurface9;
class IDirect3DTexture9;
class ID3D10Resource;
}  // namespace plat

// {engine flag (1 shader engine, 0 DMA engine), event id}.
struct RtEventPair {
    uint32_t engine;
    uint32_t id;
};

enum ResourceMemoryKind : uint32_t {
    RES_MEMORY_LOCAL = 0,
    RES_MEMORY_REMOTE = 1,
    RES_MEMORY_CALLER = 2,
};

constexpr uint32_t kNewResourceFormat = 11;
constexpr uintptr_t kCallerMemoryAlignment = 256;

class KIVDeviceObject {
public:
    explicit KIVDeviceObject(uint32_t index) : adapterIndex(index) {}
    virtual ~KIVDeviceObject();
    KIVDeviceObject(const KIVDeviceObject&) = delete;
    KIVDeviceObject& operator=(const KIVDeviceObject&) = delete;

    virtual uint32_t Open() = 0;
    virtual uint32_t Close() = 0;
    // Null when the heap is short.
    virtual KIVContextObject* NewContext() = 0;
    virtual KIVResourceObject* NewResource() = 0;
    virtual uint32_t SetD3D9Device(void* device) = 0;
    virtual uint32_t GetInfo(KIVDeviceInfo* info) = 0;
    // `status->size` bytes of the record are written (the caller has checked the size).
    virtual uint32_t GetStatus(KIVDeviceStatusInfo* status) = 0;

    uint32_t adapterIndex;
    BackendAdapter* adapter = nullptr;
    PtrVector contexts{};   // KIVContextHandle values, in creation order
    PtrVector resources{};  // KIVResourceHandle values
    uint32_t dummyResource = 0;
    uint32_t dummyMem = 0;
    uint32_t dummyWidth = 0;
    uint32_t dummyHeight = 0;
    uint32_t dummyBindKind = 0;
    void* d3d10Device = nullptr;
};

class KIVGPUDeviceObject : public KIVDeviceObject {
public:
    using KIVDeviceObject::KIVDeviceObject;
    uint32_t Open() override;
    uint32_t Close() override { return 0; }
    KIVContextObject* NewContext() override;
    KIVResourceObject* NewResource() override;
    uint32_t SetD3D9Device(void* device) override;
    uint32_t GetInfo(KIVDeviceInfo* info) override;
    uint32_t GetStatus(KIVDeviceStatusInfo* status) override;
};

class KIVCPUDeviceObject : public KIVDeviceObject {
public:
    using KIVDeviceObject::KIVDeviceObject;
    uint32_t Open() override { return 1; }
    uint32_t Close() override { return 1; }
    KIVContextObject* NewContext() override;
    KIVResourceObject* NewResource() override;
    uint32_t SetD3D9Device(void*) override { return 1; }
    uint32_t GetInfo(KIVDeviceInfo*) override { return 1; }
    uint32_t GetStatus(KIVDeviceStatusInfo*) override { return 1; }
};

class KIVResourceObject {
public:
    explicit KIVResourceObject(KIVDeviceObject* owner) : device(owner) {}
    virtual ~KIVResourceObject() = default;
    KIVResourceObject(const KIVResourceObject&) = delete;
    KIVResourceObject& operator=(const KIVResourceObject&) = delete;

    virtual uint32_t AllocLocal2D(uint32_t width, uint32_t height, uint32_t format, uint32_t reserved,
                                  uint32_t flags) = 0;
    virtual uint32_t AllocRemote2D(uint32_t width, uint32_t height, uint32_t format, uint32_t reserved,
                                   uint32_t flags) = 0;
    virtual uint32_t AllocLocal1D(uint32_t width, uint32_t format, uint32_t reserved, uint32_t reserved2) = 0;
    virtual uint32_t AllocRemote1D(uint32_t width, uint32_t format, uint32_t reserved, uint32_t reserved2) = 0;
    virtual uint32_t Free() = 0;
    // Both variants share the map bookkeeping: a second map and an unmap of nothing answer 1.
    virtual uint32_t Map(void** address, uint32_t* pitch, uint32_t flags);
    virtual uint32_t Unmap();
    // Direct3D interop: a new texture of `device` over this resource's memory (null on failure), or
    // this resource made over a Direct3D object's allocation named by the sharing value.
    virtual uint32_t MapD3D9Texture(plat::IDirect3DTexture9** texture, plat::IDirect3DDevice9* device) = 0;
    virtual uint32_t MapD3D9Surface(plat::IDirect3DSurface9* surface, uint32_t sharingValue) = 0;
    virtual uint32_t MapD3D9Texture2(plat::IDirect3DTexture9** texture, plat::IDirect3DDevice9* device) = 0;
    virtual uint32_t MapD3D10Resource(plat::ID3D10Resource* resource, uint32_t sharingValue) = 0;
    virtual uint32_t CreateOnUserMemory2D(void* pointer, uint32_t width, uint32_t height, uint32_t format,
                                          uint32_t size, uint32_t flags) = 0;
    virtual uint32_t CreateOnUserMemory1D(void* pointer, uint32_t width, uint32_t format, uint32_t size,
                                          uint32_t flags) = 0;

    uint32_t boundCount = 0;
    KIVDeviceObject* device;
    gsl::MemObject* memory = nullptr;
    uint32_t mapped = 0;
    uint32_t memoryKind = RES_MEMORY_LOCAL;
    uint32_t is2D = 1;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = kNewResourceFormat;
    // Made by the runtime for its own use (the dummy buffers): its handle is never handed out, so
    // the C interface must not find it through a caller's stale handle that now names its slot.
    bool internal = false;

protected:
    void Record(uint32_t kind, uint32_t twoD, uint32_t w, uint32_t h, uint32_t f);
};

class KIVGPUResourceObject : public KIVResourceObject {
public:
    using KIVResourceObject::KIVResourceObject;
    uint32_t AllocLocal2D(uint32_t width, uint32_t height, uint32_t format, uint32_t, uint32_t flags) override;
    uint32_t AllocRemote2D(uint32_t width, uint32_t height, uint32_t format, uint32_t, uint32_t flags) override;
    uint32_t AllocLocal1D(uint32_t width, uint32_t format, uint32_t, uint32_t) override;
    uint32_t AllocRemote1D(uint32_t width, uint32_t format, uint32_t, uint32_t) override;
    uint32_t Free() override;
    uint32_t MapD3D9Texture(plat::IDirect3DTexture9** texture, plat::IDirect3DDevice9* device) override;
    uint32_t MapD3D9Surface(plat::IDirect3DSurface9* surface, uint32_t sharingValue) override;
    uint32_t MapD3D9Texture2(plat::IDirect3DTexture9** texture, plat::IDirect3DDevice9* device) override;
    uint32_t MapD3D10Resource(plat::ID3D10Resource* resource, uint32_t sharingValue) override;
    uint32_t CreateOnUserMemory2D(void* pointer, uint32_t width, uint32_t height, uint32_t format, uint32_t size,
                                  uint32_t flags) override;
    uint32_t CreateOnUserMemory1D(void* pointer, uint32_t width, uint32_t format, uint32_t size,
                                  uint32_t flags) override;

private:
    uint32_t LocalKind() const;
    uint32_t Keep(gsl::MemObject* m);
};

class KIVCPUResourceObject : public KIVResourceObject {
public:
    using KIVResourceObject::KIVResourceObject;
    uint32_t AllocLocal2D(uint32_t w, uint32_t h, uint32_t f, uint32_t, uint32_t) override;
    uint32_t AllocRemote2D(uint32_t w, uint32_t h, uint32_t f, uint32_t, uint32_t) override;
    uint32_t AllocLocal1D(uint32_t w, uint32_t f, uint32_t, uint32_t) override;
    uint32_t AllocRemote1D(uint32_t w, uint32_t f, uint32_t, uint32_t) override;
    uint32_t Free() override { return 1; }
    uint32_t MapD3D9Texture(plat::IDirect3DTexture9**, plat::IDirect3DDevice9*) override { return 1; }
    uint32_t MapD3D9Surface(plat::IDirect3DSurface9*, uint32_t) override { return 1; }
    uint32_t MapD3D9Texture2(plat::IDirect3DTexture9**, plat::IDirect3DDevice9*) override { return 1; }
    uint32_t MapD3D10Resource(plat::ID3D10Resource*, uint32_t) override { return 1; }
    uint32_t CreateOnUserMemory2D(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 1; }
    uint32_t CreateOnUserMemory1D(void*, uint32_t, uint32_t, uint32_t, uint32_t) override { return 1; }
};

class KIVMemObject {
public:
    KIVMemObject(KIVContextObject* c, KIVResourceObject* r) : context(c), resource(r) {}
    virtual ~KIVMemObject() = default;
    KIVMemObject(const KIVMemObject&) = delete;
    KIVMemObject& operator=(const KIVMemObject&) = delete;

    virtual uint32_t CopyTo(RtEventPair* event, KIVContextObject* ctx, KIVMemObject* destination,
                            uint32_t flags) = 0;
    virtual uint32_t Unimplemented(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 1; }

    gsl::MemObject* view = nullptr;
    KIVContextObject* context;
    KIVResourceObject* resource;
    bool internal = false;  // as KIVResourceObject::internal
};

class KIVGPUMemObject : public KIVMemObject {
public:
    using KIVMemObject::KIVMemObject;
    uint32_t CopyTo(RtEventPair* event, KIVContextObject* ctx, KIVMemObject* destination, uint32_t flags) override;
};

class KIVCPUMemObject : public KIVMemObject {
public:
    using KIVMemObject::KIVMemObject;
    uint32_t CopyTo(RtEventPair*, KIVContextObject*, KIVMemObject*, uint32_t) override { return 1; }
};

class KIVContextObject {
public:
    KIVContextObject();
    virtual ~KIVContextObject();
    KIVContextObject(const KIVContextObject&) = delete;
    KIVContextObject& operator=(const KIVContextObject&) = delete;

    // False when a table could not be made; the object is then deleted unused.
    bool TablesReady() const { return tablesReady; }

    // The operations in slot order; the C functions check arguments and handles and then call one.
    virtual uint32_t Open(KIVDeviceObject* owner) = 0;
    virtual uint32_t Close() = 0;
    virtual uint32_t NewMem(uint32_t* handle, KIVResourceObject* resource) = 0;
    virtual uint32_t ReleaseMem(uint32_t handle) = 0;
    virtual uint32_t ReleaseAllMem();
    // Binds `memory` (null: nothing) to the symbol, one operation per symbol kind.
    virtual uint32_t BindInput(const ModuleSymbol* symbol, KIVMemObject* memory) = 0;
    virtual uint32_t BindConstantBuffer(const ModuleSymbol* symbol, KIVMemObject* memory) = 0;
    virtual uint32_t BindOutput(const ModuleSymbol* symbol, KIVMemObject* memory) = 0;
    virtual uint32_t BindGlobalBuffer(const ModuleSymbol* symbol, KIVMemObject* memory) = 0;
    virtual uint32_t NewProgram(ModuleFunction* function) = 0;
    virtual uint32_t ReleaseProgram(void* program, uint32_t kind) = 0;
    virtual uint32_t LoadProgram(ModuleFunction* function, const void* image, uint32_t size) = 0;
    virtual uint32_t SelectEncoding(uint32_t* machine, uint32_t* kind, const void* image, uint32_t size) = 0;
    virtual uint32_t Run(RtEventPair* event, ModuleFunction* function, const KIVRect* domain) = 0;
    virtual uint32_t RunGrid(RtEventPair* event, ModuleFunction* function, const KIVGridRun* grid) = 0;
    virtual uint32_t RunWithParams(RtEventPair* event, ModuleFunction* function, const KIVRect* domain,
                                   const void* parameters) = 0;
    // 0 done, 2 pending.
    virtual uint32_t IsEventDone(RtEventPair event) = 0;
    // 0, or 2 when the flush failed.
    virtual uint32_t Flush() = 0;
    virtual uint32_t FlagAliasedOutput() = 0;
    virtual uint32_t FlushForResource(KIVResourceObject*) { return 1; }
    virtual uint32_t SetSamplerParameter(uint32_t sampler, uint32_t parameter, const void* value) = 0;
    virtual uint32_t CreateCounter(uint32_t* handle, uint32_t type) = 0;
    // The counter operations take the record the caller found for the handle.
    virtual uint32_t DestroyCounter(uint32_t handle, CounterRecord* record) = 0;
    virtual uint32_t BeginCounter(CounterRecord* record) = 0;
    virtual uint32_t EndCounter(CounterRecord* record) = 0;
    virtual uint32_t GetCounter(float* value, CounterRecord* record) = 0;
    virtual uint32_t ReleaseAllCounters() = 0;
    virtual uint32_t CreatePrivateCounter(uint32_t* handle) = 0;
    virtual uint32_t ConfigPrivateCounter(CounterRecord* record, uint32_t index, uint32_t subIndex, uint32_t value) = 0;
    virtual uint32_t GetPrivateCounter(void* result, CounterRecord* record) = 0;
    virtual uint32_t SetFloatParameter(uint32_t function, float reference, uint32_t on) = 0;
    virtual uint32_t NewLiteralConstants(uint32_t count, void** store) = 0;
    virtual uint32_t WriteLiteralConstant(uint32_t index, uint32_t value, void* store) = 0;
    virtual uint32_t BindLiteralConstants(void* store) = 0;
    virtual uint32_t ReleaseLiteralConstants(void* store) = 0;
    virtual uint32_t GetFuncInfo(ModuleFunction* function, KIVFunctionInfo* info) = 0;

    // The bind operation of the symbol's kind; 0 for a kind that binds nothing.
    uint32_t BindSymbol(const ModuleSymbol* symbol, KIVMemObject* memory);

    KIVDeviceObject* device = nullptr;
    BackendContext* backend = nullptr;
    HandleTable memTable{};
    HandleTable moduleTable{};
    HandleTable nameTable{};
    HandleTable funcTable{};
    HandleTable counterTable{};

protected:
    // Removes the handle, deletes the object and lowers its resource's boundCount.
    void DropMem(uint32_t handle, KIVMemObject* mem);

private:
    bool tablesReady = false;
};

class KIVGPUContextObject : public KIVContextObject {
public:
    uint32_t Open(KIVDeviceObject* owner) override;
    uint32_t Close() override;
    uint32_t NewMem(uint32_t* handle, KIVResourceObject* resource) override;
    uint32_t ReleaseMem(uint32_t handle) override;
    uint32_t BindInput(const ModuleSymbol* symbol, KIVMemObject* memory) override;
    uint32_t BindConstantBuffer(const ModuleSymbol* symbol, KIVMemObject* memory) override;
    uint32_t BindOutput(const ModuleSymbol* symbol, KIVMemObject* memory) override;
    uint32_t BindGlobalBuffer(const ModuleSymbol* symbol, KIVMemObject* memory) override;
    uint32_t NewProgram(ModuleFunction* function) override;
    uint32_t ReleaseProgram(void* program, uint32_t kind) override;
    uint32_t LoadProgram(ModuleFunction* function, const void* image, uint32_t size) override;
    uint32_t SelectEncoding(uint32_t* machine, uint32_t* kind, const void* image, uint32_t size) override;
    uint32_t Run(RtEventPair* event, ModuleFunction* function, const KIVRect* domain) override;
    uint32_t RunGrid(RtEventPair* event, ModuleFunction* function, const KIVGridRun* grid) override;
    uint32_t RunWithParams(RtEventPair* event, ModuleFunction* function, const KIVRect* domain,
                           const void* parameters) override;
    uint32_t IsEventDone(RtEventPair event) override;
    uint32_t Flush() override;
    uint32_t FlagAliasedOutput() override;
    uint32_t SetSamplerParameter(uint32_t sampler, uint32_t parameter, const void* value) override;
    uint32_t CreateCounter(uint32_t* handle, uint32_t type) override;
    uint32_t DestroyCounter(uint32_t handle, CounterRecord* record) override;
    uint32_t BeginCounter(CounterRecord* record) override;
    uint32_t EndCounter(CounterRecord* record) override;
    uint32_t GetCounter(float* value, CounterRecord* record) override;
    uint32_t ReleaseAllCounters() override;
    uint32_t CreatePrivateCounter(uint32_t* handle) override;
    uint32_t ConfigPrivateCounter(CounterRecord* record, uint32_t index, uint32_t subIndex, uint32_t value) override;
    uint32_t GetPrivateCounter(void* result, CounterRecord* record) override;
    uint32_t SetFloatParameter(uint32_t function, float reference, uint32_t on) override;
    uint32_t NewLiteralConstants(uint32_t count, void** store) override;
    uint32_t WriteLiteralConstant(uint32_t index, uint32_t value, void* store) override;
    uint32_t BindLiteralConstants(void* store) override;
    uint32_t ReleaseLiteralConstants(void* store) override;
    uint32_t GetFuncInfo(ModuleFunction* function, KIVFunctionInfo* info) override;

private:
    // A record in the counter table with the query `create` makes; 1 (and no handle) when either fails.
    template <typename Create>
    uint32_t NewCounter(uint32_t* handle, uint32_t type, Create create);
};

class KIVCPUContextObject : public KIVContextObject {
public:
    uint32_t Open(KIVDeviceObject* owner) override;
    uint32_t Close() override;
    uint32_t NewMem(uint32_t*, KIVResourceObject*) override { return 1; }
    uint32_t ReleaseMem(uint32_t handle) override;
    uint32_t BindInput(const ModuleSymbol*, KIVMemObject*) override { return 1; }
    uint32_t BindConstantBuffer(const ModuleSymbol*, KIVMemObject*) override { return 1; }
    uint32_t BindOutput(const ModuleSymbol*, KIVMemObject*) override { return 1; }
    uint32_t BindGlobalBuffer(const ModuleSymbol*, KIVMemObject*) override { return 1; }
    uint32_t NewProgram(ModuleFunction*) override { return 1; }
    uint32_t ReleaseProgram(void*, uint32_t) override { return 1; }
    uint32_t LoadProgram(ModuleFunction*, const void*, uint32_t) override { return 1; }
    uint32_t SelectEncoding(uint32_t*, uint32_t*, const void*, uint32_t) override { return 1; }
    uint32_t Run(RtEventPair*, ModuleFunction*, const KIVRect*) override { return 1; }
    uint32_t RunGrid(RtEventPair*, ModuleFunction*, const KIVGridRun*) override { return 1; }
    uint32_t RunWithParams(RtEventPair*, ModuleFunction*, const KIVRect*, const void*) override { return 1; }
    uint32_t IsEventDone(RtEventPair) override { return 1; }
    uint32_t Flush() override { return 1; }
    uint32_t FlagAliasedOutput() override { return 1; }
    uint32_t SetSamplerParameter(uint32_t, uint32_t, const void*) override { return 1; }
    uint32_t CreateCounter(uint32_t*, uint32_t) override { return 1; }
    uint32_t DestroyCounter(uint32_t, CounterRecord*) override { return 1; }
    uint32_t BeginCounter(CounterRecord*) override { return 1; }
    uint32_t EndCounter(CounterRecord*) override { return 1; }
    uint32_t GetCounter(float*, CounterRecord*) override { return 1; }
    uint32_t ReleaseAllCounters() override { return 0; }  // nothing to release
    uint32_t CreatePrivateCounter(uint32_t*) override { return 1; }
    uint32_t ConfigPrivateCounter(CounterRecord*, uint32_t, uint32_t, uint32_t) override { return 1; }
    uint32_t GetPrivateCounter(void*, CounterRecord*) override { return 1; }
    uint32_t SetFloatParameter(uint32_t, float, uint32_t) override { return 1; }
    uint32_t NewLiteralConstants(uint32_t, void** store) override {
        *store = nullptr;
        return 1;
    }
    uint32_t WriteLiteralConstant(uint32_t, uint32_t, void*) override { return 1; }
    uint32_t BindLiteralConstants(void*) override { return 1; }
    uint32_t ReleaseLiteralConstants(void*) override { return 1; }
    uint32_t GetFuncInfo(ModuleFunction*, KIVFunctionInfo*) override { return 1; }
};

#endif
