// Image writer and the encoding list: lays an ImageEncodingList out as one program image (ELF
// header, program headers, encoding dictionary, section names, section headers, then per encoding
// its fourteen notes and its .text, .data, .symtab and .strtab), and the list operations.
#include "rt/program_image.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "rt/program_image_internal.h"

const uint32_t kImageILAlias[13] = {5, 5, 5, 5, 6, 5, 6, 5, 6, 10, 10, 6, 6};

// The writer emits every note, in this order, even when its descriptor is empty.
static const uint32_t kNoteOrder[14] = {
    NOTE_INPUTS, NOTE_OUTPUTS, NOTE_EXTRA_OUTPUT, NOTE_FLOAT_CONSTS, NOTE_INT_CONSTS, NOTE_BOOL_CONSTS,
    NOTE_CARRIED_WORD, NOTE_GLOBAL_BUFFERS, NOTE_CONST_BUFFERS, NOTE_SAMPLER_MAP, NOTE_SCRATCH_BUFFERS,
    NOTE_PERSISTENT_BUFFERS, NOTE_PROGRAM_INFO, NOTE_TRIPLE_LIST,
};
static const char kNoteName[kImageNoteName] = {'V', 'Y', 'N', ' ', 'K', 'I', 'V', '\0'};
static const char kShstrtab[IMG_SHSTRTAB_SIZE] = "\0.shstrtab\0.text\0.data\0.symtab\0.strtab\0";

// e_phnum (2N + 1) and e_shnum (4N + 2) are 16-bit fields.
static const uint32_t kMaxEncodings = (0xFFFFu - 2u) / 4u;

// --- list -----------------------------------------------------------------------------------

ImageEncodingList* rtImageNewList() {
    return static_cast<ImageEncodingList*>(calloc(1, sizeof(ImageEncodingList)));
}

int rtImageListAppend(ImageEncodingList* list, ImageEncoding* e) {
    return list->encodings.Push(e) ? 1 : 0;
}

int rtImageClearEncodings(ImageEncodingList* list) {
    if (!list) {
        return 1;
    }
    for (uint32_t i = 0; i < list->Count(); ++i) {
        ImageEncoding* e = list->At(i);
        free(e->ownedConstants);
        free(e->ownedSymbols);
        free(e);
    }
    list->encodings.count = 0;
    return 1;
}

int rtImageDestroy(ImageEncodingList* list) {
    if (!list) {
        return 1;
    }
    rtImageClearEncodings(list);
    list->encodings.Free();
    free(list);
    return 1;
}

int rtImageAddEncoding(ImageEncodingList* list, uint32_t machine, uint32_t kind, const ImageEncoding& contents) {
    assert((contents.text || !contents.textSize) && (contents.symbols || !contents.symbolCount) &&
           (contents.constants || !contents.constantCount) && "encoding list without its data");
    ImageEncoding* e = static_cast<ImageEncoding*>(calloc(1, sizeof(ImageEncoding)));
    if (!e) {
        return 0;
    }
    *e = contents;
    e->machine = machine;
    e->kind = kind;
    e->triples = ImageTriples{};
    e->layout = ImageWriteLayout{};
    e->dictOffset = 0;
    e->dictSize = 0;
    e->ownedConstants = nullptr;
    e->ownedSymbols = nullptr;
    if (!list || !rtImageListAppend(list, e)) {
        free(e);
        return 0;
    }
    return 1;
}

int rtImageFindEncoding(const ImageEncodingList* list, uint32_t machine, uint32_t kind, ImageEncoding** found) {
    for (uint32_t i = 0; list && i < list->Count(); ++i) {
        if (list->At(i)->machine == machine && list->At(i)->kind == kind) {
            *found = list->At(i);
            return 1;
        }
    }
    *found = nullptr;
    return 0;
}

uint32_t rtImageListEncodings(const ImageEncodingList* list, uint32_t* kinds, uint32_t* machines) {
    uint32_t n = 0;
    for (; list && n < list->Count() && n < kImageMaxListed; ++n) {
        kinds[n] = list->At(n)->kind;
        machines[n] = list->At(n)->machine;
    }
    return n;
}

// --- writer ---------------------------------------------------------------------------------

static uint32_t rtCountConsts(const ImageEncoding& e, uint32_t kind) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < e.constantCount; ++i) {
        n += e.constants[i].kind == kind;
    }
    return n;
}

static const char* rtSymbolName(const ImageSymbol& s) {
    return s.name ? s.name : "";
}

