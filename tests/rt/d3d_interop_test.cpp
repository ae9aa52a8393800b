// Direct3D 9 and 10 interop through the extension functions, against the stand-in Direct3D objects
// and the simulated display driver's end of the command channel.
#include <unistd.h>

#include <cstring>
#include <thread>
#include <tuple>

#include "api_fixture.h"
#include "gsl/mem_object.h"
#include "kmd/os_allocation.h"
#include "rt/d3d_interop.h"
#include "sim/d3d_standin.h"

namespace {

using plat::D3DLOCKED_RECT;
using sim::D3D9Call;
using sim::D3D9Device;
using sim::D3D9LogEntry;

using PfnAssociate = KIVResultCode(KIVAPI_CALL*)(KIVDeviceHandle, void*);
using PfnMapTexture = KIVResultCode(KIVAPI_CALL*)(plat::IDirect3DTexture9**, plat::IDirect3DDevice9*,
                                                  KIVResourceHandle);
using PfnMapSurface = KIVResultCode(KIVAPI_CALL*)(KIVResourceHandle*, KIVDeviceHandle, plat::IDirect3DSurface9*,
                                                  KIVuint);
using PfnUnmapTexture = KIVResultCode(KIVAPI_CALL*)(void*);
using PfnMapResource = KIVResultCode(KIVAPI_CALL*)(KIVResourceHandle*, KIVDeviceHandle, plat::ID3D10Resource*,
                                                   KIVuint);

// The six functions as a caller gets them.
struct Procs {
    // The pointers stay null until Open fills them. Both associate functions share one type
    // because each takes its Direct3D device as an untyped pointer.
    PfnAssociate associate = nullptr;
    PfnMapTexture mapTexture = nullptr;
    PfnMapSurface mapSurface = nullptr;
    PfnUnmapTexture unmapTexture = nullptr;
    PfnAssociate associate10 = nullptr;
    PfnMapResource mapResource = nullptr;
};

// The result goes out through a pointer because ASSERT_EQ needs a function returning void. A
// failed lookup leaves Get early with *f unchanged, and does not by itself stop the caller.
template <typename F>
void Get(F* f, KIVExtensionId id, const char* name) {
    void* p = nullptr;
    ASSERT_EQ(kivExtGetProc(&p, id, name), KIV_RESULT_NO_ERROR) << name;
    *f = reinterpret_cast<F>(p);
}

class D3DInterop : public ApiTest {
protected:
    // The count is taken before the test makes any object, so TearDown can compare against it even
    // if earlier code left objects alive.
    void SetUp() override {
        ApiTest::SetUp();
        live = sim::D3DLiveObjects();
    }
    // The test's own references go first, then the base fixture is torn down, and only then is the
    // count compared. An associated device can still be held by its channel's command surface and
    // event query, so comparing earlier could count objects the library has yet to let go.
    void TearDown() override {
        for (plat::IUnknown* o : owned) o->Release();
        ApiTest::TearDown();
        EXPECT_EQ(sim::D3DLiveObjects(), live) << "every stand-in object was released";
    }
    // Each test calls this itself before using p, device or ctx. The context is created last
    // because it needs the opened device.
    void Open() {
        device = InitAndOpen();
        Get(&p.associate, KIV_EXTENSION_D3D9_INTEROP, "kivD3D9Associate");
        Get(&p.mapTexture, KIV_EXTENSION_D3D9_INTEROP, "kivD3D9MapTexture");
        Get(&p.mapSurface, KIV_EXTENSION_D3D9_INTEROP, "kivD3D9MapSurface");
        Get(&p.unmapTexture, KIV_EXTENSION_D3D9_INTEROP, "kivD3D9UnmapTexture");
        Get(&p.associate10, KIV_EXTENSION_D3D10_INTEROP, "kivD3D10MapAssociate");
        Get(&p.mapResource, KIV_EXTENSION_D3D10_INTEROP, "kivD3D10MapResource");
        ASSERT_EQ(kivCtxCreate(&ctx, device), KIV_RESULT_NO_ERROR);
    }
    // Takes over the one reference the creator returned, and TearDown gives it back. A test must
    // therefore not release a kept object itself. Null is reported as a failure but not stored, so
    // the release loop has no null to handle.
    template <typename T>
    T* Keep(T* object) {
        EXPECT_NE(object, nullptr);
        if (object) owned.push_back(object);
        return object;
    }
    D3D9Device* NewDevice() { return Keep(D3D9Device::Create()); }
    // A lockable render target of the device with the sharing value of its memory.
    sim::D3D9Surface* NewSurface(D3D9Device* d, uint32_t width, uint32_t height, plat::D3DFORMAT format,
                                 uint32_t* share) {
        plat::IDirect3DSurface9* s = nullptr;
        plat::HANDLE shared = nullptr;
        // Passing the address of a null handle asks for shared memory, and the handle that comes
        // back is cut to 32 bits because the map functions take a KIVuint. The TRUE argument makes
        // the surface lockable, which the pattern tests rely on.
        EXPECT_EQ(d->CreateRenderTarget(width, height, format, 0, 0, plat::TRUE, &s, &shared), plat::S_OK);
        *share = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(shared));
        return static_cast<sim::D3D9Surface*>(Keep(s));
    }
    KIVResourceHandle Remote2D(uint32_t width, uint32_t height, KIVFormat format) {
        KIVResourceHandle r = 0;
        EXPECT_EQ(kivResAllocRemote2D(&r, &device, 1, width, height, format, 0), KIV_RESULT_NO_ERROR);
        return r;
    }
    KIVResourceHandle Local2D(uint32_t width, uint32_t height, KIVFormat format) {
        KIVResourceHandle r = 0;
        EXPECT_EQ(kivResAllocLocal2D(&r, device, width, height, format, 0), KIV_RESULT_NO_ERROR);
        return r;
    }
    KIVMemHandle Mem(KIVResourceHandle r) {
        KIVMemHandle m = 0;
        EXPECT_EQ(kivCtxGetMem(&m, ctx, r), KIV_RESULT_NO_ERROR);
        return m;
    }
    // Goes through the library's own handle table to the object behind the public handle. It
    // returns null for a handle the table does not know, so callers check it before reading
    // fields.
    static gsl::MemObject* Memory(KIVResourceHandle r) {
        auto* o = static_cast<KIVResourceObject*>(rtApi.resourceTable.Lookup(r));
        return o ? o->memory : nullptr;
    }
    // Each comparison adds 0 or 1, so n is the number of log entries of that kind since the device
    // was made. Tests compare it before and after a step.
    static uint32_t Entries(const D3D9Device* d, D3D9Call call) {
        uint32_t n = 0;
        for (const D3D9LogEntry& e : d->Log()) n += e.call == call;
        return n;
    }
    // Reads the library's own count of resources on the device, which lets a test see a resource
    // left behind after a map that returned no handle. An unknown device gives 0.
    uint32_t DeviceResources() {
        auto* d = static_cast<KIVDeviceObject*>(rtApi.deviceTable.Lookup(device));
        return d ? d->resources.count : 0;
    }

