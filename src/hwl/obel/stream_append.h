// OBEL-class prepared-stream append: rewrites a captured command stream in place so that it can be
// submitted again. GPU addresses move to their allocations' current places, marked groups are made live
// or skipped by index, display groups are dropped, draws can become NOPs, and the scissor, viewport and
// guard-band words recorded before a draw are recomputed, all through the caller's four callbacks.
#pragma once

#include <cstdint>

#include "hwl/mem_ref.h"

struct HwlCmdBuf;
struct HwlContext;

// The callback table, in this order; each is called with the caller's argument first.
// Translate: the request carries the old value in `base` and a byte size in `offset` (both 0 otherwise);
// afterwards base + offset is the new value.
using ObelTranslateFn = uint32_t (*)(void* arg, HwlMemRef* request);
// Scissor and viewport sources: bring the item copy recorded in the stream (20 and 13 words) up to date.
using ObelItemSourceFn = void (*)(void* arg, uint32_t* item);
// Current index: what the index word of a marked group is compared with.
using ObelCurrentIndexFn = uint32_t (*)(void* arg);
enum : uint32_t {
    OBEL_APPEND_CB_TRANSLATE,
    OBEL_APPEND_CB_SCISSOR,
    OBEL_APPEND_CB_VIEWPORT,
    OBEL_APPEND_CB_INDEX,
    OBEL_APPEND_CB_COUNT,
};

// Mode bits.
enum : uint32_t {
    OBEL_APPEND_RELOCATE = 1,
    OBEL_APPEND_RECOMPUTE = 2,   // and drop the display groups
    OBEL_APPEND_DRAWS_TO_NOPS = 4,
    OBEL_APPEND_BY_INDEX = 8,    // marked groups live or skipped by the current index
};

// A temporary target node of the walk: the position of a word to relocate at the next draw.
struct ObelNode {
    uint32_t kind;
    uint32_t position;
    ObelNode* next;
};
struct ObelNodeList {
    ObelNode* head;
    uint32_t count;
};

// Frees every node (a node pointer of 1 is a placeholder and not freed) and clears the list.
void hwlObelFreeNodeList(ObelNodeList* list);

// Entry 12: walks `buf` from its begin to its write position.
void hwlObelAppendCmdStream(void* arg, HwlContext* context, void* const* callbacks, HwlCmdBuf* buf, uint32_t mode);
