// Frame-buffer entries of the IXAR-class variants: the five hardware records kept per attachment block
// of a graphics-service frame buffer, the entries that create, describe and free them, and the binder
// that programs the colour, depth, extra and auxiliary targets (frame_buffer_bind.cpp).
//
// The describe entries only compute register words into the records; nothing is written to a command
// buffer except by entry 6 (an empty packet group), entry 26 and the binder. Records are owned by the
// graphics-service frame buffer and freed through the table's free entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwl/ixar/hw_context.h"
#include "hwl/mem_ref.h"
#include "hwl/mem_surface_record.h"

constexpr uint32_t HWL_FB_MAX_TARGETS = 8;
constexpr uint32_t HWL_MARKER_FB_BLOCK = 0x1337F00Du;
constexpr uint32_t HWL_MARKER_FB_293 = 0x1337F66Du;
constexpr uint32_t HWL_FB_293_LENGTH_PENDING = 0xDEADEA11u;
constexpr uint32_t HWL_FB_ITEM_RECORDS = 5;  // per block: B, A, C, D, E

// --- Inputs, owned by the graphics-service layer ---

// A surface with one control word (auxiliary surfaces, the further surfaces of a target).
struct HwlFbSurface {
    HwlMemRef desc;
    uint32_t control;
};

// One colour, depth or extra target.
struct HwlFbTarget {
    HwlMemRef desc;           // the surface, its offset pointing at the bound slice
    uint32_t format;          // surface format index (0-87)
    uint32_t pitch, height;   // in elements
    uint32_t sliceSize;       // bytes per slice
    uint32_t slice;
    uint32_t offsetWord;      // ORed into the offset once it is lowered to slice 0
    uint32_t numberFormat;    // number-format byte (0-19)
    uint32_t sampleCount;
    uint32_t specialFlags;    // bit 0 (variant Y: bits 0-1): the special swap of format 71
    HwlFbSurface second, third;  // the extra target's surfaces 2 and 3
};

struct HwlFbTargetSet {
    uint32_t count;
    uint32_t setWord1, setWord2;  // bit 0 of word 2: colour control bit 1 when no extra target is bound
    uint32_t sampleCount;
    HwlFbTarget targets[HWL_FB_MAX_TARGETS];
    HwlFbSurface aux[HWL_FB_MAX_TARGETS][2];  // per target: surface B, surface C
    uint32_t switch1, switch2;
};

// The depth part of an attachment block.
struct HwlFbAttachment {
    HwlFbTarget depth;
    HwlFbSurface depthAux;
    uint32_t auxControl2;
    uint32_t specialTarget;   // also becomes the context's no-stencil word
};

// --- Hardware records ---

struct HwlFbRecordA {
    HwlMemRef surfaceBDesc[HWL_FB_MAX_TARGETS];
    HwlMemRef surfaceCDesc[HWL_FB_MAX_TARGETS];
    HwlMemRef colorDesc[HWL_FB_MAX_TARGETS];
    uint32_t base[HWL_FB_MAX_TARGETS], size[HWL_FB_MAX_TARGETS], view[HWL_FB_MAX_TARGETS];
    uint32_t info[HWL_FB_MAX_TARGETS];
    uint32_t surfaceB[HWL_FB_MAX_TARGETS], surfaceC[HWL_FB_MAX_TARGETS], mask[HWL_FB_MAX_TARGETS];
    uint32_t multisampleWord;
    uint32_t sampleCount;
    uint32_t setWord1, setWord2;
    uint32_t extraTargetIndex, extraWord1, extraWord2;  // set only by entries 18-20
    uint32_t colorModeWord;   // 0: normal output
    uint32_t targetCount;
    uint32_t depthFlag;
};
static_assert(sizeof(HwlFbRecordA) == 1032, "the colour-target record is 1032 bytes");

struct HwlFbRecordB {
    HwlMemRef auxDesc;
    HwlMemRef depthDesc;
    uint32_t size, view, base, info, auxBase;
    uint32_t word343, word344, word349;
    uint32_t auxControl1;
    uint32_t word34D, word34C;
    uint32_t specialTarget;
    uint32_t sampleCount;
    uint32_t flagWord;        // set only by entry 17
    uint32_t modeWord;        // 1 from creation; set only by entry 22
    uint32_t further[3];
};
static_assert(sizeof(HwlFbRecordB) == 136, "the depth record is 136 bytes");

struct HwlFbRecordC {
    HwlMemRef surface2Desc, surface3Desc, mainDesc;
    uint32_t base, size, view, info;
    uint32_t surface2, surface3;
    uint32_t mask;
    uint32_t blendSwitch;
};
static_assert(sizeof(HwlFbRecordC) == 128, "the extra-target record is 128 bytes");

struct HwlFbRecordD {
    HwlMemRef desc;
    uint32_t address, size;
};
static_assert(sizeof(HwlFbRecordD) == 40, "the auxiliary record is 40 bytes");

