// What the simulated engines share: how a run of a queued submission ends, and reads and writes of
// GPU memory (allocations and driver regions) by GPU address.
#ifndef KIV_SIM_ENGINE_H
#define KIV_SIM_ENGINE_H

#include <cstdint>
#include <cstring>

#include "sim/driver_state.h"

namespace sim {

enum class EngineRun {
    kDone,     // the stream ended, or an error ended it (the error is reported)
    kBlocked,  // a wait is not met; the item's position is the wait's packet
};

// A GPU address from a packet's low dword and the low byte of its high dword.
inline uint64_t PacketAddress(uint32_t low, uint32_t high) { return static_cast<uint64_t>(high & 0xFF) << 32 | low; }

inline bool GpuRead32(uint64_t address, uint32_t* value) {
    const uint8_t* p = GpuSpan(address, 4);
    if (!p) return false;
    std::memcpy(value, p, 4);
    return true;
}

inline bool GpuWrite(uint64_t address, const void* data, uint32_t bytes) {
    uint8_t* p = GpuSpan(address, bytes);
    if (!p) return false;
    // An aligned word may be a fence or stamp the host polls without the driver lock (releasing
    // what was written before it).
    if (bytes == 4 && (reinterpret_cast<uintptr_t>(p) & 3) == 0) {
        uint32_t v;
        std::memcpy(&v, data, 4);
        __atomic_store_n(reinterpret_cast<uint32_t*>(p), v, __ATOMIC_RELEASE);
        return true;
    }
    std::memcpy(p, data, bytes);
    return true;
}

// Copies between two spans that may overlap.
inline bool GpuCopy(uint64_t destination, uint64_t source, uint32_t bytes) {
    if (bytes == 0) return true;
    uint8_t* d = GpuSpan(destination, bytes);
    const uint8_t* s = GpuSpan(source, bytes);
    if (!d || !s) return false;
    std::memmove(d, s, bytes);
    return true;
}

// Semaphores in memory: a signal counts the word up, a wait counts it down once it is not 0.
// False when the address is not GPU memory.
inline bool SemaphoreSignal(uint64_t address) {
    uint32_t v = 0;
    if (!GpuRead32(address, &v)) return false;
    ++v;
    return GpuWrite(address, &v, 4);
}
inline bool SemaphoreTryWait(uint64_t address, bool* taken) {
    uint32_t v = 0;
    if (!GpuRead32(address, &v)) return false;
    *taken = v != 0;
    if (!*taken) return true;
    --v;
    return GpuWrite(address, &v, 4);
}

std::string HexText(uint64_t v);

}  // namespace sim

#endif
