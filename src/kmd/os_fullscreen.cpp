/*
 * Moves a context between windowed and exclusive full-screen presentation and sends its frames.
 * Entering takes the exclusive mutex, then the kernel's source ownership, then sets the display
 * mode from the primary surface; a failing step undoes the earlier ones. Leaving gives the source
 * back before the mutex. osPresent chooses between the window operation, a flip and a blit from
 * the request and c->fullscreen, and may leave full screen itself when the kernel answers with
 * certain statuses.
 */
#include "kmd/os_fullscreen.h"

#include "kmd/kmt_entries.h"
#include "kmd/os_allocation.h"
#include "kmd/os_escape.h"
#include "kmd/os_table.h"
#include "platform/d3dkmt_display_args.h"
#include "platform/sync.h"
#include "platform/window.h"

using namespace plat;

OsWindowPresentFn osWindowPresent;

namespace {

constexpr uint32_t kDisplayModeAttempts = 11;
constexpr uint32_t kNullRenderingBlit = 0x2000;

// An entry point that is not loaded reads as a failed call, so callers need no null test of their
// own.
NTSTATUS CallKmt(KmtEntryIndex entry, void* args) {
    KmtEntryPoint fn = kmtEntries.entries[entry];
    return fn ? fn(args) : STATUS_NOT_IMPLEMENTED;
}

// Exclusive ownership of the device's source, or none.
bool SetSourceOwner(OsDeviceState* d, bool exclusive) {
    // Both locals must live until the call returns, because the arguments point at them. Giving up
    // ownership is the same call with null arrays and a count of 0.
    const uint32_t type = D3DKMT_VIDPNSOURCEOWNER_EXCLUSIVE;
    const uint32_t source = d->sourceId;
    D3DKMT_SETVIDPNSOURCEOWNER args{d->device, exclusive ? &type : nullptr, exclusive ? &source : nullptr,
                                    exclusive ? 1u : 0u};
    return CallKmt(KMT_SetVidPnSourceOwner, &args) >= 0;
}

// osPresent treats these statuses as done: it neither leaves full screen nor polls the device
// state.
bool IsIgnoredPresentStatus(uint32_t st) {
    return st == 0xC01E0006u || st == 0xC01E0007u || st == 0xC01E0008u || st == 0xC01E0342u;
}

// Index of the highest set bit: mask 6 (binary 110) gives 2. Mask 0 also gives 0, so the caller
// checks for a nonzero mask first.
uint32_t HighestBit(uint32_t mask) {
    uint32_t i = 0;
    while (mask >>= 1) ++i;
    return i;
}

// The window path: no flip and no kernel present; the window present operation gets the record.
uint32_t PresentToWindow(OsContext* c, OsPresentRequest* r) {
    // Points at the caller's request only while this function runs; it is cleared before the
    // return so that no stale pointer stays in the context.
    c->presentRequest = r;
    osHandBackFullscreen(c);
    const OsDeviceState* d = c->device;
    const uint32_t blit = c->nullRendering ? 0 : kNullRenderingBlit;
    const OsWindowPresentRecord record{{2, r->flipOnVblank ? 1u : 0u, d->adapterLuid.LowPart,
                                        static_cast<uint32_t>(d->adapterLuid.HighPart),
                                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c)), 0, 0, blit, blit}};
    if (osWindowPresent) osWindowPresent(c->window, &record);
    c->presentRequest = nullptr;
    return 0;
}

}  // namespace

uint32_t osSetWindow(OsContext* c, uint32_t, HWND window) {
    if (!c) return 0;
    c->window = window;
    // Makes the next osCheckWindowResize that can read the window report a change, even if the new
    // window has the same client size.
    c->geometryKnown = 0;
    return 1;
}

