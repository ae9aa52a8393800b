// Submission of the main buffer (retried and re-patched by the status the kernel-mode interface reports,
// but given up after a bounded number of refusals), the re-patching walk and its callbacks, and the
// stamping and submission of the DMA-engine buffer.
#include "gsl/cmd_submit.h"

#include "gsl/gs_ctx.h"
#include "kmd/os_fullscreen.h"
#include "platform/sync.h"

namespace {

// The walker's callbacks, kept as untyped words as the walker takes them.
template <class F>
void* CallbackWord(F* f) {
    // C++ leaves the conversion of a function pointer to void* to the platform. The type is lost
    // here, so the walker has to call each entry with exactly the signature it was declared with.
    return reinterpret_cast<void*>(f);
}

// Cuts a rectangle to a surface of sw by sh, each axis by itself. With a limit of 100, start -10
// and length 50 become 0 and 40; start 80 and length 50 become 80 and 20; start 120 and length 50
// become 99 and 0.
void Clip(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t sw, int32_t sh) {
    auto axis = [](int32_t* p, int32_t* len, int32_t limit) {
        if (*p < 0) {
            *len = *len + *p > 0 ? *len + *p : 0;
            *p = 0;
        }
        // Runs after the negative start was trimmed, so it sees the shortened length: -10 with
        // length 130 is first 0 with 120, then 0 with 100.
        if (*p + *len > limit) {
            if (*p >= limit) {
                *len = 0;
                *p = limit - 1;
            } else {
                *len = limit - *p;
            }
        }
    };
    axis(x, w, sw);
    axis(y, h, sh);
}

// What a refused submission leaves to do before the next attempt: the client rectangle refreshed,
// the kernel's answer noted in the status bits, and the buffer re-patched for what changed. Out of
// line: a buffer the kernel takes, nearly every one, runs none of it, and the submission's own code
// stays on fewer cache lines.
__attribute__((cold, noinline)) void AfterRefusal(gsCtx* c, uint32_t answer, const uint32_t* further, uint32_t display,
                                                  uint8_t* status, bool* onScreen) {
    // A refused buffer leaves the storage and the last fence as they were. The window may have moved
    // or gone: refresh the client rectangle the re-patch maps scissors and viewports by.
    OsClientRect rect{};
    // Asked on every refusal, whatever the answer. When the call fails, the previous client
    // rectangle stays in use.
    const bool rectOk = osGetClientRect(c->queue->context, &rect) != 0;
    if (rectOk) {
        c->clientRect[0] = rect.x;
        c->clientRect[1] = rect.y;
        c->clientRect[2] = rect.width;
        c->clientRect[3] = rect.height;
    }
    // Each answer only records what changed and refreshes the context's fields; the patching
    // itself waits until after the switch, so that it sees the new values. Answer 0 gives up the
    // time slice before the retry.
    switch (answer) {
        case 0:
            plat::Sleep(0);
            break;
        case 1:
            *status |= GS_STATUS_WINDOW;
            // As long as the rectangle could be read, this answer leaves just the WINDOW bit,
            // which is not among the bits that start a re-patch below.
            if (!rectOk) {
                // The window is gone: unbind it, and draw nothing into it on the next attempt.
                osSetWindow(c->queue->context, c->window, plat::HWND{});
                *status |= GS_STATUS_LOST;
                *onScreen = false;
            }
            break;
        case 2:
            *status |= GS_STATUS_LOST;
            // The display list and engine node are read again here, before the re-patch below runs
            // on this context.
            c->displayCount = osQueryDisplays(c->queue, c->displayMasks);
            c->engineNode = c->adaptor->osAdapter->word;
            break;
        case 3:
            *status |= GS_STATUS_REMAP;
            c->engineNode = c->adaptor->osAdapter->word;
            break;
        case 5:
            *status |= GS_STATUS_DISPLAYS;
            break;
        case 6:
            *status |= GS_STATUS_MARK;
            // `further` points into the result of the current attempt, which is gone on the next
            // one, so the words are kept in the context.
            c->displayWords[0] = further[0];
            c->displayWords[1] = further[1];
            c->engineNode = c->adaptor->osAdapter->word;
            break;
        default:
            break;
    }
    // Placeholders matter only for an on-screen target; the DISPLAYS bit alone starts no re-patch
    // for an off-screen one.
    const bool displays = (*status & GS_STATUS_DISPLAYS) && *onScreen;
    // LOST and DISPLAYS stay in the status, so a later refusal patches for them again even if its
    // own answer is 0. REMAP and MARK are dropped once patched and need a new answer to return.
    if ((*status & (GS_STATUS_LOST | GS_STATUS_REMAP | GS_STATUS_MARK)) || displays) {
        // Several bits may add up: LOST with MARK asks for addresses, no-op draws and the mark in
        // a single walk.
        uint32_t reasons = 0;
        if (*status & GS_STATUS_LOST) reasons |= GS_REPATCH_ADDRESSES | GS_REPATCH_NOP_DRAWS;
        if (*status & GS_STATUS_REMAP) reasons |= GS_REPATCH_ADDRESSES;
        if (*status & GS_STATUS_MARK) reasons |= GS_REPATCH_MARK;
        if (displays) reasons |= GS_REPATCH_PLACEHOLDERS;
        c->RepatchCommandBuffer(c->mainStream.hwl, reasons, display);
        *status &= static_cast<uint8_t>(~(GS_STATUS_REMAP | GS_STATUS_MARK));
        *onScreen = c->mainStream.onScreen != 0;
    }
}

}  // namespace

