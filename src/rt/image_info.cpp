// ImageInfo: filling the summary of one encoding; encoding choice; program load.
#include "rt/image_info.h"

#include <stdlib.h>
#include <string.h>

#include "gsl/program_object.h"
#include "rt/il_compile.h"

namespace {

// Turns a program image into a summary of one encoding, picks the encoding a machine should run,
// and passes an image to a loader. An ImageInfo is first parsed, which gives it an encoding list,
// then filled for one (machine, kind) pair as often as needed, and finally released. Filling
// copies numbers, literal values and names out of the list into arrays the info owns, so the list
// survives each refill. Loading goes straight to the loader when the exact encoding is listed, and
// otherwise through the IL compiler and a second, short-lived info.
constexpr uint32_t kProgramKinds = 5;

// The pointers must be null or heap-owned, so the info has to have been through rtImageInfoParse.
// The list is carried across the memset because a refill still reads from it.
void FreeArrays(ImageInfo* info) {
    free(info->inputs);
    free(info->outputs);
    free(info->globalBuffers);
    free(info->literals);
    free(info->entryName);
    free(info->constBuffers);
    free(info->scratchBuffers);
    free(info->persistentBuffers);
    ImageEncodingList* list = info->list;
    memset(info, 0, sizeof *info);
    info->list = list;
}

// `count` empty entries (null for none); false when out of memory.
bool Entries(uint32_t count, ImageInfoEntry** out) {
    *out = nullptr;
    // Null with true means an empty list, which keeps it distinct from the null with false of a
    // failed allocation.
    if (!count) return true;
    *out = static_cast<ImageInfoEntry*>(calloc(count, sizeof(ImageInfoEntry)));
    return *out != nullptr;
}

// The count is stored only once the array exists, so a nonzero count never accompanies a null
// array. With `numbered` false the values stay 0 and just the number of entries is taken from the
// list.
bool WordEntries(const ImageWords& list, uint32_t* count, ImageInfoEntry** out, bool numbered) {
    if (!Entries(list.count, out)) return false;
    *count = list.count;
    for (uint32_t i = 0; i < list.count; ++i) (*out)[i].value = numbered ? list.At(i) : 0;
    return true;
}

// `ordinal` is a position in the array, not the entry's value. An ordinal past the end is dropped,
// and a second symbol for the same entry replaces the first name.
void Name(ImageInfoEntry* entries, uint32_t count, uint32_t ordinal, const char* name) {
    if (ordinal >= count || !name) return;
    char* dst = entries[ordinal].name;
    memset(dst, 0, RT_INFO_NAME);
    // Stopping one byte short keeps the zero from the memset as terminator: a 40-character name is
    // cut to its first 31.
    strncpy(dst, name, RT_INFO_NAME - 1);
}

}  // namespace

// Overwrites the info without freeing anything, so one that already holds data must be released
// first.
bool rtImageInfoParse(ImageInfo* info, const void* image, uint32_t size) {
    memset(info, 0, sizeof *info);
    const uint8_t* p = static_cast<const uint8_t*>(image);
    // 20 bytes is the least that covers the two-byte machine field read at offset 18.
    if (!p || size < 20) return false;
    uint16_t machine;
    memcpy(&machine, p + 18, sizeof machine);
    if (p[7] != IMAGE_OSABI || machine != EM_GPU_PROGRAM) return false;
    info->list = rtImageNewList();
    if (!info->list) return false;
    if (!rtImageParse(info->list, image, size)) {
        rtImageDestroy(info->list);
        info->list = nullptr;
        return false;
    }
    return true;
}

