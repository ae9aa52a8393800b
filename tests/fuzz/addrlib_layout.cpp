// Surface layout of the first-generation address library on arbitrary tiling words and layout
// records: every request must end, without a crash, in success or a refusal that writes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "addrlib/addr_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t words[13] = {};
    std::memcpy(words, data, size < sizeof words ? size : sizeof words);

    addrLibSlots.allocFunc = addrAllocCallback;
    addrLibSlots.freeFunc = addrFreeCallback;
    AddrCreateInput in = {};
    in.engineId = ADDR_ENGINE_IXAR;
    in.chipFamily = words[0] & 0xFF;
    in.createFlags = words[1];
    in.config[0] = words[2];
    AddrLib* lib = addrCreateLib(&in);
    if (!lib) std::abort();

    AddrSurfaceLayoutIn layout;
    std::memcpy(&layout, &words[3], sizeof layout);
    AddrSurfaceLayoutOut out, before;
    std::memset(&out, 0xEE, sizeof out);
    before = out;
    AddrResult rc = lib->GetSurfaceLayout(&layout, &out);
    if (rc != ADDR_RESULT_SUCCESS && std::memcmp(&out, &before, sizeof out) != 0) std::abort();
    if (rc == ADDR_RESULT_SUCCESS && (out.pitchAlign == 0 || out.heightAlign == 0 || out.sliceAlign == 0))
        std::abort();
    delete lib;
    return 0;
}
