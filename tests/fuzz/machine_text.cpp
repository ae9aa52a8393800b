// Machine descriptions come from a file named by the environment: any text must parse or be refused.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    plat::Machine m;
    std::string error;
    if (!plat::ParseMachineText(text.c_str(), &m, &error) && error.empty()) __builtin_trap();
    return 0;
}
