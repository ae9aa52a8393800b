// BitVector: a fixed run of bits in an arena (block numbers, register sets, per-channel liveness).
// Bit n is bit n % 32 of word n / 32. The words follow the record in the same arena object, so giving
// the vector back (scArenaDelete) returns all of it when it is the arena's latest allocation.
#pragma once

#include <cstdint>

#include "sc/support/arena.h"

struct BitVector {
    uint32_t wordCount;
    uint32_t bitCount;
    uint32_t* words;

    // No bound check: the caller sizes the vector.
    void SetBit(uint32_t n) { words[n >> 5] |= 1u << (n & 31); }
    void ClearBit(uint32_t n) { words[n >> 5] &= ~(1u << (n & 31)); }
    bool TestBit(uint32_t n) const { return (words[n >> 5] >> (n & 31)) & 1u; }

    void ClearAll();
    // Sets bits 0 to n - 1 (n at most the bit count) a word at a time; the others stay as they are.
    void SetFirst(uint32_t n);
    // Lowest i at which bits i to i + n - 1 are all clear and inside the vector; -1 when none.
    int32_t FindClearRun(uint32_t n) const;
    // Lowest clear bit i >= first inside the vector; -1 when none.
    int32_t FindClearFrom(uint32_t first) const;
    // Word-wise OR of other into this vector, over this vector's words (other must have as many).
    void OrWith(const BitVector& other);
    // When the words still hold n more bits: clears them, raises the bit count and answers true;
    // otherwise changes nothing and answers false.
    bool Grow(uint32_t n);
    // For every word w of t: t[w] |= s[w] AND NOT k[w]; true when some word of t changed.
    // The three vectors have the same size.
    static bool UnionWithDifference(const BitVector& s, BitVector& t, const BitVector& k);
};
static_assert(sizeof(BitVector) == 12, "BitVector record is three words");

// An n-bit vector, (n + 31) / 32 words, all clear, as one arena object.
BitVector* scNewBitVector(uint32_t n, Arena* arena);
