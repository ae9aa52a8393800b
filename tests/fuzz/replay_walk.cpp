// A captured stream may hold anything by the time it is replayed (a buffer cut short, a marked region
// whose lengths were never completed): any words and any reasons must be walked and patched without
// reading or writing outside the stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hwl/ixar/replay.h"

namespace {

uint32_t moveAll(const void*, HwlReplayAddress* a) {
    a->base += 0x1000;
    return 1;
}
void fillScissor(const void*, uint32_t* data) { std::memset(data + 10, 0x11, 16); }
void fillViewport(const void*, uint32_t* data) { std::memset(data + 6, 0x22, 16); }
uint32_t keyOf(const void* record) { return *static_cast<const uint32_t*>(record); }

void* const kCallbacks[HWL_REPLAY_CALLBACKS] = {reinterpret_cast<void*>(moveAll), reinterpret_cast<void*>(fillScissor),
                                               reinterpret_cast<void*>(fillViewport), reinterpret_cast<void*>(keyOf)};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t reasons = data[0] & 0x3F;
    const HwlReplayForm form{(data[1] & 1) ? 0x74u : 0x6Fu, (data[1] & 2) != 0};
    uint32_t walker[7] = {0, 0, 0, 0, 640, 480, static_cast<uint32_t>(data[1] >> 2 & 3)};
    // Exactly the stream's words on the heap, so that a step past its end is caught.
    std::vector<uint32_t> words((size - 2) / 4);
    if (!words.empty()) std::memcpy(words.data(), data + 2, words.size() * 4);
    hwlPatchCmdStream(form, walker, kCallbacks, words.data(), static_cast<uint32_t>(words.size()), reasons);
    return 0;
}