// Entries must follow the GS_REPATCH_CB_ order. As they are untyped, two swapped entries would
// still compile and then be called with the wrong arguments.
void* const gsRepatchCallbacks[GS_REPATCH_CB_COUNT] = {
    CallbackWord(gsResolveAddress),
    CallbackWord(gsRemapRect),
    CallbackWord(gsRemapViewport),
    CallbackWord(gsRecordType),
};

uint32_t gsResolveAddress(const gsWalkerRecord* walker, gsAddressRecord* address) {
    // Tested before the walker, so a zero address succeeds even without a queue.
    if (address->base + address->offset == 0) return 1;
    if (!walker || !walker->queue) return 0;
    // The lookup gets copies because it takes both values by pointer; the record is written only
    // once it succeeded.
    uint64_t base = address->base, offset = address->offset;
    if (!osTrackerFindByAddress(&walker->queue->adapter->tracker, walker->queue->context, &base, &offset, nullptr))
        return 0;
    address->base = base;
    address->offset = offset;
    return 1;
}

// Moves a rectangle from the window placement it was recorded for (the last fields) to the present
// one. The input x, y, width and height are never written; results go to the out fields, which
// start as a plain copy of the input.
void gsRemapRect(const gsWindowRecord* win, gsRectRecord* r) {
    const int32_t dx = win->x - r->originX, dy = win->y - r->originY, W = win->width, H = win->height;
    r->outX = r->x;
    r->outY = r->y;
    r->outWidth = r->width;
    r->outHeight = r->height;
    const bool moved = dx != r->lastDx || dy != r->lastDy || W != r->lastWidth || H != r->lastHeight;
    if (moved && r->active) {
        if (r->width != 0 && r->height != 0) {
            // With flip, the distance to the window's far edge is kept instead of the one to its
            // near edge. For y 10, height 20 and a window growing from 100 to 200 at offset 0, the
            // distance is 100 - 20 - 10 = 70 and the new y is 200 - 20 - 70 = 110; without flip y
            // stays 10.
            int32_t oy = win->flip ? r->lastHeight + r->lastDy - r->height - r->y : r->y - r->lastDy;
            int32_t ox = r->x - r->lastDx;
            // A rectangle as wide as the old window follows the new width; others keep theirs
            // unless the window is now narrower. From 800 to 1024, a width of 800 becomes 1024 and
            // 300 stays 300; in a window of 200 both become 200.
            const int32_t ow = r->width == r->lastWidth || W < r->width ? W : r->width;
            const int32_t oh = r->height == r->lastHeight || H < r->height ? H : r->height;
            oy = win->flip ? H + dy - oh - oy : oy + dy;
            ox += dx;
            r->outX = ox;
            r->outY = oy;
            r->outWidth = ow;
            r->outHeight = oh;
            if (r->clamp) {
                Clip(&r->outX, &r->outY, &r->outWidth, &r->outHeight, r->surfaceWidth, r->surfaceHeight);
                if (r->rotate && r->angle) {
                    // E and F are the margins beyond the clipped rectangle, so clipping has to
                    // come first. On a 100 by 50 surface, (10, 5) sized 20 by 10 has E = 70 and F
                    // = 35: 90 degrees gives (35, 10) sized 10 by 20, 180 gives (70, 35) sized 20
                    // by 10, and 270 gives (5, 70) sized 10 by 20. Other angles change nothing.
                    const int32_t E = r->surfaceWidth - r->outWidth - r->outX;
                    const int32_t F = r->surfaceHeight - r->outHeight - r->outY;
                    const int32_t x = r->outX, y = r->outY, w = r->outWidth, h = r->outHeight;
                    if (r->angle == 270) {
                        r->outX = y, r->outY = E, r->outWidth = h, r->outHeight = w;
                    } else if (r->angle == 180) {
                        r->outX = E, r->outY = F, r->outWidth = w, r->outHeight = h;
                    } else if (r->angle == 90) {
                        r->outX = F, r->outY = x, r->outWidth = h, r->outHeight = w;
                    }
                }
            }
        } else {
            // An empty rectangle, zero in either dimension, stands for the whole window; it is
            // clipped but not rotated.
            r->outX = dx;
            r->outY = dy;
            r->outWidth = W;
            r->outHeight = H;
            if (r->clamp) Clip(&r->outX, &r->outY, &r->outWidth, &r->outHeight, r->surfaceWidth, r->surfaceHeight);
        }
        // Recorded only for an active record that moved. An inactive one keeps its old placement,
        // so the move is still noticed once it becomes active.
        r->lastDx = dx;
        r->lastDy = dy;
        r->lastWidth = W;
        r->lastHeight = H;
    } else if (r->clamp) {
        Clip(&r->outX, &r->outY, &r->outWidth, &r->outHeight, r->surfaceWidth, r->surfaceHeight);
    }
}

