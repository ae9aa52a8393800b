// The stand-in Direct3D objects' side of the interop: shared surfaces every open of which shows one
// memory, and the display driver's end of the command channel with its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3dkmt_args.h"
#include "platform/display.h"
#include "platform/driver_private.h"
#include "platform/machine.h"
#include "sim/d3d_standin.h"
#include "sim/driver.h"
#include "sim/kmt.h"

namespace {

class SimD3DTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        plat::SetMachine(plat::Machine{});
        dc = plat::CreateDCA(nullptr, "\\\\.\\DISPLAY1", nullptr, nullptr);
        plat::D3DKMT_OPENADAPTERFROMHDC open{dc, 0, {}, 0};
        ASSERT_EQ(sim::FindEntryPoint("D3DKMTOpenAdapterFromHdc")(&open), 0);
        plat::D3DKMT_CREATEDEVICE create{open.hAdapter, 0, 0};
        ASSERT_EQ(sim::CreateDevice(&create), 0);
        device = create.hDevice;
    }
    void TearDown() override {
        plat::DeleteDC(dc);
        sim::Reset();
        plat::ResetMachine();
        EXPECT_EQ(sim::D3DLiveObjects(), 0u);
    }
    // Opens the shared resource; answers its one allocation and the resource through `resource`.
    plat::D3DKMT_HANDLE Open(plat::D3DKMT_HANDLE share, plat::D3DKMT_HANDLE* resource) {
        plat::D3DKMT_QUERYRESOURCEINFO q{device, share, 0, 0, 0, 0};
        EXPECT_EQ(sim::QueryResourceInfo(&q), 0);
        std::vector<uint8_t> total(q.TotalPrivateDriverDataSize), runtime(q.PrivateRuntimeDataSize),
            data(q.ResourcePrivateDriverDataSize);
        plat::D3DDDI_OPENALLOCATIONINFO info{};
        plat::D3DKMT_OPENRESOURCE o{device, share, 1, &info, runtime.data(), q.PrivateRuntimeDataSize, data.data(),
                                    q.ResourcePrivateDriverDataSize, total.data(), q.TotalPrivateDriverDataSize, 0};
        EXPECT_EQ(sim::OpenResource(&o), 0);
        *resource = o.hResource;
        return info.hAllocation;
    }
    void Close(plat::D3DKMT_HANDLE resource) {
        plat::D3DKMT_DESTROYALLOCATION d{device, resource, nullptr, 0};
        EXPECT_EQ(sim::DestroyAllocation(&d), 0);
    }

    plat::HDC dc = nullptr;
    plat::D3DKMT_HANDLE device = 0;
};

TEST_F(SimD3DTest, EveryOpenOfASharedSurfaceShowsItsMemory) {
    const plat::D3DKMT_HANDLE share = sim::CreateSharedSurface(std::vector<uint8_t>(292, 0), 4096);
    uint8_t* memory = sim::SharedSurfaceMemory(share);
    ASSERT_NE(memory, nullptr);
    plat::D3DKMT_HANDLE first = 0, second = 0;
    const plat::D3DKMT_HANDLE a = Open(share, &first), b = Open(share, &second);
    EXPECT_EQ(sim::FindAllocation(a).cpuAddress, memory);
    EXPECT_EQ(sim::FindAllocation(b).cpuAddress, memory);
    EXPECT_NE(sim::FindAllocation(a).gpuAddress, sim::FindAllocation(b).gpuAddress);
    Close(first);
    memory[4095] = 7;  // still there for the other open and the owner

    // Released while still open: no new open, and the open one keeps its bytes until it closes.
    sim::ReleaseSharedSurface(share);
    EXPECT_EQ(sim::SharedSurfaceMemory(share), nullptr);
    plat::D3DKMT_QUERYRESOURCEINFO q{device, share, 0, 0, 0, 0};
    EXPECT_LT(sim::QueryResourceInfo(&q), 0);
    EXPECT_EQ(static_cast<uint8_t*>(sim::FindAllocation(b).cpuAddress)[4095], 7);
    Close(second);
}

