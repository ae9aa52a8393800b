// The program information a graphics-service program object hands to the program create entries of the
// hardware layer: the compiled machine code and the register words, input and output records and
// compute properties the compiler produced for it. The caller owns the record and its arrays; a create
// entry only reads them during the call and copies what it keeps.
#pragma once

#include <cstddef>
#include <cstdint>

// One interpolated input of a pixel program (20 bytes).
struct ProgramHwInput {
    uint8_t bytes0[4];
    uint8_t semanticLow;   // low nibble of the semantic
    uint8_t semanticHigh;  // high nibble of the semantic
    uint8_t slot;          // input-control slot the input is set up in
    uint8_t flags;         // bits 2-4: three input flags (bits 10-12 of the 16-bit word of bytes 6-7)
    uint8_t bytes8[12];
};

// One output of a vertex program (20 bytes).
struct ProgramHwOutput {
    uint8_t kind;          // 0 empty entry, 1 point size, 4 fog, otherwise the semantic's low nibble
    uint8_t semanticHigh;  // the semantic's high nibble
    uint8_t position;      // output position: register position / 4, byte position modulo 4
    uint8_t bytes3[17];
};

static_assert(sizeof(ProgramHwInput) == 20 && offsetof(ProgramHwInput, slot) == 6, "input records are 20 bytes");
static_assert(sizeof(ProgramHwOutput) == 20 && offsetof(ProgramHwOutput, position) == 2,
              "output records are 20 bytes");

struct ProgramHwInfo {
    const void* code;       // machine code
    uint32_t codeSize;      // its byte size

    // Pixel programs.
    uint32_t psResource;    // register 0x214 before the create's fixed bits
    uint32_t psExport;      // 0x215
    uint32_t ps233;         // 0x233
    uint32_t psInputSetup[2];  // 0x1B3, 0x1B4
    uint32_t ps1B6;         // 0x1B6
    uint32_t psShaderMask;  // 4 bits per colour target
    uint32_t psDepthControl;   // 0x203
    uint32_t inputCount;
    const ProgramHwInput* inputs;  // inputCount records
    uint32_t needA, needB;  // requirements compared with the chip's counts for the Z-order choice

    // Vertex programs.
    uint32_t vsResource;    // 0x21A before the create's fixed bits
    uint32_t vs234;         // 0x234
    uint32_t vsExportConfig;   // 0x1B1 before the create rewrites its export fields
    uint32_t vsOutputControl;  // 0x207
    uint32_t semanticCount;
    uint32_t exportCount;
    uint32_t perComponent;  // 1: exports are written per component
    uint32_t outputCount;
    const ProgramHwOutput* outputs;  // outputCount records

    // Compute programs.
    uint32_t csWords[3];    // 0x221-0x223
    uint32_t csResource;    // 0x224 before the create's fixed bits
    uint32_t cs236;         // 0x236
    uint32_t csFurther;
    uint32_t numSharedGprUser;
    uint32_t numSharedGprTotal;
    uint32_t csSetupMode;
    uint32_t csProperty3, csProperty4;
    uint32_t waveField;
    uint32_t isMaxNumWavePerSimd;

    uint32_t handBack;      // given back through the create's out argument
};
