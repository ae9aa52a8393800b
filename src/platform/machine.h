// The one record of the machine the stand-in platform shows: processor, display adapters with their
// displays and registry values, physical memory, named mutexes other programs created or hold, and
// whether sleeps really wait. Every platform service answers from it.
//
// The record starts as the default (one IXAR-class adapter with one display), or as read from the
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

struct MachineAdapter {
    std::string description = "YOZ Mirvex";
    uint32_t chipFamily = 81;   // an IXAR-class family ...
    uint32_t chipRevision = 21; // ... and revision the runtime keeps devices for
    uint32_t gpuCount = 1;
    // Registry values under the adapter's driver key; absent unless set.
    bool hasMaxNumVPU = false;
    uint32_t maxNumVPU = 0;
    bool hasDriverDesc = false;
    std::string driverDesc;
    std::vector<MachineDisplay> displays{MachineDisplay{}};
};

enum class MutexState : uint8_t {
    Free,         // exists, no other program holds it
    HeldByOther,  // exists and another program owns it
};

struct MachineMutex {
    std::string name;
    MutexState state = MutexState::Free;
};

struct Machine {
    MachineCpu cpu;
    std::vector<MachineAdapter> adapters{MachineAdapter{}};
    uint64_t physicalMemoryBytes = 4096ull << 20;
    // Named mutexes that exist on the machine; a name not listed does not exist.
    std::vector<MachineMutex> mutexes{{"Local\\__DDrawCheckExclMode__", MutexState::Free},
                                      {"Local\\__DDrawExclMode__", MutexState::Free}};
    // false: Sleep returns at once (it is still counted and reaches the sleep hook).
    bool realSleep = true;
};

// The current record. The first call builds it (default, then KIV_MACHINE if set).
Machine& GetMachine();
// Replaces the current record (tests).
void SetMachine(const Machine& m);
// Back to the default, re-reading KIV_MACHINE when it is set.
void ResetMachine();

// Reads a machine description ("key = value" lines, '#' comments) on top of *out.
// Returns false with a message naming the line on the first bad line.
bool ParseMachineText(const char* text, Machine* out, std::string* error);
bool LoadMachineFile(const char* path, Machine* out, std::string* error);

// Finds a mutex of the machine by its exact name; null when none exists.
MachineMutex* FindMachineMutex(const char* name);

}  // namespace plat

#endif
