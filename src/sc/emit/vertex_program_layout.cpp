/*
 * Lays out a vertex program in one linear code buffer, with a small state machine placing filler
 * words around loops and static ifs. Flow-control calls run PadHazard and derive a record's start,
 * else and end from index_, so those offsets depend on the order of the two steps. Encoders fill
 * the words from BeginInstruction and raise totals, which region ends adjust before WriteTotals
 * copies them out.
 */
#include "sc/emit/vertex_program_layout.h"

#include <cstring>

namespace {

constexpr uint32_t kWordsPerInstruction = 4;
constexpr uint32_t kStates = 5;
constexpr uint32_t kEvents = 5;
constexpr int32_t kToState2 = -1;

// Next state and fill count by event x 5 + state; a next state of -1 moves to state 2 and fills
// nothing. A negative count steps back over the last filler word.
// clang-format off
constexpr int32_t kNextState[kEvents * kStates] = {
    -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1,
     1,  2,  2,  2,  2,
    -1, -1,  3,  3,  3,
     4,  4,  4,  4,  4,
};
// In straight code states 0, 1 and 2 mean none, one, and two or more live instructions; state 3
// follows a region end and 4 a flow start. A flow start adds 3, 2 or 1 fillers there, so an empty
// program reaches index 3. The -1 entries let a live instruction replace the filler just written.
constexpr int32_t kFillCount[kEvents * kStates] = {
     0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,
     0,  0,  0, -1, -1,
     0,  0,  1,  1,  1,
     3,  2,  1,  1,  1,
};
// clang-format on

}  // namespace

void VertexProgramLayout::Reset(uint32_t* code, uint32_t codeCapacity, VertexFlowRecord* records,
                                uint32_t recordCapacity) {
    code_ = code;
    codeCapacity_ = codeCapacity;
    records_ = records;
    recordCapacity_ = recordCapacity;
    index_ = state_ = recordCount_ = 0;
    totals = VertexEncoderTotals{};
}

bool VertexProgramLayout::PadHazard(uint32_t event) {
    if (event >= kEvents) return true;
    const uint32_t at = event * kStates + state_;
    if (kNextState[at] == kToState2) {
        state_ = 2;
        return true;
    }
    state_ = static_cast<uint32_t>(kNextState[at]);
    const int32_t c = kFillCount[at];
    if (c < 0) {
        const uint32_t back = static_cast<uint32_t>(-c);
        index_ = index_ >= back ? index_ - back : 0;
        return true;
    }
    for (int32_t i = 0; i < c; ++i) {
        // A whole filler word is cleared: the no-operation opcode is 0, and nothing of what the
        // buffer held before may reach the unit.
        if (!BeginInstruction()) return false;
        ++index_;
    }
    return true;
}

uint32_t* VertexProgramLayout::BeginInstruction() {
    if (index_ >= codeCapacity_) return nullptr;
    uint32_t* w = code_ + index_ * kWordsPerInstruction;
    std::memset(w, 0, kWordsPerInstruction * sizeof(uint32_t));
    return w;
}

VertexFlowRecord* VertexProgramLayout::NewRecord(uint32_t kind) {
    if (recordCount_ >= recordCapacity_) return nullptr;
    VertexFlowRecord* r = &records_[recordCount_++];
    *r = VertexFlowRecord{};
    r->w[VFR_KIND] = kind;
    // Stepping back two skips the filler: with five instructions written, the fill makes index_ 6
    // and START 4, the last instruction before the region. A live instruction encoded next goes to
    // 5, over that filler.
    r->w[VFR_START] = index_ - 2;
    return r;
}

VertexFlowRecord* VertexProgramLayout::EmitLoopStart(uint32_t counterRegister, uint32_t repeat) {
    if (!PadHazard(VFE_FLOW_START)) return nullptr;
    VertexFlowRecord* r = NewRecord(kVertexFlowLoop);
    if (!r) return nullptr;
    r->w[VFR_REGISTER] = counterRegister;
    r->w[VFR_REPEAT] = repeat;
    return r;
}

// No upper bound is tested because this runs as the region closes, before later code is encoded.
// The instruction at START precedes the region, hence the strict comparison.
void VertexProgramLayout::PullInside(int32_t* last, uint32_t start, uint32_t to) const {
    // Unsigned: an index before the program's first record never lies inside.
    if (*last >= 0 && static_cast<uint32_t>(*last) > start) *last = static_cast<int32_t>(to);
}

void VertexProgramLayout::EmitLoopEnd(VertexFlowRecord* loop) {
    PadHazard(VFE_REGION_END);
    if (!loop) return;
    loop->w[VFR_END] = index_ - 2;
    PullInside(&totals.lastSlot0Write, loop->w[VFR_START], index_ - 1);
    PullInside(&totals.lastInputRead, loop->w[VFR_START], index_ - 1);
}

VertexFlowRecord* VertexProgramLayout::EmitIfJump(uint32_t invert, uint32_t conditionRegister) {
    if (!PadHazard(VFE_FLOW_START)) return nullptr;
    VertexFlowRecord* r = NewRecord(kVertexFlowIf);
    if (!r) return nullptr;
    r->w[VFR_INVERT] = invert;
    r->w[VFR_REGISTER] = conditionRegister;
    return r;
}

void VertexProgramLayout::MarkElse(VertexFlowRecord* ifRecord) {
    PadHazard(VFE_FLOW_START);
    if (ifRecord) ifRecord->w[VFR_ELSE] = index_ - 2;
}

void VertexProgramLayout::CloseIf(VertexFlowRecord* ifRecord) {
    if (ifRecord) {
        // END is taken before the closing filler, unlike a loop's. With START 4 and a body at 5
        // and 6, END is 7 and a missing else gives ELSE 4. Zero can mark that case because even in
        // an empty program the jump's fillers bring index_ to 3.
        ifRecord->w[VFR_END] = index_;
        if (ifRecord->w[VFR_ELSE] == 0) ifRecord->w[VFR_ELSE] = ifRecord->w[VFR_START];
        PullInside(&totals.lastSlot0Write, ifRecord->w[VFR_START], index_);
        PullInside(&totals.lastInputRead, ifRecord->w[VFR_START], index_);
    }
    PadHazard(VFE_REGION_END);
}

void VertexProgramLayout::WriteFlowTable(uint32_t* table) const {
    const uint32_t n = recordCount_ < kVertexFlowTableRecords ? recordCount_ : kVertexFlowTableRecords;
    table[0] = n;
    std::memcpy(table + 1, records_, n * sizeof(VertexFlowRecord));
}

void VertexProgramLayout::WriteTotals(uint32_t* block) const {
    // Makes a count from a largest number: -1 gives 0, constant 255 gives 256. The lambda below
    // clamps instead, so no access and instruction 0 both give 0.
    const auto plusOne = [](int32_t v) { return static_cast<uint32_t>(v + 1); };
    const auto index = [](int32_t v) { return v < 0 ? 0u : static_cast<uint32_t>(v); };
    block[3] = totals.usesRelative ? 1 : 0;
    block[4] = index_;
    block[5] = plusOne(totals.largestR);
    block[6] = plusOne(totals.largestRt);
    block[7] = index(totals.lastSlot0Write);
    block[8] = index(totals.lastInputRead);
    block[9] = plusOne(totals.largestConst);
}
