// OBEL-class six-word pixel programs of chip types 9-12: limit checks, the one-time preparation of
// waits, output kinds and full flow control, and the packing of the input block and the stream.
#include <algorithm>

#include "hwl/obel/ps_pack.h"

namespace {

// Checks a pixel program against the limits, settles its waits and flow mode, and packs it into an
// input block and six words per instruction. hwlObelPackPixelProgramB drives the work: count,
// check, hwlObelPrepareSixWord, then one walk over the inputs and one over the instructions.
// Records are numbered from 1 with the inputs in front; instruction numbers start from 0 at the
// record hwlObelPsInputRun returns. Preparation changes the records in place, so packing has to
// come after it. Each instruction gets its first word from controlWord and the others from the
// pack function for its kind.
constexpr uint32_t kMaxInstructions = 512;

bool isAlu(uint32_t kind) { return kind == OBEL_INSTR_ALU_OUTPUT || kind == OBEL_INSTR_ALU; }

struct RgbSelect {
    uint8_t source, c0, c1, c2;
};
// Indexed by select code: the source, then the component read for each of the three channels. Row
// 5 is source 1 with component 0 in all three.
constexpr RgbSelect kRgb[32] = {
    {0, 0, 1, 2}, {0, 0, 0, 0}, {0, 1, 1, 1}, {0, 2, 2, 2}, {1, 0, 1, 2}, {1, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 2, 2},
    {2, 0, 1, 2}, {2, 0, 0, 0}, {2, 1, 1, 1}, {2, 2, 2, 2}, {0, 3, 3, 3}, {1, 3, 3, 3}, {2, 3, 3, 3}, {3, 0, 1, 2},
    {3, 0, 0, 0}, {3, 1, 1, 1}, {3, 2, 2, 2}, {3, 3, 3, 3}, {0, 4, 4, 4}, {0, 6, 6, 6}, {0, 5, 5, 5}, {0, 1, 2, 0},
    {1, 1, 2, 0}, {2, 1, 2, 0}, {0, 2, 0, 1}, {1, 2, 0, 1}, {2, 2, 0, 1}, {0, 3, 2, 1}, {1, 3, 2, 1}, {2, 3, 2, 1},
};

// 10-bit source field of an operand.
uint32_t sourceField(uint16_t v) {
    // The 0x2000 flag wins: it sets bit 7 and keeps bits 8 and 9 clear. Otherwise bit 7 carries
    // the eighth index bit, and only for a 0x8000 operand: 0x8085 becomes 0x185, while 0x0085
    // becomes 0x005.
    const bool inl = (v & 0x2000) != 0, konst = (v & 0x8000) != 0;
    return (v & 0x7F) | ((inl || (konst && (v & 0x80))) ? 1u << 7 : 0) | (konst && !inl ? 1u << 8 : 0) |
           ((v & 0x4000) && !inl ? 1u << 9 : 0);
}

// A colour argument: source and three components after the select translation.
void colourArgument(uint8_t select, uint32_t swizzle, uint32_t* source, uint32_t comp[3]) {
    // Bit 7 of the select marks an argument already in source and component form: 0x82 with
    // swizzle 0x88 gives source 2, components 0, 1, 2. A code below 32 is looked up instead, and
    // the table row replaces the swizzle altogether.
    uint8_t s = select, c0 = swizzle & 7, c1 = swizzle >> 3 & 7, c2 = swizzle >> 6 & 7;
    if (s & 0x80) s &= 0x7F;
    else if (s < 32) hwlObelRgbSelect(&s, &c2, &c1, &c0);
    *source = s & 3;
    comp[0] = c0 & 7;
    comp[1] = c1 & 7;
    comp[2] = c2 & 7;
}

void alphaArgument(uint8_t select, uint8_t swizzle, uint32_t* source, uint32_t* comp) {
    // Same rule as for colour, but the translated codes end at 18.
    uint8_t s = select, c = swizzle;
    if (s & 0x80) s &= 0x7F;
    else if (s < 19) hwlObelAlphaSelect(&s, &c);
    *source = s & 3;
    *comp = c & 7;
}

uint32_t controlWord(const ObelPixelInstruction& r) {
    const uint8_t* c = r.control;  // c[0] = c1
    // Bits 0-1 end up as the kind: 3 texture, 1 ALU with output, 0 plain ALU, 2 flow. The last
    // branch takes whatever is left, so the caller filters out other kinds first. Bit 2 is the
    // wait that preparation may have set.
    uint32_t w = (c[0] & 1u) << 2 | (c[1] & 7u) << 3 | (c[2] & 1u) << 6 | (c[7] & 1u) << 10;
    if (r.kind == OBEL_INSTR_TEXTURE) {
        const ObelTextureView& t = r.texture;
        w |= 3 | (c[5] & 1u) << 7 | (t.colorWriteMask & 7u) << 11 | (t.alphaWrite & 1u) << 14 | (c[4] & 1u) << 22 |
             (c[3] & 7u) << 25;
    } else if (isAlu(r.kind)) {
        const ObelAluView& a = r.alu;
        w |= (r.kind == OBEL_INSTR_ALU_OUTPUT ? 1u : 0) | (c[5] & 1u) << 7 | (c[6] & 1u) << 8 | (a.extraSlot & 1u) << 9 |
             (a.colorWriteMask & 7u) << 11 | (a.alphaWrite & 1u) << 14 | (a.colorOutputMask & 7u) << 15 |
             (a.alphaOutput & 1u) << 18 | (a.colorClamp & 1u) << 19 | (a.alphaClamp & 1u) << 20 |
             (a.resultSelect & 1u) << 21 | (c[4] & 1u) << 22 | (a.resultOp & 3u) << 23 | (c[3] & 7u) << 25;
    } else {
        w |= 2;
    }
    return w;
}

void packTexture(const ObelTextureView& t, uint32_t* w) {
    w[1] = (t.unit & 0xFu) << 16 | (t.opcode & 7u) << 22 | (t.t2 & 1u) << 25 | (t.t3 & 1u) << 26 | (t.t1 & 1u) << 27;
    // Half a word per operand, with the 0x4000 flag moved down to bit 7: 0x4003 with swizzle 0xE4
    // gives 0xE483.
    auto operand = [](uint16_t v, uint8_t swizzle) {
        return static_cast<uint32_t>((v & 0x7F) | (v >> 14 & 1) << 7 | swizzle << 8);
    };
    w[2] = operand(t.source, t.sourceSwizzle) | operand(t.dest, t.destSwizzle) << 16;
    w[3] = operand(t.extra[0], t.extraSwizzle[0]) | operand(t.extra[1], t.extraSwizzle[1]) << 16;
}

void packAlu(const ObelAluView& a, uint32_t* w) {
    w[1] = sourceField(a.colorSrc[0]) | sourceField(a.colorSrc[1]) << 10 | sourceField(a.colorSrc[2]) << 20 |
           (a.colorPreOp & 3u) << 30;
    w[2] = sourceField(a.alphaSrc[0]) | sourceField(a.alphaSrc[1]) << 10 | sourceField(a.alphaSrc[2]) << 20 |
           (a.alphaPreOp & 3u) << 30;
    // Words 3 and 4 have room for two colour and two alpha arguments; the third of each shares
    // word 5, so all six are translated before packing.
    uint32_t cs[3], cc[3][3], as[3], ac[3];
    for (int i = 0; i < 3; ++i) {
        colourArgument(a.colorSelect[i], a.colorSwizzle[i], &cs[i], cc[i]);
        alphaArgument(a.alphaSelect[i], a.alphaSwizzle[i], &as[i], &ac[i]);
    }
    w[3] = cs[0] | cc[0][0] << 2 | cc[0][1] << 5 | cc[0][2] << 8 | (a.colorMod[0] & 3u) << 11 | cs[1] << 13 |
           cc[1][0] << 15 | cc[1][1] << 18 | cc[1][2] << 21 | (a.colorMod[1] & 3u) << 24 | (a.colorOutMod & 7u) << 26 |
           (a.colorTarget & 3u) << 29 | (a.colorWriteEnable & 1u) << 31;
    w[4] = (a.alphaOp & 0xFu) | (a.alphaDest & 0x7Fu) << 4 | (a.alphaDest >> 14 & 1u) << 11 | as[0] << 12 | ac[0] << 14 |
           (a.alphaMod[0] & 3u) << 17 | as[1] << 19 | ac[1] << 21 | (a.alphaMod[1] & 3u) << 24 |
           (a.alphaOutMod & 7u) << 26 | (a.alphaTarget & 3u) << 29 | (a.depthOutput & 1u) << 31;
    w[5] = (a.colorOp & 0xFu) | (a.colorDest & 0x7Fu) << 4 | (a.colorDest >> 14 & 1u) << 11 | cs[2] << 12 |
           cc[2][0] << 14 | cc[2][1] << 17 | cc[2][2] << 20 | (a.colorMod[2] & 3u) << 23 | as[2] << 25 | ac[2] << 27 |
           (a.alphaMod[2] & 3u) << 30;
}

void packFlow(const ObelFlowView& f, uint32_t* w) {
    // jumpFunc is packed without a mask and must fit bits 8-15, or it would run into popCount.
    w[2] = (f.opcode & 7u) | (f.elseFlag & 1u) << 4 | (f.jumpAny & 1u) << 5 | (f.aOp & 3u) << 6 |
           static_cast<uint32_t>(f.jumpFunc) << 8 | (f.popCount & 31u) << 16 | (f.branchOp[0] & 3u) << 24 |
           (f.branchOp[1] & 3u) << 26 | (f.ignore & 1u) << 28;
    w[3] = (f.boolConst & 31u) | (f.intConst & 31u) << 8 | (f.jumpAddress & 0x1FFu) << 16 | (f.globalJump & 1u) << 31;
}

}  // namespace

