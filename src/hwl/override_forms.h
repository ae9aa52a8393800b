// The forms of the override wrappers: a generic wrapper that substitutes configured values for chosen
// arguments (or leaves the call out) and then calls the entry the variant filled, the wrappers that do
// more than that, and the capability clamps. Which wrapper goes where is the generated overrides_gen.h.
//
// Every wrapper is a template on the variant whose table it is installed in and calls that variant's
// saved entry, so a wrapper never reaches another variant's entry when adaptors of both are open. The
// configuration words are read at every call, so a wrapper acts with the adaptor selected last.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/runtime_config.h"
#include "hwl/select.h"

enum : uint32_t {
    HWL_OVERRIDE_INT,       // the value word
    HWL_OVERRIDE_FLOAT,     // the value word's bits
    HWL_OVERRIDE_LOW_BYTE,  // the argument with its low byte replaced by the value word's
    HWL_OVERRIDE_LOW_HALF,  // the value word's low 16 bits
    HWL_OVERRIDE_POINTER,   // a pointer to the configuration words from the value word on
};
enum : uint32_t { HWL_OVERRIDE_SKIP_NEVER, HWL_OVERRIDE_SKIP_ONE, HWL_OVERRIDE_SKIP_NOT_ONE, HWL_OVERRIDE_SKIP_ZERO };
constexpr uint32_t HWL_OVERRIDE_ALWAYS = 0xFFFFFFFFu;  // present word of a substitution that always applies
constexpr uint32_t HWL_OVERRIDE_MAX_ARGS = 16;

struct HwlOverrideArg {
    uint32_t present = 0;  // 0: the argument is passed as it is
    uint32_t value = 0;
    uint32_t kind = HWL_OVERRIDE_INT;
};
struct HwlOverrideSpec {
    uint32_t skipPresent, skipValue, skipTest;  // the call is left out by the test on the two words
    HwlOverrideArg args[HWL_OVERRIDE_MAX_ARGS];  // by argument number - 1
};

inline uint32_t* hwlOverrideWords() { return gslActiveConfig.words; }

template <class T>
T hwlOverrideArg(T a, const HwlOverrideArg& s) {
    uint32_t* w = hwlOverrideWords();
    if (s.present == 0 || (s.present != HWL_OVERRIDE_ALWAYS && w[s.present] == 0)) return a;
    const uint32_t v = w[s.value];
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(w + s.value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return std::bit_cast<float>(v);
    } else {
        if (s.kind == HWL_OVERRIDE_LOW_BYTE) return static_cast<T>((a & ~T{0xFF}) | (v & 0xFF));
        if (s.kind == HWL_OVERRIDE_LOW_HALF) return static_cast<T>(v & 0xFFFF);
        return static_cast<T>(v);
    }
}

inline bool hwlOverrideSkip(const HwlOverrideSpec& s) {
    const uint32_t* w = hwlOverrideWords();
    if (s.skipTest == HWL_OVERRIDE_SKIP_NEVER || w[s.skipPresent] == 0) return false;
    const uint32_t v = w[s.skipValue];
    return s.skipTest == HWL_OVERRIDE_SKIP_ONE ? v == 1 : s.skipTest == HWL_OVERRIDE_SKIP_NOT_ONE ? v != 1 : v == 0;
}

// The entry of variant V's saved table that member Entry of sub-table Sub names.
template <HwlVariantId V, auto Sub, auto Entry>
auto hwlSavedEntry() {
    return (hwlSavedEntriesOf[V].*Sub).*Entry;
}

template <class F>
struct HwlEntryFn;
template <class S, class R, class... A>
struct HwlEntryFn<R (*S::*)(A...)> {
    using Fn = R (*)(A...);
};

template <HwlVariantId V, auto Sub, auto Entry, HwlOverrideSpec Spec,
          class Fn = typename HwlEntryFn<decltype(Entry)>::Fn>
