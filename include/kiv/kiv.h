/* KIV: GPU compute runtime, C interface.

   Threads: the interface is meant to be called from one thread at a time. Its handle tables, the
   detail text of kivGetErrorString and every context are shared by the whole process and not
   guarded, so calls from two threads at once (even on separate contexts) can corrupt them; an
   application that uses threads serialises its calls itself, and never calls kivInit or
   kivShutdown while another call is in progress. The detail text belongs to the last call made
   from any thread. */
#ifndef KIV_KIV_H
#define KIV_KIV_H

#include <stdint.h>

#if defined(_WIN32)
#define KIVAPI_CALL __stdcall
#else
#define KIVAPI_CALL
#endif

#if defined(KIV_BUILDING_LIBRARY)
#define KIVAPI_EXPORT __attribute__((visibility("default")))
#else
#define KIVAPI_EXPORT
#endif

#ifdef __cplusplus
#define KIVAPI extern "C" KIVAPI_EXPORT
#else
#define KIVAPI extern KIVAPI_EXPORT
#endif

typedef uint32_t KIVuint;
typedef int32_t KIVint;

/* Result of every exported function; kivGetErrorString gives its text. */
typedef enum KIVResultCodeEnum {
    KIV_RESULT_NO_ERROR = 0,
    KIV_RESULT_OPERATIONAL_ERROR = 1,
    KIV_RESULT_BAD_PARAMETER = 2,
    KIV_RESULT_UNSUPPORTED = 3,
    KIV_RESULT_ALREADY_DONE = 4,
    KIV_RESULT_UNINITIALIZED = 5,
    KIV_RESULT_INVALID_HANDLE = 6,
    KIV_RESULT_INVALID_NAME = 7,
    KIV_RESULT_STILL_PENDING = 8,
    KIV_RESULT_IN_USE = 9,
    KIV_RESULT_WARNING_ISSUED = 10
} KIVResultCode;

/* Handles: (table id << 28) | (tag << 16) | slot; 0 never names an object. */
typedef KIVuint KIVDeviceHandle;
typedef KIVuint KIVContextHandle;
typedef KIVuint KIVResourceHandle;
typedef KIVuint KIVMemHandle;
typedef KIVuint KIVModuleHandle;
typedef KIVuint KIVFuncHandle;
typedef KIVuint KIVNameHandle;
typedef KIVuint KIVCounterHandle;
/* Engine in bits 28-31 (9 DMA, 10 shader, 12 already complete), event id below. */
typedef KIVuint KIVEventHandle;
/* A runtime-owned copy of a program image, made by kivImageRead. */
typedef struct KIVImageRecord* KIVImageHandle;

/* Device target, 0 to 7. */
typedef KIVuint KIVTarget;

/* Element formats 0 to 22 as {components x bits, element bytes}: 0 {1x8, 1}, 1 {2x8, 2}, 2 {4x8, 4},
   3 {1x16, 2}, 4 {2x16, 4}, 5 {4x16, 8}, 6 {4x32, 16}, 7 {4x8, 4}, 8 {1x16, 2}, 9 {2x16, 4}, 10 {4x16, 8},
   11 {1x32, 4}, 12 {2x32, 8}, 13 {4x32, 16}, 14 {2x32, 8}, 15 {4x32, 16}, 16 {1x32, 4}, 17 {2x32, 8},
   18 {1x8, 1}, 19 {2x8, 2}, 20 {1x32, 4}, 21 {2x32, 8}, 22 {4x32, 16}. */
typedef KIVuint KIVFormat;

/* Flags of the 2D allocators. */
enum {
    KIV_ALLOC_UNTILED = 1,         /* linear even while tiling is on */
    KIV_ALLOC_ALT_REMOTE_POOL = 2  /* remote 2D: the other remote pool */
};

typedef struct KIVDeviceInfoRec {
    KIVTarget target;
    KIVuint maxWidth1D;
    KIVuint maxWidth2D;
    KIVuint maxHeight2D;
} KIVDeviceInfo;

