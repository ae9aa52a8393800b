// UnifiedProgramWords: what the unified emitter leaves in its target for the program-information
// fill (section ends, control-flow sizes, stack size, launch figures and the flags the code sets).
#pragma once

#include <cstdint>

// An export record: an output the shader places in the ring (or exports), by the semantic byte it
// is known under.
struct UnifiedExportRecord {
    uint32_t kind = 0;
    uint32_t value = 0;
    uint32_t ringSlot = 0;
    uint32_t mask = 0;
    uint32_t semantic = 0;
    uint8_t selects[4] = {8, 8, 8, 8};  // source channel of each channel; 8: not written
    bool parameter = false;  // a parameter export's record: semantic is the parameter index
};

constexpr uint32_t UNIFIED_EXPORT_RECORDS = 48;

// Words the assembler leaves for the target's program-information fill, per program (main 0,
// geometry copy 1) where it says so.
struct UnifiedProgramWords {
    UnifiedExportRecord exportRecords[UNIFIED_EXPORT_RECORDS];
    uint32_t exportRecordCount = 0;
    // Appends a record; false when the list is full.
    bool AddExportRecord(const UnifiedExportRecord& r) {
        if (exportRecordCount == UNIFIED_EXPORT_RECORDS) return false;
        exportRecords[exportRecordCount++] = r;
        return true;
    }
    // Bytes of one ring item in rows: the highest record semantic + 1.
    uint32_t RingItemSize() const {
        uint32_t n = 0;
        for (uint32_t i = 0; i < exportRecordCount; ++i) n = exportRecords[i].semantic + 1 > n ? exportRecords[i].semantic + 1 : n;
        return n;
    }
    uint32_t cfEnd[2] = {};     // section ends in bytes
    uint32_t aluEnd[2] = {};
    uint32_t fetchEnd[2] = {};
    uint32_t cfBytes[2] = {};   // control-flow bytes
    uint32_t copyPresent = 0;
    uint32_t stackSize = 0;
    int32_t fogRegister = -1;
    uint32_t knUsed = 0;
    uint32_t paramExportCount = 0;
    uint32_t highestRingRegister = 0;  // geometry copy program: registers its ring fetches fill
    uint32_t wavefronts = 0;    // compute: the launch figure of one thread group
    uint32_t scratchTotal = 0;   // rows of every scratch array of the shader
    uint32_t scratchExtent = 0;  // end of the scratch rows the program writes
    uint32_t clipDistanceBits = 0;  // bit i: clip distance i written (4-7: the second vector)
    uint32_t cullDistanceBits = 0;
    uint32_t secondPositionUsed = 0;
    // Pixel inputs: where the interpolated system values arrive.
    uint32_t positionPresent = 0;
    int32_t positionRegister = -1;
    uint32_t positionZUnused = 0;
    uint32_t facePresent = 0;
    int32_t faceRegister = -1;
    uint32_t usage9Present = 0, usage17Present = 0, usage18Present = 0;
    int32_t usage9Register = -1, usage17Register = -1, usage18Register = -1;
    int32_t usage9Channel = -1, usage17Channel = -1;
    int32_t highestInputRegister = -1;
    uint32_t* immediateConstants = nullptr;  // the client's copy of the immediate constant buffer
    uint32_t immediateConstantWords = 0;  // the second position vector is in use (set by the target)
};

