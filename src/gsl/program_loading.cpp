// Reading program images into the intermediate lists, the register records of program images and the
// usage tables. Every word an image supplies that indexes a table is checked before anything is written.
#include "gsl/program_loading.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "hwl/ixar/program_compute.h"
#include "hwl/ixar/program_pixel.h"
#include "hwl/ixar/program_vertex.h"
#include "kmd/program_image.h"

namespace {

// Assembles the value byte by byte in little-endian order, so `p` needs no alignment. The top byte
// is cast before its shift because a promoted int would be shifted into its sign bit for bytes of
// 0x80 and above.
uint32_t Rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t Rd16(const uint8_t* p) { return p[0] | p[1] << 8; }

// Testing `offset <= size` first keeps `size - offset` from wrapping. With size 100 and offset 90,
// 10 bytes fit and 11 do not; `bytes` is 64 bits wide so that a product can be passed without
// being cut.
bool Fits(uint32_t offset, uint64_t bytes, uint32_t size) { return offset <= size && bytes <= size - offset; }

// Memory comes zeroed, and a count of 0 still yields a block of one element, so a null result
// means a heap failure and not an empty list. Release with std::free.
template <class T>
T* Alloc(uint32_t n) {
    return static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));
}

constexpr uint32_t kElfHeaderBytes = 52;
constexpr uint32_t kProgramHeaderBytes = 8 * 4;
constexpr uint32_t kSectionHeaderBytes = 10 * 4;
// Input and constant records are both 28 bytes in the section format, though ReadInputs keeps only
// the first three words of each.
constexpr uint32_t kRecordWords = 7;

// Values are section types as they stand in the section header. SECTION_CODE is the ordinary ELF
// PROGBITS type, so a PROGBITS section is taken as code whatever its name.
enum : uint32_t {
    SECTION_CODE = 1,
    SECTION_FLOAT_CONSTS = 0x80000001,
    SECTION_INPUTS = 0x80000002,
    SECTION_OUTPUTS = 0x80000003,
    SECTION_INFO = 0x80000004,
    SECTION_FETCH_STREAMS = 0x80000008,
    SECTION_COMPANION_BLOBS = 0x80000009,
    SECTION_COMPANION_INPUTS = 0x8000000A,
    SECTION_COMPANION_OUTPUTS = 0x8000000B,
    SECTION_COMPANION_CODE = 0x8000000C,
    SECTION_INT_CONSTS = 0x8000000D,
};

// Accepts only 32-bit little-endian ELF version 1 with OSABI 98 or 99, file type 2, machine 120 to
// 124 and a flags word of 1, 2 or 4. The size test comes first because the later reads reach into
// the 52-byte header.
bool HeaderAccepted(const uint8_t* h, uint32_t size) {
    if (size < kElfHeaderBytes) return false;
    if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || h[4] != 1 || h[5] != 1 || h[6] != 1) return false;
    if (h[7] != 98 && h[7] != 99) return false;
    const uint32_t machine = Rd16(h + 18), flags = Rd32(h + 36);
    return Rd16(h + 16) == 2 && machine >= 120 && machine <= 124 && (flags == 1 || flags == 2 || flags == 4);
}

bool ReadInputs(const uint8_t* d, uint32_t bytes, gsInputEntry** out, uint32_t* count) {
    // The division drops an incomplete trailing record: 60 bytes give 2 entries and the last 4
    // bytes are ignored.
    const uint32_t n = bytes / (kRecordWords * 4);
    gsInputEntry* e = Alloc<gsInputEntry>(n);
    if (!e) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* r = d + i * kRecordWords * 4;
        e[i] = {Rd32(r), Rd32(r + 4), Rd32(r + 8), 0, 0, 0};
    }
    // The previous list is freed only once its replacement is complete, so a repeated section
    // replaces the earlier one without a leak, and a heap failure leaves the old list and count
    // intact.
    std::free(*out);
    *out = e;
    *count = n;
    return true;
}