// Works in place, unlike gsRemapRect: the viewport itself is rewritten together with the placement
// it now belongs to.
void gsRemapViewport(const gsWindowRecord* win, gsViewportRecord* v) {
    const int32_t dx = win->x - v->originX, dy = win->y - v->originY, W = win->width, H = win->height;
    // Needed because the viewport is rewritten: a second call for the same placement must leave it
    // as it is.
    if (dx == v->lastDx && dy == v->lastDy && W == v->lastWidth && H == v->lastHeight) return;
    if (win->flip) {
        // A flipped viewport carries a negative height, made positive here so the size tests below
        // can compare it. With the window growing from 100 to 200 at offset 0, y 100 and height
        // -100 become 0 and 100, the height grows to 200, and the way back gives y 200 and height
        // -200.
        v->height = -v->height;
        v->y = static_cast<float>(v->lastHeight + v->lastDy) - v->y;
    } else {
        v->y -= static_cast<float>(v->lastDy);
    }
    v->x -= static_cast<float>(v->lastDx);
    // Comparing floats for equality works here because window sizes up to 2^24 convert exactly.
    if (v->width == static_cast<float>(v->lastWidth) || v->width > static_cast<float>(W)) v->width = static_cast<float>(W);
    if (v->height == static_cast<float>(v->lastHeight) || v->height > static_cast<float>(H))
        v->height = static_cast<float>(H);
    v->x += static_cast<float>(dx);
    if (win->flip) {
        v->y = static_cast<float>(H + dy) - v->y;
        v->height = -v->height;
    } else {
        v->y += static_cast<float>(dy);
    }
    v->lastDx = dx;
    v->lastDy = dy;
    v->lastWidth = W;
    v->lastHeight = H;
}

uint32_t gsRecordType(const uint32_t* record) { return record ? record[0] : 0; }

void gsCtx::RepatchCommandBuffer(HwlCmdBuf* buf, uint32_t reasons, uint32_t display) {
    if (!funcs.cmdBuf.hwlAppendCmdStream || !buf) return;
    // The walker record lives on this stack frame, so it and its copy of the client rectangle are
    // good for the duration of the call only.
    gsWalkerRecord walker{queue, descriptorByte, {clientRect[0], clientRect[1], clientRect[2], clientRect[3]}, display};
    // An off-screen target has no window position to follow: just the origin is zeroed, the size
    // stays.
    if (!mainStream.onScreen) walker.clientRect[0] = walker.clientRect[1] = 0;
    funcs.cmdBuf.hwlAppendCmdStream(&walker, hwlContext, gsRepatchCallbacks, buf, reasons);
}

