/*
 * Builds the output block record by record: the stream keeps the current index, the instruction
 * counts and the texture phase, while the free functions fill in the fields of one record. Reset
 * comes first, then the inputs, then the instructions, and Finish last, because the header depends
 * on the final counts. For an instruction, OnTexture or OnAlu updates the phase before the record
 * is completed, and TextureDone or AluDone then moves on to the next one. A program without inputs
 * gets an empty input record when its first record is completed, which shifts that record up by
 * one.
 */
#include "sc/emit/pixel_records.h"

#include <cstring>
#include <initializer_list>

#include "sc/emit/pixel_gen1_codes.h"
#include "sc/emit/pixel_gen2_codes.h"
#include "sc/ir/ir_opcodes.h"

namespace {

constexpr uint32_t kPhaseNone = 0;
constexpr uint32_t kPhaseTexture = 1;
constexpr uint32_t kPhaseAlu = 2;

}  // namespace

void PixelRecordStream::Reset(uint8_t* block, uint32_t instructionLimit, uint32_t generation) {
    *this = PixelRecordStream{};
    // The stream only keeps the pointer, so the block must outlive it and hold kPixelBlockBytes
    // bytes.
    block_ = block;
    limit_ = instructionLimit;
    generation_ = generation;
    // Later code relies on this clear: fields it leaves alone, such as marks, masks and the colour
    // output count, must read as 0.
    std::memset(block, 0, kPixelBlockBytes);
    uint8_t* header = scPixelRecord(block, 0);
    scPixelSet(header, PixelField::Kind, PRK_HEADER);
    scPixelSet(header, PixelField::HdrLimitPlusOne, instructionLimit + 1);
}

void PixelRecordStream::InputRecord(uint32_t index) {
    scPixelSet(scPixelRecord(block_, index), PixelField::Kind, PRK_INPUT);
    // Colours and coordinates advance separate counters and may share a record, so the longer run
    // decides: counters at 3 and 2 make record 2 the last input and record 3 the current one.
    const uint32_t next = nextColour_ > nextTexcoord_ ? nextColour_ : nextTexcoord_;
    lastInput_ = next - 1;
    // This moves the write position, so inputs have to be added before any instruction record; a
    // later one would send the stream back over finished records.
    current_ = next;
}

void PixelRecordStream::AddColourInput(uint32_t index, uint32_t mode, uint32_t reg, uint32_t unwritten) {
    uint8_t* r = scPixelRecord(block_, nextColour_);
    scPixelSet(r, PixelField::InColourIndex, index);
    scPixelSet(r, PixelField::InColourMode, mode);
    scPixelSet(r, PixelField::InColourDst, reg);
    scPixelSet(r, PixelField::InColourUnwritten, unwritten);
    // The increment takes effect before InputRecord runs, so the counter it compares is already
    // past this record.
    InputRecord(nextColour_++);
}

void PixelRecordStream::AddTexcoordInput(uint32_t number, uint32_t mode, uint32_t reg, uint32_t flag,
                                         uint32_t unwritten) {
    uint8_t* r = scPixelRecord(block_, nextTexcoord_);
    scPixelSet(r, PixelField::InTexNumber, number);
    scPixelSet(r, PixelField::InTexMode, mode);
    scPixelSet(r, PixelField::InTexDst, reg);
    scPixelSet(r, PixelField::InTexFlag, flag);
    scPixelSet(r, PixelField::InTexUnwritten, unwritten);
    InputRecord(nextTexcoord_++);
}