/* Word 0 is the number of bytes (1 to 68) the caller wants written back. */
typedef struct KIVDeviceAttributesRec {
    KIVuint size;
    KIVTarget target;
    KIVuint localMB;        /* device-local memory */
    KIVuint apertureMB;     /* remote memory reached through the aperture */
    KIVuint remoteMB;       /* the other remote memory */
    KIVuint clockValue1;    /* second and fourth clock values of the adapter; 0 when unknown */
    KIVuint clockValue3;
    KIVuint caps[3];
    KIVuint values[5];
    KIVuint word15;         /* 64 */
    KIVuint word16;         /* 256 */
} KIVDeviceAttributes;

/* Word 0 is the number of bytes (0 to 16) the caller wants written back; free space in MB. */
typedef struct KIVDeviceStatusInfoRec {
    KIVuint size;
    KIVuint localFreeMB;
    KIVuint apertureFreeMB;
    KIVuint remoteFreeMB;
} KIVDeviceStatusInfo;

/* Words 3 and 8 carry a byte's value; word 6 is not written. */
typedef struct KIVFunctionInfoRec {
    KIVuint maxScratchRegsNeeded;
    KIVuint numSharedGprUser;
    KIVuint numSharedGprTotal;
    KIVuint csSetupMode;
    KIVuint numThreadPerGroup;
    KIVuint totalNumThreadGroup;
    KIVuint reserved;   /* left as the caller set it */
    KIVuint numWavefrontPerSIMD;
    KIVuint isMaxNumWavePerSIMD;
} KIVFunctionInfo;

typedef struct KIVRectRec {
    KIVuint x;
    KIVuint y;
    KIVuint width;
    KIVuint height;
} KIVRect;

typedef struct KIVExtent3DRec {
    KIVuint width;
    KIVuint height;
    KIVuint depth;
} KIVExtent3D;

typedef struct KIVGridRunRec {
    KIVFuncHandle function;
    KIVExtent3D gridBlock;
    KIVExtent3D gridSize;
    KIVuint flags;
} KIVGridRun;

typedef struct KIVGridRunArrayRec {
    KIVGridRun* entries;
    KIVuint num;  /* 1 to 3 */
} KIVGridRunArray;

/* Sizes of the records that cross the interface; the layout is that of a 32-bit build. */
#if defined(__cplusplus)
#define KIV_SIZE_CHECK(type, bytes) static_assert(sizeof(type) == (bytes), #type " size")
#else
#define KIV_SIZE_CHECK(type, bytes) _Static_assert(sizeof(type) == (bytes), #type " size")
#endif
KIV_SIZE_CHECK(KIVDeviceInfo, 16);
KIV_SIZE_CHECK(KIVDeviceAttributes, 68);
KIV_SIZE_CHECK(KIVDeviceStatusInfo, 16);
KIV_SIZE_CHECK(KIVFunctionInfo, 36);
KIV_SIZE_CHECK(KIVRect, 16);
KIV_SIZE_CHECK(KIVExtent3D, 12);
KIV_SIZE_CHECK(KIVGridRun, 32);
KIV_SIZE_CHECK(KIVGridRunArray, 8);
#undef KIV_SIZE_CHECK

/* Extension ids of kivExtSupported, kivExtGetVersion and kivExtGetProc. */
typedef enum KIVExtensionIdEnum {
    KIV_EXTENSION_D3D9_INTEROP = 0x1001,
    KIV_EXTENSION_1002 = 0x1002,
    KIV_EXTENSION_D3D10_INTEROP = 0x1003,
    KIV_EXTENSION_PERF_COUNTERS = 0x1004,
    KIV_EXTENSION_RUN_PARAMS = 0x1005,
    KIV_EXTENSION_USER_MEMORY = 0x1006,
    KIV_EXTENSION_GRID_RUN = 0x1007,
    KIV_EXTENSION_SAMPLER_PARAMS = 0x8002,
    KIV_EXTENSION_PRIVATE_COUNTERS = 0x8005,
    KIV_EXTENSION_CONFIG = 0x8007
} KIVExtensionIdEnum;
typedef KIVuint KIVExtensionId;

/* Writes the runtime version; works before kivInit. */
KIVAPI KIVResultCode KIVAPI_CALL kivGetVersion(KIVuint* major, KIVuint* minor, KIVuint* patch);

/* The detail text of the last call when it left one, else the fixed text of its result code.
   The text belongs to the runtime and stays valid until the next call. */
KIVAPI const char* KIVAPI_CALL kivGetErrorString(void);


