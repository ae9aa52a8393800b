// OBEL-class alpha-test function, blend equation and factors, colour write mask, anti-aliasing mask and
// the 0x1394 switch (render-state entries 0, 1, 5, 6, 7 and 13). B members serve chip types 9-12; the
// colour-mask B member chip type 11. Each follows the register-write protocol of render_state.h.
#pragma once

#include <cstdint>

struct HwlContext;

void hwlObelSetAlphaFunc(HwlContext* context, uint32_t func, float reference);
void hwlObelSetAlphaFuncB(HwlContext* context, uint32_t func, float reference);
void hwlObelSetAaMask(HwlContext* context, uint32_t mask);
void hwlObelSetBlendEquation(HwlContext* context, uint32_t colorFunc, uint32_t alphaFunc);
void hwlObelSetBlendEquationB(HwlContext* context, uint32_t colorFunc, uint32_t alphaFunc);
void hwlObelSetBlendFunc(HwlContext* context, uint32_t colorSrc, uint32_t colorDst, uint32_t alphaSrc,
                         uint32_t alphaDst);
void hwlObelSetBlendFuncB(HwlContext* context, uint32_t colorSrc, uint32_t colorDst, uint32_t alphaSrc,
                          uint32_t alphaDst);
void hwlObelSetColorWriteMask(HwlContext* context, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);
void hwlObelSetColorWriteMaskB(HwlContext* context, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);
void hwlObelSetReg1394Enable(HwlContext* context, uint32_t enable);
void hwlObelSetReg1394EnableB(HwlContext* context, uint32_t enable);

// Whether a colour format code (bits 21-24 of a colour record word) lets register 0x1394 be enabled.
bool hwlObelColorCodeAllows1394(uint32_t code);

// Chooses the blend optimisation table of combine functions 0 and 1: the variant (every 3 read as 2,
// every 6 as 5) when the alpha/depth extra checks are configured. Process-wide; set by the fill.
void hwlObelSelectBlendTable(bool variant);
