// OBEL-class pixel programs: record images, upload into the banked instruction memories, bind, and
// the pixel-stage constants. Register 0x11AE selects the bank that the instruction and constant runs
// that follow it address (bit 4 set on chip types 4-8).
#include "hwl/obel/pixel_program.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hwl/func_table.h"
#include "hwl/obel/emit.h"
#include "hwl/program_code.h"

namespace {

// Builds pixel-program records and sends them to the command buffer, in two forms. The plain form
// keeps each ALU and texture word array as a separate run and uploads them bank by bank; the B
// form streams whole six-word instructions through one register. Each program has a code record,
// uploaded at given start slots, and a register record, whose image is patched with those slots at
// bind, so upload and bind must receive the same slots. In the B form the bind also saves a word
// that the ALU constant setter writes again, so a bind must come before constants.
constexpr uint32_t kBankSelect = 0x11AE;
// The order matches the arrays in ObelPackedPixelProgram::alu; the fifth register is used only by
// the extended form.
constexpr uint32_t kAluRegs[OBEL_PS_MAX_ALU_ARRAYS] = {0x1230, 0x11B0, 0x1270, 0x11F0, 0x12B0};
constexpr uint32_t kTextureReg = 0x1188;
constexpr uint32_t kAluBank = 64, kTextureBank = 32, kConstBank = 32;

bool isExtended(uint32_t chipType) { return chipType >= 4 && chipType <= 8; }
uint32_t bankFlag(bool extended) { return extended ? 16 : 0; }
// Count fields hold the count minus one. The zero test keeps an absent kind from wrapping to a
// full field, at the price that 0 and 1 encode alike.
uint32_t countTerm(uint32_t n, uint32_t mask, uint32_t shift) { return n ? ((n - 1) & mask) << shift : 0; }

// B code records use the same header length as register records, so this serves both.
uint32_t* regImage(uint32_t* record) { return record + OBEL_PS_B_HEADER_WORDS; }
const uint32_t* regImage(const uint32_t* record) { return record + OBEL_PS_B_HEADER_WORDS; }

// Writes `count` instructions from slot `slot` into banks of `bankSize`: per chunk the bank select, then
// one run per register of `regs` with that register's array (arrays[k][0..count)).
void putBanked(HwlCmdBuf* buf, uint32_t flag, uint32_t slot, uint32_t count, uint32_t bankSize, const uint32_t* regs,
               const uint32_t* const* arrays, uint32_t arrayCount) {
    // A run may start inside a bank and cross into the next: 10 instructions from slot 60 with
    // banks of 64 go as 4 at offset 60 of bank 0, then 6 at offset 0 of bank 1.
    uint32_t bank = (slot / bankSize) & 0xF, offset = slot % bankSize, done = 0;
    while (done < count) {
        const uint32_t h = std::min(count - done, bankSize - offset);
        // Room is requested per chunk: two words for the bank select, then a header and h words
        // for each array.
        hwlCmdBufReserve(buf, (2 + arrayCount * (1 + h)) * 4);
        uint32_t* w = hwlObelPutReg(buf->write, kBankSelect, flag | bank);
        for (uint32_t k = 0; k < arrayCount; ++k) {
            *w++ = obelType0Header(regs[k] + offset, h);
            std::memcpy(w, arrays[k] + done, h * 4);
            w += h;
        }
        buf->write = w;
        done += h;
        offset = 0;
        bank = (bank + 1) & 0xF;
    }
}

// Does not ask for room itself; the caller must have enough left in the buffer. The byte count
// must be a multiple of 4.
void copyImage(HwlCmdBuf* buf, const uint32_t* image, uint32_t bytes) {
    std::memcpy(buf->write, image, bytes);
    buf->write += bytes / 4;
}

void getCodeSize(const void* program, uint32_t* size, bool extended) {
    const auto* p = static_cast<const HwlPixelProgramCode*>(program);
    *size = hwlObelPsCodeBytes(p->aluCount, p->textureCount, extended);
}

}  // namespace

