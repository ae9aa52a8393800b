// The version and error-text queries of the C interface; both work without kivInit.
#include "kiv/kiv.h"
#include "rt/last_error.h"

KIVAPI KIVResultCode KIVAPI_CALL kivGetVersion(KIVuint* major, KIVuint* minor, KIVuint* patch) {
    rtCallBegin();
    if (!major || !minor || !patch) return rtCallEnd(KIV_RESULT_BAD_PARAMETER);
    *major = 1;
    *minor = 2;
    *patch = 1;
    return rtCallEnd(KIV_RESULT_NO_ERROR);
}

// Neither clears nor stores anything, so it can explain the call before it.
KIVAPI const char* KIVAPI_CALL kivGetErrorString(void) {
    if (rtLastError.text && rtLastError.length != 0) return rtLastError.text;
    return rtResultText(static_cast<uint32_t>(rtLastError.code));
}