bool ReadConsts(const uint8_t* d, uint32_t bytes, gsConstEntry** out, uint32_t* count) {
    const uint32_t n = bytes / (kRecordWords * 4);
    gsConstEntry* e = Alloc<gsConstEntry>(n);
    if (!e) return false;
    // Renumbers the constant kinds of the section format to those of the intermediate list: 0
    // becomes 2, 1 becomes 0 and 2 becomes 1. Kinds from 3 up pass through unchanged.
    static const uint32_t kKind[3] = {2, 0, 1};
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w[kRecordWords];
        for (uint32_t k = 0; k < kRecordWords; ++k) w[k] = Rd32(d + (i * kRecordWords + k) * 4);
        e[i] = {w[0] < 3 ? kKind[w[0]] : w[0], w[1], w[2], {w[3], w[4], w[5], w[6]}};
    }
    std::free(*out);
    *out = e;
    *count = n;
    return true;
}

// Copies the code so that it no longer depends on the image. `*code` and `*owned` end up as the
// same pointer, and only `*owned` may be freed.
bool CopyCode(const uint8_t* d, uint32_t bytes, uint8_t** owned, const uint8_t** code, uint32_t* codeSize) {
    uint8_t* c = Alloc<uint8_t>(bytes);
    if (!c) return false;
    // An empty code section may come with no bytes behind it at all (a null text pointer).
    if (bytes) std::memcpy(c, d, bytes);
    std::free(*owned);
    *owned = c;
    *code = c;
    *codeSize = bytes;
    return true;
}

// Dispatches on the section type; unknown types succeed and are skipped, so false means only that
// the heap failed. The caller must have checked that `bytes` bytes are readable at `d`.
bool ReadSection(uint32_t type, const uint8_t* d, uint32_t bytes, gsParsedProgram* p) {
    switch (type) {
    case SECTION_CODE: return CopyCode(d, bytes, &p->ownedCode, &p->code, &p->codeSize);
    case SECTION_FLOAT_CONSTS: return ReadConsts(d, bytes, &p->floatConsts, &p->floatCount);
    case SECTION_INT_CONSTS: return ReadConsts(d, bytes, &p->intConsts, &p->intCount);
    case SECTION_INPUTS: return ReadInputs(d, bytes, &p->inputs, &p->inputCount);
    case SECTION_COMPANION_INPUTS: return ReadInputs(d, bytes, &p->companionInputs, &p->companionInputCount);
    case SECTION_OUTPUTS: {
        const uint32_t n = bytes / 12;
        gsOutputEntry* e = Alloc<gsOutputEntry>(n);
        if (!e) return false;
        for (uint32_t i = 0; i < n; ++i) e[i] = {Rd32(d + i * 12), Rd32(d + i * 12 + 4), Rd32(d + i * 12 + 8)};
        std::free(p->outputs);
        p->outputs = e;
        p->outputCount = n;
        return true;
    }
    case SECTION_INFO:
        // Stops at whichever ends first, the table or the section. A section of 20 bytes sets
        // words 0 to 4 and leaves the rest at their earlier values, among them the all-ones
        // defaults of words 12 and 13.
        for (uint32_t i = 0; i < GS_PROGRAM_INFO_WORDS && (i + 1) * 4 <= bytes; ++i) p->info[i] = Rd32(d + i * 4);
        return true;
    case SECTION_FETCH_STREAMS: {
        const uint32_t n = bytes / 24;
        gsFetchStreamEntry* e = Alloc<gsFetchStreamEntry>(n);
        if (!e) return false;
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t k = 0; k < 6; ++k) e[i].words[k] = Rd32(d + (i * 6 + k) * 4);
        std::free(p->streams);
        p->streams = e;
        p->streamCount = n;
        return true;
    }
    case SECTION_COMPANION_CODE:
        return CopyCode(d, bytes, &p->ownedCompanionCode, &p->companionCode, &p->companionCodeSize);
    default:
        // The companion's semantic blobs and output block are read by the companion's own load.
        return true;
    }
}

