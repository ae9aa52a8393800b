// Creation of the address library: engines, chip families, create flags, allocation failures and
// the process-wide library word of the device set-up.
#include <cstring>

#include "addrlib/addr_tile_mode.h"
#include "addrlib/ixar_addr_lib.h"
#include "addrlib/umex_addr_lib.h"
#include "addrlib/addr_test_support.h"

namespace {

// Creates address libraries and checks the generation chosen by the engine, the settings derived
// from family and flags, and the return of memory. Most tests allocate through the fixture's
// counting callbacks, where a library costs two allocations, itself and its element object. The
// two InitLibrary tests go through the device set-up, which puts the runtime's callbacks in
// addrLibSlots in place of the counting ones. The tile mode and power-of-two tests at the end call
// free functions and need no fixture.
TEST_F(AddrLibTest, EngineSelectsGeneration) {
    AddrLib* ixar = Create(6, 0, 0, 0);
    ASSERT_NE(ixar, nullptr);
    EXPECT_NE(dynamic_cast<IXARAddrLib*>(ixar), nullptr);
    EXPECT_EQ(ixar->engineId, 6u);
    ASSERT_NE(ixar->elemLib, nullptr);

    AddrLib* umex = Create(8, 0, 0, 0);
    ASSERT_NE(umex, nullptr);
    EXPECT_NE(dynamic_cast<UMEXAddrLib*>(umex), nullptr);
    EXPECT_EQ(umex->engineId, 8u);
    ASSERT_NE(umex->elemLib, nullptr);

    // The numbers around 6 and 8 have no generation and must give null rather than a default
    // library.
    for (uint32_t engine : {0u, 5u, 7u, 9u}) {
        EXPECT_EQ(Create(engine, 0, 0, 0), nullptr) << "engine " << engine;
    }
    EXPECT_EQ(addrCreateLib(nullptr), nullptr);
    delete ixar;
    delete umex;
    EXPECT_EQ(addrTestCounter.live, 0);
    EXPECT_EQ(addrTestCounter.frees, 4) << "library and element object of each";
}

TEST_F(AddrLibTest, FirstGenerationHasNoSampleMaskAddressing) {
    AddrLib* lib = Create(6, 0, 0, 0);
    ASSERT_NE(lib, nullptr);
    uint32_t in[16], out[16], before[16];
    // The input is a plain byte pattern, since the calls must refuse whatever it holds; the
    // different pattern in out makes a stray write visible.
    std::memset(in, 0xA5, sizeof in);
    std::memset(out, 0x5A, sizeof out);
    std::memcpy(before, out, sizeof out);
    EXPECT_EQ(lib->SampleMaskAddressFromCoord(reinterpret_cast<const AddrSampleMaskAddressIn*>(in),
                                              reinterpret_cast<AddrAddressFromCoordOut*>(out)),
              ADDR_RESULT_NOT_AVAILABLE);
    EXPECT_EQ(lib->SampleMaskCoordFromAddress(reinterpret_cast<const AddrSampleMaskCoordIn*>(in),
                                              reinterpret_cast<AddrSampleMaskCoordOut*>(out)),
              ADDR_RESULT_NOT_AVAILABLE);
    EXPECT_EQ(std::memcmp(out, before, sizeof out), 0);
    delete lib;
}

struct FamilyCase {
    uint32_t family;
    uint32_t chipClass;
    bool relaxSlicePad;
    uint32_t elemMode0, elemMode1;
};

TEST_F(AddrLibTest, ChipFamilySetsClassAndElementModes) {
    // Numbers next to the known families, such as 73, 80 and 92, still create a library, but with
    // chip class 0 and both element modes 0.
    const FamilyCase cases[] = {
        {70, 1, true, 0, 1}, {71, 1, true, 0, 1}, {72, 1, true, 0, 1}, {75, 1, true, 0, 1},
        {81, 2, false, 1, 1}, {82, 2, false, 1, 1}, {90, 3, false, 1, 2}, {91, 3, false, 1, 2},
        {0, 0, false, 0, 0}, {73, 0, false, 0, 0}, {80, 0, false, 0, 0}, {92, 0, false, 0, 0},
    };
    for (const FamilyCase& c : cases) {
        for (uint32_t engine : {6u, 8u}) {
            AddrLib* lib = Create(engine, c.family, 0, 0);
            ASSERT_NE(lib, nullptr);
            EXPECT_EQ(lib->chipClass, c.chipClass) << "family " << c.family;
            EXPECT_EQ((lib->flags & ADDR_LIB_RELAX_SLICE_PAD) != 0, c.relaxSlicePad) << "family " << c.family;
            EXPECT_EQ(lib->elemLib->elemMode0, c.elemMode0) << "family " << c.family;
            EXPECT_EQ(lib->elemLib->elemMode1, c.elemMode1) << "family " << c.family;
            delete lib;
        }
    }
}

TEST_F(AddrLibTest, CreateFlagsAndRevision) {
    // Create bit 0 adds 0x01 and bit 1 adds 0x08 to a base of 0x44, so 3 gives 0x4D. The last row
    // sets the remaining bits and expects them to change nothing.
    struct {
        uint32_t createFlags;
        uint32_t libFlags;
    } const cases[] = {
        {0x0, 0x44}, {0x1, 0x45}, {0x2, 0x4C}, {0x3, 0x4D}, {0xFFFFFFFC, 0x44},
    };
    for (const auto& c : cases) {
        AddrLib* lib = Create(6, 0, c.createFlags, 0);
        ASSERT_NE(lib, nullptr);
        EXPECT_EQ(lib->flags, c.libFlags) << "create flags " << c.createFlags;
        delete lib;
    }
    // Create has no revision parameter, so the input is built by hand. It carries no callbacks;
    // the fixture's are in addrLibSlots.
    AddrCreateInput in = {};
    in.engineId = 6;
    in.chipRevision = 0x21;
    AddrLib* lib = addrCreateLib(&in);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->chipRevision, 0x21u);
    delete lib;
}