/* Initialisation and devices. */
KIVAPI KIVResultCode KIVAPI_CALL kivInit(void);
KIVAPI KIVResultCode KIVAPI_CALL kivShutdown(void);
KIVAPI KIVResultCode KIVAPI_CALL kivDeviceGetCount(KIVuint* count);
KIVAPI KIVResultCode KIVAPI_CALL kivDeviceGetInfo(KIVDeviceInfo* info, KIVuint ordinal);
KIVAPI KIVResultCode KIVAPI_CALL kivDeviceGetAttribs(KIVDeviceAttributes* attribs, KIVuint ordinal);
KIVAPI KIVResultCode KIVAPI_CALL kivDeviceGetStatus(KIVDeviceStatusInfo* status, KIVDeviceHandle device);
KIVAPI KIVResultCode KIVAPI_CALL kivDeviceOpen(KIVDeviceHandle* device, KIVuint ordinal);
KIVAPI KIVResultCode KIVAPI_CALL kivDeviceClose(KIVDeviceHandle device);

/* Contexts, resources and memory handles. */
KIVAPI KIVResultCode KIVAPI_CALL kivCtxCreate(KIVContextHandle* ctx, KIVDeviceHandle device);
KIVAPI KIVResultCode KIVAPI_CALL kivCtxDestroy(KIVContextHandle ctx);
KIVAPI KIVResultCode KIVAPI_CALL kivResAllocLocal2D(KIVResourceHandle* res, KIVDeviceHandle device, KIVuint width,
                                                    KIVuint height, KIVFormat format, KIVuint flags);
KIVAPI KIVResultCode KIVAPI_CALL kivResAllocRemote2D(KIVResourceHandle* res, KIVDeviceHandle* devices,
                                                     KIVuint deviceCount, KIVuint width, KIVuint height,
                                                     KIVFormat format, KIVuint flags);
KIVAPI KIVResultCode KIVAPI_CALL kivResAllocLocal1D(KIVResourceHandle* res, KIVDeviceHandle device, KIVuint width,
                                                    KIVFormat format, KIVuint flags);
KIVAPI KIVResultCode KIVAPI_CALL kivResAllocRemote1D(KIVResourceHandle* res, KIVDeviceHandle* devices,
                                                     KIVuint deviceCount, KIVuint width, KIVFormat format,
                                                     KIVuint flags);
KIVAPI KIVResultCode KIVAPI_CALL kivResFree(KIVResourceHandle res);
/* The pitch is in elements. */
KIVAPI KIVResultCode KIVAPI_CALL kivResMap(void** pointer, KIVuint* pitch, KIVResourceHandle res, KIVuint flags);
KIVAPI KIVResultCode KIVAPI_CALL kivResUnmap(KIVResourceHandle res);
KIVAPI KIVResultCode KIVAPI_CALL kivCtxGetMem(KIVMemHandle* mem, KIVContextHandle ctx, KIVResourceHandle res);
KIVAPI KIVResultCode KIVAPI_CALL kivCtxReleaseMem(KIVContextHandle ctx, KIVMemHandle mem);
KIVAPI KIVResultCode KIVAPI_CALL kivMemCopy(KIVEventHandle* event, KIVContextHandle ctx, KIVMemHandle source,
                                            KIVMemHandle destination, KIVuint flags);

/* Program images, modules and symbol binding. */
KIVAPI KIVResultCode KIVAPI_CALL kivImageRead(KIVImageHandle* image, const void* buffer, KIVuint size);
KIVAPI KIVResultCode KIVAPI_CALL kivImageFree(KIVImageHandle image);
KIVAPI KIVResultCode KIVAPI_CALL kivModuleLoad(KIVModuleHandle* module, KIVContextHandle ctx, KIVImageHandle image);
KIVAPI KIVResultCode KIVAPI_CALL kivModuleUnload(KIVContextHandle ctx, KIVModuleHandle module);
KIVAPI KIVResultCode KIVAPI_CALL kivModuleGetEntry(KIVFuncHandle* func, KIVContextHandle ctx, KIVModuleHandle module,
                                                   const char* name);
KIVAPI KIVResultCode KIVAPI_CALL kivModuleGetName(KIVNameHandle* name, KIVContextHandle ctx, KIVModuleHandle module,
                                                  const char* symbolName);
