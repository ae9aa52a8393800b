// Process-wide switches and flags of the IXAR-class hardware layer. Both variants set them at start-up
// and never reset them between selections: a flag set for one adaptor stays set for adaptors opened later.
#pragma once

#include <cstdint>

extern uint32_t hwlSwitchCmdBufTune;   // 1 at load
extern uint32_t hwlSwitchDrawPicker;   // 1 at load
extern uint32_t hwlSwitchPsPicker;     // 1 at load
extern uint32_t hwlFlagFbA;
extern uint32_t hwlFlagShadow344;      // bit 7 of context register 0x344 in the shadow stream
extern uint32_t hwlFlagCtxB;
extern uint32_t hwlFlagRenderStateC;
extern uint32_t hwlFlagRev1;
extern uint32_t hwlFlagProgramsD;
extern uint32_t hwlReloadFlags;        // register categories that hardware contexts reload; 0xF7 after start-up

constexpr uint32_t HWL_RELOAD_FLAGS_IXAR = 0xF7;  // every category but the boolean constants

// Puts every switch back to its value at load (tests only).
void hwlLayerSwitchesReset();
