// The older vertex unit's program layout: the linear array of 128-bit instructions with the filler
// words that flow-control points need, the table of flow-control records (loops and static ifs),
// the running totals of the encoders, and the 40-byte output block the runtime reads.
//
// The vertex assemblers own one layout per shader. It holds no memory of its own: the code buffer
// and the record array are handed to Reset and must outlive it.
#pragma once

#include <cstdint>

// One flow-control record, seven words copied unchanged into the flow table.
struct VertexFlowRecord {
    uint32_t w[7];
};

enum VertexFlowWord : uint32_t {
    VFR_INVERT = 0,     // if: the jump's invert flag
    VFR_REPEAT = 1,     // loop: repeat flag
    VFR_KIND = 2,
    VFR_REGISTER = 3,   // if: condition register; loop: counter register
    VFR_START = 4,
    VFR_ELSE = 5,       // if only
    VFR_END = 6,
};

inline constexpr uint32_t kVertexFlowIf = 53;
inline constexpr uint32_t kVertexFlowLoop = 62;
// More records than this fail the program, whatever its length.
inline constexpr uint32_t kVertexFlowRecordLimit = 16;
// The flow table: a count word and room for 32 records (900 bytes).
inline constexpr uint32_t kVertexFlowTableRecords = 32;
inline constexpr uint32_t kVertexFlowTableWords = 1 + kVertexFlowTableRecords * 7;
inline constexpr uint32_t kVertexOutputBlockWords = 10;

// Fill events.
enum VertexFillEvent : uint32_t {
    VFE_INSTRUCTION = 2,  // a live instruction is encoded
    VFE_REGION_END = 3,   // end of a loop or an if region
    VFE_FLOW_START = 4,   // loop start, if jump, else
};

// What the encoders record while they write words; -1: none yet.
struct VertexEncoderTotals {
    bool usesRelative = false;
    int32_t lastInputRead = -1;    // instruction index of the last read of a vertex input
    int32_t lastSlot0Write = -1;   // instruction index of the last write of output slot 0
    int32_t largestConst = -1;     // 255 once a constant is read relative to an index
    int32_t largestR = -1;
    int32_t largestRt = -1;        // counted after the temporaries
};

class VertexProgramLayout {
public:
    // Starts an empty program in `code` (room for codeCapacity instructions of four words) with
    // `records` for recordCapacity flow records.
    void Reset(uint32_t* code, uint32_t codeCapacity, VertexFlowRecord* records, uint32_t recordCapacity);

    // Drives the fill state machine: writes filler words (all zero) or steps back over the last.
    // False when the fillers do not fit the code buffer.
    bool PadHazard(uint32_t event);

    // The four words at the instruction index, cleared; null when the buffer is full.
    uint32_t* BeginInstruction();
    void EndInstruction() { ++index_; }

    // Flow records; null when the record array is full. The caller keeps them on its stacks.
    VertexFlowRecord* EmitLoopStart(uint32_t counterRegister, uint32_t repeat);
    void EmitLoopEnd(VertexFlowRecord* loop);
    VertexFlowRecord* EmitIfJump(uint32_t invert, uint32_t conditionRegister);
    void MarkElse(VertexFlowRecord* ifRecord);
    void CloseIf(VertexFlowRecord* ifRecord);

    // The program exceeds the unit: more instructions than the limit or more than 16 records.
    bool ExceedsLimits(uint32_t instructionLimit) const {
        return index_ > instructionLimit || recordCount_ > kVertexFlowRecordLimit;
    }

    // The flow table: the record count, then the records in creation order (at most 32).
    void WriteFlowTable(uint32_t* table) const;
    // Output words 3 to 9 from the totals (words 0 to 2 are the assembler's).
    void WriteTotals(uint32_t* block) const;

    uint32_t Index() const { return index_; }
    uint32_t State() const { return state_; }
    uint32_t RecordCount() const { return recordCount_; }
    const VertexFlowRecord* Records() const { return records_; }
    VertexEncoderTotals totals;

private:
    VertexFlowRecord* NewRecord(uint32_t kind);
    // Moves an index that fell inside a closed region to `to`.
    void PullInside(int32_t* last, uint32_t start, uint32_t to) const;

    uint32_t* code_ = nullptr;
    uint32_t codeCapacity_ = 0;
    VertexFlowRecord* records_ = nullptr;
    uint32_t recordCapacity_ = 0;
    uint32_t index_ = 0;
    uint32_t state_ = 0;
    uint32_t recordCount_ = 0;
};
