// Argument records of the kernel thunks for display ownership, display modes and presentation.
// "out" marks what the graphics kernel answers.
#ifndef KIV_PLATFORM_D3DKMT_DISPLAY_ARGS_H
#define KIV_PLATFORM_D3DKMT_DISPLAY_ARGS_H

#include <cstdint>

#include "platform/d3dkmt_args.h"
#include "platform/display.h"

namespace plat {

constexpr uint32_t D3DKMT_VIDPNSOURCEOWNER_EXCLUSIVE = 2;

// No sources (count 0) gives up the ownership the device holds.
struct D3DKMT_SETVIDPNSOURCEOWNER {
    D3DKMT_HANDLE hDevice;
    const uint32_t* pType;
    const uint32_t* pVidPnSourceId;
    uint32_t VidPnSourceCount;
};

constexpr NTSTATUS STATUS_GRAPHICS_MODE_NEEDS_PRIVATE_FORMAT = static_cast<NTSTATUS>(0xC01E0355u);
constexpr NTSTATUS STATUS_GRAPHICS_SCANLINE_ORDERING_REFUSED = static_cast<NTSTATUS>(0xC01E0306u);

struct D3DKMT_SETDISPLAYMODE {
    D3DKMT_HANDLE hDevice;
    D3DKMT_HANDLE hPrimaryAllocation;
    uint32_t ScanLineOrdering;             // 1 progressive, 2 interlaced
    uint32_t DisplayOrientation;
    uint32_t PrivateDriverFormatAttribute; // out: the format the driver asks for
};

struct D3DKMT_SETDISPLAYPRIVATEDRIVERFORMAT {
    D3DKMT_HANDLE hDevice;
    uint32_t VidPnSourceId;
    uint32_t PrivateDriverFormatAttribute;
};

constexpr uint32_t kPresentMaxBroadcast = 4;
constexpr uint32_t D3DKMT_PRESENT_FLIP = 0x4;
constexpr uint32_t D3DKMT_PRESENT_BLT_SUBRECT = 0x2001;

struct D3DKMT_PRESENT {
    D3DKMT_HANDLE hContext;
    HWND hWindow;
    uint32_t VidPnSourceId;
    D3DKMT_HANDLE hSource;
    uint32_t Flags;
    uint32_t FlipInterval;
    uint32_t SubRectCount;
    const RECT* pSrcSubRects;
    uint32_t BroadcastContextCount;
    D3DKMT_HANDLE BroadcastContext[kPresentMaxBroadcast];
};

// Execution states (State[0] of state type 1).
constexpr uint32_t D3DKMT_DEVICEEXECUTION_ACTIVE = 1;
constexpr uint32_t D3DKMT_DEVICEEXECUTION_ERROR_DMAFAULT = 6;

struct D3DKMT_GETDEVICESTATE {
    D3DKMT_HANDLE hDevice;
    uint32_t StateType;  // 1 execution, 2 present, 3 reset
    uint32_t State[4];   // out
    // In, execution state only: the submission asked after, by the fence it went out with; its
    // state is ERROR_DMAFAULT when an engine met an error in its work. 0 asks after the device.
    uint32_t FenceValue;
};

// Query type 9: the current display mode of a source (48-byte answer, source id in, orientation out).
constexpr uint32_t KMTQAITYPE_GETCURRENTDISPLAYMODE = 9;
struct D3DKMT_CURRENTDISPLAYMODE {
    uint32_t VidPnSourceId;
    uint32_t Width, Height, Format, IntegerRefreshRate, RefreshNumerator, RefreshDenominator, ScanLineOrdering;
    uint32_t DisplayOrientation;  // 2, 3, 4: rotated by 90, 180, 270 degrees
    uint32_t rest[3];
};
static_assert(sizeof(D3DKMT_CURRENTDISPLAYMODE) == 48, "48-byte answer");

}  // namespace plat

#endif
