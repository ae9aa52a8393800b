// Display and window services (user32, gdi32): display-device enumeration, device contexts with
// their brush colour, and the desktop window's rectangle, answered from the machine record.
#ifndef KIV_PLATFORM_DISPLAY_H
#define KIV_PLATFORM_DISPLAY_H

#include <cstdint>

#include "platform/types.h"

namespace plat {

struct DeviceContextRecord;  // opaque to its users
using HDC = DeviceContextRecord*;
struct WindowRecord;
using HWND = WindowRecord*;
using COLORREF = DWORD;

constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

constexpr DWORD DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x1;
constexpr DWORD DISPLAY_DEVICE_PRIMARY_DEVICE = 0x4;
constexpr DWORD DISPLAY_DEVICE_MIRRORING_DRIVER = 0x8;

struct DISPLAY_DEVICEA {
    DWORD cb;  // the caller sets it to the record's size
    char DeviceName[32];
    char DeviceString[128];
    DWORD StateFlags;
    char DeviceID[128];
    char DeviceKey[128];
};

struct RECT {
    int32_t left, top, right, bottom;
};

// Display devices of every adapter of the machine, in order. Only a null device (the adapters'
// outputs) is supported. FALSE past the last one, for a null record or a wrong cb.
BOOL EnumDisplayDevicesA(const char* device, DWORD index, DISPLAY_DEVICEA* out, DWORD flags);

// A device context for a display device named as EnumDisplayDevicesA names it; null for a name
// no display of the machine has. Driver, output and mode are not modelled (pass null).
HDC CreateDCA(const char* driver, const char* device, const char* output, const void* mode);
BOOL DeleteDC(HDC dc);
// Both answer CLR_INVALID for a device context that is not open.
COLORREF SetDCBrushColor(HDC dc, COLORREF colour);  // answers the previous colour
COLORREF GetDCBrushColor(HDC dc);

HWND GetDesktopWindow();
// The desktop window's rectangle is {0, 0, desktop width, desktop height}; other windows are the
// machine's (window.h); FALSE for a window it does not have.
BOOL GetWindowRect(HWND window, RECT* out);

// Stand-in observations: the display a device context was made for (false when it is not open),
// and how many device contexts are open.
bool DeviceContextDisplay(HDC dc, uint32_t* adapterIndex, uint32_t* displayIndex);
uint32_t OpenDeviceContextCount();

}  // namespace plat

#endif