// Walks the section header table and hands each section to ReadSection. A failure midway leaves
// the lists already read in `p`; gslParseProgram frees them.
bool ParseSections(const uint8_t* img, uint32_t size, gsParsedProgram* p) {
    if (!HeaderAccepted(img, size)) return false;
    const uint32_t phoff = Rd32(img + 28), shoff = Rd32(img + 32);
    const uint32_t shnum = Rd16(img + 48), shstrndx = Rd16(img + 50);
    // Only room for one program header is required; its contents are not read.
    if (!Fits(phoff, kProgramHeaderBytes, size)) return false;
    if (!Fits(shoff, static_cast<uint64_t>(shnum) * kSectionHeaderBytes, size)) return false;
    p->format = img[7];
    for (uint32_t i = 0; i < shnum; ++i) {
        // The section name table is skipped by index, since sections are told apart by type alone.
        if (i == shstrndx) continue;
        const uint8_t* sh = img + shoff + i * kSectionHeaderBytes;
        const uint32_t type = Rd32(sh + 4), offset = Rd32(sh + 16), bytes = Rd32(sh + 20);
        // The range is checked before the type is looked at, so an ignored section with a bad
        // range still refuses the whole image.
        if (!Fits(offset, bytes, size)) return false;
        if (!ReadSection(type, img + offset, bytes, p)) return false;
    }
    return true;
}

// These are exactly the machines gslImageMachineForChip can return. GS_NO_MACHINE fails the test,
// so a chip without a machine finds no encoding.
bool MachineHasEncodings(uint32_t machine) { return machine <= 4 || machine == 11 || machine == 12; }

// The encoding for (machine, kind) of a program image; the list must be destroyed by the caller.
const ImageEncoding* FindEncoding(const void* image, uint32_t size, uint32_t machine, uint32_t kind,
                                  ImageEncodingList** list) {
    *list = nullptr;
    // The size must be known to cover the header before bytes 7 and 18 are read. Refusals up to
    // here leave `*list` null, while later ones can leave a list that the caller still has to
    // destroy.
    if (!image || size < kElfHeaderBytes) return nullptr;
    const uint8_t* h = static_cast<const uint8_t*>(image);
    if (h[7] != IMAGE_OSABI || Rd16(h + 18) != EM_GPU_PROGRAM || !MachineHasEncodings(machine)) return nullptr;
    *list = rtImageNewList();
    if (!*list) return nullptr;
    ImageEncoding* e = nullptr;
    if (!rtImageParse(*list, image, size) || !rtImageFindEncoding(*list, machine, kind, &e)) return nullptr;
    return e;
}

