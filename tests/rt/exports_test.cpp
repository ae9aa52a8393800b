// The shared library exports the 38 functions of the C interface and no other symbol.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <set>
#include <string>

namespace {

std::set<std::string> DynamicSymbols() {
    std::set<std::string> out;
    std::string cmd = std::string("nm -D --defined-only ") + KIV_LIB_PATH;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[900];
        if (sscanf(line, "%63s %7s %899s", addr, type, name) == 3) {
            EXPECT_EQ(type[0], 'T') << name;
            out.insert(name);
        }
    }
    pclose(p);
    return out;
}

const char* const kExported[] = {
    "kivGetVersion",      "kivGetErrorString",  "kivInit",
    "kivShutdown",        "kivDeviceGetCount",  "kivDeviceGetInfo",
    "kivDeviceGetAttribs", "kivDeviceGetStatus", "kivDeviceOpen",
    "kivDeviceClose",     "kivCtxCreate",       "kivCtxDestroy",
    "kivResAllocLocal2D", "kivResAllocRemote2D", "kivResAllocLocal1D",
    "kivResAllocRemote1D", "kivResFree",        "kivResMap",
    "kivResUnmap",        "kivCtxGetMem",       "kivCtxReleaseMem",
    "kivMemCopy",         "kivImageRead",       "kivImageFree",
    "kivModuleLoad",      "kivModuleUnload",    "kivModuleGetEntry",
    "kivModuleGetName",   "kivModuleGetFuncInfo", "kivCtxSetMem",
    "kivCtxRunProgram",   "kivCtxRunProgramGrid", "kivCtxRunProgramGridArray",
    "kivCtxIsEventDone",  "kivCtxFlush",        "kivExtSupported",
    "kivExtGetVersion",   "kivExtGetProc",
};
static_assert(std::size(kExported) == 38, "the C interface has 38 exported functions");

// Extension functions are reached through kivExtGetProc only, and nothing of the C++ library or the
// system's internals leaks (template instances keep default visibility unless the linker drops them).
TEST(Exports, ExactlyTheCInterface) {
    const auto syms = DynamicSymbols();
    ASSERT_FALSE(syms.empty()) << "nm found no symbols in " << KIV_LIB_PATH;
    EXPECT_EQ(syms, std::set<std::string>(std::begin(kExported), std::end(kExported)));
}

}  // namespace