// Fills e.layout for an encoding whose note segment starts at `offset`; false when the sizes do
// not fit the 32-bit file offsets.
static bool rtImageLayoutEncoding(ImageEncoding& e, uint64_t offset) {
    ImageWriteLayout& l = e.layout;
    l.floatCount = rtCountConsts(e, IMAGE_CONST_FLOAT);
    l.intCount = rtCountConsts(e, IMAGE_CONST_INT);
    l.boolCount = rtCountConsts(e, IMAGE_CONST_BOOL);
    const uint64_t words = uint64_t(e.inputs.count) + e.outputs.count + e.globalBuffers.count +
                           e.scratchBuffers.count + e.persistentBuffers.count + 2;
    const uint64_t pairs = uint64_t(l.floatCount) + l.intCount + l.boolCount + e.constBuffers.count +
                           e.samplerMap.count + e.programInfo.count;
    const uint64_t noteSize = 14u * (IMG_NOTE_HEADER + kImageNoteName) + 4u * words + 8u * pairs +
                              12u * uint64_t(e.triples.count);
    uint64_t strtab = 2;
    for (uint32_t i = 0; i < e.symbolCount; ++i) {
        strtab += strlen(rtSymbolName(e.symbols[i])) + 1;
    }
    const uint64_t symtab = IMG_SYM_SIZE * (uint64_t(e.symbolCount) + 1);
    const uint64_t loadOffset = offset + noteSize;
    const uint64_t loadSize = uint64_t(e.textSize) + kImageDataSize + symtab + strtab;
    if (loadOffset + loadSize > 0xFFFFFFFFu) {
        return false;
    }
    l.noteOffset = static_cast<uint32_t>(offset);
    l.noteSize = static_cast<uint32_t>(noteSize);
    l.loadOffset = static_cast<uint32_t>(loadOffset);
    l.loadSize = static_cast<uint32_t>(loadSize);
    l.textOffset = l.loadOffset;
    l.dataOffset = l.textOffset + e.textSize;
    l.symtabOffset = l.dataOffset + kImageDataSize;
    l.strtabOffset = l.symtabOffset + static_cast<uint32_t>(symtab);
    l.strtabSize = static_cast<uint32_t>(strtab);
    return true;
}

static void rtImageWriteHeader(uint8_t* p, uint32_t n) {
    p[0] = 0x7F; p[1] = 'E'; p[2] = 'L'; p[3] = 'F';
    p[4] = 1;    // 32-bit
    p[5] = 1;    // little-endian
    p[6] = 1;    // ident version
    p[7] = IMAGE_OSABI;
    p[8] = 1;    // ABI version
    rtImagePut16(p, IMG_E_TYPE, 2);
    rtImagePut16(p, IMG_E_MACHINE, EM_GPU_PROGRAM);
    rtImagePut32(p, IMG_E_VERSION, 1);
    rtImagePut32(p, IMG_E_ENTRY, 0);
    rtImagePut32(p, IMG_E_PHOFF, IMG_EHDR_SIZE);
    rtImagePut32(p, IMG_E_SHOFF, 124 + 84 * n);
    rtImagePut32(p, IMG_E_FLAGS, 1);
    rtImagePut16(p, IMG_E_EHSIZE, IMG_EHDR_SIZE);
    rtImagePut16(p, IMG_E_PHENTSIZE, IMG_PHDR_SIZE);
    rtImagePut16(p, IMG_E_PHNUM, static_cast<uint16_t>(2 * n + 1));
    rtImagePut16(p, IMG_E_SHENTSIZE, IMG_SHDR_SIZE);
    rtImagePut16(p, IMG_E_SHNUM, static_cast<uint16_t>(4 * n + 2));
    rtImagePut16(p, IMG_E_SHSTRNDX, 1);
}

static void rtPutPhdr(uint8_t* p, uint32_t index, uint32_t type, uint32_t offset, uint32_t filesz, uint32_t memsz) {
    const uint32_t at = IMG_EHDR_SIZE + IMG_PHDR_SIZE * index;
    rtImagePut32(p, at + IMG_P_TYPE, type);
    rtImagePut32(p, at + IMG_P_OFFSET, offset);
    rtImagePut32(p, at + IMG_P_FILESZ, filesz);
    rtImagePut32(p, at + IMG_P_MEMSZ, memsz);
}

static void rtPutShdr(uint8_t* p, uint32_t shoff, uint32_t index, uint32_t name, uint32_t type, uint32_t offset,
                      uint32_t size, uint32_t link, uint32_t info, uint32_t entsize) {
    const uint32_t at = shoff + IMG_SHDR_SIZE * index;
    rtImagePut32(p, at + IMG_SH_NAME, name);
    rtImagePut32(p, at + IMG_SH_TYPE, type);
    rtImagePut32(p, at + IMG_SH_OFFSET, offset);
    rtImagePut32(p, at + IMG_SH_SIZE, size);
    rtImagePut32(p, at + IMG_SH_LINK, link);
    rtImagePut32(p, at + IMG_SH_INFO, info);
    rtImagePut32(p, at + IMG_SH_ENTSIZE, entsize);
}

