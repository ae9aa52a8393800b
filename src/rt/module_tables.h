// The symbol and function arrays of a module: allocated once per module load, sized by the loaded
// image, each array carrying its element count in the word before it.
#ifndef KIV_RT_MODULE_TABLES_H
#define KIV_RT_MODULE_TABLES_H

#include <stdint.h>

enum SymbolKind : uint32_t {
    SYMBOL_INPUT = 0,
    SYMBOL_OUTPUT = 1,
    SYMBOL_GLOBALBUFFER = 2,
    SYMBOL_CONSTBUFFER = 3,
    SYMBOL_SCRATCHBUFFER = 4,
    SYMBOL_PERSISTENTBUFFER = 5,
};

struct ModuleSymbol {
    char name[32];
    uint32_t kind;        // SymbolKind
    uint32_t ordinal;     // position within the symbols of its kind
    uint32_t value;       // the number the program uses
    uint32_t nameHandle;  // handle in the context's name table
    void* boundMemory;    // memory bound to the symbol; null = none
};
static_assert(sizeof(ModuleSymbol) == 52, "module symbols are 52 bytes");

struct ModuleFunction {
    void* program;  // program binding
    char name[32];
    uint32_t funcHandle;
    uint32_t symbolCount;
    ModuleSymbol** symbols;
    uint32_t outputMask;
    void* literalStore;
    uint32_t literalCount;
    uint32_t kind;  // ProgramKind of the image's first encoding
};
static_assert(sizeof(ModuleFunction) == 64, "module functions are 64 bytes");

// The array-holding front of a module record.
struct ModuleTables {
    uint32_t symbolCount;
    ModuleSymbol* symbols;
    uint32_t functionCount;
    ModuleFunction* functions;
};

// n empty records. A request past the 32-bit size range or a failed allocation leaves a null
// array and a count of 0, so that nothing walks records that are not there.
void rtModuleAllocSymbols(uint32_t n, ModuleTables* module);
void rtModuleAllocFunctions(uint32_t n, ModuleTables* module);
// Element count kept before an array made above (0 for null).
uint32_t rtModuleArrayCount(const void* array);
// Frees both arrays and clears the counts.
void rtModuleFreeTables(ModuleTables* module);

#endif
