// OBEL-class pixel programs: the code-upload record (instruction words written into instruction memory
// at the slots chosen at bind) and the register record (the program's control registers), built from
// the pixel-program packer's output, their upload and bind, pixel-stage constants and the 24-bit float
// those constants take. Chip types 9-12 use their own records and entries (the *B names).
#pragma once

#include <cstddef>
#include <cstdint>

struct HwlContext;
struct HwlMemRef;

constexpr uint32_t OBEL_PS_HEADER_WORDS = 32;      // code-upload record, chip types 0-8, 13-15
constexpr uint32_t OBEL_PS_B_HEADER_WORDS = 16;    // both records of chip types 9-12, register records
constexpr uint32_t OBEL_PS_REG_RECORD_WORDS = 48;
constexpr uint32_t OBEL_PS_REG_RECORD_ALLOC = OBEL_PS_REG_RECORD_WORDS * 4 + 63;
constexpr uint32_t OBEL_PS_MAX_ALU_ARRAYS = 5;

// What the pixel-program packer produces for one program: per ALU instruction one word in each ALU
// array (four arrays, five on chip types 4-8), the texture words, the 0x10C1 value, one word per output
// and the register values w0-w6 (v: chip types 4-8; flag f: chip types 9-12, whose code is six words
// per instruction).
struct ObelPackedPixelProgram {
    uint32_t aluCount;      // A
    uint32_t textureCount;  // T
    uint32_t thirdCount;    // F, chip types 9-12
    uint32_t outputCount;   // K; 0 means 1
    const uint32_t* alu[OBEL_PS_MAX_ALU_ARRAYS];
    const uint32_t* texture;
    const uint32_t* outputs;
    const uint32_t* codeB;  // chip types 9-12: 6 (T + A + F) words
    uint32_t reg10C1;
    uint32_t w[7];
    uint32_t v;
    uint32_t flag;
};

// Header words of the code-upload record of chip types 0-8, 13-15 (the image starts at word 32).
enum ObelPsCodeWord : uint32_t {
    OBEL_PS_CODE_IMAGE_BYTES = 0,
    OBEL_PS_CODE_ALU_BYTES = 1,
    OBEL_PS_CODE_TEXTURE_BYTES = 2,
    OBEL_PS_CODE_ALU_COUNT = 3,
    OBEL_PS_CODE_TEXTURE_COUNT = 4,
    OBEL_PS_CODE_RUN_1230 = 5,  // then 0x11B0, 0x1270, 0x11F0 at 6-8
    OBEL_PS_CODE_TEXTURE_BANK = 9,
    OBEL_PS_CODE_RUN_1188 = 10,
    OBEL_PS_CODE_RUN_12B0 = 11,
    OBEL_PS_CODE_ALU_BANK = 12,
    OBEL_PS_CODE_TEXTURE_BANK2 = 13,
};

// Header words of the register records (image from word 16) and of the chip-type-9-12 code record.
enum ObelPsRegWord : uint32_t {
    OBEL_PS_REG_IMAGE_BYTES = 0,
    OBEL_PS_REG_PATCH_A = 1,   // image index of the word patched first at bind (or upload)
    OBEL_PS_REG_PATCH_B = 2,
    OBEL_PS_REG_ALLOCATION = 3,
    OBEL_PS_REG_ALU_COUNT = 4,  // A, for the bind of chip types 9-12
};

// Bytes of the code-upload record (header included) for A ALU and T texture instructions; 0 for none.
uint32_t hwlObelPsCodeBytes(uint32_t aluCount, uint32_t textureCount, bool extended);
// Chip types 9-12: for n = T + A + F instructions.
uint32_t hwlObelPsCodeBytesB(uint32_t instructions);

// Writes the code-upload record into `record` (hwlObelPsCodeBytes bytes). `extended`: chip types 4-8.
void hwlObelBuildPsCodeImage(uint32_t* record, const ObelPackedPixelProgram& program, bool extended);
// A register record in a new allocation (freed by hwlObelPsDestroy), or null when the heap fails or the
// outputs do not fit the record.
uint32_t* hwlObelBuildPsRegImage(const ObelPackedPixelProgram& program, bool extended);
// Chip types 9-12: the code-upload record (hwlObelPsCodeBytesB bytes) with the 0x118C value of the
// create entry, and the register image written into a register record with the create's constant s.
void hwlObelBuildPsCodeImageB(uint32_t* record, const ObelPackedPixelProgram& program, uint32_t value118C);
bool hwlObelBuildPsRegImageB(uint32_t* record, const ObelPackedPixelProgram& program, uint32_t s);
// A zeroed register record at the first 64-byte boundary of a new allocation; null when the heap fails.
uint32_t* hwlObelNewPsRegRecord();

// Entry 1 per chip group: the code-upload record's size for a HwlPixelProgramCode.
void hwlObelPsGetCodeSize(const void* program, uint32_t* size);
void hwlObelPsGetCodeSizeExt(const void* program, uint32_t* size);
void hwlObelPsGetCodeSizeB(const void* program, uint32_t* size);
// Entry 2: the code-upload record into instruction memory from texture slot t and ALU slot a.
void hwlObelPsUploadCode(HwlContext* context, const void* codeRecord, uint32_t unused, uint32_t t, uint32_t a);
void hwlObelPsUploadCodeB(HwlContext* context, const void* codeRecord, uint32_t unused, uint32_t t, uint32_t a);
// Entry 3: the register record with the start slots patched in.
void hwlObelPsBind(HwlContext* context, void* record, uint32_t a, uint32_t t, const HwlMemRef* unused,
                   uint32_t unused2);
void hwlObelPsBindB(HwlContext* context, void* record, uint32_t a, uint32_t t, const HwlMemRef* unused,
                    uint32_t unused2);
// Entry 5: frees a register record (null and the placeholder 1 ignored).
void hwlObelPsDestroy(void* record);
// Entries 6-8: constants from `first`, `count` of them (four floats each for the ALU constants).
void hwlObelPsSetAluConsts(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values);
void hwlObelPsSetAluConstsB(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values);
void hwlObelPsSetLoopConstsB(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values);
void hwlObelPsSetBoolConstsB(HwlContext* context, uint32_t bits);

// The pixel unit's 24-bit float: sign bit 23, 7-bit exponent rebased by 64, 16 mantissa bits; values too
// small become 0 and too large saturate.
uint32_t hwlObelFloatToFp24(uint32_t bits);
