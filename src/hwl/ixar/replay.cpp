// The replay walk over captured PM4 and DMA streams.
#include "hwl/ixar/replay.h"

#include <cstring>

#include "hwl/ixar/frame_buffer.h"
#include "hwl/ixar/pm4.h"
#include "hwl/ixar/raster_setters.h"
#include "hwl/shared_routines.h"

namespace {

// Patches a recorded command buffer in place, stepping once from packet header to packet header.
// The entry points differ only in the form they pass on; the range from begin to write then goes
// to a Walk object that lives for one call. In a PM4 stream the opcode picks a handler, which
// answers how far to advance, so a handler that resizes a no-op also decides whether the region
// behind it is visited. Context register runs leave pointers to recorded scissor, viewport and
// guard values, and the next draw consumes them, so packets have to be visited in stream order.
constexpr uint32_t kNopHeader = 0xC0001000u;
constexpr uint32_t kCountField = PM4_COUNT_MASK << 16;
constexpr uint32_t kFloatOne = 0x3F800000u;

// Dwords between a recorded register value and the data words of the no-op before it.
constexpr uint32_t kScissorDataBack = 22, kViewportDataBack = 15, kGuardFlagBack = 3;
constexpr uint32_t kScissorValues = 2, kViewportValues = 4, kGuardValues = 4;
constexpr uint32_t kScissorRectWord = 10, kViewportRectWord = 6;

// Context registers whose value is an address shifted right by 8.
bool isShiftedAddressRegister(uint32_t reg) {
    // These are absolute register numbers; contextRun adds the context base to the packet's offset
    // before asking.
    return (reg >= 0xA010 && reg <= 0xA017) || (reg >= 0xA030 && reg <= 0xA03F) || reg == 0xA003 || reg == 0xA005 ||
           reg == 0xA210 || reg == 0xA216 || reg == 0xA21B || reg == 0xA220 || reg == 0xA225;
}

// Count field a conditional region's no-op takes when its key matches: it then hides only its own
// marker and data words.
bool liveCount(uint32_t marker, uint32_t* count) {
    // A count is the number of body dwords minus one. The scissor count 0x16 means 23 body dwords:
    // marker, region length, key and 20 data words. With the no-op's header at h, the data starts
    // at h+4 and the next packet at h+24, whose first value is at h+26; that is where
    // kScissorDataBack = 22 comes from. Viewport and guard follow the same sum, so a count and its
    // distance must change together.
    switch (marker) {
        case HWL_MARKER_FB_BLOCK: *count = 2; return true;
        case HWL_MARKER_SCISSOR: *count = 0x16; return true;
        case HWL_MARKER_VIEWPORT: *count = 0xF; return true;
        case HWL_MARKER_GUARD_BAND: *count = 3; return true;
        default: return false;
    }
}

// Holds pointers into the caller's dwords and owns nothing. The recorded-value pointers carry over
// from one packet to the next, so one object serves one pass over one stream.
class Walk {
public:
    Walk(const HwlReplayForm& form, void* walker, void* const* callbacks, uint32_t* words, uint32_t count,
         uint32_t reasons)
        : form_(form), walker_(walker), cb_(callbacks), w_(words), count_(count), reasons_(reasons) {}

    void pm4() {
        uint32_t i = 0;
        while (i < count_) {
            const uint32_t h = w_[i++];
            // Type 0 packets are skipped by their count. The skip may pass the end of the stream,
            // which the loop condition then catches.
            if (h < 0x40000000u) {
                i += ((h >> 16) + 1) & PM4_COUNT_MASK;
                continue;
            }
            // Types 1 and 2 are taken as a single dword.
            if (h < PM4_TYPE3) continue;
            const uint32_t b = pm4BodyDwords(h);
            if (b > count_ - i) return;  // a packet that does not fit ends the walk
            // Since the body is known to fit, handlers may index up to b dwords without checking
            // the stream end again; what lies beyond the body they check themselves.
            i += packet(i - 1, b);
        }
    }

