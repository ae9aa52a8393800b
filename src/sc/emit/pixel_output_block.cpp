/*
 * Holds the layout table of the pixel output block and the accessors that read and write it. A
 * setter or getter looks the field up by its enum value, takes offset and size from the row, and
 * moves the value one byte at a time. The table rows must therefore stay in the order of
 * PixelField: a row out of place silently redirects the fields around it. The header writer builds
 * on the same accessors and, for the second generation, also reads back the kinds of the finished
 * records, so it has to run after them.
 */
#include "sc/emit/pixel_output_block.h"

#include <cstring>

namespace {

// Short aliases that keep each table row on one line; the group and generation columns describe a
// field and are not checked by the accessors.
constexpr PixelFieldGroup kH = PixelFieldGroup::Header;
constexpr PixelFieldGroup kI = PixelFieldGroup::Input;
constexpr PixelFieldGroup kT = PixelFieldGroup::Texture;
constexpr PixelFieldGroup kA = PixelFieldGroup::Alu;
constexpr PixelFieldGroup kF = PixelFieldGroup::Flow;
constexpr PixelFieldGroup kB = PixelFieldGroup::Trailer;
constexpr uint8_t k1 = kPixelGen1;
constexpr uint8_t k2 = kPixelGen2;
constexpr uint8_t kBoth = kPixelGenBoth;

constexpr uint32_t kHeaderByte13 = 6;
constexpr uint32_t kAllChannels = 15;

}  // namespace

