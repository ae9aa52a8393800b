// RegisterSets: the flow graph's free and reserved sets over the current target's register file and
// the ranges of its four register classes.
//
// The flow graph owns one and points it at its flags word: taking a register sets
// CFG_FLAG_REGISTERS_CHANGED there. Both sets live in the shader arena with the flow graph. Register
// numbers are the allocator's own, so a number outside the file is a broken invariant.
#pragma once

#include <cassert>
#include <cstdint>

#include "sc/support/bit_vector.h"

constexpr uint32_t CFG_FLAG_REGISTERS_CHANGED = 0x10000;
constexpr uint32_t SC_REGISTER_CLASSES = 4;

// The first set bit of a vector; -1 when none.
int32_t scFirstSetBit(const BitVector& v);
// The last clear bit of a vector; -1 when none.
int32_t scLastClearBit(const BitVector& v);

class RegisterSets {
public:
    // A file of `count` registers, all free and none reserved; the sets come from the arena.
    void Init(uint32_t count, Arena* arena, uint32_t* cfgFlags);

    // Marks every register of the file reserved.
    void ReserveAll() { reserved_->SetFirst(count_); }
    void ClearRegReserved(uint32_t r) { reserved_->ClearBit(Checked(r)); }
    void SetRegReserved(uint32_t r) { reserved_->SetBit(Checked(r)); }
    bool IsRegReserved(uint32_t r) const { return reserved_->TestBit(Checked(r)); }
    // Clears r's free bit and marks the allocation changed, also when r was already taken.
    void TakeReg(uint32_t r) {
        free_->ClearBit(Checked(r));
        *cfgFlags_ |= CFG_FLAG_REGISTERS_CHANGED;
    }
    void FreeReg(uint32_t r) { free_->SetBit(Checked(r)); }
    bool IsRegFree(uint32_t r) const { return free_->TestBit(Checked(r)); }

    // Class c covers registers start to end - 1 of the file.
    void SetClassRange(uint32_t c, uint32_t start, uint32_t end);
    uint32_t ClassStart(uint32_t c) const { return classStart_[c]; }
    uint32_t ClassEnd(uint32_t c) const { return classEnd_[c]; }
    // The highest taken register of the class relative to its start; -1 when none is taken.
    int32_t HighestTakenRegInClass(uint32_t c) const;
    uint32_t TakenRegCountInClass(uint32_t c) const;
    uint32_t TakenRegCount() const;
    uint32_t Count() const { return count_; }

    // Word by word, over vectors of Count() bits: the sets copied into free and reserved; every
    // register set in free made free again and the reserved set made a copy of reserved; every free
    // register that free leaves clear taken (the allocation is marked changed when one is).
    void CopyTo(BitVector* free, BitVector* reserved) const;
    void RestoreFrom(const BitVector& free, const BitVector& reserved);
    void TakeRegsNotIn(const BitVector& free);

private:
    uint32_t Checked(uint32_t r) const {
        assert(r < count_ && "register number outside the register file");
        return r;
    }

    BitVector* free_ = nullptr;
    BitVector* reserved_ = nullptr;
    uint32_t* cfgFlags_ = nullptr;
    uint32_t count_ = 0;
    uint32_t classStart_[SC_REGISTER_CLASSES] = {};
    uint32_t classEnd_[SC_REGISTER_CLASSES] = {};
};
