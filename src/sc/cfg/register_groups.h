// Register groups: temporaries that a merged write reads from consecutive registers.
#pragma once

#include <cstdint>

class Compiler;
class IRInst;

// Allocation numbers of the group's temporaries (temporary number plus the registers already
// taken when the group was made), consecutive.
struct RegisterGroup {
    static constexpr int32_t MAX_MEMBERS = 16;
    int32_t numbers[MAX_MEMBERS];
    int32_t count;
};

// One row a merged export writes: the usage code of its first channel and its offset.
struct ExportRow {
    uint32_t usage;
    uint32_t offset;
};

// Export and store payload words the merges read and write.
constexpr int32_t PW_MEM_OFFSET = 5;   // offset of a store or export; rows - 1 of a multi-row store
constexpr int32_t PW_EXTRA_ROWS = 6;   // rows of an export beyond its first
constexpr int32_t PW_EXPORT_ROWS = 7;  // the export's row list

// Appends a row to inst's row list (made in the per-shader arena on the first row).
void scAddExportRow(IRInst* inst, const ExportRow& row, Compiler* compiler);
// Row i of inst's list; null past its end.
const ExportRow* scExportRowAt(const IRInst* inst, int32_t i);

bool scWriteMasksDisjoint(uint32_t a, uint32_t b);
// Every byte of b that is not 1 (written) copied into a.
uint32_t scMaskMergeInto(uint32_t a, uint32_t b);
bool scIsExportRing(const IRInst* inst);
bool scStoreAddressIsLiteral(const IRInst* s);
// *base null: the address's base becomes *base; otherwise the address must be *base plus a literal.
bool scStoreAddressIsBasePlusLiteral(const IRInst* s, IRInst** base);
// The store's literal offset; -1 when its address has no literal form.
int32_t scStoreOffset(const IRInst* s);
