// Replay of captured command streams (entry 12 of the command-buffer sub-table): walks the dwords of a
// buffer from its begin to its write position and patches them in place for a resubmission. GPU
// addresses are translated to where their allocations are now, marked regions are kept or turned into
// no-ops, draws can be removed and the recorded scissor and viewport values recomputed for the current
// window. A shader-engine stream is walked by PM4 packet, a DMA-engine stream (reason 0x20) by DMA
// packet. Nothing is appended to any buffer.
//
// A packet that runs past the end of the stream ends the walk; a marked region whose lengths or
// positions do not lie inside the stream is left as it is.
#pragma once

#include <cstdint>

#include "hwl/cmd_buf.h"
#include "hwl/ixar/hw_context.h"

// Reason bits.
constexpr uint32_t HWL_REPLAY_TRANSLATE = 0x01;   // every GPU address; short memory writes become no-ops
constexpr uint32_t HWL_REPLAY_DISPLAY = 0x02;     // display-update regions hidden; scissor and viewport redone
constexpr uint32_t HWL_REPLAY_NO_DRAWS = 0x04;    // draws and short memory writes become no-ops
constexpr uint32_t HWL_REPLAY_KEYS = 0x08;        // conditional regions kept or hidden by the current key
constexpr uint32_t HWL_REPLAY_FLAG_293 = 0x10;    // bit 1 of the frame buffer's 0x293 value
constexpr uint32_t HWL_REPLAY_DMA = 0x20;         // the stream is a DMA-engine stream

constexpr uint32_t HWL_MARKER_DISPLAY_UPDATE = 0x1337F44Du;
constexpr uint32_t HWL_MARKER_TEXTURE = 0x1337F55Du;

// The walker record the graphics-service layer hands over, seven words: {queue, flip word, x, y, width,
// height, display}. Words 1-5 are the window record given to callbacks 1 and 2, word 6 the record
// whose type word callback 3 answers: the display whose conditional blocks are made live.
constexpr uint32_t HWL_REPLAY_WINDOW_WORD = 1;
constexpr uint32_t HWL_REPLAY_KEY_WORD = 6;

// The address record of callback 0: base + offset is the captured address on the way in and the
// patched address on the way out (the callback stores the allocation's base and offset); a callback
// that finds nothing leaves it as it was.
struct HwlReplayAddress {
    uint64_t base;
    uint64_t offset;
};

// The four callbacks, in table order (the table holds them as untyped words).
using HwlReplayTranslate = uint32_t (*)(const void* walker, HwlReplayAddress* address);
using HwlReplayFillScissor = void (*)(const void* window, uint32_t* scissorData);    // 20 words; rectangle from word 10
using HwlReplayFillViewport = void (*)(const void* window, uint32_t* viewportData);  // 13 words; rectangle from word 6
using HwlReplayCurrentKey = uint32_t (*)(const void* keyRecord);
constexpr uint32_t HWL_REPLAY_CALLBACKS = 4;

// Entry 12 forms: variant X walks opcodes 0x10-0x6F and DMA streams with its linear-copy layout;
// variant Y also takes 0x74 as 0x69 and has its own linear-copy layout; chip types 19, 21 and 22 walk
// like variant Y with variant X's linear-copy layout.
void hwlIxar3AppendCmdStream(void* walker, HwlContext* context, void* const* callbacks, HwlCmdBuf* buf,
                             uint32_t reasons);
void hwlIxar12AppendCmdStream(void* walker, HwlContext* context, void* const* callbacks, HwlCmdBuf* buf,
                              uint32_t reasons);
void hwlIxar2AppendCmdStream(void* walker, HwlContext* context, void* const* callbacks, HwlCmdBuf* buf,
                             uint32_t reasons);

// The walk over a dword range [words, words + count), as the entries run it over a buffer.
struct HwlReplayForm {
    uint32_t lastOpcode;   // 0x6F or 0x74
    bool dmaLayoutY;       // linear DMA copies with both high bytes in word 3
};
void hwlPatchCmdStream(const HwlReplayForm& form, void* walker, void* const* callbacks, uint32_t* words,
                       uint32_t count, uint32_t reasons);