// `next` is set on both outcomes: to the new storage on success, to the present storage when every
// attempt was refused. Bits gathered in `status` carry over from one attempt to the next.
bool gsCtx::SubmitMainBuffer(uint32_t display, uint32_t bytes, uint32_t relocs, gsCmdStorage* next,
                             uint8_t* status, bool withDeferred) {
    bool onScreen = mainStream.onScreen != 0;
    for (uint32_t attempt = 0; attempt < GS_SUBMIT_ATTEMPTS; ++attempt) {
        // Built anew for each attempt, since AfterRefusal may have changed onScreen.
        uint32_t flags = 0x04;
        if (onScreen) flags |= 0x01;
        if (settings->submitOption.value == 1) flags |= 0x02;
        if (onScreen && mainStream.targetKindA) flags |= 0x08;
        if (mainStream.targetKindB) flags |= 0x20;
        const OsSubmitRequest request{bytes,
                                      relocs,
                                      flags,
                                      display,
                                      withDeferred ? deferredCount : 0,
                                      withDeferred ? deferredItems : nullptr,
                                      0.0f,
                                      0};
        // Only `r` is passed to osSubmitCommands, so `further` can be filled only through its
        // place directly behind it; keep the two in this order. Both start zeroed on each attempt.
        struct {
            OsSubmitResult r;
            uint32_t further[2];  // display words of a status-6 answer
        } result{};
        osSubmitCommands(queue, &request, &result.r);
        // A non-zero fence, in either half, is the sign of acceptance; the status is looked at
        // only when the fence is 0.
        if (static_cast<uint32_t>(result.r.fence) != 0 || (result.r.fence >> 32) != 0) {
            *next = {result.r.commandBuffer, result.r.commandBufferSize, result.r.firstReloc, result.r.relocRoom};
            lastFence = result.r.fence;
            if (withDeferred) deferredCount = 0;  // released behind the new fence
            NoteSubmission(false);
            return true;
        }
        AfterRefusal(this, result.r.status, result.further, display, status, &onScreen);
    }
    // The kernel refused the buffer every time: its work is lost, and said so, rather than retried for ever.
    *next = mainStream.storage;
    // lastFence and the deferred items are left untouched, so the items remain queued for a later
    // submission.
    ++lostSubmissions;
    NoteSubmission(true);
    return false;
}

// The counter belongs to the adaptor's ring, so it is raised and its fence emitted under one lock;
// otherwise two contexts could emit their stamps out of order. A caller going on to
// AcquireDmaBuffer has to save lastDmaStamp before this call, to pass it as previousStamp.
void gsCtx::SubmitDmaBuffer() {
    gsDmaRing& ring = adaptor->dmaRing;
    RecursiveLock::Acquire(ring.lock);
    const uint32_t stamp = ++ring.stampCounter;
    funcs.cmdBuf.hwlDmaEmitFence(dmaStream.hwl, &ring.descriptor, stamp);
    lastDmaStamp = stamp;
    RecursiveLock::Release(ring.lock);
}

bool gsCtx::AcquireDmaBuffer(uint32_t bytes, uint32_t relocs, uint64_t previousStamp) {
    const OsFunctionTable* t = dmaContext->adapter->table;
    const OsSubmitExRequest request{bytes, relocs};
    // Without an osSubmitEx entry the loop body never runs and the buffer counts as lost at once.
    for (uint32_t attempt = 0; attempt < GS_SUBMIT_ATTEMPTS && t->osSubmitEx; ++attempt) {
        OsSubmitExResult result{};
        if (t->osSubmitEx(dmaContext->context, &request, &result) == 1) {
            dmaStream.storage = {result.commandBuffer, result.commandBufferSize, result.firstReloc, result.relocRoom};
            NoteSubmission(false);
            return true;
        }
        // Status 3 alone calls for a re-patch; after other refusals the same buffer is offered
        // again unchanged.
        if (result.status == 3) RepatchCommandBuffer(dmaStream.hwl, GS_REPATCH_DMA, 0);
    }
    // The buffer and its stamp never reach the engine: nothing may wait for that stamp.
    lastDmaStamp = previousStamp;
    ++lostSubmissions;
    NoteSubmission(true);
    return false;
}
