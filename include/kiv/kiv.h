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

typedef enum KIVResultCodeEnum {
    KIV_RESULT_OK = 0
} KIVResultCode;

/* Writes the runtime version; works before kivInit. */
KIVAPI KIVResultCode KIVAPI_CALL kivGetVersion(KIVuint* major, KIVuint* minor, KIVuint* patch);

#endif