// Every allocation of a creation fails in turn; each failure leaves nothing allocated.
TEST_F(AddrLibTest, AllocationFailuresLeaveNothingAllocated) {
    for (uint32_t engine : {6u, 8u}) {
        int n = 1;
        for (;; ++n) {
            // A fresh counter restarts the request numbering, so failAt counts within this
            // creation alone.
            addrTestCounter = AddrAllocCounter{};
            addrTestCounter.failAt = n;
            AddrLib* lib = Create(engine, 70, 0, 0x4954);
            // The first creation that succeeds has fewer than n allocations, which ends the
            // search. Rounds 1 and 2 fail and round 3 succeeds, hence n is 3 after the loop.
            if (lib) {
                delete lib;
                EXPECT_EQ(addrTestCounter.live, 0);
                break;
            }
            EXPECT_EQ(addrTestCounter.live, 0) << "engine " << engine << ", failing allocation " << n;
        }
        EXPECT_EQ(n, 3) << "two allocations: the library and its element object";
    }
    // Create still passes an allocator in its input, so this shows that the slot is the one
    // creation depends on.
    addrLibSlots.allocFunc = nullptr;
    EXPECT_EQ(Create(6, 0, 0, 0), nullptr) << "an empty alloc slot creates nothing";
}

TEST_F(AddrLibTest, InitLibraryKeepsFirstGenerationLibrary) {
    ASSERT_EQ(addrInitLibrary(70, 0, 0x4954, 0xF0, 0, 0), 1u);
    // The fixture had put the counting callbacks here, so the set-up must have overwritten them.
    EXPECT_EQ(addrLibSlots.allocFunc, &addrAllocCallback);
    EXPECT_EQ(addrLibSlots.freeFunc, &addrFreeCallback);
    EXPECT_EQ(addrLibSlots.debugPrintFunc, nullptr);
    AddrLib* lib = addrLibSlots.library;
    ASSERT_NE(dynamic_cast<IXARAddrLib*>(lib), nullptr);
    EXPECT_EQ(lib->chipClass, 1u);
    EXPECT_EQ(lib->chipRevision, 0u);
    // The same word that CreateFlagsAndRevision expects for create flag 2.
    EXPECT_EQ(lib->flags, 0x4Cu);
    EXPECT_EQ(lib->pipes, 4u);
    EXPECT_EQ(lib->splitBytes, 2048u);

    addrResetLibrary();
    EXPECT_EQ(addrLibSlots.library, nullptr);
    EXPECT_EQ(addrLibSlots.allocFunc, nullptr);
    EXPECT_EQ(addrLibSlots.freeFunc, nullptr);
}

