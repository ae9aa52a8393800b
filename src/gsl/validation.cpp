// The draw-time validation of a context: the dirty groups of the current render state turned into
// hardware-table calls in a fixed order, the per-slot emission of textures, samplers, constant buffers
// and vertex streams, and the draw itself. A draw with nothing changed emits only the primitive check.
#include <cstring>
#include <initializer_list>

#include "gsl/const_store.h"
#include "gsl/constant_buffer.h"
#include "gsl/frame_buffer_object.h"
#include "gsl/gs_ctx.h"
#include "gsl/mem_object.h"
#include "gsl/render_state.h"
#include "gsl/texture_object.h"

namespace {

// An entry of the list path: selectors are the identity (0, 1, 2, 3).
gsSlotEntry Entry(uint32_t flag, uint32_t index, HwlTextureDesc* desc) {
    gsSlotEntry e{};
    e.kind = flag;
    e.word1 = index;
    for (int8_t k = 0; k < 4; ++k) e.select[k] = k;
    e.desc = desc;
    return e;
}

// The synchronisation flags of the five lowest dirty bits (fetch program, copy, frame buffer, depth,
// pending DMA), one word per combination of them: one load instead of a test of each bit.
struct SyncTable {
    uint32_t flags[32];
    constexpr SyncTable() : flags() {
        constexpr uint32_t kSync[5] = {0x1000, 0x560, 0x11F, 0x4000, 0x20000};
        for (uint32_t bits = 0; bits < 32; ++bits)
            for (uint32_t b = 0; b < 5; ++b)
                if (bits >> b & 1) flags[bits] |= kSync[b];
    }
    constexpr uint32_t operator[](uint32_t bits) const { return flags[bits]; }
};
constexpr SyncTable kSyncOfLowBits;

// Primitive class of the depth-control group, and the stipple class, by primitive type.
uint32_t PrimitiveClass(uint32_t primitive) { return primitive >= 1 && primitive <= 3 ? 0x400 : 0; }
uint32_t StippleClass(uint32_t primitive) { return primitive == 0 ? 0 : primitive == 1 ? 1 : 2; }

// Raises the re-emit marker of every slot whose usage word differs from the last one seen and takes
// the new words; true when any differed. Written without branches so that the compiler can compare
// whole vectors of slots.
bool MarkChangedSlots(const uint32_t* __restrict now, uint32_t* __restrict last, uint32_t* __restrict marker,
                      uint32_t n) {
    uint32_t changed = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t d = now[i] ^ last[i];
        marker[i] = d != 0 ? GS_MARKER_REEMIT : marker[i];
        changed |= d;
        last[i] = now[i];
    }
    return changed != 0;
}

// Takes the n words as the last seen ones; true when any of them is not all ones: against a last-seen
// table that stood for all ones, such a word is a change. One pass over the words, without branches.
bool TakeWordsAnyNotAllOnes(const uint32_t* __restrict now, uint32_t* __restrict last, uint32_t n) {
    uint32_t all = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; ++i) {
        last[i] = now[i];
        all &= now[i];
    }
    return all != 0xFFFFFFFFu;
}

// The marker of a slot as validation reads it: its own word, or re-emit when the stage's first compare
// after the opening marked every slot whose usage word is not all ones and this one's is not.
uint32_t EffectiveMarker(uint32_t marker, uint32_t lastSeen, bool reemitUsed) {
    return reemitUsed && lastSeen != 0xFFFFFFFFu ? marker | GS_MARKER_REEMIT : marker;
}

// CompareUsage's path for a stage whose words are not the ones of the program last seen there, or
// whose words changed since; out of line, as the first compare after an opening of the same program
// (every run's case) takes the inline path.
__attribute__((noinline)) void CompareUsageSlow(RenderStateObject* r, uint32_t stage, const ProgramObject* p,
                                                uint32_t& f, uint32_t texBit, uint32_t samplerBit);

