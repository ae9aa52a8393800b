// Built-in images: laid out from the generated program table on first use and kept until release.
#include "rt/builtin_images.h"

#include <stdlib.h>
#include <string.h>

#include "rt/program_image.h"

namespace {

// A null image marks an entry not laid out yet.
struct LaidOut {
    void* image;
    uint32_t size;
};
LaidOut gImages[RT_BUILTIN_GROUPS * RT_BUILTIN_SLOTS];

// Indexed by program group, not by device target; rtBuiltinGroup converts one to the other.
const uint32_t kGroupMachine[RT_BUILTIN_GROUPS] = {MACHINE_IXAR_1A, MACHINE_IXAR_1C, MACHINE_IXAR_1B,
                                                    MACHINE_IXAR_1E, MACHINE_IXAR_2A, MACHINE_IXAR_2C,
                                                    MACHINE_IXAR_2B};

bool LayOut(uint32_t group, const BuiltinProgram& p, LaidOut* out) {
    ImageEncodingList* list = rtImageNewList();
    if (!list) return false;
    ImageEncoding e;
    memset(&e, 0, sizeof e);
    e.inputs = ImageWords{p.inputCount, p.inputs};
    e.outputs = ImageWords{p.outputCount, p.outputs};
    e.programInfo = ImagePairs{p.infoCount, p.info};
    e.samplerMap = ImagePairs{p.samplerCount, p.samplers};
    e.constBuffers = ImagePairs{p.constBufferCount, p.constBuffers};
    e.text = reinterpret_cast<const uint8_t*>(p.code);
    // The table counts code in four-byte words and the encoding in bytes, so 10 words give 40.
    e.textSize = p.codeWords * 4;
    // The encoding keeps only a pointer to this local, so it has to live until the image is
    // written.
    ImageSymbol symbol{p.constBufferName, 0, NOTE_CONST_BUFFERS};
    if (p.constBufferName) {
        e.symbolCount = 1;
        e.symbols = &symbol;
    }
    const bool ok = rtImageAddEncoding(list, kGroupMachine[group], p.kind, e) &&
                    rtImageWrite(&out->size, &out->image, list);
    // The list is only scaffolding and goes on success and failure alike; the written image
    // outlives it.
    rtImageDestroy(list);
    return ok;
}

// Programs and laid-out images share one index: target 6 is group 5, so its slot 2 is entry 5 *
// RT_BUILTIN_SLOTS + 2. Zero code words mean the table has no program there. A failed layout
// clears the entry, so the next request tries again.
LaidOut* Slot(uint32_t target, uint32_t slot) {
    if (slot >= RT_BUILTIN_SLOTS) return nullptr;
    const uint32_t group = rtBuiltinGroup(target);
    const uint32_t i = group * RT_BUILTIN_SLOTS + slot;
    const BuiltinProgram& p = kBuiltinPrograms[i];
    if (!p.codeWords) return nullptr;
    LaidOut* l = &gImages[i];
    if (!l->image && !LayOut(group, p, l)) {
        *l = LaidOut{};
        return nullptr;
    }
    return l;
}

}  // namespace

uint32_t rtBuiltinGroup(uint32_t target) {
    // Targets 4 and 5 share group 4, and a target of 8 or more falls back to group 0.
    static const uint32_t kGroupOfTarget[8] = {0, 1, 2, 3, 4, 4, 5, 6};
    return target < 8 ? kGroupOfTarget[target] : 0;
}

uint32_t rtBuiltinMachine(uint32_t group) { return group < RT_BUILTIN_GROUPS ? kGroupMachine[group] : 0; }

// The image stays owned by the table, so the pointer holds only until rtBuiltinImagesRelease.
const void* rtBuiltinImage(uint32_t target, uint32_t slot) {
    const LaidOut* l = Slot(target, slot);
    return l ? l->image : nullptr;
}

uint32_t rtBuiltinImageValue(uint32_t target, uint32_t slot) {
    const LaidOut* l = Slot(target, slot);
    return l ? l->size : 0;
}

void rtBuiltinImagesRelease() {
    for (LaidOut& l : gImages) {
        free(l.image);
        // Clearing the entry lets a later request lay the image out again and makes a second
        // release, such as the one at unload, free nothing twice.
        l = LaidOut{};
    }
}

namespace {

// Shutdown releases the images (and a later run lays them out again); what is still laid out when
// the library unloads goes with it.
struct ReleaseAtUnload {
    ~ReleaseAtUnload() { rtBuiltinImagesRelease(); }
} gReleaseAtUnload;

}  // namespace