// Translates a program image encoding into the lists the section format fills. It expects `p`
// freshly emptied, because it overwrites the array pointers and appends through the counts. On
// false the arrays made so far stay in `p` for the caller to free.
bool ReadBindings(const ImageEncoding& e, uint32_t kind, gsParsedProgram* p) {
    const uint32_t n = e.inputs.count;
    p->inputs = Alloc<gsInputEntry>(n);
    if (!p->inputs) return false;
    p->inputCount = n;
    // For fetch programs the bindings go to `streams`; `inputs` has the same length but keeps its
    // zeroed entries.
    if (kind == PROGRAM_FETCH) {
        p->streams = Alloc<gsFetchStreamEntry>(n);
        if (!p->streams) return false;
        p->streamCount = n;
        for (uint32_t i = 0; i < n; ++i) p->streams[i] = {{e.inputs.At(i), 16, 0, 4, 6, 0}};
    } else {
        const uint32_t inputKind = kind == PROGRAM_VERTEX ? 0 : 4;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t number = e.inputs.At(i);
            p->inputs[i] = {inputKind, number, number, 0, 0, 0};
        }
        if (e.samplerMap.count == 0) {
            // Without a sampler map each input uses the sampler of its own number: input 3 gets
            // mask 0x8. The `& 31` keeps the shift defined for larger numbers.
            for (uint32_t i = 0; i < n; ++i) p->inputs[i].samplerMask = 1u << (p->inputs[i].index & 31);
        } else {
            // Column 0 of the map is an input number and column 1 a sampler, and one input may
            // occur in several rows. Rows (2, 0) and (2, 5) give input 2 the mask 0x21.
            for (uint32_t s = 0; s < e.samplerMap.count; ++s)
                for (uint32_t i = 0; i < n; ++i)
                    if (p->inputs[i].index == e.samplerMap.At(s, 0))
                        p->inputs[i].samplerMask |= 1u << (e.samplerMap.At(s, 1) & 31);
        }
    }
    const uint32_t outs = e.outputs.count + (e.extraOutput ? 1 : 0);
    p->outputs = Alloc<gsOutputEntry>(outs);
    if (!p->outputs) return false;
    for (uint32_t i = 0; i < e.outputs.count; ++i) {
        const uint32_t number = e.outputs.At(i);
        // The first output of a vertex program has kind 0 and the later ones 4; other programs use
        // 2. A vertex program with outputs 7 and 9 plus the extra output yields {0,7,7}, {4,9,9},
        // {5,0,0}.
        const uint32_t k = kind != PROGRAM_VERTEX ? 2 : (i == 0 ? 0 : 4);
        p->outputs[p->outputCount++] = {k, number, number};
    }
    if (e.extraOutput) p->outputs[p->outputCount++] = {5, 0, 0};
    // How the constants divide between float and int is not known yet, so each list gets room for
    // all of them. Constants of another kind go into neither list.
    p->floatConsts = Alloc<gsConstEntry>(e.constantCount);
    p->intConsts = Alloc<gsConstEntry>(e.constantCount);
    if (!p->floatConsts || !p->intConsts) return false;
    for (uint32_t i = 0; i < e.constantCount; ++i) {
        const ImageConstant& c = e.constants[i];
        const gsConstEntry entry = {1, c.index, c.index, {0, 0, 0, 0}};
        if (c.kind == IMAGE_CONST_FLOAT) p->floatConsts[p->floatCount++] = entry;
        else if (c.kind == IMAGE_CONST_INT) p->intConsts[p->intCount++] = entry;
    }
    uint32_t cbMask = 0;
    // Builds one bit per constant buffer number: buffers 0 and 3 give 0x9.
    for (uint32_t i = 0; i < e.constBuffers.count; ++i) cbMask |= 1u << (e.constBuffers.At(i, 0) & 31);
    p->info[16] = cbMask;
    p->info[15] = 0;
    if (e.scratchBuffers.count) p->info[17] = e.scratchBuffers.At(0);
    if (kind == PROGRAM_FETCH) {
        // Fetch code is copied, and its first word is also kept in info word 0 when the text holds
        // at least 4 bytes.
        if (!CopyCode(e.text, e.textSize, &p->ownedCode, &p->code, &p->codeSize)) return false;
        if (e.textSize >= 4) p->info[0] = Rd32(e.text);
    } else {
        // No copy is made here, so the image must outlive the parsed program. `ownedCode` stays
        // null and Free leaves this memory alone.
        p->code = e.text;
        p->codeSize = e.textSize;
    }
    return true;
}

// Register numbers of the program information keys, mapped onto record words.
struct KeyRange {
    // Keys `first` to `last` map to consecutive record words starting at `word`. Compute key
    // 0xA222 lies in the range from 0xA220 at word 0 and so lands in word 2.
    uint32_t first, last, word;
};

// The records are the hardware layer's bind records: the key tables name their fields by word.
static_assert(offsetof(HwlComputeProgram, config302) == 9 * 4 && offsetof(HwlComputeProgram, config303) == 10 * 4 &&
                  offsetof(HwlComputeProgram, config363) == 8 * 4 && offsetof(HwlComputeProgram, further) == 11 * 4 &&
                  offsetof(HwlComputeProgram, isMaxNumWavePerSimd) == 18 * 4 &&
                  sizeof(HwlComputeProgram) == GS_COMPUTE_RECORD_WORDS * 4,
              "compute record words");
// The 32 keys from 0xA0E0 fill words 8 to 39, right up to `outputIds` at word 40. Moving a field
// in the struct requires the same change in kVertexKeys.
static_assert(offsetof(HwlVertexProgramY, semantics) == 8 * 4 && offsetof(HwlVertexProgramY, outputIds) == 40 * 4 &&
                  offsetof(HwlVertexProgramY, semanticFlag) == 60 * 4 &&
                  sizeof(HwlVertexProgramY) == GS_VERTEX_RECORD_WORDS * 4,
              "vertex record words");
