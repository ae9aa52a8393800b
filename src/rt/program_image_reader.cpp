// Image reader: checks the container, builds one ImageEncoding per dictionary entry and fills it
// from the note segments and sections that lie inside the entry's range. Every offset and size
// read from the image is checked against the buffer before it is used; a malformed image is
// refused as a whole and leaves the list empty.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "rt/program_image.h"
#include "rt/program_image_internal.h"

namespace {

struct ImageBuf {
    const uint8_t* p;
    uint32_t size;
    // [off, off + len) lies inside the buffer.
    bool Holds(uint64_t off, uint64_t len) const { return off <= size && len <= size - off; }
    uint32_t U32(uint32_t off) const { return rtImageGet32(p, off); }
    uint16_t U16(uint32_t off) const { return rtImageGet16(p, off); }
};

// The parts of the header both the size computation and the reader rely on.
struct ImageHeader {
    uint32_t phoff, phnum, shoff, shnum;
    uint32_t shstrOffset, shstrSize;
};

// The file range of one encoding, for finding which encoding an offset belongs to.
struct EncodingRange {
    uint32_t begin, end;
    ImageEncoding* e;
};

bool rtImageCheckHeader(const ImageBuf& b, ImageHeader* h) {
    if (!b.Holds(0, IMG_EHDR_SIZE)) {
        return false;
    }
    const uint8_t* p = b.p;
    if (p[0] != 0x7F || p[1] != 'E' || p[2] != 'L' || p[3] != 'F' || p[4] != 1 || p[5] != 1 || p[6] != 1 ||
        p[7] != IMAGE_OSABI || p[8] != 1) {
        return false;
    }
    if (b.U16(IMG_E_TYPE) != 2 || b.U16(IMG_E_MACHINE) != EM_GPU_PROGRAM) {
        return false;
    }
    h->phoff = b.U32(IMG_E_PHOFF);
    h->shoff = b.U32(IMG_E_SHOFF);
    h->phnum = b.U16(IMG_E_PHNUM);
    h->shnum = b.U16(IMG_E_SHNUM);
    if (h->phoff == 0 || h->shoff == 0) {
        return false;
    }
    // Entries are read with the layout of this format; other entry sizes would be misread.
    if (b.U16(IMG_E_PHENTSIZE) != IMG_PHDR_SIZE || b.U16(IMG_E_SHENTSIZE) != IMG_SHDR_SIZE ||
        b.U16(IMG_E_EHSIZE) != IMG_EHDR_SIZE) {
        return false;
    }
    if (!b.Holds(h->phoff, uint64_t(h->phnum) * IMG_PHDR_SIZE) || !b.Holds(h->shoff, uint64_t(h->shnum) * IMG_SHDR_SIZE)) {
        return false;
    }
    const uint32_t shstrndx = b.U16(IMG_E_SHSTRNDX);
    if (shstrndx >= h->shnum) {
        return false;
    }
    const uint32_t at = h->shoff + IMG_SHDR_SIZE * shstrndx;
    h->shstrOffset = b.U32(at + IMG_SH_OFFSET);
    h->shstrSize = b.U32(at + IMG_SH_SIZE);
    return true;
}

// The encoding whose range holds `off`, or null. Ranges are sorted and do not overlap.
ImageEncoding* rtFindRange(const EncodingRange* r, uint32_t n, uint32_t off, const EncodingRange** found) {
    const EncodingRange* it = std::upper_bound(r, r + n, off, [](uint32_t v, const EncodingRange& x) {
        return v < x.begin;
    });
    if (it == r) {
        return nullptr;
    }
    --it;
    if (off >= it->end) {
        return nullptr;
    }
    *found = it;
    return it->e;
}

bool rtImageReadNotes(const ImageBuf& b, ImageEncoding* e, uint32_t offset, uint32_t filesz) {
    ImagePairs floats{}, ints{}, bools{};
    uint64_t pos = 0;
    while (pos < filesz) {
        if (filesz - pos < IMG_NOTE_HEADER) {
            return false;  // a truncated note header
        }
        const uint32_t at = offset + static_cast<uint32_t>(pos);
        const uint32_t namesz = b.U32(at);
        const uint32_t descsz = b.U32(at + 4);
        const uint32_t type = b.U32(at + 8);
        const uint64_t desc = pos + IMG_NOTE_HEADER + namesz;
        if (desc > filesz || descsz > filesz - desc) {
            return false;  // the descriptor runs past its segment
        }
        const uint8_t* d = b.p + offset + desc;
        switch (type) {
        case NOTE_PROGRAM_INFO: e->programInfo = ImagePairs{descsz / 8, d}; break;
        case NOTE_CONST_BUFFERS: e->constBuffers = ImagePairs{descsz / 8, d}; break;
        case NOTE_SAMPLER_MAP: e->samplerMap = ImagePairs{descsz / 8, d}; break;
        case NOTE_FLOAT_CONSTS: floats = ImagePairs{descsz / 8, d}; break;
        case NOTE_INT_CONSTS: ints = ImagePairs{descsz / 8, d}; break;
        case NOTE_BOOL_CONSTS: bools = ImagePairs{descsz / 8, d}; break;
        case NOTE_INPUTS: e->inputs = ImageWords{descsz / 4, d}; break;
        case NOTE_OUTPUTS: e->outputs = ImageWords{descsz / 4, d}; break;
        case NOTE_GLOBAL_BUFFERS: e->globalBuffers = ImageWords{descsz / 4, d}; break;
        case NOTE_PERSISTENT_BUFFERS: e->persistentBuffers = ImageWords{descsz / 4, d}; break;
        case NOTE_SCRATCH_BUFFERS: e->scratchBuffers = ImageWords{descsz / 4, d}; break;
        case NOTE_EXTRA_OUTPUT: e->extraOutput = descsz >= 4 ? rtImageGet32(d, 0) : 0; break;
        case NOTE_CARRIED_WORD: e->carriedWord = descsz >= 4 ? rtImageGet32(d, 0) : 0; break;
        case NOTE_TRIPLE_LIST: e->triples = ImageTriples{descsz / 12, d}; break;
        default: break;
        }
        pos = desc + descsz;
    }
    // The constant list: float, then integer, then boolean constants, values read from .data later.
    const uint32_t total = floats.count + ints.count + bools.count;  // each below 2^29: no overflow
    free(e->ownedConstants);
    e->ownedConstants = nullptr;
    e->constants = nullptr;
    e->constantCount = 0;
    if (total) {
        ImageConstant* c = static_cast<ImageConstant*>(calloc(total, sizeof(ImageConstant)));
        if (!c) {
            return false;
        }
        uint32_t k = 0;
        for (uint32_t i = 0; i < floats.count; ++i, ++k) c[k] = ImageConstant{floats.At(i), IMAGE_CONST_FLOAT, {}};
        for (uint32_t i = 0; i < ints.count; ++i, ++k) c[k] = ImageConstant{ints.At(i), IMAGE_CONST_INT, {}};
        for (uint32_t i = 0; i < bools.count; ++i, ++k) c[k] = ImageConstant{bools.At(i), IMAGE_CONST_BOOL, {}};
        e->ownedConstants = c;
        e->constants = c;
        e->constantCount = total;
    }
    return true;
}

// Values of at most the first 256 constants from a .data section of `size` bytes at `data`.
bool rtImageReadConstants(ImageEncoding* e, const uint8_t* data, uint32_t size) {
    const uint32_t n = e->constantCount < kImageMaxConstants ? e->constantCount : kImageMaxConstants;
    for (uint32_t k = 0; k < n; ++k) {
        ImageConstant& c = e->ownedConstants[k];
        uint32_t at = 0, words = 0;
        if (c.kind == IMAGE_CONST_BOOL && c.index < 32) {
            at = IMG_DATA_BOOL + 4 * c.index;
            words = 1;
        } else if (c.kind == IMAGE_CONST_INT && c.index < 32) {
            at = IMG_DATA_INT + 16 * c.index;
            words = 4;
        } else if (c.kind == IMAGE_CONST_FLOAT && c.index < 256) {
            at = 16 * c.index;
            words = 4;
        }
        if (words == 0) {
            continue;  // indices beyond their slots are not stored
        }
        if (uint64_t(at) + 4 * words > size) {
            return false;  // the slot lies beyond the section
        }
        for (uint32_t w = 0; w < words; ++w) {
            c.value[w] = rtImageGet32(data, at + 4 * w);
        }
    }
    return true;
}

// Symbols of a .symtab of `size` bytes; names point into the string table, which must hold each
// name and its terminating NUL.
bool rtImageReadSymbols(ImageEncoding* e, const uint8_t* symtab, uint32_t size, const uint8_t* strtab,
                        uint32_t strsize) {
    const uint32_t entries = size / IMG_SYM_SIZE;
    const uint32_t n = entries ? entries - 1 : 0;
    free(e->ownedSymbols);
    e->ownedSymbols = nullptr;
    e->symbols = nullptr;
    e->symbolCount = 0;
    if (n == 0) {
        return true;
    }
    ImageSymbol* s = static_cast<ImageSymbol*>(calloc(n, sizeof(ImageSymbol)));
    if (!s) {
        return false;
    }
    e->ownedSymbols = s;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = IMG_SYM_SIZE * (i + 1);
        const uint32_t name = rtImageGet32(symtab, at);
        if (name >= strsize || !memchr(strtab + name, 0, strsize - name)) {
            return false;
        }
        s[i].name = reinterpret_cast<const char*>(strtab + name);
        s[i].value = rtImageGet32(symtab, at + 4);
        s[i].noteType = rtImageGet16(symtab, at + IMG_SYM_SHNDX);
    }
    e->symbols = s;
    e->symbolCount = n;
    return true;
}

