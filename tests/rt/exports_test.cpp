// The shared library exports the C interface and nothing else of the system's own.
#include <gtest/gtest.h>
#include <cxxabi.h>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

struct Sym {
    char type;
    std::string name;
};

std::vector<Sym> DynamicSymbols() {
    std::vector<Sym> out;
    std::string cmd = std::string("nm -D --defined-only ") + KIV_LIB_PATH;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[900];
        if (sscanf(line, "%63s %7s %899s", addr, type, name) == 3) out.push_back({type[0], name});
    }
    pclose(p);
    return out;
}

std::string Demangle(const std::string& s) {
    int status = 0;
    char* d = abi::__cxa_demangle(s.c_str(), nullptr, nullptr, &status);
    std::string r = (status == 0 && d) ? d : s;
    std::free(d);
    return r;
}

// Template instances of the C++ library keep the library's default visibility; they are not ours.
bool FromToolchain(const std::string& name) {
    static const char* const kLinker[] = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    for (const char* k : kLinker)
        if (name == k) return true;
    std::string d = Demangle(name);
    for (const char* prefix : {"std::", "__gnu_cxx::", "typeinfo for std::", "typeinfo name for std::",
                               "vtable for std::", "guard variable for std::", "void std::", "bool std::"})
        if (d.rfind(prefix, 0) == 0) return true;
    return false;
}

// The kiv* functions built so far; a new export is added here when its function is built.
const char* const kExpected[] = {
    "kivGetErrorString",
    "kivGetVersion",
};

TEST(Exports, ExactlyTheCInterfaceBuiltSoFar) {
    auto syms = DynamicSymbols();
    ASSERT_FALSE(syms.empty()) << "nm found no symbols in " << KIV_LIB_PATH;
    std::set<std::string> kiv;
    for (const auto& s : syms) {
        if (s.name.rfind("kiv", 0) == 0) {
            EXPECT_EQ(s.type, 'T') << s.name;
            kiv.insert(s.name);
            continue;
        }
        EXPECT_TRUE(FromToolchain(s.name)) << "exported: " << s.name << " (" << Demangle(s.name) << ")";
    }
    EXPECT_EQ(kiv, std::set<std::string>(std::begin(kExpected), std::end(kExpected)));
}

}  // namespace