uint32_t osGetClientRect(OsContext* c, OsClientRect* out) {
    if (!c || !out) return 0;
    WINDOWINFO wi{};
    wi.cbSize = sizeof wi;
    if (!GetWindowInfo(c->window, &wi)) return 0;
    // Both rectangles are in screen coordinates, so the difference is the client origin inside the
    // window: client left 108 and window left 100 give x = 8.
    out->x = wi.rcClient.left - wi.rcWindow.left;
    out->y = wi.rcClient.top - wi.rcWindow.top;
    out->width = wi.rcClient.right - wi.rcClient.left;
    out->height = wi.rcClient.bottom - wi.rcClient.top;
    // Only a client area empty in both directions becomes 1 by 1; with one empty side, that side
    // stays 0.
    if (wi.rcClient.left == wi.rcClient.right && wi.rcClient.top == wi.rcClient.bottom) out->width = out->height = 1;
    return 1;
}

uint32_t osGetWindowState(OsContext* c, OsWindowState* out) {
    if (!out) return 0;
    OsClientRect r{};
    // This call also rejects a null context, so c->window is read below only for a valid one.
    if (!osGetClientRect(c, &r)) return 0;
    *out = OsWindowState{r.x, r.y, r.width, r.height, 0, GetForegroundWindow() == c->window ? 1u : 0u};
    return 1;
}

void osCheckWindowResize(OsContext* c, uint32_t, uint32_t* changed) {
    if (!changed) return;
    *changed = 0;
    OsClientRect r{};
    if (!osGetClientRect(c, &r)) return;
    // Only the size counts: a changed client origin with the same width and height is neither
    // reported nor stored.
    if (c->geometryKnown && r.width == c->clientRect[2] && r.height == c->clientRect[3]) return;
    c->clientRect[0] = r.x;
    c->clientRect[1] = r.y;
    c->clientRect[2] = r.width;
    c->clientRect[3] = r.height;
    c->geometryKnown = 1;
    *changed = 1;
}

uint32_t osIsWindowFullscreen(OsContext* c) {
    if (!c || !c->window || GetForegroundWindow() != c->window) return 0;
    RECT w{}, desktop{};
    if (!GetWindowRect(c->window, &w) || !GetWindowRect(GetDesktopWindow(), &desktop)) return 0;
    // All four edges must match, so a window reaching beyond the desktop does not count as full
    // screen.
    const bool covers = w.left == desktop.left && w.top == desktop.top && w.right == desktop.right &&
                        w.bottom == desktop.bottom;
    return covers && IsWindowVisible(c->window) ? 1 : 0;
}

uint32_t osCountDisplays(OsContext*) {
    uint32_t count = 0;
    DISPLAY_DEVICEA dd{};
    // EnumDisplayDevicesA needs the structure size set beforehand. The loop ends at the first
    // index without a device.
    dd.cb = sizeof dd;
    for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &dd, 0); ++i)
        if (dd.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) ++count;
    return count;
}

int32_t osGetDisplayInfo(OsContext* c, uint32_t, OsDisplayInfo* out) {
    if (!c || !out) return STATUS_INVALID_PARAMETER;
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    *out = OsDisplayInfo{static_cast<uint32_t>(desktop.right), static_cast<uint32_t>(desktop.bottom), 0};
    D3DKMT_CURRENTDISPLAYMODE mode{};
    D3DKMT_QUERYADAPTERINFO query{c->device->adapter, KMTQAITYPE_GETCURRENTDISPLAYMODE, &mode, sizeof mode};
    const NTSTATUS st = CallKmt(KMT_QueryAdapterInfo, &query);
    // The desktop size is already in the output here, so the caller has it even when the query
    // fails.
    if (st < 0) return st;
    const uint32_t o = mode.DisplayOrientation;
    out->rotation = o == 2 ? 90 : o == 3 ? 180 : o == 4 ? 270 : 0;
    return st;
}

