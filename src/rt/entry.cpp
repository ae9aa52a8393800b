/*
 * Calls DllMain with the attach reason when the library loads and the detach reason when it
 * unloads.
 */
#include "rt/entry.h"

#include "kmd/cpu_info.h"

plat::BOOL DllMain(plat::HMODULE /*module*/, uint32_t reason, void* /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) rtIdentifyCpu();
    return plat::TRUE;
}

namespace {

__attribute__((constructor)) void OnLoad() { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }
__attribute__((destructor)) void OnUnload() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }

}  // namespace