// Must agree with what hwlObelBuildPsCodeImage writes. The fixed 24 or 28 bytes are the bank
// select pair plus four or five run headers; the texture's 12 are the pair plus one header. Three
// ALU and one texture instruction in the plain form give 72 + 16 = 88 bytes, plus the record
// header. A program with no instructions needs 0, without even a header.
uint32_t hwlObelPsCodeBytes(uint32_t aluCount, uint32_t textureCount, bool extended) {
    const uint32_t alu = aluCount ? (extended ? 20 * aluCount + 28 : 16 * aluCount + 24) : 0;
    const uint32_t texture = textureCount ? 4 * textureCount + 12 : 0;
    const uint32_t sum = alu + texture;
    return sum ? sum + OBEL_PS_HEADER_WORDS * 4 : 0;
}

// Six words per instruction; 20 of the fixed 84 bytes are the register words that precede the code
// in the image.
uint32_t hwlObelPsCodeBytesB(uint32_t instructions) { return instructions ? 24 * instructions + 84 : 0; }

void hwlObelBuildPsCodeImage(uint32_t* record, const ObelPackedPixelProgram& p, bool extended) {
    std::memset(record, 0, OBEL_PS_HEADER_WORDS * 4);
    uint32_t* image = record + OBEL_PS_HEADER_WORDS;
    uint32_t i = 0;
    const uint32_t A = p.aluCount, T = p.textureCount, arrays = extended ? 5 : 4;
    if (A) {
        // Recorded positions are word offsets from the start of the image, not of the record.
        record[OBEL_PS_CODE_ALU_BANK] = i;
        image[i++] = kBankSelect;
        image[i++] = 0;
        for (uint32_t k = 0; k < arrays; ++k) {
            // The first four runs have consecutive header words; the fifth has its own, so the
            // index cannot simply be k.
            record[k < 4 ? OBEL_PS_CODE_RUN_1230 + k : OBEL_PS_CODE_RUN_12B0] = i;
            image[i++] = obelType0Header(kAluRegs[k], A);
            std::memcpy(image + i, p.alu[k], A * 4);
            i += A;
        }
    }
    // Stays 0 without ALU code, which is what the upload tests. With two plain instructions i is
    // 14 here, so 56 bytes, as hwlObelPsCodeBytes computes.
    record[OBEL_PS_CODE_ALU_BYTES] = i * 4;
    if (T) {
        record[OBEL_PS_CODE_TEXTURE_BANK] = record[OBEL_PS_CODE_TEXTURE_BANK2] = i;
        image[i++] = kBankSelect;
        image[i++] = 0;
        record[OBEL_PS_CODE_RUN_1188] = i;
        image[i++] = obelType0Header(kTextureReg, T);
        std::memcpy(image + i, p.texture, T * 4);
        i += T;
    }
    record[OBEL_PS_CODE_IMAGE_BYTES] = i * 4;
    record[OBEL_PS_CODE_TEXTURE_BYTES] = i * 4 - record[OBEL_PS_CODE_ALU_BYTES];
    record[OBEL_PS_CODE_ALU_COUNT] = A;
    record[OBEL_PS_CODE_TEXTURE_COUNT] = T;
}

uint32_t* hwlObelNewPsRegRecord() {
    void* block = std::calloc(1, OBEL_PS_REG_RECORD_ALLOC);
    if (!block) return nullptr;
    // Rounds up to a 64-byte boundary, so the allocation needs up to 63 bytes beyond the record: a
    // block at 0x1010 gives a record at 0x1040. The original address is kept in the record because
    // only that one may be freed.
    auto* record = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t{63});
    record[OBEL_PS_REG_ALLOCATION] = reinterpret_cast<uintptr_t>(block);
    return record;
}