void PixelRecordStream::StartAluRecord() {
    uint8_t* r = Current();
    scPixelSet(r, PixelField::Kind, PRK_ALU);
    // No source is 0x8000 rather than 0, so the cleared block is not enough and these must be
    // written; scPixelSetSources later replaces only the slots in use.
    for (PixelField f : {PixelField::AluColourSrc0, PixelField::AluColourSrc1, PixelField::AluColourSrc2,
                         PixelField::AluAlphaSrc0, PixelField::AluAlphaSrc1, PixelField::AluAlphaSrc2})
        scPixelSet(r, f, kPixelNoSource);
    if (generation_ == 2) {
        // Arguments read slot 0 through code 4 (0.0) in every channel.
        for (PixelField f : {PixelField::AluColourSwzA, PixelField::AluColourSwzB, PixelField::AluColourSwzC})
            scPixelSet(r, f, kPixel2Zero | kPixel2Zero << 3 | kPixel2Zero << 6);
        for (PixelField f : {PixelField::AluAlphaSwzA, PixelField::AluAlphaSwzB, PixelField::AluAlphaSwzC})
            scPixelSet(r, f, kPixel2Zero);
    } else {
        // The first generation has fixed selects instead of swizzles, and its codes for 0.0 differ
        // between colour (20) and alpha (16).
        for (PixelField f : {PixelField::AluColourArgA, PixelField::AluColourArgB, PixelField::AluColourArgC})
            scPixelSet(r, f, kPixelColourZero);
        for (PixelField f : {PixelField::AluAlphaArgA, PixelField::AluAlphaArgB, PixelField::AluAlphaArgC})
            scPixelSet(r, f, kPixelAlphaZero);
    }
    // Opcode 0 is the first generation's multiply-add, so a half that nobody fills computes 0.0 x
    // 0.0 + 0.0.
    scPixelSet(r, PixelField::AluColourOpcode, 0);
    scPixelSet(r, PixelField::AluAlphaOpcode, 0);
}

void PixelRecordStream::NextRecord() {
    // Index 0 is the header, so a last input of 0 means that there is none yet. The finished
    // record moves from 1 to 2, and the increment below leaves the stream at 3. Pointers taken
    // from Current() before this call then point at the input record.
    if (lastInput_ == 0) {
        // The packer expects an input record first, even when the program reads no input.
        std::memmove(scPixelRecord(block_, current_ + 1), scPixelRecord(block_, current_), kPixelRecordBytes);
        scPixelEmptyInputRecord(scPixelRecord(block_, 1));
        lastInput_ = 1;
        current_ = 2;
    }
    ++current_;
}

void PixelRecordStream::NewTexturePhase() {
    ++phases_;
    // Counts a phase that fetched something but saw no ALU instruction since the previous change:
    // two fetches followed by a forced new phase add one.
    if (aluCount_ == savedAlu_ && textureCount_ != savedTexture_) ++backToBack_;
    savedAlu_ = aluCount_;
    savedTexture_ = textureCount_;
}

void PixelRecordStream::MarkPhaseStart() {
    if (generation_ == 1) {
        // The second generation leaves the first record after the inputs unmarked and flags only
        // later phase starts.
        scPixelSet(Current(), PixelField::TexPhaseStart, 1);
    } else if (current_ > lastInput_ + 1) {
        scPixelSet(Current(), PixelField::TexPhaseStart2, 1);
    }
}

void PixelRecordStream::EndTexturePhase() {
    // The end is marked afterwards on the last completed texture record, since only the next
    // instruction shows that the phase is over; index 0 means no texture record exists.
    if (generation_ != 2 || lastTexture_ == 0) return;
    uint8_t* r = scPixelRecord(block_, lastTexture_);
    scPixelSet(r, PixelField::TexPhaseEnd, 1);
    scPixelSet(r, PixelField::TexMark, 1);
}

void PixelRecordStream::OnTexture(bool forcesNewPhase) {
    if (phase_ == kPhaseNone) {
        phase_ = kPhaseTexture;
        MarkPhaseStart();
    } else if (phase_ == kPhaseAlu || forcesNewPhase) {
        // Coming from an ALU phase, OnAlu has already closed the texture phase, so only a forced
        // split closes it here.
        if (phase_ == kPhaseTexture) EndTexturePhase();
        phase_ = kPhaseTexture;
        MarkPhaseStart();
        // The second generation keeps no phase count.
        if (generation_ == 1) NewTexturePhase();
    }
}