void hwlObelRgbSelect(uint8_t* select, uint8_t* comp2, uint8_t* comp1, uint8_t* comp0) {
    if (*select >= 32) return;
    const RgbSelect& r = kRgb[*select];
    *select = r.source;
    *comp0 = r.c0;
    *comp1 = r.c1;
    *comp2 = r.c2;
}

void hwlObelAlphaSelect(uint8_t* select, uint8_t* component) {
    // Copied because *select is overwritten before the component is worked out. Codes 0-8 are
    // source * 3 + component, so 7 gives source 2, component 1. A code above 18 changes neither
    // value.
    const uint8_t s = *select;
    if (s <= 8) *select = s / 3, *component = s % 3;
    else if (s <= 11) *select = s - 9, *component = 3;
    else if (s <= 15) *select = 3, *component = s - 12;
    else if (s == 16) *select = 0, *component = 4;
    else if (s == 17) *select = 0, *component = 6;
    else if (s == 18) *select = 0, *component = 5;
}

void hwlObelPrepareSixWord(ObelPixelProgram* p) {
    // Both values stored at the end have a non-zero low nibble, so a second call returns here.
    if (p->sixWordPrep & 0xF) return;
    const uint32_t first = hwlObelPsInputRun(p);
    // One wait flag anywhere in the program turns off all the automatic waits of the second pass,
    // so this pass has to see every record before any is changed.
    bool wait = false, texWrites = false, full = false;
    int32_t depth = 0;
    for (uint32_t i = first, j = 0; i <= p->recordCount; ++i, ++j) {
        const ObelPixelInstruction* r = hwlObelPsRecord(p, i);
        if (r->kind == OBEL_INSTR_TEXTURE) {
            wait = wait || r->control[0] || r->texture.t2;
            texWrites = texWrites || (r->texture.opcode && (r->texture.colorWriteMask || r->texture.alphaWrite));
        } else if (isAlu(r->kind)) {
            wait = wait || r->control[0];
        } else if (r->kind == OBEL_INSTR_FLOW) {
            wait = wait || r->control[0];
            const ObelFlowView& f = r->flow;
            if (full) continue;
            if (f.opcode || f.aOp) full = true;
            // j is the instruction's own number: a jump from instruction 5 to 2 goes backwards and
            // needs full flow control.
            if ((f.jumpFunc || f.jumpAny) && (f.jumpAddress < j || f.globalJump)) full = true;
            uint32_t b0 = f.branchOp[0], b1 = f.branchOp[1];
            if (f.jumpFunc == 0 && f.jumpAny == 0) b1 = b0;
            if (f.jumpFunc == 0xFF && f.jumpAny == 1) b0 = b1;
            // Picks the operation that leaves the stack deepest: 2 adds a level if either side has
            // it, 1 removes levels only if both sides do. For b0 = 1, b1 = 2 the result is 2; for
            // b0 = 0, b1 = 1 it is 0.
            const uint32_t op = (b0 == 1 || (b0 == 0 && b1 == 2)) ? b1 : b0;
            if (op == 2) depth += 1;
            else if (op == 1) depth -= f.popCount;
            // The cast also catches a depth below zero: -1 becomes 0xFFFFFFFF and counts as over
            // 4, just as a fifth level does.
            if (static_cast<uint32_t>(depth) > 4) full = true;
        }
    }
    // At least 1, so that an empty program gets last instruction 0 instead of wrapping. With first
    // = 3 and recordCount = 7 there are 5 instructions and the last is 4.
    const uint32_t n = std::max<uint32_t>(p->recordCount >= first ? p->recordCount - first + 1 : 0, 1);
    if (p->flowCount == 0 && p->lastInstruction == 0) p->lastInstruction = static_cast<uint16_t>(n - 1);
    if (full) p->fullFlow = 1;
    if (p->fullFlow && p->highestTemp == 0) p->highestTemp = 1;

    // The latest texture instruction since the last ALU or flow one. For texture, texture, ALU,
    // ALU without waits of its own, the second texture and the first ALU are flagged; the second
    // ALU finds null and is left alone.
    ObelPixelInstruction* prev = nullptr;
    for (uint32_t i = first, j = 0; i <= p->recordCount; ++i, ++j) {
        ObelPixelInstruction* r = hwlObelPsRecord(p, i);
        if (r->kind == OBEL_INSTR_TEXTURE) {
            ObelTextureView& t = r->texture;
            // When no texture instruction counts as writing, all of them are made to write every
            // channel. Swizzle 0xE4 holds selectors 0, 1, 2, 3 from the low bits up, so each
            // component stays in place.
            if (!texWrites) {
                t.colorWriteMask = 7;
                t.alphaWrite = 1;
                t.sourceSwizzle = t.destSwizzle = 0xE4;
            }
            const uint8_t low = t.sourceSwizzle & 3;
            // Copies the selector of component 0 into each component whose bit is set: 0xE4 with
            // only bit 3 set becomes 0x24. Done after the default swizzle, which would otherwise
            // overwrite it.
            for (uint32_t bit = 1; bit <= 3; ++bit)
                if (t.replicate >> bit & 1) t.sourceSwizzle = static_cast<uint8_t>((t.sourceSwizzle & ~(3u << 2 * bit)) | low << 2 * bit);
            if (!wait && t.dependent && prev) prev->texture.t2 = 1, prev->control[0] = 1, r->control[0] = 1;
            prev = r;
        } else if (isAlu(r->kind) || r->kind == OBEL_INSTR_FLOW) {
            // An output instruction without outputs becomes a plain one, except at
            // lastInstruction, which is why that number is settled before this loop.
            if (isAlu(r->kind) && !r->alu.colorOutputMask && !r->alu.alphaOutput && !r->alu.depthOutput &&
                j != p->lastInstruction)
                r->kind = OBEL_INSTR_ALU;
            if (!wait && prev) prev->texture.t2 = 1, prev->control[0] = 1, r->control[0] = 1;
            prev = nullptr;
        }
    }
    // lastInstruction may have come with the program, so it is checked against the records before
    // one is fetched.
    if (first <= p->recordCount && first + p->lastInstruction <= p->recordCount) {
        ObelPixelInstruction* last = hwlObelPsRecord(p, first + p->lastInstruction);
        if (last->kind == OBEL_INSTR_ALU_OUTPUT && !wait) last->control[0] = 1;
    }
    p->sixWordPrep = (texWrites || wait || p->flowCount > 0) ? 0x11 : 0x01;
}

