// The record stream of the older pixel unit's first-generation assembler: where the next record of
// the output block goes, the input records, the texture-phase bookkeeping and the end of the
// program (the empty ALU record a program without instructions gets, the trailer and the header).
// The block is the caller's (kPixelBlockBytes) and must outlive the stream.
#pragma once

#include <cstdint>

#include "sc/emit/pixel_gen1_codes.h"
#include "sc/emit/pixel_output_block.h"

class PixelRecordStream {
public:
    // Clears the block and starts the program of the unit's generation (1 or 2): header words 0 and
    // 1, no record yet.
    void Reset(uint8_t* block, uint32_t instructionLimit, uint32_t generation = 1);

    // Input records: the j-th colour input and the j-th texture-coordinate input share record j.
    // unwritten: the channels the input leaves unwritten (bit c for channel c).
    void AddColourInput(uint32_t index, uint32_t mode, uint32_t reg, uint32_t unwritten);
    void AddTexcoordInput(uint32_t number, uint32_t mode, uint32_t reg, uint32_t flag, uint32_t unwritten);

    // The record the current instruction fills.
    uint8_t* Current() { return scPixelRecord(block_, current_); }
    uint32_t CurrentIndex() const { return current_; }
    // A fresh ALU record: kind 3, every source slot empty, every argument 0.0 (the second
    // generation: argument sources 0 read through swizzle codes 4), opcodes 0.
    void StartAluRecord();
    // Closes the current record. The first instruction record of a program without inputs moves up
    // one place behind an input record that has every channel unwritten.
    void NextRecord();
    // Makes record index the current one again (it is rewritten in place); index <= the current.
    void BackTo(uint32_t index) { current_ = index; }

    // Texture-phase bookkeeping as texture and ALU instructions alternate: before a texture member
    // is visited (forcesNewPhase: it carries flag 0x400), and after it (the record closes).
    void OnTexture(bool forcesNewPhase);
    void TextureDone();
    // Before a group's first ALU member, and after the group (its record closes).
    void OnAlu();
    void AluDone();
    uint32_t Phase() const { return phase_; }
    // The record of the last texture instruction (0: none yet).
    uint32_t LastTexture() const { return lastTexture_; }

    // Trailer words and header of the finished program; an empty ALU record first when no
    // instruction record follows the inputs. textureStages: the highest stage or coordinate + 1.
    void Finish(uint32_t textureStages, uint32_t recordWord, uint32_t temporaries, uint32_t highestConstant);

    uint32_t LastInput() const { return lastInput_; }
    uint32_t TexturePhases() const { return phases_; }
    // The program holds a SCATTER (second-generation header byte 14).
    void NoteScatter() { scatter_ = true; }

private:
    void InputRecord(uint32_t index);
    void NewTexturePhase();

    uint8_t* block_ = nullptr;
    uint32_t limit_ = 0;
    uint32_t generation_ = 1;
    uint32_t current_ = 1;
    uint32_t lastInput_ = 0;
    uint32_t nextColour_ = 1;
    uint32_t nextTexcoord_ = 1;
    uint32_t aluCount_ = 0;
    uint32_t textureCount_ = 0;
    uint32_t savedAlu_ = 0;
    uint32_t savedTexture_ = 0;
    uint32_t phases_ = 0;
    uint32_t backToBack_ = 0;
    uint32_t phase_ = 0;  // 0 none yet, 1 texture, 2 ALU
    uint32_t lastTexture_ = 0;
    bool scatter_ = false;
    // The second generation marks the last texture record of a phase (byte 27 and the mark bit).
    void EndTexturePhase();
    // The first record of a texture phase: byte 32 on the first generation; byte 11 on the second,
    // unless the record directly follows the inputs.
    void MarkPhaseStart();
};

// A first-generation texture record: kind 2, destination and coordinate registers, stage, the row's
// hardware opcode (-1: none) and the coordinate channel mask of the stage's texture dimension (1:
// 14, 2: 12, 3: 8, other 0; the low three bits only for the projected and biased fetches). A fetch
// that kills keeps destination, stage and mask 0.
void scPixelTextureRecord(uint8_t* record, int32_t irOpcode, int32_t hwOpcode, uint32_t dst, uint32_t coord,
                          uint32_t stage, uint32_t dimension);

// ALU record setters of the first generation. written: the destination's written channels (bit c
// for channel c); a half reads x, y, z (colour) or w (alpha).
// Destination registers of the halves used.
void scPixelSetDestination(uint8_t* record, bool colour, bool alpha, uint32_t reg, uint32_t written);
// An output: kind 10 (colour) raises the trailer's colour-output count to number + 1; kind 8 is the
// depth, which the alpha half writes.
void scPixelSetOutput(uint8_t* block, uint8_t* record, bool colour, bool alpha, int32_t kind, uint32_t number,
                      uint32_t written);
// Source slot s of a half holds values[s] when bit s + 1 of its mask is set and the value is not
// negative.
void scPixelSetSources(uint8_t* record, uint32_t colourMask, const int32_t colourValues[3], uint32_t alphaMask,
                       const int32_t alphaValues[3]);
// A half's arguments, modifiers, opcode, saturate and output shift (see scPixelOutputShift).
void scPixelSetHalf(uint8_t* record, bool alpha, const PixelHalf& half, uint32_t arguments, bool saturate,
                    int32_t outputShift);
