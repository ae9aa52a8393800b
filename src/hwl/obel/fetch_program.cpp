// OBEL-class fetch programs, index bounds and vertex buffers.
#include "hwl/obel/fetch_program.h"

#include <cstdlib>
#include <cstring>

#include "hwl/obel/emit.h"
#include "hwl/program_code.h"

namespace {

// First register of each code block, in the order of the program's `blocks`; the two arrays are
// walked with one index.
constexpr uint32_t kFetchBlockRegs[3] = {0x854, 0x878, 0x877};

uint32_t itemAddress(const HwlVertexBufferItem& item) {
    return static_cast<uint32_t>(item.memory.base + item.memory.offset) + item.offset;
}

// The buffer index sits in bits 14-22 of the kind: index 3 gives 0xF00C400. Indices above 511 lose
// their high bits.
uint32_t vertexRelocKind(uint32_t index) { return OBEL_RELOC_VERTEX_BUFFER | (index & 0x1FF) << 14; }

// The value word at `w` holds the address of buffer `index` of `allocation`.
uint32_t* putAddress(HwlCmdBuf* buf, uint32_t* w, uint32_t address, uint32_t index, uint32_t allocation) {
    *w = address;
    // The entry is given the location of the value word itself, so this has to come before the
    // pointer moves on.
    hwlCmdBufPutReloc(buf, vertexRelocKind(index), allocation, address, w);
    return w + 1;
}

}  // namespace

void* hwlObelFetchCreate(const void* program, void*, uint32_t* kind) {
    const auto* p = static_cast<const HwlFetchProgramCode*>(program);
    // A block of no code words is no run at all (a run's count cannot be 0).
    uint32_t words = 2 + 2 * p->controlWords.count;
    // Two words for register 0x830, two per control word, and a header plus the code for each
    // non-empty block. Blocks of 8, 0 and 4 words with two control words need 2 + 4 + 9 + 5 = 20.
    // This sum has to match what is written below, as it is the only bound on the stream.
    for (const auto& b : p->blocks) words += b.count ? 1 + b.count : 0;
    if (words > OBEL_FETCH_STREAM_WORDS) return nullptr;  // would overrun the record
    auto* r = static_cast<ObelFetchRecord*>(std::calloc(1, sizeof(ObelFetchRecord)));
    if (!r) return nullptr;
    const uint32_t* code = p->codeWords();
    // Only the low five bits of the control word reach the register: control 3 gives 0xFFFF0023.
    uint32_t* w = hwlObelPutReg(r->stream, 0x830, (p->control & 0x1F) | 0xFFFF0020u);
    for (uint32_t i = 0; i < 3; ++i) {
        const auto& b = p->blocks[i];
        if (!b.count) continue;
        *w++ = obelType0Header(kFetchBlockRegs[i], b.count);
        std::memcpy(w, code + b.start, b.count * 4);
        w += b.count;
    }
    // These registers lie between the vertex-buffer pairs: control word 1 goes to 0x834, just
    // before pair 1 at 0x835-0x836.
    for (uint32_t i = 0; i < p->controlWords.count; ++i) w = hwlObelPutReg(w, 0x831 + 3 * i, code[p->controlWords.start + i]);
    // Taken from the write pointer, so bind copies the words in use and not the whole array.
    r->words = static_cast<uint32_t>(w - r->stream);
    *kind = p->control;
    return r;
}

uint32_t hwlObelFetchGetType(const void*, uint32_t* kind) {
    *kind = 0;
    return 0;
}

void hwlObelFetchBind(HwlContext* context, void* record, const HwlMemRef*) {
    HwlCmdBuf* buf = hwlObelAttached(hwlObelContext(context));
    const auto* r = static_cast<const ObelFetchRecord*>(record);
    hwlCmdBufOpenGroup(buf);
    // The stream's length varies up to 64 words, so room is requested, in bytes, before the copy
    // and before `write` is read.
    hwlCmdBufReserve(buf, r->words * 4);
    std::memcpy(buf->write, r->stream, r->words * 4);
    buf->write += r->words;
    hwlCmdBufCloseGroup(buf);
}

void hwlObelSetIndexBounds(HwlContext* context, uint32_t, uint32_t maxIndex) {
    HwlCmdBuf* buf = hwlObelAttached(hwlObelContext(context));
    hwlCmdBufOpenGroup(buf);
    uint32_t* w = buf->write;
    w[0] = obelType0Header(0x84D, 2);
    w[1] = maxIndex & 0xFFFFFF;
    w[2] = 0;
    buf->write = w + 3;
    hwlCmdBufCloseGroup(buf);
}

void hwlObelSetVertexBuffers(HwlContext* context, const void* set) {
    HwlCmdBuf* buf = hwlObelAttached(hwlObelContext(context));
    const auto* s = static_cast<const HwlVertexBufferSet*>(set);
    hwlCmdBufOpenGroup(buf);
    // Each pass handles one pair. With three buffers, 0 and 1 go to 0x832-0x833, then buffer 2
    // goes to both 0x835 and 0x836 under indices 2 and 3. An empty set opens and closes the group
    // without writing.
    for (uint32_t i = 0; i < s->count; i += 2) {
        const HwlVertexBufferItem& first = s->items[i];
        // An odd last buffer fills both words, the second entry under the next index.
        const HwlVertexBufferItem& second = i + 1 < s->count ? s->items[i + 1] : first;
        uint32_t* w = buf->write;
        *w++ = obelType0Header(0x832 + 3 * (i / 2), 2);
        w = putAddress(buf, w, itemAddress(first), i, first.memory.allocation);
        w = putAddress(buf, w, itemAddress(second), i + 1, second.memory.allocation);
        buf->write = w;
    }
    hwlCmdBufCloseGroup(buf);
}

// Reaches the same register as the pair path: index 3 gives 1 x 3 + 1 + 0x832 = 0x836, the second
// word of pair 1. The header is the bare register number, followed by one value, so the other
// buffer of the pair is left as it was.
void hwlObelSetVertexBuffer(HwlContext* context, const void* item, uint32_t index) {
    HwlCmdBuf* buf = hwlObelAttached(hwlObelContext(context));
    const auto* b = static_cast<const HwlVertexBufferItem*>(item);
    hwlCmdBufOpenGroup(buf);
    uint32_t* w = buf->write;
    *w++ = (index / 2) * 3 + (index & 1) + 0x832;
    buf->write = putAddress(buf, w, itemAddress(*b), index, b->memory.allocation);
    hwlCmdBufCloseGroup(buf);
}
