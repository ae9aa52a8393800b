// KIV_MACHINE names a file: whatever the file holds, the loader reads at most its bound and parses
// or refuses it, with a message when it refuses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "platform/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string path = "/tmp/kiv_fuzz_machine_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    plat::Machine m;
    std::string error;
    if (!plat::LoadMachineFile(path.c_str(), &m, &error) && error.empty()) __builtin_trap();
    std::remove(path.c_str());
    return 0;
}
