/*
 * Answers display, device-context and window-rectangle calls from the record that GetMachine
 * returns. A caller enumerates displays by index, hands the name it got to CreateDCA, and receives
 * a context that remembers the display's position in the machine record. Open contexts sit in one
 * registry whose lock also covers their brush colour, so a handle is looked up there before it is
 * followed. DeleteDC takes a context out of the registry and then frees it.
 */
#include "platform/display.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/handle_set.h"
#include "platform/machine.h"
#include "platform/window.h"

namespace plat {

struct DeviceContextRecord {
    uint32_t adapterIndex;
    uint32_t displayIndex;
    COLORREF brush;
};

struct WindowRecord {
    int unused;
};

namespace {

struct DcRegistry {
    std::mutex lock;
    HandleSet<DeviceContextRecord> open;
};

DcRegistry& Dcs() {
    static DcRegistry registry;
    return registry;
}

// Only its address matters: GetDesktopWindow gives it out as the handle and GetWindowRect compares
// against it.
WindowRecord desktopWindow;

// snprintf cuts a text that is too long and still ends it with NUL, so the 32-byte DeviceName
// holds at most 31 characters.
void CopyText(char* dst, size_t size, const std::string& src) {
    std::snprintf(dst, size, "%s", src.c_str());
}

}  // namespace

BOOL EnumDisplayDevicesA(const char* device, DWORD index, DISPLAY_DEVICEA* out, DWORD /*flags*/) {
    if (device || !out || out->cb != sizeof(DISPLAY_DEVICEA)) return FALSE;
    const Machine& m = GetMachine();
    DWORD n = 0;
    for (size_t a = 0; a < m.adapters.size(); ++a) {
        const MachineAdapter& ad = m.adapters[a];
        for (const MachineDisplay& d : ad.displays) {
            // The index runs on across adapters: with two displays on the first adapter and one on
            // the second, index 2 is the second adapter's display.
            if (n++ != index) continue;
            // Clears everything after cb, so the caller's size survives and the text fields carry
            // no old bytes.
            std::memset(reinterpret_cast<char*>(out) + sizeof out->cb, 0, sizeof *out - sizeof out->cb);
            CopyText(out->DeviceName, sizeof out->DeviceName, d.deviceName);
            CopyText(out->DeviceString, sizeof out->DeviceString, ad.description);
            out->StateFlags = (d.attachedToDesktop ? DISPLAY_DEVICE_ATTACHED_TO_DESKTOP : 0) |
                              (d.primary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
            std::snprintf(out->DeviceID, sizeof out->DeviceID, "PCI\\VEN_5A1B&DEV_%04X", ad.deviceId & 0xFFFF);
            std::snprintf(out->DeviceKey, sizeof out->DeviceKey, "\\Registry\\Machine\\%s", ad.driverKey.c_str());
            return TRUE;
        }
    }
    return FALSE;
}

HDC CreateDCA(const char* /*driver*/, const char* device, const char* /*output*/, const void* /*mode*/) {
    if (!device) return nullptr;
    const Machine& m = GetMachine();
    for (size_t a = 0; a < m.adapters.size(); ++a) {
        const auto& displays = m.adapters[a].displays;
        for (size_t d = 0; d < displays.size(); ++d) {
            if (displays[d].deviceName != device) continue;
            auto* dc = new (std::nothrow) DeviceContextRecord{static_cast<uint32_t>(a), static_cast<uint32_t>(d), 0xFFFFFF};
            if (!dc) return nullptr;
            std::lock_guard<std::mutex> g(Dcs().lock);
            // The registry must know the context before the caller does, since the other calls
            // refuse an unregistered handle; if it cannot grow, the context is freed here.
            if (!Dcs().open.Insert(dc)) {
                delete dc;
                return nullptr;
            }
            return dc;
        }
    }
    return nullptr;
}

BOOL DeleteDC(HDC dc) {
    {
        std::lock_guard<std::mutex> g(Dcs().lock);
        // Lookup and removal are one step under the lock, so of two calls with the same handle
        // just one goes on to delete it.
        if (!Dcs().open.Erase(dc)) return FALSE;
    }
    delete dc;
    return TRUE;
}

COLORREF SetDCBrushColor(HDC dc, COLORREF colour) {
    std::lock_guard<std::mutex> g(Dcs().lock);
    // Contains compares pointers without following them, so a closed or null handle is refused
    // before its brush is read.
    if (!Dcs().open.Contains(dc)) return CLR_INVALID;
    COLORREF old = dc->brush;
    dc->brush = colour;
    return old;
}

COLORREF GetDCBrushColor(HDC dc) {
    std::lock_guard<std::mutex> g(Dcs().lock);
    return Dcs().open.Contains(dc) ? dc->brush : CLR_INVALID;
}

HWND GetDesktopWindow() { return &desktopWindow; }

BOOL GetWindowRect(HWND window, RECT* out) {
    if (!out) return FALSE;
    if (window != &desktopWindow) {
        WINDOWINFO wi{};
        wi.cbSize = sizeof wi;
        if (!GetWindowInfo(window, &wi)) return FALSE;
        *out = wi.rcWindow;
        return TRUE;
    }
    const Machine& m = GetMachine();
    *out = RECT{0, 0, static_cast<int32_t>(m.desktopWidth), static_cast<int32_t>(m.desktopHeight)};
    return TRUE;
}

// Either output may be null when the caller wants just the other index.
bool DeviceContextDisplay(HDC dc, uint32_t* adapterIndex, uint32_t* displayIndex) {
    std::lock_guard<std::mutex> g(Dcs().lock);
    if (!Dcs().open.Contains(dc)) return false;
    if (adapterIndex) *adapterIndex = dc->adapterIndex;
    if (displayIndex) *displayIndex = dc->displayIndex;
    return true;
}

uint32_t OpenDeviceContextCount() {
    std::lock_guard<std::mutex> g(Dcs().lock);
    return static_cast<uint32_t>(Dcs().open.Size());
}

}  // namespace plat
