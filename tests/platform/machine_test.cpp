// The machine record: its default, its text form and the KIV_MACHINE file, and CPUID's overrides.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/cpuid.h"
#include "platform/machine.h"

namespace {

class MachineTest : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("KIV_MACHINE");
        plat::ResetMachine();
    }
};

TEST_F(MachineTest, DefaultIsOneIxarAdapterWithOneDisplayAndBothMutexes) {
    plat::Machine m;
    ASSERT_EQ(m.adapters.size(), 1u);
    EXPECT_EQ(m.adapters[0].chipFamily, 81u);
    EXPECT_EQ(m.adapters[0].chipRevision, 2u);
    EXPECT_TRUE(m.adapters[0].secondEngine);
    EXPECT_EQ(m.adapters[0].localMemoryBytes, 256ull << 20);
    EXPECT_EQ(m.adapters[0].gpuCount, 1u);
    EXPECT_FALSE(m.adapters[0].hasMaxNumVPU);
    EXPECT_FALSE(m.adapters[0].hasDriverDesc);
    ASSERT_EQ(m.adapters[0].displays.size(), 1u);
    EXPECT_TRUE(m.adapters[0].displays[0].primary);
    EXPECT_TRUE(m.cpu.vendor.empty());
    EXPECT_FALSE(m.cpu.overrideFeatures);
    EXPECT_TRUE(m.realSleep);
    ASSERT_EQ(m.mutexes.size(), 2u);
    EXPECT_EQ(m.mutexes[0].name, "Local\\__DDrawCheckExclMode__");
    EXPECT_EQ(m.mutexes[1].name, "Local\\__DDrawExclMode__");
}

TEST_F(MachineTest, TextFormSetsEveryKindOfField) {
    const char* text =
        "# two adapters, a foreign processor\n"
        "cpu.vendor = SomeOtherCPU\n"
        "cpu.features = 0x04000000   # SSE2 only\n"
        "cpu.maxleaf = 0\n"
        "memory.physical = 513M\n"
        "sleep = skip\n"
        "mutex.held = Local\\__DDrawExclMode__\n"
        "mutex.absent = Local\\__DDrawCheckExclMode__\n"
        "adapter = First\n"
        "adapter.family = 71\n"
        "adapter.revision = 61\n"
        "adapter.gpus = 2\n"
        "adapter.MaxNumVPU = 1\n"
        "adapter.display = \\\\.\\DISPLAY1\n"
        "adapter = Second\n"
        "adapter.DriverDesc = Named by the registry\n"
        "adapter.display = \\\\.\\DISPLAY2\n";
    plat::Machine m;
    std::string error;
    ASSERT_TRUE(plat::ParseMachineText(text, &m, &error)) << error;
    EXPECT_EQ(m.cpu.vendor, "SomeOtherCPU");
    EXPECT_TRUE(m.cpu.overrideFeatures);
    EXPECT_EQ(m.cpu.leaf1Edx, 0x04000000u);
    EXPECT_TRUE(m.cpu.overrideMaxLeaf);
    EXPECT_EQ(m.cpu.maxLeaf, 0u);
    EXPECT_EQ(m.physicalMemoryBytes, 513ull << 20);
    EXPECT_FALSE(m.realSleep);
    ASSERT_EQ(m.mutexes.size(), 1u);
    EXPECT_EQ(m.mutexes[0].name, "Local\\__DDrawExclMode__");
    EXPECT_EQ(m.mutexes[0].state, plat::MutexState::HeldByOther);
    ASSERT_EQ(m.adapters.size(), 2u);  // the first "adapter" line replaces the default one
    EXPECT_EQ(m.adapters[0].description, "First");
    EXPECT_EQ(m.adapters[0].chipFamily, 71u);
    EXPECT_EQ(m.adapters[0].chipRevision, 61u);
    EXPECT_EQ(m.adapters[0].gpuCount, 2u);
    EXPECT_TRUE(m.adapters[0].hasMaxNumVPU);
    EXPECT_EQ(m.adapters[0].maxNumVPU, 1u);
    ASSERT_EQ(m.adapters[0].displays.size(), 1u);
    EXPECT_TRUE(m.adapters[0].displays[0].primary);
    EXPECT_TRUE(m.adapters[1].hasDriverDesc);
    EXPECT_EQ(m.adapters[1].driverDesc, "Named by the registry");
    ASSERT_EQ(m.adapters[1].displays.size(), 1u);
    EXPECT_EQ(m.adapters[1].displays[0].deviceName, "\\\\.\\DISPLAY2");
    EXPECT_FALSE(m.adapters[1].displays[0].primary);
}