struct HwlOverrideWrapper;
template <HwlVariantId V, auto Sub, auto Entry, HwlOverrideSpec Spec, class R, class... A>
struct HwlOverrideWrapper<V, Sub, Entry, Spec, R (*)(A...)> {
    static R call(A... a) { return run(std::index_sequence_for<A...>{}, a...); }
    template <size_t... I>
    static R run(std::index_sequence<I...>, A... a) {
        static_assert(sizeof...(A) <= HWL_OVERRIDE_MAX_ARGS, "arguments a wrapper can substitute");
        if (hwlOverrideSkip(Spec)) return R();
        return hwlSavedEntry<V, Sub, Entry>()(hwlOverrideArg(a, Spec.args[I])...);
    }
};

// --- Wrappers that do more than substitute ---

constexpr uint32_t HWL_TARGET_DESCRIPTION_BYTES = 1104;

// The target description copied, its words 258 and 259 replaced.
template <HwlVariantId V>
void hwlOverrideFbPrepareTarget(HwlContext* context, const void* description, void* record) {
    const auto entry = hwlSavedEntry<V, &HwlFuncTable::frameBuffer, &HwlFrameBufferFuncs::hwlFbPrepareTarget>();
    if (!description) return entry(context, description, record);
    uint32_t copy[HWL_TARGET_DESCRIPTION_BYTES / 4];
    std::memcpy(copy, description, sizeof copy);
    const uint32_t* w = hwlOverrideWords();
    if (w[15]) copy[258] = w[16];
    if (w[17]) copy[259] = w[18];
    entry(context, copy, record);
}

// Loop constants: left out while the first pair's value is not 1; a single zero constant while the second
// pair's value is 1.
template <HwlVariantId V, auto Sub, auto Entry, uint32_t First>
void hwlOverrideLoopConsts(HwlContext* context, uint32_t first, uint32_t count, const uint32_t* values) {
    const uint32_t* w = hwlOverrideWords();
    if (w[First] && w[First + 1] != 1) return;
    static const uint32_t kZero = 0;
    if (w[First + 2] && w[First + 3] == 1) return hwlSavedEntry<V, Sub, Entry>()(context, first, 1, &kZero);
    hwlSavedEntry<V, Sub, Entry>()(context, first, count, values);
}
template <HwlVariantId V>
void hwlOverridePsSetLoopConsts(HwlContext* c, uint32_t first, uint32_t count, const uint32_t* values) {
    hwlOverrideLoopConsts<V, &HwlFuncTable::pixelProgram, &HwlPixelProgramFuncs::hwlPsSetLoopConsts, 27>(c, first, count,
                                                                                                      values);
}
template <HwlVariantId V>
void hwlOverrideVsSetLoopConsts(HwlContext* c, uint32_t first, uint32_t count, const uint32_t* values) {
    hwlOverrideLoopConsts<V, &HwlFuncTable::vertexProgram, &HwlVertexProgramFuncs::hwlVsSetLoopConsts, 1089>(
        c, first, count, values);
}

// Answers 0 for a target kind 0-4 whose pair (39 + 2 kind, 40 + 2 kind) is set with value 1.
template <HwlVariantId V>
uint32_t hwlOverrideComputeAuxBuffer(HwlContext* context, uint32_t kind, const void* target, uint32_t tileCode,
                                     uint32_t samples, uint32_t unused, uint32_t* baseAlign, uint32_t* pitch,
                                     uint32_t* height, void* record, uint32_t* registerWords) {
    const uint32_t r = hwlSavedEntry<V, &HwlFuncTable::surface, &HwlSurfaceFuncs::hwlComputeAuxBuffer>()(
        context, kind, target, tileCode, samples, unused, baseAlign, pitch, height, record, registerWords);
    const uint32_t* w = hwlOverrideWords();
    if (kind <= 4 && w[39 + 2 * kind] && w[40 + 2 * kind] == 1) return 0;
    return r;
}

template <HwlVariantId V>
uint64_t hwlOverrideQueryGetResult(HwlContext* context, void* query, uint32_t slot) {
    const uint32_t* w = hwlOverrideWords();
    if (w[139]) return w[140];
    return hwlSavedEntry<V, &HwlFuncTable::renderState, &HwlRenderStateFuncs::hwlQueryGetResult>()(context, query, slot);
}

