// Read slots of the older pixel unit: what one issued instruction pair reads, and whether the
// values fit the two banks of three slots.
//
// The vector bank serves values read through x, y or z, the scalar bank values read through w; a
// value read through both needs one slot index in both banks. A presubtract computes from slots 0
// and 1 of a bank (slot 0 for the one-input forms) and a derivative reads slot 0. Nothing here
// changes the program; the records are plain values the callers copy.
#pragma once

#include <cstdint>

class Compiler;
class IRInst;

// Vector slots 0-2, then scalar slots 0-2; null for an empty slot.
struct SourceSlotAssignment {
    IRInst* slot[6];
};

struct SourceSlots {
    static constexpr int32_t VECTOR = 0;
    static constexpr int32_t SCALAR = 1;

    // 0, 1: the one-input requests (slot 0) of the vector and scalar bank; 2, 3: the vector
    // presubtract's inputs (slots 0 and 1 in either order); 4, 5: the scalar presubtract's.
    IRInst* request[6];
    IRInst* bank[2][3];
    uint8_t paired[3];  // entries i of both banks were placed together

    void Reset();
    void Copy(const SourceSlots& other) { *this = other; }
    bool TryAdd(IRInst* value, int32_t which);
    bool TryAddPair(IRInst* vectorValue, IRInst* scalarValue);
    bool TryAddPairAt(IRInst* first, IRInst* second, int32_t which);
    bool TryAddAt(IRInst* value, int32_t which);
    bool Assign(SourceSlotAssignment* out) const;
    bool CountFree(int32_t* vectorFree, int32_t* scalarFree) const;

    // One value: the same instruction, or two writes of one fixed general register.
    static bool Same(const IRInst* a, const IRInst* b);
};

// Enters the instruction's source values; the presubtract opcodes of the two banks (-1 none) are
// checked and set. False when the values cannot be entered.
bool scPixelCollectSources(IRInst* inst, int32_t* vectorPresub, int32_t* scalarPresub, SourceSlots* slots,
                           Compiler* compiler);
// The instruction alone fits the read slots.
bool scPixelSourcesFit(IRInst* inst, Compiler* compiler);
