#include "sc/support/arena.h"

#include <cassert>
#include <cstring>

void* Arena::AllocZeroed(uint32_t n, uint32_t m) {
    uint64_t bytes = static_cast<uint64_t>(n) * m;
    // A product past 32 bits cannot be served; asking for the most makes the owner fail the attempt.
    uint32_t size = bytes > 0xFFFFFFFCu ? 0xFFFFFFFCu : static_cast<uint32_t>(bytes);
    void* block = Alloc(size);
    // What Alloc hands out already reads as zero (zero-filled chunks, Free zeroes what it takes
    // back): clearing it again only brought every line of a large table into the cache ahead of
    // its first use. Builds with assertions check that the promise holds.
#ifndef NDEBUG
    const auto* bytes8 = static_cast<const uint8_t*>(block);
    for (uint32_t k = 0; k < size; ++k) assert(bytes8[k] == 0 && "arena memory handed out unzeroed");
#endif
    return block;
}

void Arena::Free(void* block) {
    if (!reclaim_ || !block || block != last_) return;
    uint8_t* start = static_cast<uint8_t*>(block);
    std::memset(start, 0, static_cast<size_t>(cursor_ - start));
    cursor_ = start;
}

void Arena::NewChunk(uint32_t n) {
    assert(owner_ && "arena has no owner");
    uint32_t payload = RoundUp4(n);
    if (payload < MIN_CHUNK_PAYLOAD) payload = MIN_CHUNK_PAYLOAD;
    uint64_t total = static_cast<uint64_t>(payload) + CHUNK_HEADER;
    // A request too large for a 32-bit size asks the owner for the most, which it cannot give.
    uint32_t request = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
    Chunk* chunk = static_cast<Chunk*>(owner_->AllocChunk(request));
    assert(chunk && "arena owner returned no chunk");
    chunk->next = chunks_;
    chunk->size = request;
    chunks_ = chunk;
    cursor_ = reinterpret_cast<uint8_t*>(chunk) + CHUNK_HEADER;
    last_ = cursor_;
    end_ = reinterpret_cast<uint8_t*>(chunk) + request;
}

void Arena::Reset() {
    Chunk* chunk = chunks_;
    while (chunk) {
        Chunk* next = chunk->next;
        owner_->FreeChunk(chunk);
        chunk = next;
    }
    chunks_ = nullptr;
    cursor_ = nullptr;
    end_ = nullptr;
    last_ = nullptr;
    reserved0_ = 0;
}

void scArenaDelete(void* object) {
    if (!object) return;
    Arena** block = static_cast<Arena**>(object) - 1;
    block[0]->Free(block);
}
