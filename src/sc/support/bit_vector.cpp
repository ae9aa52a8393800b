/*
 * Works a 32-bit word at a time where it can and bit by bit elsewhere. ClearAll, OrWith and
 * UnionWithDifference run over whole words without regard to bitCount, so bits of the last word
 * past the count may hold anything. The searches therefore stop at bitCount, and Grow clears those
 * bits before it takes them in.
 */
#include "sc/support/bit_vector.h"

#include <cassert>
#include <cstring>

void BitVector::ClearAll() {
    if (wordCount) std::memset(words, 0, wordCount * sizeof(uint32_t));
}

void BitVector::SetFirst(uint32_t n) {
    assert(n <= bitCount && "bits set past the vector");
    const uint32_t full = n / 32;
    if (full) std::memset(words, 0xFF, full * sizeof(uint32_t));
    // With n = 40, word 0 is filled above and word 1 gets (1 << 8) - 1 ORed in. When n is a
    // multiple of 32 the store is skipped, since words[full] may lie past the last word.
    if (n % 32) words[full] |= (1u << (n % 32)) - 1u;
}

int32_t BitVector::FindClearRun(uint32_t n) const {
    if (n == 0 || n > bitCount) return -1;
    uint32_t run = 0;
    for (uint32_t i = 0; i < bitCount; ++i) {
        // Skip whole words that are full while no run is open.
        if (run == 0 && (i & 31) == 0 && words[i >> 5] == 0xFFFFFFFFu) {
            // With the loop's ++i this advances 32 bits, to the start of the next word.
            i += 31;
            continue;
        }
        if (TestBit(i)) {
            run = 0;
        } else if (++run == n) {
            return static_cast<int32_t>(i + 1 - n);
        }
    }
    return -1;
}

int32_t BitVector::FindClearFrom(uint32_t first) const {
    for (uint32_t i = first; i < bitCount; i = (i | 31u) + 1) {
        const uint32_t clear = ~words[i >> 5] & (~0u << (i & 31));
        if (!clear) continue;
        const uint32_t bit = (i & ~31u) + static_cast<uint32_t>(__builtin_ctz(clear));
        // A clear bit past bitCount can only come from the last word, so no later word needs a
        // look.
        return bit < bitCount ? static_cast<int32_t>(bit) : -1;
    }
    return -1;
}

void BitVector::OrWith(const BitVector& other) {
    assert(other.wordCount >= wordCount && "OR with a shorter bit vector");
    for (uint32_t w = 0; w < wordCount; ++w) words[w] |= other.words[w];
}

bool BitVector::Grow(uint32_t n) {
    uint64_t bits = static_cast<uint64_t>(bitCount) + n;
    // 40 bits in 2 words can take 24 more (64 bits) but not 25, as 65 bits need 3 words.
    if ((bits + 31) / 32 != wordCount) return false;
    for (uint32_t i = bitCount; i < bits; ++i) ClearBit(i);
    bitCount = static_cast<uint32_t>(bits);
    return true;
}

bool BitVector::UnionWithDifference(const BitVector& s, BitVector& t, const BitVector& k) {
    assert(s.wordCount == t.wordCount && k.wordCount == t.wordCount && "bit vectors of different sizes");
    bool changed = false;
    for (uint32_t w = 0; w < t.wordCount; ++w) {
        uint32_t v = t.words[w] | (s.words[w] & ~k.words[w]);
        if (v != t.words[w]) {
            t.words[w] = v;
            changed = true;
        }
    }
    return changed;
}

BitVector* scNewBitVector(uint32_t n, Arena* arena) {
    // The 64-bit sum keeps an n close to 2^32 from wrapping to a tiny word count.
    uint32_t words = static_cast<uint32_t>((static_cast<uint64_t>(n) + 31) / 32);
    assert(words <= 0x3FFFFFF0u && "bit vector too large");
    auto* v = static_cast<BitVector*>(scArenaNew(sizeof(BitVector) + words * sizeof(uint32_t), arena));
    v->wordCount = words;
    v->bitCount = n;
    v->words = reinterpret_cast<uint32_t*>(v + 1);
    // Arena memory is already zero; clearing here keeps "all clear" independent of the client's alloc.
    v->ClearAll();
    return v;
}
