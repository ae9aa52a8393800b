// Program images: the ELF container that carries a program in one or more encodings (one per
// image machine and program kind), with the encoding dictionary, a note segment and a loadable
// segment per encoding. rtImageWrite lays an image out; rtImageParse reads one back into an
// ImageEncodingList whose lists point into the parsed image (which must outlive the list).
// The reader takes outside input: every offset and size is checked against the buffer it is given.
// The runtime layer implements these; the declarations live here because the graphics-service layer's
// program loading reads images too.
#ifndef KIV_KMD_PROGRAM_IMAGE_H
#define KIV_KMD_PROGRAM_IMAGE_H

#include <stdint.h>
#include <string.h>

#include "kmd/growable.h"

// Image machines: GPU instruction sets, and the two IL encodings.
enum ImageMachine : uint32_t {
    MACHINE_IXAR_1A = 0,
    MACHINE_IXAR_1C = 1,
    MACHINE_IXAR_1B = 2,
    MACHINE_IXAR_1E = 3,
    MACHINE_IXAR_2A = 4,
    MACHINE_IL_1 = 5,
    MACHINE_IL_2 = 6,
    MACHINE_IXAR_2C = 11,
    MACHINE_IXAR_2B = 12,
};

// IL alias of machines 0-12 (the IL encoding a machine can compile from).
extern const uint32_t kImageILAlias[13];

enum ProgramKind : uint32_t {
    PROGRAM_PIXEL = 0,
    PROGRAM_VERTEX = 1,
    PROGRAM_FETCH = 3,
    PROGRAM_COMPUTE = 4,
};

enum ImageNoteType : uint32_t {
    NOTE_PROGRAM_INFO = 1,
    NOTE_INPUTS = 2,
    NOTE_OUTPUTS = 3,
    NOTE_EXTRA_OUTPUT = 4,
    NOTE_FLOAT_CONSTS = 5,
    NOTE_INT_CONSTS = 6,
    NOTE_BOOL_CONSTS = 7,
    NOTE_CARRIED_WORD = 8,
    NOTE_GLOBAL_BUFFERS = 9,
    NOTE_CONST_BUFFERS = 10,
    NOTE_SAMPLER_MAP = 11,
    NOTE_PERSISTENT_BUFFERS = 12,
    NOTE_SCRATCH_BUFFERS = 13,
    NOTE_TRIPLE_LIST = 14,
};

// Fixed values of the container.
constexpr uint8_t IMAGE_OSABI = 100;
constexpr uint16_t EM_GPU_PROGRAM = 125;
constexpr uint32_t PT_ENCODING_DICTIONARY = 0x70000002;
constexpr uint32_t kImageDataSize = 4736;        // .data: 256 float, 32 integer, 32 boolean slots
constexpr uint32_t kImageMaxConstants = 256;     // constants stored in or read from .data
constexpr uint32_t kImageNoteName = 8;           // "VYN KIV" with its NUL
constexpr uint32_t kImageMaxListed = 16;         // rtImageListEncodings answers at most this many

// Constant kinds of ImageConstant::kind.
enum : uint32_t {
    IMAGE_CONST_BOOL = 1,
    IMAGE_CONST_INT = 2,
    IMAGE_CONST_FLOAT = 3,
};

struct ImageConstant {
    uint32_t index;     // register index
    uint32_t kind;      // IMAGE_CONST_*
    uint32_t value[4];
};

struct ImageSymbol {
    const char* name;
    uint32_t value;     // ordinal within the list the note type names
    uint16_t noteType;  // ImageNoteType of that list
};

// A list of u32 records of `width` words each, read in place. The data may sit at any byte
// address (lists point into images whose sections are not aligned), so elements are read by copy.
template <uint32_t width>
struct ImageWordList {
    uint32_t count;
    const void* data;
    uint32_t At(uint32_t i, uint32_t word = 0) const {
        uint32_t v;
        memcpy(&v, static_cast<const uint8_t*>(data) + (static_cast<size_t>(i) * width + word) * 4u, sizeof v);
        return v;
    }
};
using ImageWords = ImageWordList<1>;
using ImagePairs = ImageWordList<2>;
using ImageTriples = ImageWordList<3>;