struct HwlFbRecordE {
    HwlMemRef desc;
    uint32_t address, size;
    uint32_t lastWord;        // bits 0-14: 4 x the source's word at byte 968
    uint32_t spare;
};
static_assert(sizeof(HwlFbRecordE) == 48, "the memory record is 48 bytes");

// The source record of entries 29 and 32: a memory object's surface record; its word at byte 968.
constexpr uint32_t HWL_FB_SOURCE_WORD_968 = 968 / 4;

// --- Shared rules ---

// Number-format table: 0-15 map to themselves, 16 -> 8, 17 -> 2, 18 and 19 -> 0.
uint32_t hwlFbNumberFormat(uint32_t selector);
// (pitch x height / 64 - 1) in bits 10-29, (pitch / 8 - 1) in bits 0-9.
uint32_t hwlFbSizeWord(uint32_t pitch, uint32_t height);
// The slice in bits 0-10 and 13-23.
inline uint32_t hwlFbViewWord(uint32_t slice) { return (slice & 0x7FF) * 8193; }
// (base + offset) >> 8, truncated to 32 bits.
inline uint32_t hwlFbAddress(const HwlMemRef& ref) { return static_cast<uint32_t>(hwlMemRefAddress(ref) >> 8); }
inline bool hwlFbEmpty(const HwlMemRef& ref) { return ref.base == 0 && ref.allocation == 0; }
// Colour info word of a target: h = the format's colour format, m its variant table entry.
uint32_t hwlFbInfoWord(const HwlContext* context, const HwlFbTarget& target, const HwlMemRef& desc,
                       uint32_t previous);
// Variant X (chip types 24, 25) by the context's chip type.
inline bool hwlFbVariantX(const HwlContext* context) { return context->chipType >= 24; }

// --- Entries ---
void* hwlFbCreate();
void* hwlFbCreateRecordB();
void* hwlFbCreateRecordBSplit();  // chip types 17, 18: 0x344 bits 1, 3, 5 set, 0, 2, 4 clear
void* hwlFbCreateRecordC();
void* hwlFbCreateRecordD();
void* hwlFbCreateRecordE();
void hwlFbDescribeColorTargets(HwlContext* context, const void* targets, void* record);
void hwlFbDescribeTargetMemoryA(HwlContext* context, const void* targets, void* record);
void hwlFbDescribeTargetMemoryB(HwlContext* context, const void* targets, void* record);
void hwlFbDescribeDepthTarget(HwlContext* context, const void* attachment, void* record);
void hwlFbDescribeDepthMemory(HwlContext* context, const void* attachment, void* record);
void hwlFbPrepareTarget(HwlContext* context, const void* extraTarget, void* record);
void hwlFbDescribeAux(HwlContext* context, const void* source, void* record);
void hwlFbDescribeMemory(HwlContext* context, const void* source, void* record);
void hwlFbSetTargetIndices(HwlContext* context, uint32_t blockCount, const void* items);

// Binder forms (frame_buffer_bind.cpp). The item array holds five record pointers per block.
void hwlIxar3FbBind(HwlContext* context, uint32_t blockCount, const void* items, uint32_t flags);
void hwlIxar3FbBindBase(HwlContext* context, uint32_t blockCount, const void* items, uint32_t flags);
void hwlIxar12FbBind(HwlContext* context, uint32_t blockCount, const void* items, uint32_t flags);
void hwlIxar1FbBind(HwlContext* context, uint32_t blockCount, const void* items, uint32_t flags);
void hwlIxar1FbBind60CBit27(HwlContext* context, uint32_t blockCount, const void* items, uint32_t flags);
void hwlIxar1FbBind60CBit22(HwlContext* context, uint32_t blockCount, const void* items, uint32_t flags);
void hwlIxar1FbBindAux(HwlContext* context, uint32_t blockCount, const void* items, uint32_t flags);
void hwlIxar2FbBind(HwlContext* context, uint32_t blockCount, const void* items, uint32_t flags);

// --- Fillers ---
struct HwlFrameBufferFuncs;
struct HwlCaps;
// Both fill the whole sub-table and the frame-buffer group of HwlCaps ({8, 2}).
void hwlIxar3FillFrameBufferFuncs(HwlFrameBufferFuncs* funcs, HwlCaps* caps);
void hwlIxar12FillFrameBufferFuncs(HwlFrameBufferFuncs* funcs, HwlCaps* caps, uint32_t chipType);
// Variant X's replacements, installed by its table tweak: entries 9, 10, 16, 17, 26-29.
void hwlIxar3TuneFrameBufferFuncs(HwlFrameBufferFuncs* funcs);
// Variant Y's chip tunes: chip types 16-18, 20 (the binder of chip type 16 by revision) and 19, 21, 22.
void hwlIxar1TuneFrameBufferFuncs(HwlFrameBufferFuncs* funcs, uint32_t chipType, uint32_t revision);
void hwlIxar2TuneFrameBufferFuncs(HwlFrameBufferFuncs* funcs, uint32_t chipType);