// True when the section name at `name` in the section-name table is exactly `want` (with its NUL).
bool rtSectionNameIs(const ImageBuf& b, const ImageHeader& h, uint32_t name, const char* want) {
    const uint32_t len = static_cast<uint32_t>(strlen(want)) + 1;
    return uint64_t(name) + len <= h.shstrSize && memcmp(b.p + h.shstrOffset + name, want, len) == 0;
}

bool rtImageParseInto(ImageEncodingList* list, const ImageBuf& b) {
    ImageHeader h;
    if (!rtImageCheckHeader(b, &h) || !b.Holds(h.shstrOffset, h.shstrSize)) {
        return false;
    }
    // Dictionary entries become records, in order.
    for (uint32_t i = 0; i < h.phnum; ++i) {
        const uint32_t ph = h.phoff + IMG_PHDR_SIZE * i;
        if (b.U32(ph + IMG_P_TYPE) != PT_ENCODING_DICTIONARY) {
            continue;
        }
        const uint32_t off = b.U32(ph + IMG_P_OFFSET);
        const uint32_t filesz = b.U32(ph + IMG_P_FILESZ);
        if (!b.Holds(off, filesz)) {
            return false;
        }
        for (uint32_t k = 0; k < filesz / IMG_DICT_ENTRY_SIZE; ++k) {
            const uint32_t d = off + IMG_DICT_ENTRY_SIZE * k;
            const uint32_t eoff = b.U32(d + 8);
            const uint32_t esize = b.U32(d + 12);
            if (!b.Holds(eoff, esize)) {
                return false;  // a dictionary entry outside the image
            }
            ImageEncoding* e = static_cast<ImageEncoding*>(calloc(1, sizeof(ImageEncoding)));
            if (!e) {
                return false;
            }
            e->machine = b.U32(d);
            e->kind = b.U32(d + 4);
            e->dictOffset = eoff;
            e->dictSize = esize;
            if (!rtImageListAppend(list, e)) {
                free(e);
                return false;
            }
        }
    }
    if (list->Count() == 0) {
        return false;
    }
    // Encodings occupy disjoint ranges; sorted, each offset maps to at most one of them.
    EncodingRange* ranges = static_cast<EncodingRange*>(malloc(sizeof(EncodingRange) * list->Count()));
    if (!ranges) {
        return false;
    }
    const uint32_t n = list->Count();
    for (uint32_t i = 0; i < n; ++i) {
        ImageEncoding* e = list->At(i);
        ranges[i] = EncodingRange{e->dictOffset, e->dictOffset + e->dictSize, e};
    }
    std::sort(ranges, ranges + n, [](const EncodingRange& a, const EncodingRange& c) {
        return a.begin != c.begin ? a.begin < c.begin : a.end < c.end;
    });
    bool ok = true;
    for (uint32_t i = 1; i < n && ok; ++i) {
        ok = ranges[i - 1].end <= ranges[i].begin;
    }
    // Notes first: the .data reader fills the constant list the notes build.
    for (uint32_t i = 0; i < h.phnum && ok; ++i) {
        const uint32_t ph = h.phoff + IMG_PHDR_SIZE * i;
        if (b.U32(ph + IMG_P_TYPE) != PT_NOTE_TYPE) {
            continue;
        }
        const uint32_t off = b.U32(ph + IMG_P_OFFSET);
        const uint32_t filesz = b.U32(ph + IMG_P_FILESZ);
        const EncodingRange* r = nullptr;
        ImageEncoding* e = rtFindRange(ranges, n, off, &r);
        if (!e) {
            continue;
        }
        ok = filesz <= r->end - off && rtImageReadNotes(b, e, off, filesz);
    }
    for (uint32_t j = 0; j < h.shnum && ok; ++j) {
        const uint32_t sh = h.shoff + IMG_SHDR_SIZE * j;
        const uint32_t name = b.U32(sh + IMG_SH_NAME);
        const uint32_t off = b.U32(sh + IMG_SH_OFFSET);
        const uint32_t size = b.U32(sh + IMG_SH_SIZE);
        if (name >= h.shstrSize) {
            continue;
        }
        const EncodingRange* r = nullptr;
        ImageEncoding* e = rtFindRange(ranges, n, off, &r);
        if (!e) {
            continue;
        }
        if (size > r->end - off) {
            ok = false;  // the section runs past its encoding
        } else if (rtSectionNameIs(b, h, name, ".text")) {
            e->text = b.p + off;
            e->textSize = size;
        } else if (rtSectionNameIs(b, h, name, ".data")) {
            ok = rtImageReadConstants(e, b.p + off, size);
        } else if (rtSectionNameIs(b, h, name, ".symtab")) {
            const uint32_t link = b.U32(sh + IMG_SH_LINK);
            if (link >= h.shnum) {
                ok = false;
                break;
            }
            const uint32_t st = h.shoff + IMG_SHDR_SIZE * link;
            const uint32_t stoff = b.U32(st + IMG_SH_OFFSET);
            const uint32_t stsize = b.U32(st + IMG_SH_SIZE);
            ok = b.Holds(stoff, stsize) && rtImageReadSymbols(e, b.p + off, size, b.p + stoff, stsize);
        }
    }
    free(ranges);
    return ok;
}

}  // namespace

