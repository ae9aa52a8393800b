// An arena owner over the C heap that records every chunk it hands out, so that tests see chunk
// sizes and that Reset gives everything back.
#pragma once

#include <cstdlib>
#include <set>
#include <vector>

#include "sc/support/arena.h"

struct TestArenaOwner final : ArenaOwner {
    void* AllocChunk(uint32_t bytes) override {
        void* block = std::calloc(1, bytes);
        if (!block) std::abort();  // tests never ask for more than the heap gives
        requests.push_back(bytes);
        live.insert(block);
        return block;
    }
    void FreeChunk(void* block) override {
        live.erase(block);
        std::free(block);
    }
    ~TestArenaOwner() {
        for (void* b : live) std::free(b);
    }
    std::vector<uint32_t> requests;
    std::set<void*> live;
};
