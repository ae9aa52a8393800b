// Window services (user32) for windows of the machine record: window and client rectangles,
// visibility, the foreground window and the cursor's show count.
#ifndef KIV_PLATFORM_WINDOW_H
#define KIV_PLATFORM_WINDOW_H

#include <cstdint>

#include "platform/display.h"

namespace plat {

constexpr DWORD WS_VISIBLE = 0x10000000u;

struct WINDOWINFO {
    DWORD cbSize;  // the caller sets it to the record's size
    RECT rcWindow;
    RECT rcClient;
    DWORD dwStyle;
};

// FALSE for a window the machine does not have, a null record or a wrong cbSize. The desktop
// window is {0, 0, desktop width, desktop height} for both rectangles.
BOOL GetWindowInfo(HWND window, WINDOWINFO* out);
BOOL IsWindowVisible(HWND window);
// Null when the machine names no foreground window.
HWND GetForegroundWindow();
// Raises or lowers the show count; answers the new count.
int32_t ShowCursor(BOOL show);

// Stand-in: the handle of the machine's window `index` (null past the last one, or for more than
// kMaxMachineWindows), the index of a handle (-1 when none), and the cursor observations.
constexpr uint32_t kMaxMachineWindows = 16;
HWND WindowHandle(uint32_t index);
int32_t WindowIndex(HWND window);
uint32_t ShowCursorCallCount();
void ResetCursor();

}  // namespace plat

#endif
