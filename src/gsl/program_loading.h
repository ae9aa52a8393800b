// Program loading: reads a program image (the multi-encoding program image, OSABI 100, or the
// single-program section format, OSABI 98 or 99) into one set of intermediate lists, and from them the
// register record that the hardware layer's program binds read and the usage tables that slot emission
// reads. Images are outside input: every offset, size and index taken from one is checked.
#pragma once

#include <cstdint>

constexpr uint32_t GS_PROGRAM_INFO_WORDS = 27;
constexpr uint8_t GS_FORMAT_PROGRAM_IMAGE = 100;
constexpr uint32_t GS_NO_MACHINE = 0xFFFFFFFFu;

// Image machine of a chip type, GS_NO_MACHINE for chips that have none.
uint32_t gslImageMachineForChip(uint32_t chipType);
// The program kind a stage is parsed with (gsProgramType -> program kind).
uint32_t gslProgramKindForStage(uint32_t stage);

struct gsInputEntry {
    uint32_t kind, w1, index, w3, w4, samplerMask;
};
struct gsOutputEntry {
    uint32_t kind, index, index2;
};
struct gsConstEntry {
    uint32_t kind, reg, reg2, words[4];
};
struct gsFetchStreamEntry {
    uint32_t words[6];
};

// What a parse yields. Arrays are owned (malloc) and freed by Free; the code of the section format is a
// copy, the code of a program image points into the image.
struct gsParsedProgram {
    uint8_t format = 0;  // the image's OSABI byte
    gsInputEntry* inputs = nullptr;
    uint32_t inputCount = 0;
    gsOutputEntry* outputs = nullptr;
    uint32_t outputCount = 0;
    gsConstEntry* floatConsts = nullptr;
    uint32_t floatCount = 0;
    gsConstEntry* intConsts = nullptr;
    uint32_t intCount = 0;
    gsFetchStreamEntry* streams = nullptr;
    uint32_t streamCount = 0;
    uint32_t info[GS_PROGRAM_INFO_WORDS] = {};
    const uint8_t* code = nullptr;
    uint32_t codeSize = 0;
    uint8_t* ownedCode = nullptr;
    // Companion sections of the section format.
    const uint8_t* companionCode = nullptr;
    uint32_t companionCodeSize = 0;
    uint8_t* ownedCompanionCode = nullptr;
    gsInputEntry* companionInputs = nullptr;
    uint32_t companionInputCount = 0;

    gsParsedProgram();
    ~gsParsedProgram() { Free(); }
    gsParsedProgram(const gsParsedProgram&) = delete;
    gsParsedProgram& operator=(const gsParsedProgram&) = delete;
    void Free();
};

// Fills `out` from the image: 1, or 0 for a refused header, a missing encoding for (machine, kind), a
// malformed section or a heap failure.
uint32_t gslParseProgram(const void* image, uint32_t size, uint32_t kind, uint32_t machine, gsParsedProgram* out);

// The .text size of the program image's encoding for (machine, kind); 0 when there is none.
uint32_t gslImageTextSize(const void* image, uint32_t size, uint32_t machine, uint32_t kind);
// The same size in `bytes`; false when the encoding could not be found or read (so that a heap
// failure is not taken for an empty .text).
bool gslImageTextSize(const void* image, uint32_t size, uint32_t machine, uint32_t kind, uint32_t* bytes);

// Register-record sizes in words, by stage (the layouts of the hardware layer's program records).
constexpr uint32_t GS_COMPUTE_RECORD_WORDS = 19;
constexpr uint32_t GS_VERTEX_RECORD_WORDS = 62;
constexpr uint32_t GS_PIXEL_RECORD_WORDS = 45;

// The register record of a program image's encoding for (machine, stage's kind): a heap block (free with
// std::free) the stage's bind reads, with the encoding's .text copied to `codeBuffer` (room for
// gslImageTextSize bytes; null copies nothing). Compute programs also get program information words
// 17-24 in `info`. Null for fetch programs, a missing encoding or a heap failure.
uint32_t* gslReadProgramInfo(uint32_t stage, const void* image, uint32_t size, void* codeBuffer, uint32_t machine,
                             uint32_t* info);

// Usage tables a program object keeps for slot emission.
constexpr uint32_t GS_USAGE_TEXTURE_WORDS = 160;
constexpr uint32_t GS_USAGE_SAMPLER_WORDS = 18;
constexpr uint32_t GS_SEMANTIC_WORDS = 32;
constexpr uint32_t GS_USAGE_USED = 0x80000000u;

struct gsUsageTables {
    uint32_t unitMask, unitContiguous, unitCount;
    uint32_t textureMask, textureContiguous, textureCount;
    uint32_t tableA[GS_USAGE_TEXTURE_WORDS];
    uint32_t contiguousA, spareA;
    uint32_t tableB[GS_USAGE_TEXTURE_WORDS];
    uint32_t contiguousB, usedSlots;
    uint32_t sampler[GS_USAGE_SAMPLER_WORDS];
    uint32_t contiguousSampler, usedSamplers;
    // Fragment variant.
    uint32_t kind1Mask, kind3Mask;
    // Vertex and companion variants.
    uint32_t semantic[GS_SEMANTIC_WORDS];
    uint32_t semanticMask, inputMask;
    uint32_t semanticList[GS_SEMANTIC_WORDS];
    uint32_t semanticCount;
};

enum gsUsageVariant : uint32_t { GS_USAGE_COMPUTE, GS_USAGE_FRAGMENT, GS_USAGE_VERTEX };

// Builds the tables from the input list. False, with `t` untouched, when an input names a slot, sampler,
// semantic or bit the tables have no room for.
bool gslBuildUsageTables(gsUsageVariant variant, const gsInputEntry* inputs, uint32_t n, gsUsageTables* t);
