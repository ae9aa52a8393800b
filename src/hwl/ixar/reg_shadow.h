// Register shadow of one chip family: the pre-assembled stream that reproduces the family's register
// state, with the map from register number (dword address) to the index of the register's value word in
// the stream. Kept in a process-wide list per variant and never freed. Every record starts with the
// stream length, the link and the family key, which is all that the command-buffer entries read.
#pragma once

#include <cassert>
#include <cstdint>

#include "hwl/ixar/pm4.h"

constexpr uint32_t HWL_SHADOW_MAP_SIZE = 63718;      // register numbers 0 .. 63,717
constexpr uint32_t HWL_SHADOW_STREAM_MAX = 127436;   // room for the stream, the dummy word included
constexpr uint32_t HWL_SHADOW_UNMAPPED = 127435;     // map entry of a register while the image is built

struct HwlRegShadow {
    uint32_t streamLength;  // L: dwords of the stream; an attach copies the first L - 1
    HwlRegShadow* next;
    uint32_t familyKey;     // compared with a hardware context's key (variant X: the chip type)
    uint32_t dummySlot = 0;     // the stream word every unmapped register maps to (the last word)
    uint32_t mapSize = 0;
    uint32_t* slotMap = nullptr;  // mapSize entries
    uint32_t* stream = nullptr;   // HWL_SHADOW_STREAM_MAX words
};

// The record of a family in a variant's list, or null.
inline const HwlRegShadow* hwlFindRegShadow(const HwlRegShadow* list, uint32_t familyKey) {
    for (; list; list = list->next)
        if (list->familyKey == familyKey) return list;
    return nullptr;
}

// Bytes an attach copies into a buffer as the state preamble: (L - 1) x 4.
inline uint32_t hwlRegShadowPreambleBytes(const HwlRegShadow* shadow) {
    return shadow && shadow->streamLength ? (shadow->streamLength - 1) * 4 : 0;
}

// Heads of the variants' image lists (variant X's images are built by hwlIxar3BuildShadow).
extern HwlRegShadow* hwlIxar3ShadowList;
extern HwlRegShadow* hwlIxar12ShadowList;

// Image building shared by both variants. Begin finds the image of `key` in `list` (fresh = false) or
// makes an empty one at the list's head with its six head words (fresh = true); null when the heap
// refuses. Finish maps every unmapped register to the dummy word it appends. FreeList frees a list.
HwlRegShadow* hwlRegShadowBegin(HwlRegShadow** list, uint32_t key, bool* fresh);
void hwlRegShadowFinish(HwlRegShadow* image);
void hwlRegShadowFreeList(HwlRegShadow** list);

// --- Register-range lists of variant X: per category (first - base, count) pairs of the shadowed runs ---

struct HwlRangeList {
    uint32_t* words;   // pairs
    uint32_t used;     // words used
    uint32_t capacity; // words
};
extern HwlRangeList hwlIxar3RangeLists[REG_CAT_COUNT];

// Each list has room for one pair per register of its category (a run is at least one register).
constexpr uint32_t HWL_RANGE_LIST_WORDS = 2 * (0xB00 + 0x400 + 0x800 + 2 + 0x60 + 0xD90 + 0xA2 + 0x362);
// Lays a variant's eight empty category lists out over `words` (HWL_RANGE_LIST_WORDS of them).
void hwlRangeListsLayout(HwlRangeList* lists, uint32_t* words);
// Adds (first - base, count) to `list` unless the run is listed already (images of several chip types
// share a variant's lists).
void hwlRangeListAdd(HwlRangeList* list, uint32_t firstOffset, uint32_t count);

// Clears the lists once per process (later calls do nothing).
void hwlIxar3InitRangeLists();
// Adds (first - base, count) to the list of `category`.
void hwlAddRegisterRange(uint32_t category, uint32_t firstOffset, uint32_t count);

// --- Register-run emitters: append to an image being built, map each value word, add the range ---

// Appends a SET packet of `count` registers from `first` (dword number; the category follows from it),
// every one := value, maps each value word and hands the range to `addRange`. The members below (and
// variant Y's, with its own range lists) are this with their fixed forms.
void hwlRegShadowAppendRun(HwlRegShadow* image, uint32_t first, uint32_t count, uint32_t value,
                           void (*addRange)(uint32_t category, uint32_t firstOffset, uint32_t count));
// Context registers first..last (dword numbers from 0xA000), every one := value.
void hwlAppendContextRun(HwlRegShadow* image, uint32_t first, uint32_t last, uint32_t value);
// One configuration register (dword number from 0x2000).
void hwlAppendConfigRun(HwlRegShadow* image, uint32_t reg, uint32_t value);
// Configuration registers first..last := 0.
void hwlAppendConfigZeroRun(HwlRegShadow* image, uint32_t first, uint32_t last);
// Control constants 0xF3FC and 0xF3FD := 0.
void hwlAppendCtlConstPair(HwlRegShadow* image);
// A later value of a register already in the stream: changes only its mapped word.
inline void hwlShadowSetValue(HwlRegShadow* image, uint32_t reg, uint32_t value) {
    assert(reg < image->mapSize && image->slotMap[reg] < image->streamLength && "register is in the stream");
    image->stream[image->slotMap[reg]] = value;
}

// Variant X's image of `chipType`, built on first use (764,636 bytes, never freed; null when the heap fails).
HwlRegShadow* hwlIxar3BuildShadow(uint32_t chipType);
// Frees every image of variant X's list and clears the range lists (tests only: images otherwise live until exit).
void hwlRegShadowReset();
