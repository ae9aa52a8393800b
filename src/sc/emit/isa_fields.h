// Field accessors of the unified shader units' machine words.
//
// The three instruction-set variants (generation 1 revision A, generation 1 revision B,
// generation 2) share almost every field of their control-flow, ALU and fetch words, but a few
// fields move or are missing. The assembler writes and reads every field through one
// IsaFieldTable, so it never shifts or masks bits itself. A machine word is an array of 32-bit
// words in memory order (w0 first); accessors take a pointer to w0.
//
// The field list lives in tools/isa_fields.txt; the field numbers, the named accessors and the
// three tables are generated from it (isa_fields_gen.h, isa_fields_gen.cpp).
#pragma once

#include <bit>
#include <cstdint>

#include "sc/emit/isa_fields_gen.h"

// Position of one field in one variant. A field the variant lacks has mask 0: storing leaves
// the word alone and loading gives 0, with no test on the hot path.
struct IsaFieldPos {
  uint32_t mask;   // the field's bits within its word
  uint8_t word;    // 32-bit word index, 0-3
  uint8_t shift;   // lowest bit
  uint8_t flags;   // kIsaFieldBool
};

// The field stores 1 for any value whose low byte is nonzero.
inline constexpr uint8_t kIsaFieldBool = 1;

// One variant's field table. Its only member is the position table; the named accessors
// (SetAluOpcode, GetAluOpcode, ...) come from IsaFieldAccessors and inline to a load, a shift
// and a mask. Instances are the three constant tables below; they are never copied.
struct IsaFieldTable : IsaFieldAccessors<IsaFieldTable> {
  IsaFieldPos pos[kIsaFieldCount];

  // Set by field number, with the bool rule of the field applied. The value's bits beyond the
  // field's width are dropped.
  void Set(IsaField f, uint32_t* word, uint32_t value) const {
    const IsaFieldPos& p = pos[static_cast<uint32_t>(f)];
    if (p.flags & kIsaFieldBool) value = static_cast<uint8_t>(value) != 0 ? 1u : 0u;
    Put(p, word, value);
  }
  uint32_t Get(IsaField f, const uint32_t* word) const { return Load(f, word); }

  // Raw store and load, used by the named accessors (which apply the bool rule at compile time).
  void Store(IsaField f, uint32_t* word, uint32_t value) const {
    Put(pos[static_cast<uint32_t>(f)], word, value);
  }
  uint32_t Load(IsaField f, const uint32_t* word) const {
    const IsaFieldPos& p = pos[static_cast<uint32_t>(f)];
    return (word[p.word] & p.mask) >> p.shift;
  }

  const IsaFieldPos& Pos(IsaField f) const { return pos[static_cast<uint32_t>(f)]; }
  // Width in bits in this variant; 0 when the variant lacks the field.
  uint32_t Width(IsaField f) const {
    return static_cast<uint32_t>(std::popcount(Pos(f).mask));
  }

 private:
  static void Put(const IsaFieldPos& p, uint32_t* word, uint32_t value) {
    uint32_t& w = word[p.word];
    w ^= (w ^ (value << p.shift)) & p.mask;
  }
};

// Select codes shared by several layouts.
// ALU source selects (AluSrc0Sel to AluSrc2Sel).
inline constexpr uint32_t kIsaSrcGprFirst = 0;          // 0-127: general register
inline constexpr uint32_t kIsaSrcGprLast = 127;
inline constexpr uint32_t kIsaSrcKcache0First = 128;    // 128-159: constant cache bank 0,
inline constexpr uint32_t kIsaSrcKcache0Last = 159;     //   constant = line start + (code - 128)
inline constexpr uint32_t kIsaSrcKcache1First = 160;    // 160-191: constant cache bank 1
inline constexpr uint32_t kIsaSrcKcache1Last = 191;
inline constexpr uint32_t kIsaSrcZero = 248;            // 0.0
inline constexpr uint32_t kIsaSrcOne = 249;             // 1.0
inline constexpr uint32_t kIsaSrcIntOne = 250;          // integer 1
inline constexpr uint32_t kIsaSrcIntMinusOne = 251;     // integer -1
inline constexpr uint32_t kIsaSrcHalf = 252;            // 0.5
inline constexpr uint32_t kIsaSrcLiteral = 253;         // group literal; channel = literal slot
inline constexpr uint32_t kIsaSrcPrevVector = 254;      // previous group's vector result
inline constexpr uint32_t kIsaSrcPrevScalar = 255;      // previous group's scalar result
inline constexpr uint32_t kIsaSrcConstFileFirst = 256;  // 256-511: constant file entry code - 256
inline constexpr uint32_t kIsaSrcConstFileLast = 511;
// Fetch and local-memory destination selects, texture coordinate selects and export selects:
// 0-3 the channels x, y, z, w, then these.
inline constexpr uint32_t kIsaSelZero = 4;    // 0.0
inline constexpr uint32_t kIsaSelOne = 5;     // 1.0
inline constexpr uint32_t kIsaSelMasked = 7;  // channel not written (destinations) or masked

// The fourth word of every 128-bit fetch word.
inline constexpr uint32_t kIsaFetchPadding = 0x0DEADFEC;

extern const IsaFieldTable ISA_FIELDS_GEN1A;
extern const IsaFieldTable ISA_FIELDS_GEN1B;
extern const IsaFieldTable ISA_FIELDS_GEN2;

// The per-variant singletons. Constant tables: ready before first use, never destroyed.
const IsaFieldTable* scIsaFieldsGen1A();
const IsaFieldTable* scIsaFieldsGen1B();
const IsaFieldTable* scIsaFieldsGen2();

// The table a compiler target kind uses: the first unified generation (kinds 5-10) takes
// revision B on kinds 8 and 10 and revision A otherwise; the second generation (kind 11) its
// own. Other kinds have no unified field table: null.
const IsaFieldTable* scIsaFieldsForTargetKind(uint32_t targetKind);
