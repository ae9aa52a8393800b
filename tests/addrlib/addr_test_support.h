// Shared fixture of the address library tests: a counting allocator behind the callback slots.
#pragma once

#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "addrlib/addr_lib.h"

struct AddrAllocCounter {
    int calls = 0;   // allocation requests seen
    int live = 0;    // allocated and not yet freed
    int frees = 0;
    int failAt = 0;  // the request with this number fails; 0 never
};

inline AddrAllocCounter addrTestCounter;

inline void* addrCountingAlloc(const AddrAllocRequest* request) {
    if (++addrTestCounter.calls == addrTestCounter.failAt) return nullptr;
    ++addrTestCounter.live;
    return std::malloc(request->size);
}

inline uint32_t addrCountingFree(void* memory) {
    --addrTestCounter.live;
    ++addrTestCounter.frees;
    std::free(memory);
    return 0;
}

class AddrLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        addrResetLibrary();
        addrTestCounter = AddrAllocCounter{};
        addrLibSlots.allocFunc = addrCountingAlloc;
        addrLibSlots.freeFunc = addrCountingFree;
    }
    void TearDown() override {
        addrResetLibrary();
        EXPECT_EQ(addrTestCounter.live, 0) << "objects of the family left allocated";
    }

    // A library made through addrCreateLib with the counting callbacks. The caller deletes it.
    static AddrLib* Create(uint32_t engine, uint32_t family, uint32_t createFlags, uint32_t tilingWord) {
        AddrCreateInput in = {};
        in.engineId = engine;
        in.chipFamily = family;
        in.allocFunc = addrCountingAlloc;
        in.freeFunc = addrCountingFree;
        in.createFlags = createFlags;
        in.config[0] = tilingWord;
        return addrCreateLib(&in);
    }
};
