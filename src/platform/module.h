// Loading a library and looking up its exports by name. Libraries are in-process modules that
// register their exports under a library name: built-in ones at start-up (the simulated driver
// libraries), and replacements or removals made by tests to reach a loader's failure paths.
#ifndef KIV_PLATFORM_MODULE_H
#define KIV_PLATFORM_MODULE_H

#include <cstdint>

#include "platform/types.h"

namespace plat {

struct ModuleExport {
    const char* name;
    FARPROC proc;
};

// Registers a module that is part of the machine; ResetModules brings it back after a test
// replaced or removed it. Names and exports are copied.
void RegisterBuiltinModule(const char* name, const ModuleExport* exports, uint32_t count);
// Registers or replaces a module until the next ResetModules (tests).
void RegisterModule(const char* name, const ModuleExport* exports, uint32_t count);
// Makes a module unloadable until the next ResetModules; false when none had that name.
bool RemoveModule(const char* name);
// Back to the built-in modules; handles to replaced or removed modules then find no export.
void ResetModules();

// Library names compare without regard to case, as on the platform. Null when no such module.
HMODULE LoadLibraryA(const char* name);
// Null when the handle names no loaded module or the module has no such export.
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);

// How often LoadLibraryA was asked for a name (found or not) since the last ResetModules.
uint32_t LoadLibraryAttempts(const char* name);

}  // namespace plat

#endif