void PixelRecordStream::TextureDone() {
    ++textureCount_;
    NextRecord();
    // Taken after NextRecord because that call may have moved the record: a first fetch without
    // inputs ends up at 2, with the stream at 3.
    lastTexture_ = current_ - 1;
}

void PixelRecordStream::OnAlu() {
    if (phase_ == kPhaseTexture) EndTexturePhase();
    phase_ = kPhaseAlu;
}

void PixelRecordStream::AluDone() {
    NextRecord();
    ++aluCount_;
}

void PixelRecordStream::Finish(uint32_t textureStages, uint32_t recordWord, uint32_t temporaries,
                               uint32_t highestConstant) {
    if (phase_ == kPhaseTexture) EndTexturePhase();
    scPixelSet(block_, PixelField::TrlTextureStages, textureStages);
    scPixelSet(block_, PixelField::TrlRecordWord, recordWord);
    // A program with no instruction still gets one empty ALU record. It bypasses AluDone, so the
    // ALU count stays 0.
    if (current_ <= lastInput_ + 1 && aluCount_ + textureCount_ == 0) {
        StartAluRecord();
        NextRecord();
    }
    PixelHeaderFacts h{};
    h.generation = generation_;
    h.instructionLimit = limit_;
    h.lastRecord = current_ - 1;
    h.lastInput = lastInput_;
    h.textureCount = textureCount_;
    h.aluCount = aluCount_;
    h.texturePhases = phases_;
    h.phasesAfterPhases = backToBack_;
    h.temporaries = temporaries;
    h.highestConstant = highestConstant;
    h.scatter = scatter_;
    // Written last, when the counts are final and the flow records can be scanned.
    scPixelWriteHeader(block_, h);
}

void scPixelTextureRecord(uint8_t* record, int32_t irOpcode, int32_t hwOpcode, uint32_t dst, uint32_t coord,
                          uint32_t stage, uint32_t dimension) {
    const bool kill = irOpcode == OP_FETCHTEXTUREMAPKILL;
    scPixelSet(record, PixelField::Kind, PRK_TEXTURE);
    scPixelSet(record, PixelField::TexDst, kill ? 0 : dst);
    scPixelSet(record, PixelField::TexCoord, coord);
    scPixelSet(record, PixelField::TexStage, kill ? 0 : stage);
    // A negative opcode means the row has none, and the field keeps its previous value.
    if (hwOpcode >= 0) scPixelSet(record, PixelField::TexOpcode, static_cast<uint32_t>(hwOpcode));
    // Set bits are the channels beyond the coordinate's dimension: 1 gives y, z, w (14), 2 gives
    // z, w (12), 3 gives w (8).
    uint32_t mask = dimension == 1 ? 14 : dimension == 2 ? 12 : dimension == 3 ? 8 : 0;
    // Projective and biased fetches also read w, so its bit is cleared: a 2D one goes from 12 to
    // 4.
    if (irOpcode == OP_FETCHTEXTUREMAPPROJ || irOpcode == OP_FETCHTEXTUREMAPBIAS) mask &= 7;
    scPixelSet(record, PixelField::TexCoordMask, kill ? 0 : mask);
}

namespace {

constexpr int32_t kKindDepth = 8;
constexpr int32_t kKindColour = 10;

uint32_t ColourChannels(uint32_t written) { return written & 0x7; }
uint32_t AlphaWritten(uint32_t written) { return (written >> 3) & 1; }

}  // namespace

// Bits 0-2 of written go to the colour half and bit 3 to the alpha half: 0xB stores mask 3 and
// alpha 1. A half that is not selected stays untouched.
void scPixelSetDestination(uint8_t* record, bool colour, bool alpha, uint32_t reg, uint32_t written) {
    if (colour) {
        scPixelSet(record, PixelField::AluColourDst, reg);
        scPixelSet(record, PixelField::AluColourMask, ColourChannels(written));
    }
    if (alpha) {
        scPixelSet(record, PixelField::AluAlphaDst, reg);
        scPixelSet(record, PixelField::AluAlphaWritten, AlphaWritten(written));
    }
}

