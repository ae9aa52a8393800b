// Compiled programs as the graphics-service layer hands them to the OBEL-class program entries.
#pragma once

#include <cstdint>

// Argument of the pixel-program create and code-size entries.
struct HwlPixelProgramCode {
    uint16_t textureCount;
    uint16_t aluCount;
    uint16_t thirdCount;   // chip types 9-12
    uint16_t outputCount;  // 0 means 1
    const void* code;      // handed unchanged to the program packers
};

// Argument of the fetch-program create entry: w0-w8, then the code words the start indices refer to.
struct HwlFetchProgramCode {
    uint32_t control;  // 5-bit control value, also the program's kind
    struct Block {
        uint32_t count;
        uint32_t start;  // index into code
    } blocks[3];
    Block controlWords;  // one per array
    // The code words follow the nine header words in the caller's record.
    const uint32_t* codeWords() const { return reinterpret_cast<const uint32_t*>(this + 1); }
};
static_assert(sizeof(HwlFetchProgramCode) == 9 * 4, "the fetch program's header is w0-w8");

// Argument of the OBEL-class vertex-program create and code-size entries: four words per instruction.
struct HwlVertexProgramCode {
    uint16_t instructionCount;
    uint16_t reserved;
    const uint32_t* instructions;
};
