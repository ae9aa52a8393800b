// OBEL-class vertex-program records, binding, pixel-input routing, vector-memory uploads and the
// vertex and compute sub-tables.
#include "hwl/obel/vertex_program.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hwl/obel/render_state.h"
#include "hwl/program_code.h"

namespace {

// Builds vertex-program records and turns them, constants and pixel-input routing into register
// writes. Creation copies the code, pads it and scans each instruction; the gathered maxima become
// budgets and instruction offsets, which binding later combines with the program's start. Routing
// is computed into a struct, its first two words are patched in the form of the chip group, and
// the result goes to both the shadow words and the command buffer. The fill functions at the end
// choose the members by chip type, so the pairs of creation and routing variants must stay
// matched.
constexpr uint32_t kRegVectorSelect = 0x8A1;
constexpr uint32_t kRegVectorIndex = 0x880;
constexpr uint32_t kRegVectorData = 0x881;
constexpr uint32_t kRegVertexControl = 0x820;
// Both selectPath and hwlObelVsSetReg850Bit8 change only bit 8 of this register and go through its
// shadow, so the other bits survive.
constexpr uint32_t kRegPath = 0x850;
constexpr uint32_t kPathBit = 1u << 8;

// Source-use flags by operation group and operation (bit k: source k + 1 is read).
constexpr uint8_t kGroup0[15] = {0, 3, 3, 3, 7, 3, 1, 3, 3, 3, 3, 7, 7, 1, 1};
// Entry 5 has flags 5, so that operation reads sources 1 and 3 but not 2.
constexpr uint8_t kGroup1[16] = {0, 1, 1, 4, 7, 5, 1, 1, 1, 1, 3, 1, 1, 7, 7, 7};
constexpr uint8_t kGroup2[2] = {7, 7};

// Operations past the lists do not occur in OBEL vertex code; they read no source.
uint32_t sourceUse(uint32_t w0) {
    // The operation is in bits 0-5 and the group in bits 6-7. An operation can reach 63, so it is
    // checked against the table length before indexing.
    const uint32_t op = w0 & 0x3F, group = w0 >> 6 & 3;
    if (group == 0) return op < 15 ? kGroup0[op] : 0;
    if (group == 1) return op < 16 ? kGroup1[op] : 0;
    if (group == 2) return op < 2 ? kGroup2[op] : 0;
    return 0;
}
uint32_t destKind(uint32_t w0) { return w0 >> 8 & 0xF; }
uint32_t destIndex(uint32_t w0) { return w0 >> 13 & 0x7F; }
bool isKind1(uint32_t source) { return (source & 3) == 1; }
// An eight-bit index in bits 5-12; the kind sits in the lowest two bits of the same word.
uint32_t sourceIndex(uint32_t source) { return source >> 5 & 0xFF; }

// `attributes` is an address that holds a count followed by fixed-size entries; zero means no
// attributes. `p` is the total that the two budgets divide up.
void* create(const void* program, uint32_t attributes, void* codeBuffer, uint32_t* handBack, uint32_t p) {
    const auto* code = static_cast<const HwlVertexProgramCode*>(program);
    const auto* list = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(attributes));
    uint32_t attributeCount = 0;
    if (list) std::memcpy(&attributeCount, list, 4);
    // Tested before the allocation, so this exit has nothing to free.
    if (attributeCount > OBEL_VS_INPUTS) return nullptr;  // the input map holds 16
    // Zeroed memory is needed: the scans only ever raise the maxima, and input-map entries without
    // an attribute must read as zero.
    auto* v = static_cast<ObelVertexProgram*>(std::calloc(1, sizeof(ObelVertexProgram)));
    if (!v) return nullptr;
    // The buffer must hold hwlObelVsGetCodeSize bytes, because the padding below is written into
    // it too.
    auto* out = static_cast<uint32_t*>(codeBuffer);
    uint32_t n = 0;
    for (; n < code->instructionCount; ++n) {
        std::memcpy(out + 4 * n, code->instructions + 4 * n, 16);
        hwlObelScanVertexOutputs(n, out + 4 * n, v);
        hwlObelScanVertexOperands(v, out + 4 * n);
    }
    // The filler changes only the length. Its operation reads no source, its destination is kind 0
    // with index 0, and its source words are kind 2, so no maximum moves.
    for (; n < OBEL_VS_MIN_INSTRUCTIONS; ++n) {
        const uint32_t filler[4] = {0, 2, 2, 2};
        std::memcpy(out + 4 * n, filler, 16);
        hwlObelScanVertexOutputs(n, filler, v);
        hwlObelScanVertexOperands(v, filler);
    }
    v->instructionCount = n;
    v->lastInstruction = n - 1;
    // Adding 1 turns the highest index into a count and keeps the divisor from being zero. With p
    // = 72, a highest source of 11 and a highest destination of 9, the quotients are 6 and 7, so
    // the budget is 6; with p = 128 they are 10 and 12, and the limit of 10 holds.
    v->budgetA = std::min({p / (v->maxKind1Source + 1), p / (v->maxKind23Dest + 1), 10u});
    v->budgetB = std::min(p / (v->maxKind0Dest + 1), 6u);
    v->extraWord = 0;
    for (uint32_t j = 0; j < attributeCount; ++j) {
        const uint8_t* e = list + 4 + OBEL_VS_ATTRIBUTE_BYTES * j;
        // Bytes 0 to 2 keep their places and the top byte is byte 0 plus 1, wrapping from 255 to
        // 0: the bytes 4, 1, 2 give 0x05020104.
        v->inputMap[j] = e[0] | e[1] << 8 | e[2] << 16 | static_cast<uint32_t>(static_cast<uint8_t>(e[0] + 1)) << 24;
    }
    *handBack = n;
    return v;
}