    void dma() {
        // Translation is the one thing done to a DMA stream, so the other reasons have no effect
        // here.
        if (!(reasons_ & HWL_REPLAY_TRANSLATE)) return;
        uint32_t i = 0;
        while (i < count_) {
            const uint32_t h = w_[i];
            uint32_t* p = w_ + i;
            uint32_t length = 1;
            switch (h >> 28) {
                // Header, two address words and the data dwords: a low half of 4 gives 7 dwords.
                case 2: length = (h & 0xFFFF) + 3; break;
                case 3: length = h & 1u << 23 ? 7 : form_.dmaLayoutY ? 4 : 5; break;
                case 5: length = 3; break;
                case 6: length = 4; break;
                default: break;
            }
            // Checked before any word is patched, so a cut-off packet is left untouched.
            if (length > count_ - i) return;
            switch (h >> 28) {
                case 2:
                case 5:
                case 6: pairHighByte(p + 1, p + 2); break;
                case 3:
                    if (h & 1u << 23) {
                        shifted(p + 1);
                        pairHighByte(p + 5, p + 6);
                    } else if (form_.dmaLayoutY) {
                        // Both addresses keep their high byte in word 3, at bits 0-7 and 16-23.
                        // Each call rewrites its own byte, so the second does not disturb the
                        // first.
                        pairByte(p + 1, p + 3, 0);
                        pairByte(p + 2, p + 3, 16);
                    } else {
                        pairHighByte(p + 1, p + 3);
                        pairHighByte(p + 2, p + 4);
                    }
                    break;
                default: break;
            }
            i += length;
        }
    }

private:
    bool translating() const { return reasons_ & HWL_REPLAY_TRANSLATE; }
    template <class F>
    F callback(uint32_t slot) const {
        // Null without a table or with an empty slot; callers test the result and then go on with
        // the recorded values.
        return cb_ ? reinterpret_cast<F>(cb_[slot]) : nullptr;
    }
    const void* walkerWord(uint32_t word) const {
        return walker_ ? static_cast<const uint32_t*>(walker_) + word : nullptr;
    }

    uint64_t translate(uint64_t address) const {
        auto f = callback<HwlReplayTranslate>(0);
        if (!f) return address;
        HwlReplayAddress a{address, 0};
        f(walker_, &a);
        return a.base + a.offset;
    }
    // (lo, low byte of hi): the byte holds address bits 32-39; the other bits of hi are kept.
    void pairByte(uint32_t* lo, uint32_t* hi, uint32_t shift) const {
        // With lo = 0x1000, hi = 0xABCD0012 and shift 0 the address is 0x1200001000. If it moves
        // to 0x3400002000, lo becomes 0x2000 and hi 0xABCD0034. Address bits above 39 are dropped.
        const uint64_t a = translate(*lo | static_cast<uint64_t>(*hi >> shift & 0xFF) << 32);
        *lo = static_cast<uint32_t>(a);
        *hi = (*hi & ~(0xFFu << shift)) | static_cast<uint32_t>(a >> 32 & 0xFF) << shift;
    }
    void pairHighByte(uint32_t* lo, uint32_t* hi) const { pairByte(lo, hi, 0); }
    void pairFull(uint32_t* lo, uint32_t* hi) const {
        const uint64_t a = translate(*lo | static_cast<uint64_t>(*hi) << 32);
        *lo = static_cast<uint32_t>(a);
        *hi = static_cast<uint32_t>(a >> 32);
    }
    // The word 0x00123400 stands for address 0x12340000. The low 8 bits of the translated address
    // are lost in the shift back, so the new place has to be 256-byte aligned to be kept exactly.
    void shifted(uint32_t* p) const { *p = static_cast<uint32_t>(translate(static_cast<uint64_t>(*p) << 8) >> 8); }
    void word32(uint32_t* p) const { *p = static_cast<uint32_t>(translate(*p)); }

    // The count is kept, so the no-op covers exactly the body of the packet it replaces and the
    // packets behind it stay in step.
    void makeNop(uint32_t header) { w_[header] = kNopHeader | (w_[header] & kCountField); }
    void setCount(uint32_t header, uint32_t count) {
        w_[header] = (w_[header] & ~kCountField) | (count & PM4_COUNT_MASK) << 16;
    }
    // A region of n dwords from `header` that lies inside the stream and holds at least `least`.
    bool regionFits(uint32_t header, uint32_t n, uint32_t least) const { return n >= least && n <= count_ - header; }
    // `n` dwords from p lie inside the stream.
    bool inside(const uint32_t* p, uint32_t n) const { return p >= w_ && p + n <= w_ + count_; }

