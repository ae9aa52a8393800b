/*
 * Fills a process-wide table of kernel entry points from one library, chosen once and used for all
 * names. Entry 0 serves as the mark that a load has taken place, so a load that did not find it is
 * tried again on the next call.
 */
#include "kmd/kmt_entries.h"

#include <cstring>

#include "platform/module.h"

KmtEntryTable kmtEntries;

uint32_t osLoadKmtEntries() {
    if (kmtEntries.entries[0]) return kmtEntries.loaded;

    plat::GetD3DKMTProcAddressFn makerLookup = nullptr;
    plat::HMODULE library = plat::LoadLibraryA(plat::kMakerThunkLibrary);
    if (library) {
        makerLookup = reinterpret_cast<plat::GetD3DKMTProcAddressFn>(
            plat::GetProcAddress(library, plat::kMakerThunkLookup));
        // The maker's library is installed but cannot hand out entry points: gdi32's would not
        // match its driver, so nothing is loaded.
        if (!makerLookup) return 0;
    } else {
        library = plat::LoadLibraryA(plat::kGdiLibrary);
        if (!library) return 0;
    }

    bool all = true;
    for (uint32_t i = 0; i < plat::KMT_ENTRY_COUNT; ++i) {
        const char* name = plat::kKmtEntryNames[i];
        plat::FARPROC p = makerLookup ? makerLookup(library, name) : plat::GetProcAddress(library, name);
        kmtEntries.entries[i] = reinterpret_cast<plat::KmtEntryPoint>(p);
        // A missing name leaves a null entry and clears the flag, but the loop still fetches the
        // remaining names.
        all = all && p != nullptr;
    }
    kmtEntries.loaded = all ? 1 : 0;
    return kmtEntries.loaded;
}

void osResetKmtEntries() { std::memset(&kmtEntries, 0, sizeof kmtEntries); }