uint32_t* hwlObelBuildPsRegImage(const ObelPackedPixelProgram& p, bool extended) {
    // At least one output register is written even for a program that reports none, so p.outputs
    // must have a readable first word.
    const uint32_t K = p.outputCount ? p.outputCount : 1;
    // The fixed words emitted below number 15, or 17 with the extended register; checking before
    // allocating means a refusal leaves nothing to free.
    if (15 + (extended ? 2 : 0) + K > OBEL_PS_REG_RECORD_WORDS - OBEL_PS_B_HEADER_WORDS) return nullptr;
    uint32_t* record = hwlObelNewPsRegRecord();
    if (!record) return nullptr;
    const uint32_t A = p.aluCount, T = p.textureCount;
    uint32_t* w = regImage(record);
    // Only the counts go in here; the start slots are left 0 for hwlObelPsBind. Ten ALU
    // instructions put 9 at bit 6, that is 0x240.
    w = hwlObelPutReg(w, 0x1182, countTerm(A, 0x7F, 6) | countTerm(T, 0x3F, 18) |
                                     (T ? (((T - 1) >> 5) & 0xF) << 28 : 0));
    if (extended) w = hwlObelPutReg(w, 0x11AF, (p.v & ~0x38u) | (A ? (((A - 1) >> 6) & 7) << 3 : 0));
    w = hwlObelPutReg(w, 0x12F6, p.w[0]);
    *w++ = obelType0Header(0x1180, 2);
    *w++ = p.w[1];
    *w++ = p.w[2];
    *w++ = obelType0Header(0x1184, 4);
    for (uint32_t k = 3; k <= 6; ++k) *w++ = p.w[k];
    w = hwlObelPutReg(w, 0x10C1, p.reg10C1);
    *w++ = obelType0Header(0x10CC, K);
    std::memcpy(w, p.outputs, K * 4);
    w += K;
    record[OBEL_PS_REG_IMAGE_BYTES] = static_cast<uint32_t>(w - regImage(record)) * 4;
    // Positions of the values that the bind patches: word 1 is the value of 0x1182 and word 3 that
    // of 0x11AF. Inserting a register before them would make the bind overwrite the wrong word.
    record[OBEL_PS_REG_PATCH_A] = 1;
    record[OBEL_PS_REG_PATCH_B] = extended ? 3 : 0;
    record[OBEL_PS_REG_ALU_COUNT] = A;
    return record;
}

void hwlObelBuildPsCodeImageB(uint32_t* record, const ObelPackedPixelProgram& p, uint32_t value118C) {
    const uint32_t n = p.textureCount + p.aluCount + p.thirdCount;
    std::memset(record, 0, OBEL_PS_B_HEADER_WORDS * 4);
    uint32_t* w = regImage(record);
    w = hwlObelPutReg(w, 0x118C, value118C);
    w = hwlObelPutReg(w, 0x1094, 0);
    *w++ = obelType0Header(0x1095, 6 * n, true);
    std::memcpy(w, p.codeB, 6 * n * 4);
    // Two register pairs and one run header make the 20 bytes; ten instructions give 260.
    record[OBEL_PS_REG_IMAGE_BYTES] = 24 * n + 20;
    // Word 3 is the value written to 0x1094, which the upload replaces with the start slot.
    record[OBEL_PS_REG_PATCH_A] = 3;
}

bool hwlObelBuildPsRegImageB(uint32_t* record, const ObelPackedPixelProgram& p, uint32_t s) {
    const uint32_t K = p.outputCount ? p.outputCount : 1;
    // The 14 fixed words are those emitted below besides the outputs. On refusal the record is
    // left untouched and still belongs to the caller.
    if (14 + K > OBEL_PS_REG_RECORD_WORDS - OBEL_PS_B_HEADER_WORDS) return false;
    uint32_t* w = regImage(record);
    w = hwlObelPutReg(w, 0x12F6, p.w[0]);
    *w++ = obelType0Header(0x1180, 2);
    *w++ = ((s << 4) & 0x7F) | (p.flag & 1) | 2;
    *w++ = p.w[2];
    w = hwlObelPutReg(w, 0x1189, p.w[3]);
    *w++ = obelType0Header(0x118C, 3);
    *w++ = p.w[4];
    *w++ = p.w[5];
    *w++ = 0;
    w = hwlObelPutReg(w, 0x10C1, p.reg10C1);
    *w++ = obelType0Header(0x10C8, K);
    std::memcpy(w, p.outputs, K * 4);
    record[OBEL_PS_REG_IMAGE_BYTES] = 4 * K + 56;
    // Word 8 is the value of 0x118C, which the bind saves for later constant writes; word 10 is
    // the third value of that run, where the bind puts the end slot.
    record[OBEL_PS_REG_PATCH_A] = 8;
    record[OBEL_PS_REG_PATCH_B] = 10;
    record[OBEL_PS_REG_ALU_COUNT] = p.aluCount;
    return true;
}