// The check mutex is held only while the exclusive one is being tried and the driver told, and is
// released on each path that got it. The exclusive mutex is tried with a timeout of 0, so a
// program already holding it makes this fail at once. An abandoned mutex counts as taken, since
// Windows gives its ownership to the waiter.
uint32_t osTakeExclusiveMode(OsDeviceState* d) {
    const OsExclusiveModeMutexes& m = osExclusiveModeMutexes;
    if (!m.check || !m.exclusive) return 0;
    // The stand-in answers a check mutex held by another program with a timeout: then nothing is taken.
    const DWORD checked = WaitForSingleObject(m.check, INFINITE);
    if (checked != WAIT_OBJECT_0 && checked != WAIT_ABANDONED) return 0;
    const DWORD got = WaitForSingleObject(m.exclusive, 0);
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        ReleaseMutex(m.check);
        return 0;
    }
    if (!d->keepOwnerState) osSetOwnerState(d, 1);
    d->ownerFlags[0] = 1;
    d->ownerFlags[1] = 1;
    osNotifyDeviceFlags(d);
    ReleaseMutex(m.check);
    return 1;  // the exclusive-mode mutex stays held while owning
}

// Must run on the thread that took the mode, because Windows lets only the owning thread release a
// mutex.
void osReleaseExclusiveMode(OsDeviceState* d) {
    ReleaseMutex(osExclusiveModeMutexes.exclusive);
    if (!d->keepOwnerState) osSetOwnerState(d, 0);
    // The first flag stays raised after a release; the second alone tells owning (1) from released
    // (0).
    d->ownerFlags[0] = 1;
    d->ownerFlags[1] = 0;
    osNotifyDeviceFlags(d);
}

uint32_t osSetDisplayMode(OsAllocation* s, OsDeviceState* d) {
    D3DKMT_SETDISPLAYMODE mode{d->device, s->handle, 1, 1, 0};
    NTSTATUS st = CallKmt(KMT_SetDisplayMode, &mode);
    if (st >= 0) return 1;
    if (st == STATUS_GRAPHICS_MODE_NEEDS_PRIVATE_FORMAT) {
        // The refused call leaves the format it wants in the mode structure. That format is set
        // and the mode tried again, for up to 11 rounds, so at most 12 mode calls in all. Any
        // other status ends the loop and decides the result.
        for (uint32_t i = 0; i < kDisplayModeAttempts && st == STATUS_GRAPHICS_MODE_NEEDS_PRIVATE_FORMAT; ++i) {
            D3DKMT_SETDISPLAYPRIVATEDRIVERFORMAT format{d->device, d->sourceId, mode.PrivateDriverFormatAttribute};
            CallKmt(KMT_SetDisplayPrivateDriverFormat, &format);
            st = CallKmt(KMT_SetDisplayMode, &mode);
        }
        return st >= 0 ? 1 : 0;
    }
    if (st == STATUS_GRAPHICS_SCANLINE_ORDERING_REFUSED) {
        // One more try with ordering 2 in place of 1; its status is final.
        mode.ScanLineOrdering = 2;
        return CallKmt(KMT_SetDisplayMode, &mode) >= 0 ? 1 : 0;
    }
    return 0;
}

void osHandBackFullscreen(OsContext* c) {
    if (c->fullscreen != 1) return;
    // A refused hand-back leaves the ownership (and the held mutex) as it was.
    if (!SetSourceOwner(c->device, false)) return;
    // The source is free by now, so a program that gets the mutex next does not find this device
    // still owning it.
    osReleaseExclusiveMode(c->device);
    c->fullscreen = 0;
}

