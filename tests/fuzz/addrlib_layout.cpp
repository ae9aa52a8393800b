// Surface layout of both address library generations on arbitrary configuration words, layout
// records and tile information: every request must end, without a crash, in success or a refusal
// that writes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "addrlib/addr_lib.h"

namespace {

struct Input {
    uint32_t family, createFlags, config0, config3, generation;
    uint32_t layout[11];  // the layout record's words up to the tile-information pointer
    uint32_t hasTileInfo;
    AddrTileInfo tileInfo;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input = {};
    std::memcpy(&input, data, size < sizeof input ? size : sizeof input);

    addrLibSlots.allocFunc = addrAllocCallback;
    addrLibSlots.freeFunc = addrFreeCallback;
    AddrCreateInput in = {};
    in.engineId = (input.generation & 1) ? ADDR_ENGINE_UMEX : ADDR_ENGINE_IXAR;
    in.chipFamily = input.family & 0xFF;
    in.createFlags = input.createFlags;
    in.config[0] = input.config0;
    in.config[3] = input.config3;
    AddrLib* lib = addrCreateLib(&in);
    if (!lib) std::abort();

    AddrSurfaceLayoutIn layout = {};
    std::memcpy(&layout, input.layout, sizeof input.layout);
    layout.tileInfo = (input.hasTileInfo & 1) ? &input.tileInfo : nullptr;
    AddrTileInfo tileOut, tileBefore;
    std::memset(&tileOut, 0xEE, sizeof tileOut);
    tileBefore = tileOut;
    AddrSurfaceLayoutOut out, before;
    std::memset(&out, 0xEE, sizeof out);
    out.tileInfoOut = &tileOut;
    before = out;
    AddrResult rc = lib->GetSurfaceLayout(&layout, &out);
    if (rc != ADDR_RESULT_SUCCESS &&
        (std::memcmp(&out, &before, sizeof out) != 0 || std::memcmp(&tileOut, &tileBefore, sizeof tileOut) != 0))
        std::abort();
    if (rc == ADDR_RESULT_SUCCESS && (out.pitchAlign == 0 || out.heightAlign == 0 || out.sliceAlign == 0))
        std::abort();
    delete lib;
    return 0;
}