// `s` is the program's start and `n` the value that differs between the bind members.
void bind(HwlContext* context, const void* program, uint32_t s, uint32_t n) {
    ObelContext* c = hwlObelContext(context);
    const auto* v = static_cast<const ObelVertexProgram*>(program);
    HwlCmdBuf* buf = hwlObelOpen(c);
    hwlObelPutReg(buf, kRegVectorSelect, 0);
    // The budgets take the low two nibbles and n starts at bit 8: n = 4, budgetB = 4 and budgetA =
    // 6 give 0xB00446.
    hwlObelPutReg(buf, kRegVertexControl, 0xB00000 | n << 8 | (v->budgetB & 0xF) << 4 | (v->budgetA & 0xF));
    // The record holds offsets within the program, so the start is added to each. The three fields
    // have ten bits: a start of 100 with last instruction 19 puts 119 in the top one.
    hwlObelPutReg(buf, 0x8B4, (s & 0x3FF) | ((s + v->lastOutputAtZero) & 0x3FF) << 10 |
                                  ((s + v->lastInstruction) & 0x3FF) << 20);
    hwlObelPutReg(buf, 0x8B6, (s + v->lastKind1Read) & 0x3FF);
    hwlObelPutReg(buf, 0x8B7, v->extraWord);
    // All 16 words are written, so nothing of the previously bound program's map remains.
    hwlObelPutRegs(buf, 0x88C, v->inputMap, 8);
    hwlObelPutRegs(buf, 0x894, v->inputMap + 8, 8);
    hwlObelClose(buf);
}

// Vectors into the vector memory from `index`, in packets of at most OBEL_VS_UPLOAD_CHUNK vectors,
// each after asking for its room.
void upload(ObelContext* c, uint32_t index, const uint32_t* values, uint32_t count) {
    HwlCmdBuf* buf = hwlObelOpen(c);
    for (uint32_t done = 0; done < count;) {
        // The last packet takes what is left; a count of 0 never enters the loop.
        const uint32_t n = std::min(count - done, OBEL_VS_UPLOAD_CHUNK);
        // Five words beyond the data, times four: 8 vectors ask for 37 * 4 = 148.
        hwlCmdBufReserve(buf, (5 + 4 * n) * 4);
        hwlObelPutReg(buf, kRegVectorSelect, 0);
        // Select and index are written again for each packet, with the index moved on by the
        // vectors already sent.
        hwlObelPutReg(buf, kRegVectorIndex, index + done);
        hwlObelPutRegs(buf, kRegVectorData, values + 4 * done, 4 * n, true);
        done += n;
    }
    hwlObelClose(buf);
}

// --- Pixel-input routing ---

struct Selectors {
    uint8_t x, y, z, w;
};
// Indexed by component count. A 4 marks a missing x, y or z and a 5 a missing w; the later route
// form tests for these two values and puts 62 and 63 there.
constexpr Selectors kSelectors[5] = {{4, 4, 4, 5}, {0, 4, 4, 5}, {0, 1, 4, 5}, {0, 1, 2, 5}, {0, 1, 2, 3}};
constexpr Selectors kGenerated = {0, 1, 2, 5};
constexpr uint8_t kInterpolation[8] = {0, 0, 1, 2, 4, 5, 6, 8};

