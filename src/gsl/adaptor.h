// The graphics-service adaptor: one per opened display adapter. So far it holds the conversions of its
// settings and open parameters that the open runs before the kernel-mode adapter is opened; they keep
// no adaptor state.
#pragma once

#include <cstdint>

#include "gsl/adapter_settings.h"
#include "hwl/runtime_config.h"

class gsAdaptor {
public:
    // adapterConfig = {open word 1, word 15 if word 14 else 0, word 21 if word 20 else 0, open word 3};
    // debugConfig = {dump value, domain value, chip-type value, chip-type present, debugWord value}.
    static void MakeOpenRecords(uint32_t adapterConfig[GS_ADAPTER_CONFIG_WORDS],
                                uint32_t debugConfig[GS_DEBUG_CONFIG_WORDS], const gsOpenParams& params,
                                const AdapterSettings& settings);
    // Clears words 0-13 of each scissor record and words 0-5 of each viewport record.
    static void ClearRuntimeConfig(gsRuntimeConfig* config);
    // Flattens the settings and open parameters into all 1377 words.
    static void BuildRuntimeConfig(gsRuntimeConfig* config, const AdapterSettings& settings,
                                   const gsOpenParams& params);
};