template <HwlVariantId V>
void hwlOverrideSetViewports(HwlContext* context, uint32_t count, const void* items, uint32_t* guardBand) {
    uint32_t* w = hwlOverrideWords();
    if (w[1031] && guardBand) *guardBand = w[1032];
    if (w[821]) {
        count = w[822];
        items = w + 823;
    }
    hwlSavedEntry<V, &HwlFuncTable::renderState, &HwlRenderStateFuncs::hwlSetViewports>()(context, count, items,
                                                                                          guardBand);
}

// Replaces the texture record's words from the configuration in a copy (31 words) of it.
void hwlOverrideTextureRecord(uint32_t* record);
template <HwlVariantId V>
void hwlOverrideTexture2(HwlContext* context, const void* record, void* out) {
    const auto entry = hwlSavedEntry<V, &HwlFuncTable::texture, &HwlTextureFuncs::hwlTexture2>();
    if (!record) return entry(context, record, out);
    uint32_t copy[31];
    std::memcpy(copy, record, sizeof copy);
    hwlOverrideTextureRecord(copy);
    entry(context, copy, out);
}

// Surface kinds 0, 4 and 5 take their arguments from the configuration (and kinds 0 and 4 words of the
// result record); other kinds call the entry unchanged.
uint32_t hwlOverrideLayoutBase(uint32_t kind);  // first present word of the kind's substitutions, 0 for none
void hwlOverrideLayoutBefore(uint32_t base, uint32_t* format, uint32_t* width, uint32_t* height, uint32_t* tiling,
                             uint32_t* samples, uint32_t* arg12, uint32_t* result);
void hwlOverrideLayoutAfter(uint32_t base, uint32_t* result);
template <HwlVariantId V>
uint64_t hwlOverrideComputeSurfaceLayout(HwlContext* c, uint32_t format, uint32_t kind, uint32_t usage,
                                         uint32_t flagE, uint32_t width, uint32_t height, uint32_t* tiling,
                                         uint32_t samples, uint32_t a10, uint32_t a11, uint32_t a12, void* levels,
                                         uint32_t* baseAlign, uint32_t* outWord, void* result) {
    const auto entry = hwlSavedEntry<V, &HwlFuncTable::surface, &HwlSurfaceFuncs::hwlComputeSurfaceLayout>();
    const uint32_t base = hwlOverrideLayoutBase(kind);
    auto* words = static_cast<uint32_t*>(result);
    if (base) hwlOverrideLayoutBefore(base, &format, &width, &height, tiling, &samples, &a12, words);
    const uint64_t size =
        entry(c, format, kind, usage, flagE, width, height, tiling, samples, a10, a11, a12, levels, baseAlign, outWord, result);
    if (base) hwlOverrideLayoutAfter(base, words);
    return size;
}

// --- Capability clamps (value word p + 1 when word p is set) ---
inline void hwlClampMin(uint32_t* f, const uint32_t* w, uint32_t p) {
    if (w[p]) *f = std::min(*f, w[p + 1]);
}
inline void hwlClampFloatMin(uint32_t* f, const uint32_t* w, uint32_t p) {
    if (w[p]) *f = std::bit_cast<uint32_t>(std::min(std::bit_cast<float>(*f), std::bit_cast<float>(w[p + 1])));
}
inline void hwlClampFloatMax(uint32_t* f, const uint32_t* w, uint32_t p) {
    if (w[p]) *f = std::bit_cast<uint32_t>(std::max(std::bit_cast<float>(*f), std::bit_cast<float>(w[p + 1])));
}
inline void hwlClampAnd(uint32_t* f, const uint32_t* w, uint32_t p) {
    if (w[p]) *f = (*f != 0 && w[p + 1] != 0) ? 1 : 0;
}
inline void hwlClampMask(uint32_t* f, const uint32_t* w, uint32_t p) {
    if (w[p]) *f &= w[p + 1];
}
inline void hwlClampSet(uint32_t* f, const uint32_t* w, uint32_t p) {
    if (w[p]) *f = w[p + 1];
}
inline void hwlClampFormats(HwlCaps* caps, const uint32_t* words) {
    for (uint32_t i = 0; i < 88; ++i) caps->surface[HWL_CAPS_SURFACE_FORMAT_FIELD + i] &= words[i];
}