    Procs p;
    KIVDeviceHandle device = 0;
    KIVContextHandle ctx = 0;
    // One reference per entry, released in TearDown.
    std::vector<plat::IUnknown*> owned;
    uint32_t live = 0;
};

// Writes word (x + 64 y) * 3 + 1 at each texel of a 64 x 64 surface of 4-byte texels.
void FillPattern(uint8_t* bits, uint32_t pitch) {
    // Rows advance by pitch, which is in bytes and may exceed 64 * 4. The values run from 1 at the
    // first texel to (63 + 64 * 63) * 3 + 1 = 12286 at the last. All differ and none is 0, so
    // cleared memory, swapped rows or a wrong pitch show up as a mismatch.
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const uint32_t v = (x + 64 * y) * 3 + 1;
            std::memcpy(bits + y * pitch + x * 4, &v, 4);
        }
}

// The texel that does not hold the pattern, or -1.
int64_t PatternMismatch(const uint8_t* bits, uint32_t pitch) {
    // Scans row by row and returns the first bad texel as x + 64 * y, so a result of 66 means x =
    // 2, y = 1. The signed 64-bit return type leaves room for -1 beside every index.
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            uint32_t v = 0;
            std::memcpy(&v, bits + y * pitch + x * 4, 4);
            if (v != (x + 64 * y) * 3 + 1) return x + 64 * y;
        }
    return -1;
}