// Marks every slot whose usage word changed since the last program seen on the stage. The first
// compare after a state-block opening (last seen: all ones) marks every slot whose word is not all
// ones; it takes the words and records that in one bit instead of writing each marker, since the
// opening follows every submission and the markers are read only for the slots a list takes.
inline void CompareUsage(RenderStateObject* r, uint32_t stage, const ProgramObject* p, uint32_t& f, uint32_t texBit,
                         uint32_t samplerBit) {
    const uint32_t bit = 1u << stage;
    // The same program seen again across openings: the table holds its words already.
    if ((r->usageUnseen & bit) && r->lastSeenStamp[stage] == p->usageStamp) {
        r->usageUnseen &= ~bit;
        gsValidationExtra& x = r->validation;
        if (r->lastSeenNotAllOnes[stage] & 1) x.reemitUsedTextures |= bit, f |= texBit;
        if (r->lastSeenNotAllOnes[stage] & 2) x.reemitUsedSamplers |= bit, f |= samplerBit;
        return;
    }
    CompareUsageSlow(r, stage, p, f, texBit, samplerBit);
}

void CompareUsageSlow(RenderStateObject* r, uint32_t stage, const ProgramObject* p, uint32_t& f, uint32_t texBit,
                      uint32_t samplerBit) {
    gsValidationExtra& x = r->validation;
    uint32_t* last = r->lastSeenUsage[stage];
    const uint32_t bit = 1u << stage;
    if (r->usageUnseen & bit) {
        r->usageUnseen &= ~bit;
        r->lastSeenNotAllOnes[stage] =
            (TakeWordsAnyNotAllOnes(p->usage.tableB, last, GS_TEXTURE_SLOTS) ? 1u : 0u) |
            (TakeWordsAnyNotAllOnes(p->usage.sampler, last + GS_TEXTURE_SLOTS, GS_SAMPLER_SLOTS) ? 2u : 0u);
        r->lastSeenStamp[stage] = p->usageStamp;
        if (r->lastSeenNotAllOnes[stage] & 1) x.reemitUsedTextures |= bit, f |= texBit;
        if (r->lastSeenNotAllOnes[stage] & 2) x.reemitUsedSamplers |= bit, f |= samplerBit;
        return;
    }
    r->lastSeenStamp[stage] = 0;
    // The words are about to change: slots marked through them are written out first.
    if ((x.reemitUsedTextures | x.reemitUsedSamplers) & bit) gslMaterializeUsageMarkers(r);
    if (MarkChangedSlots(p->usage.tableB, last, x.textureMarkers[stage], GS_TEXTURE_SLOTS)) {
        x.markersSet = 1;
        f |= texBit;
    }
    if (MarkChangedSlots(p->usage.sampler, last + GS_TEXTURE_SLOTS, x.samplerMarkers[stage], GS_SAMPLER_SLOTS)) {
        x.markersSet = 1;
        f |= samplerBit;
    }
}

void CompareConstantBufferMask(RenderStateObject* r, uint32_t stage, const ProgramObject* p, uint32_t& f,
                               uint32_t bit) {
    if (p->constantBufferMask == r->validation.lastConstantBufferMask[stage]) return;
    r->validation.lastConstantBufferMask[stage] = p->constantBufferMask;
    r->validation.constantBufferSlotMask[stage] |= p->constantBufferMask;
    f |= bit;
}

void CompareTextureMask(RenderStateObject* r, uint32_t stage, const ProgramObject* p, uint32_t& f, uint32_t bit) {
    if (p->usage.textureMask == r->lastSeenMask[stage]) return;
    r->lastSeenMask[stage] = p->usage.textureMask;
    r->validation.textureSlotMask[stage] |= p->usage.textureMask;
    f |= bit;
}

// The stage's two constant stores (the first and the second) hand their whole arrays to their own
// stage's constant entries; an empty store or another kind of object there uploads nothing.
void UploadConstantStoresOf(gsCtx* ctx, const RenderStateObject* r, uint32_t stage) {
    for (uint32_t k : {stage, GS_STAGES + stage}) {
        gsl::MemObject* m = r->constantStores[k];
        if (!m || (m->kind != gsl::MEM_KIND_FLOAT_STORE && m->kind != gsl::MEM_KIND_INT_STORE &&
                   m->kind != gsl::MEM_KIND_BOOL_STORE))
            continue;
        auto* store = static_cast<gsl::ConstStoreObject*>(m);
        if (store->count != 0) store->UploadByStage(ctx, 0, store->count);
    }
}

// Inline: a stage without constant stores (every run's compute and pixel stages) costs no call.
inline void UploadConstantStores(gsCtx* ctx, const RenderStateObject* r, uint32_t stage) {
    if (r->constantStores[stage] || r->constantStores[GS_STAGES + stage]) UploadConstantStoresOf(ctx, r, stage);
}

}  // namespace

