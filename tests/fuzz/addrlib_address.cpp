// Element addressing of both address library generations, and the first generation's base swizzles
// and sample-mask layout, on arbitrary configuration words and records: every request ends, without a
// crash, in success or a refusal that writes nothing; an address the library hands out converts back
// to its element wherever the layout makes the inverse exact.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "addrlib/addr_lib.h"
#include "addrlib/addr_tile_mode.h"

namespace {

// One fuzz case, filled by a raw byte copy, so every field can hold any value. That includes the
// tileInfo pointers inside the records, which are replaced before the library sees them.
struct Input {
    uint32_t family, createFlags, tilingWord, config3, generation, hasTileInfo;
    AddrTileInfo tileInfo;
    AddrAddressFromCoordIn address;
    AddrCoordFromAddressIn coord;
    AddrSliceSwizzleIn slice;
    uint32_t swizzleValue;
    AddrSampleMaskLayoutIn mask;
    AddrSampleMaskAddressIn maskAddress;
    AddrSampleMaskCoordIn maskCoord;
};

// Sets every byte of a result, padding included, to 0xEE, so that a later byte compare shows
// whether a call wrote to it.
template <typename T>
void fill(T* out) {
    std::memset(out, 0xEE, sizeof *out);
}

// Holds only for an object last set by fill: it builds a second filled object and compares all the
// bytes, so one changed byte is enough to fail.
template <typename T>
bool untouched(const T& out) {
    T before;
    fill(&before);
    return std::memcmp(&out, &before, sizeof out) == 0;
}

// Only 8 pipes with neither hash mode 1 in force can answer false; then mode 2 with a hash tile of
// 16 or 32 is needed. Mode 2 with a tile of 8 gives false, and the round trip is skipped.
bool umexPipeHashed(const AddrLib& lib, const AddrAddressFromCoordIn& in) {
    if (lib.pipes != 8 || in.pipeHashMode1 || lib.pipeHashMode == 1) return true;
    return lib.pipeHashMode == 2 && (lib.pipeHashTile == 16 || lib.pipeHashTile == 32);
}

// True when the inverse must give back the element the address was made for.
bool exactInverse(const AddrLib& lib, const AddrAddressFromCoordIn& in) {
    // Call this only for a request that AddressFromCoord accepted: the macro-tiled UMEX branch
    // reads tileInfo and divides by its macroAspect.
    if (in.slice >= 64) return false;
    const bool umex = lib.engineId == ADDR_ENGINE_UMEX;
    const uint32_t mode = in.tileMode, bits = in.bitsPerElement;
    const AddrTileModeInfo& info = addrTileModeInfo(mode);
    const bool linear = info.group == ADDR_TILE_LINEAR_UNALIGNED || info.group == ADDR_TILE_LINEAR_ALIGNED;
    const bool sized = bits == 8 || bits == 16 || bits == 32 || bits == 64 || bits == 128;
    const uint32_t samples = in.samples ? in.samples : 1;
    if (umex) {
        // The partition an element lay in is not kept in its address.
        if (in.partitioned) return false;
        if (linear) return true;
        if (in.elementOrder && !sized) return false;
        if (info.group == ADDR_TILE_MICRO) return in.pitch % 8 == 0 && in.height % 8 == 0;
        const AddrTileInfo& t = *in.tileInfo;
        // Pitch and height must be whole macro tiles. With 8 pipes, 8 banks, bankWidth 1,
        // bankHeight 1 and macroAspect 2, a tile is 128 wide and 32 high: a pitch of 256 passes,
        // 192 does not.
        const uint32_t mtw = 8 * lib.pipes * t.bankWidth * t.macroAspect;
        const uint32_t mth = 8 * t.banks * t.bankHeight / t.macroAspect;
        return umexPipeHashed(lib, in) && in.pitch % mtw == 0 && in.height % mth == 0;
    }
    if (in.interleaved != 0) return false;
    if (linear) return true;
    if (!sized && bits != 96) return false;
    if (info.group == ADDR_TILE_MICRO) return samples == 1 && in.pitch % 8 == 0 && in.height % 8 == 0;
    const uint32_t mtw = 8 * lib.banks / info.aspect, mth = 8 * lib.pipes * info.aspect;
    // Compares the bytes of one micro tile over all samples with the split size: thickness 4, 32
    // bits and 4 samples make 4096, which is split when splitBytes is 2048. The 64-bit product
    // keeps a huge sample count from wrapping below the limit.
    const bool split = samples > 1 && uint64_t(info.thickness) * bits * 8 * samples > lib.splitBytes;
    return in.pitch % mtw == 0 && in.height % mth == 0 && !(split && info.thickness == 4);
}

// Feeds the address back with the layout fields of the request and aborts unless the same element
// returns. The caller must have checked exactInverse first.
void roundTrip(AddrLib* lib, const AddrAddressFromCoordIn& in, const AddrAddressFromCoordOut& a) {
    AddrCoordFromAddressIn back = {};
    back.address = a.address;
    back.bitPosition = a.bitPosition;
    back.bitsPerElement = in.bitsPerElement;
    back.pitch = in.pitch;
    back.height = in.height;
    back.samples = in.samples;
    back.tileMode = in.tileMode;
    back.pipeSwizzle = in.pipeSwizzle;
    back.bankSwizzle = in.bankSwizzle;
    // For IXAR these fields stay zero and tileInfo null; exactInverse has already turned away its
    // interleaved requests.
    if (lib->engineId == ADDR_ENGINE_UMEX) {
        back.interleaved = in.interleaved;
        back.elementOrder = in.elementOrder;
        back.pipeHashMode1 = in.pipeHashMode1;
        back.tileInfo = in.tileInfo;
    }
    AddrCoordFromAddressOut c;
    if (lib->CoordFromAddress(&back, &c) != ADDR_RESULT_SUCCESS) std::abort();
    if (c.x != in.x || c.y != in.y || c.slice != in.slice) std::abort();
    // In the other tile modes the sample that comes back is not compared, only x, y and slice.
    const bool samplesKept = lib->engineId == ADDR_ENGINE_UMEX ? in.tileMode > 1 : addrIsMacroTiled(in.tileMode);
    if (samplesKept && c.sample != in.sample) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input = {};
    // A short input leaves the remaining fields zero; bytes past the struct are ignored.
    std::memcpy(&input, data, size < sizeof input ? size : sizeof input);

    addrLibSlots.allocFunc = addrAllocCallback;
    addrLibSlots.freeFunc = addrFreeCallback;
    AddrCreateInput create = {};
    create.engineId = (input.generation & 1) ? ADDR_ENGINE_UMEX : ADDR_ENGINE_IXAR;
    create.chipFamily = input.family & 0xFF;
    create.createFlags = input.createFlags;
    create.config[0] = input.tilingWord;
    create.config[3] = input.config3;
    AddrLib* lib = addrCreateLib(&create);
    // No configuration word may make creation fail, so a null library counts as a failure of the
    // test.
    if (!lib) std::abort();

    // Bit 0 decides between the input's tile information and null, so both cases are reached.
    // Assigning the result also overwrites the pointer bytes that came from the input.
    const AddrTileInfo* tile = (input.hasTileInfo & 1) ? &input.tileInfo : nullptr;
    input.address.tileInfo = tile;
    input.coord.tileInfo = tile;
    AddrAddressFromCoordOut a;
    fill(&a);
    AddrResult rc = lib->AddressFromCoord(&input.address, &a);
    if (rc != ADDR_RESULT_SUCCESS && !untouched(a)) std::abort();
    if (rc == ADDR_RESULT_SUCCESS) {
        // The bit position lies within the addressed byte, so 0 to 7.
        if (a.bitPosition > 7) std::abort();
        if (exactInverse(*lib, input.address)) roundTrip(lib, input.address, a);
    }

    AddrCoordFromAddressOut c;
    fill(&c);
    rc = lib->CoordFromAddress(&input.coord, &c);
    if (rc != ADDR_RESULT_SUCCESS && !untouched(c)) std::abort();

    input.slice.tileInfo = tile;
    input.mask.tileInfo = tile;
    input.maskAddress.tileInfo = tile;
    input.maskCoord.tileInfo = tile;
    AddrTileInfo tileOut;
    fill(&tileOut);
    uint32_t word;
    // The second generation refuses a slice swizzle without tile information or banks.
    rc = lib->SwizzleSliceBase(&input.slice, &word);
    // IXAR must accept every slice swizzle; a UMEX refusal is let through.
    if (rc != ADDR_RESULT_SUCCESS && lib->engineId == ADDR_ENGINE_IXAR) std::abort();
    AddrSwizzleValueIn value = {input.swizzleValue, input.slice.slice};
    AddrBankPipeOut bp;
    fill(&bp);
    rc = lib->DecodeBaseSwizzle(&value, &bp);
    if (rc != ADDR_RESULT_SUCCESS && !untouched(bp)) std::abort();
    const bool ixar = lib->engineId == ADDR_ENGINE_IXAR;
    // Decoded values index real pipes and banks: with 8 pipes, pipe may be 0 to 7. The range is
    // checked for IXAR only.
    if (rc == ADDR_RESULT_SUCCESS && ixar && (bp.pipe >= lib->pipes || bp.bank >= lib->banks)) std::abort();
    if (lib->EncodeBaseSwizzle(input.slice.baseSwizzle, input.slice.slice, input.swizzleValue, 0, &word) !=
        ADDR_RESULT_SUCCESS)
        std::abort();

    AddrSampleMaskLayoutOut mask;
    fill(&mask);
    // Set after fill, which would otherwise leave 0xEE bytes as the pointer.
    mask.tileInfoOut = &tileOut;
    rc = lib->GetSampleMaskLayout(&input.mask, &mask);
    if (rc != ADDR_RESULT_SUCCESS) {
        // Putting the fill pattern back here, and null in both pointers below, leaves the compare
        // to catch a write to any other field. The tile record behind the pointer is checked on
        // its own.
        mask.bitsPerSample = 0xEEEEEEEE;  // reported whatever the outcome
        mask.tileInfoOut = nullptr;
        AddrSampleMaskLayoutOut expected;
        fill(&expected);
        expected.tileInfoOut = nullptr;
        if (std::memcmp(&mask, &expected, sizeof mask) != 0 || !untouched(tileOut)) std::abort();
    }

    if (lib->engineId == ADDR_ENGINE_UMEX) {
        // The first request may have written its result here, so the pattern must be restored
        // before untouched can judge this call.
        fill(&a);
        rc = lib->SampleMaskAddressFromCoord(&input.maskAddress, &a);
        if (rc != ADDR_RESULT_SUCCESS && !untouched(a)) std::abort();
        AddrSampleMaskCoordOut mc;
        fill(&mc);
        rc = lib->SampleMaskCoordFromAddress(&input.maskCoord, &mc);
        if (rc != ADDR_RESULT_SUCCESS && !untouched(mc)) std::abort();
    }
    delete lib;
    return 0;
}
