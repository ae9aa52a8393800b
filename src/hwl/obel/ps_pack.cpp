// OBEL-class pixel-program count pass, limit checks, temporary renumbering and separate-word packing.
#include "hwl/obel/ps_pack.h"

#include <algorithm>

namespace {

// Turns a compiled pixel program into packed words in a fixed order: count, limit check, node
// check, optional renumbering, packing. The count pass stores its totals in the program header
// once, and the later steps read them there, so a record edited after counting is checked against
// stale totals. Both packer entries share one routine and differ in the limits held here and in
// whether temporaries are renumbered. The checks run before any output is written, so a refused
// program leaves the caller's input block and arrays untouched. In the limits, temps and consts
// are highest allowed indexes, while textures and aluSlots are counts.
struct Limits {
    uint32_t textures, aluSlots, temps, consts;
};
// These match the node word's base fields: 6 bits for an ALU start or length minus 1 (64 slots)
// and 5 bits for textures (32).
constexpr Limits kSmall{32, 64, 31, 31};
// 512 needs 9 bits: ALU positions put their upper 3 in nodeExt, texture positions put their upper
// 4 in bits 24-31 of the node word.
constexpr Limits kLarge{512, 512, 63, 63};

bool isAlu(uint32_t kind) { return kind == OBEL_INSTR_ALU_OUTPUT || kind == OBEL_INSTR_ALU; }

// Reports the first limit exceeded, in this order. The phase test also protects the packer, whose
// first slot is 4 minus the phase count and would wrap below zero for 5 phases.
uint32_t checkLimits(const ObelPixelProgram* p, const Limits& l) {
    if (p->phaseCount > OBEL_PACK_NODES) return OBEL_PACK_PHASES;
    if (p->inputCount > OBEL_PACK_MAX_INPUTS) return OBEL_PACK_INPUTS;
    if (p->textureCount > l.textures) return OBEL_PACK_TEXTURES;
    if (p->aluSlotCount > l.aluSlots) return OBEL_PACK_ALU_SLOTS;
    // The separate-word packer has no case for flow records and would drop them silently, so a
    // single one refuses the program.
    if (p->flowCount != 0) return OBEL_PACK_FLOW;
    if (p->highestTemp > l.temps) return OBEL_PACK_TEMPS;
    if (p->highestConst > l.consts) return OBEL_PACK_CONSTS;
    return OBEL_PACK_OK;
}

// Nodes the packing would make: one more before every texture that follows an ALU instruction (since
// the last texture that packed anything) or is dependent. Opcode-0 textures split without clearing
// the ALU flag, so they can make more nodes than the count pass has phases.
uint32_t nodeCount(ObelPixelProgram* p) {
    // Must split exactly where hwlObelPackSeparateWords calls endNode. Example: ALU, opcode-0
    // texture, opcode-1 texture. The count pass finds 2 phases, but the flag survives the opcode-0
    // record, so the last texture splits again and this returns 3.
    const uint32_t first = hwlObelPsInputRun(p);
    uint32_t nodes = 1;
    bool aluAfterTexture = false, any = false;
    for (uint32_t i = first; i <= p->recordCount; ++i) {
        const ObelPixelInstruction* r = hwlObelPsRecord(p, i);
        if (r->kind == OBEL_INSTR_TEXTURE) {
            if (any && (aluAfterTexture || r->texture.dependent)) ++nodes;
            any = true;
            if (r->texture.opcode != 0) aluAfterTexture = false;
        } else if (isAlu(r->kind)) {
            aluAfterTexture = true;
            any = true;
        }
    }
    return nodes;
}

// Six-bit source operand: bit 5 marks a constant, bits 0-4 hold the low index. Temporary 35 gives
// 3 and constant 35 (0x8023) gives 32 + 3 = 35; index bit 5 is lost here and is carried by the ext
// word.
uint32_t sourceField(uint16_t v) { return v & 0x8000 ? 32 + (v & 31) : v & 31; }

// Exchanges temporaries 32-63 that inputs write with free ones below 32, in every record.
void renumberTemporaries(ObelPixelProgram* p) {
    // The map is symmetric and -1 means unchanged. Input words have only five bits for a
    // destination, so an input writing temporary 40 would otherwise land in 8.
    int16_t map[64];
    std::fill(map, map + 64, static_cast<int16_t>(-1));
    bool used[64] = {};
    bool high = false;
    for (uint32_t i = 1; i <= p->recordCount && hwlObelPsRecord(p, i)->kind == OBEL_INSTR_INPUT; ++i) {
        const ObelInputView& in = hwlObelPsRecord(p, i)->input;
        if (in.texWriteMode && in.texDest < 64) used[in.texDest] = true, high = high || in.texDest >= 32;
        if (in.colorWriteMode && in.colorDest < 64) used[in.colorDest] = true, high = high || in.colorDest >= 32;
    }
    // Also makes a second packing of the same program harmless, as its inputs already write below
    // 32.
    if (!high) return;
    uint32_t a = 0;
    // Example: inputs write 0 and 40. Slot 0 is taken, so 40 pairs with 1, and every 40 becomes 1
    // and every 1 becomes 40. Swapping, rather than just moving 40, keeps other instructions that
    // use temporary 1 from colliding with it.
    for (uint32_t k = 32; k < 64; ++k) {
        if (!used[k]) continue;
        while (a < 32 && (map[a] != -1 || used[a])) ++a;
        if (a >= 32) break;  // cannot happen with at most 16 inputs
        map[k] = static_cast<int16_t>(a);
        map[a] = static_cast<int16_t>(k);
    }
    auto re = [&map](uint16_t& v) {
        if (v < 64 && map[v] != -1) v = static_cast<uint16_t>(map[v]);
    };
    for (uint32_t i = 1; i <= p->recordCount; ++i) {
        ObelPixelInstruction* r = hwlObelPsRecord(p, i);
        if (r->kind == OBEL_INSTR_INPUT) {
            if (r->input.texWriteMode) re(r->input.texDest);
            if (r->input.colorWriteMode) re(r->input.colorDest);
        } else if (r->kind == OBEL_INSTR_TEXTURE) {
            const uint8_t op = r->texture.opcode;
            if (op == 1 || op == 3 || op == 4) re(r->texture.dest), re(r->texture.source);
            if (op == 2) re(r->texture.source);
        } else if (isAlu(r->kind)) {
            ObelAluView& a2 = r->alu;
            if (a2.colorWriteMask) re(a2.colorDest);
            if (a2.alphaWrite) re(a2.alphaDest);
            // Constants share the index range with temporaries, so bit 15 must be tested before an
            // operand is mapped.
            for (uint16_t& s : a2.colorSrc)
                if (!(s & 0x8000)) re(s);
            for (uint16_t& s : a2.alphaSrc)
                if (!(s & 0x8000)) re(s);
        }
    }
}

uint32_t pack(ObelPixelProgram* program, uint32_t* inputBlock, ObelPackedProgram* packed, const Limits& l, bool ext) {
    hwlObelCountPixelProgram(program);
    const uint32_t status = checkLimits(program, l);
    // Renumbering edits the records in place, so it waits until nothing can refuse the program any
    // more.
    if (status != OBEL_PACK_OK) return status;
    // Nodes go to slots 4 - P onward; a node past the P-th would write beyond the node words.
    if (nodeCount(program) > program->phaseCount) return OBEL_PACK_PHASES;
    if (ext) renumberTemporaries(program);
    hwlObelPackSeparateWords(packed, program, inputBlock);
    return OBEL_PACK_OK;
}

}  // namespace

