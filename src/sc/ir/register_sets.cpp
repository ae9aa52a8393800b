/*
 * Tracks which registers of a file are free and which are reserved, with one bit per register in
 * two bit vectors, and answers questions about classes, which are ranges of that file. Taken is
 * not stored: it is read as the clear bits of the free set within a range. Init must come first,
 * then SetClassRange for each class to be asked about. CopyTo saves both sets, RestoreFrom applies
 * saved ones, and TakeRegsNotIn takes registers and reports that through the flag word given to
 * Init.
 */
#include "sc/ir/register_sets.h"

#include <cassert>

int32_t scFirstSetBit(const BitVector& v) {
    for (uint32_t w = 0; w < v.wordCount; ++w) {
        if (!v.words[w]) continue;
        uint32_t bit = w * 32 + static_cast<uint32_t>(__builtin_ctz(v.words[w]));
        // A first set bit past bitCount means no valid bit is set, as later ones lie higher still.
        return bit < v.bitCount ? static_cast<int32_t>(bit) : -1;
    }
    return -1;
}

int32_t scLastClearBit(const BitVector& v) {
    for (uint32_t i = v.bitCount; i-- > 0;) {
        if (!v.TestBit(i)) return static_cast<int32_t>(i);
    }
    return -1;
}

void RegisterSets::Init(uint32_t count, Arena* arena, uint32_t* cfgFlags) {
    count_ = count;
    cfgFlags_ = cfgFlags;
    free_ = scNewBitVector(count, arena);
    reserved_ = scNewBitVector(count, arena);
    free_->SetFirst(count);
    // Empty ranges: until SetClassRange, a class reports -1 as its highest taken register and a
    // count of 0.
    for (uint32_t c = 0; c < SC_REGISTER_CLASSES; ++c) classStart_[c] = classEnd_[c] = 0;
}

void RegisterSets::SetClassRange(uint32_t c, uint32_t start, uint32_t end) {
    assert(c < SC_REGISTER_CLASSES && start <= end && end <= count_ && "register class range outside the file");
    classStart_[c] = start;
    classEnd_[c] = end;
}

namespace {

// The mask of bits lo to hi - 1 of a word (0 <= lo < hi <= 32).
uint32_t WordSpan(uint32_t lo, uint32_t hi) {
    // A shift by 32 is undefined, hence the separate case. For lo 4 and hi 8 the result is 0xFF &
    // ~0xF = 0xF0.
    const uint32_t upper = hi >= 32 ? ~0u : (1u << hi) - 1u;
    return upper & ~((1u << lo) - 1u);
}

// The taken registers of start to end - 1 (clear bits of the free set), word w's share of them.
uint32_t TakenInWord(const BitVector& free, uint32_t w, uint32_t start, uint32_t end) {
    // Word w must overlap the range, or the unsigned subtractions wrap. For registers 30 to 39,
    // word 0 gives bits 30 to 31 and word 1 gives bits 0 to 7.
    const uint32_t base = w * 32;
    const uint32_t lo = start > base ? start - base : 0, hi = end - base < 32 ? end - base : 32;
    return ~free.words[w] & WordSpan(lo, hi);
}

}  // namespace

int32_t RegisterSets::HighestTakenRegInClass(uint32_t c) const {
    assert(c < SC_REGISTER_CLASSES && "register class out of range");
    const uint32_t start = classStart_[c], end = classEnd_[c];
    if (start >= end) return -1;
    for (uint32_t w = (end - 1) / 32 + 1; w-- > start / 32;) {
        const uint32_t t = TakenInWord(*free_, w, start, end);
        // The result counts from the class start, not from register 0. In a class of 30 to 39 with
        // 33 the highest taken, w is 1 and clz is 30: 32 + 31 - 30 - 30 = 3.
        if (t) return static_cast<int32_t>(w * 32 + 31 - static_cast<uint32_t>(__builtin_clz(t)) - start);
    }
    return -1;
}

uint32_t RegisterSets::TakenRegCountInClass(uint32_t c) const {
    assert(c < SC_REGISTER_CLASSES && "register class out of range");
    const uint32_t start = classStart_[c], end = classEnd_[c];
    uint32_t n = 0;
    // start < end is tested first because end - 1 would wrap for an empty class at 0.
    for (uint32_t w = start / 32; start < end && w <= (end - 1) / 32; ++w) {
        n += static_cast<uint32_t>(__builtin_popcount(TakenInWord(*free_, w, start, end)));
    }
    return n;
}

uint32_t RegisterSets::TakenRegCount() const {
    uint32_t n = 0;
    for (uint32_t w = 0; count_ && w <= (count_ - 1) / 32; ++w) {
        n += static_cast<uint32_t>(__builtin_popcount(TakenInWord(*free_, w, 0, count_)));
    }
    return n;
}

// Bits past the file's count are clear in both sets (every change is checked to lie in the file),
// so whole words copy exactly the registers of the file.
void RegisterSets::CopyTo(BitVector* free, BitVector* reserved) const {
    if (count_ == 0) return;
    assert(free->wordCount == free_->wordCount && reserved->wordCount == reserved_->wordCount);
    for (uint32_t w = 0; w < free_->wordCount; ++w) {
        free->words[w] = free_->words[w];
        reserved->words[w] = reserved_->words[w];
    }
}

void RegisterSets::RestoreFrom(const BitVector& free, const BitVector& reserved) {
    if (count_ == 0) return;
    assert(free.wordCount == free_->wordCount && reserved.wordCount == reserved_->wordCount);
    for (uint32_t w = 0; w < free_->wordCount; ++w) {
        // ORed, so this step only frees: a register free now stays free even if the saved set has
        // it taken. The reserved set is replaced outright.
        free_->words[w] |= free.words[w];
        reserved_->words[w] = reserved.words[w];
    }
}

void RegisterSets::TakeRegsNotIn(const BitVector& free) {
    if (count_ == 0) return;
    assert(free.wordCount == free_->wordCount);
    uint32_t taken = 0;
    for (uint32_t w = 0; w < free_->wordCount; ++w) {
        // Only registers that are free here and not in the argument: 1110 against 0110 takes 1000
        // and leaves 0110. If none qualify, the flag word is not touched.
        const uint32_t t = free_->words[w] & ~free.words[w];
        free_->words[w] &= ~t;
        taken |= t;
    }
    if (taken) *cfgFlags_ |= CFG_FLAG_REGISTERS_CHANGED;
}
