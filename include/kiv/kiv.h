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

/* Writes the runtime version; works before kivInit. */
KIVAPI KIVResultCode KIVAPI_CALL kivGetVersion(KIVuint* major, KIVuint* minor, KIVuint* patch);

/* The detail text of the last call when it left one, else the fixed text of its result code.
   The text belongs to the runtime and stays valid until the next call. */
KIVAPI const char* KIVAPI_CALL kivGetErrorString(void);

#endif