int rtImageParse(ImageEncodingList* list, const void* image, uint32_t imageSize) {
    if (!list) {
        return 0;
    }
    rtImageClearEncodings(list);
    if (!image) {
        return 0;
    }
    const ImageBuf b{static_cast<const uint8_t*>(image), imageSize};
    if (!rtImageParseInto(list, b)) {
        rtImageClearEncodings(list);
        return 0;
    }
    return 1;
}

int rtImageSize(const void* image, uint32_t bufferSize, uint32_t* size) {
    if (!image || !size) {
        return 0;
    }
    const ImageBuf b{static_cast<const uint8_t*>(image), bufferSize};
    ImageHeader h;
    if (!rtImageCheckHeader(b, &h)) {
        return 0;
    }
    uint64_t total = uint64_t(IMG_EHDR_SIZE) + uint64_t(h.phnum) * IMG_PHDR_SIZE + h.shstrSize +
                     uint64_t(h.shnum) * IMG_SHDR_SIZE;
    for (uint32_t i = 0; i < h.phnum; ++i) {
        const uint32_t ph = h.phoff + IMG_PHDR_SIZE * i;
        const uint32_t type = b.U32(ph + IMG_P_TYPE);
        if (type == PT_LOAD_TYPE || type == PT_NOTE_TYPE || type == PT_ENCODING_DICTIONARY) {
            total += b.U32(ph + IMG_P_FILESZ);
        }
    }
    if (total > 0xFFFFFFFFu) {
        return 0;
    }
    *size = static_cast<uint32_t>(total);
    return 1;
}
