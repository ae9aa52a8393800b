// The OBEL-class prepared-stream walk. Positions are dword indices from the stream's begin; every read
// and write is checked against the stream's end, so a damaged stream stops the walk rather than being
// written past.
#include "hwl/obel/stream_append.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "hwl/cmd_buf.h"
#include "hwl/obel/cmd_buf_entries.h"
#include "hwl/obel/context.h"
#include "hwl/obel/obel_pm4.h"
#include "hwl/obel/render_setters.h"
#include "hwl/shared_routines.h"

namespace {

// Edits a finished command stream in place, with mode bits choosing what is done: move addresses
// through the caller's translate callback, recompute scissor, viewport and guard-band values, turn
// marked groups on or off by index, and turn draws into NOPs. The walk goes packet by packet.
// Register writes either have their address moved at once or only leave a position or value in the
// Walk, which the next packet that starts the deferred work then uses. hwlObelAppendCmdStream
// visits the recorded marker positions or the whole stream, and frees the collected nodes at the
// end.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kFloatOne = 0x3F800000u;
constexpr uint32_t kCountShift = 16, kCountMask = 0x3FFF;

// Marked groups that live for one index, and the count field that leaves their body in force.
struct Marker {
    // liveCount is a header count field, so the body is one word longer: 0x16 means 23 words, that
    // is marker, size, index and a 20-word item.
    uint32_t tag, liveCount;
};
constexpr Marker kMarkers[] = {
    {0x1337F00D, 2}, {0x1337F11D, 0x16}, {0x1337F22D, 0xF}, {0x1337F33D, 3}, {0x1337F55D, 2},
};

struct Walk {
    void* arg;
    ObelContext* c;
    ObelTranslateFn translate;
    ObelItemSourceFn scissorSource, viewportSource;
    ObelCurrentIndexFn currentIndex;
    uint32_t* s;   // stream
    uint32_t n;    // stream dwords
    uint32_t mode;
    uint32_t scissorAt = kNone, viewportAt = kNone, guardBandAt = kNone;
    uint32_t value13B6 = 0, value13ED = 0;
    ObelNodeList nodes{};
    ObelNode* tail = nullptr;

    bool has(uint32_t bit) const { return (mode & bit) != 0; }
    // Compares with n - at instead of adding, so a huge word count cannot wrap; the first test
    // keeps the subtraction from going below zero.
    bool inside(uint32_t at, uint32_t words) const { return at <= n && words <= n - at; }

    // The size travels in the offset field. The answer is base plus offset as translate left them,
    // cut to 32 bits.
    uint32_t request(uint32_t old, uint32_t size = 0) {
        HwlMemRef r{};
        r.base = old;
        r.offset = size;
        translate(arg, &r);
        return static_cast<uint32_t>(r.base + r.offset);
    }
    // The word's value moves; its low bits under `keep` stay as they were.
    void relocateKeeping(uint32_t at, uint32_t keep) { s[at] = (request(s[at] & ~keep) & ~keep) | (s[at] & keep); }

    void addNode(uint32_t kind, uint32_t at) {
        auto* node = static_cast<ObelNode*>(std::malloc(sizeof(ObelNode)));
        if (!node) return;  // its target is then not relocated
        *node = {kind, at, nullptr};
        (tail ? tail->next : nodes.head) = node;
        tail = node;
        ++nodes.count;
    }

    void typeZeroWord(uint32_t reg, uint32_t at) {
        const bool relocate = has(OBEL_APPEND_RELOCATE);
        // The registers run in threes and only the first two of each hold an address: 0x832 and
        // 0x833 match, 0x834 does not.
        const bool vertexPair = reg >= 0x832 && reg <= 0x848 && (reg - 0x832) % 3 != 2;
        if ((reg == 0x501 || reg == 0x56B) && relocate) {
            s[at] = request(s[at]);
        } else if ((vertexPair || reg == 0x13D7) && relocate) {
            relocateKeeping(at, 3);
        } else if (reg >= 0x1150 && reg <= 0x115F && relocate) {
            relocateKeeping(at, 0x1F);
        } else if (reg == 0x10F8) {
            // Only the position is kept, so when the register is written again before the
            // recompute, the last write is the one that counts.
            scissorAt = at;
        } else if (reg == 0x766) {
            viewportAt = at;
        } else if (reg == 0x888) {
            guardBandAt = at;
        } else if (reg == 0x13C8 && relocate) {
            // Put off because the address shift depends on 0x13ED or 0x13B6, which may be written
            // after this register.
            addNode(0, at);
        } else if (reg >= 0x138A && reg <= 0x138D && relocate) {
            addNode(reg - 0x138A + 1, at);
        } else if (reg == 0x13A0 && relocate) {
            addNode(5, at);
        } else if (reg == 0x13B6) {
            value13B6 = s[at];
        } else if (reg == 0x13ED) {
            value13ED = s[at];
        }
    }