bool rtImageInfoLoadEncoding(uint32_t kind, uint32_t machine, ImageInfo* info) {
    FreeArrays(info);
    ImageEncoding* e = nullptr;
    if (!info->list || !rtImageFindEncoding(info->list, machine, kind, &e)) return false;
    // The chain stops at the first failed allocation; the arrays after it are still null from
    // FreeArrays, so the cleanup below can free them all alike.
    bool ok = WordEntries(e->inputs, &info->inputCount, &info->inputs, true) &&
              WordEntries(e->outputs, &info->outputCount, &info->outputs, true) &&
              WordEntries(e->globalBuffers, &info->globalBufferCount, &info->globalBuffers, false) &&
              WordEntries(e->scratchBuffers, &info->scratchBufferCount, &info->scratchBuffers, false) &&
              WordEntries(e->persistentBuffers, &info->persistentBufferCount, &info->persistentBuffers, false) &&
              Entries(e->constBuffers.count, &info->constBuffers);
    if (ok) {
        info->constBufferCount = e->constBuffers.count;
        for (uint32_t i = 0; i < e->constBuffers.count; ++i) info->constBuffers[i].value = e->constBuffers.At(i, 0);
        // Output numbers wrap at 32, so outputs 1 and 33 both set bit 1.
        for (uint32_t i = 0; i < info->outputCount; ++i) info->outputMask |= 1u << (info->outputs[i].value & 31);
        uint32_t literals = 0;
        // Each comparison adds 0 or 1. The filling loop below must keep the same kind test, or it
        // would run past the array sized here.
        for (uint32_t i = 0; i < e->constantCount; ++i) literals += e->constants[i].kind == IMAGE_CONST_INT;
        ok = Entries(literals, &info->literals);
    }
    if (ok) {
        for (uint32_t i = 0; i < e->constantCount; ++i) {
            const ImageConstant& c = e->constants[i];
            if (c.kind != IMAGE_CONST_INT) continue;
            ImageInfoEntry& l = info->literals[info->literalCount++];
            l.value = c.index;
            memcpy(l.words, c.value, sizeof l.words);
        }
        // Names come last because the arrays and their counts must be in place before a symbol's
        // ordinal can be checked against them.
        for (uint32_t i = 0; i < e->symbolCount; ++i) {
            const ImageSymbol& s = e->symbols[i];
            switch (s.noteType) {
            case NOTE_INPUTS: Name(info->inputs, info->inputCount, s.value, s.name); break;
            case NOTE_OUTPUTS: Name(info->outputs, info->outputCount, s.value, s.name); break;
            case NOTE_GLOBAL_BUFFERS: Name(info->globalBuffers, info->globalBufferCount, s.value, s.name); break;
            case NOTE_CONST_BUFFERS: Name(info->constBuffers, info->constBufferCount, s.value, s.name); break;
            case NOTE_PERSISTENT_BUFFERS:
                Name(info->persistentBuffers, info->persistentBufferCount, s.value, s.name);
                break;
            case NOTE_SCRATCH_BUFFERS: Name(info->scratchBuffers, info->scratchBufferCount, s.value, s.name); break;
            default: break;
            }
        }
        info->entryName = static_cast<char*>(calloc(1, RT_INFO_NAME));
        ok = info->entryName != nullptr;
    }
    if (!ok) {
        FreeArrays(info);
        return false;
    }
    info->entryCount = 1;
    // The entry name is fixed and does not come from the image's symbols.
    strcpy(info->entryName, "main");
    return true;
}

uint32_t rtImageListEncodings(const ImageInfo* info, uint32_t* kinds, uint32_t* machines) {
    return info->list ? rtImageListEncodings(info->list, kinds, machines) : 0;
}

void rtImageInfoRelease(ImageInfo* info) {
    FreeArrays(info);
    rtImageDestroy(info->list);
    info->list = nullptr;
}

// An info without a list yields no encodings and so counts as lacking every one.
bool rtImageLacksEncoding(const ImageInfo* info, uint32_t kind, uint32_t machine) {
    uint32_t kinds[kImageMaxListed], machines[kImageMaxListed];
    const uint32_t n = rtImageListEncodings(info, kinds, machines);
    for (uint32_t i = 0; i < n; ++i)
        if (kinds[i] == kind && machines[i] == machine) return false;
    return true;
}