// Writes one note with `n` records of `width` words from `list` and returns the offset after it.
template <uint32_t width>
static uint32_t rtPutNote(uint8_t* p, uint32_t at, uint32_t type, const ImageWordList<width>& list) {
    rtImagePut32(p, at, kImageNoteName);
    rtImagePut32(p, at + 4, list.count * width * 4);
    rtImagePut32(p, at + 8, type);
    memcpy(p + at + IMG_NOTE_HEADER, kNoteName, kImageNoteName);
    at += IMG_NOTE_HEADER + kImageNoteName;
    for (uint32_t i = 0; i < list.count; ++i) {
        for (uint32_t w = 0; w < width; ++w, at += 4) {
            rtImagePut32(p, at, list.At(i, w));
        }
    }
    return at;
}

static uint32_t rtPutWordNote(uint8_t* p, uint32_t at, uint32_t type, uint32_t word) {
    ImageWords one{};
    one.count = 1;
    one.data = &word;
    return rtPutNote(p, at, type, one);
}

// A constant note: {register index, 16} for every constant of the kind, in constant-list order.
static uint32_t rtPutConstNote(uint8_t* p, uint32_t at, uint32_t type, const ImageEncoding& e, uint32_t kind,
                               uint32_t count) {
    rtImagePut32(p, at, kImageNoteName);
    rtImagePut32(p, at + 4, count * 8);
    rtImagePut32(p, at + 8, type);
    memcpy(p + at + IMG_NOTE_HEADER, kNoteName, kImageNoteName);
    at += IMG_NOTE_HEADER + kImageNoteName;
    for (uint32_t i = 0; i < e.constantCount; ++i) {
        if (e.constants[i].kind == kind) {
            rtImagePut32(p, at, e.constants[i].index);
            rtImagePut32(p, at + 4, 16);
            at += 8;
        }
    }
    return at;
}

static void rtImageWriteNotes(uint8_t* p, const ImageEncoding& e) {
    uint32_t at = e.layout.noteOffset;
    for (uint32_t type : kNoteOrder) {
        switch (type) {
        case NOTE_INPUTS: at = rtPutNote(p, at, type, e.inputs); break;
        case NOTE_OUTPUTS: at = rtPutNote(p, at, type, e.outputs); break;
        case NOTE_EXTRA_OUTPUT: at = rtPutWordNote(p, at, type, e.extraOutput); break;
        case NOTE_FLOAT_CONSTS: at = rtPutConstNote(p, at, type, e, IMAGE_CONST_FLOAT, e.layout.floatCount); break;
        case NOTE_INT_CONSTS: at = rtPutConstNote(p, at, type, e, IMAGE_CONST_INT, e.layout.intCount); break;
        case NOTE_BOOL_CONSTS: at = rtPutConstNote(p, at, type, e, IMAGE_CONST_BOOL, e.layout.boolCount); break;
        case NOTE_CARRIED_WORD: at = rtPutWordNote(p, at, type, e.carriedWord); break;
        case NOTE_GLOBAL_BUFFERS: at = rtPutNote(p, at, type, e.globalBuffers); break;
        case NOTE_CONST_BUFFERS: at = rtPutNote(p, at, type, e.constBuffers); break;
        case NOTE_SAMPLER_MAP: at = rtPutNote(p, at, type, e.samplerMap); break;
        case NOTE_SCRATCH_BUFFERS: at = rtPutNote(p, at, type, e.scratchBuffers); break;
        case NOTE_PERSISTENT_BUFFERS: at = rtPutNote(p, at, type, e.persistentBuffers); break;
        case NOTE_PROGRAM_INFO: at = rtPutNote(p, at, type, e.programInfo); break;
        case NOTE_TRIPLE_LIST: at = rtPutNote(p, at, type, e.triples); break;
        }
    }
    assert(at == e.layout.noteOffset + e.layout.noteSize && "note segment size and notes written disagree");
    (void)at;
}

// Stores at most the first 256 constants in the zeroed .data area; other kinds and indices beyond
// their slots are skipped.
static void rtImageWriteConstants(uint8_t* data, const ImageEncoding& e) {
    const uint32_t n = e.constantCount < kImageMaxConstants ? e.constantCount : kImageMaxConstants;
    for (uint32_t k = 0; k < n; ++k) {
        const ImageConstant& c = e.constants[k];
        if ((c.kind == IMAGE_CONST_FLOAT || c.kind == 4) && c.index < 256) {
            for (uint32_t w = 0; w < 4; ++w) rtImagePut32(data, 16 * c.index + 4 * w, c.value[w]);
        } else if (c.kind == IMAGE_CONST_INT && c.index < 32) {
            for (uint32_t w = 0; w < 4; ++w) rtImagePut32(data, IMG_DATA_INT + 16 * c.index + 4 * w, c.value[w]);
        } else if (c.kind == IMAGE_CONST_BOOL && c.index < 32) {
            rtImagePut32(data, IMG_DATA_BOOL + 4 * c.index, c.value[0]);
        }
    }
}

