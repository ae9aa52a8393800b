/*
 * Turns two compute programs into serialized image bytes, one from a ready-made table of code
 * words and one from IL text assembled during the call. Both entry points fill in the code and its
 * size, then pass the encoding to OneEncodingImage, which adds the buffer records and symbols and
 * writes the image. The encoding refers to its data by pointer, so the assembled IL has to outlive
 * that call.
 */
#include "support/demo_program.h"

#include <cstdlib>

#include "kmd/program_image.h"
#include "support/demo_program_gen.h"
#include "support/il_asm.h"

namespace {

// One encoding with the global buffer "g" (and, when `constBuffer`, constant buffer 0 "cb0" of
// 256 bytes) written as an image.
std::vector<uint8_t> OneEncodingImage(uint32_t machine, uint32_t kind, ImageEncoding e, bool constBuffer) {
    static const uint32_t kGlobals[] = {0};
    static const uint32_t kConstBuffers[] = {0, 256};
    static const ImageSymbol kSymbols[] = {{"g", 0, NOTE_GLOBAL_BUFFERS}, {"cb0", 0, NOTE_CONST_BUFFERS}};
    e.globalBuffers = ImageWords{1, kGlobals};
    if (constBuffer) e.constBuffers = ImagePairs{1, kConstBuffers};
    // "cb0" stands last in kSymbols, so a count of 1 leaves it out while "g" stays.
    e.symbolCount = constBuffer ? 2 : 1;
    e.symbols = kSymbols;
    std::vector<uint8_t> bytes;
    ImageEncodingList* list = rtImageNewList();
    uint32_t size = 0;
    void* block = nullptr;
    // The steps short-circuit: if the list, the encoding or the write fails, bytes stays empty,
    // and that is how a caller sees the failure.
    if (list && rtImageAddEncoding(list, machine, kind, e) == 1 && rtImageWrite(&size, &block, list) == 1)
        bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    rtImageDestroy(list);
    return bytes;
}

}  // namespace

std::vector<uint8_t> DemoProgramImage() {
    ImageEncoding e{};
    e.programInfo = ImagePairs{sizeof kDemoProgramInfo / 8, kDemoProgramInfo};
    e.textSize = sizeof kDemoProgramCode;
    e.text = reinterpret_cast<const uint8_t*>(kDemoProgramCode);
    return OneEncodingImage(MACHINE_IXAR_2A, kDemoProgramKind, e, false);
}

// Each of the four groups works in its own register, r2 to r5. A channel holding 3 with an addend
// of 1 becomes 3 * 3 + 1 = 10.
const char* const kDemoIlProgram =
    "shader compute\n"
    "dcl_num_thread_per_group[ctrl=1] 64\n"
    "mov r0, cb0[imm=0]\n"  // the elements read
    "mov r1, cb0[imm=1]\n"  // the elements written
    "mov r6, cb0[imm=2]\n"  // the addend
    "mov r2, t38:0[idx=r0.x]\n"
    "mad r2, r2, r2, r6\n"
    "mov t38:0[idx=r1.x], r2\n"
    "mov r3, t38:0[idx=r0.y]\n"
    "mad r3, r3, r3, r6\n"
    "mov t38:0[idx=r1.y], r3\n"
    "mov r4, t38:0[idx=r0.z]\n"
    "mad r4, r4, r4, r6\n"
    "mov t38:0[idx=r1.z], r4\n"
    "mov r5, t38:0[idx=r0.w]\n"
    "mad r5, r5, r5, r6\n"
    "mov t38:0[idx=r1.w], r5\n"
    "end\n";

std::vector<uint8_t> DemoIlProgramImage() {
    const std::vector<uint32_t> il = ilAsm(kDemoIlProgram);
    ImageEncoding e{};
    e.text = reinterpret_cast<const uint8_t*>(il.data());
    e.textSize = static_cast<uint32_t>(il.size() * 4);
    return OneEncodingImage(MACHINE_IL_2, PROGRAM_COMPUTE, e, true);
}
