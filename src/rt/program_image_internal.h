// What the image writer and reader share: little-endian field access (offsets are checked by
// the callers; these helpers only move bytes), the field offsets of the container, and the list push.
#ifndef KIV_RT_PROGRAM_IMAGE_INTERNAL_H
#define KIV_RT_PROGRAM_IMAGE_INTERNAL_H

#include <stdint.h>

#include "rt/program_image.h"

// Appends a record, which the list owns from then on; grows by 1 up to 15, doubles below 512,
// then grows by 512. 0 when out of memory (the record is not taken).
int rtImageListAppend(ImageEncodingList* list, ImageEncoding* e);

inline uint32_t rtImageGet32(const uint8_t* p, uint32_t off) {
    p += off;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t rtImageGet16(const uint8_t* p, uint32_t off) {
    p += off;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline void rtImagePut32(uint8_t* p, uint32_t off, uint32_t v) {
    p += off;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void rtImagePut16(uint8_t* p, uint32_t off, uint16_t v) {
    p += off;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Offsets of the ELF header fields the image format uses.
enum : uint32_t {
    IMG_EHDR_SIZE = 52,
    IMG_E_TYPE = 16,
    IMG_E_MACHINE = 18,
    IMG_E_VERSION = 20,
    IMG_E_ENTRY = 24,
    IMG_E_PHOFF = 28,
    IMG_E_SHOFF = 32,
    IMG_E_FLAGS = 36,
    IMG_E_EHSIZE = 40,
    IMG_E_PHENTSIZE = 42,
    IMG_E_PHNUM = 44,
    IMG_E_SHENTSIZE = 46,
    IMG_E_SHNUM = 48,
    IMG_E_SHSTRNDX = 50,
    IMG_PHDR_SIZE = 32,  // p_type, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_flags, p_align
    IMG_P_TYPE = 0,
    IMG_P_OFFSET = 4,
    IMG_P_FILESZ = 16,
    IMG_P_MEMSZ = 20,
    IMG_SHDR_SIZE = 40,  // sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info, ...
    IMG_SH_NAME = 0,
    IMG_SH_TYPE = 4,
    IMG_SH_OFFSET = 16,
    IMG_SH_SIZE = 20,
    IMG_SH_LINK = 24,
    IMG_SH_INFO = 28,
    IMG_SH_ENTSIZE = 36,
    IMG_DICT_ENTRY_SIZE = 20,  // machine, kind, offset, size, flags
    IMG_SYM_SIZE = 16,         // st_name, st_value, st_size, st_info, st_other, st_shndx
    IMG_SYM_SHNDX = 14,
    IMG_NOTE_HEADER = 12,      // namesz, descsz, type
    IMG_SHSTRTAB_SIZE = 40,
    IMG_DATA_INT = 4096,       // .data offsets of the integer and boolean constants
    IMG_DATA_BOOL = 4608,
    PT_LOAD_TYPE = 1,
    PT_NOTE_TYPE = 4,
};

// Section names inside .shstrtab as the writer lays it out.
enum : uint32_t {
    IMG_NAME_SHSTRTAB = 1,
    IMG_NAME_TEXT = 11,
    IMG_NAME_DATA = 17,
    IMG_NAME_SYMTAB = 23,
    IMG_NAME_STRTAB = 31,
};

#endif