// clang-format off
const PixelFieldPos kPixelBlockFields[static_cast<uint32_t>(PixelField::Count)] = {
    {"kind",        kH, 0, 4, kBoth, 1},
    // header
    {"limit+1",     kH, 4, 4, kBoth, 1},
    {"last",        kH, 8, 4, kBoth, 1},
    {"b12",         kH, 12, 1, kBoth, 1},
    {"b13",         kH, 13, 1, kBoth, 1},
    {"scatter",     kH, 14, 1, k2, 1},
    {"after",       kH, 18, 2, k2, 1},
    {"w20",         kH, 20, 2, kBoth, 1},
    {"phases+1",    kH, 22, 2, kBoth, 1},
    {"lastin",      kH, 24, 2, kBoth, 1},
    {"tex",         kH, 26, 2, kBoth, 1},
    {"alu",         kH, 28, 2, kBoth, 1},
    {"alu+ph",      kH, 30, 2, kBoth, 1},
    {"flow",        kH, 32, 2, k2, 1},
    {"temps",       kH, 34, 2, kBoth, 1},
    {"hiconst",     kH, 36, 2, kBoth, 1},
    // input
    {"tdst",        kI, 4, 2, kBoth, 1},
    {"cdst",        kI, 6, 2, kBoth, 1},
    {"tnum",        kI, 8, 1, kBoth, 1},
    {"tmode",       kI, 9, 1, kBoth, 1},
    {"cidx",        kI, 10, 1, kBoth, 1},
    {"cmode",       kI, 11, 1, kBoth, 1},
    {"tflag",       kI, 12, 1, kBoth, 1},
    {"tunwr",       kI, 14, 1, kBoth, 1},
    {"cunwr",       kI, 15, 1, kBoth, 1},
    // texture
    {"mark",        kT, 4, 1, k2, 1},
    {"phase",       kT, 11, 1, k2, 1},
    {"dst",         kT, 12, 2, kBoth, 1},
    {"coord",       kT, 14, 2, kBoth, 1},
    {"grad0",       kT, 16, 2, k2, 1},
    {"grad1",       kT, 18, 2, k2, 1},
    {"swz2",        kT, 20, 1, k2, 1},
    {"swz",         kT, 21, 1, k2, 1},
    {"gsel0",       kT, 22, 1, k2, 1},
    {"gsel1",       kT, 23, 1, k2, 1},
    {"p3",          kT, 24, 1, k2, 1},
    {"stage",       kT, 25, 1, kBoth, 1},
    {"op",          kT, 26, 1, kBoth, 1},
    {"phaseend",    kT, 27, 1, k2, 1},
    {"hint",        kT, 28, 1, k2, 1},
    {"written",     kT, 29, 1, k2, 1},
    {"wwritten",    kT, 30, 1, k2, 1},
    {"cmask",       kT, 31, 1, kBoth, 1},
    {"phase",       kT, 32, 1, k1, 1},
    // ALU
    {"mark",        kA, 4, 1, k2, 1},
    {"psel0",       kA, 5, 1, k2, 1},
    {"pcond0",      kA, 6, 1, k2, 1},
    {"psel1",       kA, 7, 1, k2, 1},
    {"pcond1",      kA, 8, 1, k2, 1},
    {"any",         kA, 9, 1, k2, 1},
    {"last",        kA, 10, 1, kBoth, 1},
    {"cdst",        kA, 12, 2, kBoth, 1},
    {"csrc0",       kA, 14, 2, kBoth, 1},
    {"csrc1",       kA, 16, 2, kBoth, 1},
    {"csrc2",       kA, 18, 2, kBoth, 1},
    {"cmask",       kA, 20, 1, kBoth, 1},
    {"comask",      kA, 21, 1, kBoth, 1},
    {"coidx",       kA, 22, 1, kBoth, 1},
    {"adst",        kA, 24, 2, kBoth, 1},
    {"asrc0",       kA, 26, 2, kBoth, 1},
    {"asrc1",       kA, 28, 2, kBoth, 1},
    {"asrc2",       kA, 30, 2, kBoth, 1},
    {"aw",          kA, 32, 1, kBoth, 1},
    {"aout",        kA, 33, 1, kBoth, 1},
    {"aoidx",       kA, 34, 1, kBoth, 1},
    {"depth",       kA, 35, 1, kBoth, 1},
    {"cswzA",       kA, 36, 2, k2, 1},
    {"cswzB",       kA, 38, 2, k2, 1},
    {"cswzC",       kA, 40, 2, k2, 1},
    {"cargA",       kA, 42, 1, kBoth, 1},
    {"cargB",       kA, 43, 1, kBoth, 1},
    {"cargC",       kA, 44, 1, kBoth, 1},
    {"cmodA",       kA, 45, 1, kBoth, 1},
    {"cmodB",       kA, 46, 1, kBoth, 1},
    {"cmodC",       kA, 47, 1, kBoth, 1},
    {"cpre",        kA, 48, 1, kBoth, 1},
    {"cop",         kA, 49, 1, kBoth, 1},
    {"cshift",      kA, 50, 1, kBoth, 1},
    {"csat",        kA, 51, 1, kBoth, 1},
    {"nofwd",       kA, 52, 1, kBoth, 1},
    {"aswzA",       kA, 54, 1, k2, 1},
    {"aswzB",       kA, 55, 1, k2, 1},
    {"aswzC",       kA, 56, 1, k2, 1},
    {"aargA",       kA, 57, 1, kBoth, 1},
    {"aargB",       kA, 58, 1, kBoth, 1},
    {"aargC",       kA, 59, 1, kBoth, 1},
    {"amodA",       kA, 60, 1, kBoth, 1},
    {"amodB",       kA, 61, 1, kBoth, 1},
    {"amodC",       kA, 62, 1, kBoth, 1},
    {"apre",        kA, 63, 1, kBoth, 1},
    {"aop",         kA, 64, 1, kBoth, 1},
    {"ashift",      kA, 65, 1, kBoth, 1},
    {"asat",        kA, 66, 1, kBoth, 1},
    {"pwrite",      kA, 67, 1, k2, 1},
    {"pcmp",        kA, 68, 1, k2, 1},
    {"wpred",       kA, 69, 1, k2, 1},
    // flow control
    {"mark",        kF, 4, 1, k2, 1},
    {"onpred",      kF, 11, 1, k2, 1},
    {"addr",        kF, 12, 2, k2, 1},
    {"op",          kF, 14, 1, k2, 1},
    {"else",        kF, 15, 1, k2, 1},
    {"b16",         kF, 16, 1, k2, 1},
    {"b17",         kF, 17, 1, k2, 1},
    {"cond",        kF, 18, 1, k2, 1},
    {"nest",        kF, 19, 1, k2, 1},
    {"b20",         kF, 20, 1, k2, 1},
    {"b21",         kF, 21, 1, k2, 1},
    {"hint",        kF, 22, 1, k2, 1},
    {"bool",        kF, 23, 1, k2, 1},
    {"counter",     kF, 24, 1, k2, 1},
    // trailer
    {"stages",      kB, 37732, 4, kBoth, 1},
    {"recword",     kB, 37736, 4, kBoth, 1},
    {"projective",  kB, 37740, 4, k1, 1},
    {"fetchkill",   kB, 37744, 4, kBoth, 1},
    {"colours",     kB, 37748, 4, kBoth, 1},
    {"stagecoord",  kB, 37752, 4, kBoth, kPixelTextureStages},
};
// clang-format on

void scPixelSet(uint8_t* base, PixelField f, uint32_t value, uint32_t element) {
    // The offset is relative to base, so the caller must pass the record of the matching kind, or
    // the block itself for a trailer field; nothing here compares the two.
    const PixelFieldPos& p = scPixelFieldPos(f);
    if (element >= p.count) return;
    // Little-endian whatever the host: the packer reads the block byte by byte.
    uint8_t* at = base + p.offset + element * p.size;
    // Bytes above the field's size are dropped without notice: 0x12345 written to a two-byte field
    // is stored as 45 23 and reads back as 0x2345.
    for (uint32_t b = 0; b < p.size; ++b) at[b] = static_cast<uint8_t>(value >> (8 * b));
}

