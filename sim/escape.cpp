// The driver's private escape requests: owner flags and state, register reads from the machine's
// register file, driver memory regions, the capability word, clock rates and the multi-GPU mode.
#include <cstdlib>
#include <cstring>

#include "platform/driver_private.h"
#include "platform/machine.h"
#include "sim/driver.h"
#include "sim/driver_state.h"

namespace sim {

using namespace plat;

namespace {

// Requests are answered with this driver status when the driver cannot do what they ask.
constexpr uint32_t kDriverRefused = 1;

// Null when the index lies past the machine record's adapters; Escape then answers
// STATUS_INVALID_PARAMETER.
const MachineAdapter* AdapterOf(const SimAdapter& a) {
    const Machine& m = GetMachine();
    return a.machineIndex < m.adapters.size() ? &m.adapters[a.machineIndex] : nullptr;
}

// Answers the request in `r`; returns the driver status to store in its header.
uint32_t Answer(const MachineAdapter& m, SimDevice* device, uint32_t code, uint8_t* r) {
    // Works in place: the request's fields are read from `r` and the answer's are written back
    // into it. The offsets are not checked here, so Escape compares the buffer with
    // OsEscapeRecordSize(code) first. `device` is null when the caller named none, which the
    // per-device requests refuse.
    switch (code) {
    case OS_ESC_OWNER_FLAGS:
        if (!device) return kDriverRefused;
        device->ownerFlags = LoadU32(r, 128);
        return 0;
    case OS_ESC_OWNER_STATE:
        if (!device) return kDriverRefused;
        device->ownerState = LoadU32(r, 132);
        return 0;
    case OS_ESC_READ_REGISTER: {
        const uint32_t reg = LoadU32(r, 132);
        for (const MachineRegister& x : m.registers)
            if (x.number == reg) StoreU32(r, 140, x.value);
        return 0;  // a register the file does not hold leaves the answer as it was sent
    }
    case OS_ESC_READ_REGISTER_INDEXED: {
        // The third word lies before the second in the record. Unlike the plain register read, a
        // miss here stores 0.
        const uint32_t w1 = LoadU32(r, 132), w3 = LoadU32(r, 136), w2 = LoadU32(r, 140);
        uint32_t value = 0;
        for (const MachineIndexedRegister& x : m.indexedRegisters)
            if (x.word1 == w1 && x.word2 == w2 && x.word3 == w3) value = x.value;
        StoreU32(r, 148, value);
        return 0;
    }
    case OS_ESC_DRIVER_REGION: {
        const uint32_t kind = LoadU32(r, 140);
        const uint32_t words = LoadU32(r, 144);
        // The upper limit keeps the byte count within 32 bits: 1 << 28 words are 1 << 30 bytes,
        // with room for the rounding below.
        if (kind < 1 || kind > 3 || words == 0 || words > (1u << 28)) return kDriverRefused;
        // Sizes round up to whole 16-byte units: 5 words are 20 bytes, so the region gets 32 and
        // the answer at 208 is 2.
        SimRegion region{gState.nextRegionId++, 0, (words * 4 + 15) / 16 * 16, nullptr};
        region.memory = static_cast<uint8_t*>(std::calloc(1, region.bytes));
        if (!region.memory) return kDriverRefused;
        // Placed only once the memory exists, so a failed allocation uses up an id but no GPU
        // address range.
        region.gpuAddress = PlaceGpuRange(region.bytes, 256);
        gState.regions.push_back(region);
        StoreU32(r, 196, region.id);
        StoreU32(r, 204, static_cast<uint32_t>(region.gpuAddress));
        StoreU32(r, 208, region.bytes / 16);
        return 0;
    }
    case OS_ESC_RELEASE_REGION: {
        const uint32_t id = LoadU32(r, 132);
        for (size_t i = 0; i < gState.regions.size(); ++i) {
            if (gState.regions[i].id == id) {
                std::free(gState.regions[i].memory);
                gState.regions.erase(gState.regions.begin() + static_cast<long>(i));
                return 0;
            }
        }
        return kDriverRefused;
    }
    case OS_ESC_CAPABILITY:
        StoreU32(r, 196, m.capabilityWord);
        return 0;
    case OS_ESC_CLOCKS:
        // The request must already carry the marker; without it no clock is written.
        if (LoadU32(r, escape::kMarkerAt) != escape::kClocksMarker) return kDriverRefused;
        for (uint32_t i = 0; i < 3; ++i) StoreU32(r, 156 + 4 * i, m.clocks[i]);
        return 0;
    case OS_ESC_MULTI_GPU_MODE:
        if (!device) return kDriverRefused;
        device->multiGpuMode = LoadU32(r, 132);
        return 0;
    default:
        return kDriverRefused;
    }
}

}  // namespace

void ReleaseRegions() {
    // SimRegion has no destructor, so clearing the vector alone would leak the memory.
    for (SimRegion& r : gState.regions) std::free(r.memory);
    gState.regions.clear();
}

NTSTATUS Escape(void* p) {
    HostLock guard;
    NTSTATUS failure = 0;
    // Comes before the argument checks, so a call with bad arguments counts too and can be made to
    // fail by the knobs.
    if (!EnterEntry(KMT_Escape, &failure)) return failure;
    auto* args = static_cast<D3DKMT_ESCAPE*>(p);
    if (!args) return STATUS_INVALID_PARAMETER;
    SimAdapter* adapter = FindAdapter(args->hAdapter);
    SimDevice* device = args->hDevice ? FindDeviceRecord(args->hDevice) : nullptr;
    const MachineAdapter* m = adapter ? AdapterOf(*adapter) : nullptr;
    // The size test comes last here and guards the header reads below. A zero hDevice is accepted,
    // a nonzero one must be found.
    if (!m || (args->hDevice && !device) || args->Type != D3DKMT_ESCAPE_DRIVERPRIVATE || !args->pPrivateDriverData ||
        args->PrivateDriverDataSize < escape::kHeaderSize)
        return STATUS_INVALID_PARAMETER;
    auto* r = static_cast<uint8_t*>(args->pPrivateDriverData);
    const uint32_t code = LoadU32(r, escape::kCodeAt);
    if (LoadU32(r, escape::kHeaderSizeAt) != escape::kHeaderSize || LoadU32(r, escape::kVersionAt) != escape::kVersion ||
        args->PrivateDriverDataSize < OsEscapeRecordSize(code) || OsEscapeRecordSize(code) == 0)
        return STATUS_INVALID_PARAMETER;

    if (!gKeepRecords) {
        // A refusal by Answer shows only in the header's driver status; the call itself still
        // returns STATUS_SUCCESS.
        StoreU32(r, escape::kDriverStatusAt, Answer(*m, device, code, r));
        if (gState.escapeHook) gState.escapeHook(args, gState.escapeHookUser);
        return STATUS_SUCCESS;
    }
    // The request is copied now because Answer and the hook write to the same buffer.
    EscapeEntry entry{args->hAdapter, args->hDevice, args->Type, args->Flags, args->hContext,
                      std::vector<uint8_t>(r, r + args->PrivateDriverDataSize), {}};
    StoreU32(r, escape::kDriverStatusAt, Answer(*m, device, code, r));
    if (gState.escapeHook) gState.escapeHook(args, gState.escapeHookUser);
    // Taken after the hook, so the record shows what the caller receives, including the hook's
    // changes. Escapes the hook itself makes are recorded ahead of this one.
    entry.answer.assign(r, r + args->PrivateDriverDataSize);
    gState.escapes.push_back(std::move(entry));
    return STATUS_SUCCESS;
}

}  // namespace sim
