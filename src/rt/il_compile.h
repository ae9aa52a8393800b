// The IL compile front: compiles an image's IL encoding for the device's machine at load time and
// packs the result, with the IL encoding's own notes and symbols, into a new single-encoding image.
// The compiler is reached only through its client interface, through one table of its four entry
// points (tests replace entries of it).
#ifndef KIV_RT_IL_COMPILE_H
#define KIV_RT_IL_COMPILE_H

#include <stdint.h>

#include "rt/program_image.h"
#include "sc/sc_client.h"

struct ScClientTable {
    CompilerHandle* (*createCompiler)(const CompilerCreateInfo* info, CompilerCreateOut* out, uint32_t version);
    void (*setFlag)(uint32_t* bits, uint32_t n, int32_t on);
    int32_t (*compile)(CompilerHandle* handle, CompileRequest* request, ShaderRecord* record);
    int32_t (*destroyCompiler)(CompilerHandle* handle);
};

// The table rtCompileIL calls; starts as the real compiler.
extern ScClientTable rtScClient;
extern const ScClientTable kScRealClient;

// Text of the last compile's outcome ("No Error" while a compile runs without failure). Kept for
// inspection only.
extern const char* rtCompileMessage;

// Compile limits L0-L6.
constexpr uint32_t RT_COMPILE_LIMIT_COUNT = 7;
extern const uint32_t kCompileLimitsInitial[RT_COMPILE_LIMIT_COUNT];

// Words of the compiler settings block and where the limits go in it.
constexpr uint32_t RT_SETTINGS_WORDS = 302;
constexpr uint32_t RT_SETTINGS_MODE_WORD = SC_SETTINGS_MODE_WORD;
constexpr uint32_t RT_SETTINGS_LIMITS_WORD = 295;

// Program-information keys that are not hardware registers.
enum ProgramInfoKey : uint32_t {
    PI_INPUT_COUNT = 0x80000000,
    PI_RESERVED_1 = 0x80000001,
    PI_MAX_SCRATCH_REGS_NEEDED = 0x80000002,
    PI_NUM_SHARED_GPR_USER = 0x80000003,
    PI_NUM_SHARED_GPR_TOTAL = 0x80000004,
    PI_CS_SETUP_MODE = 0x80000005,
    PI_NUM_THREAD_PER_GROUP = 0x80000006,
    PI_TOTAL_NUM_THREAD_GROUP = 0x80000007,
    PI_NUM_WAVEFRONT_PER_SIMD = 0x8000000A,
    PI_IS_MAX_NUM_WAVE_PER_SIMD = 0x8000000B,
    PI_EXPORT_COUNT = 0x8000000C,
    PI_RESERVED_D = 0x8000000D,
};

// Most program-information pairs a stage produces (vertex).
constexpr uint32_t RT_MAX_PROGRAM_INFO = 55;

// Chip family and revision the compiler is created for; false for machines without a compiler chip.
bool rtTargetToCompilerChip(uint32_t machine, int32_t* family, int32_t* revision);
// The limits of a compiler chip, from the initial values.
void rtAdjustCompileLimits(int32_t family, int32_t revision, uint32_t limits[RT_COMPILE_LIMIT_COUNT]);
// Fills a RT_SETTINGS_WORDS-word block (zeroed first) from the limits.
void rtBuildCompileSettings(uint32_t* block, const uint32_t limits[RT_COMPILE_LIMIT_COUNT]);

// The zero-filled result record for a program kind with its six work lists, or null (kind without a
// record or out of memory). rtFreeShaderRecord frees it with its lists and code block; null is fine.
ShaderRecord* rtAllocShaderRecord(uint32_t kind);
void rtFreeShaderRecord(ShaderRecord* record);

// The result builders. rtBuildProgramInfo writes up to RT_MAX_PROGRAM_INFO {key, value} pairs
// into `pairs` and writes some words back into the record; false for a record it cannot describe.
bool rtBuildProgramInfo(ShaderRecord* record, uint32_t kind, const uint32_t limits[RT_COMPILE_LIMIT_COUNT],
                        uint32_t* pairs, uint32_t* count);
// {resource, sampler} pairs, malloc'd (null for none); false when out of memory.
bool rtBuildSamplerMap(const ShaderRecord* record, uint32_t** pairs, uint32_t* count);
// Scratch registers the program needs (0 for vertex programs and kinds without a record).
uint32_t rtGetScratchSize(const ShaderRecord* record, uint32_t kind);
// One integer constant per register index of the record's integer literal list, malloc'd (null
// for none); false when out of memory.
bool rtBuildLiteralConstants(const ShaderRecord* record, ImageConstant** constants, uint32_t* count);

// True with the resource number in *input when `machine` is an IL alias and the image's (machine,
// kind) encoding declares an input resource of the buffer dimension. The runtime binds every input
// in the texture form, which such a program does not read.
bool rtILBufferInput(const void* image, uint32_t size, uint32_t machine, uint32_t kind, uint32_t* input);

// Compiles the (IL alias, kind) encoding of an image of `ilSize` bytes for `machine`. 0 with a new
// image (malloc'd, the caller frees it) and its size; 1 with rtCompileMessage set and nothing
// returned.
uint32_t rtCompileIL(const void* ilImage, uint32_t ilSize, void** image, uint32_t* size, uint32_t machine,
                     uint32_t kind);

#endif
