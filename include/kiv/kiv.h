/* KIV: GPU compute runtime, C interface. */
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

/* The domain of a pixel run, in elements of the output. */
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

/* One grid run: gridSize groups of gridBlock threads each. */
typedef struct KIVGridRunRec {
    KIVuint function; /* KIVFuncHandle */
    KIVExtent3D gridBlock;
    KIVExtent3D gridSize;
    KIVuint flags; /* not read */
} KIVGridRun;

/* What a compute function needs of the device, as its program information gives it. */
typedef struct KIVFunctionInfoRec {
    KIVuint maxScratchRegsNeeded;
    KIVuint numSharedGprUser;
    KIVuint numSharedGprTotal;
    KIVuint csSetupMode; /* low byte */
    KIVuint numThreadPerGroup;
    KIVuint totalNumThreadGroup;
    KIVuint reserved; /* left as the caller set it */
    KIVuint numWavefrontPerSIMD;
    KIVuint isMaxNumWavePerSIMD; /* low byte */
} KIVFunctionInfo;

/* Writes the runtime version; works before kivInit. */
KIVAPI KIVResultCode KIVAPI_CALL kivGetVersion(KIVuint* major, KIVuint* minor, KIVuint* patch);

/* The detail text of the last call when it left one, else the fixed text of its result code.
   The text belongs to the runtime and stays valid until the next call. */
KIVAPI const char* KIVAPI_CALL kivGetErrorString(void);

#endif