void scPixelSetOutput(uint8_t* block, uint8_t* record, bool colour, bool alpha, int32_t kind, uint32_t number,
                      uint32_t written) {
    // The trailer keeps the highest output number plus one, so the order of writes does not
    // matter: output 2 raises it to 3 and a later output 0 leaves it there.
    if (kind == kKindColour && scPixelGet(block, PixelField::TrlColourOutputs) < number + 1)
        scPixelSet(block, PixelField::TrlColourOutputs, number + 1);
    // Depth leaves through the alpha half alone, flagged by its own field in place of the alpha
    // output bit.
    const bool depth = kind == kKindDepth;
    if (colour && !depth) {
        scPixelSet(record, PixelField::AluColourOutIndex, number);
        scPixelSet(record, PixelField::AluColourOutMask, ColourChannels(written));
    }
    if (alpha) {
        scPixelSet(record, PixelField::AluAlphaOutIndex, number);
        if (depth) scPixelSet(record, PixelField::AluDepth, 1);
        else scPixelSet(record, PixelField::AluAlphaOut, AlphaWritten(written));
    }
}

void scPixelSetSources(uint8_t* record, uint32_t colourMask, const int32_t colourValues[3], uint32_t alphaMask,
                       const int32_t alphaValues[3]) {
    const PixelField colour[3] = {PixelField::AluColourSrc0, PixelField::AluColourSrc1, PixelField::AluColourSrc2};
    const PixelField alpha[3] = {PixelField::AluAlphaSrc0, PixelField::AluAlphaSrc1, PixelField::AluAlphaSrc2};
    for (uint32_t slot = 0; slot < 3; ++slot) {
        // Slot s is governed by bit s + 1, so mask 6 selects slots 0 and 1 and bit 0 is ignored. A
        // negative value keeps the no-source mark from StartAluRecord.
        if ((colourMask >> (slot + 1) & 1) && colourValues[slot] >= 0)
            scPixelSet(record, colour[slot], static_cast<uint32_t>(colourValues[slot]));
        if ((alphaMask >> (slot + 1) & 1) && alphaValues[slot] >= 0)
            scPixelSet(record, alpha[slot], static_cast<uint32_t>(alphaValues[slot]));
    }
}

void scPixelSetHalf(uint8_t* record, bool alpha, const PixelHalf& half, uint32_t arguments, bool saturate,
                    int32_t outputShift) {
    const PixelField args[2][3] = {{PixelField::AluColourArgA, PixelField::AluColourArgB, PixelField::AluColourArgC},
                                   {PixelField::AluAlphaArgA, PixelField::AluAlphaArgB, PixelField::AluAlphaArgC}};
    const PixelField mods[2][3] = {{PixelField::AluColourModA, PixelField::AluColourModB, PixelField::AluColourModC},
                                   {PixelField::AluAlphaModA, PixelField::AluAlphaModB, PixelField::AluAlphaModC}};
    // Arguments past the count keep their 0.0 defaults. A first-generation MOV rewritten as a x
    // 1.0 + 0.0 must therefore pass 3, or B would stay 0.0 and the result with it.
    for (uint32_t a = 0; a < 3 && a < arguments; ++a) {
        scPixelSet(record, args[alpha][a], half.select[a]);
        scPixelSet(record, mods[alpha][a], half.modifier[a]);
    }
    scPixelSet(record, alpha ? PixelField::AluAlphaOpcode : PixelField::AluColourOpcode, half.opcode);
    scPixelSet(record, alpha ? PixelField::AluAlphaSat : PixelField::AluColourSat, saturate ? 1 : 0);
    scPixelSet(record, alpha ? PixelField::AluAlphaShift : PixelField::AluColourShift, scPixelOutputShift(outputShift));
}
