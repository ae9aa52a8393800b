// Records of the exports of a shader and of each exported channel, their renumbering and packing
// into fewer output registers, and the sort and slot helpers of the target's output assignment.
#pragma once

#include <cstdint>

class CFG;
class GrowArray;
class IRInst;

struct ExportRecord {
    IRInst* exportInst;
    int32_t channelValues[4];  // value number of each written channel; 0 = none
    int32_t writtenCount;
    int32_t kindClass;         // 3 INFOG, 1 INTEX, 2 INC0, 0 any other
    uint32_t fixedChannels[4];
    uint32_t reserved;
};
static_assert(sizeof(ExportRecord) == 48, "export record is twelve words");

struct ExportChannelRecord {
    int32_t value;
    uint32_t usage;
    uint32_t inputIndex;
    int32_t reg;
    int32_t channel;
    int32_t currentReg;
    int32_t currentChannel;
    int32_t kindClass;
    uint32_t reserved;
};
static_assert(sizeof(ExportChannelRecord) == 36, "channel record is nine words");

// Output registers the packing bins cover; exports beyond them are left as they are.
constexpr int32_t SC_PACK_REGISTERS = 12;

// Sorts of ExportRecord lists by the export's destination number, ascending and descending.
void scSortExportsByIndex(GrowArray* list);
void scSortExportsByIndexDesc(GrowArray* list);
// Ascending by scExportOrderKey of (destination kind, number).
void scSortExportsByKey(GrowArray* list);
int32_t scExportOrderKey(int32_t kind, int32_t index);
int32_t scInterleavedIndex(int32_t kind, int32_t index);
bool scExportsUseUpperSlots(const GrowArray* list);
// The list's destination numbers rise by one from the first.
bool scExportsConsecutive(const GrowArray* list);

// Output slots the slot table of scAssignExportSlots holds.
constexpr int32_t SC_EXPORT_SLOT_TABLE = 48;
constexpr int32_t SC_ERROR_TOO_MANY_OUTPUTS = 20;

// Gives each export of the list an output slot from *slot on (exports of one register share a
// slot; *slot rises past the slots taken), then remaps the channel records of class key to the
// slots. More than 48 slots end the compile with internal error 20.
void scAssignExportSlots(CFG* cfg, int32_t key, GrowArray* list, int32_t* slot);
// Channel records of class key whose register is table[first..end) take that position.
void scRemapChannelRegisters(int32_t key, const int32_t* table, int32_t first, int32_t end, GrowArray* channels);
// Each export takes the slot of its index past the indexed output range; then the channel records
// of class key are remapped to the slots.
void scPlaceIndexedOutputs(CFG* cfg, int32_t key, GrowArray* list);
// Four slots from *slot on (*slot rises by 4) hold INC0 0, INC1 0, INC0 1, INC1 1 (other kinds
// index 0 to 3 at base + index); higher indices take the next slots; then the INC channel records
// are remapped.
void scPlaceOutputs(CFG* cfg, GrowArray* list, int32_t* slot);