// Record indexes start at 1: the result is 1 when no input leads, and recordCount + 1 when there
// are only inputs. The cast only satisfies hwlObelPsRecord; nothing is written.
uint32_t hwlObelPsInputRun(const ObelPixelProgram* program) {
    auto* p = const_cast<ObelPixelProgram*>(program);
    uint32_t i = 1;
    while (i <= p->recordCount && hwlObelPsRecord(p, i)->kind == OBEL_INSTR_INPUT) ++i;
    return i;
}

void hwlObelCountPixelProgram(ObelPixelProgram* p) {
    // Later calls return at once, so the create entry can count first to compare sizes and the
    // packer can count again at no cost.
    if (p->analysed) return;
    uint32_t phases = 0, temp = 0, konst = 0, inputs = 0, textures = 0, alus = 0, extraPhases = 0, extraSlots = 0,
             flows = 0;
    uint32_t units[16] = {};
    // Starting with afterAlu set makes the first texture open phase 1.
    bool afterAlu = true, lastWasTexture = false;
    auto takeT = [&temp](uint16_t v) { temp = std::max<uint32_t>(temp, v); };
    for (uint32_t i = 1; i <= p->recordCount; ++i) {
        const ObelPixelInstruction* r = hwlObelPsRecord(p, i);
        switch (r->kind) {
            case OBEL_INSTR_INPUT:
                if (r->input.colorWriteMode) takeT(r->input.colorDest);
                if (r->input.texWriteMode) takeT(r->input.texDest);
                ++inputs;
                break;
            case OBEL_INSTR_TEXTURE: {
                const ObelTextureView& t = r->texture;
                if (afterAlu) ++phases;
                else if (t.dependent) ++phases, ++extraPhases;
                if (t.opcode == 2) takeT(t.source);
                if (t.opcode == 1 || (t.opcode >= 3 && t.opcode <= 7 && t.opcode != 6)) takeT(t.source), takeT(t.dest);
                if (t.opcode == 6) takeT(t.extra[0]), takeT(t.extra[1]), takeT(t.source), takeT(t.dest);
                // The unit test keeps the index inside the 16 counters.
                if ((t.opcode == 1 || (t.opcode >= 3 && t.opcode <= 7)) && t.unit < 16) ++units[t.unit];
                ++textures;
                afterAlu = false;
                lastWasTexture = true;
                break;
            }
            case OBEL_INSTR_ALU_OUTPUT:
            case OBEL_INSTR_ALU: {
                const ObelAluView& a = r->alu;
                // A program that starts with ALU instructions still needs a node, one without
                // textures.
                if (phases == 0) phases = 1;
                if (a.colorWriteMask) takeT(a.colorDest);
                if (a.alphaWrite) takeT(a.alphaDest);
                // All six sources count, whether or not a select refers to them, so a stale high
                // index can fail the limit check.
                for (uint16_t s : {a.colorSrc[0], a.colorSrc[1], a.colorSrc[2], a.alphaSrc[0], a.alphaSrc[1], a.alphaSrc[2]}) {
                    if (s & 0x8000) konst = std::max<uint32_t>(konst, s & 0x7FFF);
                    else takeT(s);
                }
                if (a.extraSlot) ++extraSlots;
                afterAlu = true;
                lastWasTexture = false;
                ++alus;
                break;
            }
            case OBEL_INSTR_FLOW: ++flows; break;
            default: break;
        }
    }
    inputs = std::max<uint32_t>(inputs, 1);
    // With no texture or ALU record, one node holding one zero ALU word is still packed.
    if (phases == 0) phases = 1, alus = 1;
    // A trailing texture leaves the last node without ALU instructions, so its filler word is
    // counted too.
    if (lastWasTexture) ++alus;
    // Size needed for each ALU array, fillers included. Texture, dependent texture, ALU gives 1 +
    // 1 = 2: a zero word at 0 and the real instruction at 1.
    const uint32_t slots = alus + extraPhases;
    p->phaseCount = static_cast<uint16_t>(phases);
    p->inputCount = static_cast<uint16_t>(inputs);
    p->textureCount = static_cast<uint16_t>(textures);
    p->aluCount = static_cast<uint16_t>(alus);
    p->aluSlotCount = static_cast<uint16_t>(slots);
    p->flowCount = static_cast<uint16_t>(flows);
    p->highestTemp = static_cast<uint16_t>(temp);
    p->highestConst = static_cast<uint16_t>(konst);
    p->slotEstimate = static_cast<uint16_t>(std::max({extraSlots + slots, textures, flows, inputs}));
    p->fullFlow = 0;
    for (uint32_t u = 0; u < 16; ++u) p->unitCounts[u] = static_cast<uint8_t>(std::min<uint32_t>(units[u], 255));
    p->analysed = 1;
}

