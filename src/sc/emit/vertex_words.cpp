/*
 * Holds the bit position of each instruction field and turns register kinds, swizzles, literals
 * and IR opcodes into the unit's codes. The table's rows follow the order of VertexField, which
 * indexes it. The functions keep no state and edit the caller's words in place: sources are
 * encoded first, then scVertexSubstituteOpcode copies or rearranges them, and
 * scVertexThreeTempForm comes last because it recodes the opcode already stored.
 */
#include "sc/emit/vertex_words.h"

#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"

namespace {

constexpr VertexWordLayout kOp = VertexWordLayout::Operation;
constexpr VertexWordLayout kSrc = VertexWordLayout::Source;
constexpr VertexWordLayout kPs = VertexWordLayout::PairedScalar;

// Kinds the unit's type tables name that the core's kind list leaves unnamed.
constexpr int32_t kKindSlot = 5;
constexpr int32_t kKindAddress = 35;
constexpr int32_t kKindCli = 45;
constexpr int32_t kKindVli = 46;
constexpr int32_t kKindVx = 60;
// Kinds from this number on are typed 0 in both tables.
constexpr int32_t kKindFirstUntyped = 65;

constexpr uint32_t kOpcodeMax = 7;
constexpr uint32_t kOpcodeDot4 = 1;
constexpr uint32_t kOpcodeMulAdd = 4;
constexpr uint32_t kOpcodePow = 5;
constexpr uint32_t kOpcodeSetGtSwapped = 10;
constexpr uint32_t kOpcodeMulAddAlt = 11;

constexpr uint32_t kOneBits = 0x3F800000u;
constexpr uint32_t kMinusOneBits = 0xBF800000u;

// Copies the select, not the channel number, so an earlier swizzle is kept: with selects w, z, y,
// x, channel 1 makes all four read z.
void ReplicateSelect(uint32_t* word, uint32_t channel) {
    const uint32_t sel = scVertexGet(scVertexSelField(channel), *word);
    for (uint32_t c = 0; c < 4; ++c) scVertexSet(scVertexSelField(c), word, sel);
}

}  // namespace

// clang-format off
const VertexFieldPos kVertexWordFields[static_cast<uint32_t>(VertexField::Count)] = {
    {"op",       kOp,  0, 6},
    {"math",     kOp,  6, 1},
    {"three",    kOp,  7, 1},
    {"dtype",    kOp,  8, 4},
    {"drel",     kOp, 12, 1},
    {"dreg",     kOp, 13, 7},
    {"mask",     kOp, 20, 4},
    {"sat",      kOp, 24, 1},
    {"satm",     kOp, 25, 1},
    {"pred",     kOp, 26, 2},
    {"paired",   kOp, 28, 1},
    {"type",     kSrc, 0, 3},
    {"rel",      kSrc, 4, 1},
    {"reg",      kSrc, 5, 8},
    {"selx",     kSrc, 13, 3},
    {"sely",     kSrc, 16, 3},
    {"selz",     kSrc, 19, 3},
    {"selw",     kSrc, 22, 3},
    {"neg",      kSrc, 25, 4},
    {"acomp",    kSrc, 29, 2},
    {"lrel",     kSrc, 31, 1},
    {"type",     kPs,  0, 2},
    {"op4",      kPs,  2, 1},
    {"abs",      kPs,  3, 1},
    {"reg",      kPs,  5, 8},
    {"sel0",     kPs, 13, 3},
    {"sel1",     kPs, 16, 3},
    {"dreg",     kPs, 19, 2},
    {"op",       kPs, 21, 4},
    {"neg0",     kPs, 25, 1},
    {"neg1",     kPs, 26, 1},
    {"dchan",    kPs, 27, 2},
};
// clang-format on

int32_t scVertexSourceType(int32_t kind) {
    // Test for -1 before storing the result: scVertexSet would cut it to 7 in the three-bit type
    // field. Source and destination codes differ, as RK_RT is 3 here and 4 as a destination.
    switch (kind) {
    case RK_R: return 0;
    case RK_RT: return 3;
    case RK_C: case RK_K: case RK_KI: case RK_KB: case RK_CBI: case kKindCli: return 2;
    case kKindVx: case kKindVli: return 1;
    default: return kind >= kKindFirstUntyped ? 0 : -1;
    }
}

int32_t scVertexDestType(int32_t kind) {
    switch (kind) {
    case RK_R: return 0;
    case kKindAddress: return 1;
    case kKindSlot: case RK_OLI: return 2;
    case RK_RT: return 4;
    case kKindVx: return 5;
    default: return kind >= kKindFirstUntyped ? 0 : -1;
    }
}

