// IL from outside in an IL-only program image, through the C interface: the image (compute, pixel
// or vertex, either IL encoding, with a chosen set of symbols) is read and loaded, which compiles
// the IL for the default device; every symbol is bound, the entry run over a small domain or grid,
// flushed, waited for within a bound and taken down. Every call answers a result code, and once
// kivShutdown has answered the simulated driver holds nothing.
//
// Input: a byte of kind and encoding, a byte of symbols, 8 bytes of run shape (whole_path.h), then
// the IL stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "whole_path.h"

namespace {

// The image of one IL encoding; empty when it cannot be written.
std::vector<uint8_t> IlImage(uint8_t kindByte, uint8_t symbolBits, const uint8_t* il, size_t ilBytes) {
    static const uint32_t kKinds[3] = {PROGRAM_COMPUTE, PROGRAM_PIXEL, PROGRAM_VERTEX};
    static const uint32_t kLists[2] = {0, 1};
    static const uint32_t kConstBuffers[4] = {0, 256, 1, 64};
    // Each bit of the symbol byte adds one symbol; the last names an ordinal past every list.
    static const ImageSymbol kSymbols[8] = {
        {"g", 0, NOTE_GLOBAL_BUFFERS}, {"cb0", 0, NOTE_CONST_BUFFERS}, {"cb1", 1, NOTE_CONST_BUFFERS},
        {"i0", 0, NOTE_INPUTS},        {"i1", 1, NOTE_INPUTS},         {"o0", 0, NOTE_OUTPUTS},
        {"o1", 1, NOTE_OUTPUTS},       {"x", 7, NOTE_INPUTS},
    };
    ImageSymbol symbols[8];
    uint32_t symbolCount = 0;
    for (uint32_t b = 0; b < 8; ++b)
        if (symbolBits & (1u << b)) symbols[symbolCount++] = kSymbols[b];
    ImageEncoding e{};
    if (symbolBits & 0x01) e.globalBuffers = ImageWords{1, kLists};
    if (symbolBits & 0x06) e.constBuffers = ImagePairs{symbolBits & 0x04 ? 2u : 1u, kConstBuffers};
    if (symbolBits & 0x18) e.inputs = ImageWords{symbolBits & 0x10 ? 2u : 1u, kLists};
    if (symbolBits & 0x60) e.outputs = ImageWords{symbolBits & 0x40 ? 2u : 1u, kLists};
    e.symbolCount = symbolCount;
    e.symbols = symbols;
    e.text = il;
    e.textSize = static_cast<uint32_t>(ilBytes);
    std::vector<uint8_t> bytes;
    ImageEncodingList* list = rtImageNewList();
    uint32_t size = 0;
    void* block = nullptr;
    const uint32_t machine = kindByte & 0x80 ? MACHINE_IL_1 : MACHINE_IL_2;
    if (list && rtImageAddEncoding(list, machine, kKinds[(kindByte & 0x7F) % 3], e) == 1 &&
        rtImageWrite(&size, &block, list) == 1)
        bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    rtImageDestroy(list);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    fuzzpath::Reader in{data, size};
    const uint8_t kind = in.Byte(), symbolBits = in.Byte();
    const fuzzpath::RunShape shape = fuzzpath::ReadShape(in);
    size_t n = 0;
    const uint8_t* il = in.Rest(&n);
    const std::vector<uint8_t> image = IlImage(kind, symbolBits, il, n & ~size_t{3});
    if (image.empty()) return 0;
    fuzzpath::BeginInput(plat::Machine{});
    KIVDeviceHandle device = 0;
    KIVContextHandle ctx = 0;
    if (fuzzpath::OpenContext(0, &device, &ctx))
        fuzzpath::LoadBindRun(device, ctx, image.data(), static_cast<uint32_t>(image.size()), shape);
    fuzzpath::EndInput();
    return 0;
}
