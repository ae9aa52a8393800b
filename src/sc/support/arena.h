// Arena: the bump allocator every compiler object lives in.
//
// Chunks come from the owner (the compiler, through the client's alloc callback) and go back to it
// only in bulk, on Reset. Memory handed out reads as zero: chunks arrive zero-filled and Free zeroes
// what it takes back, so callers rely on fresh objects and array slots being zero.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

// What an arena needs of its owner. The compiler implements it over the client's callbacks.
class ArenaOwner {
public:
    // A zero-filled block of `bytes` bytes. Never returns null: when the client's alloc fails, the
    // owner ends the compile attempt (it does not come back here).
    virtual void* AllocChunk(uint32_t bytes) = 0;
    // Gives a block from AllocChunk back to the client.
    virtual void FreeChunk(void* block) = 0;

protected:
    ~ArenaOwner() = default;
};

class Arena {
public:
    // Smallest chunk payload: the client allocator is called rarely.
    static constexpr uint32_t MIN_CHUNK_PAYLOAD = 12248;
    // Chunk header: {previous chunk, chunk size in bytes including the header}.
    static constexpr uint32_t CHUNK_HEADER = 8;

    // The arena object itself is made by its owner in zeroed memory; it starts empty.
    explicit Arena(ArenaOwner* owner) : owner_(owner) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // n bytes (rounded up to 4); never null.
    void* Alloc(uint32_t n) {
        n = RoundUp4(n);
        if (static_cast<uint32_t>(end_ - cursor_) < n || !cursor_) NewChunk(n);
        last_ = cursor_;
        cursor_ += n;
        return last_;
    }
    // n x m bytes, the n x m requested ones set to zero.
    void* AllocZeroed(uint32_t n, uint32_t m);
    // Takes the block back only when reclaim is on and it is the most recent allocation.
    void Free(void* block);
    // Makes the next chunk, with room for at least n bytes; the rest of the old chunk is abandoned.
    void NewChunk(uint32_t n);
    // Gives every chunk back to the owner; the arena stays, empty.
    void Reset();

    ArenaOwner* Owner() const { return owner_; }
    bool Reclaim() const { return reclaim_ != 0; }
    void SetReclaim(bool on) { reclaim_ = on ? 1 : 0; }

    // Read-only views for the compiler's checks and tests.
    const uint8_t* Cursor() const { return cursor_; }
    const uint8_t* End() const { return end_; }
    const void* NewestChunk() const { return chunks_; }
    // Size in bytes (header included) of the newest chunk; 0 when there is none.
    uint32_t NewestChunkSize() const { return chunks_ ? chunks_->size : 0; }

private:
    struct Chunk {
        Chunk* next;    // the chunk made before this one
        uint32_t size;  // bytes, header included
    };
    static uint32_t RoundUp4(uint32_t n) { return n > 0xFFFFFFFCu ? 0xFFFFFFFCu : (n + 3u) & ~3u; }

    ArenaOwner* owner_ = nullptr;
    Chunk* chunks_ = nullptr;
    uint8_t* cursor_ = nullptr;
    uint32_t reserved0_ = 0;
    uint8_t* end_ = nullptr;
    uint8_t* last_ = nullptr;
    [[maybe_unused]] uint32_t reserved1_[4] = {};
    uint8_t reclaim_ = 0;
};
static_assert(sizeof(void*) == 4, "the compiler's records keep pointers in 32-bit words");
static_assert(sizeof(Arena) == 44, "Arena record is 44 bytes");

// Object convention: an arena object of n bytes is allocated as n + 4 bytes, the first word holding
// its arena; the object starts after that word. Never null.
inline void* scArenaNew(uint32_t n, Arena* arena) {
    assert(n <= 0xFFFFFFF8u && "arena object too large");
    Arena** block = static_cast<Arena**>(arena->Alloc(n + 4));
    block[0] = arena;
    return block + 1;
}
// The arena named by the word before an arena object.
inline Arena* scArenaOf(const void* object) { return static_cast<Arena* const*>(object)[-1]; }
// Gives an arena object's block back to its arena (taken back only when it is the latest allocation).
void scArenaDelete(void* object);

// Base of compiler classes allocated as arena objects: `new (arena) T(...)` places the arena word,
// `delete p` (or the deleting destructor) hands the block back to that arena.
class ArenaObject {
public:
    static void* operator new(size_t n, Arena* arena) { return scArenaNew(static_cast<uint32_t>(n), arena); }
    static void operator delete(void* object) { scArenaDelete(object); }
    // Only reached when a constructor fails, which cannot happen without exceptions.
    static void operator delete(void* object, Arena*) { scArenaDelete(object); }
};

// Value word of a channel without a known constant value.
constexpr uint32_t SC_NO_CONST_VALUE = 0x7ffffffe;
inline void scInitNoConstValue(uint32_t* word) { *word = SC_NO_CONST_VALUE; }
