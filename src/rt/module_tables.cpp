// Module arrays: one block each, the element count in the word before the first record.
#include "rt/module_tables.h"

#include <stdlib.h>

namespace {

// Zeroed records with the count before them; null when the size does not fit 32 bits or memory
// runs out. Zeroed memory is the empty record of both kinds.
void* AllocCounted(uint32_t n, uint32_t recordSize) {
    const uint64_t bytes = uint64_t{n} * recordSize + sizeof(uint32_t);
    if (bytes > UINT32_MAX) return nullptr;
    uint32_t* block = static_cast<uint32_t*>(calloc(1, static_cast<size_t>(bytes)));
    if (!block) return nullptr;
    block[0] = n;
    return block + 1;
}

void FreeCounted(void* array) {
    if (array) free(static_cast<uint32_t*>(array) - 1);
}

}  // namespace

void rtModuleAllocSymbols(uint32_t n, ModuleTables* module) {
    module->symbols = static_cast<ModuleSymbol*>(AllocCounted(n, sizeof(ModuleSymbol)));
    module->symbolCount = module->symbols ? n : 0;
}

void rtModuleAllocFunctions(uint32_t n, ModuleTables* module) {
    module->functions = static_cast<ModuleFunction*>(AllocCounted(n, sizeof(ModuleFunction)));
    module->functionCount = module->functions ? n : 0;
}

uint32_t rtModuleArrayCount(const void* array) {
    return array ? static_cast<const uint32_t*>(array)[-1] : 0;
}

void rtModuleFreeTables(ModuleTables* module) {
    FreeCounted(module->symbols);
    FreeCounted(module->functions);
    *module = ModuleTables{};
}