uint32_t interpolation(uint32_t presence) { return presence < 8 ? kInterpolation[presence] : 0; }
// Limited to 4 because it indexes the five rows of kSelectors.
uint32_t componentCount(const ObelPixelInputDesc* d, uint32_t i) { return std::min(d->coordComponents[i], 4u); }

struct Routing {
    // sPrime is s with the counts of generated inputs cleared; g packs the totals that end up in
    // register 0x10C0.
    uint32_t f, s, sPrime, reg1002, g;
    // Set when the description names no input, in which case f has been forced to 3.
    bool empty;
    uint32_t route[8];
};

// With bit 16 set, the first coordinate that has components loses its own flag. Flags 0x10003 with
// counts 0, 2 become 0x10001; only that one bit is cleared.
uint32_t flagsOf(const ObelPixelInputDesc* d, uint32_t flags) {
    if (flags >> 16 & 1)
        for (uint32_t i = 0; i < 8; ++i)
            if (d->coordComponents[i] != 0) {
                flags &= ~(1u << i);
                break;
            }
    return flags;
}

// Steps shared by both members: F, S, the 0x1002 value and G; route words by `later`'s field form.
Routing route(ObelContext* c, const ObelPixelInputDesc* d, uint32_t flags, bool later) {
    Routing r{};
    r.f = 1;
    if (d->presence[0]) r.f |= 1u << 1;
    if (d->presence[2]) r.f |= 1u << 2;
    if (d->presence[1]) r.f |= 1u << 3;
    if (d->presence[3]) r.f |= 1u << 4;
    // Either of these two turns on all four bits from 1 to 4, whatever the single tests above
    // found.
    if (d->presence[1] || d->presence[3]) r.f |= 0x1E;
    if (d->flag) r.f |= 1u << 16;
    // Three bits per coordinate, 24 in all, which leaves the top byte free for the codes
    // hwlObelVsSetReg1B5B adds.
    for (uint32_t i = 0; i < 8; ++i) r.s |= (d->coordComponents[i] & 7) << 3 * i;
    if (r.f == 1 && r.s == 0) {
        r.f = 3;
        r.empty = true;
    }
    flags = flagsOf(d, flags);
    r.sPrime = r.s;
    // Starts from the shadow word so that bits outside the eight two-bit fields changed below are
    // kept.
    r.reg1002 = hwlObelShadowWord(c, 0x1002);
    // The next free component slot; each route word starts from its value before the input's own
    // components are added.
    uint32_t t = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t k = componentCount(d, i);
        const bool generated = (flags >> i & 1) != 0;
        // Each input owns two bits from 16 + 2i: both are cleared, and the upper one is set for a
        // generated input. For input 1 that is bit 19.
        r.reg1002 = (r.reg1002 & ~(3u << (16 + 2 * i))) | (generated ? 1u : 0u) << (17 + 2 * i);
        if (!later) {
            // This form holds one start slot and four three-bit selectors. Two components at slot
            // 4 give selectors 0, 1, 4, 5 and the word 0x1610004.
            const Selectors sel = generated ? kGenerated : kSelectors[k];
            r.route[i] = sel.x << 13 | sel.y << 16 | sel.z << 19 | sel.w << 22 | (t & 0x3F);
        } else if (generated) {
            // This form names a slot for each component. A generated input that has components of
            // its own takes only x and y from its slots, with 62 and 63 for z and w.
            const uint32_t z = k ? 62 : t + 2, w = k ? 63 : t + 3;
            r.route[i] = (t & 0x3F) | ((t + 1) & 0x3F) << 6 | (z & 0x3F) << 12 | (w & 0x3F) << 18;
        } else if (k == 0) {
            r.route[i] = 0xFFEFBE;  // 62, 62, 62, 63
        } else {
            const Selectors sel = kSelectors[k];
            // Two components at slot 4 give 4, 5, 62, 63, which pack to 0xFFE144.
            const uint32_t x = sel.x == 4 ? 62 : t, y = sel.y == 4 ? 62 : t + 1;
            const uint32_t z = sel.z == 4 ? 62 : t + 2, w = sel.w == 5 ? 63 : t + 3;
            r.route[i] = (x & 0x3F) | (y & 0x3F) << 6 | (z & 0x3F) << 12 | (w & 0x3F) << 18;
        }
        if (generated) {
            // A generated input without components still uses up three slots. With counts 2, 0
            // (generated) and 3, the third input therefore starts at slot 5 and t ends at 8.
            if (k == 0) t += 3;
            else r.sPrime &= ~(7u << 3 * i);
        }
        t += k;
    }
    const uint32_t n = static_cast<uint32_t>(__builtin_popcount(r.f & 0x1E));
    // The number of set bits from 1 to 4 is capped at 2. With all four set and t = 8 the word is
    // 0x40108.
    r.g = 0x40000 | std::min(n, 2u) << 7 | (t & 0x7F);
    // The flag bits decide 0x1007 bit 4.
    hwlObelUpdateShadow(c, 0x1007, 1u << 4, (flags & 0x1FFFF) ? 1u << 4 : 0);
    return r;
}