void gslMaterializeUsageMarkers(RenderStateObject* r) {
    gsValidationExtra& x = r->validation;
    if ((x.reemitUsedTextures | x.reemitUsedSamplers) == 0) return;  // no stage marks through its words
    for (uint32_t stage = 0; stage < GS_STAGES; ++stage) {
        const uint32_t* last = r->lastSeenUsage[stage];
        if (x.reemitUsedTextures >> stage & 1)
            for (uint32_t i = 0; i < GS_TEXTURE_SLOTS; ++i)
                x.textureMarkers[stage][i] = EffectiveMarker(x.textureMarkers[stage][i], last[i], true);
        if (x.reemitUsedSamplers >> stage & 1)
            for (uint32_t i = 0; i < GS_SAMPLER_SLOTS; ++i)
                x.samplerMarkers[stage][i] =
                    EffectiveMarker(x.samplerMarkers[stage][i], last[GS_TEXTURE_SLOTS + i], true);
    }
    if (x.reemitUsedTextures | x.reemitUsedSamplers) x.markersSet = 1;
    x.reemitUsedTextures = x.reemitUsedSamplers = 0;
}

void gsCtx::BuildTextureList(uint32_t stage) {
    RenderStateObject* r = renderState;
    if (r->textureOutputSet) std::memset(r->textureOutput, 0, sizeof r->textureOutput);
    r->textureOutputSet = false;
    ProgramObject* p = r->programs[stage];
    if (!p || p->usage.usedSlots == 0) return;
    const uint32_t n = p->usage.usedSlots < GS_TEXTURE_SLOTS ? p->usage.usedSlots : GS_TEXTURE_SLOTS;
    uint32_t* a = p->usage.tableA;
    uint32_t* b = p->usage.tableB;
    // Paired slots take the used bit once per table: the words change only when the table does.
    if (p->pairedStamp != p->usageStamp) {
        uint32_t grew = 0;
        for (uint32_t k = 0; k < GS_TEXTURE_SLOTS; ++k) {
            const uint32_t w = a[k] != 0 ? b[k] | 1 : b[k];
            grew |= w ^ b[k];
            b[k] = w;
        }
        if (grew) p->usageStamp = gslNewUsageStamp();
        p->pairedStamp = p->usageStamp;
    }
    if (caps->texture[6] != 0) return;  // the masked path serves textures
    uint32_t* marker = r->validation.textureMarkers[stage];
    const uint32_t* last = r->lastSeenUsage[stage];
    const bool reemitUsed = r->validation.reemitUsedTextures >> stage & 1;
    auto entry = [&](uint32_t at, uint32_t j, uint32_t slot) {
        // A slot the program reads but nothing is bound to stays out of the list: the hardware layer
        // would read the missing descriptor.
        const TextureResourceObject* t = r->textures[stage][slot];
        if (!t) return;
        r->textureOutput[at] = b[at];
        r->textureOutputSet = true;
        r->textureEntries[at] = Entry((a[j] & b[j]) != 0 ? 1u : 0u, j, t->descriptorBlock);
    };
    if (p->usage.contiguousB) {
        for (uint32_t i = 0; i < n; ++i) {
            marker[i] &= b[i];
            const uint32_t m = EffectiveMarker(marker[i], last[i], reemitUsed) & b[i];
            if (m & GS_MARKER_REEMIT) entry(i, i, i);
        }
        return;
    }
    uint32_t j = 0;
    for (uint32_t s = 0; s < GS_TEXTURE_SLOTS && j < n; ++s) {
        if (!(b[s] & GS_MARKER_REEMIT)) continue;
        if (EffectiveMarker(marker[s], last[s], reemitUsed) & GS_MARKER_REEMIT) entry(s, j, s);
        ++j;
    }
}

