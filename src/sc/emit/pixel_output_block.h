// The older pixel unit's output block: a header record, one 72-byte record per input set and per
// hardware instruction, and a trailer of program facts. The hardware layer's pixel-program packer
// turns the records into the unit's words, so the block is the pixel assemblers' whole output.
//
// Every field of every record kind is declared once, in kPixelBlockFields, with the generations
// that write it; the assemblers and the test dumper go through that table. Fields are little-endian
// at byte offsets within their record (the trailer's within the block).
#pragma once

#include <cstdint>

inline constexpr uint32_t kPixelBlockBytes = 38460;
inline constexpr uint32_t kPixelBlockWords = kPixelBlockBytes / 4;
inline constexpr uint32_t kPixelRecordBytes = 72;
inline constexpr uint32_t kPixelRecordWords = kPixelRecordBytes / 4;
inline constexpr uint32_t kPixelRecordCount = 524;  // records area: 37,728 bytes
inline constexpr uint32_t kPixelTextureStages = 16;
// A source register field with no source.
inline constexpr uint32_t kPixelNoSource = 0x8000;
// A constant's number in a source register field.
inline constexpr uint32_t kPixelConstantSource = 0x8000;

enum PixelRecordKind : uint32_t {
    PRK_HEADER = 0,
    PRK_INPUT = 1,
    PRK_TEXTURE = 2,
    PRK_ALU = 3,
    PRK_ALU_PREDICATE = 4,  // second generation: the result sets the predicate
    PRK_FLOW = 5,           // second generation
};

enum class PixelFieldGroup : uint8_t { Header, Input, Texture, Alu, Flow, Trailer };

// Generation bits of a field.
inline constexpr uint8_t kPixelGen1 = 1;
inline constexpr uint8_t kPixelGen2 = 2;
inline constexpr uint8_t kPixelGenBoth = 3;

enum class PixelField : uint8_t {
    Kind,  // the first word of every record
    // header (record 0)
    HdrLimitPlusOne, HdrLastRecord, HdrByte12, HdrByte13, HdrScatter, HdrRecordsAfterInputs, HdrWord20,
    HdrPhasesPlusOne, HdrLastInput, HdrTextureCount, HdrAluCount, HdrAluAndPhases, HdrFlowCount,
    HdrTemporaries, HdrHighestConstant,
    // input record
    InTexDst, InColourDst, InTexNumber, InTexMode, InColourIndex, InColourMode, InTexFlag,
    InTexUnwritten, InColourUnwritten,
    // texture record
    TexMark, TexPhaseStart2, TexDst, TexCoord, TexGrad0, TexGrad1, TexSwizzle2, TexSwizzle, TexGradSel0,
    TexGradSel1, TexPayload3, TexStage, TexOpcode, TexPhaseEnd, TexHint, TexWritten, TexWWritten,
    TexCoordMask, TexPhaseStart,
    // ALU record
    AluMark, AluPredSel0, AluPredCond0, AluPredSel1, AluPredCond1, AluAny, AluLast, AluColourDst,
    AluColourSrc0, AluColourSrc1, AluColourSrc2, AluColourMask, AluColourOutMask, AluColourOutIndex,
    AluAlphaDst, AluAlphaSrc0, AluAlphaSrc1, AluAlphaSrc2, AluAlphaWritten, AluAlphaOut, AluAlphaOutIndex,
    AluDepth, AluColourSwzA, AluColourSwzB, AluColourSwzC, AluColourArgA, AluColourArgB, AluColourArgC,
    AluColourModA, AluColourModB, AluColourModC, AluColourPresub, AluColourOpcode, AluColourShift,
    AluColourSat, AluNoForward, AluAlphaSwzA, AluAlphaSwzB, AluAlphaSwzC, AluAlphaArgA, AluAlphaArgB,
    AluAlphaArgC, AluAlphaModA, AluAlphaModB, AluAlphaModC, AluAlphaPresub, AluAlphaOpcode,
    AluAlphaShift, AluAlphaSat, AluPredWrite, AluPredCompare, AluWritesPred,
    // flow-control record
    FlowMark, FlowOnPredicate, FlowAddress, FlowOpcode, FlowElse, FlowByte16, FlowByte17, FlowCondition,
    FlowNesting, FlowByte20, FlowByte21, FlowHint, FlowBoolean, FlowCounter,
    // trailer (offsets within the block)
    TrlTextureStages, TrlRecordWord, TrlProjective, TrlFetchKill, TrlColourOutputs, TrlStageCoords,
    Count,
};

struct PixelFieldPos {
    const char* name;
    PixelFieldGroup group;
    uint16_t offset;
    uint8_t size;         // bytes: 1, 2 or 4
    uint8_t generations;  // kPixelGen1 / kPixelGen2 bits
    uint8_t count;        // consecutive fields of this size (the trailer's per-stage words); else 1
};

extern const PixelFieldPos kPixelBlockFields[static_cast<uint32_t>(PixelField::Count)];

inline const PixelFieldPos& scPixelFieldPos(PixelField f) { return kPixelBlockFields[static_cast<uint32_t>(f)]; }

// Record i of a block (record 0 is the header).
inline uint8_t* scPixelRecord(uint8_t* block, uint32_t i) { return block + i * kPixelRecordBytes; }
inline const uint8_t* scPixelRecord(const uint8_t* block, uint32_t i) { return block + i * kPixelRecordBytes; }

// A field of a record (or, for the trailer, of the block); element picks one of a field's count.
void scPixelSet(uint8_t* base, PixelField f, uint32_t value, uint32_t element = 0);
uint32_t scPixelGet(const uint8_t* base, PixelField f, uint32_t element = 0);

// The output-shift field of an instruction's output shift s: s when s >= 0, else 3 - s.
uint32_t scPixelOutputShift(int32_t shift);

// The record a program without inputs gets at index 1: both channel masks 15.
void scPixelEmptyInputRecord(uint8_t* record);

// What the header says of a finished program.
struct PixelHeaderFacts {
    uint32_t generation;          // 1 or 2
    uint32_t instructionLimit;    // the target's
    uint32_t lastRecord;          // index of the last record
    uint32_t lastInput;           // index of the last input record
    uint32_t textureCount;
    uint32_t aluCount;
    uint32_t texturePhases;       // first generation
    uint32_t phasesAfterPhases;   // first generation: phases that follow a phase with no ALU between
    uint32_t temporaries;
    uint32_t highestConstant;
    bool scatter;                 // second generation
};
void scPixelWriteHeader(uint8_t* block, const PixelHeaderFacts& facts);

// The program's size in 32-bit words as WriteProgram reports it: the whole block on the first
// generation, the records up to (not including) `recordIndex` on the second.
inline uint32_t scPixelProgramWords(uint32_t generation, uint32_t recordIndex) {
    return generation == 1 ? kPixelBlockWords : recordIndex * kPixelRecordWords;
}
