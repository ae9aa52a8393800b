/*
 * Answers window and cursor queries from the machine record. A window handle is the address of a
 * byte in a static block and its offset is the window's index in the record, so WindowHandle and
 * WindowIndex undo each other; the desktop window is handled apart. The cursor's two counters are
 * the state that changes here.
 */
#include "platform/window.h"

#include <atomic>

#include "platform/machine.h"

namespace plat {

namespace {

// Window handles are addresses in this block; they are never read through.
char gWindowSlots[kMaxMachineWindows];
std::atomic<int32_t> gCursorCount{0};
std::atomic<uint32_t> gCursorCalls{0};

RECT ToRect(const int32_t r[4]) { return RECT{r[0], r[1], r[2], r[3]}; }

}  // namespace

HWND WindowHandle(uint32_t index) {
    if (index >= kMaxMachineWindows || index >= GetMachine().windows.size()) return nullptr;
    return reinterpret_cast<HWND>(&gWindowSlots[index]);
}

int32_t WindowIndex(HWND window) {
    const char* p = reinterpret_cast<const char*>(window);
    if (!p || p < gWindowSlots || p >= gWindowSlots + kMaxMachineWindows) return -1;
    const auto i = static_cast<uint32_t>(p - gWindowSlots);
    // A slot inside the block is still no window when the record lists fewer windows.
    return i < GetMachine().windows.size() ? static_cast<int32_t>(i) : -1;
}

BOOL GetWindowInfo(HWND window, WINDOWINFO* out) {
    // The size test keeps the writes below from running past a caller's smaller record.
    if (!out || out->cbSize != sizeof(WINDOWINFO)) return FALSE;
    if (window == GetDesktopWindow()) {
        RECT r{};
        GetWindowRect(window, &r);
        out->rcWindow = r;
        out->rcClient = r;
        out->dwStyle = WS_VISIBLE;
        return TRUE;
    }
    const int32_t i = WindowIndex(window);
    if (i < 0) return FALSE;
    const MachineWindow& w = GetMachine().windows[static_cast<uint32_t>(i)];
    out->rcWindow = ToRect(w.rect);
    out->rcClient = ToRect(w.client);
    out->dwStyle = w.visible ? WS_VISIBLE : 0;
    return TRUE;
}

BOOL IsWindowVisible(HWND window) {
    if (window == GetDesktopWindow()) return TRUE;
    const int32_t i = WindowIndex(window);
    return i >= 0 && GetMachine().windows[static_cast<uint32_t>(i)].visible ? TRUE : FALSE;
}

HWND GetForegroundWindow() {
    const int32_t f = GetMachine().foregroundWindow;
    return f < 0 ? nullptr : WindowHandle(static_cast<uint32_t>(f));
}

int32_t ShowCursor(BOOL show) {
    gCursorCalls.fetch_add(1);
    // The atomics answer the old value, so one is added or taken again: from 0, hiding stores and
    // answers -1.
    return show ? gCursorCount.fetch_add(1) + 1 : gCursorCount.fetch_sub(1) - 1;
}

uint32_t ShowCursorCallCount() { return gCursorCalls.load(); }

void ResetCursor() {
    gCursorCount.store(0);
    gCursorCalls.store(0);
}

}  // namespace plat
