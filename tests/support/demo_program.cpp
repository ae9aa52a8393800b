#include "support/demo_program.h"

#include <cstdlib>

#include "kmd/program_image.h"
#include "support/demo_program_gen.h"

std::vector<uint8_t> DemoProgramImage() {
    static const uint32_t kGlobals[] = {0};
    static const ImageSymbol kSymbols[] = {{"g", 0, NOTE_GLOBAL_BUFFERS}};
    ImageEncoding e{};
    e.globalBuffers = ImageWords{1, kGlobals};
    e.programInfo = ImagePairs{sizeof kDemoProgramInfo / 8, kDemoProgramInfo};
    e.textSize = sizeof kDemoProgramCode;
    e.text = reinterpret_cast<const uint8_t*>(kDemoProgramCode);
    e.symbolCount = 1;
    e.symbols = kSymbols;
    std::vector<uint8_t> bytes;
    ImageEncodingList* list = rtImageNewList();
    uint32_t size = 0;
    void* block = nullptr;
    if (list && rtImageAddEncoding(list, MACHINE_IXAR_2A, kDemoProgramKind, e) == 1 &&
        rtImageWrite(&size, &block, list) == 1)
        bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    rtImageDestroy(list);
    return bytes;
}
