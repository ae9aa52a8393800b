// Fuzzes the runtime's IL opcode check: the first byte picks the machine, the rest is the stream.
#include <stddef.h>
#include <stdint.h>

#include "rt/il_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0xFFFFFFFFu) {
        return 0;
    }
    static const uint32_t kMachines[8] = {0, 1, 2, 3, 4, 11, 12, 5};
    const char* message = nullptr;
    (void)rtCheckILOpcodes(kMachines[data[0] & 7], static_cast<uint32_t>(size - 1), data + 1, &message);
    return 0;
}
