// The one record of the machine the stand-in platform shows: processor, display adapters with their
// displays and registry values, physical memory, named mutexes other programs created or hold, and
// whether sleeps really wait. Every platform service answers from it.
//
// The record starts as the default (one IXAR-class adapter, family 81 revision 2, with a second
// engine, 256 MB of local memory, one GPU and one display), or as read from the
// text file named by KIV_MACHINE when that is set; tests replace it with SetMachine and go back with
// ResetMachine. Not guarded against concurrent change: set it before the code under test runs.
#ifndef KIV_PLATFORM_MACHINE_H
#define KIV_PLATFORM_MACHINE_H

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct MachineCpu {
    // Empty: CPUID reports the processor's own vendor string; else exactly these 12 characters.
    std::string vendor;
    bool overrideFeatures = false;
    uint32_t leaf1Edx = 0;  // feature bits CPUID leaf 1 reports in EDX when overridden
    bool overrideMaxLeaf = false;
    uint32_t maxLeaf = 0;   // highest standard leaf CPUID leaf 0 reports when overridden
};

struct MachineDisplay {
    std::string deviceName = "\\\\.\\DISPLAY1";
    bool primary = true;
    bool attachedToDesktop = true;
};

// A register of the simulated GPU with the value a register read answers.
struct MachineRegister {
    uint32_t number;
    uint32_t value;
};

// An indexed register read of the simulated GPU: the three request words and the answer.
struct MachineIndexedRegister {
    uint32_t word1, word2, word3;
    uint32_t value;
};

// A word of the adapter's private information record set to a value of the test's choosing,
// after the driver has filled the record from the fields below.
struct MachinePrivateWord {
    uint32_t offset;  // byte offset, a multiple of 4 below 608
    uint32_t value;
};

struct MachineAdapter {
    std::string description = "YOZ Mirvex";
    uint32_t chipFamily = 81;   // an IXAR-class family ...
    uint32_t chipRevision = 2;  // ... and revision the runtime keeps devices for
    uint32_t gpuCount = 1;
    uint32_t deviceId = 0x7A41;
    uint64_t localMemoryBytes = 256ull << 20;
    uint64_t visibleMemoryBytes = 256ull << 20;  // CPU-visible part of local memory
    bool secondEngine = true;                    // a second engine node, with this ordinal
    uint32_t secondEngineOrdinal = 1;
    // The adapter's driver key under HKEY_LOCAL_MACHINE: DriverDesc lives there, MaxNumVPU under
    // its "\OpenGL" subkey.
    std::string driverKey = "SYSTEM\\CurrentControlSet\\Control\\Video\\{5A1B0C2D}\\0000";
    // Empty: the driver reports the key as "\REGISTRY\MACHINE\" + driverKey + "\UMD";
    // otherwise exactly this text.
    std::string privatePath;
    // Registry values under the adapter's driver key; absent unless set.
    bool hasMaxNumVPU = false;
    uint32_t maxNumVPU = 0;
    bool hasDriverDesc = false;
    std::string driverDesc;
    bool driverDescUtf16 = false;  // stored as binary UTF-16 text, as some installers write it
    // Simulated register file: registers not listed leave a read's answer untouched.
    std::vector<MachineRegister> registers;
    std::vector<MachineIndexedRegister> indexedRegisters;  // others answer 0
    uint32_t clocks[3] = {50000, 80000, 100000};  // the three clock rates the driver reports
    uint32_t capabilityWord = 0;                  // the driver's capability bits
    std::vector<MachinePrivateWord> privateWords;
    std::vector<MachineDisplay> displays{MachineDisplay{}};
};

// A registry value of any type and contents, for values the adapter fields cannot describe.
// It replaces an adapter-derived value of the same key and name.
struct MachineRegistryValue {
    std::string key;   // below HKEY_LOCAL_MACHINE; compared without regard to case
    std::string name;
    uint32_t type;     // REG_SZ 1, REG_BINARY 3, REG_DWORD 4, ...
    std::vector<uint8_t> data;
};

enum class MutexState : uint8_t {
    Free,         // exists, no other program holds it
    HeldByOther,  // exists and another program owns it
    Abandoned,    // its owner ended without releasing it: the next wait takes it
};

// A top-level window of another part of the program, as the window services report it.
struct MachineWindow {
    int32_t rect[4] = {0, 0, 640, 480};    // window rectangle: left, top, right, bottom
    int32_t client[4] = {4, 24, 636, 476}; // client area in screen coordinates
    bool visible = true;
};

struct MachineMutex {
    std::string name;
    MutexState state = MutexState::Free;
};

// Tag of the machine with nothing on it (no adapter, display, mutex or window).
struct EmptyMachine {};

struct Machine {
    Machine() = default;
    // Takes no memory: what the stand-in shows when it cannot build even the default record.
    explicit Machine(EmptyMachine) : adapters(), mutexes() {}

    MachineCpu cpu;
    std::vector<MachineAdapter> adapters{MachineAdapter{}};
    uint64_t physicalMemoryBytes = 4096ull << 20;
    uint32_t desktopWidth = 1920;
    uint32_t desktopHeight = 1080;
    std::vector<MachineRegistryValue> registryValues;
    // Named mutexes that exist on the machine; a name not listed does not exist.
    std::vector<MachineMutex> mutexes{{"Local\\__DDrawCheckExclMode__", MutexState::Free},
                                      {"Local\\__DDrawExclMode__", MutexState::Free}};
    // false: Sleep returns at once (it is still counted and reaches the sleep hook).
    bool realSleep = true;
    // Windows, addressed by index (WindowHandle in window.h); which one is in the foreground (-1: none).
    std::vector<MachineWindow> windows;
    int32_t foregroundWindow = -1;
    // Host directory that stands for the drives of the file services ("c:\\x" is <fileRoot>/c/x).
    // Empty: no file can be created.
    std::string fileRoot;
};

// The current record. The first call builds it (default, then KIV_MACHINE if set); short of
// memory for even the default, an empty machine (no adapter: nothing opens).
Machine& GetMachine();
// Replaces the current record (tests).
void SetMachine(const Machine& m);
// Back to the default, re-reading KIV_MACHINE when it is set.
void ResetMachine();

// Reads a machine description ("key = value" lines, '#' comments) on top of *out.
// Returns false with a message naming the line on the first bad line.
bool ParseMachineText(const char* text, Machine* out, std::string* error);
// Reads a machine description file: only a regular file of at most kMaxMachineFileBytes that holds
// text; anything else is refused with a message and leaves *out as it was read so far.
constexpr size_t kMaxMachineFileBytes = 1u << 20;
bool LoadMachineFile(const char* path, Machine* out, std::string* error);

// Finds a mutex of the machine by its exact name; null when none exists.
MachineMutex* FindMachineMutex(const char* name);

}  // namespace plat

#endif
