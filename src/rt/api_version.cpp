// The version query of the C interface; needs no initialisation.
#include "kiv/kiv.h"

KIVAPI KIVResultCode KIVAPI_CALL kivGetVersion(KIVuint* major, KIVuint* minor, KIVuint* patch) {
    if (!major || !minor || !patch) return static_cast<KIVResultCode>(2);
    *major = 1;
    *minor = 2;
    *patch = 1;
    return KIV_RESULT_OK;
}