    void relocateNodes() {
        const uint32_t p = c->pipeClass;
        for (ObelNode* node = nodes.head; node; node = node->next) {
            uint32_t& w = s[node->position];
            if (node->kind == 5) {
                // Below 32 the word holds only its five low bits and no address.
                if (w >= 32) relocateKeeping(node->position, 0x1F);
                continue;
            }
            const bool wide = node->kind == 0 ? (value13ED & 1) != 0 : (value13B6 & 3) != 0;
            // The word holds the address in units of 1 << shift above five low bits. With p = 3
            // and wide set, 0x125 means 9 << 8 = 0x900; if translate answers 0x1900, the word
            // becomes 0x325.
            const uint32_t shift = wide ? p + 5 : 5;
            const uint32_t address = (w >> 5) << shift;
            if (address == 0) continue;
            w = (request(address) >> shift) << 5 | (w & 0x1F);
        }
    }

    void recompute() {
        if (scissorAt != kNone) {
            // The item copy starts 21 dwords back: 20 item words, then the type-0 header. The
            // lower bound keeps the pointer from falling before the stream.
            if (scissorAt >= 21 && inside(scissorAt, 2)) {
                uint32_t* item = s + scissorAt - 21;
                // The callback gets the copy inside the stream, so the rectangle must be read
                // after it returns.
                scissorSource(arg, item);
                int32_t rect[4];
                std::memcpy(rect, item + 10, sizeof rect);
                hwlObelPackScissorRect(rect, c, &s[scissorAt], &s[scissorAt + 1]);
            }
            // Forgotten after use, so a later draw without a new scissor write leaves the values
            // alone.
            scissorAt = kNone;
        }
        if (viewportAt != kNone) {
            if (viewportAt >= 14 && inside(viewportAt, 4)) {
                uint32_t* item = s + viewportAt - 14;
                viewportSource(arg, item);
                // The item keeps the rectangle's address in one 32-bit word; when it is null, the
                // viewport values already in the stream stay.
                const auto* rect = reinterpret_cast<const float*>(static_cast<uintptr_t>(item[6]));
                if (rect) {
                    const HwlViewportRect r{rect[0], rect[1], rect[2], rect[3], std::bit_cast<float>(item[10]),
                                            std::bit_cast<float>(item[11])};
                    float v[6];
                    hwlComputeViewportScaleOffset(&r, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
                    for (uint32_t i = 0; i < 4; ++i) s[viewportAt + i] = std::bit_cast<uint32_t>(v[i]);
                }
            }
            viewportAt = kNone;
        }
        if (guardBandAt != kNone) {
            // The word two back is the one-word item in front of the type-0 header; when it is
            // zero the four values stay as written.
            if (guardBandAt >= 2 && inside(guardBandAt, 4) && s[guardBandAt - 2] != 0)
                for (uint32_t i = 0; i < 4; ++i) s[guardBandAt + i] = kFloatOne;
            guardBandAt = kNone;
        }
    }

    void setCount(uint32_t at, uint32_t field) {
        s[at] = (s[at] & ~(kCountMask << kCountShift)) | (field & kCountMask) << kCountShift;
    }

    uint32_t nop(uint32_t at, uint32_t body) {
        const uint32_t after = at + 1 + body;
        // Tag, size and index need three body words; a shorter NOP carries no marker.
        if (body < 3) return after;
        const uint32_t tag = s[at + 1], length = s[at + 2];
        if (has(OBEL_APPEND_BY_INDEX)) {
            for (const Marker& m : kMarkers) {
                if (m.tag != tag) continue;
                if (currentIndex(arg) == s[at + 3]) {
                    setCount(at, m.liveCount);
                    // Steps over the header and liveCount + 1 body words, so the walk goes on at
                    // the guarded write, which now executes.
                    return at + 2 + m.liveCount;
                }
                // Also keeps length - 2 below from wrapping round.
                if (length < 2) return after;  // no group to cover
                // The NOP now covers the whole group: length 27 gives field 25, a body of 26
                // words, and the walk goes on 27 words after the header.
                setCount(at, length - 2);
                return at + length;
            }
            return after;
        }
        if (has(OBEL_APPEND_RECOMPUTE) && tag == OBEL_MARK_TAG && length >= 2) setCount(at, length - 2);
        return after;
    }

    void drawToNop(uint32_t at, uint32_t body) {
        // Keeps the body length, so the packets behind it stay where they are.
        if (has(OBEL_APPEND_DRAWS_TO_NOPS)) s[at] = pm4Type3Header(OBEL_PM4_NOP, body);
    }

    uint32_t typeThree(uint32_t at, uint32_t body) {
        const uint32_t opcode = (s[at] >> 8) & 0xFF;
        uint32_t* b = s + at + 1;
        switch (opcode) {
            case OBEL_PM4_NOP: return nop(at, body);
            case OBEL_PM4_WAIT_MEM:
                if (has(OBEL_APPEND_RELOCATE)) b[0] = request(b[0]);
                break;
            case OBEL_PM4_INDEX_BUFFER:
                if (has(OBEL_APPEND_RELOCATE) && body >= 2) {
                    relocateNodes();
                    // Bits 16-18 of the first word are a dword offset added to the base. If the
                    // result is 0x2014, bits 2-4 go back as offset 5 and the base becomes 0x2000.
                    const uint32_t v = request(b[1], 4 * ((b[0] >> 16) & 7));
                    b[0] = (b[0] & ~(7u << 16)) | ((v >> 2) & 7) << 16;
                    b[1] = v & ~0x1Cu;
                }
                if (has(OBEL_APPEND_RECOMPUTE)) recompute();
                drawToNop(at, body);
                break;
            case OBEL_PM4_DRAW_AUTO:
                if (has(OBEL_APPEND_RELOCATE)) relocateNodes();
                if (has(OBEL_APPEND_RECOMPUTE)) recompute();
                drawToNop(at, body);
                break;
            // Needs no relocation or recompute here, as the INDEX_BUFFER packet does both.
            case OBEL_PM4_DRAW_INDEXED: drawToNop(at, body); break;
            default: break;
        }
        return at + 1 + body;
    }

    // Handles the packet at `at`; answers where the walk goes on, or n when the packet runs past the end.
    uint32_t packet(uint32_t at) {
        const uint32_t h = s[at], type = h >> 30;
        // Packets of types 1 and 2 are stepped over as single dwords.
        if (type == 1 || type == 2) return at + 1;
        const uint32_t body = ((h >> kCountShift) & kCountMask) + 1;
        // A packet that runs past the end answers n, which ends the walk before any of its body is
        // touched.
        if (!inside(at + 1, body)) return n;
        if (type == 3) return typeThree(at, body);
        const bool oneReg = (h & OBEL_TYPE0_ONE_REG) != 0;
        const uint32_t first = h & OBEL_TYPE0_REG_MASK;
        // With the one-register flag every value goes to the same register; otherwise the number
        // rises by one per word.
        for (uint32_t i = 0; i < body; ++i) typeZeroWord(oneReg ? first : first + i, at + 1 + i);
        return at + 1 + body;
    }
};

}  // namespace

void hwlObelFreeNodeList(ObelNodeList* list) {
    ObelNode* node = list->head;
    // The pointer value 1 ends the list just as null does, and must not be freed.
    while (node && node != reinterpret_cast<ObelNode*>(1)) {
        ObelNode* next = node->next;
        std::free(node);
        node = next;
    }
    list->head = nullptr;
    list->count = 0;
}

void hwlObelAppendCmdStream(void* arg, HwlContext* context, void* const* callbacks, HwlCmdBuf* buf, uint32_t mode) {
    Walk w{arg,
           hwlObelContext(context),
           reinterpret_cast<ObelTranslateFn>(callbacks[OBEL_APPEND_CB_TRANSLATE]),
           reinterpret_cast<ObelItemSourceFn>(callbacks[OBEL_APPEND_CB_SCISSOR]),
           reinterpret_cast<ObelItemSourceFn>(callbacks[OBEL_APPEND_CB_VIEWPORT]),
           reinterpret_cast<ObelCurrentIndexFn>(callbacks[OBEL_APPEND_CB_INDEX]),
           buf->begin,
           static_cast<uint32_t>(buf->write - buf->begin),
           mode};
    uint32_t at = 0;
    const uint32_t* markers = hwlObelMarkerList(buf);
    const uint32_t markerCount = buf->obelWords[2], markerCapacity = buf->obelWords[1];
    bool walkAll = true;
    // An exact comparison, not a bit test: with any other mode bit set, packets outside the marked
    // groups matter too, so the whole stream is walked.
    if (mode == OBEL_APPEND_BY_INDEX && markers && markerCount > 0) {
        for (uint32_t i = 0; i < markerCount; ++i) {
            const uint32_t p = markers[i];
            // Skips positions inside a group already covered. For a group of 27 words at p that
            // was turned off, the walk stands at p + 27, so the recorded guarded write at p + 24
            // is passed over.
            if (p < at || p >= w.n) continue;
            at = w.packet(p);
        }
        // A full list may have missed markers: walk the rest of the stream.
        walkAll = markerCount >= markerCapacity;
    }
    while (walkAll && at < w.n) at = w.packet(at);
    hwlObelFreeNodeList(&w.nodes);
}