void gsCtx::BuildSamplerList(uint32_t stage) {
    RenderStateObject* r = renderState;
    if (r->samplerOutputSet) std::memset(r->samplerOutput, 0, sizeof r->samplerOutput);
    r->samplerOutputSet = false;
    ProgramObject* p = r->programs[stage];
    if (!p || p->usage.usedSamplers == 0) return;
    const uint32_t n = p->usage.usedSamplers < GS_SAMPLER_SLOTS ? p->usage.usedSamplers : GS_SAMPLER_SLOTS;
    const uint32_t* u = p->usage.sampler;
    uint32_t* marker = r->validation.samplerMarkers[stage];
    const uint32_t* last = r->lastSeenUsage[stage] + GS_TEXTURE_SLOTS;
    const bool reemitUsed = r->validation.reemitUsedSamplers >> stage & 1;
    auto entry = [&](uint32_t s, uint32_t j) {
        // As for textures: a sampler the program reads with nothing bound stays out of the list.
        const TextureSamplerObject* t = r->samplers[stage][s];
        if (!t) return;
        r->samplerOutput[s] = u[s];
        r->samplerOutputSet = true;
        r->samplerEntries[s] = Entry(0, j, t->descriptorBlock);
    };
    if (p->usage.contiguousSampler) {
        for (uint32_t i = 0; i < n; ++i) {
            marker[i] &= u[i];
            const uint32_t m = EffectiveMarker(marker[i], last[i], reemitUsed) & u[i];
            if (m & GS_MARKER_REEMIT) entry(i, i);
        }
        return;
    }
    uint32_t j = 0;
    for (uint32_t s = 0; s < GS_SAMPLER_SLOTS && j < n; ++s) {
        if (!(u[s] & GS_MARKER_REEMIT)) continue;
        if (EffectiveMarker(marker[s], last[s], reemitUsed) & GS_MARKER_REEMIT) entry(s, j);
        ++j;
    }
}

void gsCtx::EmitTextureUnits(uint32_t stage) {
    RenderStateObject* r = renderState;
    const ProgramObject* p = r->programs[stage];
    if (!p || !funcs.texture.hwlSetTextureResourcesMasked) return;
    static const uint32_t kHardwareStage[GS_STAGES] = {0, 1, 0xFFFFFFFFu, 1, 2};
    uint32_t used = (p->usage.unitMask | p->usage.textureMask) & 0xFFFF;
    if (stage == GS_PROGRAM_FRAGMENT && used == 0) used = p->flags & GS_PS_FLAG_B ? 1 : 0;
    uint32_t changed = r->validation.textureSlotMask[stage] & 0xFFFF;
    uint32_t units = 0;
    gsSlotEntry* records = r->unitRecords[stage];
    auto visit = [&](uint32_t i, uint32_t j) {
        // A unit the program uses with nothing bound stays out, as a list-path slot does.
        auto* t = static_cast<TextureSamplerObject*>(r->units[stage][i]);
        if (!(changed >> i & 1) || !t) return;
        units |= 1u << i;
        gsSlotEntry e = Entry(p->usage.textureMask >> i & 1, j, t->descriptorBlock);
        float bias = 0.0f, second = 0.0f;
        t->GetParameter(8, &bias);
        t->GetParameter(9, &second);
        e.lodBias = r->lodBias[i] + bias;
        std::memcpy(&e.word5, &second, 4);
        records[i] = e;
    };
    if (caps->texture[6] != 0) {
        // The layout row for as many units as reach the highest one used.
        const uint32_t count = used ? 32 - static_cast<uint32_t>(__builtin_clz(used)) : 0;
        if (count != r->unitLayoutRow) {
            r->unitLayoutRow = count;
            if (funcs.texture.hwlTexture10) funcs.texture.hwlTexture10(r->hwl, count);
            changed = 0xFFFF;
        }
        for (uint32_t i = 0, j = 0; i < count; ++i)
            if (used >> i & 1) visit(i, j++);
    } else if (p->usage.unitContiguous) {
        changed &= used;
        for (uint32_t i = 0; i < p->usage.unitCount && i < GS_TEXTURE_UNITS && (changed >> i) != 0; ++i) visit(i, i);
    } else {
        // The used units in order, the j-th of them at position j.
        for (uint32_t bits = used, j = 0; bits != 0; bits &= bits - 1, ++j)
            visit(static_cast<uint32_t>(__builtin_ctz(bits)), j);
    }
    funcs.texture.hwlSetTextureResourcesMasked(r->hwl, kHardwareStage[stage], used, units, records);
}

