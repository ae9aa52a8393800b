// The compiler's client interface with outside IL: create a compiler for any target kind, set client
// flags and a settings block, compile the same stream twice, destroy. No crash, and every block the
// compiler took through the client's callbacks is given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sc/sc_client.h"

namespace {

struct Blocks {
    int live = 0;                  // blocks the compiler holds through alloc / free
    std::vector<void*> outputs;    // machine-code blocks: the client's to free
};

void* Alloc(void* user, uint32_t size) {
    void* p = std::calloc(1, size ? size : 1);
    if (p) ++static_cast<Blocks*>(user)->live;
    return p;
}
int32_t Free(void* user, void* block) {
    if (block) {
        --static_cast<Blocks*>(user)->live;
        std::free(block);
    }
    return 0;
}
int32_t QueryHook(void*, uint32_t, uint32_t) { return 0; }
void* FileOpen(void*, const char*, int32_t) { return nullptr; }
int32_t FileClose(void*, void*) { return 0; }
uint32_t FileWrite(void*, void*, const void*, uint32_t, uint32_t) { return 0; }
uint32_t FileRead(void*, void*, void*, uint32_t) { return 0; }
void* OutputBlock(void* user, uint32_t size, void** place) {
    void* p = std::calloc(1, size ? size : 1);
    if (!p) return nullptr;
    static_cast<Blocks*>(user)->outputs.push_back(p);
    if (place) *place = p;
    return p;
}

}  // namespace

// Input: kind byte, 7 bytes of client flags (bits 0-54), 4 bytes of length limits, 8 bytes of settings
// words 0-1, then the IL stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 1 + 7 + 4 + 8;
    if (size < kHeader || size > (1u << 18)) return 0;
    Blocks blocks;
    CompilerCreateInfo info{};
    info.chipFamily = -1;
    info.explicitTargetKind = data[0] % 12;
    info.vertexLengthLimit = data[8] | (data[9] << 8);
    info.pixelLengthLimit = data[10] | (data[11] << 8);
    info.reserved = 1;
    info.userData = &blocks;
    info.alloc = Alloc;
    info.free = Free;
    info.queryHook = QueryHook;
    info.fileOpen = FileOpen;
    info.fileClose = FileClose;
    info.fileWrite = FileWrite;
    info.fileRead = FileRead;
    info.allocOutputBlock = (data[0] & 0x80) ? OutputBlock : nullptr;
    CompilerCreateOut out{};
    CompilerHandle* h = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
    if (!h) {
        if (blocks.live != 0) __builtin_trap();
        return 0;
    }
    std::vector<uint32_t> settings(1024, 0);
    std::memcpy(settings.data(), data + 12, 8);
    std::vector<uint32_t> il((size - kHeader) / 4);
    if (!il.empty()) std::memcpy(il.data(), data + kHeader, il.size() * 4);

    for (int round = 0; round < 2; ++round) {
        CompileRequest req{};
        for (uint32_t n = 0; n < 55; ++n)
            if (data[1 + n / 8] & (1u << (n % 8))) scSetFlag(req.clientFlags, n, 1);
        req.settings = settings.data();
        req.ilProgram = il.data();
        req.ilSize = static_cast<uint32_t>(il.size() * 4);
        std::vector<uint8_t> recordBytes(SC_RECORD_SIZE_VERTEX, 0);
        auto* record = reinterpret_cast<ShaderRecord*>(recordBytes.data());
        record->size = SC_RECORD_SIZE_VERTEX;
        record->codeBlock = record;
        scCompile(h, &req, record);
        for (void* p : blocks.outputs) std::free(p);
        blocks.outputs.clear();
    }
    if (scDestroyCompiler(h) != 0) __builtin_trap();
    if (blocks.live != 0) __builtin_trap();
    return 0;
}