// The shadow and the packet must get the same value, because later changes to single bits of a
// register start from the shadow.
void putShadowedReg(ObelContext* c, HwlCmdBuf* buf, uint32_t reg, uint32_t value) {
    hwlObelShadowWord(c, reg) = value;
    hwlObelPutReg(buf, reg, value);
}
void putShadowedRun(ObelContext* c, HwlCmdBuf* buf, uint32_t reg, const uint32_t* values, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) hwlObelShadowWord(c, reg + i) = values[i];
    hwlObelPutRegs(buf, reg, values, n);
}

void writeRouting(ObelContext* c, HwlCmdBuf* buf, const Routing& r, uint32_t routeReg) {
    // route has changed bit 4 only in the shadow; this sends the result out.
    putShadowedReg(c, buf, 0x1007, hwlObelShadowWord(c, 0x1007));
    putShadowedReg(c, buf, 0x1002, r.reg1002);
    putShadowedReg(c, buf, 0x10C0, r.g);
    // F and S go to two neighbouring registers, so one run covers both.
    const uint32_t fs[2] = {r.f, r.s};
    putShadowedRun(c, buf, 0x824, fs, 2);
    putShadowedRun(c, buf, routeReg, r.route, 8);
    putShadowedReg(c, buf, 0x1001, r.sPrime);
}

void selectPath(HwlContext* context, uint32_t on, uint32_t control) {
    ObelContext* c = hwlObelContext(context);
    HwlCmdBuf* buf = hwlObelOpen(c);
    hwlObelPutReg(buf, kRegPath, hwlObelUpdateShadow(c, kRegPath, kPathBit, on == 1 ? kPathBit : 0));
    // Only the exact value 1 selects the path and writes the control word. Any other value clears
    // bit 8 and leaves the control register alone.
    if (on == 1) putShadowedReg(c, buf, kRegVertexControl, control);
    hwlObelClose(buf);
}

}  // namespace

// Instructions are scanned in ascending order, so the maximum is the last one that matches. The
// offsets are relative to the program and stay 0 when nothing matches.
void hwlObelScanVertexOutputs(uint32_t i, const uint32_t* w, ObelVertexProgram* v) {
    const uint32_t kind = destKind(w[0]);
    if ((kind == 2 || kind == 3) && destIndex(w[0]) == 0) v->lastOutputAtZero = std::max(v->lastOutputAtZero, i);
    const uint32_t use = sourceUse(w[0]);
    // Bit 28 of the first word makes the third source count as read even where the operation's
    // flags leave it out.
    const bool reads[3] = {(use & 1) != 0, (use & 2) != 0, (use & 4) != 0 || (w[0] >> 28 & 1) != 0};
    for (uint32_t k = 0; k < 3; ++k)
        if (reads[k] && isKind1(w[1 + k])) v->lastKind1Read = std::max(v->lastKind1Read, i);
}

void hwlObelScanVertexOperands(ObelVertexProgram* v, const uint32_t* w) {
    const uint32_t kind = destKind(w[0]), index = destIndex(w[0]);
    if (kind == 0) v->maxKind0Dest = std::max(v->maxKind0Dest, index);
    if (kind == 2 || kind == 3) v->maxKind23Dest = std::max(v->maxKind23Dest, index);
    // Unlike the output scan, this counts a kind 1 source word whether or not the operation reads
    // it, so the budget can only come out smaller for it.
    for (uint32_t k = 1; k <= 3; ++k)
        if (isKind1(w[k])) v->maxKind1Source = std::max(v->maxKind1Source, sourceIndex(w[k]));
}

uint32_t hwlObelVsGetCodeSize(const void* program) {
    const uint32_t n = static_cast<const HwlVertexProgramCode*>(program)->instructionCount;
    // Must follow the same minimum as the padding in create, or the caller's buffer would be too
    // small for it.
    return std::max(n, OBEL_VS_MIN_INSTRUCTIONS) * 16;
}