void gsCtx::BindConstantBuffers(uint32_t stage, uint32_t syncFlags) {
    RenderStateObject* r = renderState;
    const ProgramObject* p = r->programs[stage];
    uint32_t mask = p ? p->constantBufferMask & 0xFFFF : 0;
    // The record list is shared by the stages, so every buffer the program names is filled again:
    // a slot whose binding did not change may still hold another stage's record (or none). A buffer
    // bound through an object made for another stage has no record for this one: it is left unbound
    // (the program's reads of it then fault on the GPU and its event reports the failure) rather
    // than described through nothing.
    for (uint32_t bits = mask; bits != 0; bits &= bits - 1) {
        const uint32_t i = static_cast<uint32_t>(__builtin_ctz(bits));
        const ConstantBufferObject* cb = r->constantBuffers[stage][i];
        r->constantBufferRecords[i] = cb ? cb->hwRecord : nullptr;
        if (!r->constantBufferRecords[i]) mask &= ~(1u << i);
    }
    if (funcs.renderState.hwlSetConfigReg300Bit2) funcs.renderState.hwlSetConfigReg300Bit2(r->hwl, 1, syncFlags);
    if (stage == GS_PROGRAM_FRAGMENT && funcs.pixelProgram.hwlPsBindConstBufs)
        funcs.pixelProgram.hwlPsBindConstBufs(r->hwl, mask, r->constantBufferRecords);
    else if (stage == GS_PROGRAM_COMPUTE && funcs.computeProgram.hwlCsBindConstBufs)
        funcs.computeProgram.hwlCsBindConstBufs(r->hwl, mask, r->constantBufferRecords);
}

// The divisor of a stream's offsets: strides 4 to 67 count in whole words.
static uint32_t StreamDivisor(uint32_t stride) { return stride >= 4 && stride <= 67 ? stride & ~3u : stride; }

void gsCtx::EmitVertexStreams(uint32_t mask) {
    RenderStateObject* r = renderState;
    gsValidationExtra& x = r->validation;
    const auto* fetch = static_cast<const FetchProgramObject*>(r->programs[GS_PROGRAM_FETCH]);
    const gsFetchStream* table = fetch ? fetch->streamTable : nullptr;
    const uint32_t tableCount = fetch ? fetch->streamTableCount : 0;
    auto strideOf = [&](uint32_t i) -> uint32_t { return i < tableCount && table ? table[i].stride : 0; };
    bool all = r->streamMemory == nullptr;
    uint64_t base = 0;
    if (caps->draw[14] != 0) {
        gsl::MemObject* shared = nullptr;
        uint32_t sharedStride = 0;
        bool ok = true, first = true;
        for (uint32_t i = 0; i < r->streamCount; ++i) {
            const uint32_t stride = strideOf(i);
            if (stride == 0) continue;
            const uint64_t element = gsDivideCount(r->streams[i].offset, StreamDivisor(stride));
            if (first) {
                shared = r->streams[i].memory, sharedStride = stride, base = element, first = false;
            } else if (shared != r->streams[i].memory || sharedStride != stride) {
                ok = false;
            } else if (element < base) {
                base = element;
            }
        }
        if (!ok || first) shared = nullptr, base = 0;
        if (!shared || shared != r->streamMemory) all = true;
        r->streamMemory = shared;
        x.streamBase = base;
        if (funcs.draw.hwlSetBaseVertex) funcs.draw.hwlSetBaseVertex(r->hwl, static_cast<uint32_t>(base));
        base *= sharedStride;
    } else {
        all = true;
        x.streamBase = 0;
    }
    gsStreamSet& set = r->streamSet;
    uint32_t count = fetch ? fetch->streamCount : 0;
    set.set.count = count < GS_VERTEX_STREAMS ? count : GS_VERTEX_STREAMS;
    set.set.streams = set.entries;
    x.smallestCount = 0xFFFFFFFFu;
    const uint32_t n = r->streamCount < GS_VERTEX_STREAMS ? r->streamCount : GS_VERTEX_STREAMS;
    for (uint32_t i = 0; i < n; ++i) {
        gsl::MemObject* m = r->streams[i].memory;
        uint64_t offset = r->streams[i].offset;
        uint64_t size = m && m->size > offset ? m->size - offset : 0;
        if (base != 0) offset -= base, size += base;
        const uint32_t stride = strideOf(i);
        if (mask && stride) {
            const uint64_t c = gsDivideCount(size, StreamDivisor(stride));
            if (c < x.smallestCount) x.smallestCount = static_cast<uint32_t>(c);
        }
        HwlVertexStream& e = set.entries[i];
        const bool changed = offset != e.offset;
        e.memory = m ? m->surface.memory : HwlMemRef{};
        e.offset = offset;
        e.size = static_cast<uint32_t>(size);
        if (!all && (stride == 0 || changed || base == 0) && funcs.draw.hwlSetVertexBuffer)
            funcs.draw.hwlSetVertexBuffer(r->hwl, &e, i);
    }
    if (all && funcs.draw.hwlSetVertexBuffers) funcs.draw.hwlSetVertexBuffers(r->hwl, &set.set);
    if (gslIndexBoundsFlag(caps) && funcs.draw.hwlSetIndexBounds) {
        x.indexBoundsMask = mask;
        funcs.draw.hwlSetIndexBounds(r->hwl, 0, x.smallestCount);
    }
}