// Writes a command header into the locked channel surface and unlocks it; answers the status word.
uint32_t Send(plat::IDirect3DSurface9* channel, uint32_t command, const std::vector<uint32_t>& request,
              uint32_t bytes) {
    plat::D3DLOCKED_RECT locked{};
    EXPECT_EQ(channel->LockRect(&locked, nullptr, 0), plat::S_OK);
    uint32_t status = 1;
    const uint32_t header[6] = {command, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&status)),
                                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request.data())), bytes, 0, 0};
    std::memcpy(locked.pBits, header, sizeof header);
    EXPECT_EQ(channel->UnlockRect(), plat::S_OK);
    return status;
}

TEST_F(SimD3DTest, TheChannelAnswersAndRefuses) {
    sim::D3D9Device* d = sim::D3D9Device::Create();
    plat::IDirect3DSurface9* channel = nullptr;
    ASSERT_EQ(d->CreateRenderTarget(6, 2, plat::D3DFMT_A8R8G8B8, 0, 0, plat::TRUE, &channel, nullptr), plat::S_OK);
    std::vector<uint32_t> create(16, 0);
    create[0] = 64;
    create[2] = create[3] = 8;
    create[4] = plat::D3DFMT_A8B8G8R8;
    create[6] = 3;
    EXPECT_EQ(Send(channel, 2, create, 60), 1u) << "a request of the wrong size";
    EXPECT_FALSE(d->AliasPending());
    EXPECT_EQ(Send(channel, 2, create, 64), 0u);
    EXPECT_TRUE(d->AliasPending());

    plat::IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(d->CreateTexture(16, 8, 1, 0x4001, plat::D3DFMT_A8B8G8R8, 0, &texture, nullptr), plat::D3DERR_INVALIDCALL)
        << "not the texture the driver was told of";
    ASSERT_EQ(d->CreateTexture(8, 8, 1, 0x4001, plat::D3DFMT_A8B8G8R8, 0, &texture, nullptr), plat::S_OK);
    plat::IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), plat::S_OK);
    plat::D3DLOCKED_RECT locked{};
    EXPECT_EQ(level->LockRect(&locked, nullptr, 0), plat::D3DERR_INVALIDCALL) << "an alias shows nothing yet";
    EXPECT_EQ(Send(channel, 2, std::vector<uint32_t>{64, 0, 0, 0, 0, 0, 0, 0x80000000, 0, 0, 0, 0, 0, 0, 0, 0}, 64),
              0u);
    EXPECT_FALSE(d->AliasPending());

    std::vector<uint32_t> bind(17, 0);
    bind[0] = 68;
    bind[2] = 0x7777;  // no allocation of the driver
    EXPECT_EQ(Send(channel, 4, bind, 68), 1u);
    d->RefuseCommand(2, 9);
    EXPECT_EQ(Send(channel, 2, create, 64), 9u) << "the refusal a test asked for";
    // The header was taken: a plain lock and unlock runs nothing again.
    plat::D3DLOCKED_RECT plain{};
    ASSERT_EQ(channel->LockRect(&plain, nullptr, 0), plat::S_OK);
    EXPECT_EQ(plat::LoadU32(plain.pBits, 0), 0u);
    ASSERT_EQ(channel->UnlockRect(), plat::S_OK);
    EXPECT_FALSE(d->AliasPending());
    uint32_t commands = 0;
    for (const sim::D3D9LogEntry& e : d->Log()) commands += e.call == sim::D3D9Call::Command;
    EXPECT_EQ(commands, 5u) << "every command is logged, refused or not";

    // A level counts with its texture: the texture lives while its level is referenced.
    EXPECT_EQ(texture->Release(), 1u);
    EXPECT_EQ(level->Release(), 0u);
    EXPECT_EQ(channel->Release(), 0u);
    EXPECT_EQ(d->Release(), 0u);
}

}  // namespace