KIVAPI KIVResultCode KIVAPI_CALL kivModuleGetFuncInfo(KIVFunctionInfo* info, KIVContextHandle ctx,
                                                      KIVModuleHandle module, KIVFuncHandle func);
/* Memory handle 0 unbinds the symbol. */
KIVAPI KIVResultCode KIVAPI_CALL kivCtxSetMem(KIVContextHandle ctx, KIVNameHandle name, KIVMemHandle mem);

/* Runs, events and flush. */
KIVAPI KIVResultCode KIVAPI_CALL kivCtxRunProgram(KIVEventHandle* event, KIVContextHandle ctx, KIVFuncHandle func,
                                                  const KIVRect* domain);
KIVAPI KIVResultCode KIVAPI_CALL kivCtxRunProgramGrid(KIVEventHandle* event, KIVContextHandle ctx,
                                                      const KIVGridRun* grid);
KIVAPI KIVResultCode KIVAPI_CALL kivCtxRunProgramGridArray(KIVEventHandle* event, KIVContextHandle ctx,
                                                           const KIVGridRunArray* array);
/* 0 done, 8 still pending. */
KIVAPI KIVResultCode KIVAPI_CALL kivCtxIsEventDone(KIVContextHandle ctx, KIVEventHandle event);
KIVAPI KIVResultCode KIVAPI_CALL kivCtxFlush(KIVContextHandle ctx);

/* Extension queries; they need no kivInit and leave the last error alone. */
KIVAPI KIVResultCode KIVAPI_CALL kivExtSupported(KIVExtensionId id);
KIVAPI KIVResultCode KIVAPI_CALL kivExtGetVersion(KIVuint* major, KIVuint* minor, KIVExtensionId id);
KIVAPI KIVResultCode KIVAPI_CALL kivExtGetProc(void** function, KIVExtensionId id, const char* name);

/* Extension functions, fetched through kivExtGetProc by id and exact name. */
typedef KIVResultCode(KIVAPI_CALL* PFNKIVCTXSETSAMPLERPARAMETER)(KIVContextHandle ctx, KIVuint sampler,
                                                                  KIVuint parameter, const void* value);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVCTXRUNPROGRAMPARAMS)(KIVEventHandle* event, KIVContextHandle ctx,
                                                               KIVFuncHandle func, const KIVRect* domain,
                                                               const void* parameters);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVCTXCREATECOUNTER)(KIVCounterHandle* counter, KIVContextHandle ctx,
                                                            KIVuint type);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVCTXDESTROYCOUNTER)(KIVContextHandle ctx, KIVCounterHandle counter);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVCTXBEGINCOUNTER)(KIVContextHandle ctx, KIVCounterHandle counter);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVCTXENDCOUNTER)(KIVContextHandle ctx, KIVCounterHandle counter);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVCTXGETCOUNTER)(float* value, KIVContextHandle ctx, KIVCounterHandle counter);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVCTXCREATEPRIVATECOUNTER)(KIVCounterHandle* counter, KIVContextHandle ctx);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVCTXCONFIGPRIVATECOUNTER)(KIVContextHandle ctx, KIVCounterHandle counter,
                                                                   KIVuint index, KIVuint subIndex, KIVuint value);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVCTXGETPRIVATECOUNTER)(void* result, KIVContextHandle ctx,
                                                                KIVCounterHandle counter);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVCONFIG)(const char* name, const char* value);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVCLEARCONFIG)(void);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVRESCREATE2D)(KIVResourceHandle* res, KIVDeviceHandle device, void* memory,
                                                       KIVuint width, KIVuint height, KIVFormat format, KIVuint size,
                                                       KIVuint flags);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVRESCREATE1D)(KIVResourceHandle* res, KIVDeviceHandle device, void* memory,
                                                       KIVuint width, KIVFormat format, KIVuint size, KIVuint flags);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVCTXRUNPROGRAMGRID)(KIVEventHandle* event, KIVContextHandle ctx,
                                                             const KIVGridRun* grid);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVMODULEGETFUNCINFO)(KIVFunctionInfo* info, KIVContextHandle ctx,
                                                             KIVModuleHandle module, KIVFuncHandle func);
typedef KIVResultCode(KIVAPI_CALL* PFNKIVCTXRUNPROGRAMGRIDARRAY)(KIVEventHandle* event, KIVContextHandle ctx,
                                                                  const KIVGridRunArray* array);

#endif
