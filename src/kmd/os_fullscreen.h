// The window a context is bound to, display queries, full-screen exclusive ownership of the display
// (shared with other programs through two named mutexes, and with the kernel through video-present
// source ownership and a display-mode change) and presentation.
#ifndef KIV_KMD_OS_FULLSCREEN_H
#define KIV_KMD_OS_FULLSCREEN_H

#include <cstdint>

#include "kmd/os_device.h"
#include "platform/display.h"

struct OsClientRect {
    int32_t x, y, width, height;  // x, y: client origin relative to the window's
};

struct OsWindowState {
    int32_t x, y, width, height;
    uint32_t zero;
    uint32_t foreground;  // 1 when the window is the foreground window
};

struct OsDisplayInfo {
    uint32_t desktopWidth, desktopHeight;
    uint32_t rotation;  // degrees
};

// Made by the graphics-service layer for osPresent.
struct OsPresentRequest {
    uint32_t word0, word1;
    uint8_t redirect;           // read by osSubmit
    uint8_t flipOnVblank;       // flip interval 1 on the owned display; passed to the window path
    uint8_t fullscreenRequest;
    uint8_t pad;
    uint32_t gpuMask;           // multi-GPU mode 3: the highest set bit names the presenting GPU
};
static_assert(sizeof(OsPresentRequest) == 16, "the request's fields sit at bytes 8-10 and word 3");

// What the window path of osPresent hands to the window present operation.
struct OsWindowPresentRecord {
    uint32_t words[9];
};
// The window present operation. This system offers none: null, and the window path presents
// nothing. Tests set it to watch the window path.
using OsWindowPresentFn = void (*)(plat::HWND window, const OsWindowPresentRecord* record);
extern OsWindowPresentFn osWindowPresent;

// Slot 6: binds the window; its geometry is unknown until read. Returns 1.
uint32_t osSetWindow(OsContext* c, uint32_t unused, plat::HWND window);
// Slot 37. 0 when the window information cannot be read.
uint32_t osGetClientRect(OsContext* c, OsClientRect* out);
// Slot 38: as slot 37 plus the foreground flag.
uint32_t osGetWindowState(OsContext* c, OsWindowState* out);
// Slot 45: *changed is 1 the first time after osSetWindow and whenever the client size changed.
void osCheckWindowResize(OsContext* c, uint32_t unused, uint32_t* changed);
// The window is the foreground window, covers the desktop exactly and is visible.
uint32_t osIsWindowFullscreen(OsContext* c);
// Slot 40: display devices attached to the desktop.
uint32_t osCountDisplays(OsContext* c);
// Slot 44. The query's status; rotation 0 when the query fails.
int32_t osGetDisplayInfo(OsContext* c, uint32_t unused, OsDisplayInfo* out);

// Slot 36: enter 1 takes ownership (for a primary surface and a full-screen window), enter 0 or an
// unsuitable enter gives it up. Returns the ownership state after the call.
uint32_t osSetFullscreen(OsContext* c, uint32_t enter, OsAllocation* surface, uint32_t, uint32_t);
uint32_t osTakeExclusiveMode(OsDeviceState* d);
void osReleaseExclusiveMode(OsDeviceState* d);
uint32_t osSetDisplayMode(OsAllocation* surface, OsDeviceState* d);
// Gives the source back and, when the kernel took it back, releases the exclusive mode and clears
// the ownership. Nothing when the context does not own full screen.
void osHandBackFullscreen(OsContext* c);

// Slot 22. Returns 0.
uint32_t osPresent(OsContext* c, OsAllocation* surface, OsPresentRequest* request);
// Asks the kernel for the device's execution, present and reset state; the answers are not used.
void osPollDeviceState(OsContext* c);

#endif