uint32_t hwlObelPackPixelProgramB(ObelPixelProgram* p, uint32_t* inputBlock, ObelSixWordProgram* out) {
    // The checks below read the counts, so counting goes first. A program over a limit returns
    // before preparation, with inputBlock and out unwritten.
    hwlObelCountPixelProgram(p);
    if (p->inputCount > OBEL_PACK_MAX_INPUTS) return OBEL_PACK_INPUTS;
    if (static_cast<uint32_t>(p->flowCount) + p->aluCount + p->textureCount > kMaxInstructions) return OBEL_PACK_INSTRUCTIONS;
    if (p->highestTemp >= 128) return OBEL_PACK_TEMPS;
    if (p->highestConst >= 256) return OBEL_PACK_CONSTS;
    hwlObelPrepareSixWord(p);

    const uint32_t first = hwlObelPsInputRun(p);
    uint32_t words = 0;
    for (uint32_t i = 1; i < first; ++i) {
        const ObelInputView& in = hwlObelPsRecord(p, i)->input;
        if (!in.texWriteMode && !in.colorWriteMode) continue;
        inputBlock[1 + words++] = (in.texSource & 0xFu) | (in.texWriteMode & 1u) << 4 | (in.texDest & 0x7Fu) << 5 |
                                  (in.colorSource & 0xFu) << 12 | (in.colorWriteMode & 3u) << 16 |
                                  (in.colorDest & 0x7Fu) << 18 | (in.inputFlag & 1u) << 25;
    }
    // The header stores the word count less one, so there must be at least one word: no used
    // inputs give a single zero word and a field of 0, three give 2.
    if (words == 0) inputBlock[1] = 0, words = 1;
    inputBlock[0] = ((words - 1) & 0xF) | (p->inputBlockFlag & 1) << 4 | (p->inputBlockMode & 7) << 5;

    bool needsEnd = true, depthOutput = false;
    uint32_t m = 0;
    for (uint32_t i = first; i <= p->recordCount; ++i, ++m) {
        const ObelPixelInstruction* r = hwlObelPsRecord(p, i);
        uint32_t* w = out->code + 6 * m;
        std::fill(w, w + 6, 0u);
        // A record of another kind still takes up six zero words, so later instructions keep the
        // numbers that jump addresses refer to.
        if (r->kind < OBEL_INSTR_TEXTURE || r->kind > OBEL_INSTR_FLOW) continue;
        w[0] = controlWord(*r);
        if (r->kind == OBEL_INSTR_TEXTURE) {
            packTexture(r->texture, w);
            needsEnd = true;
        } else if (isAlu(r->kind)) {
            packAlu(r->alu, w);
            if (r->kind == OBEL_INSTR_ALU_OUTPUT && r->alu.depthOutput) depthOutput = true;
            needsEnd = false;
        } else {
            packFlow(r->flow, w);
            needsEnd = false;
        }
    }
    // A program that is empty or ends in a texture instruction gets a closing ALU output
    // instruction with only its wait bit set. After three textures it is number 3, lastInstruction
    // moves from 2 to 3 and the count field becomes 3.
    if (m == 0 || needsEnd) {
        uint32_t* w = out->code + 6 * m;
        std::fill(w, w + 6, 0u);
        w[0] = 1 | 1u << 2;
        if (m > 0 && p->lastInstruction == m - 1) p->lastInstruction = static_cast<uint16_t>(m);
        ++m;
    }
    out->depthOutput = depthOutput ? 1 : 0;
    out->control = p->sixWordControl & 1;
    out->highestTemp = p->highestTemp & 127;
    out->fullFlow = p->fullFlow ? 1u << 31 : 0;
    out->codeRange = (p->codeStart & 0x1FFu) | (p->lastInstruction & 0x1FFu) << 16;
    out->countWord = ((m - 1) & 0x1FF) << 16;
    return OBEL_PACK_OK;
}