// The 32 keys from 0xA191 fill words 9 to 40, just below `shaderMask`. Word 44 has no key in
// kPixelKeys and is set by gslReadProgramInfo.
static_assert(offsetof(HwlPixelProgram, inputControl) == 9 * 4 && offsetof(HwlPixelProgram, shaderMask) == 41 * 4 &&
                  offsetof(HwlPixelProgram, colorFlag) == 44 * 4 && sizeof(HwlPixelProgram) == GS_PIXEL_RECORD_WORDS * 4,
              "pixel record words");

// Keys 0x80000009 and 0x8000000A share word 17, so the one that comes later in the image wins. The
// highest word reached is 18, the last of the record.
constexpr KeyRange kComputeKeys[] = {
    {0x2302, 0x2302, 9},  {0x2303, 0x2303, 10}, {0x2363, 0x2363, 8},           {0xA1B2, 0xA1B2, 7},
    {0xA220, 0xA224, 0},  {0xA236, 0xA236, 5},  {0xA290, 0xA290, 6},           {0x80000002, 0x80000007, 11},
    {0x80000009, 0x80000009, 17}, {0x8000000A, 0x8000000A, 17}, {0x8000000B, 0x8000000B, 18},
};
// The highest word reached is 61, the last of the record. StoreKeys does no bounds check of its
// own, so a new row must stay inside the record size.
constexpr KeyRange kVertexKeys[] = {
    {0xA0E0, 0xA0FF, 8},  {0xA185, 0xA18E, 40}, {0xA1B1, 0xA1B1, 3},           {0xA207, 0xA207, 5},
    {0xA216, 0xA216, 0},  {0xA21A, 0xA21A, 1},  {0xA234, 0xA234, 2},           {0xA238, 0xA238, 4},
    {0x80000000, 0x80000000, 6}, {0x80000001, 0x80000001, 60}, {0x8000000C, 0x8000000C, 7},
    {0x8000000D, 0x8000000D, 61},
};
constexpr KeyRange kPixelKeys[] = {
    {0xA08F, 0xA08F, 41}, {0xA191, 0xA1B0, 9},  {0xA1B3, 0xA1B3, 4}, {0xA1B4, 0xA1B4, 5}, {0xA1B6, 0xA1B6, 6},
    {0xA1E8, 0xA1E8, 43}, {0xA203, 0xA203, 42}, {0xA210, 0xA210, 0}, {0xA214, 0xA214, 1}, {0xA215, 0xA215, 2},
    {0xA233, 0xA233, 3},  {0x80000000, 0x80000000, 7}, {0x80000001, 0x80000001, 8},
};

// Copies the value of each known key into its record word. Unknown keys are ignored and a repeated
// key keeps its last value. The ranges within a table do not overlap, so one pair writes at most
// one word.
template <size_t N>
void StoreKeys(const KeyRange (&keys)[N], const ImagePairs& pairs, uint32_t* record) {
    for (uint32_t i = 0; i < pairs.count; ++i) {
        const uint32_t key = pairs.At(i, 0);
        for (const KeyRange& k : keys)
            if (key >= k.first && key <= k.last) record[k.word + (key - k.first)] = pairs.At(i, 1);
    }
}

// Fills in registers the image left at 0, for machines 4, 11 and 12 only; nonzero values from the
// image are kept. It must run after StoreKeys, as it reads words 4, 12, 13, 17 and 18.
void DeriveComputeLimits(uint32_t machine, uint32_t* r) {
    if (machine != 4 && machine != 11 && machine != 12) return;
    // With words 12, 13 and 18 all 0 the result is 248 << 16, or 0xF80000. When words 12 and 13
    // differ, a low byte of 8 in word 4 and a word 17 of 4 give 32.
    if (r[9] == 0) r[9] = (r[12] == r[13] && r[18] == 0) ? (248 - r[13]) << 16 : (r[4] & 0xFF) * r[17];
    // Rounds 244 down to a multiple of word 17 and places it in the top byte: 10 gives 240, hence
    // 0xF0010101. The zero test also guards the division.
    r[8] |= 0x4000;
    // Without a wave count there is no limit to derive: the register stays 0.
    if (r[10] == 0 && r[17] != 0) r[10] = ((244 / r[17]) * r[17]) << 24 | 0x10101;
}

