// OBEL-class fetch programs and vertex buffers: a compiled fetch program becomes a small record holding
// a pre-assembled stream of register writes; bind copies it into the command buffer. Vertex-buffer
// addresses go in pairs into registers 0x832 + 3k, each with a relocation entry.
#pragma once

#include <cstdint>

#include "hwl/mem_ref.h"

struct HwlContext;

constexpr uint32_t OBEL_FETCH_STREAM_WORDS = 64;

// Word 0 the stream's length, then at most 64 words of type-0 packets. Freed by hwlFreeBlock.
struct ObelFetchRecord {
    uint32_t words;
    uint32_t stream[OBEL_FETCH_STREAM_WORDS];
};

// One vertex buffer: its memory and a byte offset into it.
struct HwlVertexBufferItem {
    HwlMemRef memory;
    uint32_t offset;
};
struct HwlVertexBufferSet {
    uint32_t count;
    const HwlVertexBufferItem* items;
};

constexpr uint32_t OBEL_RELOC_VERTEX_BUFFER = 0xF000400;

// Entry 0: the record for a HwlFetchProgramCode, or null when the heap fails or the stream would not
// fit the record's 64 words. *kind = the program's control word.
void* hwlObelFetchCreate(const void* program, void* unused, uint32_t* kind);
// Entry 2: the kind is 0.
uint32_t hwlObelFetchGetType(const void* record, uint32_t* kind);
// Entry 4: the record's stream, after asking for room for it.
void hwlObelFetchBind(HwlContext* context, void* record, const HwlMemRef* unused);
// Entry 5: registers 0x84D-0x84E = the low 24 bits of the maximum index, 0.
void hwlObelSetIndexBounds(HwlContext* context, uint32_t unused, uint32_t maxIndex);
// Entry 8: every buffer of a HwlVertexBufferSet; an odd last buffer fills both words of its pair.
void hwlObelSetVertexBuffers(HwlContext* context, const void* set);
// Entry 9: one HwlVertexBufferItem into the register of slot `index`.
void hwlObelSetVertexBuffer(HwlContext* context, const void* item, uint32_t index);