// Where rtImageWrite puts an encoding (file offsets and sizes), and its constant-note counts.
struct ImageWriteLayout {
    uint32_t noteOffset, noteSize;
    uint32_t loadOffset, loadSize;
    uint32_t textOffset, dataOffset, symtabOffset, strtabOffset, strtabSize;
    uint32_t floatCount, intCount, boolCount;
};

struct ImageEncoding {
    uint32_t machine;  // ImageMachine
    uint32_t kind;     // ProgramKind
    ImageWords inputs;
    ImageWords outputs;
    uint32_t extraOutput;
    uint32_t carriedWord;
    ImageWords globalBuffers;
    ImageWords scratchBuffers;
    ImageWords persistentBuffers;
    uint32_t constantCount;
    const ImageConstant* constants;
    ImagePairs constBuffers;   // {buffer index, size in bytes}
    ImagePairs samplerMap;     // {resource, sampler}
    ImagePairs programInfo;    // {key, value}
    uint32_t textSize;
    const uint8_t* text;
    uint32_t symbolCount;
    const ImageSymbol* symbols;
    ImageTriples triples;
    ImageWriteLayout layout;   // filled by rtImageWrite
    uint32_t dictOffset;       // dictionary entry read from the image
    uint32_t dictSize;
    ImageConstant* ownedConstants;  // blocks the reader allocated; freed with the record
    ImageSymbol* ownedSymbols;
};

// Growable list of encoding records, each owned by the list.
struct ImageEncodingList {
    PtrVector encodings;

    uint32_t Count() const { return encodings.count; }
    ImageEncoding* At(uint32_t i) const { return static_cast<ImageEncoding*>(encodings.items[i]); }
};

// A new empty list, or null when out of memory. Free with rtImageDestroy.
ImageEncodingList* rtImageNewList();

// Reads an image of `imageSize` bytes into `list` (cleared first). 1 on success; 0 when the image
// is malformed or memory runs out, leaving the list empty. The list points into `image`.
int rtImageParse(ImageEncodingList* list, const void* image, uint32_t imageSize);

// Total byte size an image's headers declare, reading only the first `bufferSize` bytes. 1 with
// *size set (it may exceed bufferSize: the caller decides); 0 when the headers are not those of a
// program image or do not lie inside the buffer.
int rtImageSize(const void* image, uint32_t bufferSize, uint32_t* size);

// Lays the list out as a new image. 1 with *block (malloc'd, caller frees) and *size; 0 with
// nothing allocated when two encodings share a (machine, kind) pair or memory runs out.
int rtImageWrite(uint32_t* size, void** block, ImageEncodingList* list);

// Appends a record for (machine, kind) holding the lists of `contents` (machine, kind, triples,
// layout and owned blocks of `contents` are ignored). The record points at the caller's arrays,
// which must outlive it. 1 on success, 0 when out of memory.
int rtImageAddEncoding(ImageEncodingList* list, uint32_t machine, uint32_t kind, const ImageEncoding& contents);

// 1 and the first record with (machine, kind), else 0 and null.
int rtImageFindEncoding(const ImageEncodingList* list, uint32_t machine, uint32_t kind, ImageEncoding** found);

// Kinds and machines of the first (at most 16) records, in list order; returns how many.
uint32_t rtImageListEncodings(const ImageEncodingList* list, uint32_t* kinds, uint32_t* machines);

// Frees every record and its owned blocks; the list stays usable. Null: no effect. Returns 1.
int rtImageClearEncodings(ImageEncodingList* list);
// rtImageClearEncodings, then frees the list itself. Null: no effect. Returns 1.
int rtImageDestroy(ImageEncodingList* list);

#endif