    // The handler of the packet whose header is at `h`; answers the dwords to advance past the header.
    uint32_t packet(uint32_t h, uint32_t b) {
        uint32_t* body = w_ + h + 1;
        uint32_t op = pm4Opcode(w_[h]);
        // The range test comes before the 0x74 alias below; a form ending at 0x6F therefore skips
        // 0x74 instead of handling it as a context register write.
        if (op < PM4_NOP || op > form_.lastOpcode) return b;
        if (op == PM4_SET_CONTEXT_REG_ALT) op = PM4_SET_CONTEXT_REG;
        const bool t = translating();
        switch (op) {
            case PM4_NOP: return marker(h, b);
            case PM4_INDEX_BASE:
                if (t && b >= 2) pairFull(body, body + 1);
                break;
            case PM4_DRAW_INDEX:
                if (t && b >= 2) pairHighByte(body, body + 1);
                draw(h);
                break;
            case PM4_DRAW_INDEX_FROM_BASE:
            case PM4_DRAW_INDEX_AUTO:
            case PM4_DRAW_INDEX_IMMD: draw(h); break;
            case PM4_MEM_SEMAPHORE:
            case PM4_MEM_WRITE:
                if (t && b >= 2) pairHighByte(body, body + 1);
                break;
            case PM4_COPY_DW:
                // Bits 0 and 1 of the first word tell whether words 1-2 and words 3-4 hold
                // addresses; a pair without its bit is not translated.
                if (t && (body[0] & 1) && b >= 3) pairFull(body + 1, body + 2);
                if (t && (body[0] & 2) && b >= 5) pairFull(body + 3, body + 4);
                break;
            case PM4_WAIT_REG_MEM:
                if (t && (body[0] & 0x10) && b >= 3) pairHighByte(body + 1, body + 2);
                break;
            case PM4_MEM_WRITE_SHORT:
                // The address in this packet is not patched, so the write is removed when
                // translating as well as when draws are removed.
                if (reasons_ & (HWL_REPLAY_TRANSLATE | HWL_REPLAY_NO_DRAWS)) makeNop(h);
                break;
            case PM4_CP_DMA:
                if (t && b >= 4) {
                    pairHighByte(body, body + 1);
                    pairHighByte(body + 2, body + 3);
                }
                break;
            case PM4_EVENT_WRITE:
                // Only the form with exactly three body dwords is taken to carry an address.
                if (t && b == 3) pairHighByte(body + 1, body + 2);
                break;
            case PM4_EVENT_WRITE_EOP:
                if (t && b >= 3) pairHighByte(body + 1, body + 2);
                break;
            case PM4_SET_CONFIG_REG:
                if (t && b >= 3 && body[0] == 0x180) {
                    word32(body + 1);
                    word32(body + 2);
                }
                break;
            case PM4_SET_CONTEXT_REG: contextRun(body, b); break;
            default: break;
        }
        return b;
    }

    uint32_t marker(uint32_t h, uint32_t b) {
        uint32_t* body = w_ + h + 1;
        // Marker, region length and key are read below, so a shorter no-op is passed over.
        if (b < 3) return b;
        const uint32_t n = body[1];
        uint32_t live;
        if (liveCount(body[0], &live)) {
            if (!(reasons_ & HWL_REPLAY_KEYS) || !regionFits(h, n, live + 2)) return b;
            auto key = callback<HwlReplayCurrentKey>(3);
            // Without a key callback the region is hidden. For a region of n = 40 dwords, header
            // included, the hiding count is 38: 39 body dwords that end where the region ends.
            // When live, the walk enters the region and patches its packets. The length stays in
            // the body, so a later replay can choose again.
            const uint32_t count = key && key(walkerWord(HWL_REPLAY_KEY_WORD)) == body[2] ? live : n - 2;
            setCount(h, count);
            return count + 1;  // the walk goes on after the no-op as it now stands
        }
        switch (body[0]) {
            case HWL_MARKER_DISPLAY_UPDATE:
                if (!(reasons_ & HWL_REPLAY_DISPLAY) || !regionFits(h, n, 4)) return b;
                setCount(h, n - 2);
                return n - 1;
            case HWL_MARKER_TEXTURE: return texture(h, b);
            case HWL_MARKER_FB_293:
                // Scans from the end of the no-op to the end of the region, then answers b so that
                // the main walk still visits the same packets.
                if ((reasons_ & HWL_REPLAY_FLAG_293) && regionFits(h, n, 4)) flag293(h + 1 + b, h + n);
                return b;
            default: return b;
        }
    }

