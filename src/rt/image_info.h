// Summary of one encoding of a program image (inputs, outputs, buffers, integer literals, entry
// point), the choice of the encoding a device runs, and the program load that compiles the IL
// encoding first when the image carries no code for the device.
#ifndef KIV_RT_IMAGE_INFO_H
#define KIV_RT_IMAGE_INFO_H

#include <stdint.h>

#include "rt/program_image.h"

constexpr uint32_t RT_INFO_NAME = 32;

struct ImageInfoEntry {
    char name[RT_INFO_NAME];  // empty when no symbol names the entry
    uint32_t value;           // number, buffer index or register index
    uint32_t words[4];        // a literal's four values
};
static_assert(sizeof(ImageInfoEntry) == 52, "ImageInfo entries are 52 bytes");

struct ImageInfo {
    uint32_t inputCount, outputCount, globalBufferCount, literalCount, entryCount, constBufferCount,
        scratchBufferCount, persistentBufferCount;
    ImageInfoEntry* inputs;
    ImageInfoEntry* outputs;
    ImageInfoEntry* globalBuffers;
    ImageInfoEntry* literals;
    char* entryName;  // RT_INFO_NAME bytes
    ImageInfoEntry* constBuffers;
    ImageInfoEntry* scratchBuffers;
    ImageInfoEntry* persistentBuffers;
    uint32_t outputMask;  // bit (n AND 31) for every output number n
    ImageEncodingList* list;

    const ImageInfoEntry& InputAt(uint32_t i) const { return inputs[i]; }
    const ImageInfoEntry& OutputAt(uint32_t i) const { return outputs[i]; }
    const ImageInfoEntry& GlobalBufferAt(uint32_t i) const { return globalBuffers[i]; }
    const ImageInfoEntry& ConstBufferAt(uint32_t i) const { return constBuffers[i]; }
    const ImageInfoEntry& ScratchBufferAt(uint32_t i) const { return scratchBuffers[i]; }
    const ImageInfoEntry& PersistentBufferAt(uint32_t i) const { return persistentBuffers[i]; }
};

// Zeroes the info, then parses an image of `size` bytes into its list. False (and no list) unless
// the image is a GPU program image that parses.
bool rtImageInfoParse(ImageInfo* info, const void* image, uint32_t size);
// Fills the summary of the (machine, kind) encoding, replacing an earlier one. False when the info
// has no list, no such encoding, or memory runs out (the summary is then empty).
bool rtImageInfoLoadEncoding(uint32_t kind, uint32_t machine, ImageInfo* info);
uint32_t rtImageListEncodings(const ImageInfo* info, uint32_t* kinds, uint32_t* machines);
// Frees the arrays and the list; the info is left zeroed.
void rtImageInfoRelease(ImageInfo* info);
// True when none of the first 16 encodings is (machine, kind).
bool rtImageLacksEncoding(const ImageInfo* info, uint32_t kind, uint32_t machine);

// The encoding a device of `machine` runs: the highest kind with one, the exact machine before its
// IL alias. False when the image does not parse or has none.
bool rtSelectEncoding(const void* image, uint32_t size, uint32_t machine, uint32_t* outMachine, uint32_t* outKind);

// What a program load hands the program to: loads a program object of `kind` from an image and
// sizes the binding's literal store from the encoding's summary. Only the graphics-service layer
// (and tests) provide one.
struct RtProgramLoader {
    bool (*load)(void* context, void* binding, uint32_t kind, const void* image, uint32_t size);
    bool (*prepareLiterals)(void* context, void* binding, const ImageInfo* info);
};

// Graphics-service stage of a program kind; 0xD00D for kinds without one.
constexpr uint32_t RT_STAGE_INVALID = 0xD00D;
uint32_t rtStageOfKind(uint32_t kind);

// The graphics-service loader: the context is a gsCtx, the binding a gsProgramBinding. The literal
// store is sized by the program-state code, not here.
extern const RtProgramLoader kRtGslProgramLoader;

// Loads the (machine, kind) program of an image through `loader`, compiling the image's IL first
// when it has no such encoding. The compiled image lives only for the load.
bool rtLoadProgram(const RtProgramLoader* loader, void* context, uint32_t machine, void* binding,
                   const void* image, uint32_t size, uint32_t kind);

#endif