void gsCtx::ResetVertexStreams(uint32_t mask) {
    RenderStateObject* r = renderState;
    gsValidationExtra& x = r->validation;
    r->streamSet.set.count = 0;
    x.smallestCount = 0xFFFFFFFFu;
    if (funcs.draw.hwlSetVertexBuffers) funcs.draw.hwlSetVertexBuffers(r->hwl, &r->streamSet.set);
    if (x.streamBase != 0) {
        x.streamBase = 0;
        if (funcs.draw.hwlSetBaseVertex) funcs.draw.hwlSetBaseVertex(r->hwl, 0);
    }
    if (gslIndexBoundsFlag(caps) && funcs.draw.hwlSetIndexBounds) {
        x.indexBoundsMask = mask;
        funcs.draw.hwlSetIndexBounds(r->hwl, 0, 0xFFFFFFFFu);
    }
}

void gsCtx::Validate(uint32_t primitive) {
    RenderStateObject* r = renderState;
    gsRenderValues& v = r->values;
    gsValidationExtra& x = r->validation;
    HwlContext* h = r->hwl;
    if (r->softwareVertex) r->dirty |= GSL_DIRTY_VERTEX_STREAMS;
    if (v.primitiveStipple != 0) {
        const uint32_t cls = StippleClass(primitive);
        if (cls != x.lastStippleMode) {
            x.lastStippleMode = cls;
            if (funcs.renderState.hwlSetLineStippleMode) funcs.renderState.hwlSetLineStippleMode(h, cls);
        }
    }
    r->dirty |= GSL_DIRTY_PRIMITIVE;
    auto contextImage = [&](uint32_t bit) {
        if (funcs.device.hwlGetContextFlag && funcs.device.hwlGetContextFlag(h)) r->contextImageWord |= bit;
    };
    // The stage's texture and sampler lists, handed to the unit (0 fragment, 1 compute).
    auto bindTexturesAndSamplers = [&](uint32_t stage, uint32_t unit) {
        BuildTextureList(stage);
        BuildSamplerList(stage);
        // A list without a set word writes nothing in any variant: the flag the list building keeps
        // spares the unit a pass over its 128 words.
        if (r->textureOutputSet && funcs.texture.hwlSetTextureResources)
            funcs.texture.hwlSetTextureResources(h, unit, r->textureOutput, r->textureEntries, r->samplerEntries);
        if (funcs.texture.hwlSetSamplers)
            funcs.texture.hwlSetSamplers(h, unit, r->samplerOutput, r->textureEntries, r->samplerEntries);
    };
    while (r->dirty != 0) {
        if (r->dirty & GSL_DIRTY_FRAME_BUFFER) CheckPrimarySurface();
        // The primary surface once the frame-buffer state has been sent in this pass.
        const gsl::MemObject* primary = nullptr;
        uint32_t f = r->dirty;
        r->dirty = 0;
        uint32_t sync = kSyncOfLowBits[f & 31];
        if (v.extraSync) sync |= GS_EXTRA_SYNC_FLAGS, v.extraSync = 0;
        if (sync && funcs.cmdBuf.hwlEmitSync) funcs.cmdBuf.hwlEmitSync(h, sync);
        if (f & GSL_DIRTY_PRIMITIVE) {
            const uint32_t cls = PrimitiveClass(primitive);
            if (cls != r->lastPrimitiveClass) {
                f |= cls | r->lastPrimitiveClass;
                r->lastPrimitiveClass = cls;
            }
        }
        if (f & GSL_DIRTY_STATE_RELOAD && funcs.device.hwlEmitStateReload) funcs.device.hwlEmitStateReload(h);
        ProgramObject* vp = r->programs[GS_PROGRAM_VERTEX];
        if ((f & GSL_DIRTY_VERTEX_PROGRAM) && vp) {
            vp->Bind(this, &programCaches[GS_PROGRAM_VERTEX]);
            f |= GSL_DIRTY_VERTEX_OUTPUT;
            CompareTextureMask(r, GS_PROGRAM_VERTEX, vp, f, GSL_DIRTY_VERTEX_TEXTURE_MASK);
            CompareUsage(r, GS_PROGRAM_VERTEX, vp, f, GSL_DIRTY_VERTEX_TEXTURES, GSL_DIRTY_VERTEX_SAMPLERS);
            CompareConstantBufferMask(r, GS_PROGRAM_VERTEX, vp, f, GSL_DIRTY_VERTEX_CONSTANTS);
        }
        if (f & GSL_DIRTY_VERTEX_TEXTURE_MASK) EmitTextureUnits(GS_PROGRAM_VERTEX);
        if (f & GSL_DIRTY_VERTEX_CONSTANTS) {
            BindConstantBuffers(GS_PROGRAM_VERTEX, sync);
            contextImage(GSL_DIRTY_VERTEX_CONSTANTS);
            UploadConstantStores(this, r, GS_PROGRAM_VERTEX);
        }
        ProgramObject* fp = r->programs[GS_PROGRAM_FRAGMENT];
        if ((f & GSL_DIRTY_FRAGMENT_PROGRAM) && fp) {
            x.fragmentFlags = fp->flags & (GS_PS_FLAG_A | GS_PS_FLAG_B | GS_PS_FLAG_C);
            if (fp->flags & GS_PS_FLAG_D) r->dirty |= GSL_DIRTY_VERTEX_OUTPUT;
            if (v.primitiveStipple == 0) fp->coordReplace = v.coordReplace;
            fp->Bind(this, &programCaches[GS_PROGRAM_FRAGMENT]);
            f |= GSL_DIRTY_DEPTH_CONTROL | GSL_DIRTY_HIZ;
            if (fp->flags & GS_PS_FLAG_C) f |= GSL_DIRTY_RS55;
            CompareTextureMask(r, GS_PROGRAM_FRAGMENT, fp, f, GSL_DIRTY_FRAGMENT_TEXTURE_MASK);
            CompareUsage(r, GS_PROGRAM_FRAGMENT, fp, f, GSL_DIRTY_FRAGMENT_TEXTURES, GSL_DIRTY_FRAGMENT_SAMPLERS);
            CompareConstantBufferMask(r, GS_PROGRAM_FRAGMENT, fp, f, GSL_DIRTY_FRAGMENT_CONSTANTS);
        }
        if (f & GSL_DIRTY_FRAGMENT_CONSTANTS) {
            UploadConstantStores(this, r, GS_PROGRAM_FRAGMENT);
            contextImage(GSL_DIRTY_FRAGMENT_CONSTANTS);
        }
        ProgramObject* cp = r->programs[GS_PROGRAM_COMPUTE];
        if ((f & GSL_DIRTY_COMPUTE_PROGRAM) && cp) {
            cp->Bind(this, &programCaches[GS_PROGRAM_COMPUTE]);
            CompareUsage(r, GS_PROGRAM_COMPUTE, cp, f, GSL_DIRTY_COMPUTE_TEXTURES, GSL_DIRTY_COMPUTE_SAMPLERS);
            CompareConstantBufferMask(r, GS_PROGRAM_COMPUTE, cp, f, GSL_DIRTY_COMPUTE_CONSTANTS);
        }
        if (f & GSL_DIRTY_COMPUTE_CONST_STORES) UploadConstantStores(this, r, GS_PROGRAM_COMPUTE);
        if ((f & GSL_DIRTY_VERTEX_OUTPUT) && funcs.vertexProgram.hwlVsSetReg1B5) {
            const uint32_t w = ((static_cast<uint32_t>(static_cast<int32_t>(v.pointRange[1][1])) & 1) << 24) |
                               (v.primitiveStipple << 16) | v.coordReplace;
            funcs.vertexProgram.hwlVsSetReg1B5(h, vp ? vp->hwRecord : nullptr, w);
        }
        ProgramObject* fetch = r->programs[GS_PROGRAM_FETCH];
        if ((f & GSL_DIRTY_FETCH_PROGRAM) && fetch) {
            fetch->Bind(this, nullptr);
            f |= GSL_DIRTY_VERTEX_STREAMS;
            r->streamMemory = nullptr;
        }
        if (f & GSL_DIRTY_VERTEX_STREAMS) EmitVertexStreams(v.streamMask);
        if (f & GSL_DIRTY_FRAGMENT_TEXTURE_MASK) EmitTextureUnits(GS_PROGRAM_FRAGMENT);
        if (f & (GSL_DIRTY_FRAGMENT_TEXTURES | GSL_DIRTY_FRAGMENT_SAMPLERS)) bindTexturesAndSamplers(GS_PROGRAM_FRAGMENT, 0);
        if (f & GSL_DIRTY_FRAGMENT_CONSTANTS) {
            BindConstantBuffers(GS_PROGRAM_FRAGMENT, sync);
            contextImage(GSL_DIRTY_FRAGMENT_CONSTANTS);
            f &= ~GSL_DIRTY_FRAGMENT_CONSTANTS;
        }
        if (f & (GSL_DIRTY_COMPUTE_TEXTURES | GSL_DIRTY_COMPUTE_SAMPLERS)) bindTexturesAndSamplers(GS_PROGRAM_COMPUTE, 1);
        if (f & GSL_DIRTY_COMPUTE_CONSTANTS) {
            BindConstantBuffers(GS_PROGRAM_COMPUTE, sync);
            contextImage(GSL_DIRTY_COMPUTE_CONSTANTS);
            f &= ~GSL_DIRTY_COMPUTE_CONSTANTS;
        }
        if ((f & GSL_DIRTY_FRAME_BUFFER) && r->frameBuffer) {
            gslValidateFrameBuffer(this, r->frameBuffer, x.fragmentFlags & GS_PS_FLAG_C ? 1 : 0);
            f |= GSL_DIRTY_FRAME_BUFFER_STATE | GSL_DIRTY_HIZ;
        }
        if (f & GSL_DIRTY_FRAME_BUFFER_STATE) {
            primary = UpdateFrameBufferState();
            f |= r->dirty;
            r->dirty &= ~(GSL_DIRTY_DEPTH_CONTROL | GSL_DIRTY_HIZ | GSL_DIRTY_DEPTH_SYNC);
        }
        if ((f & GSL_DIRTY_DEPTH_CONTROL) && (r->capabilityWord & GS_VALIDATION_DEPTH_CONTROL))
            UpdateDepthControl(primitive);
        if (f & GSL_DIRTY_HIZ) UpdateHiZ();
        if ((f & GSL_DIRTY_RS55) && funcs.renderState.hwlRenderState55) funcs.renderState.hwlRenderState55(h);
        if ((f & (GSL_DIRTY_COMPUTE_PROGRAM | GSL_DIRTY_FRAGMENT_PROGRAM | GSL_DIRTY_VERTEX_PROGRAM)) &&
            funcs.renderState.hwlSetConfigReg301)
            funcs.renderState.hwlSetConfigReg301(h, 0, sync);
        if (!primary && r->frameBuffer) primary = r->frameBuffer->GetPrimarySurface();
        descriptorByte = primary && primary->originFlag == 1 ? 1 : 0;
    }
    // Markers only ever become set through markersSet: a draw with nothing re-bound skips the clearing.
    for (uint32_t stage : {0u, 1u, 4u}) {
        x.textureSlotMask[stage] = 0;
        if (!x.markersSet) continue;
        std::memset(x.textureMarkers[stage], 0, sizeof x.textureMarkers[stage]);
        std::memset(x.samplerMarkers[stage], 0, sizeof x.samplerMarkers[stage]);
    }
    x.markersSet = 0;
    x.reemitUsedTextures = x.reemitUsedSamplers = 0;
    if (x.captureRequest && funcs.cmdBuf.hwlCmdBufBeginCapture)
        funcs.cmdBuf.hwlCmdBufBeginCapture(h, CaptureCommandWords, this);
}

void gsCtx::CaptureCommandWords(void* arg, uint32_t* words, uint32_t n, HwlReloc*, uint32_t) {
    auto* ctx = static_cast<gsCtx*>(arg);
    if (ctx && ctx->renderState) gslWordBufferAppend(*ctx->caps, &ctx->renderState->validation.capture, words, n);
}

uint64_t gsCtx::Draw(uint32_t primitive, uint32_t count, uint32_t instances) {
    RenderStateObject* r = renderState;
    if (!r) return 0;
    Validate(primitive);
    const ProgramObject* vp = r->programs[GS_PROGRAM_VERTEX];
    const uint32_t geometry = vp ? vp->info[14] : 0;
    if (funcs.draw.hwlDrawAuto) funcs.draw.hwlDrawAuto(r->hwl, primitive, count, geometry, instances);
    if (r->validation.fragmentFlags & GS_PS_FLAG_C) FlushAny();
    return 0;
}
