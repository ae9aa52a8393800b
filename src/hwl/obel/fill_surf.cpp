// The OBEL-class program, draw, surface and frame-buffer entries by chip group: chip types 4-8 have the
// wider pixel code, chip types 9-12 their own pixel entries; the first display update is that of chip
// types 0-8 and 15.
#include "hwl/obel/fill_surf.h"

#include "hwl/obel/cmd_buf_entries.h"
#include "hwl/obel/fb_bind.h"
#include "hwl/obel/fb_records.h"
#include "hwl/obel/fetch_program.h"
#include "hwl/obel/pixel_program.h"
#include "hwl/obel/ps_create.h"
#include "hwl/obel/stream_append.h"
#include "hwl/obel/surface_entries.h"
#include "hwl/obel/surface_layout.h"
#include "hwl/obel/tiled_copy.h"

namespace {

// Chooses, by chip type alone, which functions the pixel-program, draw, surface and frame-buffer
// sub-tables point at. hwlObelFillSurfaceEntries is the way in: it sets three entries itself and
// hands each sub-table to its own helper. The helpers only assign pointers, so their order is
// free. An entry with nothing to do on this class gets a no-op or zero-returning stub instead of
// staying null, which keeps it from counting as a hole in the table. isLater marks chip types
// 9-12, the group that differs most often.
bool isLater(uint32_t t) { return t >= 9 && t <= 12; }

void fillPixelProgram(HwlPixelProgramFuncs& f, uint32_t t) {
    const bool later = isLater(t);
    // Creation is split more finely than the rest: 9 and 10 get B, 11 and 12 get C, yet both share
    // the B upload, bind and constant setters, so records from either creator must have the layout
    // those read.
    f.hwlPsCreate = t == 9 || t == 10 ? hwlObelPsCreateB : t == 11 || t == 12 ? hwlObelPsCreateC : hwlObelPsCreate;
    // The size differs for 4-8 because their ALU instructions take five words instead of four. The
    // upload has no such case here since hwlObelPsUploadCode tests the chip type itself.
    f.hwlPsGetCodeSize = later ? hwlObelPsGetCodeSizeB : (t >= 4 && t <= 8) ? hwlObelPsGetCodeSizeExt : hwlObelPsGetCodeSize;
    f.hwlPsUploadCode = later ? hwlObelPsUploadCodeB : hwlObelPsUploadCode;
    f.hwlPsBind = later ? hwlObelPsBindB : hwlObelPsBind;
    f.hwlPsReserved4 = hwlNop3;
    f.hwlPsDestroy = hwlObelPsDestroy;
    f.hwlPsSetAluConsts = later ? hwlObelPsSetAluConstsB : hwlObelPsSetAluConsts;
    // Stubs go in first and chip types 9-12 replace them below; on the others, loop and boolean
    // constants write nothing to the stream.
    f.hwlPsSetLoopConsts = hwlNop4;
    f.hwlPsSetBoolConsts = hwlNop2;
    if (later) {
        f.hwlPsSetLoopConsts = hwlObelPsSetLoopConstsB;
        f.hwlPsSetBoolConsts = hwlObelPsSetBoolConstsB;
    }
    f.hwlPsReserved9 = hwlReturnZero1<uint32_t, HwlContext*>;
}

void fillDraw(HwlDrawFuncs& f) {
    f.hwlFetchCreate = hwlObelFetchCreate;
    // The fetch record pointer itself goes to hwlFreeBlock, without the lookup of a stored block
    // address that hwlObelPsDestroy does for its aligned records.
    f.hwlFetchDestroy = hwlFreeBlock;
    f.hwlFetchGetType = hwlObelFetchGetType;
    f.hwlDrawReserved3 = hwlNop2;
    f.hwlFetchBind = hwlObelFetchBind;
    f.hwlSetIndexBounds = hwlObelSetIndexBounds;
    f.hwlSetVertexBuffers = hwlObelSetVertexBuffers;
    f.hwlSetVertexBuffer = hwlObelSetVertexBuffer;
    f.hwlSetBaseVertex = hwlNop2;
    f.hwlSetCtxReg103 = hwlNop2;
    f.hwlEnablePrimitiveRestart = hwlNop2;
}

void fillSurface(HwlSurfaceFuncs& f, uint32_t t) {
    // Chip type 14 shares the layout of 4-8 here although its pixel code is of the plain kind; 15
    // falls through to the plain layout.
    f.hwlComputeSurfaceLayout = isLater(t)                            ? hwlObelComputeSurfaceLayoutC
                                : ((t >= 4 && t <= 8) || t == 14) ? hwlObelComputeSurfaceLayoutB
                                                                  : hwlObelComputeSurfaceLayout;
    f.hwlComputeAuxBuffer = t == 14 || t == 15 ? hwlObelComputeAuxBufferB : hwlObelComputeAuxBuffer;
    f.hwlSurface2 = hwlObelSetClearColor;
    f.hwlSetClearValues = hwlObelSetClearValues;
    f.hwlSetCtxReg34A = hwlNop6;
    f.hwlComputeMaskSize = hwlReturnZero<uint32_t, HwlContext*, const void*>;
    f.hwlClearAuxBuffer = hwlObelClearAuxBuffer;
    f.hwlSurface7 = hwlObelUploadRect;
    f.hwlCopyMemory = hwlObelCopyMemory;
    f.hwlSurface9 = hwlObelTileOffset;
    f.hwlSurface10 = hwlObelTileSizeB;
    f.hwlSurface11 = hwlObelTileSizeA;
}

using FbBindFn = void (*)(HwlContext*, uint32_t, const void*, uint32_t);
// The order of the tests matters: 11 also satisfies isLater, so it must be caught first or it
// would get D. Types 0, 2, 3 and 13 reach the last line.
FbBindFn fbBinder(uint32_t t) {
    if (t == 1 || t == 15) return hwlObelFbBindB;
    if ((t >= 4 && t <= 8) || t == 14) return hwlObelFbBindC;
    if (t == 11) return hwlObelFbBindE;
    if (isLater(t)) return hwlObelFbBindD;
    return hwlObelFbBind;
}

void fillFrameBuffer(HwlFrameBufferFuncs& f, uint32_t t) {
    f.hwlFbDescribeColorTargets = t == 14 ? hwlObelFbPrepareColorB : hwlObelFbPrepareColor;
    f.hwlFbDescribeDepthTarget = t == 14 ? hwlObelFbPrepareDepthB : hwlObelFbPrepareDepth;
    f.hwlFbSetTargetIndices = isLater(t) ? hwlObelFbUpdateSampleStateB : hwlObelFbUpdateSampleState;
    f.hwlFbBind = fbBinder(t);
    f.hwlFbCreate = hwlObelFbCreateColor;
    f.hwlFbCreateRecordB = hwlObelFbCreateDepth;
    f.hwlFbCreateRecordC = hwlObelFbCreateThird;
    f.hwlFbDescribeTargetMemoryA = hwlObelFbSetColorAddresses;
    f.hwlFbDescribeTargetMemoryB = hwlNop3;
    f.hwlFbDescribeDepthMemory = hwlObelFbSetDepthAux;
    f.hwlFbReserved8 = hwlObelFbSetDepthAux2;
    f.hwlFbPrepareTarget = hwlObelFbPrepareThird;
    f.hwlFbFreeRecordA = hwlFreeBlock;
    f.hwlFbFreeRecordB = hwlFreeBlock;
    f.hwlFbFreeRecordC = hwlFreeBlock;
    f.hwlFbEntry14 = hwlObelFbSetTargetMode;
    f.hwlFbEntry15 = hwlNop2;
    f.hwlFbEntry16 = hwlObelFbSetColorWord20;
    f.hwlFbEntry17 = f.hwlFbEntry18 = f.hwlFbEntry19 = f.hwlFbEntry20 = hwlNop2;
    f.hwlFbEntry21 = f.hwlFbEntry22 = f.hwlFbEntry23 = f.hwlFbEntry24 = hwlNop2;
    f.hwlFbEntry25 = hwlObelFbSetColorWord66;
    // The D and E creators answer null and their free entries do nothing, so each create and free
    // pair agrees that no record exists.
    f.hwlFbCreateRecordD = hwlReturnZero<void*>;
    f.hwlFbFreeRecordD = hwlNop1;
    f.hwlFbDescribeAux = hwlNop3;
    f.hwlFbCreateRecordE = hwlReturnZero<void*>;
    f.hwlFbFreeRecordE = hwlNop1;
    f.hwlFbDescribeMemory = hwlNop3;
}

}  // namespace

void hwlObelFillSurfaceEntries(HwlFuncTable* table, uint32_t chipType) {
    table->cmdBuf.hwlAppendCmdStream = hwlObelAppendCmdStream;
    // For chip types 9-12 and 14 the entry is left as it was, which is null in a freshly zeroed
    // table unless another fill sets it.
    if (!isLater(chipType) && chipType != 14) table->cmdBuf.hwlEmitDisplayUpdateA = hwlObelEmitDisplayUpdateA;
    fillPixelProgram(table->pixelProgram, chipType);
    fillDraw(table->draw);
    fillSurface(table->surface, chipType);
    fillFrameBuffer(table->frameBuffer, chipType);
    table->copyTiledCpu.hwlCopyTiledCpu = hwlObelCopyTiledCpu;
}
