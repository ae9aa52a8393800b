// Fuzzes the program image reader and size computation with arbitrary bytes; a parsed image is
// walked completely and written out again, so every pointer the reader hands out is touched.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "rt/program_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) {
        return 0;
    }
    const uint32_t n = static_cast<uint32_t>(size);
    uint32_t total = 0;
    (void)rtImageSize(data, n, &total);
    ImageEncodingList* list = rtImageNewList();
    if (!list) {
        return 0;
    }
    if (rtImageParse(list, data, n)) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < list->Count(); ++i) {
            const ImageEncoding& e = *list->At(i);
            for (uint32_t k = 0; k < e.inputs.count; ++k) sum += e.inputs.At(k);
            for (uint32_t k = 0; k < e.programInfo.count; ++k) sum += e.programInfo.At(k, 1);
            for (uint32_t k = 0; k < e.triples.count; ++k) sum += e.triples.At(k, 2);
            for (uint32_t k = 0; k < e.textSize; ++k) sum += e.text[k];
            for (uint32_t k = 0; k < e.symbolCount; ++k) sum += static_cast<uint32_t>(strlen(e.symbols[k].name));
            for (uint32_t k = 0; k < e.constantCount; ++k) sum += e.constants[k].value[3];
        }
        uint32_t outSize = 0;
        void* out = nullptr;
        if (rtImageWrite(&outSize, &out, list)) {
            free(out);
        }
        volatile uint32_t sink = sum;
        (void)sink;
    }
    rtImageDestroy(list);
    return 0;
}
