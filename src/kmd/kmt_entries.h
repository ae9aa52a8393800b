// The 51 kernel thunks, fetched by name at run time from the GPU maker's kernel-thunk library or,
// when that is not installed, from gdi32. Indexed by plat::KmtEntryIndex.
#ifndef KIV_KMD_KMT_ENTRIES_H
#define KIV_KMD_KMT_ENTRIES_H

#include <cstdint>

#include "platform/d3dkmt.h"

struct KmtEntryTable {
    plat::KmtEntryPoint entries[plat::KMT_ENTRY_COUNT];
    uint32_t loaded;  // 1 when all 51 were found
};

extern KmtEntryTable kmtEntries;

// Loads the entry points once per process and returns the loaded flag. Once entry 0 has been
// found the load is never repeated, whatever its outcome. The libraries are never unloaded.
uint32_t osLoadKmtEntries();

// Forgets the entry points, so the next load starts afresh (tests).
void osResetKmtEntries();

#endif