// A second device set-up destroys the library of the first before keeping its own.
TEST_F(AddrLibTest, InitLibraryAgainFreesThePreviousLibrary) {
    ASSERT_EQ(addrInitLibrary(70, 0, 0, 0xF0, 0, 0), 1u);
    AddrLib* first = addrLibSlots.library;
    // This swap has to follow the first set-up, which installs the runtime's free callback.
    ASSERT_NE(first, nullptr);
    // Watch the frees of the next set-up; the counter forwards to the C heap like the runtime's callback.
    addrLibSlots.freeFunc = addrCountingFree;
    addrTestCounter = AddrAllocCounter{};
    ASSERT_EQ(addrInitLibrary(81, 0, 0x4954, 0xFE, 0, 0), 1u);
    EXPECT_EQ(addrTestCounter.frees, 2) << "the first library and its element object";
    ASSERT_NE(addrLibSlots.library, nullptr);
    EXPECT_EQ(addrLibSlots.library->chipClass, 2u);
    EXPECT_EQ(addrLibSlots.freeFunc, &addrFreeCallback);
    // Two frees without counted allocations leave live at -2, which TearDown would report as an
    // error.
    addrTestCounter = AddrAllocCounter{};  // the counted frees were of runtime memory
}

TEST(AddrTileMode, TableRows) {
    EXPECT_EQ(addrThickness(7), 4u);
    EXPECT_EQ(addrTileModeInfo(6).aspect, 4u);
    EXPECT_TRUE(addrIsBankSwapped(10));
    EXPECT_FALSE(addrIsBankSwapped(12));
    EXPECT_TRUE(addrIsThick(15));
    EXPECT_FALSE(addrIsMacroTiled(3));
    // For 4 pipes and 8 banks the rotation is 4 x (8 / 2 - 1) = 12. Mode 13 with 8 pipes gives 8 /
    // 2 - 1 = 3, while mode 14 with 2 pipes still rotates by 1.
    EXPECT_EQ(addrRotation(4, 4, 8), 12u);
    EXPECT_EQ(addrRotation(13, 8, 8), 3u);
    EXPECT_EQ(addrRotation(14, 2, 8), 1u);
    EXPECT_EQ(addrRotation(2, 4, 8), 0u);
    EXPECT_EQ(addrThickness(16), 1u) << "modes outside the table read as thin";
}

TEST(AddrTileMode, PowerOfTwoHelpers) {
    // Zero reads as 1 with logarithm 0. The logarithm rounds down, so 150 gives 7, and above
    // 0x80000000 the next power no longer fits 32 bits and stays at 0x80000000.
    const struct {
        uint32_t v, next, log;
    } cases[] = {
        {0, 1, 0}, {1, 1, 0}, {2, 2, 1}, {3, 4, 1}, {150, 256, 7}, {0x80000000u, 0x80000000u, 31},
        {0x80000001u, 0x80000000u, 31}, {0xFFFFFFFFu, 0x80000000u, 31},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(addrNextPow2(c.v), c.next) << c.v;
        EXPECT_EQ(addrLog2(c.v), c.log) << c.v;
    }
}

}  // namespace
