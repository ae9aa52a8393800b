/*
 * Delivers a finished program to the client's shader record. The FillProgramInfo methods describe
 * the code as parts, scCopyProgramToClient joins those parts in one client block, and
 * scPackSplitIoRecords writes the target's input and output records into the record's stage words.
 * For the vertex unit the stage words are source as well as destination: fetch kinds and numbers
 * are read from them first, and the packed records overwrite them last.
 */
#include "sc/target/split_program_info.h"

#include <cstring>

#include "sc/compiler.h"
#include "sc/emit/pixel_output_block.h"
#include "sc/target/target.h"
#include "sc/target/unit_targets.h"

ScSplitStage* scSplitStageWords(ShaderRecord* record) {
    // A caller that gets null here can still deliver the code; it just leaves out the stage words.
    if (!record || record->size < SC_STAGE_OFFSET + sizeof(ScSplitStage)) return nullptr;
    return scStageWords<ScSplitStage>(record);
}

namespace {

ScSplitIoEntry Pack(const TargetIoRecord& r) {
    ScSplitIoEntry e{};
    // Bits 0 to 7 hold kind, 8 to 15 value, 16 to 23 value2, 24 to 27 mask, and bit 31 valid. Kind
    // 2, value 5, value2 1, mask 15 and valid 1 give 0x8F010502. Wider numbers keep their low
    // byte, so -1 is stored as 255.
    e.word = (static_cast<uint32_t>(r.kind) & 0xFFu) | (static_cast<uint32_t>(r.value) & 0xFFu) << 8 |
             (static_cast<uint32_t>(r.value2) & 0xFFu) << 16 | (r.mask & 0xFu) << 24 | (r.valid ? 1u : 0u) << 31;
    std::memcpy(e.semantic, r.semantic, sizeof e.semantic);
    std::memcpy(e.selects, r.selects, sizeof e.selects);
    return e;
}

}  // namespace

void scPackSplitIoRecords(const Target& target, ScSplitStage* stage) {
    static_assert(SC_SPLIT_INPUT_ENTRIES == TARGET_INPUT_RECORDS && SC_SPLIT_OUTPUT_ENTRIES == TARGET_OUTPUT_RECORDS,
                  "the client's entries mirror the target's records");
    stage->inputCount = target.inputCount;
    for (uint32_t i = 0; i < SC_SPLIT_INPUT_ENTRIES; ++i) stage->inputs[i] = Pack(target.inputs[i]);
    stage->outputCount = target.outputCount;
    for (uint32_t i = 0; i < SC_SPLIT_OUTPUT_ENTRIES; ++i) stage->outputs[i] = Pack(target.outputs[i]);
}

void scCopyProgramToClient(ShaderRecord* record, const ScCodePart* parts, int32_t count, Compiler* compiler) {
    uint32_t total = 0;
    for (int32_t i = 0; i < count; ++i) total += parts[i].bytes;
    // One request covers the sum of all parts, which then follow one another in the given order
    // without padding.
    auto* block = static_cast<uint8_t*>(Target::CallClientHook(total, compiler->ShaderIndex(), true, compiler));
    for (int32_t i = 0; i < count; ++i) {
        std::memcpy(block, parts[i].data, parts[i].bytes);
        block += parts[i].bytes;
    }
    record->codeSize = total;
}

namespace {

// Zero-extends the word, so it can name only addresses that fit in 32 bits.
const void* Address(uint32_t word) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(word)); }

}  // namespace

void VertexTargetGen1::FillProgramInfo(void* recordWords, void* outputBlock, Compiler* compiler) {
    auto* record = static_cast<ShaderRecord*>(recordWords);
    const auto* block = static_cast<const uint32_t*>(outputBlock);
    if (!record || !block) return;
    // Word 0 is the program length the unit loads (its instruction limit), words 1 and 2 the code
    // and the flow table; all of it lives in the shader arena, which the compile resets next.
    constexpr uint32_t kInstructionBytes = 16;
    const ScCodePart parts[2] = {{Address(block[1]), block[0] * kInstructionBytes},
                                 {Address(block[2]), SC_SPLIT_VERTEX_FLOW_TABLE_BYTES}};
    scCopyProgramToClient(record, parts, 2, compiler);
    ScSplitStage* stage = scSplitStageWords(record);
    if (!stage) return;
    std::memcpy(stage->programWords, block + 3, sizeof stage->programWords);
    // The client's input table (the record's input entries as it passed them in) says where each
    // input register is fetched from: its kind and number replace the fetch record's own before
    // the packed records overwrite the table.
    for (uint32_t k = 0; k < inputCount && k < TARGET_INPUT_RECORDS; ++k) {
        TargetIoRecord& r = inputs[k];
        // value2 picks the client's entry: with value2 3 and entry 3 holding 0x00030712, the
        // record takes kind 0x12 and value 7. A number outside the table leaves the record
        // unchanged.
        if (r.value2 < 0 || r.value2 >= static_cast<int32_t>(SC_SPLIT_INPUT_ENTRIES)) continue;
        const uint32_t word = stage->inputs[r.value2].word;
        r.kind = static_cast<int32_t>(word & 0xFFu);
        r.value = static_cast<int32_t>(word >> 8 & 0xFFu);
    }
    scPackSplitIoRecords(*this, stage);
}

bool VertexTargetGen1::KeepsInputSlot(int32_t i, Compiler* compiler) const {
    // Compares the value2 byte of entry i with i itself. The answer describes the client's own
    // table only until FillProgramInfo packs the records over it.
    const ScSplitStage* stage = scSplitStageWords(compiler->ResultRecord(compiler->ShaderIndex()));
    if (!stage || i < 0 || i >= static_cast<int32_t>(SC_SPLIT_INPUT_ENTRIES)) return false;
    return (stage->inputs[i].word >> 16 & 0xFFu) == static_cast<uint32_t>(i);
}

void PixelTargetGen1::FillProgramInfo(void* recordWords, void* outputBlock, Compiler* compiler) {
    auto* record = static_cast<ShaderRecord*>(recordWords);
    if (!record || !outputBlock) return;
    // The output block is the code itself here, with a fixed size and no leading length or address
    // words.
    const ScCodePart part{outputBlock, kPixelBlockBytes};
    scCopyProgramToClient(record, &part, 1, compiler);
    if (ScSplitStage* stage = scSplitStageWords(record)) scPackSplitIoRecords(*this, stage);
}