void hwlObelPsGetCodeSize(const void* program, uint32_t* size) { getCodeSize(program, size, false); }
void hwlObelPsGetCodeSizeExt(const void* program, uint32_t* size) { getCodeSize(program, size, true); }
void hwlObelPsGetCodeSizeB(const void* program, uint32_t* size) {
    const auto* p = static_cast<const HwlPixelProgramCode*>(program);
    *size = hwlObelPsCodeBytesB(uint32_t{p->textureCount} + p->aluCount + p->thirdCount);
}

void hwlObelPsUploadCode(HwlContext* context, const void* codeRecord, uint32_t, uint32_t t, uint32_t a) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelAttached(c);
    const auto* record = static_cast<const uint32_t*>(codeRecord);
    const uint32_t* image = record + OBEL_PS_HEADER_WORDS;
    const bool extended = isExtended(c->chipType);
    hwlCmdBufOpenGroup(buf);
    if (record[OBEL_PS_CODE_ALU_BYTES]) {
        const uint32_t arrays = extended ? 5 : 4;
        const uint32_t* data[OBEL_PS_MAX_ALU_ARRAYS];
        // Each data pointer steps over the run header, because putBanked writes fresh bank selects
        // and headers for the actual slots; those in the image are not sent.
        for (uint32_t k = 0; k < arrays; ++k)
            data[k] = image + record[k < 4 ? OBEL_PS_CODE_RUN_1230 + k : OBEL_PS_CODE_RUN_12B0] + 1;
        putBanked(buf, bankFlag(extended), a, record[OBEL_PS_CODE_ALU_COUNT], kAluBank, kAluRegs, data, arrays);
    }
    if (record[OBEL_PS_CODE_TEXTURE_COUNT]) {
        const uint32_t* data = image + record[OBEL_PS_CODE_RUN_1188] + 1;
        putBanked(buf, bankFlag(extended), t, record[OBEL_PS_CODE_TEXTURE_COUNT], kTextureBank, &kTextureReg, &data, 1);
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlObelPsUploadCodeB(HwlContext* context, const void* codeRecord, uint32_t, uint32_t, uint32_t a) {
    HwlCmdBuf* buf = hwlObelAttached(hwlObelContext(context));
    const auto* record = static_cast<const uint32_t*>(codeRecord);
    const uint32_t bytes = record[OBEL_PS_REG_IMAGE_BYTES];
    hwlCmdBufOpenGroup(buf);
    hwlCmdBufReserve(buf, bytes);
    uint32_t* w = buf->write;
    copyImage(buf, regImage(record), bytes);
    // The patch goes into the copy in the command buffer, so the code record stays unchanged and
    // can be uploaded again at another slot.
    w[record[OBEL_PS_REG_PATCH_A]] = a & 0x1FF;
    hwlCmdBufCloseGroup(buf);
}

void hwlObelPsBind(HwlContext* context, void* record, uint32_t a, uint32_t t, const HwlMemRef*, uint32_t) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelAttached(c);
    auto* r = static_cast<uint32_t*>(record);
    uint32_t* image = regImage(r);
    uint32_t& v1182 = image[r[OBEL_PS_REG_PATCH_A]];
    // The mask keeps the count fields and clears the slot fields, so the record can be bound
    // repeatedly. An ALU start of 70 leaves 6 here and, on extended chips, 1 in 0x11AF; a texture
    // start of 40 is split into 8 at bit 13 and 1 at bit 24.
    v1182 = (v1182 & 0xF0FC1FC0u) | (a & 0x3F) | (t & 0x1F) << 13 | ((t >> 5) & 0xF) << 24;
    if (isExtended(c->chipType)) {
        uint32_t& v11AF = image[r[OBEL_PS_REG_PATCH_B]];
        v11AF = (v11AF & ~7u) | ((a >> 6) & 7);
    }
    hwlCmdBufOpenGroup(buf);
    copyImage(buf, image, r[OBEL_PS_REG_IMAGE_BYTES]);
    hwlCmdBufCloseGroup(buf);
}

