// The command capture buffer of a render state: while a capture runs, the hardware layer hands every
// run of new command words to the context, which appends them here. Storage grows in the command
// buffer's granule; a heap failure empties the buffer and is remembered in `failed`.
#pragma once

#include <cstdint>

#include "hwl/hwl_caps.h"

struct gslWordBuffer {
    uint32_t head[2];
    uint32_t count;     // words used
    uint32_t capacity;  // words
    uint32_t* words;    // null, GSL_EMPTY_BLOCK for an empty allocation, or the heap block
    uint32_t tail[2];
    uint32_t failed;    // 1 once an append lost its words to a heap failure
};

static_assert(sizeof(gslWordBuffer) == 8 * 4, "gslWordBuffer is eight words");

// Appends n words. When they do not fit, the capacity becomes count + n rounded up to the granule of
// the adaptor's command buffers (command-buffer caps field 1, in bytes). False when the heap failed (or
// the size does not fit in 32 bits): the buffer is then empty, failed is 1 and the n words are lost.
bool gslWordBufferAppend(const HwlCaps& caps, gslWordBuffer* buffer, const uint32_t* words, uint32_t n);
// Frees the words (never the marker) and empties the buffer; failed is kept.
void gslWordBufferFree(gslWordBuffer* buffer);
