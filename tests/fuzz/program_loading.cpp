// Fuzzes program loading with arbitrary bytes: both image formats for every program kind and image
// machine, the register records of program images, and the usage tables built from what was parsed.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <initializer_list>

#include "gsl/program_loading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    const uint32_t n = static_cast<uint32_t>(size);
    static const uint32_t kKinds[4] = {0, 1, 3, 4};
    static const uint32_t kMachines[3] = {0, 4, 12};
    for (uint32_t kind : kKinds)
        for (uint32_t machine : kMachines) {
            gsParsedProgram p;
            if (!gslParseProgram(data, n, kind, machine, &p)) continue;
            gsUsageTables t;
            for (gsUsageVariant v : {GS_USAGE_COMPUTE, GS_USAGE_FRAGMENT, GS_USAGE_VERTEX}) {
                (void)gslBuildUsageTables(v, p.inputs, p.inputCount, &t);
                (void)gslBuildUsageTables(v, p.companionInputs, p.companionInputCount, &t);
            }
            volatile uint32_t sink = 0;
            for (uint32_t i = 0; i < p.codeSize; ++i) sink = sink + p.code[i];
            for (uint32_t i = 0; i < p.companionCodeSize; ++i) sink = sink + p.companionCode[i];
        }
    for (uint32_t stage = 0; stage < 5; ++stage) {
        const uint32_t kinds[5] = {0, 1, 3, 1, 4};
        const uint32_t text = gslImageTextSize(data, n, 4, kinds[stage]);
        void* code = malloc(text ? text : 1);
        uint32_t info[GS_PROGRAM_INFO_WORDS] = {};
        free(gslReadProgramInfo(stage, data, n, code, 4, info));
        free(code);
    }
    return 0;
}