void hwlObelPsBindB(HwlContext* context, void* record, uint32_t a, uint32_t, const HwlMemRef*, uint32_t) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelAttached(c);
    auto* r = static_cast<uint32_t*>(record);
    uint32_t* image = regImage(r);
    // hwlObelPsSetAluConstsB writes this word back to 0x118C before its data, so it must come from
    // the program bound last.
    c->reg118CWord = image[r[OBEL_PS_REG_PATCH_A]];
    uint32_t& end = image[r[OBEL_PS_REG_PATCH_B]];
    // The field takes the start slot plus the ALU count: start 5 with 10 instructions gives 15. It
    // is recomputed in the record at every bind.
    end = (end & ~0x1FFu) | ((r[OBEL_PS_REG_ALU_COUNT] + a) & 0x1FF);
    // Word 3 of the image is the value of 0x1180, the first of its two-register run.
    c->pixelControl = image[3];
    hwlCmdBufOpenGroup(buf);
    copyImage(buf, image, r[OBEL_PS_REG_IMAGE_BYTES]);
    hwlCmdBufCloseGroup(buf);
}

void hwlObelPsDestroy(void* record) {
    // Null and the value 1 are not records, so no allocation word may be read through them.
    if (!record || record == reinterpret_cast<void*>(1)) return;
    hwlFreeBlock(reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t*>(record)[OBEL_PS_REG_ALLOCATION])));
}

void hwlObelPsSetAluConsts(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelAttached(c);
    const uint32_t flag = bankFlag(isExtended(c->chipType));
    hwlCmdBufOpenGroup(buf);
    uint32_t i = first, done = 0;
    while (done < count) {
        // Constants are split at banks of 32, each constant being four values: first 30 with count
        // 4 sends two to 0x1378 in bank 0 and two to 0x1300 in bank 1.
        const uint32_t offset = i % kConstBank, h = std::min(count - done, kConstBank - offset);
        // 256 constants take 1048 dwords: more than a buffer's overrun area, so each bank asks for room.
        hwlCmdBufReserve(buf, (3 + 4 * h) * 4);
        uint32_t* w = hwlObelPutReg(buf->write, kBankSelect, flag | i / kConstBank);
        *w++ = obelType0Header(0x1300 + 4 * offset, 4 * h);
        for (uint32_t k = 0; k < 4 * h; ++k) *w++ = hwlObelFloatToFp24(values[4 * done + k]);
        buf->write = w;
        done += h;
        i += h;
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlObelPsSetAluConstsB(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelAttached(c);
    hwlCmdBufOpenGroup(buf);
    // The run header stores the count minus one, so a zero count has to skip it.
    if (count) {
        buf->write = hwlObelPutReg(buf->write, 0x118C, c->reg118CWord);
        // The upload writes a plain slot to 0x1094; constants set bit 16 as well. The values then
        // go unconverted through 0x1095, unlike the 24-bit ones of the plain form.
        buf->write = hwlObelPutReg(buf->write, 0x1094, (first & 0x1FF) | 0x10000);
        hwlCmdBufReserve(buf, 16 * count);
        *buf->write++ = obelType0Header(0x1095, 4 * count, true);
        copyImage(buf, values, 16 * count);
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlObelPsSetLoopConstsB(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values) {
    HwlCmdBuf* buf = hwlObelAttached(hwlObelContext(context));
    hwlCmdBufOpenGroup(buf);
    // Each loop constant is one register from 0x1300 on, so first counts words here, not groups of
    // four.
    if (count) {
        *buf->write++ = obelType0Header(0x1300 + first, count);
        copyImage(buf, values, 4 * count);
    }
    hwlCmdBufCloseGroup(buf);
}

void hwlObelPsSetBoolConstsB(HwlContext* context, uint32_t bits) {
    HwlCmdBuf* buf = hwlObelAttached(hwlObelContext(context));
    hwlCmdBufOpenGroup(buf);
    buf->write = hwlObelPutReg(buf->write, 0x1188, bits);
    hwlCmdBufCloseGroup(buf);
}

uint32_t hwlObelFloatToFp24(uint32_t bits) {
    const uint32_t e = (bits >> 23) & 0xFF, sign = (bits >> 31) << 23;
    if (e <= 64) return 0;
    if (e >= 192) return sign | 0x7FFFFF;
    return sign | (((bits >> 7) & 0xFFFFFF) - 0x400000);
}