// Needs no renumbering, since the limit of 31 already keeps input destinations within five bits.
uint32_t hwlObelPackPixelProgram(ObelPixelProgram* program, uint32_t* inputBlock, ObelPackedProgram* packed) {
    return pack(program, inputBlock, packed, kSmall, false);
}

uint32_t hwlObelPackPixelProgramExt(ObelPixelProgram* program, uint32_t* inputBlock, ObelPackedProgram* packed) {
    return pack(program, inputBlock, packed, kLarge, true);
}

// Requires a counted and checked program: phaseCount places the nodes, and no array bound is
// tested here.
void hwlObelPackSeparateWords(ObelPackedProgram* packed, ObelPixelProgram* p, uint32_t* inputBlock) {
    // Input block: one word per leading input record that writes anything.
    uint32_t words = 0;
    const uint32_t first = hwlObelPsInputRun(p);
    for (uint32_t i = 1; i < first; ++i) {
        const ObelInputView& in = hwlObelPsRecord(p, i)->input;
        if (!in.texWriteMode && !in.colorWriteMode) continue;
        inputBlock[1 + words++] = (in.texSource & 7) | (in.texWriteMode & 7) << 3 | (in.texDest & 31) << 6 |
                                  (in.colorSource & 7) << 11 | (in.colorWriteMode & 7) << 14 |
                                  (in.colorDest & 31) << 17 | (in.inputFlag & 1) << 22 | (in.inputMode & 3) << 23;
    }
    // The header stores the word count minus 1, so at least one word must exist; 16 words store
    // 15, the most four bits hold.
    if (words == 0) inputBlock[1] = 0, words = 1;
    inputBlock[0] = ((words - 1) & 0xF) | (p->inputBlockFlag & 1) << 4 | (p->inputBlockMode & 7) << 5;

    const uint32_t phases = p->phaseCount;
    packed->flags = 0;
    packed->config = (phases - 1) & 7;
    packed->highestTemp = p->highestTemp & 63;
    for (uint32_t& n : packed->nodes) n = 0;
    packed->nodeExt = 0;

    // Nodes are right-aligned so that the last one lands in slot 3: two phases use slots 2 and 3,
    // and the unused ones stay 0.
    uint32_t slot = OBEL_PACK_NODES - phases;
    uint32_t t = 0, a = 0, texStart = 0, aluStart = 0;
    bool firstTexture = false, aluAfterTexture = false, outputSeen = false, depthSeen = false, any = false;
    auto endNode = [&]() {
        // Lengths are stored minus 1, so an empty node part counts as one to avoid wrapping.
        if (t == 0) t = 1;
        if (a == 0) {
            packed->colorAddr[aluStart] = packed->alphaAddr[aluStart] = 0;
            packed->colorInstr[aluStart] = packed->alphaInstr[aluStart] = 0;
            if (packed->ext) packed->ext[aluStart] = 0;
            a = 1;
        }
        // Example: a single node with two textures and three ALU instructions that writes a color
        // output gives 2 << 6 | 1 << 17 | 1 << 22 = 0x420080.
        packed->nodes[slot] = (aluStart & 63) | ((a - 1) & 63) << 6 | (texStart & 31) << 12 | ((t - 1) & 31) << 17 |
                              (outputSeen ? 1u << 22 : 0) | (depthSeen ? 1u << 23 : 0) | (texStart >> 5 & 0xF) << 24 |
                              ((t - 1) >> 5 & 0xF) << 28;
        if (depthSeen) packed->flags |= 1;
        // Six bits per slot from bit 6: three for the upper start bits, three for the upper length
        // bits. ALU start 70 in slot 3 puts 6 in the node word and 1 at bit 24 here.
        packed->nodeExt |= (aluStart >> 6 & 7) << (6 + 6 * slot) | ((a - 1) >> 6 & 7) << (9 + 6 * slot);
        // If the first node packed no texture, its assumed length of one must not advance the
        // start, so the next node's textures begin at word 0.
        if (firstTexture) texStart += t;
        aluStart += a;
        ++slot;
        t = a = 0;
        outputSeen = depthSeen = false;
        // Set even without a texture, so that config bit 3 can come only from the first node.
        firstTexture = true;
    };
    for (uint32_t i = first; i <= p->recordCount; ++i) {
        const ObelPixelInstruction* r = hwlObelPsRecord(p, i);
        if (r->kind == OBEL_INSTR_TEXTURE) {
            const ObelTextureView& x = r->texture;
            // The split happens before the opcode test, so even a texture that packs no word can
            // close a node.
            if (any && (aluAfterTexture || x.dependent)) endNode();
            any = true;
            if (x.opcode == 0) continue;
            // Register indexes are split: source 35 puts 3 in bits 0-4 and its bit 5 at bit 19;
            // the destination does the same with bits 6-10 and bit 20.
            packed->texture[texStart + t] = (x.source & 31) | (x.dest & 31) << 6 | (x.unit & 0xF) << 11 |
                                            (x.opcode & 7) << 15 | (x.source >> 5 & 1) << 19 | (x.dest >> 5 & 1) << 20;
            if (!firstTexture) packed->config |= 1u << 3, firstTexture = true;
            ++t;
            aluAfterTexture = false;
        } else if (isAlu(r->kind)) {
            any = true;
            const ObelAluView& x = r->alu;
            const uint32_t s = aluStart + a;
            packed->colorAddr[s] = sourceField(x.colorSrc[0]) | sourceField(x.colorSrc[1]) << 6 |
                                   sourceField(x.colorSrc[2]) << 12 | (x.colorDest & 31) << 18 |
                                   (x.colorWriteMask & 7) << 23 | (x.colorOutputMask & 7) << 26 | (x.colorTarget & 3) << 29;
            packed->alphaAddr[s] = sourceField(x.alphaSrc[0]) | sourceField(x.alphaSrc[1]) << 6 |
                                   sourceField(x.alphaSrc[2]) << 12 | (x.alphaDest & 31) << 18 | (x.alphaWrite & 1) << 23 |
                                   (x.alphaOutput & 1) << 24 | (x.alphaTarget & 3) << 25 | (x.depthOutput & 1) << 27;
            // Holds index bit 5 of the six sources and two destinations, which the address words
            // have no room for.
            if (packed->ext)
                packed->ext[s] = (x.colorSrc[0] >> 5 & 1) | (x.colorSrc[1] >> 5 & 1) << 1 | (x.colorSrc[2] >> 5 & 1) << 2 |
                                 (x.colorDest >> 5 & 1) << 3 | (x.alphaSrc[0] >> 5 & 1) << 4 |
                                 (x.alphaSrc[1] >> 5 & 1) << 5 | (x.alphaSrc[2] >> 5 & 1) << 6 | (x.alphaDest >> 5 & 1) << 7;
            // Three selects with modifiers take seven bits each from bit 0. Clamp ends at bit 30,
            // leaving bit 31 free for the color word's extraSlot flag.
            auto instr = [](const uint8_t* sel, const uint8_t* mod, uint8_t pre, uint8_t op, uint8_t outMod, uint8_t clamp) {
                return static_cast<uint32_t>((sel[0] & 31) | (mod[0] & 3) << 5 | (sel[1] & 31) << 7 | (mod[1] & 3) << 12 |
                                             (sel[2] & 31) << 14 | (mod[2] & 3) << 19 | (pre & 3) << 21 | (op & 0xF) << 23 |
                                             (outMod & 7) << 27 | (clamp & 1) << 30);
            };
            packed->colorInstr[s] = instr(x.colorSelect, x.colorMod, x.colorPreOp, x.colorOp, x.colorOutMod, x.colorClamp) |
                                    (x.extraSlot & 1u) << 31;
            packed->alphaInstr[s] = instr(x.alphaSelect, x.alphaMod, x.alphaPreOp, x.alphaOp, x.alphaOutMod, x.alphaClamp);
            outputSeen = outputSeen || x.colorOutputMask || x.alphaOutput;
            depthSeen = depthSeen || x.depthOutput;
            ++a;
            aluAfterTexture = true;
        }
    }
    // The loop closes a node only when the next one starts, so the last, or the only empty one, is
    // closed here.
    endNode();
}