// Mirror of scPixelSet. An element past the field's count reads as 0, which the caller can't tell
// from a stored 0.
uint32_t scPixelGet(const uint8_t* base, PixelField f, uint32_t element) {
    const PixelFieldPos& p = scPixelFieldPos(f);
    if (element >= p.count) return 0;
    const uint8_t* at = base + p.offset + element * p.size;
    uint32_t v = 0;
    // The cast comes before the shift so that a top byte of 0x80 or more is shifted as unsigned
    // instead of into the sign bit of an int.
    for (uint32_t b = 0; b < p.size; ++b) v |= static_cast<uint32_t>(at[b]) << (8 * b);
    return v;
}

uint32_t scPixelOutputShift(int32_t shift) {
    // Negative shifts follow on after 3: -1 gives 4, -2 gives 5, while 2 stays 2. The codes are
    // distinct only as long as positive shifts do not exceed 3.
    return shift >= 0 ? static_cast<uint32_t>(shift) : static_cast<uint32_t>(3 - shift);
}

void scPixelEmptyInputRecord(uint8_t* record) {
    // The clear comes first because the record may still hold an instruction:
    // PixelRecordStream::NextRecord copies that one a place further and then reuses its old bytes
    // for this record.
    std::memset(record, 0, kPixelRecordBytes);
    scPixelSet(record, PixelField::Kind, PRK_INPUT);
    scPixelSet(record, PixelField::InTexUnwritten, kAllChannels);
    scPixelSet(record, PixelField::InColourUnwritten, kAllChannels);
}

void scPixelWriteHeader(uint8_t* block, const PixelHeaderFacts& h) {
    // Record 0 is not cleared here, so a field that is skipped for a generation keeps what the
    // block already held.
    uint8_t* r = scPixelRecord(block, 0);
    const bool gen2 = h.generation == 2;
    scPixelSet(r, PixelField::Kind, PRK_HEADER);
    scPixelSet(r, PixelField::HdrLimitPlusOne, h.instructionLimit + 1);
    scPixelSet(r, PixelField::HdrLastRecord, h.lastRecord);
    scPixelSet(r, PixelField::HdrByte12, 0);
    scPixelSet(r, PixelField::HdrByte13, kHeaderByte13);
    scPixelSet(r, PixelField::HdrWord20, 1);
    // Only the first generation counts texture phases; the second stores a fixed 1.
    scPixelSet(r, PixelField::HdrPhasesPlusOne, gen2 ? 1 : h.texturePhases + 1);
    scPixelSet(r, PixelField::HdrLastInput, h.lastInput);
    scPixelSet(r, PixelField::HdrTextureCount, h.textureCount);
    scPixelSet(r, PixelField::HdrAluCount, h.aluCount);
    // On the first generation each phase that directly follows another adds one to the ALU count:
    // 5 ALU instructions and 2 such phases give 7.
    scPixelSet(r, PixelField::HdrAluAndPhases, gen2 ? h.aluCount : h.aluCount + h.phasesAfterPhases);
    scPixelSet(r, PixelField::HdrTemporaries, h.temporaries);
    scPixelSet(r, PixelField::HdrHighestConstant, h.highestConstant);
    // The fields below are declared for the second generation only in the table.
    if (!gen2) return;
    scPixelSet(r, PixelField::HdrScatter, h.scatter ? 1 : 0);
    // Records 1 to lastInput are the inputs; the rest up to lastRecord are texture, ALU and flow
    // records.
    const uint32_t afterInputs = h.lastRecord - h.lastInput;
    // There must be at least one record after the inputs. With lastInput 2 and lastRecord 6 the
    // field is 3; with both equal, the unsigned subtraction would wrap and 0xFFFF would be stored.
    // PixelRecordStream::Finish adds an empty ALU record to a program that has no instructions,
    // which keeps this above zero.
    scPixelSet(r, PixelField::HdrRecordsAfterInputs, afterInputs - 1);
    // The flow-control records themselves: an empty ALU record that closes a program is in no count.
    uint32_t flow = 0;
    // The second bound keeps the scan inside the records area, since the bytes after record 523
    // belong to the trailer and would be misread as record kinds.
    for (uint32_t i = h.lastInput + 1; i <= h.lastRecord && i < kPixelRecordCount; ++i)
        flow += scPixelGet(scPixelRecord(block, i), PixelField::Kind) == PRK_FLOW ? 1 : 0;
    scPixelSet(r, PixelField::HdrFlowCount, flow);
}