void* hwlObelVsCreate(HwlContext*, const void* program, uint32_t attributes, void* codeBuffer, uint32_t* handBack) {
    // The members differ only in the total shared by the budgets, 72 here and 128 for chip types 9
    // to 12.
    return create(program, attributes, codeBuffer, handBack, 72);
}
void* hwlObelVsCreateB(HwlContext*, const void* program, uint32_t attributes, void* codeBuffer, uint32_t* handBack) {
    return create(program, attributes, codeBuffer, handBack, 128);
}

void hwlObelVsSetAluConsts(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values) {
    ObelContext* c = hwlObelContext(context);
    // `first` counts from the vertex-constant base kept in the context. The upload below uses
    // another base and takes its arguments in a different order.
    upload(c, c->vertexConstants[0] + first, values, count);
}

void hwlObelVsUploadConsts(HwlContext* context, const void* values, uint32_t count, uint32_t first) {
    ObelContext* c = hwlObelContext(context);
    upload(c, c->vectorMemory[1] + first, static_cast<const uint32_t*>(values), count);
}

void hwlObelVsSetReg1B5(HwlContext* context, const void* inputs, uint32_t flags) {
    ObelContext* c = hwlObelContext(context);
    const auto* d = static_cast<const ObelPixelInputDesc*>(inputs);
    // Words 0 and 1 are patched after route and before writeRouting, since the latter copies them
    // into the shadow and the buffer.
    Routing r = route(c, d, flags, false);
    r.route[0] = (r.route[0] & ~(0xFu << 9 | 7u << 6)) | (r.empty ? 0 : interpolation(d->presence[0])) << 9;
    // The interpolation value reaches 8 and so needs the four bits from 9 to 12; bit 6 repeats bit
    // 1 of F.
    r.route[1] = (r.route[1] & ~(0xFu << 9 | 7u << 6)) | (r.f >> 1 & 1) << 6 | interpolation(d->presence[1]) << 9;
    HwlCmdBuf* buf = hwlObelOpen(c);
    writeRouting(c, buf, r, 0x10C4);
    hwlObelClose(buf);
}

void hwlObelVsSetReg1B5B(HwlContext* context, const void* inputs, uint32_t flags) {
    ObelContext* c = hwlObelContext(context);
    const auto* d = static_cast<const ObelPixelInputDesc*>(inputs);
    Routing r = route(c, d, flags, true);
    // The slots of this form reach up to bit 23, so the interpolation value goes to bits 27-30
    // here.
    r.route[0] = (r.route[0] & ~(0x7Fu << 24)) | interpolation(d->presence[0]) << 27;
    r.route[1] = (r.route[1] & ~(0x7Fu << 24)) | (r.f >> 1 & 1) << 24 | interpolation(d->presence[1]) << 27;
    HwlCmdBuf* buf = hwlObelOpen(c);
    // S fills the low 24 bits, two codes take three bits each, and the third has the last two.
    const uint32_t w1047 = r.s | (d->codes[0] & 7) << 24 | (d->codes[1] & 7) << 27 | d->codes[2] << 30;
    putShadowedReg(c, buf, 0x1047, w1047);
    putShadowedReg(c, buf, 0x1047, w1047);
    writeRouting(c, buf, r, 0x101D);
    hwlObelClose(buf);
}

// The bind members differ only in the last argument, which lands in the control word from bit 8
// on; the memory reference is not used.
void hwlObelVsBind(HwlContext* context, void* program, uint32_t s, const HwlMemRef*) { bind(context, program, s, 4); }
void hwlObelVsBindB(HwlContext* context, void* program, uint32_t s, const HwlMemRef*) { bind(context, program, s, 6); }
void hwlObelVsBindC(HwlContext* context, void* program, uint32_t s, const HwlMemRef*) { bind(context, program, s, 8); }
void hwlObelVsBindD(HwlContext* context, void* program, uint32_t s, const HwlMemRef*) { bind(context, program, s, 2); }
void hwlObelVsBindE(HwlContext* context, void* program, uint32_t s, const HwlMemRef*) { bind(context, program, s, 5); }

void hwlObelVsSetConstRange(HwlContext* context, uint32_t first, uint32_t count) {
    // Replaces the whole register with the last index in bits 16-23 and the first in bits 0-7:
    // first 16 and count 4 give 0x130010.
    hwlObelWriteShadowedField(hwlObelContext(context), 0x8B5, 0xFFFFFFFF,
                              ((first + count - 1) << 16 & 0xFFFFFF) | (first & 0xFF));
}