TEST_F(MachineTest, BadLinesAreRefusedWithTheirLineNumber) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"no.such.key = 1\n", "line 1: unknown key no.such.key"},
        {"\n\ncpu.vendor = short\n", "line 3: bad value for cpu.vendor"},
        {"cpu.features = 0x1z\n", "line 1: bad value for cpu.features"},
        {"adapter.gpus = 4294967296\n", "line 1: bad value for adapter.gpus"},
        {"sleep = sometimes\n", "line 1: bad value for sleep"},
        {"sleep\n", "line 1: bad value for sleep"},
        {"memory.physical = 99999999999999G\n", "line 1: bad value for memory.physical"},
    };
    for (const Case& c : cases) {
        plat::Machine m;
        std::string error;
        EXPECT_FALSE(plat::ParseMachineText(c.text, &m, &error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
    }
}

TEST_F(MachineTest, KivMachineFileIsReadAndABadFileLeavesTheDefault) {
    char path[] = "/tmp/kiv_machine_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char good[] = "cpu.vendor = GenuineIntel\nsleep = skip\n";
    ASSERT_EQ(write(fd, good, sizeof good - 1), static_cast<ssize_t>(sizeof good - 1));
    close(fd);
    setenv("KIV_MACHINE", path, 1);
    plat::ResetMachine();
    EXPECT_EQ(plat::GetMachine().cpu.vendor, "GenuineIntel");
    EXPECT_FALSE(plat::GetMachine().realSleep);

    FILE* f = std::fopen(path, "w");
    ASSERT_NE(f, nullptr);
    std::fputs("cpu.vendor = GenuineIntel\nbogus = 1\n", f);
    std::fclose(f);
    plat::ResetMachine();
    EXPECT_TRUE(plat::GetMachine().cpu.vendor.empty());
    EXPECT_TRUE(plat::GetMachine().realSleep);
    std::remove(path);

    std::string error;
    plat::Machine m;
    EXPECT_FALSE(plat::LoadMachineFile(path, &m, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST_F(MachineTest, CpuidRunsTheRealInstructionUnlessOverridden) {
    const plat::CpuidResult real0 = plat::Cpuid(0);
    const plat::CpuidResult real1 = plat::Cpuid(1);
    EXPECT_NE(real0.eax, 0u);  // any processor this runs on has leaf 1

    plat::Machine m;
    m.cpu.vendor = "AuthenticVYN";
    m.cpu.overrideFeatures = true;
    m.cpu.leaf1Edx = 0x12345678;
    plat::SetMachine(m);
    const plat::CpuidResult o0 = plat::Cpuid(0);
    char vendor[13] = {};
    std::memcpy(vendor, &o0.ebx, 4);
    std::memcpy(vendor + 4, &o0.edx, 4);
    std::memcpy(vendor + 8, &o0.ecx, 4);
    EXPECT_STREQ(vendor, "AuthenticVYN");
    EXPECT_EQ(o0.eax, real0.eax);
    const plat::CpuidResult o1 = plat::Cpuid(1);
    EXPECT_EQ(o1.edx, 0x12345678u);
    EXPECT_EQ(o1.eax, real1.eax);  // only the overridden register changes

    m.cpu.overrideMaxLeaf = true;
    m.cpu.maxLeaf = 0;
    plat::SetMachine(m);
    EXPECT_EQ(plat::Cpuid(0).eax, 0u);
}

// A machine description named by the environment that is not a small regular text file falls back to
// the default machine at once: a character device that never ends, a file past the size bound, and a
// FIFO that nobody writes (opening it for reading would wait for a writer).
class BadMachineFileTest : public MachineTest {
protected:
    void SetUp() override {
        dir_ = "/tmp/kiv_machine_XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        big_ = dir_ + "/big.txt";
        fifo_ = dir_ + "/fifo";
        FILE* f = std::fopen(big_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::string line = "# a comment line that makes the file long, but is text all the same\n";
        for (size_t written = 0; written < (2u << 20); written += line.size()) std::fputs(line.c_str(), f);
        std::fclose(f);
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    }
    void TearDown() override {
        std::remove(big_.c_str());
        std::remove(fifo_.c_str());
        rmdir(dir_.c_str());
        MachineTest::TearDown();
    }
    std::string dir_, big_, fifo_;
};

TEST_F(BadMachineFileTest, LoaderRefusesWhatIsNotASmallRegularFile) {
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {"/dev/zero", "not a regular file"},
        {big_, "larger than"},
        {fifo_, "not a regular file"},
    };
    for (const Case& c : cases) {
        std::string error;
        plat::Machine m;
        EXPECT_FALSE(plat::LoadMachineFile(c.path.c_str(), &m, &error)) << c.path;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.path << ": " << error;
        setenv("KIV_MACHINE", c.path.c_str(), 1);
        plat::ResetMachine();
        EXPECT_EQ(plat::GetMachine().adapters.size(), 1u) << c.path;  // the default machine
        EXPECT_EQ(plat::GetMachine().adapters[0].chipFamily, 81u) << c.path;
    }
}

// The library's load-time constructor reads KIV_MACHINE: in a child process, loading the library with
// each bad file must return at once and leave it usable.
TEST_F(BadMachineFileTest, LibraryLoadsAtOnceWithEachBadFile) {
    for (const std::string& path : {std::string("/dev/zero"), big_, fifo_}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(10);  // a blocked load ends the child, and the parent sees the signal
            setenv("KIV_MACHINE", path.c_str(), 1);
            void* lib = dlopen(KIV_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
            if (!lib) _exit(2);
            using GetVersion = int (*)(unsigned*, unsigned*, unsigned*);
            auto fn = reinterpret_cast<GetVersion>(dlsym(lib, "kivGetVersion"));
            unsigned a = 0, b = 0, c = 0;
            _exit(fn && fn(&a, &b, &c) == 0 ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << path << ": the load was killed by signal "
                                       << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << path;
        }
    }
}

}  // namespace