uint32_t scVertexSelectOfSwizzle(uint32_t code) {
    // Swizzle codes cannot be copied into a select field: swizzle 5 means zero, while select 5
    // reads one. Code 7 falls back to channel x.
    switch (code & 7) {
    case 4: case 5: return kVertexSelZero;
    case 6: return kVertexSelOne;
    case 7: return 0;
    default: return code & 7;
    }
}

int32_t scVertexLiteralSelect(uint32_t code, const uint32_t channelBits[4], bool* negate) {
    *negate = false;
    code &= 7;
    if (code == 4 || code == 5) return kVertexSelZero;
    if (code == 6) return kVertexSelOne;
    const uint32_t bits = channelBits[code == 7 ? 0 : code];
    if (bits == kOneBits) return kVertexSelOne;
    // Dropping the sign bit lets -0.0 (0x80000000) count as zero, without setting *negate. The
    // comparisons are on exact bits, so a value such as 0.5 ends at -1.
    if ((bits & 0x7FFFFFFFu) == 0) return kVertexSelZero;
    if (bits == kMinusOneBits) {
        *negate = true;
        return kVertexSelOne;
    }
    return -1;
}

bool scVertexSubstituteOpcode(int32_t irOpcode, int32_t hwOpcode, uint32_t words[4]) {
    uint32_t* w = words;
    if (irOpcode == OP_LIT_V) {
        // The unit's LIT reads A.y, A.x and A.w from the three source words.
        scVertexSet(VertexField::Opcode, &w[0], kOpcodeMulAdd);
        scVertexSet(VertexField::MathUnit, &w[0], 1);
        // A is saved before its selects are overwritten, since the second word needs the original
        // x select. The third word is replicated in place and must already be encoded.
        const uint32_t a = w[1];
        w[1] = a;
        ReplicateSelect(&w[1], 1);
        w[2] = a;
        ReplicateSelect(&w[2], 0);
        ReplicateSelect(&w[3], 3);
        return false;
    }
    // A hardware opcode from the row wins over the cases below; only OP_LIT_V is substituted
    // regardless of it.
    if (hwOpcode >= 0) {
        scVertexSet(VertexField::Opcode, &w[0], static_cast<uint32_t>(hwOpcode));
        return false;
    }
    switch (irOpcode) {
    case OP_DOT3_V:
        scVertexSet(VertexField::Opcode, &w[0], kOpcodeDot4);
        // Zero in both w channels makes the fourth product vanish: (1,2,3) and (4,5,6) give 4 + 10
        // + 18 + 0 = 32.
        scVertexSet(VertexField::SrcSelW, &w[1], kVertexSelZero);
        scVertexSet(VertexField::SrcSelW, &w[2], kVertexSelZero);
        return false;
    case OP_SETGT_V: {
        // The unit has no greater-than form: opcode 10 over the exchanged operands.
        scVertexSet(VertexField::Opcode, &w[0], kOpcodeSetGtSwapped);
        // Whole words are exchanged, so each operand keeps its own register, selects and negate
        // bits.
        const uint32_t t = w[1];
        w[1] = w[2];
        w[2] = t;
        return false;
    }
    case OP_EXPORT_V: case OP_MOV_V: case OP_MOV:
        // A move is the maximum of the source with itself.
        scVertexSet(VertexField::Opcode, &w[0], kOpcodeMax);
        w[2] = w[1];
        return true;
    case OP_POW:
        scVertexSet(VertexField::Opcode, &w[0], kOpcodePow);
        // The second operand is needed in C; B keeps its copy.
        w[3] = w[2];
        return false;
    default:
        scVertexSet(VertexField::Opcode, &w[0], 0);
        return false;
    }
}

void scVertexThreeTempForm(uint32_t words[4]) {
    // With bit 7 set, opcodes 0 and 1 stand for 4 and 11, so low bits 0x04 become 0x80 and 0x0B
    // become 0x81. Other opcodes just gain the bit. The registers are not checked here, so the
    // caller must have established that they are distinct.
    const uint32_t op = scVertexGet(VertexField::Opcode, words[0]);
    if (op == kOpcodeMulAdd) scVertexSet(VertexField::Opcode, &words[0], 0);
    else if (op == kOpcodeMulAddAlt) scVertexSet(VertexField::Opcode, &words[0], 1);
    scVertexSet(VertexField::ThreeTemp, &words[0], 1);
}