TEST_F(D3DInterop, ArgumentAndHandleChecks) {
    Open();
    D3D9Device* d9 = NewDevice();
    uint32_t share = 0;
    sim::D3D9Surface* surface = NewSurface(d9, 64, 64, plat::D3DFMT_A8R8G8B8, &share);
    // Associating first means the refusals below come from the argument under test and not from a
    // missing association.
    ASSERT_EQ(p.associate(device, d9), KIV_RESULT_NO_ERROR);

    // A nonzero start value makes the write of 0 visible. It is put back before the next check
    // that relies on it.
    KIVResourceHandle res = 0x30001234;
    EXPECT_EQ(p.mapSurface(&res, device, surface, 0), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(res, 0u) << "the handle is written 0 before the sharing value is refused";
    res = 0x30001234;
    EXPECT_EQ(p.mapSurface(&res, device, nullptr, share), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(res, 0u);
    // Handle 0 counts as a bad parameter, while a nonzero handle that names no device, such as
    // device + 1, is an invalid handle.
    EXPECT_EQ(p.mapSurface(&res, 0, surface, share), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(p.mapSurface(nullptr, device, surface, share), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(p.mapSurface(&res, device + 1, surface, share), KIV_RESULT_INVALID_HANDLE);

    // Direct3D 10: no device associated yet; a stale handle never survives a refusal.
    sim::D3D10Texture2D* t10 = Keep(sim::D3D10Texture2D::Create(32, 16, plat::DXGI_FORMAT_R32G32B32A32_FLOAT));
    res = 0x30001234;
    // All arguments are good here, so the refusal comes from the missing association alone. The
    // Direct3D 10 path answers INVALID_HANDLE for this, where mapping a Direct3D 9 surface answers
    // OPERATIONAL_ERROR.
    EXPECT_EQ(p.mapResource(&res, device, t10, t10->ShareHandle()), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(res, 0u);
    // Each row has exactly one bad argument: a null resource, device 0, then sharing value 0. The
    // value 1 in the first two rows only has to be nonzero, as the call is refused for another
    // reason.
    for (auto [resource, dev, value] : {std::tuple<plat::ID3D10Resource*, KIVDeviceHandle, uint32_t>{nullptr, device, 1},
                                        {t10, 0, 1}, {t10, device, 0}}) {
        res = 0x30001234;
        EXPECT_EQ(p.mapResource(&res, dev, resource, value), KIV_RESULT_BAD_PARAMETER);
        EXPECT_EQ(res, 0u);
    }
    EXPECT_EQ(p.mapResource(nullptr, device, t10, 1), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(p.associate10(device + 1, t10), KIV_RESULT_INVALID_HANDLE);

    // Null is refused as a parameter. Any other pointer, here a live surface, gets
    // OPERATIONAL_ERROR.
    EXPECT_EQ(p.unmapTexture(nullptr), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(p.unmapTexture(surface), KIV_RESULT_OPERATIONAL_ERROR);

    const KIVResourceHandle remote = Remote2D(64, 64, 2);
    // The cast only supplies a non-null pointer value that is not used as a texture. It lets the
    // check for null two calls later prove that the output was cleared on refusal.
    plat::IDirect3DTexture9* texture = reinterpret_cast<plat::IDirect3DTexture9*>(surface);
    EXPECT_EQ(p.mapTexture(nullptr, d9, remote), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(p.mapTexture(&texture, nullptr, remote), KIV_RESULT_BAD_PARAMETER);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(p.mapTexture(&texture, d9, remote + 1), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(p.associate(device + 1, d9), KIV_RESULT_INVALID_HANDLE);
    EXPECT_TRUE(d9->Log().empty()) << "no check reached the channel";

    // After shutdown no handle names anything.
    ASSERT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
    // d9, surface and t10 are still alive because the test owns them, so only the library's
    // handles have become stale.
    EXPECT_EQ(p.associate(device, d9), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(p.mapTexture(&texture, d9, remote), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(p.mapSurface(&res, device, surface, share), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(p.associate10(device, t10), KIV_RESULT_INVALID_HANDLE);
    EXPECT_EQ(p.mapResource(&res, device, t10, t10->ShareHandle()), KIV_RESULT_INVALID_HANDLE);
    // The null check comes before anything that depends on the library's state, so the answer is
    // the same as before shutdown.
    EXPECT_EQ(p.unmapTexture(nullptr), KIV_RESULT_BAD_PARAMETER);
}

// A surface filled through its lock becomes a resource over the same memory: a DMA copy out of it
// carries the pattern, and freeing the resource leaves the surface and its bytes alone.
TEST_F(D3DInterop, SurfaceBecomesAResourceOverItsMemory) {
    // The copy targets a narrow colour format the simulated GPU cannot write: checked as recorded.
    sim::RunDraws(false);
    Open();
    D3D9Device* d9 = NewDevice();
    uint32_t share = 0;
    sim::D3D9Surface* surface = NewSurface(d9, 64, 64, plat::D3DFMT_A8R8G8B8, &share);
    D3DLOCKED_RECT locked{};
    // The pattern is written through Direct3D before the library knows the surface, so finding it
    // later on the other side shows shared memory and not a copy made by the map.
    ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), plat::S_OK);
    FillPattern(static_cast<uint8_t*>(locked.pBits), static_cast<uint32_t>(locked.Pitch));
    ASSERT_EQ(surface->UnlockRect(), plat::S_OK);

    ASSERT_EQ(p.associate(device, d9), KIV_RESULT_NO_ERROR);
    // Taken after the surface exists, so that the difference of one below is due to the map alone.
    const uint32_t opened = sim::ResourceCount();
    KIVResourceHandle alias = 0;
    ASSERT_EQ(p.mapSurface(&alias, device, surface, share), KIV_RESULT_NO_ERROR);
    ASSERT_NE(alias, 0u);
    EXPECT_EQ(sim::ResourceCount(), opened + 1) << "the sharing value was opened";
    gsl::MemObject* m = Memory(alias);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->surface.format, 41u) << "A8R8G8B8 is surface format 41";
    EXPECT_EQ(m->surface.width, 64u);
    EXPECT_EQ(m->surface.height, 64u);
    auto* object = static_cast<KIVResourceObject*>(rtApi.resourceTable.Lookup(alias));
    EXPECT_EQ(object->format, 11u) << "the resource keeps a new object's values";
    EXPECT_EQ(object->width, 0u);
    EXPECT_EQ(object->memoryKind, 0u);

    // Format 2 is surface format 41, the same as the alias, so the copy moves texels unchanged and
    // the pattern can be compared word for word.
    const KIVResourceHandle remote = Remote2D(64, 64, 2);
    KIVEventHandle event = 0;
    const KIVMemHandle aliasMem = Mem(alias);
    const gsl::MemObject* view = rtLookupMem(rtLookupContext(ctx), aliasMem)->view;
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->surface.format, 41u) << "the view is made from the memory object, not the record";
    EXPECT_EQ(view->surface.width, 64u);
    EXPECT_EQ(view->surface.height, 64u);
    ASSERT_EQ(kivMemCopy(&event, ctx, aliasMem, Mem(remote), 0), KIV_RESULT_NO_ERROR);
    // The top four bits of an event handle carry the engine, so the shift by 28 leaves only that
    // number.
    EXPECT_EQ(event >> 28, 9u) << "the DMA engine";
    // Submits the queued copy before the polling starts, so the loop waits on the GPU and not on
    // work still held in the context.
    ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    KIVResultCode done = KIV_RESULT_STILL_PENDING;
    // The simulated GPU runs beside this thread: poll, yielding, up to a bound no run here comes near.
    for (int i = 0; i < 10000000 && done == KIV_RESULT_STILL_PENDING; ++i) {
        done = kivCtxIsEventDone(ctx, event);
        if (done == KIV_RESULT_STILL_PENDING) std::this_thread::yield();
    }
    ASSERT_EQ(done, KIV_RESULT_NO_ERROR);
    void* bits = nullptr;
    KIVuint pitch = 0;
    ASSERT_EQ(kivResMap(&bits, &pitch, remote, 0), KIV_RESULT_NO_ERROR);
    // kivResMap reports pitch in elements, and PatternMismatch wants bytes, hence the factor of 4
    // for these 4-byte texels. A lock's Pitch is already in bytes and is passed as it is.
    EXPECT_EQ(PatternMismatch(static_cast<uint8_t*>(bits), pitch * 4), -1);
    ASSERT_EQ(kivResUnmap(remote), KIV_RESULT_NO_ERROR);
    // A map of the alias itself is staged like any device-local resource's, sized from its memory
    // object (the resource record says 0 x 0).
    ASSERT_EQ(kivResMap(&bits, &pitch, alias, 0), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(pitch, 64u);
    ASSERT_EQ(kivResUnmap(alias), KIV_RESULT_NO_ERROR);
    EXPECT_TRUE(sim::TakeCommandErrors().empty());

    ASSERT_EQ(kivCtxDestroy(ctx), KIV_RESULT_NO_ERROR);  // the memory handles go with it
    // Read after the context is gone and just before the free, so the drop by one belongs to the
    // alias alone.
    const uint32_t resources = DeviceResources();
    ASSERT_EQ(kivResFree(alias), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(DeviceResources(), resources - 1);
    EXPECT_EQ(sim::ResourceCount(), opened) << "the opened allocation is closed";
    // Locking again after the free shows that the resource only borrowed the memory: the surface
    // still works and holds the pattern written at the start.
    ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), plat::S_OK);
    EXPECT_EQ(PatternMismatch(static_cast<uint8_t*>(locked.pBits), static_cast<uint32_t>(locked.Pitch)), -1);
    ASSERT_EQ(surface->UnlockRect(), plat::S_OK);
}

// Neither an unmapped format nor a device never associated makes a resource, and an alias that would
// reach past the allocation its sharing value opens is refused.
TEST_F(D3DInterop, SurfacesThatCannotBecomeResources) {
    Open();
    D3D9Device* d9 = NewDevice();
    uint32_t share = 0, small = 0, shareR5G6B5 = 0;
    sim::D3D9Surface* surface = NewSurface(d9, 64, 64, plat::D3DFMT_A8R8G8B8, &share);
    // Only the sharing value of this surface is used. The fixture keeps the surface alive, so the
    // value stays good for the last row. At 4 bytes a texel its memory needs 16 * 16 * 4 = 1024
    // bytes, while the 64 x 64 alias needs 16384.
    NewSurface(d9, 16, 16, plat::D3DFMT_A8R8G8B8, &small);
    sim::D3D9Surface* r5g6b5 = NewSurface(d9, 64, 64, plat::D3DFMT_R5G6B5, &shareR5G6B5);
    const uint32_t resources = DeviceResources(), opened = sim::ResourceCount();
    // The order of the rows matters. An association lasts once made, so the row without one has to
    // come first.
    struct Row {
        const char* what;
        bool associate;
        plat::IDirect3DSurface9* surface;
        uint32_t share;
    } rows[] = {
        {"no associated device", false, surface, share},
        {"R5G6B5 (23) has no surface format", true, r5g6b5, shareR5G6B5},
        {"a 64 x 64 alias over a 16 x 16 allocation", true, surface, small},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.associate) {
            ASSERT_EQ(p.associate(device, d9), KIV_RESULT_NO_ERROR);
        }
        KIVResourceHandle res = 0x30001234;
        EXPECT_EQ(p.mapSurface(&res, device, row.surface, row.share), KIV_RESULT_OPERATIONAL_ERROR);
        EXPECT_EQ(res, 0u);
        EXPECT_EQ(DeviceResources(), resources) << "no resource left behind";
        EXPECT_EQ(sim::ResourceCount(), opened) << "nothing left open";
    }
    // The same surface that was refused twice now maps with its own sharing value, which shows
    // that the refusals came from the row's fault and left nothing that blocks a later map.
    KIVResourceHandle res = 0;
    EXPECT_EQ(p.mapSurface(&res, device, surface, share), KIV_RESULT_NO_ERROR) << "the right sharing value";
}

// The request words of a command entry: the six header words come first.
std::vector<uint32_t> Request(const D3D9LogEntry& e) { return {e.words.begin() + 6, e.words.end()}; }

// Builds an expected request from its leading words and a tail of zeros. Eight words and 8 zeros
// make 16 words, or 64 bytes; six and 11 make 17, or 68 bytes. These match the size that each
// request carries in its first word.
std::vector<uint32_t> Words(std::initializer_list<uint32_t> head, uint32_t zeros) {
    std::vector<uint32_t> w(head);
    w.resize(w.size() + zeros, 0);
    return w;
}

// A texture over a remote resource: the channel's commands around CreateTexture, in order, and then the
// texture's level 0 shows what a map of the resource wrote.
TEST_F(D3DInterop, TextureOverARemoteResource) {
    Open();
    D3D9Device* d9 = NewDevice();
    ASSERT_EQ(p.associate(device, d9), KIV_RESULT_NO_ERROR);
    // Makes the event query answer not ready three times, so the map has to keep polling. The
    // fourth poll succeeds, which gives the count of 4 checked below.
    d9->SetQueryNotReadyPolls(3);
    const KIVResourceHandle remote = Remote2D(64, 64, 2);
    // Command 4 names the resource's memory by this allocation handle and by its GPU address, so
    // both are fetched from the library and the simulated driver before the map.
    const plat::D3DKMT_HANDLE allocation = Memory(remote)->GetAllocation()->allocation->handle;
    const sim::AllocationView view = sim::FindAllocation(allocation);
    ASSERT_TRUE(view.found);
    const uint32_t pid = static_cast<uint32_t>(getpid());

    plat::IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(p.mapTexture(&texture, d9, remote), KIV_RESULT_NO_ERROR);
    ASSERT_NE(texture, nullptr);
    const std::vector<D3D9LogEntry>& log = d9->Log();
    ASSERT_EQ(log.size(), 5u);
    // Entries 0, 2 and 3 are channel commands. Entry 1 is CreateTexture, which must fall between
    // the two uses of command 2, and entry 4 is the blit.
    for (size_t i : {0u, 2u, 3u}) {
        SCOPED_TRACE(i);
        ASSERT_EQ(log[i].call, D3D9Call::Command);
        const uint32_t command = i == 3 ? 4 : 2, bytes = i == 3 ? 68 : 64;
        EXPECT_EQ(log[i].words[0], command);
        EXPECT_NE(log[i].words[1], 0u) << "the status word's address";
        EXPECT_NE(log[i].words[2], 0u) << "the request's address";
        EXPECT_EQ(log[i].words[3], bytes);
        EXPECT_EQ(log[i].words[4], 0u);
        EXPECT_EQ(log[i].words[5], 0u);
    }
    // Format 2 is surface format 41, created as A8B8G8R8 (32); domain 0 is pool kind 3.
    EXPECT_EQ(Request(log[0]), Words({64, 0, 64, 64, 32, pid, 3, 0xC0000000}, 8));
    EXPECT_EQ(log[1].call, D3D9Call::CreateTexture);
    EXPECT_EQ(log[1].words, (std::vector<uint32_t>{64, 64, 1, 0x4001, 32, 0})) << "linear: usage 0x4001";
    EXPECT_EQ(Request(log[2]), Words({64, 0, 0, 0, 0, pid, 0, 0x80000000}, 8)) << "the pending creation ends";
    // The fifth word repeats the pool kind sent in entry 0, and the sixth is the low 32 bits of
    // the GPU address.
    EXPECT_EQ(Request(log[3]), Words({68, 0, allocation, 0, 3, static_cast<uint32_t>(view.gpuAddress)}, 11));
    EXPECT_EQ(log[4].call, D3D9Call::StretchRect);
    EXPECT_EQ(log[4].words, std::vector<uint32_t>{1}) << "level 0 into the command surface";
    EXPECT_FALSE(d9->AliasPending());
    EXPECT_EQ(d9->QueryPolls(), 4u) << "three answers of not ready, then done";
    EXPECT_EQ(d9->OpenScenes(), 0u);

    void* bits = nullptr;
    KIVuint pitch = 0;
    ASSERT_EQ(kivResMap(&bits, &pitch, remote, 0), KIV_RESULT_NO_ERROR);
    // The resource is written after the texture was made, so the texture can show the pattern only
    // if both use the same memory.
    FillPattern(static_cast<uint8_t*>(bits), pitch * 4);
    ASSERT_EQ(kivResUnmap(remote), KIV_RESULT_NO_ERROR);
    plat::IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), plat::S_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(level->LockRect(&locked, nullptr, 0), plat::S_OK);
    EXPECT_EQ(PatternMismatch(static_cast<uint8_t*>(locked.pBits), static_cast<uint32_t>(locked.Pitch)), -1);
    ASSERT_EQ(level->UnlockRect(), plat::S_OK);
    // GetSurfaceLevel handed out a reference of its own. It is given back first so that the
    // texture's release can be expected to reach 0.
    level->Release();
    // The map kept no reference: the caller's release ends the texture.
    EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(D3DInterop, TextureOverALocalResource) {
    Open();
    D3D9Device* d9 = NewDevice();
    ASSERT_EQ(p.associate(device, d9), KIV_RESULT_NO_ERROR);
    const KIVResourceHandle local = Local2D(64, 64, 2);
    // The layout decides the usage passed to CreateTexture. This tiled resource gives 1, where the
    // linear remote one gives 0x4001.
    ASSERT_NE(Memory(local)->desc.tiling, 0u) << "local 2D surfaces are tiled by default";
    plat::IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(p.mapTexture(&texture, d9, local), KIV_RESULT_NO_ERROR);
    const std::vector<D3D9LogEntry>& log = d9->Log();
    ASSERT_EQ(log.size(), 5u);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    EXPECT_EQ(Request(log[0]), Words({64, 0, 64, 64, 32, pid, 2, 0x80000000}, 8)) << "domain 2: pool kind 2";
    EXPECT_EQ(log[1].words[3], 1u) << "tiled: usage 1";
    // Word 4 of command 4 is the pool kind, which must agree with the 2 sent in the first request.
    EXPECT_EQ(Request(log[3])[4], 2u);
    EXPECT_EQ(texture->Release(), 0u);
}

// A texture for another device than the associated one, or before any association, sends nothing.
TEST_F(D3DInterop, TextureOnlyForTheAssociatedDevice) {
    Open();
    D3D9Device* d9 = NewDevice();
    D3D9Device* other = NewDevice();
    const KIVResourceHandle remote = Remote2D(64, 64, 2);
    plat::IDirect3DTexture9* texture = nullptr;
    // The pass without an association must run first, because the second pass associates d9 and
    // nothing undoes it. That pass then asks for a texture on the other device.
    for (bool associated : {false, true}) {
        SCOPED_TRACE(associated);
        if (associated) {
            ASSERT_EQ(p.associate(device, d9), KIV_RESULT_NO_ERROR);
        }
        // Starts from a non-null value again, so a refused map must clear the pointer to pass.
        texture = reinterpret_cast<plat::IDirect3DTexture9*>(d9);
        EXPECT_EQ(p.mapTexture(&texture, associated ? other : d9, remote), KIV_RESULT_OPERATIONAL_ERROR);
        EXPECT_EQ(texture, nullptr);
        EXPECT_TRUE(d9->Log().empty());
        EXPECT_TRUE(other->Log().empty());
        EXPECT_EQ(other->RefCount(), 1u) << "no channel was made on the other device";
    }
}

// Every failure on the way ends the pending creation and drops what the map took; a blit that fails
// inside a scene that ends well still fails the map.
TEST_F(D3DInterop, FailedTextureMapsLeaveNothingBehind) {
    Open();
    D3D9Device* d9 = NewDevice();
    ASSERT_EQ(p.associate(device, d9), KIV_RESULT_NO_ERROR);
    const KIVResourceHandle remote = Remote2D(64, 64, 2);
    plat::IDirect3DTexture9* texture = nullptr;
    // One good map first, so that the channel's surface and query already exist when the baselines
    // below are taken. Otherwise the first row would count them as leaked references.
    ASSERT_EQ(p.mapTexture(&texture, d9, remote), KIV_RESULT_NO_ERROR);  // the channel is made here
    texture->Release();
    const uint32_t objects = sim::D3DLiveObjects(), refs = d9->RefCount();
    enum Fault { kRefuse2, kFailCreate, kRefuse4, kFailBlit };
    struct Row {
        const char* what;
        Fault fault;
        bool created;  // CreateTexture was called
    } rows[] = {
        {"command 2 refused", kRefuse2, false},
        {"CreateTexture fails", kFailCreate, true},
        {"command 4 refused", kRefuse4, true},
        {"StretchRect fails", kFailBlit, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Taken for each row, because the log keeps growing over the whole test.
        const size_t before = d9->Log().size();
        const uint32_t creates = Entries(d9, D3D9Call::CreateTexture);
        // A refused command affects only its own row: the next row gets past command 2 and reaches
        // CreateTexture, as its created flag requires.
        if (row.fault == kRefuse2) d9->RefuseCommand(2, 7);
        if (row.fault == kRefuse4) d9->RefuseCommand(4, 7);
        if (row.fault == kFailCreate) d9->FailNextCreateTexture(plat::E_OUTOFMEMORY);
        // Set on each row, so the blit fails only in the last one. It is cleared after the loop,
        // before the map that must succeed.
        d9->FailStretchRect(row.fault == kFailBlit ? plat::E_FAIL : plat::S_OK);
        texture = reinterpret_cast<plat::IDirect3DTexture9*>(d9);
        EXPECT_EQ(p.mapTexture(&texture, d9, remote), KIV_RESULT_OPERATIONAL_ERROR);
        EXPECT_EQ(texture, nullptr);
        EXPECT_FALSE(d9->AliasPending()) << "no creation left pending";
        EXPECT_EQ(Entries(d9, D3D9Call::CreateTexture), creates + (row.created ? 1 : 0));
        // The log must grow even on failure. This tells a fault met on the channel from a refusal
        // before anything was sent.
        EXPECT_GT(d9->Log().size(), before);
        EXPECT_EQ(sim::D3DLiveObjects(), objects) << "no texture or surface reference kept";
        EXPECT_EQ(d9->RefCount(), refs);
        EXPECT_EQ(d9->OpenScenes(), 0u);
    }
    d9->FailStretchRect(plat::S_OK);
    ASSERT_EQ(p.mapTexture(&texture, d9, remote), KIV_RESULT_NO_ERROR) << "the channel still works";
    EXPECT_EQ(texture->Release(), 0u);
}

// While the command surface or the event query cannot be made, texture maps answer 1 and send nothing.
TEST_F(D3DInterop, NoTextureWithoutTheChannel) {
    Open();
    const KIVResourceHandle remote = Remote2D(64, 64, 2);
    plat::IDirect3DTexture9* texture = nullptr;
    D3D9Device* d9 = nullptr;
    for (bool surfaceFails : {true, false}) {
        SCOPED_TRACE(surfaceFails ? "no command surface" : "no event query");
        // A new device on each pass forces a new channel. On a device that already had one,
        // neither creation would be attempted and the fault would go unnoticed.
        d9 = NewDevice();
        ASSERT_EQ(p.associate(device, d9), KIV_RESULT_NO_ERROR);
        if (surfaceFails)
            d9->FailCreateRenderTarget(plat::E_OUTOFMEMORY);
        else
            d9->FailCreateQuery(plat::E_OUTOFMEMORY);
        EXPECT_EQ(p.mapTexture(&texture, d9, remote), KIV_RESULT_OPERATIONAL_ERROR);
        // The second call catches a half-made channel being kept and taken for a finished one.
        EXPECT_EQ(p.mapTexture(&texture, d9, remote), KIV_RESULT_OPERATIONAL_ERROR) << "nor on a second try";
        EXPECT_TRUE(d9->Log().empty());
    }
    // Made as soon as it can be.
    d9->FailCreateQuery(plat::S_OK);
    ASSERT_EQ(p.mapTexture(&texture, d9, remote), KIV_RESULT_NO_ERROR);
    texture->Release();
    // A resource in no domain with a pool kind (an alias) cannot be shown as a texture.
    uint32_t share = 0;
    sim::D3D9Surface* surface = NewSurface(d9, 64, 64, plat::D3DFMT_A8R8G8B8, &share);
    KIVResourceHandle alias = 0;
    ASSERT_EQ(p.mapSurface(&alias, device, surface, share), KIV_RESULT_NO_ERROR);
    // The alias is refused before any command is sent, so the log length must not change.
    const size_t entries = d9->Log().size();
    EXPECT_EQ(p.mapTexture(&texture, d9, alias), KIV_RESULT_OPERATIONAL_ERROR);
    EXPECT_EQ(d9->Log().size(), entries);
}

TEST_F(D3DInterop, Direct3D10TexturesOfFourFloats) {
    Open();
    sim::D3D10Device* d10 = Keep(sim::D3D10Device::Create());
    ASSERT_EQ(p.associate10(device, d10), KIV_RESULT_NO_ERROR);
    sim::D3D10Texture2D* floats = Keep(sim::D3D10Texture2D::Create(32, 16, plat::DXGI_FORMAT_R32G32B32A32_FLOAT));
    KIVResourceHandle res = 0;
    ASSERT_EQ(p.mapResource(&res, device, floats, floats->ShareHandle()), KIV_RESULT_NO_ERROR);
    // Format 46 is the surface format of four 32-bit floats, the same value that Direct3D 9 format
    // 116 gives in the tables test.
    gsl::MemObject* m = Memory(res);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->surface.format, 46u);
    EXPECT_EQ(m->surface.width, 32u);
    EXPECT_EQ(m->surface.height, 16u);

    // Taken while the first resource is still mapped, so it is part of both baselines. The loop
    // then overwrites res.
    const uint32_t resources = DeviceResources(), opened = sim::ResourceCount();
    sim::D3D10OtherResource* oneD = Keep(sim::D3D10OtherResource::Create(plat::D3D10_RESOURCE_DIMENSION_TEXTURE1D, 512));
    // The map reads the elements as 16 bytes each, so this 32 x 16 texture would need 32 * 16 * 16
    // = 8192 bytes. Its 4-byte elements take only 2048, and the alias is refused for its size.
    sim::D3D10Texture2D* bytes = Keep(sim::D3D10Texture2D::Create(32, 16, plat::DXGI_FORMAT_R8G8B8A8_UNORM));
    struct Row {
        const char* what;
        plat::ID3D10Resource* resource;
        uint32_t share;
    } rows[] = {
        {"a 1D texture", oneD, oneD->ShareHandle()},
        {"4-byte elements read as 16-byte ones would run past the allocation", bytes, bytes->ShareHandle()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        res = 0x30001234;
        EXPECT_EQ(p.mapResource(&res, device, row.resource, row.share), KIV_RESULT_OPERATIONAL_ERROR);
        EXPECT_EQ(res, 0u);
        EXPECT_EQ(DeviceResources(), resources);
        EXPECT_EQ(sim::ResourceCount(), opened);
    }
}

// A second association moves texture maps to the new device and its own command surface; the old
// device's channel is released.
TEST_F(D3DInterop, ReassociationMovesTheChannel) {
    Open();
    D3D9Device* first = NewDevice();
    D3D9Device* second = NewDevice();
    const KIVResourceHandle remote = Remote2D(64, 64, 2);
    plat::IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(p.associate(device, first), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(p.mapTexture(&texture, first, remote), KIV_RESULT_NO_ERROR);
    // The texture also holds its device, so it has to go before the reference count of 3 is
    // checked: the test's own reference plus the two from the channel.
    texture->Release();
    EXPECT_EQ(first->RefCount(), 3u) << "the command surface and the event query hold it";
    ASSERT_EQ(p.associate(device, first), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(first->RefCount(), 3u) << "the same device keeps its channel";

    ASSERT_EQ(p.associate(device, second), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(first->RefCount(), 1u) << "its channel was released";
    const size_t firstEntries = first->Log().size();
    // The old device is refused although it once had a channel, and its log stays as long as it
    // was.
    EXPECT_EQ(p.mapTexture(&texture, first, remote), KIV_RESULT_OPERATIONAL_ERROR);
    ASSERT_EQ(p.mapTexture(&texture, second, remote), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(first->Log().size(), firstEntries);
    // One successful map sends three commands: command 2 before and after CreateTexture, then
    // command 4.
    EXPECT_EQ(Entries(second, D3D9Call::Command), 3u) << "on the second device's own command surface";
    // The test's own reference, two for the channel and one for the live texture make 4.
    EXPECT_EQ(second->RefCount(), 4u) << "its channel, and the texture";
    EXPECT_EQ(texture->Release(), 0u);
}

// The format maps both ways, the pool kinds and the alias descriptor, as the driver expects them.
TEST(D3DInteropTables, FormatsPoolKindsAndTheAliasDescriptor) {
    // Each pair is a Direct3D 9 format and its surface format, with 0 meaning there is none.
    // Format 23 is the R5G6B5 that mapSurface refuses.
    const uint32_t fromD3D9[][2] = {{21, 41}, {22, 27}, {114, 7}, {115, 67}, {116, 46}, {23, 0}, {32, 0}, {0, 0}};
    for (const auto& row : fromD3D9) EXPECT_EQ(rtGslFormatOfD3D9(row[0]), row[1]) << "Direct3D format " << row[0];
    // This is not the inverse of the table above. Format 21 leads to 41, but 41 leads back to 32,
    // and 27 has no way back although 22 leads to it.
    const uint32_t toD3D9[][2] = {{7, 114}, {41, 32}, {46, 116}, {67, 115}, {27, 0}, {4, 0}};
    for (const auto& row : toD3D9) EXPECT_EQ(rtD3D9FormatOf(row[0]), row[1]) << "surface format " << row[0];
    const uint32_t pools[][2] = {{0, 3}, {2, 2}, {3, 1}};
    for (const auto& row : pools) {
        // Reset for each row, so a call that returns true without writing the kind cannot pass on
        // the previous row's value.
        uint32_t kind = 0;
        EXPECT_TRUE(rtPoolKindOf(row[0], &kind));
        EXPECT_EQ(kind, row[1]) << "domain " << row[0];
    }
    uint32_t kind = 0;
    for (uint32_t domain : {1u, 8u, 11u}) EXPECT_FALSE(rtPoolKindOf(domain, &kind)) << "domain " << domain;

    const gsl::gsMemDesc d = rtAliasMemDesc(0x40000123);
    // The descriptor is compared as raw 32-bit words, which fixes the position of each field and
    // not just its value. Word 6 carries the sharing value that was passed in.
    uint32_t words[13];
    std::memcpy(words, &d, sizeof words);
    const uint32_t expected[13] = {15, 11, 1, 0, 0, 1, 0x40000123, 0, 0, 1, 1, 0, 0};
    for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;
}

}  // namespace