// True when the used entries form one unbroken run from entry 0. Entries 0, 1, 2 pass; entries 0
// and 2 fail because the second loop stops at 2. A table with no used entry is false.
bool InRun(const uint32_t* t, uint32_t n) {
    if (!(t[0] & GS_USAGE_USED)) return false;
    uint32_t i = 0;
    while (i < n && (t[i] & GS_USAGE_USED)) ++i;
    while (i < n && !(t[i] & GS_USAGE_USED)) ++i;
    return i == n;
}

// Shifting a 32-bit value by 32 or more is undefined, so every index that becomes a mask bit
// passes this test first.
bool ShiftFits(uint32_t v) { return v < 32; }
bool TextureSlotFits(uint32_t w2) { return (w2 & 0xFFFF) < GS_USAGE_TEXTURE_WORDS; }
// The sampler number sits in bits 16 to 30 of the index word, above the 16-bit texture slot; bit
// 31 is left out.
bool SamplerFits(uint32_t w2) { return ((w2 >> 16) & 0x7FFF) < GS_USAGE_SAMPLER_WORDS; }

// Whether every index the variant takes from `e` lies inside the tables.
bool InputFits(gsUsageVariant v, const gsInputEntry& e, uint32_t semanticsSoFar) {
    // Bit 31 of `w1` tells that `index` packs a slot and a sampler rather than one plain number.
    // The builder decodes it the same way, so the two must change together.
    const bool paired = (e.w1 & 0x80000000u) != 0;
    switch (e.kind) {
    case 5:
        if (paired ? !(TextureSlotFits(e.index) && SamplerFits(e.index)) : !ShiftFits(e.index)) return false;
        // A kind 5 input is also recorded as kind 4 by the builder, so it has to satisfy both sets
        // of limits.
        [[fallthrough]];
    case 4:
        if (v == GS_USAGE_VERTEX)
            return paired ? TextureSlotFits(e.index) && SamplerFits(e.index) : ShiftFits(e.index);
        // A mask bit at 18 or above would name a sampler the table has no entry for, so the input
        // is refused rather than losing that bit.
        return TextureSlotFits(e.index) && (e.samplerMask >> GS_USAGE_SAMPLER_WORDS) == 0;
    default:
        // Vertex semantics use `index` as a table index and as a bit, and `w1` as a bit. The
        // running count keeps `semanticList` within its 32 entries even when indices repeat.
        if (v == GS_USAGE_VERTEX)
            return e.index < GS_SEMANTIC_WORDS && ShiftFits(e.w1) && semanticsSoFar < GS_SEMANTIC_WORDS;
        if (v == GS_USAGE_FRAGMENT && (e.kind == 1 || e.kind == 3)) return ShiftFits(e.index);
        // The builder writes nothing for these inputs, so their values need no limit.
        return true;
    }
}

}  // namespace

// A program image never writes these two words through ReadBindings, so they stay all ones there;
// the info section of the section format can replace them.
gsParsedProgram::gsParsedProgram() { info[12] = info[13] = 0xFFFFFFFFu; }

// Clearing each pointer and count makes a second call harmless, which the destructor relies on
// after an explicit Free. `code` and `companionCode` are only cleared, since they alias an owned
// block or point into the image.
void gsParsedProgram::Free() {
    std::free(inputs);
    std::free(outputs);
    std::free(floatConsts);
    std::free(intConsts);
    std::free(streams);
    std::free(ownedCode);
    std::free(ownedCompanionCode);
    std::free(companionInputs);
    inputs = nullptr;
    outputs = nullptr;
    floatConsts = intConsts = nullptr;
    streams = nullptr;
    ownedCode = ownedCompanionCode = nullptr;
    companionInputs = nullptr;
    inputCount = outputCount = floatCount = intCount = streamCount = companionInputCount = 0;
    code = companionCode = nullptr;
    codeSize = companionCodeSize = 0;
}

uint32_t gslImageMachineForChip(uint32_t chipType) {
    switch (chipType) {
    case 13: return 0;
    case 16: return 2;
    case 17:
    case 18: return 1;
    case 19: return 4;
    case 20: return 3;
    case 21: return 12;
    case 22: return 11;
    default: return GS_NO_MACHINE;
    }
}