// The outputs are written only when something matches, so they keep their old contents on false.
bool rtSelectEncoding(const void* image, uint32_t size, uint32_t machine, uint32_t* outMachine, uint32_t* outKind) {
    ImageInfo info;
    if (!rtImageInfoParse(&info, image, size)) return false;
    uint32_t kinds[kImageMaxListed], machines[kImageMaxListed];
    const uint32_t n = rtImageListEncodings(&info, kinds, machines);
    rtImageInfoRelease(&info);
    // Machines from 13 up do not index the alias table.
    const uint32_t alias = machine < 13 ? kImageILAlias[machine] : UINT32_MAX;
    bool chosen = false;
    // Kinds run upward without stopping at a match, so a later kind overwrites an earlier one: an
    // alias at kind 3 beats an exact match at kind 1.
    for (uint32_t kind = 0; kind < kProgramKinds; ++kind)
        for (uint32_t i = 0; i < n; ++i) {
            if (kinds[i] != kind) continue;
            if (machines[i] == machine) {
                *outMachine = machine;
                *outKind = kind;
                chosen = true;
                // An exact match ends the search within this kind. The alias branch has no break,
                // so an exact encoding listed after the alias still replaces it.
                break;
            }
            if (machines[i] == alias) {
                *outMachine = alias;
                *outKind = kind;
                chosen = true;
            }
        }
    return chosen;
}

namespace {

// Fills the info for (machine, kind) and hands the image to the loader. An absent encoding does
// not fail the load; a loader that fails does.
bool LoadFrom(const RtProgramLoader* loader, void* context, void* binding, ImageInfo* info, uint32_t machine,
              uint32_t kind, const void* image, uint32_t size) {
    // The result is ignored on purpose of the rule above: on failure the summary is empty, and
    // prepareLiterals then sees a literal count of 0.
    rtImageInfoLoadEncoding(kind, machine, info);
    if (!loader->load(context, binding, kind, image, size)) return false;
    // Runs only after a successful load; a loader without this step succeeds on the load alone.
    return !loader->prepareLiterals || loader->prepareLiterals(context, binding, info);
}

}  // namespace

bool rtLoadProgram(const RtProgramLoader* loader, void* context, uint32_t machine, void* binding,
                   const void* image, uint32_t size, uint32_t kind) {
    ImageInfo info;
    if (!loader || !loader->load || !rtImageInfoParse(&info, image, size)) return false;
    bool ok;
    if (rtImageLacksEncoding(&info, kind, machine)) {
        void* compiled = nullptr;
        uint32_t compiledSize = 0;
        ok = rtCompileIL(image, size, &compiled, &compiledSize, machine, kind) == 0;
        if (ok) {
            ImageInfo second;
            // The compiled image is looked up under the device's own machine, not the IL alias.
            ok = rtImageInfoParse(&second, compiled, compiledSize) &&
                 LoadFrom(loader, context, binding, &second, machine, kind, compiled, compiledSize);
            // The second info goes before the buffer it was parsed from. A loader must not keep
            // pointers into `image`, since a compiled one is freed right here.
            rtImageInfoRelease(&second);
            free(compiled);
        }
    } else {
        ok = LoadFrom(loader, context, binding, &info, machine, kind, image, size);
    }
    rtImageInfoRelease(&info);
    return ok;
}

uint32_t rtStageOfKind(uint32_t kind) {
    switch (kind) {
    case PROGRAM_PIXEL: return GS_PROGRAM_FRAGMENT;
    case PROGRAM_VERTEX: return GS_PROGRAM_VERTEX;
    case PROGRAM_FETCH: return GS_PROGRAM_FETCH;
    case PROGRAM_COMPUTE: return GS_PROGRAM_COMPUTE;
    default: return RT_STAGE_INVALID;
    }
}

namespace {

bool GslLoad(void* context, void* binding, uint32_t kind, const void* image, uint32_t size) {
    // Only a return of exactly 1 counts as success.
    return gsProgramBinding::Load(static_cast<gsProgramBinding*>(binding), static_cast<gsCtx*>(context), image, size,
                                  rtStageOfKind(kind)) == 1;
}

}  // namespace

const RtProgramLoader kRtGslProgramLoader = {GslLoad, nullptr};
