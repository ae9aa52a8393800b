/* A small application of the C interface: prints the runtime version. */
#include <stdio.h>
#include "kiv/kiv.h"

int main(void) {
    KIVuint major = 0, minor = 0, patch = 0;
    if (kivGetVersion(&major, &minor, &patch) != KIV_RESULT_NO_ERROR) {
        fprintf(stderr, "kivGetVersion failed\n");
        return 1;
    }
    printf("KIV runtime %u.%u.%u\n", major, minor, patch);
    return 0;
}
