// Programs the library carries for its own runs and copies: eight slots per device group, each a
// single-encoding program image for the group's machine, laid out on first use.
#ifndef KIV_RT_BUILTIN_IMAGES_H
#define KIV_RT_BUILTIN_IMAGES_H

#include <stdint.h>

constexpr uint32_t RT_BUILTIN_GROUPS = 7;
constexpr uint32_t RT_BUILTIN_SLOTS = 8;

// One slot's program as the generated table holds it; codeWords 0 for an empty slot.
struct BuiltinProgram {
    uint32_t kind;  // ProgramKind
    uint32_t codeWords;
    const uint32_t* code;
    uint32_t inputCount;
    const uint32_t* inputs;
    uint32_t outputCount;
    const uint32_t* outputs;
    uint32_t infoCount;  // {key, value} pairs
    const uint32_t* info;
    uint32_t samplerCount;  // {resource, sampler} pairs
    const uint32_t* samplers;
    uint32_t constBufferCount;  // {index, bytes} pairs
    const uint32_t* constBuffers;
    const char* constBufferName;  // symbol of constant buffer 0, or null
};

extern const BuiltinProgram kBuiltinPrograms[RT_BUILTIN_GROUPS * RT_BUILTIN_SLOTS];

// Group of a device target: 0-3 their own, 4 and 5 share group 4, 6 -> 5, 7 -> 6, others 0.
uint32_t rtBuiltinGroup(uint32_t target);
// Machine of a group's images.
uint32_t rtBuiltinMachine(uint32_t group);
// The image of a slot (null for an empty slot, a slot past 7 or when memory runs out) and its size
// in bytes (0 for those).
const void* rtBuiltinImage(uint32_t target, uint32_t slot);
uint32_t rtBuiltinImageValue(uint32_t target, uint32_t slot);
// Frees the laid-out images (library unload; tests).
void rtBuiltinImagesRelease();

#endif