uint32_t gslProgramKindForStage(uint32_t stage) {
    // Indexed by stage: 1 and 3 both use the vertex kind, and stages from 5 up fall back to pixel.
    static const uint32_t kKinds[5] = {PROGRAM_PIXEL, PROGRAM_VERTEX, PROGRAM_FETCH, PROGRAM_VERTEX, PROGRAM_COMPUTE};
    return stage < 5 ? kKinds[stage] : PROGRAM_PIXEL;
}

uint32_t gslParseProgram(const void* image, uint32_t size, uint32_t kind, uint32_t machine, gsParsedProgram* out) {
    // Emptying the lists first means that even an image refused at once leaves no arrays of an
    // earlier parse behind.
    out->Free();
    if (!image || size < kElfHeaderBytes) return 0;
    const uint8_t* img = static_cast<const uint8_t*>(image);
    // Byte 7 selects the reader. The section format holds a single program, so `kind` and
    // `machine` play no part on that path.
    if (img[7] != IMAGE_OSABI) {
        if (ParseSections(img, size, out)) return 1;
        out->Free();
        return 0;
    }
    out->format = IMAGE_OSABI;
    ImageEncodingList* list = nullptr;
    const ImageEncoding* e = FindEncoding(image, size, machine, kind, &list);
    const bool ok = e && ReadBindings(*e, kind, out);
    // The encoding is read through the list, so the list goes only after ReadBindings has
    // finished, and it goes on failure too.
    rtImageDestroy(list);
    if (!ok) out->Free();
    return ok ? 1 : 0;
}

uint32_t gslImageTextSize(const void* image, uint32_t size, uint32_t machine, uint32_t kind) {
    uint32_t n = 0;
    // The result of the checked overload is dropped, so a missing encoding and an empty text both
    // give 0.
    gslImageTextSize(image, size, machine, kind, &n);
    return n;
}

bool gslImageTextSize(const void* image, uint32_t size, uint32_t machine, uint32_t kind, uint32_t* bytes) {
    ImageEncodingList* list = nullptr;
    const ImageEncoding* e = FindEncoding(image, size, machine, kind, &list);
    *bytes = e ? e->textSize : 0;
    // The size has been taken out by now; afterwards `e` is only compared with null and not
    // followed.
    rtImageDestroy(list);
    return e != nullptr;
}

uint32_t* gslReadProgramInfo(uint32_t stage, const void* image, uint32_t size, void* codeBuffer, uint32_t machine,
                             uint32_t* info) {
    // Stage 2 is the fetch stage, which has no register record; refusing stages above 4 also keeps
    // the record size choice below complete.
    if (stage == 2 || stage > 4) return nullptr;
    ImageEncodingList* list = nullptr;
    const ImageEncoding* e = FindEncoding(image, size, machine, gslProgramKindForStage(stage), &list);
    uint32_t* r = nullptr;
    if (e) {
        const uint32_t words =
            stage == 4 ? GS_COMPUTE_RECORD_WORDS : stage == 0 ? GS_PIXEL_RECORD_WORDS : GS_VERTEX_RECORD_WORDS;
        // The record starts zeroed, so a key the image lacks reads as 0, which DeriveComputeLimits
        // takes as a value to derive.
        r = Alloc<uint32_t>(words);
    }
    if (r) {
        // Code is copied only once the record exists, so a null result leaves `codeBuffer`
        // untouched.
        if (codeBuffer && e->textSize) std::memcpy(codeBuffer, e->text, e->textSize);
        if (stage == 4) {
            StoreKeys(kComputeKeys, e->programInfo, r);
            DeriveComputeLimits(machine, r);
            // Taken after the limits are derived. Record words 14 and 18 become flags that are 1
            // only for a value of exactly 1; a 2 there is passed on as 0.
            const uint32_t words[8] = {r[11], r[12], r[13], r[14] == 1, r[15], r[16], r[17], r[18] == 1};
            if (info) std::memcpy(info + 17, words, sizeof words);
        } else if (stage == 0) {
            // No pixel key maps to word 44, so this value survives StoreKeys.
            r[44] = 1;
            StoreKeys(kPixelKeys, e->programInfo, r);
        } else {
            StoreKeys(kVertexKeys, e->programInfo, r);
        }
    }
    rtImageDestroy(list);
    return r;
}