void hwlObelVsSetReg850Bit8(HwlContext* context, uint32_t flag) {
    // Only the lowest bit of the flag counts, so 3 sets the bit here, while selectPath would clear
    // it for the same value.
    hwlObelWriteShadowedField(hwlObelContext(context), kRegPath, kPathBit, (flag & 1) << 8);
}

void hwlObelVsSelectVertexPath(HwlContext* context, uint32_t on) { selectPath(context, on, 0x300000); }
void hwlObelVsSelectVertexPathB(HwlContext* context, uint32_t on) { selectPath(context, on, 0x140000); }

void hwlObelFillVertexProgramFuncs(uint32_t* caps, HwlVertexProgramFuncs* t, uint32_t chipType) {
    // The same range that selects the equation-built layouts; creation and routing switch to their
    // B members together.
    const bool later = chipType >= 9 && chipType <= 12;
    constexpr uint32_t kWords[15] = {0, 8, 256, 32, 256, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0};
    // Copies 15 words, so `caps` must have room for them.
    std::memcpy(caps, kWords, sizeof kWords);
    t->hwlVsGetCodeSize = hwlObelVsGetCodeSize;
    t->hwlVsCreate = later ? hwlObelVsCreateB : hwlObelVsCreate;
    t->hwlVsSetAluConsts = hwlObelVsSetAluConsts;
    t->hwlVsUploadCode = hwlObelVsUploadConsts;
    t->hwlVsSetReg1B5 = later ? hwlObelVsSetReg1B5B : hwlObelVsSetReg1B5;
    // The order of the tests matters, as the ranges would otherwise catch 14 and 15 wrongly. Types
    // 0-3 and 15 pass 4, types 4-8 and 14 pass 6, 10 and 12 pass 8, 9 passes 2, and the rest, such
    // as 11 and 13, pass 5.
    if (chipType <= 3 || chipType == 15) t->hwlVsBind = hwlObelVsBind;
    else if (chipType <= 8 || chipType == 14) t->hwlVsBind = hwlObelVsBindB;
    else if (chipType == 10 || chipType == 12) t->hwlVsBind = hwlObelVsBindC;
    else if (chipType == 9) t->hwlVsBind = hwlObelVsBindD;
    else t->hwlVsBind = hwlObelVsBindE;
    t->hwlVs6 = hwlObelVsSetConstRange;
    // Releases the record that create took from calloc, so allocation and release must be changed
    // together.
    t->hwlVsDestroy = hwlFreeBlock;
    t->hwlVsReserved8 = hwlReturnZero1<uint32_t, HwlContext*>;
    t->hwlVsSetSemanticMap = hwlNop3;
    t->hwlVsSetLoopConsts = hwlNop4;
    t->hwlVsSetBoolConsts = hwlNop2;
    t->hwlVs12 = hwlObelVsSetReg850Bit8;
    // Type 15 differs from the others only in the control word written when the path is switched
    // on.
    t->hwlVs13 = chipType == 15 ? hwlObelVsSelectVertexPathB : hwlObelVsSelectVertexPath;
}

void hwlObelFillComputeProgramFuncs(uint32_t* caps, HwlComputeProgramFuncs* t) {
    // Clears ten words, then sets the first two to 1.
    std::memset(caps, 0, 10 * 4);
    caps[0] = caps[1] = 1;
    // No compute entry leads to OBEL code: all of them are the shared stubs, with the template
    // arguments matching each slot's signature.
    t->hwlCsCreate = hwlReturnZero3<void*, const void*, void*, uint32_t*>;
    t->hwlCsReserved2 = hwlNop4;
    t->hwlCsBind = hwlNop4;
    t->hwlCsReserved4 = hwlNop3;
    t->hwlCsDestroy = hwlNop1;
    t->hwlCsSetAluConsts = hwlNop4;
    t->hwlCsSetLoopConsts = hwlNop4;
    t->hwlCsSetBoolConsts = hwlNop2;
    t->hwlCsReserved10 = hwlReturnZero1<uint32_t, HwlContext*>;
    // The constant-buffer entries are called for compute stages too: no record is made.
    t->hwlCsConstBufCreate = hwlReturnZero<void*>;
    t->hwlCsConstBufDestroy = hwlNop1;
    t->hwlCsConstBufDescribe = hwlReturnZero3<uint32_t, HwlContext*, const void*, void*>;
    t->hwlCsBindConstBufs = hwlNop3;
}