    // The resource packet after a texture no-op: the no-op's body words 3 and 4 name the descriptor
    // words (counted from the first, 0 for none) that hold addresses shifted right by 8. The walk goes
    // on after the resource packet.
    uint32_t texture(uint32_t h, uint32_t b) {
        if (!translating() || b < 5) return b;
        const uint32_t* body = w_ + h + 1;
        const uint32_t r = h + 1 + b;
        if (r >= count_ || pm4PacketType(w_[r]) != 3 || pm4Opcode(w_[r]) != PM4_SET_RESOURCE) return b;
        const uint32_t rb = pm4BodyDwords(w_[r]);
        if (rb > count_ - r - 1) return b;
        const uint32_t descriptorWords = rb - 1;  // after the offset word
        // Both positions are checked before either word is patched, so a bad second position
        // cannot leave the descriptor half translated.
        for (uint32_t k = 3; k <= 4; ++k)
            if (body[k] >= descriptorWords) return b;  // a position outside the resource: left alone
        for (uint32_t k = 3; k <= 4; ++k)
            if (body[k] != 0) shifted(w_ + r + 2 + body[k]);
        // Steps over the no-op's body, the resource packet's header and its body.
        return b + 1 + rb;
    }

    // Bit 1 of every 0x293 value written by the packets in [first, end).
    void flag293(uint32_t first, uint32_t end) {
        for (uint32_t i = first; i < end;) {
            const uint32_t h = w_[i];
            if (pm4PacketType(h) != 3) return;
            const uint32_t b = pm4BodyDwords(h);
            if (b > end - i - 1) return;
            const uint32_t op = pm4Opcode(h);
            // The first comparison keeps the subtraction from wrapping. A packet at offset 0x290
            // with b = 5 writes 0x290-0x293: the difference 3 is below 4, and the value is at i +
            // 5.
            if ((op == PM4_SET_CONTEXT_REG || (op == PM4_SET_CONTEXT_REG_ALT && form_.lastOpcode >= op)) && b >= 2 &&
                w_[i + 1] <= 0x293 && 0x293 - w_[i + 1] < b - 1)
                w_[i + 2 + (0x293 - w_[i + 1])] |= 2;
            i += 1 + b;
        }
    }

    void contextRun(uint32_t* body, uint32_t b) {
        if (b < 2) return;
        const uint32_t first = hwlRegCategoryTable[REG_CAT_CONTEXT].base + body[0];
        // Each register of the run is looked at, since an address can sit anywhere in it.
        for (uint32_t k = 1; k < b; ++k) {
            const uint32_t reg = first + k - 1;
            uint32_t* p = body + k;
            if (translating() && isShiftedAddressRegister(reg)) shifted(p);
            // The range tested runs from the first data word through the last value, 24 dwords for
            // the scissor, because recompute reads the one and writes the other. A write too close
            // to the start of the stream is not recorded.
            if (reg == 0xA090 && inside(p - kScissorDataBack, kScissorDataBack + kScissorValues)) {
                scissorValue_ = p;
                scissorData_ = p - kScissorDataBack;
            } else if (reg == 0xA10F && inside(p - kViewportDataBack, kViewportDataBack + kViewportValues)) {
                viewportValue_ = p;
                viewportData_ = p - kViewportDataBack;
            } else if (reg == 0xA303 && inside(p - kGuardFlagBack, kGuardFlagBack + kGuardValues)) {
                guardValue_ = p;
                guardFlag_ = p - kGuardFlagBack;
            }
        }
    }

    void draw(uint32_t h) {
        // Done at the draw and not at the end of the stream: a later write of the same register
        // replaces the pointers, and the earlier values would never be redone.
        if (reasons_ & HWL_REPLAY_DISPLAY) recompute();
        if (reasons_ & HWL_REPLAY_NO_DRAWS) makeNop(h);
    }