// Works in two passes: the first checks every input, the second fills a local table without
// further checks. The caller's table is assigned only at the end.
bool gslBuildUsageTables(gsUsageVariant v, const gsInputEntry* inputs, uint32_t n, gsUsageTables* out) {
    uint32_t semantics = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!InputFits(v, inputs[i], semantics)) return false;
        // Counts the inputs that would enter `semanticList`, so that InputFits can refuse the 33rd
        // of a vertex program.
        if (inputs[i].kind != 4 && inputs[i].kind != 5) ++semantics;
    }
    gsUsageTables t;
    std::memset(&t, 0, sizeof t);
    for (uint32_t i = 0; i < n; ++i) {
        const gsInputEntry& e = inputs[i];
        const bool paired = (e.w1 & 0x80000000u) != 0;
        // Index 0x00030007 decodes to slot 7 and sampler 3. These values are meaningful only for
        // paired inputs, except that `slot` also serves unpaired ones outside the vertex variant.
        const uint32_t slot = e.index & 0xFFFF, sampler = (e.index >> 16) & 0x7FFF;
        if (e.kind == 5) {
            if (paired) {
                // Slot and sampler entries point at each other, with the top bit marking them
                // used, so slot 0 or sampler 0 still differs from an unused entry.
                t.tableA[slot] = sampler | GS_USAGE_USED;
                t.sampler[sampler] = slot | GS_USAGE_USED;
                ++t.usedSlots;
            } else {
                t.unitMask |= 1u << e.index;
                ++t.unitCount;
            }
        }
        if (e.kind == 4 || e.kind == 5) {
            if (v != GS_USAGE_VERTEX) {
                t.tableB[slot] = e.samplerMask | GS_USAGE_USED;
                for (uint32_t k = 0; k < GS_USAGE_SAMPLER_WORDS; ++k)
                    if (e.samplerMask & (1u << k)) t.sampler[k] = GS_USAGE_USED;
                // Counts table writes, not distinct slots: a paired kind 5 input adds one here and
                // one in the block above.
                ++t.usedSlots;
            } else if (paired) {
                t.tableB[slot] = sampler | GS_USAGE_USED;
                t.sampler[sampler] = slot | GS_USAGE_USED;
                ++t.usedSlots;
            } else {
                t.textureMask |= 1u << e.index;
                ++t.textureCount;
            }
        } else if (v == GS_USAGE_VERTEX) {
            // An input with index 3 and `w1` 5 sets `semantic[3]` to 5, bit 5 of `semanticMask`
            // and bit 3 of `inputMask`. `semanticList` keeps the indices in input order.
            t.semantic[e.index] = e.w1;
            t.semanticMask |= 1u << e.w1;
            t.inputMask |= 1u << e.index;
            t.semanticList[t.semanticCount++] = e.index;
        } else if (v == GS_USAGE_FRAGMENT && e.kind == 1) {
            t.kind1Mask |= 1u << e.index;
        } else if (v == GS_USAGE_FRAGMENT && e.kind == 3) {
            t.kind3Mask |= 1u << e.index;
        }
    }
    // Adding 1 to a run of low bits clears them all: 0b0111 & 0b1000 is 0, while 0b0101 & 0b0110
    // leaves 0b0100. An empty mask counts as contiguous, unlike an empty table in InRun.
    t.unitContiguous = (t.unitMask & (t.unitMask + 1)) == 0;
    t.textureContiguous = (t.textureMask & (t.textureMask + 1)) == 0;
    t.contiguousA = InRun(t.tableA, GS_USAGE_TEXTURE_WORDS);
    t.contiguousB = InRun(t.tableB, GS_USAGE_TEXTURE_WORDS);
    t.contiguousSampler = InRun(t.sampler, GS_USAGE_SAMPLER_WORDS);
    // Counted from the finished table, so a sampler shared by several inputs counts once.
    for (uint32_t w : t.sampler) t.usedSamplers += (w & GS_USAGE_USED) != 0;
    *out = t;
    return true;
}