// An enter of 1 that fails the surface or window test falls through to the hand-back. Values other
// than 0 and 1 change nothing and just return the current state. The result can still be 1 after a
// leave, when the kernel refused to take the source back.
uint32_t osSetFullscreen(OsContext* c, uint32_t enter, OsAllocation* s, uint32_t, uint32_t) {
    if (!c) return 0;
    OsDeviceState* d = c->device;
    if (enter == 1 && s && s->primary && osIsWindowFullscreen(c)) {
        // Taking the mode again would acquire the mutex a second time on this thread, and a single
        // release would then no longer free it.
        if (c->fullscreen == 1) return 1;
        if (!osTakeExclusiveMode(d)) return 0;
        if (!SetSourceOwner(d, true)) {
            osReleaseExclusiveMode(d);
            return 0;
        }
        if (!osSetDisplayMode(s, d)) {
            SetSourceOwner(d, false);
            osReleaseExclusiveMode(d);
            return 0;
        }
        c->fullscreen = 1;
        // ShowCursor works on a counter, so the pair leaves the count as it was.
        ShowCursor(FALSE);
        ShowCursor(TRUE);
        return 1;
    }
    if (enter == 1 || enter == 0) osHandBackFullscreen(c);
    return c->fullscreen;
}

void osPollDeviceState(OsContext* c) {
    for (uint32_t type = 1; type <= 3; ++type) {
        D3DKMT_GETDEVICESTATE state{c->device->device, type, {}, 0};
        CallKmt(KMT_GetDeviceState, &state);
    }
}

uint32_t osPresent(OsContext* c, OsAllocation* s, OsPresentRequest* r) {
    if (!c || !s) return 0;
    if (r) {
        // A full-screen request holds only while the window is in the foreground. It is cleared in
        // the caller's own record, which also sends this frame down the window path.
        if (r->fullscreenRequest && GetForegroundWindow() != c->window) r->fullscreenRequest = 0;
        if (!r->fullscreenRequest) return PresentToWindow(c, r);
    }
    OsDeviceState* d = c->device;
    const RECT whole{0, 0, static_cast<int32_t>(s->width), static_cast<int32_t>(s->height)};
    const RECT none{0, 0, 0, 0};
    D3DKMT_PRESENT p{};
    p.hContext = osCurrentKernelContext(c);
    p.hWindow = c->window;
    p.VidPnSourceId = d->sourceId;
    p.hSource = s->handle;
    if (c->fullscreen == 1) {
        p.Flags = D3DKMT_PRESENT_FLIP;
        p.FlipInterval = r && r->flipOnVblank ? 1 : 0;
        if (d->multiGpuMode == 3 && r && r->gpuMask) {
            // A mask naming no GPU of the device keeps the current kernel context.
            const uint32_t gpu = HighestBit(r->gpuMask);
            if (gpu < d->gpuCount && gpu < kOsMaxGpus) {
                c->presentGpu = gpu;
                p.hContext = c->gpus[gpu].kernelContext;
            }
        } else if (d->multiGpuMode == 4) {
            // Lists the kernel contexts of GPU 1 and up beside hContext: three GPUs give two
            // entries.
            for (uint32_t i = 1; i < d->gpuCount && i < kOsMaxGpus; ++i)
                p.BroadcastContext[p.BroadcastContextCount++] = c->gpus[i].kernelContext;
        }
    } else {
        p.Flags = D3DKMT_PRESENT_BLT_SUBRECT;
        p.SubRectCount = 1;
        // Under null rendering the blit is still issued, but with an empty source rectangle.
        p.pSrcSubRects = c->nullRendering ? &none : &whole;
    }
    const uint32_t st = static_cast<uint32_t>(CallKmt(KMT_Present, &p));
    if (static_cast<NTSTATUS>(st) >= 0 || IsIgnoredPresentStatus(st)) return 0;
    // The repeated present cannot come back into this branch, because it runs with c->fullscreen
    // at 0. With a request it takes the window path, as the flag is cleared; without one it
    // becomes a blit.
    if ((st == 0xC01E0000u || st == 0xC01E0005u) && c->fullscreen == 1) {
        osSetFullscreen(c, 0, nullptr, 0, 0);
        if (r) r->fullscreenRequest = 0;
        // Present again only once full screen is really left; otherwise this would repeat for ever.
        if (c->fullscreen == 0) return osPresent(c, s, r);
        return 0;
    }
    osPollDeviceState(c);
    return 0;
}