    void recompute() {
        const void* window = walkerWord(HWL_REPLAY_WINDOW_WORD);
        if (scissorValue_ && scissorData_) {
            // The callback has to run first, as the rectangle is then read from the data it filled
            // in. Without a callback the recorded rectangle is packed again.
            if (auto f = callback<HwlReplayFillScissor>(1)) f(window, scissorData_);
            const uint32_t* r = scissorData_ + kScissorRectWord;
            hwlPackScissorRect(static_cast<int32_t>(r[0]), static_cast<int32_t>(r[1]), static_cast<int32_t>(r[2]),
                               static_cast<int32_t>(r[3]), scissorValue_, scissorValue_ + 1);
            scissorValue_ = scissorData_ = nullptr;
        }
        if (viewportValue_ && viewportData_) {
            if (auto f = callback<HwlReplayFillViewport>(2)) f(window, viewportData_);
            HwlViewportRect rect;
            std::memcpy(&rect, viewportData_ + kViewportRectWord, sizeof rect);
            float v[6];
            hwlComputeViewportScaleOffset(&rect, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
            // Six floats are computed but only the first four are stored, matching the four value
            // dwords that contextRun checked.
            std::memcpy(viewportValue_, v, kViewportValues * 4);
            viewportValue_ = viewportData_ = nullptr;
        }
        if (guardValue_ && guardFlag_) {
            // A zero flag leaves the recorded guard values alone; otherwise all four become 1.0f.
            if (*guardFlag_)
                for (uint32_t k = 0; k < kGuardValues; ++k) guardValue_[k] = kFloatOne;
            guardValue_ = guardFlag_ = nullptr;
        }
    }

    const HwlReplayForm& form_;
    void* walker_;
    void* const* cb_;
    uint32_t* w_;
    uint32_t count_;
    uint32_t reasons_;
    // Each pair is set together and cleared together, and is non-null only between a register
    // write and the next draw.
    uint32_t *scissorValue_ = nullptr, *scissorData_ = nullptr;
    uint32_t *viewportValue_ = nullptr, *viewportData_ = nullptr;
    uint32_t *guardValue_ = nullptr, *guardFlag_ = nullptr;
};

// Walk keeps a reference to its form, which these constants outlive.
constexpr HwlReplayForm kFormX{0x6F, false}, kFormY{PM4_SET_CONTEXT_REG_ALT, true},
    kFormGroup2{PM4_SET_CONTEXT_REG_ALT, false};

void appendCmdStream(const HwlReplayForm& form, void* walker, void* const* callbacks, HwlCmdBuf* buf,
                     uint32_t reasons) {
    // write points one past the last recorded dword, so the difference is the dword count; an
    // empty buffer gives zero and the walk ends at once.
    if (!buf || !buf->begin || buf->write < buf->begin) return;
    hwlPatchCmdStream(form, walker, callbacks, buf->begin, static_cast<uint32_t>(buf->write - buf->begin), reasons);
}

}  // namespace

void hwlPatchCmdStream(const HwlReplayForm& form, void* walker, void* const* callbacks, uint32_t* words,
                       uint32_t count, uint32_t reasons) {
    if (!words) return;
    Walk walk(form, walker, callbacks, words, count, reasons);
    if (reasons & HWL_REPLAY_DMA)
        walk.dma();
    else
        walk.pm4();
}

void hwlIxar3AppendCmdStream(void* walker, HwlContext*, void* const* callbacks, HwlCmdBuf* buf, uint32_t reasons) {
    appendCmdStream(kFormX, walker, callbacks, buf, reasons);
}
void hwlIxar12AppendCmdStream(void* walker, HwlContext*, void* const* callbacks, HwlCmdBuf* buf, uint32_t reasons) {
    appendCmdStream(kFormY, walker, callbacks, buf, reasons);
}
void hwlIxar2AppendCmdStream(void* walker, HwlContext*, void* const* callbacks, HwlCmdBuf* buf, uint32_t reasons) {
    appendCmdStream(kFormGroup2, walker, callbacks, buf, reasons);
}