static void rtImageWriteSymbols(uint8_t* p, const ImageEncoding& e) {
    const ImageWriteLayout& l = e.layout;
    uint32_t name = 1;  // offset 0 holds the leading NUL
    for (uint32_t i = 0; i < e.symbolCount; ++i) {
        const char* text = rtSymbolName(e.symbols[i]);
        const uint32_t len = static_cast<uint32_t>(strlen(text));
        memcpy(p + l.strtabOffset + name, text, len);  // the NUL is already there
        const uint32_t at = l.symtabOffset + IMG_SYM_SIZE * (i + 1);
        rtImagePut32(p, at, name);
        rtImagePut32(p, at + 4, e.symbols[i].value);
        rtImagePut16(p, at + IMG_SYM_SHNDX, e.symbols[i].noteType);
        name += len + 1;
    }
}

int rtImageWrite(uint32_t* size, void** block, ImageEncodingList* list) {
    if (!list) {
        return 0;
    }
    const uint32_t n = list->Count();
    if (n > kMaxEncodings) {
        return 0;
    }
    // A (machine, kind) pair may appear once; checked before anything is allocated.
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < i; ++j) {
            if (list->At(i)->machine == list->At(j)->machine && list->At(i)->kind == list->At(j)->kind) {
                return 0;
            }
        }
    }
    uint64_t offset = 204 + 244 * uint64_t(n);
    for (uint32_t i = 0; i < n; ++i) {
        ImageEncoding& e = *list->At(i);
        if (!rtImageLayoutEncoding(e, offset)) {
            return 0;
        }
        offset = uint64_t(e.layout.loadOffset) + e.layout.loadSize;
    }
    const uint32_t total = static_cast<uint32_t>(offset);
    uint8_t* p = static_cast<uint8_t*>(calloc(1, total));
    if (!p) {
        return 0;
    }
    const uint32_t dictOffset = 84 + 64 * n;
    const uint32_t shstrOffset = 84 + 84 * n;
    const uint32_t shoff = 124 + 84 * n;
    rtImageWriteHeader(p, n);
    rtPutPhdr(p, 0, PT_ENCODING_DICTIONARY, dictOffset, IMG_DICT_ENTRY_SIZE * n, 0);
    memcpy(p + shstrOffset, kShstrtab, IMG_SHSTRTAB_SIZE);
    rtPutShdr(p, shoff, 1, IMG_NAME_SHSTRTAB, 3, shstrOffset, IMG_SHSTRTAB_SIZE, 0, 0, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const ImageEncoding& e = *list->At(i);
        const ImageWriteLayout& l = e.layout;
        rtPutPhdr(p, 1 + 2 * i, PT_NOTE_TYPE, l.noteOffset, l.noteSize, 0);
        rtPutPhdr(p, 2 + 2 * i, PT_LOAD_TYPE, l.loadOffset, l.loadSize, l.loadSize);
        const uint32_t d = dictOffset + IMG_DICT_ENTRY_SIZE * i;
        rtImagePut32(p, d, e.machine);
        rtImagePut32(p, d + 4, e.kind);
        rtImagePut32(p, d + 8, l.noteOffset);
        rtImagePut32(p, d + 12, l.noteSize + l.loadSize);
        const uint32_t s = 2 + 4 * i;
        rtPutShdr(p, shoff, s, IMG_NAME_TEXT, 1, l.textOffset, e.textSize, 0, 0, 0);
        rtPutShdr(p, shoff, s + 1, IMG_NAME_DATA, 1, l.dataOffset, kImageDataSize, 0, 0, kImageDataSize);
        rtPutShdr(p, shoff, s + 2, IMG_NAME_SYMTAB, 2, l.symtabOffset, IMG_SYM_SIZE * (e.symbolCount + 1), s + 3, 1,
                  IMG_SYM_SIZE);
        rtPutShdr(p, shoff, s + 3, IMG_NAME_STRTAB, 3, l.strtabOffset, l.strtabSize, 0, 0, 0);
        rtImageWriteNotes(p, e);
        if (e.textSize) {
            memcpy(p + l.textOffset, e.text, e.textSize);
        }
        rtImageWriteConstants(p + l.dataOffset, e);
        rtImageWriteSymbols(p, e);
    }
    *size = total;
    *block = p;
    return 1;
}
